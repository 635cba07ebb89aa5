/*
 * Keeps a cached JSON object in step with a file that several processes may replace. Reads compare
 * the file's stamp with the cached one and parse again only when they differ, without taking the
 * file lock unless the document is damaged. Changes take the in-process mutex, then the file lock,
 * load the current document, edit a copy and write it out. The typed getters and setters are thin
 * layers over one lookup and one change routine, so locking and recovery live in the private state
 * alone.
 */
#include "platform/system/Defaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "platform/system/AtomicFile.h"
#include "platform/system/Base64.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace dorediz::platform {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const Log& defaultsLog() {
    static const Log log("com.revudizer.dorediz", "defaults");
    return log;
}

// What identifies one version of the file: every write renames a new inode into place.
struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;
    bool operator==(const Stamp&) const = default;
};

// A file that cannot be examined gives the default stamp, the same as a missing one.
Stamp stampOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005.
    return {true, info.st_dev, info.st_ino, info.st_size,
            info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

// The outcome decides what happens to the cache: a missing or damaged file empties it, an
// unreadable one leaves it as it was.
enum class ReadOutcome { ok, missing, damaged, unreadable };

// Bounds the names tried for a copy; past it, the damaged file stays where it is.
constexpr int maxAsideCopies = 100;

// Guards the list of copies, which all instances in the process share; the mutex of one instance
// would not be enough.
std::mutex& asideMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<fs::path>& asideCopies() {
    static std::vector<fs::path> copies;
    return copies;
}

}  // namespace

// The mutex guards the document and its stamp. These are mutable because const getters may have to
// load a newer file.
struct Defaults::Impl {
    fs::path folder;
    fs::path file;
    fs::path lockFile;
    mutable std::mutex mutex;
    mutable json document = json::object();
    mutable Stamp stamp;

    // The target is assigned only on success, so a failed read leaves the caller's value alone.
    ReadOutcome readDocument(json& into) const {
        std::error_code error;
        auto text = AtomicFile::read(file, maxDocumentBytes, &error);
        if (!text) {
            if (error == std::errc::no_such_file_or_directory) {
                return ReadOutcome::missing;
            }
            if (error == std::errc::file_too_large) {
                return ReadOutcome::damaged;
            }
            defaultsLog().error("cannot read {}: {}", file.string(), error.message());
            return ReadOutcome::unreadable;
        }
        // With exceptions turned off, a syntax error gives a discarded value. Valid JSON that is
        // not an object, such as [1], counts as damaged too.
        json parsed = json::parse(*text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            return ReadOutcome::damaged;
        }
        into = std::move(parsed);
        return ReadOutcome::ok;
    }

    // Exclusive lock on the lock file beside the document, for one read-change-write.
    template <typename Work>
    bool withFileLock(Work&& work) const {
        if (auto error = Folders::ensurePrivate(folder)) {
            defaultsLog().error("cannot prepare {}: {}", folder.string(), error.message());
            return false;
        }
        // The lock needs a file of its own: the document is replaced by rename, so a lock on its
        // old inode would not hold back a process that opens the new one. Close-on-exec keeps a
        // program started meanwhile from inheriting the descriptor and with it the lock.
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            defaultsLog().error("cannot open {}: {}", lockFile.string(), std::strerror(errno));
            return false;
        }
        // A signal can interrupt the wait, which is then simply begun again.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                defaultsLog().error("cannot lock {}: {}", lockFile.string(), std::strerror(errno));
                ::close(fd);
                return false;
            }
        }
        work();
        ::close(fd);  // releases the lock
        // True says that the work ran under the lock, not that it succeeded.
        return true;
    }

    // Under the file lock. Never over an earlier copy: that one may be the only record of the
    // user's settings.
    void moveDamagedAside() const {
        for (int copy = 1; copy <= maxAsideCopies; ++copy) {
            fs::path aside = file;
            aside += copy == 1 ? std::string(".damaged") : ".damaged-" + std::to_string(copy);
            // The kernel checks for the name and renames in one step, so a copy that appears in
            // between is not overwritten. A taken name leads to the next one: ".damaged", then
            // ".damaged-2", up to ".damaged-100".
            if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
                defaultsLog().error("damaged defaults moved aside to {}", aside.string());
                std::lock_guard lock(asideMutex());
                asideCopies().push_back(std::move(aside));
                return;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        defaultsLog().error("damaged defaults {} cannot be moved aside: {}", file.string(), std::strerror(errno));
    }

    // Under the file lock: the current document, with a damaged file moved aside.
    void loadLocked() const {
        json fresh;
        switch (readDocument(fresh)) {
            case ReadOutcome::ok:
                document = std::move(fresh);
                break;
            case ReadOutcome::missing:
                document = json::object();
                break;
            case ReadOutcome::damaged:
                moveDamagedAside();
                document = json::object();
                break;
            case ReadOutcome::unreadable:
                break;  // keep what we had
        }
        // Taken while the file lock is held, so no other writer that keeps to the lock can replace
        // the file between the read and this stamp.
        stamp = stampOf(file);
    }

    // Called with `mutex` held, before every read.
    void refresh() const {
        // The stamp is taken before the read. If the file is replaced in between, the older stamp
        // is stored with the newer content, and the next call merely reads once more; the opposite
        // order could hide a change.
        const Stamp current = stampOf(file);
        if (current == stamp) {
            return;
        }
        json fresh;
        switch (readDocument(fresh)) {
            case ReadOutcome::ok:
                document = std::move(fresh);
                stamp = current;
                break;
            case ReadOutcome::missing:
                document = json::object();
                stamp = current;
                break;
            case ReadOutcome::damaged:
                // The file is read again under the lock, because another process may have moved it
                // aside or replaced it by now. Without the lock the stamp stays old, so the next
                // read tries again.
                withFileLock([&] { loadLocked(); });
                break;
            case ReadOutcome::unreadable:
                // The stamp stays unchanged too, so the next read makes another attempt.
                break;
        }
    }

    template <typename Change>
    void change(Change&& apply) {
        std::lock_guard lock(mutex);
        withFileLock([&] {
            loadLocked();
            // The change works on a copy, and the cache takes it over only after the write
            // succeeded. A failed write therefore leaves the cache without the change.
            json updated = document;
            // False means that nothing changed, and the file is not rewritten.
            if (!apply(updated)) {
                return;
            }
            if (auto error = AtomicFile::write(file, updated.dump(2) + "\n", 0600)) {
                defaultsLog().error("cannot write {}: {}", file.string(), error.message());
                return;
            }
            document = std::move(updated);
            stamp = stampOf(file);
        });
    }

    std::optional<json> value(std::string_view key) const {
        std::lock_guard lock(mutex);
        refresh();
        auto found = document.find(key);
        if (found == document.end()) {
            return std::nullopt;
        }
        // Returned as a copy, since the document may be replaced once the mutex is released.
        return *found;
    }
};

Defaults::Defaults(std::string bundleId) : Defaults(bundleId, Folders::config()) {}

// The checks come before any path is built. "com.example.app" gives "com.example.app.json", while
// "a/b", "..", an empty name or one holding a NUL byte throws. The search set is given its length
// because it contains a NUL itself.
Defaults::Defaults(std::string bundleId, fs::path folder)
    : bundleId_(std::move(bundleId)), impl_(std::make_unique<Impl>()) {
    // The identifier names a file: it must not reach outside the folder.
    if (bundleId_.empty() || bundleId_.front() == '.' ||
        bundleId_.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        throw std::invalid_argument("invalid bundle identifier for defaults");
    }
    impl_->folder = std::move(folder);
    impl_->file = impl_->folder / (bundleId_ + ".json");
    impl_->lockFile = impl_->folder / (bundleId_ + ".json.lock");
    impl_->stamp.exists = false;
    // Differs even from the stamp of a missing file, whose inode is 0.
    impl_->stamp.inode = static_cast<ino_t>(-1);  // forces the first read
}

Defaults::~Defaults() = default;

std::vector<fs::path> Defaults::movedAside() {
    std::lock_guard lock(asideMutex());
    return asideCopies();
}

fs::path Defaults::path() const {
    return impl_->file;
}

std::optional<bool> Defaults::getBool(std::string_view key) const {
    auto v = impl_->value(key);
    if (!v || !v->is_boolean()) {
        return std::nullopt;
    }
    return v->get<bool>();
}

std::optional<std::int64_t> Defaults::getInt(std::string_view key) const {
    auto v = impl_->value(key);
    if (!v) {
        return std::nullopt;
    }
    // The parser stores non-negative integers as unsigned, so 5 arrives here and -5 below. The
    // unsigned case must come first, because the integer test below accepts both kinds.
    // 9223372036854775808 is one too large and gives no value, as does a real such as 3.0.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) {
        return v->get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<double> Defaults::getDouble(std::string_view key) const {
    auto v = impl_->value(key);
    if (!v || !v->is_number()) {
        return std::nullopt;
    }
    return v->get<double>();
}

std::optional<std::string> Defaults::getString(std::string_view key) const {
    auto v = impl_->value(key);
    if (!v || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<Defaults::Data> Defaults::getData(std::string_view key) const {
    auto v = impl_->value(key);
    if (!v || !v->is_string()) {
        return std::nullopt;
    }
    // Data has no JSON type of its own, so a stored string is told apart from it only by decoding.
    return decodeBase64(v->get_ref<const std::string&>());
}

std::optional<json> Defaults::getJson(std::string_view key) const {
    return impl_->value(key);
}

bool Defaults::contains(std::string_view key) const {
    return impl_->value(key).has_value();
}

json Defaults::snapshot() const {
    std::lock_guard lock(impl_->mutex);
    // Brings the cache up to date first, so the copy includes changes made by other processes.
    impl_->refresh();
    return impl_->document;
}

void Defaults::set(std::string_view key, bool value) {
    setJson(key, json(value));
}

void Defaults::set(std::string_view key, std::string_view value) {
    setJson(key, json(std::string(value)));
}

void Defaults::set(std::string_view key, const Data& value) {
    setJson(key, json(encodeBase64(value)));
}

void Defaults::setJson(std::string_view key, const json& value) {
    // Reports a change even when the key already held this value, so each set writes the file.
    impl_->change([&](json& document) {
        document[std::string(key)] = value;
        return true;
    });
}

void Defaults::remove(std::string_view key) {
    // Erasing gives the number of keys removed: 0 for a missing key, which skips the write.
    impl_->change([&](json& document) { return document.erase(std::string(key)) > 0; });
}

}  // namespace dorediz::platform
