#include "dorediz/Account/AuthSession.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::account {

namespace {

constexpr std::chrono::seconds referenceEpoch{978307200};  // 2001-01-01T00:00:00Z

// A member that may be absent or null; any other type makes the document unreadable.
bool optionalString(const agent::JSONValue& object, const char* key,
                    std::optional<std::string>& out) {
    const agent::JSONValue* value = object.member(key);
    if (!value || value->isNull()) {
        out.reset();
        return true;
    }
    if (!value->string()) {
        return false;
    }
    out = *value->string();
    return true;
}

}  // namespace

double referenceSeconds(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch() - referenceEpoch).count();
}

WallTime fromReferenceSeconds(double seconds) {
    // Clamped to about 126 years either side, so that a hostile number cannot overflow the
    // nanosecond time point (which spans about 292 years).
    const double bounded = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -4e9, 4e9);
    return WallTime(referenceEpoch) + std::chrono::duration_cast<WallTime::duration>(
                                          std::chrono::duration<double>(bounded));
}

DoredizUser AuthSession::user() const {
    DoredizUser user;
    user.uid = uid;
    user.email = email;
    user.displayName = displayName;
    if (photoURL) {
        QUrl url(QString::fromStdString(*photoURL), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) {
            user.photoURL = url;
        }
    }
    user.provider = authProvider(provider.value_or("")).value_or(AuthProvider::google);
    return user;
}

std::optional<std::string> AuthSession::encoded() const {
    const double expires = referenceSeconds(expiresAt);
    if (!std::isfinite(expires)) {
        return std::nullopt;
    }
    nlohmann::json object = {
        {"uid", uid}, {"idToken", idToken}, {"refreshToken", refreshToken}, {"expiresAt", expires}};
    auto put = [&](const char* key, const std::optional<std::string>& value) {
        if (value) {
            object[key] = *value;
        }
    };
    put("email", email);
    put("displayName", displayName);
    put("photoURL", photoURL);
    put("provider", provider);
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<AuthSession> AuthSession::decoded(std::string_view json) {
    const auto value = agent::JSONValue::tryParse(json);
    if (!value || !value->object()) {
        return std::nullopt;
    }
    const std::string* uid = value->member("uid") ? value->member("uid")->string() : nullptr;
    const std::string* idToken =
        value->member("idToken") ? value->member("idToken")->string() : nullptr;
    const std::string* refreshToken =
        value->member("refreshToken") ? value->member("refreshToken")->string() : nullptr;
    const agent::JSONValue* expiresAt = value->member("expiresAt");
    if (!uid || !idToken || !refreshToken || !expiresAt || !expiresAt->number()) {
        return std::nullopt;
    }
    AuthSession session;
    session.uid = *uid;
    session.idToken = *idToken;
    session.refreshToken = *refreshToken;
    session.expiresAt = fromReferenceSeconds(*expiresAt->number());
    if (!optionalString(*value, "email", session.email) ||
        !optionalString(*value, "displayName", session.displayName) ||
        !optionalString(*value, "photoURL", session.photoURL) ||
        !optionalString(*value, "provider", session.provider)) {
        return std::nullopt;
    }
    return session;
}

}  // namespace dorediz::account
