#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/runtime/Lifetime.h"
#include "platform/runtime/SecretStore.h"
#include "platform/runtime/Task.h"

namespace dorediz::calls {

// The calendar grant in the keyring: service "com.revudizer.dorediz" (the store's), account
// "GoogleCalendarGrant", the grant as UTF-8, in the default collection of the login keyring.
// The keyring is read once, by load(); from then on read() answers from memory, and save()
// and forget() change memory at once and the keyring after. A grant the keyring refuses
// (no Secret Service, a locked keyring) is held for this run only, never written to a file.
// Main thread.
class CalendarGrantStore {
  public:
    static constexpr const char* account = "GoogleCalendarGrant";
    using LogLine = std::function<void(const std::string&)>;

    // `logError` takes the error lines; `secrets` must outlive the store.
    CalendarGrantStore(platform::SecretStore& secrets, LogLine logError);

    // Reads the keyring; a failure reads as no grant. A save or forget made meanwhile wins.
    platform::Task<void> load();
    bool loaded() const { return loaded_; }

    // The grant, none when there is none or the keyring could not be read.
    std::optional<std::string> read() const { return grant_; }
    // Replaces the stored grant. A refused store logs "Keychain add failed with status N"
    // (libsecret's code) and keeps the grant for this run.
    void save(std::string grant);
    void forget();
    bool heldForThisRunOnly() const { return heldForThisRunOnly_; }

  private:
    platform::Task<void> store(std::string grant, int change);
    platform::Task<void> remove(int change);

    platform::SecretStore& secrets_;
    LogLine logError_;
    std::optional<std::string> grant_;
    bool loaded_ = false;
    bool heldForThisRunOnly_ = false;
    int changes_ = 0;  // saves and forgets so far
    // Last: keyring answers arriving after the store is gone change nothing.
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::calls
