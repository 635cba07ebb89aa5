#include "dorediz/Account/AccountError.h"

#include <array>
#include <string_view>
#include <utility>

#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::account {

AccountError::AccountError(Kind kind, int status, std::optional<std::string> detail)
    : std::runtime_error(describe(kind, status, detail)),
      kind_(kind),
      status_(status),
      detail_(std::move(detail)) {}

std::string AccountError::describe(Kind kind, int status, const std::optional<std::string>& detail) {
    auto ending = [&] { return detail ? ": " + *detail : std::string("."); };
    switch (kind) {
        case Kind::unexpectedResponse:
            return "Unexpected response from the sign-in service" + ending();
        case Kind::httpStatus:
            return "Sign-in request failed (HTTP " + std::to_string(status) + ")" + ending();
        case Kind::credentialsRejected:
            return "Your session is no longer valid (HTTP " + std::to_string(status) +
                   "). Sign in again.";
        case Kind::invalidAuthState:
            return "That sign-in didn\u2019t match. Try again from dorediz.";
        case Kind::notSignedIn:
            return "Sign in first.";
    }
    return "Sign in first.";
}

AccountError AccountError::unexpectedResponse(std::optional<std::string> detail) {
    return AccountError(Kind::unexpectedResponse, 0, std::move(detail));
}
AccountError AccountError::httpStatus(int status, std::optional<std::string> detail) {
    return AccountError(Kind::httpStatus, status, std::move(detail));
}
AccountError AccountError::credentialsRejected(int status, std::optional<std::string> detail) {
    return AccountError(Kind::credentialsRejected, status, std::move(detail));
}
AccountError AccountError::invalidAuthState() {
    return AccountError(Kind::invalidAuthState, 0, std::nullopt);
}
AccountError AccountError::notSignedIn() {
    return AccountError(Kind::notSignedIn, 0, std::nullopt);
}

bool AuthFailureClassifier::isDefinitiveRefreshTokenFailure(
    int statusCode, const std::optional<std::string>& errorDetail) {
    if (statusCode == 401 || statusCode == 403) {
        return true;
    }
    if (statusCode != 400 || !errorDetail) {
        return false;
    }
    static constexpr std::array<std::string_view, 6> definitive{
        "INVALID_GRANT",  "TOKEN_EXPIRED",  "USER_DISABLED",
        "INVALID_REFRESH_TOKEN", "USER_NOT_FOUND", "CREDENTIAL_TOO_OLD_LOGIN_AGAIN"};
    const std::string upper = text::uppercased(*errorDetail);
    for (std::string_view code : definitive) {
        if (upper.find(code) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace dorediz::account
