/*
 * Runs SecretServiceStore against a real keyring and checks what it stored from outside, through
 * secret-tool and dbus-send. The run() helpers turn an asynchronous store call into a finished
 * result: into() awaits the task, keeps its value or exception in a shared Ran, and the event loop
 * is spun until that is marked done. Environment variables decide what runs: the fixture's tests
 * need DOREDIZ_KEYRING=1, the one without a bus needs DOREDIZ_SERVICES=nobus, and otherwise they
 * skip.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/tests/EventLoop.h"
#include "platform/secrets/SecretServiceStore.h"
#include "platform/system/ChildProcess.h"

namespace dorediz::platform {
namespace {

using testing::spinUntil;

// The outcome of one task. Once done is true, either value or error is set; before that both are
// empty.
template <typename T>
struct Ran {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

// Both parameters are taken by value, so the coroutine frame owns them: the Ran outlives a caller
// that stopped waiting.
template <typename T>
Task<void> into(Task<T> task, std::shared_ptr<Ran<T>> out) {
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    // Set last and on both paths, so a failed task ends the wait as well.
    out->done = true;
}
// Gives a void task a value, since Ran cannot hold an optional of void. An exception passes
// through the co_await to into().
Task<bool> asBool(Task<void> task) {
    co_await std::move(task);
    co_return true;
}

template <typename T>
std::shared_ptr<Ran<T>> run(Task<T> task) {
    auto out = std::make_shared<Ran<T>>();
    into(std::move(task), out);
    // EXPECT, as ASSERT cannot be used in a function that returns a value. After a timeout the
    // test has failed, but the caller still gets the Ran with done false.
    EXPECT_TRUE(spinUntil([&] { return out->done; }));
    return out;
}
std::shared_ptr<Ran<bool>> run(Task<void> task) {
    return run(asBool(std::move(task)));
}

// A null error means the task did not throw. It is answered first because rethrow_exception must
// not be given a null pointer.
bool throwsStoreError(const std::exception_ptr& error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const SecretStoreError&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Asks a separate program, so a mistake shared by the store's own read and write would still show.
// An item that is not there comes back as an empty string.
std::string lookedUp(const std::string& service, const std::string& account) {
    return ChildProcess::run({"/usr/bin/secret-tool", "lookup", "service", service, "account", account})
        .output;
}

bool env(const char* name, const char* value) {
    const char* set = std::getenv(name);
    return set && std::string(set) == value;
}

// Locks the login keyring; an unlock prompt then has no display to show on and fails.
bool lockLoginKeyring() {
    return ChildProcess::run({"/usr/bin/dbus-send", "--session", "--print-reply",
                              "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                              "org.freedesktop.Secret.Service.Lock",
                              "array:objpath:/org/freedesktop/secrets/collection/login"})
        .exitedCleanly();
}

// Each test gets a new store, but the items live in the keyring and not in the store.
class SecretServiceStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the throw-away keyring of scripts/with-services, never the user's own.
        if (!env("DOREDIZ_KEYRING", "1")) {
            GTEST_SKIP() << "needs the private keyring of scripts/with-services";
        }
    }
    SecretServiceStore store;
};

TEST_F(SecretServiceStoreTest, ItemsAreWrittenReadAndRemovedUnderTheServiceAndAccount) {
    // Two optionals are nested here: the outer one says the read returned, the inner one that an
    // item was found. A missing item is thus a result, not an error.
    EXPECT_FALSE(run(store.read("dev.openaiKey"))->value->has_value());

    ASSERT_FALSE(run(store.write("dev.openaiKey", "sk-one"))->error);
    ASSERT_FALSE(run(store.write("dev.zanKey", "zan-two"))->error);
    ASSERT_FALSE(run(store.write("dev.openaiKey", "sk-three"))->error);  // replaces

    EXPECT_EQ(run(store.read("dev.openaiKey"))->value, std::optional<std::string>("sk-three"));
    EXPECT_EQ(lookedUp("com.revudizer.dorediz", "dev.openaiKey"), "sk-three");
    EXPECT_EQ(lookedUp("com.revudizer.dorediz", "dev.zanKey"), "zan-two");

    ASSERT_FALSE(run(store.remove("dev.openaiKey"))->error);
    EXPECT_FALSE(run(store.read("dev.openaiKey"))->value->has_value());
    EXPECT_EQ(lookedUp("com.revudizer.dorediz", "dev.openaiKey"), "");
    EXPECT_EQ(run(store.read("dev.zanKey"))->value, std::optional<std::string>("zan-two"));
    // Removing what is not there is no error.
    EXPECT_FALSE(run(store.remove("dev.openaiKey"))->error);
}

TEST_F(SecretServiceStoreTest, ItemsOfAnotherServiceAreNotSeen) {
    // Same account name under another service, so only the service attribute tells the two items
    // apart.
    ASSERT_TRUE(ChildProcess::run({"/bin/sh", "-c",
                                   "printf other | secret-tool store --label=x service "
                                   "com.example.other account dev.openaiKey"})
                    .exitedCleanly());
    EXPECT_FALSE(run(store.read("dev.openaiKey"))->value->has_value());
    ASSERT_FALSE(run(store.write("dev.openaiKey", "mine"))->error);
    EXPECT_EQ(lookedUp("com.example.other", "dev.openaiKey"), "other");
}

TEST_F(SecretServiceStoreTest, ALaterRemovalIsNotOvertakenByAnEarlierWrite) {
    // Both are started before either finishes: the worker keeps their order.
    auto wrote = std::make_shared<Ran<bool>>();
    // Uses into() directly, because run() would wait for the write to finish before the removal
    // was even made.
    into(asBool(store.write("FirebaseAuthSession", "{}")), wrote);
    auto removed = std::make_shared<Ran<bool>>();
    into(asBool(store.remove("FirebaseAuthSession")), removed);
    ASSERT_TRUE(spinUntil([&] { return wrote->done && removed->done; }));
    // Had the removal run first, the write would have left "{}" to be found here.
    EXPECT_FALSE(run(store.read("FirebaseAuthSession"))->value->has_value());
}

TEST_F(SecretServiceStoreTest, ALockedKeyringWhoseUnlockPromptFailsIsAnError) {
    ASSERT_FALSE(run(store.write("dev.anthropicKey", "sk-locked"))->error);
    ASSERT_TRUE(lockLoginKeyring());
    // A locked item must not look like a missing one, which would be an empty result without an
    // error.
    EXPECT_TRUE(throwsStoreError(run(store.read("dev.anthropicKey"))->error));
    EXPECT_TRUE(throwsStoreError(run(store.write("dev.anthropicKey", "sk-new"))->error));
}

TEST_F(SecretServiceStoreTest, ARemovalFromALockedKeyringIsAnErrorAndTheItemIsStillThere) {
    ASSERT_FALSE(run(store.write("FirebaseAuthSession", "{\"refreshToken\":\"r-1\"}"))->error);
    ASSERT_TRUE(lockLoginKeyring());
    EXPECT_TRUE(throwsStoreError(run(store.remove("FirebaseAuthSession"))->error));

    // The locked item is still listed: the failure was not a removal.
    const std::string found =
        ChildProcess::run({"/usr/bin/dbus-send", "--session", "--print-reply",
                           "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                           "org.freedesktop.Secret.Service.SearchItems",
                           "dict:string:string:service,com.revudizer.dorediz,account,FirebaseAuthSession"})
            .output;
    // The search reply names locked items by object path without needing their secrets, so no
    // unlock is involved.
    EXPECT_NE(found.find("/org/freedesktop/secrets/collection/login/"), std::string::npos) << found;
}

// A plain TEST, as the fixture would skip it wherever the private keyring is absent.
TEST(WithoutSecretService, EveryCallFailsAndNothingFallsBack) {
    if (!env("DOREDIZ_SERVICES", "nobus")) {
        GTEST_SKIP() << "runs under scripts/with-services with DOREDIZ_SERVICES=nobus";
    }
    SecretServiceStore store;
    EXPECT_TRUE(throwsStoreError(run(store.write("dev.openaiKey", "sk-one"))->error));
    EXPECT_TRUE(throwsStoreError(run(store.read("dev.openaiKey"))->error));
    EXPECT_TRUE(throwsStoreError(run(store.remove("dev.openaiKey"))->error));
}

}  // namespace
}  // namespace dorediz::platform
