#pragma once

#include <optional>
#include <string>

#include "dorediz/Account/AuthSession.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Log.h"

namespace dorediz::account {

// The keyring item of the one session: the SecretStore entry `account` (the Secret Service
// store adds the service attribute). Failures never reach the caller: a read that fails
// answers that there is no session (and readFailed() says the keyring was not read), a write
// that fails is logged and dropped, and the answer of `save` says whether the session will
// outlive this run.
class AuthSessionStore {
  public:
    AuthSessionStore(platform::SecretStore& secrets, std::string account)
        : secrets_(secrets), account_(std::move(account)) {}

    platform::Task<std::optional<AuthSession>> read();
    // True when the keyring holds the session now.
    platform::Task<bool> save(AuthSession session);
    // Removes the item; failures are logged only.
    platform::Task<void> remove();

    const std::string& account() const { return account_; }
    // The last read could not reach the item (a locked keyring, no Secret Service): whatever
    // the keyring holds is still there.
    bool readFailed() const { return readFailed_; }

  private:
    platform::SecretStore& secrets_;
    std::string account_;
    bool readFailed_ = false;
    platform::Log logger_{"com.revudizer.dorediz", "account"};
};

}  // namespace dorediz::account
