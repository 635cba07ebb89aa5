// Once for real: the account pane's "Sign in with Google" against the sign-in stand-in, the
// browser being the tests' signin-browser, which follows the sign-in page to the callback
// address the desktop hands to the app; then the account's deletion from the same pane.

#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <fstream>

#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Settings/AccountPane.h"
#include "dorediz/Model/tests/StandinBackend.h"
#include "dorediz/Settings/tests/SettingsTesting.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::settings::testing {
namespace {

// Opens each address with signin-browser, which saves the address the page sends it on to.
struct BrowserOpener final : account::UrlOpener {
    std::filesystem::path ca;
    std::filesystem::path handedOn;
    std::vector<std::unique_ptr<QProcess>> browsers;
    bool open(const QUrl& url) override {
        std::filesystem::remove(handedOn);
        auto browser = std::make_unique<QProcess>();
        browser->start(SIGNIN_BROWSER, {"--ca", QString::fromStdString(ca.string()), "--via",
                                        QString::fromStdString("save:" + handedOn.string()), url.toString()});
        browsers.push_back(std::move(browser));
        return true;
    }
};

class SettingsSignInTest : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        backend = model::testing::standinBackend(standin);
        standin.setLoginUser({"uid-grace", "grace@example.com", "Grace Hopper", "", true});
        opener.ca = root / "ca.pem";
        opener.handedOn = root / "callback.txt";
        std::ofstream(opener.ca) << standin.caPEM();
    }

    tools::SigninStandin standin;
    account::DoredizBackend backend;
    BrowserOpener opener;
};

TEST_F(SettingsSignInTest, SigningInWithGoogleEndsWithThePaneShowingTheStandInsEmail) {
    model::AppModel::Environment env = environment();
    env.accountEnvironment.backend = &backend;
    env.accountEnvironment.opener = &opener;
    env.services.calendar = std::make_unique<TestCalendar>(&asked, &clock);
    env.windows = &windows;
    model::AppModel& m = make(std::move(env));
    m.account.set(AccountState{AccountState::Kind::signedOut, std::nullopt});
    AccountPane pane(m);
    pane.show();
    ASSERT_EQ(pane.signInButtons().size(), 2u);

    pane.signInButtons().front()->click();
    settle();
    EXPECT_TRUE(contains(texts(pane), "Continue in your browser, then come back to dorediz."));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return std::filesystem::exists(opener.handedOn); },
                                             std::chrono::seconds(30)));
    QFile file(QString::fromStdString(opener.handedOn.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string callback = file.readAll().toStdString();
    ASSERT_EQ(callback.rfind("dorediz://auth?", 0), 0u);
    m.handleOpenURL(callback);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return m.account().kind == AccountState::Kind::signedIn; },
                                             std::chrono::seconds(30)));
    settle();
    const std::vector<std::string> shown = texts(pane);
    EXPECT_TRUE(contains(shown, "Signed in as"));
    EXPECT_TRUE(contains(shown, "grace@example.com"));
    picture(pane, "settings-account-after-sign-in");

    // The deletion through the stand-in ends signed out, with no message.
    pane.deleteButton()->click();
    ASSERT_NE(pane.confirmation(), nullptr);
    for (QAbstractButton* button : pane.confirmation()->buttons()) {
        if (button->text() == "Delete Account") {
            button->click();
            break;
        }
    }
    settle();
    clock.advance(std::chrono::minutes(1));  // the calendar's revocation
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !pane.deleting(); }, std::chrono::seconds(30)));
    settle();
    EXPECT_EQ(m.account().kind, AccountState::Kind::signedOut);
    EXPECT_FALSE(m.accountMessage().has_value());
    EXPECT_EQ(pane.messageNote(), nullptr);
    EXPECT_EQ(pane.signInButtons().size(), 2u);
}

}  // namespace
}  // namespace dorediz::settings::testing
