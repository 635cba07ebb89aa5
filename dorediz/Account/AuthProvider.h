#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dorediz::account {

// The identity provider chosen on the sign-in site. The raw value travels in URLs, in the
// pending sign-in and in the stored session.
enum class AuthProvider { google, microsoft, claude };

constexpr std::string_view rawValue(AuthProvider provider) {
    switch (provider) {
        case AuthProvider::google: return "google";
        case AuthProvider::microsoft: return "microsoft";
        case AuthProvider::claude: return "claude";
    }
    return "google";
}

// No provider for a text that names none.
constexpr std::optional<AuthProvider> authProvider(std::string_view raw) {
    for (AuthProvider p : {AuthProvider::google, AuthProvider::microsoft, AuthProvider::claude}) {
        if (rawValue(p) == raw) {
            return p;
        }
    }
    return std::nullopt;
}

// The providers offered as sign-in buttons (claude is valid in callbacks, without a button).
inline constexpr std::array<AuthProvider, 2> offeredProviders{AuthProvider::google,
                                                              AuthProvider::microsoft};

}  // namespace dorediz::account
