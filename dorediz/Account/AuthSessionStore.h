#pragma once

#include <optional>
#include <string>

#include "dorediz/Account/AuthSession.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Log.h"

namespace dorediz::account {

// The keyring item of the one session: the SecretStore entry `account` (the Secret Service
// store adds the service attribute). Failures never reach the caller: a read that fails
// answers that there is no session, a write that fails is logged and dropped, and the
// answer of `save` says whether the session will outlive this run.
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

  private:
    platform::SecretStore& secrets_;
    std::string account_;
    platform::Log logger_{"com.revudizer.dorediz", "account"};
};

}  // namespace dorediz::account
