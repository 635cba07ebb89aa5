/*
 * Connects a Google calendar through the browser and keeps its upcoming calls fresh. connect opens
 * the backend's page with a random state and a challenge; the callback's code is exchanged at the
 * backend for an access token and a grant; readWork then fetches the calls, renewing the token
 * through the stored grant when needed. work_ marks the current exchange or read, and starting
 * another cancels it. Work that resumes after a wait consults a lifetime guard or relies on post,
 * which throws once the object is gone. forget clears the connection for disconnecting, signing
 * out and a refused grant alike.
 */
#include "dorediz/Calls/CalendarConnect.h"

#include <QUrlQuery>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "DoredizAgent/Calls/CallList.h"
#include "DoredizAgent/Google/GoogleAPIError.h"
#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "dorediz/Account/AccountError.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "platform/system/Uuid.h"

namespace dorediz::calls {

namespace {

using Kind = CalendarConnect::Phase::Kind;

// A token or refresh answer without a token, or a grant that is no more.
class ConnectError : public std::runtime_error {
  public:
    // exchange means that the backend gave no token, while the grant may still be good; gone means
    // that there is no usable grant, which makes couldNotReadWith forget the calendar.
    enum class Kind { exchange, gone };

    static ConnectError exchange(int status, std::string error) {
        return ConnectError(Kind::exchange, status, std::move(error));
    }
    static ConnectError gone() { return ConnectError(Kind::gone, 0, {}); }

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    const std::string& error() const { return error_; }

  private:
    // The base class is initialised first, so the message is built from error before the last
    // initialiser moves it away. gone carries status 0 and so can't match the later test for 403.
    ConnectError(Kind kind, int status, std::string error)
        : std::runtime_error(kind == Kind::gone
                                 ? std::string(agent::GoogleAPIError::unauthorized().what())
                                 : "the calendar token exchange failed (" + std::to_string(status) +
                                       ", " + error + ")"),
          kind_(kind),
          status_(status),
          error_(std::move(error)) {}

    Kind kind_;
    int status_;
    std::string error_;
};

// Base64 with "-" and "_" for "+" and "/", and no "=" padding (RFC 4648 §5).
std::string base64url(const unsigned char* bytes, std::size_t size) {
    // Each started group of 3 bytes gives 4 characters, plus one for the NUL that EVP_EncodeBlock
    // writes but doesn't count. 32 bytes need 4 * 11 + 1 = 45; 44 are reported, and dropping one
    // "=" leaves 43.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes,
                                        static_cast<int>(size));
    out.resize(static_cast<std::size_t>(std::max(written, 0)));
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

// 32 bytes from the kernel's random generator, as 43 base64url characters.
std::string newVerifier() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on from what
    // is filled. Other errors throw, as a partly filled verifier must not be used.
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("no random bytes for the calendar verifier");
        }
        filled += static_cast<std::size_t>(got);
    }
    return base64url(bytes, sizeof bytes);
}

// Hashes the verifier's text, not the 32 bytes behind it, since the text is what exchangeWork
// later sends.
std::string challengeOf(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

// The origin with `path` after exactly one "/"; none for an origin without a host.
std::optional<QUrl> backendAddress(const QUrl& origin, const char* path) {
    if (!origin.isValid() || origin.host().isEmpty()) {
        return std::nullopt;
    }
    QUrl url = origin;
    QString base = url.path();
    if (!base.endsWith('/')) {
        base += '/';
    }
    url.setPath(base + QString::fromLatin1(path));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// The first item of `name`; an item without a value, or an empty one, counts as absent.
std::optional<std::string> itemValue(const std::vector<model::URLQueryItem>& items,
                                     std::string_view name) {
    std::optional<std::string> value = model::OpenURL::firstValue(items, name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// Gives the exception as an E, or null if it has another type. The pointer refers to the copy in
// keep, so it is valid as long as the caller's optional. The exception_ptr must not be null, as
// rethrowing a null one is undefined.
template <typename E>
const E* as(std::exception_ptr error, std::optional<E>& keep) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        keep.emplace(e);
        return &*keep;
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

// These names go out in telemetry through tell and are matched again by place, so renaming one
// changes both. The return after the switch serves a value outside the enum.
std::string_view CalendarConnect::rawValue(Place place) {
    switch (place) {
        case Place::signIn: return "sign_in";
        case Place::step: return "next_call";
        case Place::home: return "home";
        case Place::settings: return "settings";
    }
    return "home";
}

// Searches through rawValue, so the two directions can't disagree. A new Place has to be added to
// this list too, or its name won't be recognised.
std::optional<CalendarConnect::Place> CalendarConnect::place(std::string_view raw) {
    for (Place place : {Place::signIn, Place::step, Place::home, Place::settings}) {
        if (rawValue(place) == raw) {
            return place;
        }
    }
    return std::nullopt;
}

CalendarConnect::CalendarConnect(Environment environment)
    : defaults_(*environment.defaults),
      opener_(*environment.opener),
      signInOrigin_(std::move(environment.signInOrigin)),
      clock_(environment.clock ? environment.clock : &platform::Clock::system()),
      network_(environment.network),
      googleFetch_(environment.googleFetch ? std::move(environment.googleFetch)
                                           : agent::GoogleTransport::fetch(*clock_)),
      logError_(std::move(environment.logError)),
      store_(*environment.secrets, [this](const std::string& line) { logError(line); }) {
    platform::MainThread::assertCurrent("CalendarConnect");
    tokenProvider = std::move(environment.tokenProvider);
    reminderClosed.set(defaults_.getBool(reminderClosedKey).value_or(false));
    // Started last, when the members the load uses are set. If loadGrant finishes within this
    // call, keep drops the task at once.
    keep(loadGrant());
}

CalendarConnect::~CalendarConnect() {
    // The lifetime ends before the cancel: if cancelling resumes a waiting task on the spot, its
    // guard already reads as ended and it leaves the members alone.
    lifetime_.end();
    if (work_) {
        work_->cancel();
    }
}

// Owns running tasks and sweeps finished ones at each call. A task that gets here itself, as
// exchangeWork does through read, isn't ready yet and so survives the sweep.
void CalendarConnect::keep(platform::Task<void> task) {
    std::erase_if(tasks_, [](const platform::Task<void>& t) { return t.isReady(); });
    if (!task.isReady()) {
        tasks_.push_back(std::move(task));
    }
}

void CalendarConnect::logError(const std::string& line) const {
    if (logError_) {
        logError_(line);
    } else {
        logger_.write(platform::LogLevel::error, line);
    }
}

void CalendarConnect::tell(const std::string& outcome, Place from, int count,
                             const std::optional<std::string>& reason) {
    if (!report) {
        return;
    }
    Telemetry::CalendarConnect event;
    event.outcome = outcome;
    event.reason = reason;
    event.calls = count;
    event.from = std::string(rawValue(from));
    CalendarConnection::report(event);
}

// A grant stored at creation means a read is coming (the owner's refresh).
platform::Task<void> CalendarConnect::loadGrant() {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    co_await store_.load();
    if (!alive) {
        co_return;
    }
    // A connection may have been started while the store was loading; its phase is then left as it
    // is.
    if (store_.read() && phase().kind == Kind::idle && !pending_ && !work_) {
        phase.set(Phase::loading());
    }
    // The note is emptied before refresh runs, so a request that came too early is served once.
    if (const std::optional<bool> force = std::exchange(refreshAfterLoad_, std::nullopt)) {
        refresh(*force);
    }
}

bool CalendarConnect::hasTokenOrGrant() const {
    return access_.has_value() || store_.read().has_value();
}

// --- The browser round trip.

void CalendarConnect::connect(Place from) {
    if (phase().kind == Kind::loading) {
        return;
    }
    // A failure with a grant in hand is retried without the browser. A call while connecting, by
    // contrast, starts a new round: its state replaces the old one, and a late callback of the
    // earlier round is dropped.
    if (phase().kind == Kind::failed && store_.read()) {
        refresh(true);
        return;
    }
    Pending round{platform::makeUuid(), newVerifier(), from};
    // The challenge alone goes through the browser; the verifier stays in pending_ until the
    // exchange, which ties the code to this process.
    const std::string challenge = challengeOf(round.verifier);
    const std::string state = round.state;
    pending_ = std::move(round);
    phase.set(Phase::connecting());
    std::optional<QUrl> url = backendAddress(signInOrigin_, "api/calendarConnect");
    if (!url) {
        return;
    }
    QUrlQuery query;
    query.addQueryItem("state", QString::fromStdString(state));
    query.addQueryItem("challenge", QString::fromStdString(challenge));
    url->setQuery(query);
    opener_.open(*url);
}

void CalendarConnect::handleCallback(const std::vector<model::URLQueryItem>& items) {
    const std::optional<std::string> state = itemValue(items, "state");
    if (!pending_ || !state || *state != pending_->state) {
        logError("Dropped a calendar callback whose state matched no request this app opened");
        return;
    }
    // Taken out before the answer is looked at, so a state is good for one callback and a repeat
    // of the same address is dropped above.
    const Pending round = std::move(*pending_);
    pending_.reset();
    if (const std::optional<std::string> error = itemValue(items, "error")) {
        // Declining on Google's page is a choice, not a failure, and returns to idle. Another
        // error, say "server_error", is told as "google_server_error" and shows as failed.
        if (*error == "access_denied") {
            tell("cancelled", round.place, 0, std::nullopt);
            phase.set(Phase::idle());
        } else {
            tell("failed", round.place, 0, "google_" + *error);
            phase.set(Phase::failed(googleDidNotFinish));
        }
        return;
    }
    const std::optional<std::string> code = itemValue(items, "code");
    if (!code) {
        phase.set(Phase::failed(googleDidNotFinish));
        return;
    }
    phase.set(Phase::loading());
    if (work_) {
        work_->cancel();
    }
    work_ = std::make_unique<platform::CancelSource>();
    keep(exchangeWork(*code, round.verifier, round.place, work_->token()));
}

// The strings are taken by value because the coroutine still needs them after handleCallback has
// returned.
platform::Task<void> CalendarConnect::exchangeWork(std::string code, std::string verifier,
                                                   Place place, platform::CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    std::exception_ptr failure;
    std::optional<std::string> grant;
    try {
        // Built before the wait: g++ 12 cannot keep a braced list alive across co_await.
        nlohmann::json body = {{"op", "token"}, {"code", code}, {"verifier", verifier}};
        const Answer answer = co_await post(std::move(body), cancel);
        if (!alive || cancel.isCancelled()) {
            co_return;
        }
        take(answer);
        if (const auto it = answer.object.find("grant"); it != answer.object.end() && it->is_string()) {
            grant = it->get<std::string>();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (endsHere(alive, cancel, failure, place)) {
        co_return;
    }
    // An answer without a grant leaves the stored one as it was. The save comes before read, whose
    // accessToken needs the grant at once if the new token is already over.
    if (grant) {
        store_.save(std::move(*grant));
    }
    // read cancels the source this very task runs under and puts a new one in work_, so it has to
    // be the last step.
    read(place);
}

// --- The backend.

platform::Task<CalendarConnect::Answer> CalendarConnect::post(nlohmann::json body,
                                                               platform::CancelToken cancel) {
    // Sends one operation to the backend as the signed-in user. A refusal comes back as a status
    // for the caller to judge, while a missing token provider, a missing origin and the end of
    // this object are thrown.
    const platform::Lifetime::Guard alive = lifetime_.guard();
    if (!tokenProvider) {
        throw account::AccountError::notSignedIn();
    }
    const std::string idToken = co_await tokenProvider(cancel);
    if (!alive) {
        throw platform::CancelledError();
    }
    const std::optional<QUrl> url = backendAddress(signInOrigin_, "api/calendar");
    if (!url) {
        throw agent::NetworkError(0, "no sign-in origin is set");
    }
    // Throws on text that is not UTF-8: an encoding failure.
    const QByteArray bytes = QByteArray::fromStdString(body.dump());
    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("Authorization", "Bearer " + idToken);
    headers.emplace_back("Content-Type", "application/json");
    const agent::HTTP::Limits limits{requestTimeout, requestTimeout, maxAnswerBytes};
    QNetworkAccessManager& manager = network_ ? *network_ : agent::HTTP::session();
    agent::HTTP::Answer answer;
    try {
        answer = co_await agent::HTTP::exchange(manager, *url, bytes, std::move(headers), limits,
                                                cancel, *clock_);
    } catch (const agent::AgentError&) {
        // Only an answer past the size limit: not read, so it holds nothing usable.
        answer = agent::HTTP::Answer{0, {}};
    }
    if (!alive) {
        throw platform::CancelledError();
    }
    Answer out;
    out.status = answer.status;
    // With exceptions off, broken JSON gives a discarded value, which isn't an object, so callers
    // get an answer in which they find no key.
    nlohmann::json object = nlohmann::json::parse(answer.body.constData(),
                                                  answer.body.constData() + answer.body.size(),
                                                  nullptr, false);
    if (object.is_object()) {
        out.object = std::move(object);
    }
    co_return out;
}

// Keeps the token and returns it, or throws with the backend's error name. A 200 without a string
// token throws as well, as "no_token" unless the body names an error.
std::string CalendarConnect::take(const Answer& answer) {
    const auto token = answer.object.find("accessToken");
    if (answer.status == 200 && token != answer.object.end() && token->is_string()) {
        std::chrono::seconds lasts{3540};
        if (const auto expires = answer.object.find("expiresIn");
            expires != answer.object.end() && expires->is_number()) {
            // Anything but a lifetime of up to a year (NaN, negative, huge) is over at once.
            constexpr double yearSeconds = 365.0 * 24 * 3600;
            const double given = expires->get<double>();
            // A minute is taken off so that a token isn't used right up to its end: 3600 gives
            // 3540, the same as the default for an absent field. A value of 30 gives -30, which is
            // over at once, so the next accessToken goes through the grant.
            lasts = given >= 0 && given <= yearSeconds
                        ? std::chrono::seconds(static_cast<std::int64_t>(given)) - std::chrono::seconds(60)
                        : std::chrono::seconds(-60);
        }
        access_ = Access{token->get<std::string>(), now() + lasts};
        return access_->token;
    }
    std::string error = "no_token";
    if (const auto it = answer.object.find("error"); it != answer.object.end() && it->is_string()) {
        error = it->get<std::string>();
    }
    throw ConnectError::exchange(answer.status, std::move(error));
}

platform::Task<std::string> CalendarConnect::accessToken(platform::CancelToken cancel) {
    if (access_ && access_->until > now()) {
        // A copy: QCoro moves from a non-const lvalue handed to co_return, which would leave
        // the kept token empty for the next read.
        std::string kept = access_->token;
        co_return kept;
    }
    const std::optional<std::string> grant = store_.read();
    if (!grant) {
        throw ConnectError::gone();
    }
    nlohmann::json body = {{"op", "refresh"}, {"grant", *grant}};
    const Answer answer = co_await post(std::move(body), cancel);
    // Only a grant refused as revoked or unknown signs the calendar out; any other refusal
    // leaves the grant for the next try.
    const auto error = answer.object.find("error");
    if (answer.status == 410 ||
        (answer.status == 400 && error != answer.object.end() && *error == "invalid_grant")) {
        throw ConnectError::gone();
    }
    // A refusal that didn't count as gone, such as 500 or a 400 with another error, makes take
    // throw, so a token is stored from a 200 only.
    co_return take(answer);
}

// --- Reading.

void CalendarConnect::read(std::optional<Place> from) {
    if (work_) {
        work_->cancel();
    }
    // Set at the start, so failed tries count for the spacing in refreshUnattended too.
    lastTry_ = now();
    // A connected calendar stays connected during a new read instead of falling back to loading.
    if (phase().kind != Kind::connected) {
        phase.set(Phase::loading());
    }
    work_ = std::make_unique<platform::CancelSource>();
    keep(readWork(from, work_->token()));
}

platform::Task<void> CalendarConnect::readWork(std::optional<Place> from,
                                               platform::CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    std::vector<agent::UpcomingCall> read;
    std::exception_ptr failure;
    std::optional<agent::GoogleClient> client;
    try {
        // Noted before accessToken, which may replace access_: only a token from an earlier round
        // earns a second try. A fresh one that Google refuses is an ordinary failure and leaves
        // the grant in place.
        const bool kept = access_ && access_->until > now();
        std::string token = co_await accessToken(cancel);
        if (!alive || cancel.isCancelled()) {
            co_return;
        }
        client.emplace(std::move(token), googleFetch_);
        bool refused = false;
        try {
            read = co_await client->upcomingCalls(now(), cancel);
        } catch (const agent::GoogleAPIError& error) {
            // Google may end an access token before its time: a kept one it refuses is
            // replaced through the grant once, and only a refused grant signs out.
            if (!kept || error.kind() != agent::GoogleAPIError::Kind::unauthorized) {
                throw;
            }
            // The retry waits until the handler is left, because co_await isn't allowed inside a
            // catch block.
            refused = true;
        }
        if (refused) {
            // Without the reset accessToken could hand back the same refused token, as by its time
            // it may still look valid.
            access_.reset();
            token = co_await accessToken(cancel);
            if (!alive || cancel.isCancelled()) {
                co_return;
            }
            client.emplace(std::move(token), googleFetch_);
            read = co_await client->upcomingCalls(now(), cancel);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (endsHere(alive, cancel, failure, from)) {
        co_return;
    }
    calls.set(read);
    lastRead_ = now();
    failures_ = 0;
    lost.set(false);
    phase.set(Phase::connected());
    if (onCalls) {
        onCalls(read, {});
    }
    // onCalls runs the owner's code, which may have ended this object or cancelled the read, so
    // both are checked again.
    if (!alive || cancel.isCancelled()) {
        co_return;
    }
    if (from) {
        tell("connected", *from, static_cast<int>(read.size()), std::nullopt);
    }
    // Prepared calls that are absent from this read are looked up separately, and a second onCalls
    // passes on the result.
    const std::vector<std::string> missing =
        agent::CallList::missing(prepared ? prepared() : std::vector<agent::PreparedCall>{}, read, now());
    if (missing.empty()) {
        work_.reset();
        co_return;
    }
    const agent::GoogleCalendar::LookUp found = co_await client->lookUp(missing, cancel);
    if (!alive || cancel.isCancelled()) {
        co_return;
    }
    // Cleared before onCalls, since refresh returns early while work_ is set and a refresh asked
    // for there would be lost.
    work_.reset();
    if (onCalls) {
        onCalls(found.calls, found.off);
    }
}

bool CalendarConnect::endsHere(const platform::Lifetime::Guard& alive, const platform::CancelToken& cancel,
                               std::exception_ptr failure, std::optional<Place> from) {
    // This test comes first: the members of an ended object must not be touched, and after a
    // cancel work_ may already belong to newer work. Errors caused by the cancel itself stop here
    // too and aren't counted as failures.
    if (!alive || cancel.isCancelled()) {
        return true;
    }
    if (failure) {
        work_.reset();
        couldNotReadWith(failure, from);
    }
    return failure != nullptr;
}

void CalendarConnect::couldNotReadWith(std::exception_ptr error, std::optional<Place> from) {
    std::string text = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    logError("Calendar failed: " + text);
    ++failures_;
    std::optional<ConnectError> kept;
    const ConnectError* own = as<ConnectError>(error, kept);
    // forget also resets the count raised above. lost is set separately, as forget leaves that
    // flag alone.
    if (own && own->kind() == ConnectError::Kind::gone) {
        forget();
        lost.set(true);
    } else if (own && own->status() == 403) {  // refused, not gone: the grant stays
        phase.set(Phase::idle());
    } else if (!lastRead_) {
        phase.set(Phase::failed(couldNotRead));
    }
    if (from) {
        tell("failed", *from, 0, reason(error));
    }
}

std::string CalendarConnect::reason(std::exception_ptr error) {
    std::optional<ConnectError> kept;
    if (const ConnectError* own = as<ConnectError>(error, kept)) {
        if (own->kind() == ConnectError::Kind::gone) {
            return "grant_gone";
        }
        // For example "exchange_502_no_token" for a 502 whose body names no error.
        return "exchange_" + std::to_string(own->status()) + "_" + own->error();
    }
    return model::GoogleDriveImport::reason(error);
}

// --- Refreshing.

void CalendarConnect::refresh(bool force) {
    // The offer check and the removal of ended calls come before the early returns, so they happen
    // even when nothing is read. A call that ends exactly now counts as ended.
    checkOffered();
    const platform::Clock::WallTime at = now();
    std::vector<agent::UpcomingCall> kept = calls();
    const auto ended = std::remove_if(kept.begin(), kept.end(),
                                      [&](const agent::UpcomingCall& call) { return call.end <= at; });
    if (ended != kept.end()) {
        kept.erase(ended, kept.end());
        calls.set(std::move(kept));
    }
    if (!store_.loaded()) {
        // force sticks: a forced request followed by an unforced one still runs forced once
        // loadGrant is done.
        refreshAfterLoad_ = refreshAfterLoad_.value_or(false) || force;
        return;
    }
    if (work_ || pending_ || !hasTokenOrGrant()) {
        return;
    }
    // lastRead_ moves on success only, so a failed read doesn't count as fresh.
    if (!force && lastRead_ && at - *lastRead_ < freshFor) {
        return;
    }
    read(std::nullopt);
}

void CalendarConnect::refreshUnattended() {
    if (lastTry_) {
        using std::chrono::seconds;
        // The wait doubles with each failure: 900 s, 1800, 3600, 7200, then 14400 from the fourth
        // on. The shift is capped at 8, far from overflow. With no failures and 30 s of slack, a
        // call 870 s after the last try already goes through.
        const seconds wait = std::min(seconds(900) * (1 << std::min(failures_, 8)), seconds(14400));
        if (now() - *lastTry_ < wait - seconds(30)) {
            return;
        }
    }
    // A store that is still loading passes this test, and refresh then notes the request for
    // later.
    if (store_.loaded() && !hasTokenOrGrant()) {
        return;
    }
    refresh(false);
}

void CalendarConnect::checkOffered() {
    // A false answer is asked for again at the next refresh; a true one holds until signedOut.
    if (offered() || checking_) {
        return;
    }
    // Set before the call, as offerWork can finish within it, for instance without a token
    // provider, and then clears the flag itself.
    checking_ = true;
    keep(offerWork(offerEpoch_));
}

platform::Task<void> CalendarConnect::offerWork(int epoch) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    bool answer = false;
    try {
        nlohmann::json body = {{"op", "status"}};
        const Answer status = co_await post(std::move(body), {});
        const auto it = status.object.find("offered");
        answer = it != status.object.end() && it->is_boolean() && it->get<bool>();
    } catch (...) {
        answer = false;
    }
    // signedOut raises the epoch, so an answer asked for before it is dropped. checking_ is left
    // alone then, because it may already belong to a newer check.
    if (!alive || epoch != offerEpoch_) {
        co_return;
    }
    offered.set(answer);
    checking_ = false;
}

bool CalendarConnect::canBeAsked() const {
    if (phase().kind == Kind::connected) {
        return false;
    }
    // Loading counts even while the offer is unknown; the other phases that get here need the
    // backend's yes.
    return offered() || phase().kind == Kind::loading;
}

// --- Account hooks.

void CalendarConnect::signedIn(const std::optional<std::string>& value) {
    // The value is the word "declined", a grant, or nothing, and an empty string counts as
    // nothing.
    if (value == "declined") {
        tell("cancelled", Place::signIn, 0, std::nullopt);
        refresh(true);
    } else if (value && !value->empty()) {
        store_.save(*value);
        // read doesn't ask about the offer, unlike refresh in the other branches, so it is done
        // here.
        checkOffered();
        read(Place::signIn);
    } else {
        refresh(true);
    }
}

void CalendarConnect::forget() {
    // Work that is still waiting has to find itself cancelled, or it could write its result back
    // into the cleared state. offered, lost and reminderClosed are left to signedOut.
    if (work_) {
        work_->cancel();
        work_.reset();
    }
    pending_.reset();
    access_.reset();
    lastRead_.reset();
    lastTry_.reset();
    refreshAfterLoad_.reset();
    failures_ = 0;
    calls.set({});
    store_.forget();
    phase.set(Phase::idle());
}

void CalendarConnect::disconnect() {
    // Copied first, since forget drops the stored grant. The local state is cleared at once, and
    // the revoke goes on in the background.
    const std::optional<std::string> grant = store_.read();
    forget();
    if (grant) {
        keep(revokeWork(*grant));
    }
}

// The grant is taken by value because disconnect returns while this may still be waiting.
platform::Task<void> CalendarConnect::revokeWork(std::string grant) {
    try {
        nlohmann::json body = {{"op", "revoke"}, {"grant", std::move(grant)}};
        co_await post(std::move(body), {});
    } catch (...) {
        // The grant is forgotten here either way.
    }
}

void CalendarConnect::signedOut() {
    forget();
    ++offerEpoch_;
    checking_ = false;
    offered.set(false);
    lost.set(false);
    reminderClosed.set(false);
    defaults_.set(reminderClosedKey, false);
}

platform::Task<void> CalendarConnect::revokeForDeletion() {
    // Awaited, unlike in disconnect, so the caller can go on once the revoke has ended. revokeWork
    // swallows errors, so a failed revoke doesn't reach the caller, and the stored grant isn't
    // cleared here.
    if (const std::optional<std::string> grant = store_.read()) {
        co_await revokeWork(*grant);
    }
}

}  // namespace dorediz::calls
