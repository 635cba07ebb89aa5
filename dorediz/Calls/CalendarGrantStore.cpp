/*
 * Changes to the grant reach memory first and the keyring afterwards, in coroutines that finish
 * later. Each save or forget takes a number from changes_, and the outcome of a keyring call
 * counts only while its number is still the latest; load() compares the same counter.
 */
#include "dorediz/Calls/CalendarGrantStore.h"

#include <utility>

namespace dorediz::calls {

CalendarGrantStore::CalendarGrantStore(platform::SecretStore& secrets, LogLine logError)
    : secrets_(secrets), logError_(std::move(logError)) {}

platform::Task<void> CalendarGrantStore::load() {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    const int before = changes_;
    std::optional<std::string> stored;
    try {
        stored = co_await secrets_.read(account);
    } catch (const std::exception&) {
        stored.reset();
    }
    if (!alive) {
        co_return;
    }
    // A save during the read takes changes_ from 0 to 1, so the value read is dropped and the
    // saved grant stays.
    if (changes_ == before) {
        grant_ = std::move(stored);
    }
    loaded_ = true;
}

void CalendarGrantStore::save(std::string grant) {
    grant_ = grant;
    loaded_ = true;
    const int change = ++changes_;
    // The keyring's calls run in the order they are made, so a later forget is never
    // overtaken by this store.
    [[maybe_unused]] platform::Task<void> storing = store(std::move(grant), change);
}

void CalendarGrantStore::forget() {
    grant_.reset();
    loaded_ = true;
    heldForThisRunOnly_ = false;
    const int change = ++changes_;
    [[maybe_unused]] platform::Task<void> removing = remove(change);
}

platform::Task<void> CalendarGrantStore::store(std::string grant, int change) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    // -1 stands for no failure; an exception without a code of its own is logged as status 0.
    int failed = -1;
    try {
        // The Secret Service replaces an item with the same attributes.
        co_await secrets_.write(account, std::move(grant));
    } catch (const platform::SecretStoreError& error) {
        failed = error.code();
    } catch (const std::exception&) {
        failed = 0;
    }
    // A result overtaken by a newer save or forget neither sets heldForThisRunOnly_ nor logs,
    // since it no longer describes the grant in memory.
    if (!alive || change != changes_) {
        co_return;
    }
    heldForThisRunOnly_ = failed >= 0;
    if (failed >= 0) {
        logError_("Keychain add failed with status " + std::to_string(failed));
    }
}

platform::Task<void> CalendarGrantStore::remove(int change) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    try {
        co_await secrets_.remove(account);
    } catch (const std::exception& error) {
        if (alive && change == changes_) {
            logError_(std::string("Keychain delete failed: ") + error.what());
        }
    }
}

}  // namespace dorediz::calls
