// The connect page over a real model on the manual clock, its list from the sign-in stand-in's
// connections route over TLS, drawn offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <string>
#include <vector>

#include "dorediz/Connect/Views/ConnectView.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Model/tests/StandinBackend.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/tests/SettingsTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/secrets/SecretServiceStore.h"
#include "platform/system/Iso8601.h"
#include "tools/signin-standin/ConnectionsStandin.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::connect {
namespace {

using namespace std::chrono_literals;
using model::AccountState;
using Kind = model::ConnectionsModel::State::Kind;
using platform::testing::spinUntil;
using settings::testing::contains;
using settings::testing::settle;
using settings::testing::texts;

// Records the getting-started steps the page ticks.
struct RecordingOnboarding final : model::Onboarding {
    std::vector<std::string>* ticks;
    explicit RecordingOnboarding(std::vector<std::string>* t) : ticks(t) {}
    void tick(const std::string& step, const std::string& choice) override {
        ticks->push_back(choice.empty() ? step : step + " " + choice);
    }
    std::optional<bool> listeningChoice() const override { return std::nullopt; }
    model::OnboardingStage stage() const override { return model::OnboardingStage::done; }
};

struct RecordingOpener final : account::UrlOpener {
    std::vector<std::string> opened;
    bool open(const QUrl& url) override {
        opened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
        return true;
    }
};

class ConnectViewTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        SetUpModel(environment());
    }
    void SetUpModel(model::AppModel::Environment env) {
        views::Accessibility::shared().setIncreaseContrast(false);
        views::Accessibility::shared().setReduceMotion(true);
        standin.route(connections.route());
        backend = model::testing::standinBackend(standin);
        env.accountEnvironment.backend = &backend;
        env.services.onboarding = std::make_unique<RecordingOnboarding>(&ticks);
        make(std::move(env));
        // The first window shown makes the application active: done here, so the page's own
        // loads on activation come only where a test asks for them.
        activeWindow.show();
        ASSERT_TRUE(spinUntil([] { return qApp->applicationState() == Qt::ApplicationActive; }, 5s));
        settle();
    }
    void TearDown() override {
        replyWatch.reset();
        view.reset();
        connections.release();
        settle();
        ModelFixture::TearDown();
    }

    // Signs `uid` in as a sign-in would leave it: a session with an ID token of the stand-in.
    void signIn(const std::string& uid = "uid-ada") { signInSession(uid, standin.issueIDToken(uid)); }
    void signOut() { model->account.set(AccountState{AccountState::Kind::signedOut, std::nullopt}); }

    ConnectView& show() {
        ConnectView::Environment env;
        env.backend = &backend;
        env.opener = &opener;
        env.locale = "en_US";
        env.timeZone = "America/New_York";
        view = std::make_unique<ConnectView>(*model, std::move(env));
        view->resize(900, 700);
        watchReplies();
        view->show();
        return *view;
    }
    void watchReplies() {
        replies = 0;
        replyWatch = view->connections().state.subscribe([this](const model::ConnectionsModel::State& state) {
            replies += state.kind != Kind::loading;
        });
        replies = 0;  // the state the page starts with is no reply
    }
    // Waits for the `count`th answer of the page's loads and disconnects to show `kind` (real
    // I/O against the stand-in).
    void waitFor(Kind kind, int count) {
        ASSERT_TRUE(spinUntil([&] { return replies >= count; }, 20s));
        ASSERT_TRUE(spinUntil([&] { return view->connections().revoking().empty(); }, 20s));
        settle();
        EXPECT_EQ(replies, count);
        EXPECT_EQ(view->connections().state().kind, kind);
    }
    void picture(const QString& name) {
        // Tall enough for the whole column: the picture is for review, not for scrolling.
        view->resize(900, 1100);
        const QImage image = views::Screenshot::render(*view, 2, views::Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
    }

    tools::SigninStandin standin;
    tools::ConnectionsStandin connections;
    account::DoredizBackend backend;
    RecordingOpener opener;
    std::vector<std::string> ticks;
    QWidget activeWindow;
    std::unique_ptr<ConnectView> view;
    int replies = 0;
    model::Subscription replyWatch;
};

TEST_F(ConnectViewTest, SignedOutShowsOnlyTheIntroAndTheFiveRowsAndAsksNothing) {
    signOut();
    show();
    settle();
    const std::string origin = QUrl(QString::fromStdString(standin.origin())).host().toStdString();
    const std::string port = std::to_string(QUrl(QString::fromStdString(standin.origin())).port());
    EXPECT_EQ(texts(*view),
              (std::vector<std::string>{
                  "Connect", "Put things on your camera from the assistant you already use.",
                  "Use dorediz from your AI", "Claude", origin + ", desktop and mobile.", "[Add to Claude]", "ChatGPT",
                  "Business and Enterprise, under Plugins.", "[Show Steps]", "Gemini",
                  "Connected Apps. Personal Google accounts, US.", "[Show Steps]", "Grok",
                  origin + " connectors, and Grok Bot.", "[Show Steps]", "Server address",
                  standin.origin() + "/mcp", "[Copy]",
                  "Ask for an agenda, a name tag or the numbers you’re looking at. The cue lands here, hidden."}));
    picture("connect-signed-out");
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_TRUE(connections.operations().empty());
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(ConnectViewTest, TheAssistantButtonsOpenTheirPagesAndCopyTurnsBackAfterTheFirstTimer) {
    signOut();
    show();
    const auto& buttons = view->assistantButtons();
    ASSERT_EQ(buttons.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        buttons[i]->click();
    }
    ASSERT_EQ(opener.opened.size(), 4u);
    EXPECT_EQ(opener.opened[0], backend.claudeConnectURL().toString(QUrl::FullyEncoded).toStdString());
    EXPECT_EQ(opener.opened[1], standin.origin() + "/connect#chatgpt");
    EXPECT_EQ(opener.opened[2], standin.origin() + "/connect#gemini");
    EXPECT_EQ(opener.opened[3], standin.origin() + "/connect#grok");

    view->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), standin.origin() + "/mcp");
    EXPECT_TRUE(view->copied());
    EXPECT_EQ(view->copyButton()->text(), "Copied");
    clock.advance(1s);
    view->copyButton()->click();
    clock.advance(599ms);
    EXPECT_EQ(view->copyButton()->text(), "Copied");
    clock.advance(1ms);  // 1.6 s after the first click
    EXPECT_FALSE(view->copied());
    EXPECT_EQ(view->copyButton()->text(), "Copy");
    clock.advance(1s);  // the second timer ends with the label already back
    EXPECT_EQ(view->copyButton()->text(), "Copy");
}

TEST_F(ConnectViewTest, ShowingLoadsTheListWithDatesAndTicksTheAssistantStepOnce) {
    connections.connect("uid-ada", "c-1", "Claude", "2026-03-05T10:00:00.123Z");
    connections.add("uid-ada", nlohmann::json{{"id", "c-2"}, {"client", "Chat\nGPT\u0007"}, {"createdAt", 7}});
    signIn();
    show();
    settle();
    EXPECT_EQ(view->connections().state().kind, Kind::loading);
    EXPECT_TRUE(contains(texts(*view), "Checking…"));
    picture("connect-loading");

    waitFor(Kind::loaded, 1);
    const std::vector<std::string> shown = texts(*view);
    EXPECT_TRUE(contains(shown, "Claude"));
    EXPECT_TRUE(contains(shown, "Connected Mar 5, 2026"));
    EXPECT_TRUE(contains(shown, "Chat GPT "));  // one line, and no date line for it
    EXPECT_FALSE(contains(shown, "Checking…"));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "[Disconnect]"), 2);
    EXPECT_EQ(ticks, std::vector<std::string>{"assistant"});
    picture("connect-list");

    // Coming back to the app reloads; the list stays and "Checking…" never shows.
    std::vector<Kind> seen;
    auto watch = view->connections().state.subscribe([&](const auto& s) { seen.push_back(s.kind); });
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_FALSE(contains(texts(*view), "Checking…"));
    waitFor(Kind::loaded, 2);
    EXPECT_EQ(seen, (std::vector<Kind>{Kind::loaded, Kind::loaded}));
    EXPECT_EQ(ticks, std::vector<std::string>{"assistant"});  // the onboarding step ticks once
}

TEST_F(ConnectViewTest, AnEmptyListSaysSoAndTicksNothing) {
    signIn();
    show();
    waitFor(Kind::loaded, 1);
    EXPECT_TRUE(contains(texts(*view), "No assistant is connected yet."));
    EXPECT_TRUE(ticks.empty());
    picture("connect-empty");
}

TEST_F(ConnectViewTest, AListTheModelHoldsWhenThePageComesDoesNotTickButALaterOneDoes) {
    using State = model::ConnectionsModel::State;
    signOut();
    auto held = std::make_unique<model::ConnectionsModel>(
        model::ConnectionsModel::Environment{&backend, nullptr, &clock});
    held->state.set(State::loaded({{"c-1", "Claude", std::nullopt}}));
    model::ConnectionsModel* connectionsModel = held.get();
    ConnectView::Environment env;
    env.backend = &backend;
    env.opener = &opener;
    env.connections = std::move(held);
    view = std::make_unique<ConnectView>(*model, std::move(env));
    view->show();
    settle();
    EXPECT_TRUE(ticks.empty());

    connectionsModel->state.set(State::loading());
    connectionsModel->state.set(State::loaded({}));
    EXPECT_TRUE(ticks.empty());  // no connection
    connectionsModel->state.set(State::loaded({{"c-1", "Claude", std::nullopt}}));
    EXPECT_EQ(ticks, std::vector<std::string>{"assistant"});
}

TEST_F(ConnectViewTest, AFailedLoadShowsTheSentenceAndTryAgainReloads) {
    connections.answerNext({500, R"({"error": "internal"})"});
    signIn();
    show();
    waitFor(Kind::failed, 1);
    const std::vector<std::string> shown = texts(*view);
    EXPECT_TRUE(contains(shown, model::ConnectionsModel::loadFailure));
    ASSERT_NE(view->tryAgainButton(), nullptr);
    picture("connect-failed");

    connections.connect("uid-ada", "c-1", "Claude", "2026-03-05T10:00:00Z");
    view->tryAgainButton()->click();
    waitFor(Kind::loaded, 2);
    EXPECT_NE(view->disconnectButton("c-1"), nullptr);
}

TEST_F(ConnectViewTest, DisconnectingIsDisabledInFlightAndA404RemovesTheRowWhileA500NamesTheClient) {
    connections.connect("uid-ada", "c-1", "Claude", "2026-03-05T10:00:00Z");
    connections.connect("uid-ada", "c-2", "ChatGPT", "2026-03-06T10:00:00Z");
    signIn();
    show();
    waitFor(Kind::loaded, 1);

    connections.remove("uid-ada", "c-1");  // gone already: the server answers 404
    connections.holdNext({404, R"({"error": "not_found"})"});
    view->disconnectButton("c-1")->click();
    EXPECT_FALSE(view->disconnectButton("c-1")->isEnabled());
    EXPECT_TRUE(view->disconnectButton("c-2")->isEnabled());
    connections.release();
    waitFor(Kind::loaded, 2);
    EXPECT_EQ(view->disconnectButton("c-1"), nullptr);
    ASSERT_NE(view->disconnectButton("c-2"), nullptr);
    EXPECT_TRUE(view->disconnectButton("c-2")->isEnabled());

    connections.answerNext({500, R"({"error": "internal"})"});
    view->disconnectButton("c-2")->click();
    waitFor(Kind::failed, 3);
    EXPECT_TRUE(contains(texts(*view), "ChatGPT could not be disconnected. Try again."));
    EXPECT_EQ(connections.operations().back(), "revoke uid-ada c-2");
}

TEST_F(ConnectViewTest, SigningOutHidesConnectedAndAnotherUserLoadsTheirOwn) {
    connections.connect("uid-ada", "c-1", "Claude", "2026-03-05T10:00:00Z");
    connections.connect("uid-grace", "c-7", "Gemini", "2026-03-07T10:00:00Z");
    signIn("uid-ada");
    show();
    waitFor(Kind::loaded, 1);
    EXPECT_TRUE(view->connectedSection()->isVisible());

    signOut();
    settle();
    EXPECT_FALSE(view->connectedSection()->isVisible());
    EXPECT_FALSE(contains(texts(*view), "Connected"));
    EXPECT_NE(view->disconnectButton("c-1"), nullptr);  // the model keeps its state

    signIn("uid-grace");
    waitFor(Kind::loaded, 2);
    EXPECT_TRUE(view->connectedSection()->isVisible());
    EXPECT_NE(view->disconnectButton("c-7"), nullptr);
    EXPECT_EQ(connections.operations(), (std::vector<std::string>{"list uid-ada", "list uid-grace"}));
}

TEST_F(ConnectViewTest, TheSinceLineIsTheMediumDateOfTheUsersZone) {
    const auto date = *platform::parseInternetDateTime("2026-03-05T03:00:00Z");
    EXPECT_EQ(ConnectView::sinceText(date, "en_US", "America/New_York"), "Connected Mar 4, 2026");
    EXPECT_EQ(ConnectView::sinceText(date, "en_US", "Europe/Berlin"), "Connected Mar 5, 2026");
    EXPECT_EQ(ConnectView::oneLine("A\r\nB\u2028C\tD").toStdString(), "A  B C D");
}

// The session as a sign-in leaves it, in a throw-away gnome-keyring of scripts/with-services.
class ConnectViewKeyring : public ConnectViewTest {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        const char* keyring = std::getenv("DOREDIZ_KEYRING");
        if (!keyring || std::string(keyring) != "1") {
            GTEST_SKIP() << "needs the private keyring of scripts/with-services";
        }
        model::AppModel::Environment env = environment();
        env.accountEnvironment.secrets = &keyring_;
        SetUpModel(std::move(env));
    }

    platform::SecretServiceStore keyring_;
};

TEST_F(ConnectViewKeyring, TheListIsAskedForWithTheTokenOfTheSessionInTheKeyring) {
    connections.connect("uid-ada", "c-1", "Claude", "2026-03-05T10:00:00Z");
    account::AuthSession session;
    session.uid = "uid-ada";
    session.idToken = standin.issueIDToken("uid-ada");
    session.refreshToken = standin.issueRefreshToken("uid-ada");
    session.expiresAt = clock.now() + std::chrono::hours(1);
    account::AuthSessionStore store(keyring_, account::AccountService::keyringAccount);
    auto saved = store.save(session);
    ASSERT_TRUE(spinUntil([&] { return saved.isReady(); }, 20s));
    auto restored = model->accountService().restoreSession();
    ASSERT_TRUE(spinUntil([&] { return restored.isReady(); }, 20s));
    account::DoredizUser user;
    user.uid = "uid-ada";
    model->account.set(AccountState{AccountState::Kind::signedIn, user});

    show();
    waitFor(Kind::loaded, 1);
    EXPECT_NE(view->disconnectButton("c-1"), nullptr);
    EXPECT_EQ(connections.operations(), std::vector<std::string>{"list uid-ada"});
}

}  // namespace
}  // namespace dorediz::connect
