#include "dorediz/Account/AccountService.h"

#include <QUrlQuery>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "platform/runtime/CancelToken.h"
#include "platform/system/Base64.h"
#include "platform/system/Uuid.h"

namespace dorediz::account {

using agent::HTTP;
using agent::JSONValue;
using platform::Task;

namespace {

void ensureAlive(const platform::Lifetime::Guard& guard) {
    if (!guard) {
        throw platform::CancelledError();
    }
}

const std::string* stringMember(const JSONValue::Object& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : it->second.string();
}

std::string keysOf(const JSONValue::Object& object) {
    std::string keys;
    for (const auto& [key, value] : object) {  // a std::map: already in ascending order
        if (!keys.empty()) {
            keys += ", ";
        }
        keys += key;
    }
    return keys;
}

// Seconds of a lifetime given as decimal text; the default when missing or not a number.
std::chrono::duration<double> lifetimeOf(const std::string* text) {
    if (text && !text->empty()) {
        double seconds = 0;
        const char* end = text->data() + text->size();
        const auto [at, error] = std::from_chars(text->data(), end, seconds);
        if (error == std::errc() && at == end && std::isfinite(seconds)) {
            return std::chrono::duration<double>(std::clamp(seconds, -1e9, 1e9));
        }
    }
    return AccountService::defaultLifetime;
}

WallTime after(WallTime now, std::chrono::duration<double> lifetime) {
    return now + std::chrono::duration_cast<WallTime::duration>(lifetime);
}

// A coroutine of its own with its arguments by value: a capturing lambda coroutine would keep
// them in a closure its caller may drop.
Task<std::string> providedToken(AccountService* service, platform::Lifetime::Guard guard) {
    if (!guard) {
        throw AccountError::notSignedIn();
    }
    co_return co_await service->idToken();
}

QByteArray jsonBody(const JSONValue& value) {
    return HTTP::jsonBytes(value);
}

}  // namespace

// The removal outlives sign-out's return: it holds only the store (which outlives the
// service) and touches the service only while the guard holds.
Task<void> removeSessionDetached(platform::SecretStore& secrets, AccountService* service,
                                 platform::Lifetime::Guard guard) {
    bool removed = true;
    try {
        co_await secrets.remove(AccountService::keyringAccount);
    } catch (const std::exception& e) {
        removed = false;
        platform::Log("com.revudizer.dorediz", "account").error("Keyring removal failed: {}",
                                                                e.what());
    }
    if (!removed && guard && service->signOutLeftSession_) {
        service->signOutLeftSession_();
    }
}

AccountService::AccountService(Environment environment)
    : secrets_(environment.secrets),
      defaults_(environment.defaults),
      backend_(environment.backend ? environment.backend : &DoredizBackend::shared()),
      opener_(environment.opener),
      clock_(environment.clock ? environment.clock : &platform::Clock::system()),
      analyticsIdentifier_(std::move(environment.analyticsIdentifier)),
      network_(environment.network),
      keptForThisRunOnlyChanged_(std::move(environment.keptForThisRunOnlyChanged)),
      signOutLeftSession_(std::move(environment.signOutLeftSession)),
      sessionStore_(*environment.secrets, keyringAccount),
      pendingStore_(*environment.defaults, pendingKey) {
    if (!opener_) {
        ownOpener_ = std::make_unique<ProgramUrlOpener>();
        opener_ = ownOpener_.get();
    }
}

AccountService::~AccountService() = default;

// --- Browser sign-in.

std::string AccountService::startLogin(AuthProvider provider) {
    std::string state = platform::makeUuid();
    pendingState_ = state;
    pendingStore_.save(PendingAuthState{state, std::string(rawValue(provider)), now()});

    QUrl page = backend_->backendURL("desktop-login");
    if (page.isEmpty() || !page.isValid()) {
        return state;
    }
    QUrlQuery query;
    auto add = [&](const char* name, std::string_view value) {
        query.addQueryItem(name, QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(
                                     value.data(), static_cast<qsizetype>(value.size())))));
    };
    add("state", state);
    add("provider", rawValue(provider));
    add("channel", "release");
    add("terms", "2026-11-30");
    if (provider == AuthProvider::google) {
        add("calendar", "1");
    }
    const std::string analytics = analyticsIdentifier_ ? analyticsIdentifier_() : std::string();
    if (!analytics.empty()) {
        add("phid", analytics);
    }
    page.setQuery(query);
    logger_.info("Starting {} sign-in", rawValue(provider));
    if (!opener_->open(page)) {
        logger_.error("The browser could not be opened for sign-in");
    }
    return state;
}

std::optional<AuthProvider> AccountService::pendingProvider() const {
    const auto record = pendingStore_.read();
    return record ? authProvider(record->provider) : std::nullopt;
}

bool AccountService::pendingStateMatches(const std::string& state) {
    if (pendingState_ && *pendingState_ == state) {
        return true;
    }
    const auto record = pendingStore_.read();
    if (record && now() - record->createdAt < pendingWindow) {
        return record->state == state;
    }
    pendingStore_.remove();
    return false;
}

Task<DoredizUser> AccountService::completeSignIn(std::string customToken, std::string state,
                                                 std::optional<AuthProvider> provider) {
    const auto guard = lifetime_.guard();
    if (!pendingStateMatches(state)) {
        logger_.error("Rejected an auth callback whose state did not match a fresh pending login");
        throw AccountError::invalidAuthState();
    }
    AuthProvider resolved = AuthProvider::google;
    if (provider) {
        resolved = *provider;
    } else if (auto pending = pendingProvider()) {
        resolved = *pending;
    }
    pendingState_.reset();
    pendingStore_.remove();

    Request request;
    request.url = backend_->identityToolkitURL("v1/accounts:signInWithCustomToken");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = jsonBody(JSONValue::Object{{"token", JSONValue(std::move(customToken))},
                                              {"returnSecureToken", JSONValue(true)}});
    const JSONValue::Object answer =
        co_await decodedJSONObject(std::move(request), "custom-token sign-in", false);
    ensureAlive(guard);

    const std::string* idToken = stringMember(answer, "idToken");
    if (!idToken) {
        throw AccountError::unexpectedResponse("no idToken (keys: " + keysOf(answer) + ")");
    }
    const std::string* refreshToken = stringMember(answer, "refreshToken");
    if (!refreshToken) {
        throw AccountError::unexpectedResponse("no refreshToken (keys: " + keysOf(answer) + ")");
    }
    std::optional<std::string> uid;
    if (const std::string* localId = stringMember(answer, "localId")) {
        uid = *localId;
    } else if (auto claimed = claim("user_id", *idToken)) {
        uid = std::move(claimed);
    } else {
        uid = claim("sub", *idToken);
    }
    if (!uid) {
        throw AccountError::unexpectedResponse("no uid (keys: " + keysOf(answer) + ")");
    }
    AuthSession session;
    session.uid = *uid;
    session.idToken = *idToken;
    session.refreshToken = *refreshToken;
    session.expiresAt = after(now(), lifetimeOf(stringMember(answer, "expiresIn")));
    if (const std::string* email = stringMember(answer, "email")) {
        session.email = *email;
    } else {
        session.email = claim("email", *idToken);
    }
    if (const std::string* name = stringMember(answer, "displayName")) {
        session.displayName = *name;
    } else {
        session.displayName = claim("name", *idToken);
    }
    session.photoURL = claim("picture", *idToken);
    session.provider = std::string(rawValue(resolved));

    if (!session.displayName) {
        session = co_await withProfile(std::move(session));
        ensureAlive(guard);
    }
    session_ = session;
    co_await saveCurrent();
    ensureAlive(guard);
    logger_.info("Sign-in completed");
    co_return session.user();
}

// --- The session.

Task<std::optional<DoredizUser>> AccountService::restoreSession() {
    const auto guard = lifetime_.guard();
    if (const auto record = pendingStore_.read(); record && now() - record->createdAt >= pendingWindow) {
        pendingStore_.remove();
    }
    std::optional<AuthSession> stored = co_await sessionStore_.read();
    ensureAlive(guard);
    if (!stored) {
        co_return std::nullopt;
    }
    session_ = stored;
    setKeptForThisRunOnly(false);
    try {
        AuthSession valid = co_await validSession();
        ensureAlive(guard);
        if (valid.displayName) {
            co_return valid.user();
        }
        AuthSession profiled = co_await withProfile(std::move(valid));
        co_return profiled.user();
    } catch (const AccountError& e) {
        if (e.kind() != AccountError::Kind::credentialsRejected) {
            ensureAlive(guard);
            logger_.error("Session refresh failed transiently ({}); keeping the stored session",
                          e.what());
            co_return stored->user();
        }
        ensureAlive(guard);
        logger_.error("Stored session rejected (HTTP {}: {}); signing out", e.status(),
                      e.detail().value_or("no detail"));
        signOut();
        co_return std::nullopt;
    } catch (const platform::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        ensureAlive(guard);
        logger_.error("Session refresh failed transiently ({}); keeping the stored session",
                      backend_->redacted(e.what()));
        co_return stored->user();
    }
}

Task<AuthSession> AccountService::validSession() {
    const auto guard = lifetime_.guard();
    if (session_ && session_->expiresAt - now() > refreshMargin) {
        // A copy: QCoro moves from a non-const lvalue handed to co_return.
        AuthSession current = *session_;
        co_return current;
    }
    std::string refreshToken;
    if (session_) {
        refreshToken = session_->refreshToken;
    } else {
        std::optional<AuthSession> stored = co_await sessionStore_.read();
        ensureAlive(guard);
        if (!stored) {
            throw AccountError::notSignedIn();
        }
        refreshToken = stored->refreshToken;
    }
    AuthSession fresh = co_await refreshSession(std::move(refreshToken));
    ensureAlive(guard);
    session_ = fresh;
    co_await saveCurrent();
    co_return fresh;
}

Task<std::string> AccountService::idToken() {
    const AuthSession session = co_await validSession();
    co_return session.idToken;
}

std::function<Task<std::string>(platform::CancelToken)> AccountService::tokenProvider() {
    return [this, guard = lifetime_.guard()](platform::CancelToken) {
        return providedToken(this, guard);
    };
}

Task<AuthSession> AccountService::refreshSession(std::string refreshToken) {
    const auto guard = lifetime_.guard();
    Request request;
    request.url = backend_->secureTokenURL("v1/token");
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = QByteArray::fromStdString("grant_type=refresh_token&refresh_token=" +
                                             formEncoded(refreshToken));
    const JSONValue::Object answer =
        co_await decodedJSONObject(std::move(request), "token refresh", true);
    ensureAlive(guard);

    const std::string* uid = stringMember(answer, "user_id");
    const std::string* idToken = stringMember(answer, "id_token");
    const std::string* newRefreshToken = stringMember(answer, "refresh_token");
    if (!uid || !idToken || !newRefreshToken) {
        throw AccountError::unexpectedResponse("refresh response missed fields (keys: " +
                                               keysOf(answer) + ")");
    }
    AuthSession session;
    session.uid = *uid;
    session.idToken = *idToken;
    session.refreshToken = *newRefreshToken;
    session.expiresAt = after(now(), lifetimeOf(stringMember(answer, "expires_in")));
    auto claimOr = [&](const char* name, const std::optional<std::string>& previous) {
        auto value = claim(name, *idToken);
        return value ? value : previous;
    };
    const AuthSession previous = session_.value_or(AuthSession{});
    session.email = claimOr("email", previous.email);
    session.displayName = claimOr("name", previous.displayName);
    session.photoURL = claimOr("picture", previous.photoURL);
    session.provider = session_ ? session_->provider : std::nullopt;
    co_return session;
}

void AccountService::signOut() {
    pendingState_.reset();
    pendingStore_.remove();
    session_.reset();
    setKeptForThisRunOnly(false);
    removeSessionDetached(*secrets_, this, lifetime_.guard());
}

Task<void> AccountService::deleteAccount() {
    const auto guard = lifetime_.guard();
    const AuthSession session = co_await validSession();
    ensureAlive(guard);
    Request request;
    request.url = backend_->backendURL("api/deleteAccount");
    request.headers = {{"Authorization", "Bearer " + session.idToken},
                       {"Content-Type", "application/json"}};
    request.body = "{}";
    co_await decodedJSONObject(std::move(request), "delete account", false);
    ensureAlive(guard);
    signOut();
}

Task<void> AccountService::saveCurrent() {
    if (!session_) {
        co_return;
    }
    const auto guard = lifetime_.guard();
    const AuthSession saving = *session_;
    const bool stored = co_await sessionStore_.save(saving);
    ensureAlive(guard);
    // Only the session that is still current decides what the flag says.
    if (session_ && *session_ == saving) {
        if (!stored && !keptForThisRunOnly_) {
            logger_.error("The session could not be kept in the keyring; it lasts for this run only");
        }
        setKeptForThisRunOnly(!stored);
    }
}

void AccountService::setKeptForThisRunOnly(bool kept) {
    if (kept == keptForThisRunOnly_) {
        return;
    }
    keptForThisRunOnly_ = kept;
    if (keptForThisRunOnlyChanged_) {
        keptForThisRunOnlyChanged_(kept);
    }
}

// --- Requests and their answers.

Task<JSONValue::Object> AccountService::decodedJSONObject(Request request, std::string label,
                                                          bool classifyRefreshTokenFailure) {
    QNetworkAccessManager& manager = network_ ? *network_ : HTTP::session();
    const HTTP::Answer answer = co_await HTTP::exchange(
        manager, std::move(request.url), std::move(request.body), std::move(request.headers),
        HTTP::Limits{requestTimeout, HTTP::resourceTimeout, maxAnswerBytes}, {}, *clock_);
    if (answer.status <= 0) {
        throw AccountError::unexpectedResponse(label + ": no HTTP response");
    }
    const std::string_view body(answer.body.constData(), static_cast<std::size_t>(answer.body.size()));
    if (answer.status < 200 || answer.status > 299) {
        const std::optional<std::string> summary = errorSummary(body);
        logger_.error("{} failed with HTTP {}: {}", label, answer.status,
                      summary.value_or("no body"));
        if (classifyRefreshTokenFailure &&
            AuthFailureClassifier::isDefinitiveRefreshTokenFailure(answer.status, summary)) {
            throw AccountError::credentialsRejected(answer.status, summary);
        }
        throw AccountError::httpStatus(answer.status, summary);
    }
    if (body.empty()) {
        co_return JSONValue::Object{};
    }
    JSONValue value = JSONValue::parse(body);
    if (!value.object()) {
        throw AccountError::unexpectedResponse(label + ": non-object JSON");
    }
    co_return *value.object();
}

Task<AuthSession> AccountService::withProfile(AuthSession session) {
    const auto guard = lifetime_.guard();
    Request request;
    request.url = backend_->identityToolkitURL("v1/accounts:lookup");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = jsonBody(JSONValue::Object{{"idToken", JSONValue(session.idToken)}});
    JSONValue::Object answer;
    try {
        answer = co_await decodedJSONObject(std::move(request), "profile lookup", false);
    } catch (...) {
        co_return session;
    }
    ensureAlive(guard);
    const auto users = answer.find("users");
    const JSONValue::Array* list = users == answer.end() ? nullptr : users->second.array();
    if (!list || list->empty() ||
        !std::all_of(list->begin(), list->end(), [](const JSONValue& v) { return v.object(); })) {
        co_return session;
    }
    const JSONValue::Object& user = *list->front().object();
    auto nonEmpty = [](const JSONValue::Object& object, const char* key) -> std::optional<std::string> {
        const std::string* text = stringMember(object, key);
        return text && !text->empty() ? std::optional<std::string>(*text) : std::nullopt;
    };
    session.displayName = nonEmpty(user, "displayName");
    session.photoURL = nonEmpty(user, "photoUrl");
    if (!session.displayName) {
        const bool photoFound = session.photoURL.has_value();
        const auto infos = user.find("providerUserInfo");
        const JSONValue::Array* entries = infos == user.end() ? nullptr : infos->second.array();
        if (entries && std::all_of(entries->begin(), entries->end(),
                                   [](const JSONValue& v) { return v.object(); })) {
            for (const JSONValue& entry : *entries) {
                if (!session.displayName) {
                    session.displayName = nonEmpty(*entry.object(), "displayName");
                }
                if (!photoFound && !session.photoURL) {
                    session.photoURL = nonEmpty(*entry.object(), "photoUrl");
                }
            }
        }
    }
    session_ = session;
    co_await saveCurrent();
    co_return session;
}

std::optional<std::string> AccountService::errorSummary(std::string_view body) {
    if (auto value = JSONValue::tryParse(body); value && value->object()) {
        if (const JSONValue* error = value->member("error")) {
            if (error->object()) {
                if (const std::string* message = error->stringMember("message")) {
                    return *message;
                }
                if (const std::string* status = error->stringMember("status")) {
                    return *status;
                }
            } else if (error->string()) {
                return *error->string();
            }
        }
    }
    if (!text::isValidUtf8(body)) {
        return std::nullopt;
    }
    std::string flat(body);
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    return std::string(text::prefixCharacters(flat, 200));
}

std::optional<std::string> AccountService::claim(std::string_view name, std::string_view idToken) {
    std::vector<std::string_view> parts;
    while (!idToken.empty()) {
        const std::size_t dot = idToken.find('.');
        const std::string_view part = idToken.substr(0, dot);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        idToken.remove_prefix(dot + 1);
    }
    if (parts.size() < 2) {
        return std::nullopt;
    }
    std::string payload(parts[1]);
    std::replace(payload.begin(), payload.end(), '-', '+');
    std::replace(payload.begin(), payload.end(), '_', '/');
    while (payload.size() % 4 != 0) {
        payload += '=';
    }
    const auto bytes = platform::decodeBase64(payload);
    if (!bytes) {
        return std::nullopt;
    }
    const auto value = JSONValue::tryParse(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!value || !value->object()) {
        return std::nullopt;
    }
    const JSONValue* member = value->member(name);
    return member && member->string() ? std::optional<std::string>(*member->string()) : std::nullopt;
}

std::string AccountService::formEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

}  // namespace dorediz::account
