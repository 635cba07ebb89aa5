// The account service on the real Secret Service: a throw-away gnome-keyring unlocked for the
// private home of scripts/with-services, or no D-Bus session at all.
#include "dorediz/Account/tests/AccountTesting.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/runtime/BlockingPool.h"
#include "platform/secrets/SecretServiceStore.h"
#include "platform/system/ChildProcess.h"

namespace dorediz::account::testing {
namespace {

bool env(const char* name, const char* value) {
    const char* set = std::getenv(name);
    return set && std::string(set) == value;
}

// What `secret-tool lookup` finds for the session item (empty when none).
std::string keyringItem() {
    return platform::ChildProcess::run({"/usr/bin/secret-tool", "lookup", "service",
                                        "com.revudizer.dorediz", "account", "FirebaseAuthSession"})
        .output;
}

// Returns once every job the shared pool started before has ended and its answer is back on
// the main thread: each of the pool's workers then waits in one of these jobs.
void awaitThePoolsEarlierJobs() {
    const std::size_t workers = platform::BlockingPool::defaultThreads();
    std::atomic<std::size_t> waiting{0};
    std::vector<std::shared_ptr<platform::testing::Outcome<bool>>> jobs;
    for (std::size_t i = 0; i < workers; ++i) {
        jobs.push_back(platform::testing::launch(platform::testing::detail::asValue(
            platform::BlockingPool::shared().run([&waiting, workers] {
                ++waiting;
                while (waiting.load() < workers) {
                    std::this_thread::yield();
                }
            }))));
    }
    EXPECT_TRUE(platform::testing::spinUntil(
        [&] { return std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->done; }); }));
    platform::testing::settle();
}

class AccountKeyring : public AccountTest {
  protected:
    void SetUp() override {
        // Only ever the private keyring, never the user's own.
        if (!env("DOREDIZ_KEYRING", "1")) {
            GTEST_SKIP() << "needs the private keyring of scripts/with-services";
        }
    }
};

TEST_F(AccountKeyring, ASignInIsStoredInTheKeyringAndInNoFile) {
    platform::SecretServiceStore secrets;
    auto service = makeService(secrets);
    const auto user = signIn(*service);
    ASSERT_TRUE(user->value) << user->errorText();
    EXPECT_FALSE(service->keptForThisRunOnly());

    const auto item = AuthSession::decoded(keyringItem());
    ASSERT_TRUE(item) << "secret-tool found no session";
    EXPECT_EQ(item, service->currentSession());
    EXPECT_EQ(item->displayName, "Ada Lovelace");

    EXPECT_EQ(filesHolding(scratchRoot(), {item->refreshToken, item->idToken}),
              std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(scratchRoot() / "data/keyrings"));
}

TEST_F(AccountKeyring, ARestartWithAShortExpiryRefreshesBeforeTheFirstToken) {
    standin.setTokenLifetime("30");
    std::string firstToken;
    {
        platform::SecretServiceStore secrets;
        auto first = makeService(secrets);
        ASSERT_TRUE(signIn(*first)->value);
        firstToken = first->currentSession()->idToken;
    }
    EXPECT_EQ(standin.count("/v1/token"), 0u);

    platform::SecretServiceStore secrets;
    auto relaunched = makeService(secrets);
    const auto user = finish(relaunched->restoreSession());
    ASSERT_TRUE(user->value && *user->value) << user->errorText();
    EXPECT_EQ((*user->value)->displayName, "Ada Lovelace");
    EXPECT_EQ(standin.count("/v1/token"), 1u);  // before anyone asked for the token

    const auto token = finish(relaunched->idToken());
    ASSERT_TRUE(token->value) << token->errorText();
    EXPECT_NE(*token->value, firstToken);
    EXPECT_EQ(AuthSession::decoded(keyringItem())->idToken, *token->value);
}

TEST_F(AccountKeyring, AtLaunchAnExpiredRefreshTokenRemovesTheItemAndAnOutageKeepsIt) {
    for (const bool expired : {false, true}) {
        SCOPED_TRACE(expired ? "400 TOKEN_EXPIRED" : "503");
        platform::SecretServiceStore secrets;
        const AuthSession old = storedSession("uid-ada", 10s);
        ASSERT_FALSE(finish(secrets.write("FirebaseAuthSession", *old.encoded()))->error);
        if (expired) {
            standin.expireRefreshToken(old.refreshToken);
        } else {
            standin.script({{503, "unavailable"}});
        }
        auto service = makeService(secrets);
        const auto user = finish(service->restoreSession());
        ASSERT_TRUE(user->value);
        EXPECT_EQ(user->value->has_value(), !expired);
        if (expired) {
            EXPECT_TRUE(spinUntil([] { return keyringItem().empty(); }));
            // The keyring may drop the item before its answer reaches the removal's worker;
            // the removal's last step comes back on the main thread after that.
            awaitThePoolsEarlierJobs();
        } else {
            EXPECT_EQ(AuthSession::decoded(keyringItem()), std::optional<AuthSession>(old));
        }
    }
}

TEST_F(AccountKeyring, ASignOutTheLockedKeyringRefusesIsReportedAndNotTakenForDone) {
    platform::SecretServiceStore secrets;
    int leftBehind = 0;
    auto service = makeService(secrets, [&](AccountService::Environment& e) {
        e.signOutLeftSession = [&] { ++leftBehind; };
    });
    ASSERT_TRUE(signIn(*service)->value);
    ASSERT_TRUE(AuthSession::decoded(keyringItem()));
    // Locked over D-Bus; the unlock prompt has no display to show on and fails.
    ASSERT_TRUE(platform::ChildProcess::run({"/usr/bin/dbus-send", "--session", "--print-reply",
                                             "--dest=org.freedesktop.secrets",
                                             "/org/freedesktop/secrets",
                                             "org.freedesktop.Secret.Service.Lock",
                                             "array:objpath:/org/freedesktop/secrets/collection/login"})
                    .exitedCleanly());
    service->signOut();
    EXPECT_TRUE(spinUntil([&] { return leftBehind > 0; }));
    EXPECT_EQ(leftBehind, 1);
    EXPECT_FALSE(service->currentSession());
}

// A launch with the keyring locked over D-Bus (the unlock prompt has no display and fails):
// no session, said to be unread rather than absent, the item left where it was and no token
// asked for or written anywhere else.
TEST_F(AccountKeyring, ARestoreFromALockedKeyringSaysItWasUnreadAndLeavesTheItem) {
    platform::SecretServiceStore secrets;
    const AuthSession old = storedSession("uid-ada", 3600s);
    ASSERT_FALSE(finish(secrets.write("FirebaseAuthSession", *old.encoded()))->error);
    ASSERT_TRUE(platform::ChildProcess::run({"/usr/bin/dbus-send", "--session", "--print-reply",
                                             "--dest=org.freedesktop.secrets",
                                             "/org/freedesktop/secrets",
                                             "org.freedesktop.Secret.Service.Lock",
                                             "array:objpath:/org/freedesktop/secrets/collection/login"})
                    .exitedCleanly());
    auto service = makeService(secrets);
    const auto user = finish(service->restoreSession());
    ASSERT_TRUE(user->value) << user->errorText();
    EXPECT_FALSE(user->value->has_value());
    EXPECT_TRUE(service->keyringUnread());
    EXPECT_FALSE(service->currentSession());
    EXPECT_EQ(standin.count("/v1/token"), 0u);
    EXPECT_EQ(filesHolding(scratchRoot(), {old.refreshToken, old.idToken}), std::vector<std::string>{});
    // Still there, for the launch after the user unlocks.
    const auto items = platform::ChildProcess::run(
        {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
         "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
         "dict:string:string:service,com.revudizer.dorediz,account,FirebaseAuthSession"});
    EXPECT_NE(items.output.find("/org/freedesktop/secrets/collection/login/"), std::string::npos) << items.output;
}

class WithoutSecretService : public AccountTest {
  protected:
    void SetUp() override {
        if (!env("DOREDIZ_SERVICES", "nobus")) {
            GTEST_SKIP() << "runs under scripts/with-services with DOREDIZ_SERVICES=nobus";
        }
    }
};

TEST_F(WithoutSecretService, ASignInLastsForTheRunIsFlaggedAndReachesNoFile) {
    platform::SecretServiceStore secrets;
    auto service = makeService(secrets);
    const auto user = signIn(*service);
    ASSERT_TRUE(user->value) << user->errorText();
    EXPECT_TRUE(service->keptForThisRunOnly());
    const auto token = finish(service->idToken());
    ASSERT_TRUE(token->value) << token->errorText();

    const AuthSession session = *service->currentSession();
    EXPECT_EQ(filesHolding(scratchRoot(), {session.refreshToken, session.idToken}),
              std::vector<std::string>{});
    auto relaunched = makeService(secrets);
    EXPECT_FALSE(*finish(relaunched->restoreSession())->value);
    EXPECT_TRUE(relaunched->keyringUnread());
}

}  // namespace
}  // namespace dorediz::account::testing
