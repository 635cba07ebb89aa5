#pragma once

#include <QUrl>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "dorediz/Account/AuthProvider.h"
#include "platform/system/Clock.h"

namespace dorediz::account {

using WallTime = platform::Clock::WallTime;

// Times in the stored records: seconds (with fraction) since 2001-01-01 00:00:00 UTC.
double referenceSeconds(WallTime time);
WallTime fromReferenceSeconds(double seconds);

// The signed-in user as the rest of the app sees it.
struct DoredizUser {
    std::string uid;
    std::optional<std::string> email;
    std::optional<std::string> displayName;
    std::optional<QUrl> photoURL;
    AuthProvider provider = AuthProvider::google;

    friend bool operator==(const DoredizUser&, const DoredizUser&) = default;
};

// The stored session, kept in the keyring as one JSON object with the keys "uid", "idToken",
// "refreshToken", "expiresAt" (reference seconds), "email", "displayName", "photoURL" and
// "provider"; the last four are left out when absent and read as absent when null.
struct AuthSession {
    std::string uid;
    std::string idToken;
    std::string refreshToken;
    WallTime expiresAt;
    std::optional<std::string> email;
    std::optional<std::string> displayName;
    std::optional<std::string> photoURL;
    std::optional<std::string> provider;

    friend bool operator==(const AuthSession&, const AuthSession&) = default;

    // Photo parsed as a URL (absent when it is none), provider google when missing or unknown.
    DoredizUser user() const;

    // The JSON text, or nothing when it cannot be written (a time that is not finite).
    std::optional<std::string> encoded() const;
    // Nothing when a required key is missing or any key has the wrong type.
    static std::optional<AuthSession> decoded(std::string_view json);
};

}  // namespace dorediz::account
