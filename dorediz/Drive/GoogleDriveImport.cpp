#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Model/AreaServices.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <system_error>

#include "DoredizAgent/Presentation/SlideOriginals.h"
#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "dorediz/Account/AccountError.h"
#include "dorediz/Account/DoredizBackend.h"
#include "platform/system/Uuid.h"

namespace dorediz::model {

namespace {

using Kind = GoogleDriveImport::Phase::Kind;

// `text` cut after `count` UTF-8 characters.
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

std::vector<std::string> splitIDs(const std::string& text) {
    std::vector<std::string> ids;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        if (comma > from) {
            ids.push_back(text.substr(from, comma - from));
        }
        from = comma + 1;
    }
    return ids;
}

// The origin with `path` appended after exactly one "/"; none for an origin that names no
// host.
std::optional<QUrl> backendAddress(const std::optional<QUrl>& origin, std::string_view path) {
    if (!origin || !origin->isValid() || origin->scheme().isEmpty() || origin->host().isEmpty()) {
        return std::nullopt;
    }
    QUrl url = *origin;
    QString base = url.path();
    if (!base.endsWith('/')) {
        base += '/';
    }
    url.setPath(base + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QByteArray queryValue(const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text));
}

}  // namespace

// --- Values.

std::string_view GoogleDriveImport::rawValue(Purpose purpose) {
    return purpose == Purpose::deck ? "deck" : "attach";
}

std::optional<GoogleDriveImport::Purpose> GoogleDriveImport::purposeFromRaw(std::string_view raw) {
    if (raw == "deck") {
        return Purpose::deck;
    }
    if (raw == "attach") {
        return Purpose::attach;
    }
    return std::nullopt;
}

bool GoogleDriveImport::Phase::operator==(const Phase& other) const {
    if (kind != other.kind) {
        return false;
    }
    switch (kind) {
        case Kind::idle:
        case Kind::picking: return true;
        case Kind::fetching:
        case Kind::failed: return text == other.text;
        case Kind::offeringSheets:
        case Kind::pickingSheets: return offer == other.offer;
    }
    return true;
}

bool GoogleDriveImport::Phase::busy() const {
    return kind == Kind::fetching || kind == Kind::offeringSheets || kind == Kind::pickingSheets;
}

GoogleDriveImport::ImportError::ImportError(Kind kind, int status, std::string text)
    : std::runtime_error(kind == Kind::nothingRead
                             ? std::string("nothing could be read from Google Drive")
                             : "the token exchange was refused (" + std::to_string(status) + ", " +
                                   text + ")"),
      kind_(kind), status_(status), text_(std::move(text)) {}

GoogleDriveImport::ImportError GoogleDriveImport::ImportError::exchange(int status, std::string text) {
    return ImportError(Kind::exchange, status, std::move(text));
}

GoogleDriveImport::ImportError GoogleDriveImport::ImportError::nothingRead() {
    return ImportError(Kind::nothingRead, 0, {});
}

// --- The model.

GoogleDriveImport::GoogleDriveImport(Environment environment)
    : clock_(environment.clock ? *environment.clock : platform::Clock::system()),
      tokenProvider_(std::move(environment.tokenProvider)),
      signInOrigin_(environment.signInOrigin ? environment.signInOrigin
                                             : std::optional<QUrl>(account::DoredizBackend::shared().signInOrigin())),
      opener_(environment.opener),
      telemetry_(environment.telemetry),
      network_(environment.network),
      log_(std::move(environment.log)),
      originals_(environment.originals ? environment.originals : &agent::SlideOriginals::shared()),
      pool_(environment.pool ? environment.pool : &platform::BlockingPool::shared()),
      startedAt_(clock_.now()) {
    if (!opener_) {
        ownOpener_ = std::make_unique<account::ProgramUrlOpener>();
        opener_ = ownOpener_.get();
    }
}

GoogleDriveImport::~GoogleDriveImport() {
    cancelWork();
}

void GoogleDriveImport::start(Purpose flowPurpose, const std::optional<agent::GoogleFileLink>& preselected) {
    if (phase().busy()) {
        return;
    }
    abandon("restarted");
    discard();
    purpose.set(flowPurpose);
    startedAt_ = clock_.now();
    report(flowPurpose == Purpose::deck ? "slides_import_started" : "drive_attach_started",
           Properties::object());
    std::string kind = flowPurpose == Purpose::deck ? "slides" : "drive";
    std::vector<std::string> files;
    if (preselected) {
        kind = std::string(preselected->kind.rawValue());
        files.push_back(preselected->id);
    }
    openPicker(kind, false, files);
    phase.set(Phase::picking());
}

std::optional<QUrl> GoogleDriveImport::pickerURL(const std::string& state, const std::string& kind,
                                                 const std::vector<std::string>& files) const {
    std::optional<QUrl> url = backendAddress(signInOrigin_, "api/slidesPick");
    if (!url) {
        return std::nullopt;
    }
    QByteArray query = "state=" + queryValue(state) + "&kind=" + queryValue(kind);
    if (!files.empty()) {
        query += "&files=";
        for (std::size_t i = 0; i < files.size(); ++i) {
            query += (i ? "," : "") + queryValue(files[i]);
        }
    }
    url->setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url->isValid()) {
        return std::nullopt;
    }
    return url;
}

void GoogleDriveImport::openPicker(const std::string& kind, bool forSheets,
                                   const std::vector<std::string>& files) {
    pending_ = Pending{platform::makeUuid(), forSheets};
    if (const std::optional<QUrl> url = pickerURL(pending_->state, kind, files)) {
        opener_->open(*url);
    }
}

void GoogleDriveImport::handleCallback(const std::vector<URLQueryItem>& items) {
    // Never logged: the items carry a one-time code.
    const std::optional<std::string> state = OpenURL::firstValue(items, "state");
    if (!pending_ || !state || *state != pending_->state) {
        logError(droppedCallbackLine);
        return;
    }
    const bool forSheets = pending_->forSheets;
    pending_.reset();
    const std::vector<std::string> files = splitIDs(OpenURL::firstValue(items, "files").value_or(""));
    const std::string code = OpenURL::firstValue(items, "code").value_or("");
    const std::optional<std::string> error = OpenURL::firstValue(items, "error");

    if (forSheets) {
        if (!error && !code.empty() && !files.empty()) {
            readSheets(code, files);
        } else {
            send(std::nullopt, "skipped");
        }
        return;
    }
    if (error) {
        if (*error == "access_denied") {
            reportCancelled();
            phase.set(Phase::idle());
        } else {
            fail("Google did not finish the pick (" + *error + "). Try again.", "google_" + *error);
        }
        return;
    }
    if (code.empty() || files.empty()) {
        fail("Nothing was picked.", "nothing_picked");
        return;
    }
    if (purpose() == Purpose::attach) {
        const std::size_t count = std::min(files.size(), maxAttachments);
        fetchAttachments(code, std::vector<std::string>(files.begin(), files.begin() + static_cast<long>(count)));
    } else {
        fetchDeck(code, files.front());
    }
}

void GoogleDriveImport::cancel() {
    cancelWork();
    if (phase().kind != Kind::failed && phase().kind != Kind::idle) {
        reportCancelled();
    }
    discard();
    phase.set(Phase::idle());
}

void GoogleDriveImport::abandon(const std::string& why) {
    if (!runningFlow()) {
        return;
    }
    cancelWork();
    reportFinished("abandoned", why);
    discard();
    phase.set(Phase::idle());
}

std::optional<std::string> GoogleDriveImport::runningFlow() const {
    const Kind kind = phase().kind;
    if (kind == Kind::idle || kind == Kind::failed) {
        return std::nullopt;
    }
    return purpose() == Purpose::deck ? "slides_import" : "drive_attach";
}

bool GoogleDriveImport::offer(const agent::GoogleFileLink& link) {
    if (settled().count(link.id)) {
        return false;
    }
    offered.set(link);
    return true;
}

std::optional<agent::GoogleFileLink> GoogleDriveImport::offer(std::string_view text) const {
    const std::set<std::string>& done = settled();
    for (agent::GoogleFileLink& link : agent::GoogleFileLink::all(text)) {
        if (!done.count(link.id)) {
            return std::move(link);
        }
    }
    if (offered() && !done.count(offered()->id)) {
        return offered();
    }
    return std::nullopt;
}

void GoogleDriveImport::dismissOffer(const agent::GoogleFileLink& link) {
    std::set<std::string> ids = settled();
    ids.insert(link.id);
    settled.set(std::move(ids));
    if (offered() && *offered() == link) {
        offered.set(std::nullopt);
    }
}

void GoogleDriveImport::skipSheets() {
    const Kind kind = phase().kind;
    if (kind != Kind::offeringSheets && kind != Kind::pickingSheets) {
        return;
    }
    pending_.reset();
    send(std::nullopt, "skipped");
}

// --- The token exchange.

platform::Task<std::string> GoogleDriveImport::accessToken(std::string code, platform::CancelToken cancel) {
    const platform::Lifetime::Guard alive = guard();
    if (!tokenProvider_) {
        throw account::AccountError::notSignedIn();
    }
    const std::string idToken = co_await tokenProvider_(cancel);
    if (!alive) {
        throw platform::CancelledError();
    }
    const std::optional<QUrl> url = backendAddress(signInOrigin_, "api/slidesToken");
    if (!url) {
        throw agent::NetworkError(0, "no sign-in origin is set");
    }
    QNetworkAccessManager& manager = network_ ? *network_ : agent::HTTP::session();
    const QByteArray body = QByteArray::fromStdString(nlohmann::json{{"code", code}}.dump());
    // Built before the wait: g++ 12 cannot keep a braced list alive across co_await.
    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("Authorization", "Bearer " + idToken);
    headers.emplace_back("Content-Type", "application/json");
    const agent::HTTP::Limits limits{exchangeTimeout, exchangeTimeout, maxExchangeBytes};
    agent::HTTP::Answer answer;
    try {
        answer = co_await agent::HTTP::exchange(manager, *url, body, std::move(headers), limits,
                                                cancel, clock_);
    } catch (const agent::AgentError&) {
        // Only an answer past the size limit: it was not read, so it holds no token.
        answer = agent::HTTP::Answer{0, {}};
    }
    if (!alive) {
        throw platform::CancelledError();
    }
    nlohmann::json object = nlohmann::json::parse(answer.body.constData(),
                                                  answer.body.constData() + answer.body.size(),
                                                  nullptr, false);
    if (!object.is_object()) {
        object = nlohmann::json::object();
    }
    const auto token = object.find("accessToken");
    if (answer.status == 200 && token != object.end() && token->is_string() &&
        !token->get_ref<const std::string&>().empty()) {
        co_return token->get<std::string>();
    }
    std::string text = "no_token";
    if (const auto error = object.find("error"); error != object.end() && error->is_string()) {
        text = error->get<std::string>();
    }
    throw ImportError::exchange(answer.status, std::move(text));
}

// --- Endings.

void GoogleDriveImport::discard() {
    pending_.reset();
    shownProgress_ = 0;
    if (fetched_) {
        std::error_code ignored;
        std::filesystem::remove_all(fetched_->directory, ignored);
        fetched_.reset();
    }
}

void GoogleDriveImport::fail(const std::string& text, const std::string& why) {
    reportFinished("failed", why);
    discard();
    phase.set(Phase::failed(text));
}

void GoogleDriveImport::reportCancelled() {
    reportFinished("cancelled", std::nullopt);
}

void GoogleDriveImport::reportFinished(const std::string& outcome, const std::optional<std::string>& why) {
    Properties properties = {{"outcome", outcome}};
    if (why) {
        properties["reason"] = firstCharacters(*why, 100);
    }
    if (purpose() == Purpose::deck) {
        const bool structure = fetched_ && fetched_->deck;
        properties["slides"] = structure ? fetched_->deck->slides.size() : 0;
        properties["originals"] = fetched_ ? fetched_->originals : 0;
        properties["linked_charts"] = structure ? fetched_->deck->linkedCharts.size() : 0;
        properties["sheets"] =
            outcome == "abandoned" && phase().kind == Kind::pickingSheets ? "shared" : "none";
        properties["charts_read"] = 0;
        properties["seconds"] = secondsSinceStart();
        report("slides_import_finished", std::move(properties));
    } else {
        properties["files"] = 0;
        properties["kinds"] = "";
        properties["pictures"] = 0;
        properties["seconds"] = secondsSinceStart();
        report("drive_attach_finished", std::move(properties));
    }
}

std::int64_t GoogleDriveImport::secondsSinceStart() const {
    return std::llround(std::chrono::duration<double>(clock_.now() - startedAt_).count());
}

void GoogleDriveImport::report(const std::string& name, Properties properties) {
    if (telemetry_ && telemetry_->started()) {
        telemetry_->send(name, properties);
    }
}

// --- The flow's task.

platform::CancelToken GoogleDriveImport::newWork() {
    cancelWork();
    workCancel_ = std::make_unique<platform::CancelSource>();
    return workCancel_->token();
}

void GoogleDriveImport::keepWork(platform::Task<void> task) {
    work_.emplace(std::move(task));
}

void GoogleDriveImport::cancelWork() {
    if (workCancel_) {
        workCancel_->cancel();
    }
}

bool GoogleDriveImport::working() const {
    return work_ && !work_->isReady() && workCancel_ && !workCancel_->isCancelled();
}

void GoogleDriveImport::logError(const std::string& line) const {
    std::string flat = line;
    for (char& c : flat) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    if (log_) {
        log_(flat);
    } else {
        logger_.error("{}", flat);
    }
}

}  // namespace dorediz::model

namespace dorediz::model {

std::unique_ptr<DriveImport> makeDriveImport(DriveImportParts parts) {
    GoogleDriveImport::Environment environment;
    environment.tokenProvider = std::move(parts.tokenProvider);
    environment.signInOrigin = std::move(parts.signInOrigin);
    environment.opener = parts.opener;
    environment.telemetry = parts.telemetry;
    environment.clock = parts.clock;
    environment.network = parts.network;
    return std::make_unique<GoogleDriveImport>(std::move(environment));
}

}  // namespace dorediz::model
