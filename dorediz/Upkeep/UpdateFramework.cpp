/*
 * Reads a JSON feed of signed releases, picks the newest one above the running version, downloads
 * and checks its archive, and hands it to the delegate or to an install into a version folder. A
 * timer or the user starts check(), which fetches the feed, lets parseFeed() drop unusable items,
 * and passes the chosen item through download() and the UpdateArchive checks before the archive
 * gets its final name. Hashing and unpacking run on the blocking pool, while network waits suspend
 * the coroutine. checking_ and installing_ keep checks and installs from overlapping, and
 * canCheckForUpdates follows them. After a wait, the lifetime guard is tested before a member is
 * touched, since the updater may be gone by then.
 */
#include "dorediz/Upkeep/UpdateFramework.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

#include <fmt/format.h>

#include <fstream>

#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Upkeep/UpdateArchive.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/NetworkReply.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/BuildVersion.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace dorediz::upkeep {

namespace fs = std::filesystem;

namespace {

bool isAllowedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == "https") {
        return true;
    }
    return url.scheme() == "http" && (url.host() == "127.0.0.1" || url.host() == "localhost");
}

// Lowercase only, because the feed's digest is later compared as text with the lowercase output of
// UpdateArchive::sha256(). Empty text passes, so the caller checks the length itself.
bool isHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Turns one feed entry into an item, or returns none with the reason in `why`, which must not be
// null. The version is checked first because the later reasons name the item by it, and because it
// becomes a file and folder name. Missing `build`, `critical` or `properties` leave the item
// usable; address, length, digest and signature are required.
std::optional<UpdateItem> itemFrom(const nlohmann::json& entry, std::string* why) {
    if (!entry.is_object()) {
        *why = "an item that is not an object";
        return std::nullopt;
    }
    // A key that is missing and one that holds something other than a string look the same to the
    // caller. This keeps get<std::string>() from throwing on a number or null.
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto found = entry.find(key);
        if (found == entry.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    UpdateItem item;
    item.displayVersion = text("version").value_or("");
    if (!UpdateArchive::isVersionName(item.displayVersion)) {
        *why = "an item without a usable version";
        return std::nullopt;
    }
    const std::string label = "the item " + item.displayVersion;
    item.build = text("build").value_or("");
    if (const auto critical = entry.find("critical"); critical != entry.end() && critical->is_boolean()) {
        item.critical = critical->get<bool>();
    }
    if (const auto properties = entry.find("properties"); properties != entry.end() && properties->is_object()) {
        item.properties = *properties;
    }
    item.url = text("url").value_or("");
    if (!isAllowedAddress(QUrl(QString::fromStdString(item.url)))) {
        *why = label + " names no https address";
        return std::nullopt;
    }
    const auto length = entry.find("length");
    // The parser stores a whole number without a minus sign as unsigned, so -5 and 10.0 are both
    // refused here. The limit matters later: download() accepts exactly as many bytes as this
    // says.
    if (length == entry.end() || !length->is_number_unsigned() || length->get<std::uint64_t>() == 0 ||
        length->get<std::uint64_t>() > UpdateItem::maxArchiveBytes) {
        *why = label + " has no usable length";
        return std::nullopt;
    }
    item.length = length->get<std::uint64_t>();
    item.sha256 = text("sha256").value_or("");
    if (item.sha256.size() != 64 || !isHex(item.sha256)) {
        *why = label + " has no SHA-256";
        return std::nullopt;
    }
    item.signature = text("signature").value_or("");
    if (item.signature.empty()) {
        *why = label + " is not signed";
        return std::nullopt;
    }
    return item;
}

// A GET that trusts `extraCaPEM` too and follows no redirect to a less safe scheme.
QNetworkRequest requestTo(const QUrl& url, const std::string& extraCaPEM) {
    QNetworkRequest request(url);
    if (!extraCaPEM.empty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Added to the default authorities, not put in their place, so ordinary certificates keep
        // working for the same request.
        ssl.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(extraCaPEM)));
        request.setSslConfiguration(ssl);
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

}  // namespace

// An unusable feed gives none and sets `error`, which must not be null. A single bad item is only
// left out, with its reason added to `skipped` when that is given, so the remaining items still
// count. An empty item list is a success with an empty vector.
std::optional<std::vector<UpdateItem>> UpdateItem::parseFeed(std::string_view text, std::string* error,
                                                             std::vector<std::string>* skipped) {
    if (text.size() > maxFeedBytes) {
        *error = "the feed is too large";
        return std::nullopt;
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // test catches.
    const nlohmann::json feed = nlohmann::json::parse(text, nullptr, false);
    if (feed.is_discarded() || !feed.is_object()) {
        *error = "the feed is not a JSON object";
        return std::nullopt;
    }
    const auto items = feed.find("items");
    if (items == feed.end() || !items->is_array()) {
        *error = "the feed has no item list";
        return std::nullopt;
    }
    std::vector<UpdateItem> found;
    for (const nlohmann::json& entry : *items) {
        std::string why;
        if (std::optional<UpdateItem> item = itemFrom(entry, &why)) {
            found.push_back(std::move(*item));
        } else if (skipped) {
            skipped->push_back(why);
        }
    }
    return found;
}

// Compares part by part between the dots and returns -1, 0 or 1. Two numeric parts compare as
// numbers, so 1.10 is above 1.9; otherwise the parts compare as text. A version that runs out of
// parts supplies empty text, so 1.2 is below 1.2.0: the third parts are "" and "0", and the empty
// one sorts first.
int UpdateItem::compareVersions(std::string_view a, std::string_view b) {
    while (!a.empty() || !b.empty()) {
        const std::size_t aEnd = std::min(a.find('.'), a.size());
        const std::size_t bEnd = std::min(b.find('.'), b.size());
        const std::string_view aPart = a.substr(0, aEnd);
        const std::string_view bPart = b.substr(0, bEnd);
        const auto numeric = [](std::string_view part) {
            // Eighteen digits always fit in a long long, so std::stoll below cannot throw. Longer
            // digit runs fall back to the text comparison.
            return !part.empty() && part.size() <= 18 &&
                   std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        int order = 0;
        if (numeric(aPart) && numeric(bPart)) {
            const long long x = std::stoll(std::string(aPart));
            const long long y = std::stoll(std::string(bPart));
            order = x < y ? -1 : (x > y ? 1 : 0);
        } else {
            const int compared = aPart.compare(bPart);
            order = compared < 0 ? -1 : (compared > 0 ? 1 : 0);
        }
        if (order != 0) {
            return order;
        }
        // Drops the part and its dot. The last part has no dot, so the count is held to what is
        // left; for "9" that is 1 and not 2, which leaves the view empty and lets the loop end.
        a.remove_prefix(std::min(aEnd + 1, a.size()));
        b.remove_prefix(std::min(bEnd + 1, b.size()));
    }
    return 0;
}

// The defaults are filled in on environment_, as the parameter has already been moved from.
// network_ is created only for an installation that updates itself; check() returns early for the
// others, so it never reaches a null manager.
SoftwareUpdater::SoftwareUpdater(Environment environment)
    : environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : platform::Clock::system()) {
    if (environment_.downloads.empty()) {
        environment_.downloads = platform::Folders::caches() / "updates";
    }
    if (environment_.appsRoot.empty()) {
        environment_.appsRoot = platform::Folders::control() / "app";
    }
    if (environment_.runningVersion.empty()) {
        environment_.runningVersion = std::string(platform::projectVersion());
    }
    if (updatesThemselves()) {
        network_ = std::make_unique<QNetworkAccessManager>();
    }
}

// Defined here, where QNetworkAccessManager is a complete type, as deleting network_ requires.
SoftwareUpdater::~SoftwareUpdater() = default;

void SoftwareUpdater::log(const std::string& line) const {
    if (environment_.log) {
        environment_.log(line);
        return;
    }
    static const platform::Log updates("com.revudizer.dorediz", "updates");
    updates.info("{}", line);
}

void SoftwareUpdater::start() {
    if (!updatesThemselves()) {
        log("Updates: the package manager updates this installation");
        return;
    }
    canCheckForUpdates.set(!checking_ && !installing_);
    scheduleCheck(firstCheckAfter);
}

// Arms a single shot that arms the next one before it checks. The series therefore goes on whether
// the check is refused, fails or finds nothing.
void SoftwareUpdater::scheduleCheck(platform::Clock::Duration after) {
    schedule_ = platform::MainTimer::after(after, [this] {
        scheduleCheck(checkEvery);
        checkForUpdatesInBackground();
    }, clock_);
}

void SoftwareUpdater::checkForUpdatesInBackground() {
    check(UpdateCheck::scheduledBackground);
}

void SoftwareUpdater::checkForUpdates() {
    check(UpdateCheck::userInitiated);
}

// Ends a check. Every exit of check() after checking_ is set must pass through here while the
// updater is alive, or later checks would return at once for good. The exits taken when the guard
// fails skip it, because the members no longer exist.
void SoftwareUpdater::finishCheck() {
    checking_ = false;
    canCheckForUpdates.set(!installing_);
}

// Runs one check from feed to delegate, reporting failures only to the log. It does nothing while
// another check or an install is under way. The delegate is asked before any state changes, so its
// refusal leaves nothing to undo.
platform::Task<void> SoftwareUpdater::check(UpdateCheck kind) {
    if (!updatesThemselves() || checking_ || installing_) {
        co_return;
    }
    if (delegate_) {
        if (std::optional<UpdateError> refused = delegate_->mayPerformCheck(kind)) {
            log(fmt::format("Updates: the check did not run: {}", refused->description));
            co_return;
        }
    }
    checking_ = true;
    canCheckForUpdates.set(false);
    const platform::Lifetime::Guard guard = lifetime_.guard();

    // The feed.
    // Deleted with the updater's access manager when the updater goes first.
    const platform::OwnedReply reply(network_->get(requestTo(environment_.feed, environment_.extraCaPEM)));
    // Shared with the handler below, so that the handler holds no reference into this coroutine's
    // frame.
    auto body = std::make_shared<QByteArray>();
    auto oversized = std::make_shared<bool>(false);
    QPointer<QNetworkReply> watched(reply.get());
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [watched, body, oversized] {
        if (!watched || *oversized) {
            return;
        }
        // Reads at most one byte past the limit: enough to tell an oversized feed from one that
        // exactly fills it, without holding more in memory.
        body->append(watched->read(static_cast<qint64>(UpdateItem::maxFeedBytes) + 1 - body->size()));
        if (static_cast<std::size_t>(body->size()) > UpdateItem::maxFeedBytes) {
            *oversized = true;
            watched->abort();
        }
    });
    co_await platform::awaitReply(reply.get());
    if (!guard) {
        co_return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Tested before the reply's error, because abort() leaves an error too and the log would then
    // blame the network.
    if (*oversized) {
        log("Updates: the feed is too large");
        finishCheck();
        co_return;
    }
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        log(fmt::format("Updates: the feed could not be read (status {}): {}", status,
                        reply->errorString().toStdString()));
        finishCheck();
        co_return;
    }
    // Takes whatever the handler had not yet read. parseFeed() checks the total size again.
    body->append(reply->readAll());
    std::string error;
    std::vector<std::string> skipped;
    const std::optional<std::vector<UpdateItem>> items =
        UpdateItem::parseFeed(std::string_view(body->constData(), static_cast<std::size_t>(body->size())), &error,
                              &skipped);
    for (const std::string& why : skipped) {
        log("Updates: the feed's item is left out: " + why);
    }
    if (!items) {
        log("Updates: " + error);
        finishCheck();
        co_return;
    }
    // Only versions strictly above the running one qualify, and of equal ones the first in the
    // feed wins. Running 1.9.0 with 1.9.5 and 1.10.0 on offer, this picks 1.10.0.
    const UpdateItem* newest = nullptr;
    for (const UpdateItem& item : *items) {
        if (UpdateItem::compareVersions(item.displayVersion, environment_.runningVersion) > 0 &&
            (!newest || UpdateItem::compareVersions(item.displayVersion, newest->displayVersion) > 0)) {
            newest = &item;
        }
    }
    if (!newest) {
        log(fmt::format("Updates: {} is the newest version", environment_.runningVersion));
        finishCheck();
        co_return;
    }
    const UpdateItem item = *newest;
    fs::path archive = environment_.downloads / (item.displayVersion + ".tar");
    // A later check that finds the same item again skips the download and goes straight to asking
    // the delegate.
    if (!downloaded_ || downloaded_->first != item) {
        std::error_code ignored;
        // A failure shows in the download's own.
        platform::Folders::ensurePrivate(environment_.downloads);
        // The bytes stay under the .part name until every check has passed, so a download gets the
        // .tar name only after that.
        const fs::path partial = environment_.downloads / (item.displayVersion + ".tar.part");
        std::optional<std::string> failure = co_await download(item, partial);
        if (!guard) {
            co_return;
        }
        if (!failure) {
            // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
            auto verify = [partial, item, publicKey = environment_.publicKeyPEM]() -> std::optional<std::string> {
                // Runs on a pool thread, hence the captured copies and no use of the updater. The
                // digest ties the bytes to the feed; the signature ties them to the key in the
                // environment, which the feed cannot change. The walk over the entries comes last.
                const std::optional<std::string> digest = UpdateArchive::sha256(partial);
                if (!digest || *digest != item.sha256) {
                    return "its SHA-256 does not match the feed";
                }
                if (!UpdateArchive::signatureMatches(partial, item.signature, publicKey)) {
                    return "its signature does not match the update key";
                }
                return UpdateArchive::refusal(partial);
            };
            failure = co_await platform::BlockingPool::shared().run(std::move(verify));
            if (!guard) {
                co_return;
            }
        }
        if (failure) {
            // Reached for a failed download as well as a failed check, as download() leaves its
            // partial file behind.
            fs::remove(partial, ignored);
            log(fmt::format("Updates: the download of {} is refused: {}", item.displayVersion, *failure));
            finishCheck();
            co_return;
        }
        std::error_code renamed;
        fs::rename(partial, archive, renamed);
        if (renamed) {
            fs::remove(partial, ignored);
            log(fmt::format("Updates: the download of {} cannot be kept: {}", item.displayVersion, renamed.message()));
            finishCheck();
            co_return;
        }
        downloaded_ = std::make_pair(item, archive);
        log(fmt::format("Updates: {} is downloaded and checked", item.displayVersion));
    }
    // The check is closed before the delegate is asked, so a delegate that installs at once finds
    // checking_ already false. The delegate may also keep the closure for later: it carries its
    // own copies and does nothing once the updater is gone.
    finishCheck();
    const bool appInstalls = delegate_ && delegate_->willInstallOnQuit(item, [this, guard, item, archive] {
        if (guard) {
            installNow(item, archive);
        }
    });
    if (!appInstalls) {
        log(fmt::format("Updates: {} waits to be installed", item.displayVersion));
    }
}

// Streams the archive into `into` and returns none on success or the reason for failure. The file
// is started afresh each time, and removing it after a failure is the caller's job.
platform::Task<std::optional<std::string>> SoftwareUpdater::download(const UpdateItem& item, const fs::path& into) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    auto file = std::make_shared<std::ofstream>(into, std::ios::binary | std::ios::trunc);
    if (!*file) {
        co_return "the download cannot be written";
    }
    const platform::OwnedReply reply(
        network_->get(requestTo(QUrl(QString::fromStdString(item.url)), environment_.extraCaPEM)));
    auto received = std::make_shared<std::uint64_t>(0);
    auto failure = std::make_shared<std::optional<std::string>>();
    QPointer<QNetworkReply> watched(reply.get());
    const std::uint64_t length = item.length;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [watched, file, received, failure, length] {
        if (!watched || *failure) {
            return;
        }
        const int status = watched->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The body of an error answer is not written to the file; the status is reported after the
        // wait.
        if (status != 200) {
            return;
        }
        const QByteArray chunk = watched->readAll();
        *received += static_cast<std::uint64_t>(chunk.size());
        // Counted before writing, so the file never grows past the promised length. With a length
        // of 1000 and 900 bytes received, a chunk of 200 makes 1100: the transfer is aborted and
        // the chunk dropped.
        if (*received > length) {
            *failure = "it is longer than the feed says";
            watched->abort();
            return;
        }
        file->write(chunk.constData(), chunk.size());
        if (!*file) {
            *failure = "it cannot be written (is the disk full?)";
            watched->abort();
        }
    });
    co_await platform::awaitReply(reply.get());
    if (!guard) {
        co_return "the updater is gone";
    }
    // Comes before the reply's own error, since an abort from the handler would otherwise be
    // reported as a failed fetch.
    if (*failure) {
        co_return *failure;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        co_return fmt::format("the archive could not be fetched (status {}): {}", status,
                              reply->errorString().toStdString());
    }
    const QByteArray rest = reply->readAll();
    *received += static_cast<std::uint64_t>(rest.size());
    if (*received > length) {
        co_return "it is longer than the feed says";
    }
    file->write(rest.constData(), rest.size());
    // Closing flushes the buffered bytes, so a full disk may show only now; the stream is tested
    // after it for that reason.
    file->close();
    if (!*file) {
        co_return "it cannot be written (is the disk full?)";
    }
    // Catches a transfer that ended early, such as 900 bytes of 1000.
    if (*received != length) {
        co_return fmt::format("it is {} bytes, not the {} the feed says", *received, length);
    }
    co_return std::nullopt;
}

// Starts the unpacking and returns without waiting for it. installing_ is set before the delegate
// is told, so a call back into installNow() or check() from willInstall() returns at once. A
// failure clears it again; after a success it stays set, and this updater runs no further check or
// install.
void SoftwareUpdater::installNow(const UpdateItem& item, const fs::path& archive) {
    if (installing_) {
        return;
    }
    installing_ = true;
    canCheckForUpdates.set(false);
    if (delegate_) {
        delegate_->willInstall(item);
    }
    // Everything is passed as a parameter, not captured: parameters are copied into the
    // coroutine's frame, whereas captures would die with this temporary lambda at the end of the
    // statement, while the coroutine is still suspended.
    [](SoftwareUpdater* self, platform::Lifetime::Guard guard, UpdateItem item, fs::path archive) -> platform::Task<void> {
        const fs::path root = self->environment_.appsRoot;
        auto unpack = [archive, root, version = item.displayVersion] {
            return UpdateArchive::install(archive, root, version);
        };
        const std::optional<std::string> failure = co_await platform::BlockingPool::shared().run(std::move(unpack));
        if (!guard) {
            co_return;
        }
        if (failure) {
            self->log(fmt::format("Updates: {} could not be installed: {}", item.displayVersion, *failure));
            self->installing_ = false;
            self->canCheckForUpdates.set(!self->checking_);
            co_return;
        }
        self->log(fmt::format("Updates: {} is installed", item.displayVersion));
        // Names the version's own folder and not the `current` link, for example
        // appsRoot/1.10.0/bin/ followed by the program name.
        const fs::path executable = root / item.displayVersion / "bin" / self->environment_.program;
        const auto relaunch = [self, guard, executable] {
            if (!guard) {
                return;
            }
            if (self->environment_.relaunch) {
                self->environment_.relaunch(executable);
            } else {
                self->log("Updates: the new version starts at the next launch");
            }
        };
        // A delegate that answers true takes over the closure and calls it when it is ready;
        // otherwise it runs here. The closure has its own guard because that later call may come
        // after the updater is gone.
        if (!self->delegate_ || !self->delegate_->shouldPostponeRelaunch(item, relaunch)) {
            relaunch();
        }
    }(this, lifetime_.guard(), item, archive);
}

// Builds the environment for the installed tree, taken to be two levels above the resources
// folder: resources in /usr/share/name give /usr. For a tree under /usr it returns with neither
// feed nor key set.
SoftwareUpdater::Environment SoftwareUpdater::forThisInstall(std::string extraCaPEM) {
    Environment environment;
    environment.extraCaPEM = std::move(extraCaPEM);
    const fs::path resources = platform::Folders::resources();
    std::error_code error;
    const fs::path tree = fs::weakly_canonical(resources / ".." / "..", error);
    // A package under /usr is the package manager's to update.
    if (!error && (tree == "/usr" || tree.string().rfind("/usr/", 0) == 0)) {
        return environment;
    }
    environment.feed = account::DoredizBackend::shared().updateFeed();
    environment.publicKeyPEM = platform::AtomicFile::read(resources / "update-key.pub", 64 * 1024).value_or("");
    if (environment.publicKeyPEM.empty()) {
        environment.feed = QUrl();  // nothing could be checked
    }
    return environment;
}

// The delegate is set before start(), so that no scheduled check can run without asking it.
StandardUpdaterController::StandardUpdaterController(SoftwareUpdater::Environment environment,
                                                     UpdaterDelegateProtocol* delegate)
    : updater_(std::move(environment)) {
    updater_.setDelegate(delegate);
    updater_.start();
}

}  // namespace dorediz::upkeep
