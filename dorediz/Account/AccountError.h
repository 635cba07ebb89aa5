#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace dorediz::account {

// The account service's own errors; what() is the user-facing description.
class AccountError : public std::runtime_error {
  public:
    enum class Kind { unexpectedResponse, httpStatus, credentialsRejected, invalidAuthState, notSignedIn };

    static AccountError unexpectedResponse(std::optional<std::string> detail);
    static AccountError httpStatus(int status, std::optional<std::string> detail);
    static AccountError credentialsRejected(int status, std::optional<std::string> detail);
    static AccountError invalidAuthState();
    static AccountError notSignedIn();

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    const std::optional<std::string>& detail() const { return detail_; }

  private:
    AccountError(Kind kind, int status, std::optional<std::string> detail);
    static std::string describe(Kind kind, int status, const std::optional<std::string>& detail);

    Kind kind_;
    int status_ = 0;
    std::optional<std::string> detail_;
};

// Whether a refresh failure means the stored credentials are dead and the user must sign in
// again; anything else counts as transient.
struct AuthFailureClassifier {
    static bool isDefinitiveRefreshTokenFailure(int statusCode,
                                                const std::optional<std::string>& errorDetail);
};

}  // namespace dorediz::account
