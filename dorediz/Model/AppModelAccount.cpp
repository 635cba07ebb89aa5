// The account state the views observe, and the one receiver of "dorediz://" addresses.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "dorediz/Model/ActivityHooks.h"
#include "dorediz/Model/AppModel.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/Task.h"

namespace dorediz::model {

namespace {

constexpr const char* startedMessage = "Continue in your browser, then come back to dorediz.";
constexpr const char* completingMessage = "Completing sign-in…";
constexpr const char* deletingMessage = "Deleting your account…";
// Stored flag that handleDebugURL must find set to true before it ends the process. It is removed
// on use.
constexpr const char* allowInducedCrashKey = "telemetry.allowInducedCrash";

// Takes the user by value and moves it into the state, so the caller's own copy stays usable for
// the identify call that follows.
AccountState signedInAs(account::DoredizUser user) {
    return AccountState{AccountState::Kind::signedIn, std::move(user)};
}

AccountState signedOutState() {
    return AccountState{AccountState::Kind::signedOut, std::nullopt};
}

// The short reason word of a failed sign-in, for telemetry; none carries the address or a
// token.
std::string reasonOf(std::exception_ptr error) {
    // An exception_ptr cannot be inspected directly, so it is rethrown here to recover its type.
    // The pointer must not be null: rethrowing a null one is undefined behaviour, so callers pass
    // it only after a catch has filled it.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return AppModel::reasonLabel(e);
    } catch (...) {
    }
    // Reached for a thrown value that does not derive from std::exception, which reasonLabel could
    // not take.
    return "error_0";
}

// The text for a failed step, used both in log lines and as the account message on screen, so
// whatever what() returns can be read by the user.
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "Something went wrong.";
}


}  // namespace

// Moves the account out of "restoring" at launch, to signed in or signed out. The guard is taken
// before the first suspension and tested after it, because the model may be gone by the time the
// coroutine resumes.
platform::Task<void> AppModel::restoreAccount() {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    std::optional<account::DoredizUser> user;
    try {
        user = co_await accountService_->restoreSession();
    } catch (...) {
        // Restoring reports its own failures as no user; anything else must not leave the
        // views on "restoring" for good.
        if (guard) {
            log("AppModel: the account could not be restored (" + describe(std::current_exception()) + ")");
        }
    }
    if (!guard) {
        co_return;
    }
    // A callback that completed meanwhile (one the launch brought) is newer than what the
    // keyring held when the restore began.
    if (account().kind != AccountState::Kind::restoring) {
        co_return;
    }
    if (!user) {
        account.set(signedOutState());
        // An unread keyring also arrives here as no user. The message tells that case apart from a
        // plain signed-out start, where accountMessage is left as it was.
        if (accountService_->keyringUnread()) {
            log("AppModel: the keyring could not be read; signed out until it can be");
            accountMessage.set(std::string(keyringUnreadMessage));
        }
        co_return;
    }
    const account::DoredizUser restored = *user;
    account.set(signedInAs(restored));
    // The internal mark comes from the stored setting here, and a missing setting counts as false.
    // In completeSignIn it comes from the callback address instead.
    telemetry().identify(restored.uid, restored.email,
                         defaults_.getBool("telemetry.internal").value_or(false));
    services_.nextCall->refreshCalendar();
}

// Only starts the login. The account state does not change until an "auth" address reaches
// handleOpenURL and completeSignIn finishes.
void AppModel::signIn(account::AuthProvider provider) {
    accountMessage.set(std::string(startedMessage));
    accountService_->startLogin(provider);
    send(events::SignInStarted{std::string(account::rawValue(provider))});
}

// The local half of leaving an account, shared by signOut and deleteAccount. Both call it after
// the account service has done its part, and it also clears any progress message such as the one
// deleteAccount sets.
void AppModel::afterSignOut() {
    account.set(signedOutState());
    services_.nextCall->calendar().signedOut();
    services_.nextCall->clear();
    accountMessage.set(std::nullopt);
    telemetry().setInternal(false);
    // The internal mark is dropped in either case, but the identity is reset only when telemetry
    // is running.
    if (telemetry().started()) {
        telemetry().resetIdentity();
    }
}

void AppModel::accountKeptForThisRunOnlyChanged(bool kept) {
    accountKeptForThisRunOnly.set(kept);
    if (kept) {
        // Clearing happens only while this same notice is still showing. If "Completing sign-in…"
        // has replaced it in the meantime, that text stays.
        accountMessage.set(std::string(keptForThisRunOnlyMessage));
    } else if (!kept && accountMessage() == std::optional<std::string>(keptForThisRunOnlyMessage)) {
        accountMessage.set(std::nullopt);
    }
}

void AppModel::showSignedInMessage() {
    if (accountService_->keptForThisRunOnly()) {
        accountMessage.set(std::string(keptForThisRunOnlyMessage));
    } else {
        accountMessage.set(std::nullopt);
    }
}

void AppModel::signOut() {
    accountService_->signOut();
    afterSignOut();
}

// Revokes the calendar grant first, then deletes the account, then clears the local state. A
// failed revocation is logged and does not stop the deletion.
platform::Task<void> AppModel::deleteAccount() {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    accountMessage.set(std::string(deletingMessage));
    try {
        co_await services_.nextCall->calendar().revokeForDeletion();
    } catch (...) {
        if (guard) {
            log("AppModel: the calendar grant could not be revoked (" +
                describe(std::current_exception()) + ")");
        }
    }
    if (!guard) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await accountService_->deleteAccount();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard) {
        co_return;
    }
    if (failure) {
        // The account state is not touched on failure, so the views go on showing the user as
        // signed in, with the reason as the message.
        accountMessage.set(describe(failure));
        co_return;
    }
    afterSignOut();
}

// Sorts an address by its host: "debug", "slides", "calendar" or "auth". An address with another
// scheme or no host is dropped before anything is logged, and an unlisted host is logged but has
// no other effect.
void AppModel::handleOpenURL(std::string_view url) {
    // The address is never logged: a sign-in callback carries a one-time token.
    const std::optional<OpenURL> parts = OpenURL::split(url);
    if (!parts || parts->scheme != "dorediz" || !parts->host) {
        return;
    }
    const std::vector<URLQueryItem>& items = parts->queryItems;
    const std::string& host = *parts->host;
    // The host alone: what follows it may be a token.
    // A hand-over is no failure; the log escapes what the sender put in the host.
    log(fmt::format("AppModel: opening a \"{}\" address",
                    host.size() <= 32 ? host : host.substr(0, 32)),
        platform::LogLevel::info);
    if (host == "debug") {
        handleDebugURL(items);
    } else if (host == "slides") {
        services_.driveImport->handleCallback(items);
        openMainWindow();
    } else if (host == "calendar") {
        services_.nextCall->calendar().handleCallback(items);
        openMainWindow();
    } else if (host == "auth") {
        std::optional<std::string> token = OpenURL::firstValue(items, "token");
        std::optional<std::string> state = OpenURL::firstValue(items, "state");
        // An empty value is no value: nothing of it could be exchanged.
        if (!token || token->empty() || !state || state->empty()) {
            return;
        }
        // A missing item yields an empty optional, which never equals "1", so only an explicit
        // internal=1 counts.
        const bool internal = OpenURL::firstValue(items, "internal") == "1";
        std::optional<account::AuthProvider> provider;
        if (std::optional<std::string> named = OpenURL::firstValue(items, "provider")) {
            provider = account::authProvider(*named);
        }
        // This name is only for telemetry: the provider in the address wins, then the pending one,
        // then "google". The provider handed to completeSignIn stays empty when the address names
        // none, so the fallback never passes for a real choice.
        std::string providerName;
        if (provider) {
            providerName = std::string(account::rawValue(*provider));
        } else if (std::optional<account::AuthProvider> pending = accountService_->pendingProvider()) {
            providerName = std::string(account::rawValue(*pending));
        } else {
            providerName = "google";
        }
        std::optional<std::string> grant = OpenURL::firstValue(items, "calendar");
        accountMessage.set(std::string(completingMessage));
        const platform::Lifetime::Guard guard = lifetime_.guard();
        // Its own main-thread task: the handler returns at once, and each callback gets one.
        platform::MainThread::post([this, guard, token = std::move(*token), state = std::move(*state),
                                    provider, providerName = std::move(providerName), internal,
                                    grant = std::move(grant)]() mutable {
            if (guard) {
                keep(completeSignIn(std::move(token), std::move(state), provider,
                                    std::move(providerName), internal, std::move(grant)));
            }
        });
    }
}

// Exchanges the callback's token and state for a user, then updates the account, the telemetry and
// the calendar. The strings are taken by value because the coroutine outlives the posted task that
// started it, and references into that task would dangle.
platform::Task<void> AppModel::completeSignIn(std::string token, std::string state,
                                              std::optional<account::AuthProvider> provider,
                                              std::string providerName, bool internal,
                                              std::optional<std::string> calendarGrant) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    std::optional<account::DoredizUser> user;
    std::exception_ptr failure;
    try {
        user = co_await accountService_->completeSignIn(std::move(token), std::move(state), provider);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard) {
        co_return;
    }
    if (failure) {
        // Replaces "Completing sign-in…" so it does not linger. The account state is left alone,
        // so a user who was already signed in remains so.
        accountMessage.set(describe(failure));
        send(events::SignInFailed{providerName, reasonOf(failure)});
        co_return;
    }
    account.set(signedInAs(*user));
    showSignedInMessage();
    // Identifies the user before SignedIn is sent, so that event follows the identity it belongs
    // to.
    telemetry().identify(user->uid, user->email, internal);
    send(events::SignedIn{providerName});
    services_.nextCall->calendar().signedIn(calendarGrant);
    openMainWindow();
}

void AppModel::handleDebugURL(const std::vector<URLQueryItem>& items) {
    if (OpenURL::firstValue(items, "crash") != "1") {
        return;
    }
    // The setting is optional, so a missing value fails this test just as false does. The address
    // alone is not enough to cause the crash.
    if (defaults_.getBool(allowInducedCrashKey) != true) {
        return;
    }
    // Each setting of the flag allows one induced crash.
    defaults_.remove(allowInducedCrashKey);
    // std::abort runs no destructors or atexit handlers, so queued telemetry and buffered output
    // have to be pushed out beforehand. fflush(nullptr) covers every open C output stream, after
    // the last log line.
    if (telemetry().started()) {
        telemetry().flush();
    }
    log("AppModel: induced crash");
    std::fflush(nullptr);
    std::abort();
}

}  // namespace dorediz::model
