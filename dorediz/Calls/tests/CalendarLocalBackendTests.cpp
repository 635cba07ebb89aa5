// The calendar against the local backend's own processes, started as scripts/local-backend
// starts them (the sign-in stand-in keeping its state in a folder, the Google stand-in taking
// the calendar token the sign-in stand-in hands out), over local HTTP, with virtual time in
// the app: the access token runs out and is refreshed, across a restart of both, and a refresh
// the backend refuses signs the calendar out.
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Google/GoogleHosts.h"
#include "dorediz/Account/tests/AccountTesting.h"
#include "dorediz/Calls/CalendarConnect.h"
#include "dorediz/Model/OpenURL.h"
#include "platform/secrets/SecretServiceStore.h"
#include "platform/system/tests/ReadyProcess.h"

namespace dorediz::calls::testing {
namespace {

using account::testing::followSignInPage;
using account::testing::queryItem;
using account::testing::spinUntil;
using namespace std::chrono_literals;
using Kind = CalendarConnect::Phase::Kind;
using Place = CalendarConnect::Place;
using platform::testing::ReadyProcess;
using account::DoredizBackend;

constexpr const char* calendarToken = "ya29.local-calendar-test-token";
constexpr const char* driveToken = "ya29.local-drive-test-token";

QString standin(const char* name) { return QString(STANDIN_BIN) + "/" + name; }

std::string lineAfter(const QByteArray& output, const std::string& word) {
    const std::string text = output.toStdString();
    const std::size_t at = text.find(word + " ");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t end = text.find('\n', at);
    return text.substr(at + word.size() + 1, end == std::string::npos ? std::string::npos : end - at - word.size() - 1);
}

// The two processes, on free ports, keeping what they hand out in `state`.
struct LocalBackend {
    std::unique_ptr<ReadyProcess> google;
    std::unique_ptr<ReadyProcess> signin;
    std::string googleOrigin;
    QString runtime;

    LocalBackend(const QString& state, const QString& runtimeFolder) : runtime(runtimeFolder) {
        google = std::make_unique<ReadyProcess>(
            standin("google-standin"),
            QStringList{"--ca", runtime + "/google-ca.pem", "--token", calendarToken, "--token", driveToken},
            "\nca ");
        signin = std::make_unique<ReadyProcess>(
            standin("signin-standin"),
            QStringList{"--http", "--state", state, "--backend", runtime + "/signin-backend.json", "--ca",
                        runtime + "/signin-ca.pem", "--calendar-token", calendarToken, "--drive-token", driveToken},
            "\nbackend ");
        googleOrigin = lineAfter(google->output(), "api");
    }
    bool ready() const { return google->ready() && signin->ready() && !googleOrigin.empty(); }
    std::string backendTable() const {
        QFile file(runtime + "/signin-backend.json");
        file.open(QIODevice::ReadOnly);
        return file.readAll().toStdString();
    }
    std::string googleCA() const {
        QFile file(runtime + "/google-ca.pem");
        file.open(QIODevice::ReadOnly);
        return file.readAll().toStdString();
    }
};

class CalendarLocalBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* privateKeyring = std::getenv("DOREDIZ_KEYRING");
        if (!privateKeyring || std::string(privateKeyring) != "1") {
            GTEST_SKIP() << "needs the private keyring of scripts/with-services";
        }
        ASSERT_TRUE(state.isValid() && runtime.isValid() && config.isValid());
        start();
        defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz", config.path().toStdString());
        account::testing::finish(keyring.remove(CalendarGrantStore::account));
        makeAccount();
        accountService->startLogin(account::AuthProvider::google);
        ASSERT_FALSE(opener.opened.empty());
        const std::optional<QUrl> back = followSignInPage(opener.opened.back());
        ASSERT_TRUE(back);
        const auto user = account::testing::finish(accountService->completeSignIn(
            queryItem(*back, "token"), queryItem(*back, "state"), std::nullopt));
        ASSERT_TRUE(user->value) << user->errorText();
        opener.opened.clear();
    }

    void TearDown() override {
        connect.reset();
        if (accountService) {
            account::testing::finish(keyring.read("drain"));
            platform::testing::settle();
        }
    }

    void makeAccount() {
        account::AccountService::Environment environment;
        environment.secrets = &accountSecrets;
        environment.defaults = defaults.get();
        environment.backend = &table;
        environment.opener = &opener;
        environment.clock = &clock;
        accountService = std::make_unique<account::AccountService>(std::move(environment));
    }

    // The app and both processes end, and start again as a plain restart does: the state
    // folder, the keyring and the stored session as they were.
    // `beforeStart` runs with everything ended.
    void restart(const std::function<void()>& beforeStart = {}) {
        connect.reset();
        accountService.reset();
        platform::testing::settle();
        backend.reset();
        if (beforeStart) {
            beforeStart();
        }
        start();
        makeAccount();
        const auto user = account::testing::finish(accountService->restoreSession());
        ASSERT_TRUE(user->value && *user->value) << user->errorText();
        makeConnect();
    }

    // Both processes (again), with the state folder as it is.
    void start() {
        backend.reset();
        backend = std::make_unique<LocalBackend>(state.path(), runtime.path());
        ASSERT_TRUE(backend->ready());
        std::string error;
        auto parsed = DoredizBackend::parse(backend->backendTable(), &error);
        ASSERT_TRUE(parsed) << error;
        table = std::move(*parsed);
        account::testing::trustAuthority(backend->googleCA());
        agent::GoogleHosts hosts;
        hosts.calendar = backend->googleOrigin;
        agent::GoogleHosts::setCurrent(hosts);
    }

    void makeConnect() {
        CalendarConnect::Environment environment;
        environment.secrets = &keyring;
        environment.defaults = defaults.get();
        environment.opener = &opener;
        environment.signInOrigin = table.signInOrigin();
        environment.clock = &clock;
        environment.tokenProvider = accountService->tokenProvider();
        environment.logError = [this](const std::string& line) { logLines.push_back(line); };
        connect = std::make_unique<CalendarConnect>(std::move(environment));
        ASSERT_TRUE(spinUntil([&] { return connect->grantRead(); }));
    }

    // The browser's part of a connect, then the first read.
    bool connectThroughTheBrowser() {
        connect->connect(Place::home);
        if (opener.opened.empty()) {
            return false;
        }
        const std::optional<QUrl> back = followSignInPage(opener.opened.back());
        if (!back) {
            return false;
        }
        const auto parts = model::OpenURL::split(back->toString(QUrl::FullyEncoded).toStdString());
        if (!parts) {
            return false;
        }
        connect->handleCallback(parts->queryItems);
        return spinUntil([&] { return connect->phase().kind != Kind::loading; }) &&
               connect->phase().kind == Kind::connected;
    }

    void readAgain() {
        connect->refresh(true);
        ASSERT_TRUE(spinUntil([&] { return !connect->reading(); }));
    }

    QTemporaryDir state, runtime, config;
    std::unique_ptr<LocalBackend> backend;
    DoredizBackend table;
    std::unique_ptr<platform::Defaults> defaults;
    // From the real time: the Google stand-in's calendar holds the coming days of its start.
    platform::ManualClock clock{platform::Clock::system().now()};
    account::testing::RecordingOpener opener;
    platform::InMemorySecretStore accountSecrets;
    platform::SecretServiceStore keyring;
    std::unique_ptr<account::AccountService> accountService;
    std::unique_ptr<CalendarConnect> connect;
    std::vector<std::string> logLines;
};

TEST_F(CalendarLocalBackendTest, AnAccessTokenThatRanOutIsRefreshedAndTheCalendarStaysConnected) {
    makeConnect();
    ASSERT_TRUE(connectThroughTheBrowser());
    ASSERT_FALSE(connect->calls().empty());
    for (const std::chrono::minutes wait : {18min, 61min, 180min}) {
        SCOPED_TRACE(std::to_string(wait.count()) + " min later");
        clock.advance(wait);
        readAgain();
        EXPECT_EQ(connect->phase().kind, Kind::connected);
        EXPECT_FALSE(connect->lost());
        EXPECT_FALSE(connect->calls().empty());
        EXPECT_EQ(logLines, std::vector<std::string>{});
    }
}

TEST_F(CalendarLocalBackendTest, APlainRestartOfTheBackendKeepsTheCalendarPastTheTokensEnd) {
    makeConnect();
    ASSERT_TRUE(connectThroughTheBrowser());
    restart();
    clock.advance(18min);
    readAgain();
    EXPECT_EQ(connect->phase().kind, Kind::connected);
    clock.advance(61min);
    readAgain();
    EXPECT_EQ(connect->phase().kind, Kind::connected);
    EXPECT_FALSE(connect->lost());
    EXPECT_EQ(logLines, std::vector<std::string>{});
}

// The backend refuses the grant once the app needs a new access token: the calendar is signed
// out (the grant forgotten, the card says it is no longer connected) with Google's words, and
// a refusal of another kind keeps the grant.
TEST_F(CalendarLocalBackendTest, ARefusedRefreshSignsTheCalendarOutWithGooglesWords) {
    struct Case {
        const char* name;
        bool revoke;  // revoked through the app (410), or unknown to the backend (400 invalid_grant)
    };
    for (const Case& c : {Case{"unknown to the backend", false}, Case{"revoked", true}}) {
        SCOPED_TRACE(c.name);
        makeConnect();
        ASSERT_TRUE(connectThroughTheBrowser());
        if (c.revoke) {
            const auto revoked = account::testing::finish(connect->revokeForDeletion());
            ASSERT_TRUE(revoked->done);
        }
        const QString grants = state.path() + "/calendar-grants.json";
        restart([&] { ASSERT_TRUE(c.revoke || QFile::remove(grants)); });
        ASSERT_TRUE(connect->store().read());
        readAgain();
        EXPECT_TRUE(connect->lost());
        EXPECT_EQ(connect->phase().kind, Kind::idle);
        EXPECT_FALSE(connect->store().read());
        EXPECT_EQ(logLines, std::vector<std::string>{"Calendar failed: Google signed dorediz out. Connect Google again."});
        logLines.clear();
        connect->signedOut();
    }
}

}  // namespace
}  // namespace dorediz::calls::testing
