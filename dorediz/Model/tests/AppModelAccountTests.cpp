#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrlQuery>

#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Model/tests/StandinBackend.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::model::testing {
namespace {

using account::AuthProvider;
using platform::testing::spinUntil;
using namespace std::chrono_literals;

constexpr const char* exchangePath = "/v1/accounts:signInWithCustomToken";

// Every call the model made on the parts the account actions reach, in order.
struct Calls {
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
};

std::string itemsText(const std::vector<URLQueryItem>& items) {
    std::string text;
    for (const URLQueryItem& item : items) {
        text += (text.empty() ? "" : " ") + item.name + "=" + item.value.value_or("(none)");
    }
    return text;
}

struct AccountTelemetry final : Telemetry {
    Calls* calls;
    explicit AccountTelemetry(Calls* c) : calls(c) {}
    bool started() const override { return true; }
    void send(const std::string& name, const Properties& properties) override {
        calls->add("telemetry " + name + " " + properties.dump());
    }
    bool isOrphanHelperCrash(const Properties&) const override { return false; }
    void captureHostCrash(const Properties&) override {}
    void identify(const std::string& uid, const std::optional<std::string>& email, bool internal) override {
        calls->add(fmt::format("identify {} {} {}", uid, email.value_or("-"), internal));
    }
    void setInternal(bool internal) override { calls->add(fmt::format("internal {}", internal)); }
    void resetIdentity() override { calls->add("reset identity"); }
    void flush() override { calls->add("flush"); }
};

struct RecordingCalendar final : CalendarConnection {
    Calls* calls;
    explicit RecordingCalendar(Calls* c) : calls(c) {}
    void handleCallback(const std::vector<URLQueryItem>& items) override {
        calls->add("calendar callback " + itemsText(items));
    }
    void signedIn(const std::optional<std::string>& grant) override {
        calls->add("calendar signed in " + grant.value_or("(none)"));
    }
    void signedOut() override { calls->add("calendar signed out"); }
    platform::Task<void> revokeForDeletion() override {
        calls->add("calendar revoke");
        co_return;
    }
};

struct RecordingNextCall final : TestNextCall {
    Calls* calls;
    explicit RecordingNextCall(Calls* c) : calls(c) {}
    void refreshCalendar() override { calls->add("next call refresh"); }
    void clear() override { calls->add("next call clear"); }
};

struct RecordingDriveImport final : DriveImport {
    Calls* calls;
    explicit RecordingDriveImport(Calls* c) : calls(c) {}
    void handleCallback(const std::vector<URLQueryItem>& items) override {
        calls->add("slides callback " + itemsText(items));
    }
};

struct RecordingWindows final : Windows {
    Calls* calls;
    explicit RecordingWindows(Calls* c) : calls(c) {}
    std::vector<WindowInfo> windows() const override { return {}; }
    bool isRegularApp() const override { return true; }
    void becomeRegularApp() override {}
    void activateApp() override { calls->add("main window"); }
    void bringForward(const WindowInfo&) override {}
    void clearUndo() override {}
};

struct RecordingOpener final : account::UrlOpener {
    std::vector<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
};

// Where the sign-in page sends the browser back to.
std::string followSignInPage(const QUrl& page) {
    QNetworkAccessManager manager;
    QNetworkRequest request(page);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    return reply->rawHeader("Location").toStdString();
}

std::string item(const std::string& url, const char* name) {
    return QUrlQuery(QUrl(QString::fromStdString(url))).queryItemValue(name, QUrl::FullyDecoded).toStdString();
}

class AccountModelTest : public ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        backend = standinBackend(standin);
        tools::SigninStandin::User ada{"uid-ada", "ada@example.com", "Ada Lovelace", "", true};
        standin.setLoginUser(ada);
    }

    AppModel& makeAccountModel() {
        AppModel::Environment env = environment();
        env.accountEnvironment.backend = &backend;
        env.accountEnvironment.opener = &opener;
        env.services.telemetry = std::make_unique<AccountTelemetry>(&calls);
        auto next = std::make_unique<RecordingNextCall>(&calls);
        next->calendarPart = std::make_unique<RecordingCalendar>(&calls);
        env.services.nextCall = std::move(next);
        env.services.driveImport = std::make_unique<RecordingDriveImport>(&calls);
        env.windows = &windows;
        return make(std::move(env));
    }

    // Starts a sign-in on the model and gives the callback address the site sends back.
    std::string startAndFollow(AppModel& m, AuthProvider provider = AuthProvider::google) {
        m.signIn(provider);
        EXPECT_FALSE(opener.opened.empty());
        return opener.opened.empty() ? std::string() : followSignInPage(opener.opened.back());
    }

    bool settled(AppModel& m) {
        return spinUntil([&] { return m.accountMessage() != std::optional<std::string>("Completing sign-in…"); });
    }

    bool has(const std::string& line) const {
        return std::find(calls.lines.begin(), calls.lines.end(), line) != calls.lines.end();
    }

    tools::SigninStandin standin;
    account::DoredizBackend backend;
    RecordingOpener opener;
    Calls calls;
    RecordingWindows windows{&calls};
};

TEST(OpenURLTest, AddressesSplitAsWrittenWithDecodedItemsAndBrokenOnesGiveNothing) {
    struct Case {
        std::string text;
        bool splits;
        std::string scheme;
        std::optional<std::string> host;
        std::vector<URLQueryItem> items;
    };
    const std::vector<Case> cases{
        {"dorediz://auth?token=a%2Bb+c&state=S", true, "dorediz", "auth",
         {{"token", "a+b+c"}, {"state", "S"}}},
        {"Dorediz://Auth", true, "Dorediz", "Auth", {}},
        {"dorediz://auth?flag&empty=&=v", true, "dorediz", "auth",
         {{"flag", std::nullopt}, {"empty", ""}, {"", "v"}}},
        {"dorediz://user@debug:77/path?crash=1#frag", true, "dorediz", "debug", {{"crash", "1"}}},
        {"dorediz:auth?token=t", true, "dorediz", std::nullopt, {{"token", "t"}}},
        {"//auth?token=t", true, "", "auth", {{"token", "t"}}},
        {"dorediz://auth?token=%zz", false, "", std::nullopt, {}},
        {"dorediz://auth?token=%4", false, "", std::nullopt, {}},
        {"dorediz://auth?token=%ff", false, "", std::nullopt, {}},
        {"dorediz://auth?token=a b", false, "", std::nullopt, {}},
        {"dorediz://au\xc3\xa9th", false, "", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<OpenURL> url = OpenURL::split(c.text);
        ASSERT_EQ(url.has_value(), c.splits);
        if (url) {
            EXPECT_EQ(url->scheme, c.scheme);
            EXPECT_EQ(url->host, c.host);
            EXPECT_EQ(url->queryItems, c.items);
        }
    }
}

TEST(OpenURLTest, AMegabyteOfItemsSplitsInOnePass) {
    std::string text = "dorediz://auth?";
    for (int i = 0; i < 100'000; ++i) {
        text += "a=%41&";
    }
    text += std::string(1 << 20, 'x');
    const std::optional<OpenURL> url = OpenURL::split(text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->queryItems.size(), 100'001u);
    EXPECT_EQ(url->queryItems.front().value, "A");
}

TEST_F(AccountModelTest, ForeignOrMalformedAddressesAreIgnoredAndNothingReachesTheIdentityService) {
    AppModel& m = makeAccountModel();
    struct Case {
        std::string url;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"dorediz://calendar?code=c&state=s", {"calendar callback code=c state=s", "main window"}},
        {"dorediz://slides?kind=deck&files=a%2Cb", {"slides callback kind=deck files=a,b", "main window"}},
        {"Dorediz://calendar?code=c", {}},
        {"https://calendar?code=c", {}},
        {"dorediz:calendar?code=c", {}},
        {"dorediz://Calendar?code=c", {}},
        {"dorediz://unknown?token=t&state=s", {}},
        {"dorediz://?token=t&state=s", {}},
        {"dorediz://auth?state=S", {}},
        {"dorediz://auth?token=T", {}},
        {"dorediz://auth?token=&state=S", {}},
        {"dorediz://auth?token&state=S", {}},
        {"dorediz://auth?token=T&state=", {}},
        {"dorediz://calendar?code=%zz", {}},
        {"dorediz://calendar?code=a b", {}},
        {"", {}},
        {std::string(1 << 20, 'd'), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        calls.lines.clear();
        m.handleOpenURL(c.url);
        drainEvents();
        EXPECT_EQ(calls.lines, c.calls);
        EXPECT_FALSE(m.accountMessage());
    }
    EXPECT_EQ(standin.count(exchangePath), 0u);
    EXPECT_EQ(m.account().kind, AccountState::Kind::restoring);
}

TEST_F(AccountModelTest, AHandedOverAddressIsLoggedOnOneLineAtInfo) {
    AppModel::Environment env = environment();
    env.log = nullptr;  // the app's own log, as it writes to stderr
    AppModel& m = make(std::move(env));
    ::setenv("DOREDIZ_LOG_STDERR", "1", 1);
    const platform::LogLevel saved = platform::Log::level();
    platform::Log::setLevel(platform::LogLevel::info);
    ::testing::internal::CaptureStderr();
    m.handleOpenURL("dorediz://de%0Abug");
    const std::string written = ::testing::internal::GetCapturedStderr();
    platform::Log::setLevel(saved);
    ::unsetenv("DOREDIZ_LOG_STDERR");
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    EXPECT_NE(
        written.find(
            " info [com.revudizer.dorediz:AppModel] AppModel: opening a \"de\\nbug\" address\n"),
        std::string::npos)
        << written;
}

TEST_F(AccountModelTest, TheBrowserRoundTripSignsInIdentifiesAndHandsTheCalendarGrantOn) {
    AppModel& m = makeAccountModel();
    const std::string back = startAndFollow(m);
    EXPECT_EQ(m.accountMessage(), "Continue in your browser, then come back to dorediz.");
    EXPECT_TRUE(has(R"(telemetry sign_in_started {"provider":"google"})"));
    const std::string grant = item(back, "calendar");
    ASSERT_FALSE(grant.empty());

    calls.lines.clear();
    m.handleOpenURL(back + "&internal=1");
    // The exchange runs in a task of its own: the handler has returned before it starts.
    EXPECT_EQ(m.accountMessage(), "Completing sign-in…");
    EXPECT_EQ(standin.count(exchangePath), 0u);
    ASSERT_TRUE(settled(m));

    ASSERT_EQ(m.account().kind, AccountState::Kind::signedIn);
    EXPECT_EQ(m.account().user->uid, "uid-ada");
    EXPECT_FALSE(m.accountMessage());
    EXPECT_EQ(calls.lines, (std::vector<std::string>{
                               "identify uid-ada ada@example.com true",
                               R"(telemetry signed_in {"provider":"google"})",
                               "calendar signed in " + grant,
                               "main window",
                           }));
    EXPECT_EQ(standin.count(exchangePath), 1u);
}

// The calendar connection lives above the model: the model hands it the signed-in user's ID
// token and takes its events into its own telemetry.
TEST_F(AccountModelTest, TheCalendarConnectionGetsTheIdentityTokenAndReportsThroughTheModel) {
    AppModel& m = makeAccountModel();
    CalendarConnection& calendar = m.calendar();
    ASSERT_TRUE(calendar.tokenProvider);
    ASSERT_TRUE(calendar.report);
    const auto before = platform::testing::finish(calendar.tokenProvider({}));
    EXPECT_TRUE(before->error);  // nobody signed in yet

    m.handleOpenURL(startAndFollow(m));
    ASSERT_TRUE(settled(m));
    ASSERT_EQ(m.account().kind, AccountState::Kind::signedIn);
    const auto token = platform::testing::finish(calendar.tokenProvider({}));
    ASSERT_TRUE(token->value) << token->errorText();
    EXPECT_FALSE(token->value->empty());

    calls.lines.clear();
    ::dorediz::Telemetry::CalendarConnect connected;
    connected.outcome = "connected";
    connected.calls = 2;
    connected.from = "home";
    calendar.report(connected);
    EXPECT_EQ(calls.lines, std::vector<std::string>{
                               R"(telemetry calendar_connect {"calls":2,"from":"home","outcome":"connected"})"});
}

TEST_F(AccountModelTest, CallbackItemsAreReadByTheirFirstOccurrenceAndExactValues) {
    struct Case {
        const char* name;
        AuthProvider started;
        // Builds the callback from the site's token and state.
        std::function<std::string(const std::string& token, const std::string& state)> url;
        bool signsIn;
        std::string identify;   // the internal flag's word
        std::string telemetryProvider;
        AuthProvider stored;
    };
    const std::vector<Case> cases{
        {"internal=true is not internal", AuthProvider::google,
         [](auto& t, auto& s) { return "dorediz://auth?token=" + t + "&state=" + s + "&internal=true"; },
         true, "false", "google", AuthProvider::google},
        {"claude passes on without a button", AuthProvider::google,
         [](auto& t, auto& s) { return "dorediz://auth?token=" + t + "&state=" + s + "&provider=claude"; },
         true, "false", "claude", AuthProvider::claude},
        {"an unknown provider falls back to the pending one", AuthProvider::microsoft,
         [](auto& t, auto& s) { return "dorediz://auth?provider=myspace&token=" + t + "&state=" + s; },
         true, "false", "microsoft", AuthProvider::microsoft},
        {"the first of two tokens is used", AuthProvider::google,
         [](auto& t, auto& s) { return "dorediz://auth?token=" + t + "&token=bogus&state=" + s; },
         true, "false", "google", AuthProvider::google},
        {"a second token does not replace a bogus first", AuthProvider::google,
         [](auto& t, auto& s) { return "dorediz://auth?token=bogus&token=" + t + "&state=" + s; },
         false, "", "google", AuthProvider::google},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel& m = makeAccountModel();
        const std::string back = startAndFollow(m, c.started);
        calls.lines.clear();
        m.handleOpenURL(c.url(item(back, "token"), item(back, "state")));
        ASSERT_TRUE(settled(m));
        if (c.signsIn) {
            ASSERT_EQ(m.account().kind, AccountState::Kind::signedIn) << m.accountMessage().value_or("");
            EXPECT_EQ(m.account().user->provider, c.stored);
            EXPECT_TRUE(has("identify uid-ada ada@example.com " + c.identify));
            EXPECT_TRUE(has(R"(telemetry signed_in {"provider":")" + c.telemetryProvider + R"("})"));
        } else {
            EXPECT_EQ(m.account().kind, AccountState::Kind::restoring);
            ASSERT_TRUE(m.accountMessage());
            EXPECT_TRUE(has(R"(telemetry sign_in_failed {"provider":")" + c.telemetryProvider +
                            R"(","reason":"http_400"})"))
                << ::testing::PrintToString(calls.lines);
        }
        model.reset();
        secrets.remove("FirebaseAuthSession");
    }
}

TEST_F(AccountModelTest, AWrongOrExpiredStateFailsWithoutAnyExchange) {
    struct Case {
        const char* name;
        std::chrono::seconds age;  // of the stored pending sign-in, at a relaunch
        bool wrongState;
        bool signsIn;
    };
    const std::vector<Case> cases{
        {"a wrong state", 0s, true, false},
        {"a stored state of 899 s", 899s, false, true},
        {"a stored state of 900 s", 900s, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string back = startAndFollow(makeAccountModel());
        // The callback reaches a new process (the first one ended): only the stored record is left.
        model.reset();
        clock.advance(c.age);
        AppModel& m = makeAccountModel();
        calls.lines.clear();
        const std::size_t exchangesBefore = standin.count(exchangePath);
        const std::string state = c.wrongState ? "00000000-0000-0000-0000-000000000000" : item(back, "state");
        m.handleOpenURL("dorediz://auth?token=" + item(back, "token") + "&state=" + state);
        ASSERT_TRUE(settled(m));
        if (c.signsIn) {
            EXPECT_EQ(m.account().kind, AccountState::Kind::signedIn);
            EXPECT_EQ(standin.count(exchangePath), exchangesBefore + 1);
        } else {
            EXPECT_EQ(m.account().kind, AccountState::Kind::restoring);
            EXPECT_EQ(m.accountMessage(), account::AccountError::invalidAuthState().what());
            EXPECT_EQ(calls.lines, std::vector<std::string>{
                                       R"(telemetry sign_in_failed {"provider":"google","reason":"invalid_state"})"});
            EXPECT_EQ(standin.count(exchangePath), exchangesBefore);
        }
        model.reset();
        secrets.remove("FirebaseAuthSession");
    }
}

TEST_F(AccountModelTest, ARelaunchRestoresTheSessionAndSignOutForgetsIt) {
    {
        AppModel& m = makeAccountModel();
        m.handleOpenURL(startAndFollow(m));
        ASSERT_TRUE(settled(m));
        ASSERT_EQ(m.account().kind, AccountState::Kind::signedIn);
    }
    model.reset();
    defaults->set("telemetry.internal", true);
    AppModel& m = makeAccountModel();
    EXPECT_EQ(m.account().kind, AccountState::Kind::restoring);
    calls.lines.clear();
    bool restored = false;
    [](AppModel& model, bool& done) -> platform::Task<void> {
        co_await model.restoreAccount();
        done = true;
    }(m, restored);
    ASSERT_TRUE(spinUntil([&] { return restored; }));
    ASSERT_EQ(m.account().kind, AccountState::Kind::signedIn);
    EXPECT_EQ(calls.lines, (std::vector<std::string>{"identify uid-ada ada@example.com true",
                                                     "next call refresh"}));

    calls.lines.clear();
    m.accountMessage.set(std::string("left over"));
    m.signOut();
    EXPECT_EQ(m.account().kind, AccountState::Kind::signedOut);
    EXPECT_FALSE(m.accountMessage());
    EXPECT_EQ(calls.lines, (std::vector<std::string>{"calendar signed out", "next call clear",
                                                     "internal false", "reset identity"}));
    drainEvents();
    model.reset();

    AppModel& again = makeAccountModel();
    restored = false;
    [](AppModel& model, bool& done) -> platform::Task<void> {
        co_await model.restoreAccount();
        done = true;
    }(again, restored);
    ASSERT_TRUE(spinUntil([&] { return restored; }));
    EXPECT_EQ(again.account().kind, AccountState::Kind::signedOut);
}

// A keyring whose reads take a second of virtual time, as an unlock prompt would.
struct SlowStore final : platform::SecretStore {
    platform::InMemorySecretStore inner;
    platform::Clock* clock;
    explicit SlowStore(platform::Clock* c) : clock(c) {}
    // Answers with what the keyring held when asked.
    platform::Task<std::optional<std::string>> read(std::string name) override {
        std::optional<std::string> held = co_await inner.read(std::move(name));
        co_await platform::sleep(1s, {}, *clock);
        co_return held;
    }
    platform::Task<void> write(std::string name, std::string secret) override {
        return inner.write(std::move(name), std::move(secret));
    }
    platform::Task<void> remove(std::string name) override { return inner.remove(std::move(name)); }
};

TEST_F(AccountModelTest, ACallbackThatCompletesDuringTheRestoreIsNotUndoneByIt) {
    SlowStore slow(&clock);
    AppModel::Environment env = environment();
    env.accountEnvironment.secrets = &slow;
    env.accountEnvironment.backend = &backend;
    env.accountEnvironment.opener = &opener;
    AppModel& m = make(std::move(env));
    const std::string back = startAndFollow(m);
    bool restored = false;
    [](AppModel& model, bool& done) -> platform::Task<void> {
        co_await model.restoreAccount();
        done = true;
    }(m, restored);
    m.handleOpenURL(back);
    ASSERT_TRUE(settled(m));
    ASSERT_EQ(m.account().kind, AccountState::Kind::signedIn);
    EXPECT_FALSE(restored);
    clock.advance(1s);  // the restore ends, having found no session when it began
    ASSERT_TRUE(spinUntil([&] { return restored; }));
    EXPECT_EQ(m.account().kind, AccountState::Kind::signedIn);
}

// A keyring that holds nothing and takes nothing: no write, no removal succeeds; with
// refuseReads, not even a read does.
struct RefusingStore final : platform::SecretStore {
    bool refuseWrites = true;
    bool refuseReads = false;
    platform::InMemorySecretStore inner;
    platform::Task<std::optional<std::string>> read(std::string name) override {
        if (refuseReads) {
            throw platform::SecretStoreError("the keyring is locked");
        }
        co_return co_await inner.read(std::move(name));
    }
    platform::Task<void> write(std::string name, std::string secret) override {
        if (refuseWrites) {
            throw platform::SecretStoreError("the keyring is locked");
        }
        co_await inner.write(std::move(name), std::move(secret));
    }
    platform::Task<void> remove(std::string) override {
        throw platform::SecretStoreError("the keyring is locked");
        co_return;
    }
};

// A returning user whose keyring cannot be read meets the sign-in screen with the reason, not
// a silent sign-out; an empty keyring is a plain first sign-in.
TEST_F(AccountModelTest, ARestoreThatCannotReadTheKeyringSaysSoOnTheSignInScreen) {
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "empty");
        RefusingStore store;
        store.refuseReads = locked;
        AppModel::Environment env = environment();
        env.accountEnvironment.secrets = &store;
        env.accountEnvironment.backend = &backend;
        env.accountEnvironment.opener = &opener;
        AppModel& m = make(std::move(env));
        bool restored = false;
        [](AppModel& model, bool& done) -> platform::Task<void> {
            co_await model.restoreAccount();
            done = true;
        }(m, restored);
        ASSERT_TRUE(spinUntil([&] { return restored; }));
        EXPECT_EQ(m.account().kind, AccountState::Kind::signedOut);
        EXPECT_EQ(m.accountMessage(),
                  locked ? std::optional<std::string>(AppModel::keyringUnreadMessage) : std::nullopt);
        // Signing in replaces the reason with the sign-in's own progress.
        m.signIn(account::AuthProvider::google);
        EXPECT_NE(m.accountMessage(), std::optional<std::string>(AppModel::keyringUnreadMessage));
        model.reset();
    }
}

TEST_F(AccountModelTest, ASignInTheKeyringDoesNotKeepIsShownAsLastingForThisRunOnly) {
    RefusingStore refusing;
    AppModel::Environment env = environment();
    env.accountEnvironment.secrets = &refusing;
    env.accountEnvironment.backend = &backend;
    env.accountEnvironment.opener = &opener;
    AppModel& m = make(std::move(env));
    EXPECT_FALSE(m.accountKeptForThisRunOnly());
    m.handleOpenURL(startAndFollow(m));
    ASSERT_TRUE(settled(m));
    ASSERT_EQ(m.account().kind, AccountState::Kind::signedIn);
    EXPECT_TRUE(m.accountKeptForThisRunOnly());
    EXPECT_EQ(m.accountMessage(), std::optional<std::string>(AppModel::keptForThisRunOnlyMessage));

    m.signOut();
    EXPECT_FALSE(m.accountKeptForThisRunOnly());
    EXPECT_FALSE(m.accountMessage());
}

TEST_F(AccountModelTest, ASignOutTheKeyringRefusesTellsTheUserTheSessionStays) {
    RefusingStore refusing;
    refusing.refuseWrites = false;
    AppModel::Environment env = environment();
    env.accountEnvironment.secrets = &refusing;
    env.accountEnvironment.backend = &backend;
    env.accountEnvironment.opener = &opener;
    AppModel& m = make(std::move(env));
    m.handleOpenURL(startAndFollow(m));
    ASSERT_TRUE(settled(m));
    ASSERT_EQ(m.account().kind, AccountState::Kind::signedIn);
    EXPECT_FALSE(m.accountKeptForThisRunOnly());
    EXPECT_FALSE(m.accountMessage());

    m.signOut();
    EXPECT_EQ(m.account().kind, AccountState::Kind::signedOut);
    EXPECT_TRUE(spinUntil([&] { return m.accountMessage().has_value(); }));
    EXPECT_EQ(m.accountMessage(), std::optional<std::string>(AppModel::signOutLeftSessionMessage));
}

TEST_F(AccountModelTest, AFailedDeletionKeepsTheAccountAndShowsWhy) {
    AppModel& m = makeAccountModel();
    m.handleOpenURL(startAndFollow(m));
    ASSERT_TRUE(settled(m));
    ASSERT_EQ(m.account().kind, AccountState::Kind::signedIn);

    struct Case {
        const char* name;
        std::vector<tools::SigninStandin::Answer> script;
        bool deleted;
    };
    const std::vector<Case> cases{
        {"the backend fails", {{500, R"({"error":{"message":"database down"}})"}}, false},
        {"the backend deletes", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin.script(c.script);
        calls.lines.clear();
        bool done = false;
        [](AppModel& model, bool& finished) -> platform::Task<void> {
            co_await model.deleteAccount();
            finished = true;
        }(m, done);
        EXPECT_EQ(m.accountMessage(), "Deleting your account…");
        ASSERT_TRUE(spinUntil([&] { return done; }));
        ASSERT_FALSE(calls.lines.empty());
        EXPECT_EQ(calls.lines.front(), "calendar revoke");
        if (c.deleted) {
            EXPECT_EQ(m.account().kind, AccountState::Kind::signedOut);
            EXPECT_FALSE(m.accountMessage());
            EXPECT_TRUE(has("calendar signed out"));
            EXPECT_FALSE(standin.hasUser("uid-ada"));
        } else {
            EXPECT_EQ(m.account().kind, AccountState::Kind::signedIn);
            ASSERT_TRUE(m.accountMessage());
            EXPECT_NE(m.accountMessage()->find("500"), std::string::npos) << *m.accountMessage();
            EXPECT_FALSE(has("calendar signed out"));
        }
    }
}

TEST_F(AccountModelTest, TheDebugAddressDoesNothingUnlessOneCrashIsAllowed) {
    AppModel& m = makeAccountModel();
    struct Case {
        const char* url;
        std::optional<bool> allowed;
    };
    const std::vector<Case> cases{
        {"dorediz://debug?crash=1", std::nullopt},
        {"dorediz://debug?crash=1", false},
        {"dorediz://debug?crash=true", true},
        {"dorediz://debug?crash", true},
        {"dorediz://debug?crash=0&crash=1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.allowed) {
            defaults->set("telemetry.allowInducedCrash", *c.allowed);
        } else {
            defaults->remove("telemetry.allowInducedCrash");
        }
        m.handleOpenURL(c.url);
        EXPECT_EQ(defaults->getBool("telemetry.allowInducedCrash"), c.allowed);
    }
    EXPECT_TRUE(calls.lines.empty());
}

TEST_F(AccountModelTest, AnAllowedInducedCrashEndsTheProcessAndUsesUpTheFlag) {
    AppModel& m = makeAccountModel();
    defaults->set("telemetry.allowInducedCrash", true);
    EXPECT_DEATH(m.handleOpenURL("dorediz://debug?crash=1"), "");
    // The dead process removed the flag from the shared document before it ended.
    platform::Defaults reread(std::string(AppModel::bundleID), root / "defaults");
    EXPECT_FALSE(reread.contains("telemetry.allowInducedCrash"));
}

}  // namespace
}  // namespace dorediz::model::testing
