#pragma once

#include <optional>
#include <string>

#include "dorediz/Account/AuthSession.h"
#include "platform/system/Defaults.h"

namespace dorediz::account {

// A browser sign-in started and not yet completed.
struct PendingAuthState {
    std::string state;
    std::string provider;  // the AuthProvider's raw value
    WallTime createdAt;

    friend bool operator==(const PendingAuthState&, const PendingAuthState&) = default;
};

// The one pending sign-in, kept in the user defaults under `key` as data holding the JSON
// object {"state", "provider", "createdAt"} (all required; reference seconds), so that a
// sign-in begun before a restart can still complete.
class PendingAuthStateStore {
  public:
    PendingAuthStateStore(platform::Defaults& defaults, std::string key)
        : defaults_(defaults), key_(std::move(key)) {}

    // Nothing when the key holds nothing or what it holds does not decode.
    std::optional<PendingAuthState> read() const;
    void save(const PendingAuthState& record);
    void remove();

    const std::string& key() const { return key_; }

  private:
    platform::Defaults& defaults_;
    std::string key_;
};

}  // namespace dorediz::account
