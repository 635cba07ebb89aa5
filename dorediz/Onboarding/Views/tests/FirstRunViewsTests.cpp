// The first-run screens as real widgets over a real application and onboarding model, drawn
// offscreen: the routing between them, the sign-in screen's buttons and status row, the tour's
// frame and header (screenshots in test-artifacts/first-run-*.png).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "DoredizCore/Capture/CameraCapture.h"
#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Camera/CameraDiscovery.h"
#include "dorediz/Camera/DeviceCameraSource.h"
#include "dorediz/Onboarding/Views/CallAppStep.h"
#include "dorediz/Onboarding/Views/CuesStep.h"
#include "dorediz/Onboarding/Views/LaunchScreens.h"
#include "dorediz/Onboarding/Views/OnboardingHeader.h"
#include "dorediz/Onboarding/Views/OnboardingView.h"
#include "dorediz/Onboarding/Views/RootView.h"
#include "dorediz/Onboarding/Views/SignInView.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Views/Common/TileBadge.h"
#include "platform/video/SystemVideoDevices.h"

namespace dorediz::onboarding {
namespace {

using upkeep::InstallLocation;
using views::Screenshot;
using views::Theme;
using Stage = OnboardingStage;
using Kind = model::AccountState::Kind;

// The image is there to be looked at and is not compared with a stored one. The test fails just
// when saving returns an empty path. Names must differ between calls, or a later picture replaces
// an earlier one.
void save(QWidget& widget, const std::string& name) {
    const QImage image = Screenshot::render(widget, 1, Theme::window());
    EXPECT_FALSE(Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString::fromStdString("first-run-" + name)).isEmpty());
}

// Each channel may differ by 3, which absorbs rounding in drawing but still separates the colours
// under test: white and Claude's hover fill (245, 244, 237) are 10, 11 and 18 apart.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

// Tests call launch() first, then put the model into a state and build a view over it. The members
// below back the environment and the view's callbacks, so they have to live as long as the model
// and the view do.
class FirstRunViewsTest : public testing::OnboardingTest {
  protected:
    void SetUp() override {
        OnboardingTest::SetUp();
        // The hosts are under the reserved .example domain, so no address here belongs to a real
        // service. The sign-in buttons need a backend to build their browser address from.
        backend = *account::DoredizBackend::parse(
            R"({"signInOrigin": "https://signin.example", "agentTurnURL": "https://agent.example",
                "productSite": "https://site.example", "mcpOrigin": "https://mcp.example",
                "assistantWebApp": "https://assistant.example", "grokWebApp": "https://grok.example",
                "analyticsHost": "https://analytics.example", "identityToolkitOrigin": "https://idt.example",
                "secureTokenOrigin": "https://st.example", "identityAPIKey": "test-key"})");
        // The hook puts pointers to this fixture's own opener and backend into the environment. It
        // has to be in place before launch(), and a test that replaces it must call it as well, or
        // sign-in clicks no longer reach the recorder.
        adjustEnvironment = [this](model::AppModel::Environment& env) {
            env.accountEnvironment.opener = &opener;
            env.accountEnvironment.backend = &backend;
        };
    }
    // The root was built over the model and the tour, so it goes before the base fixture clears
    // them away. The accessibility settings are shared by the whole process, and a test that stops
    // half way would otherwise leave them switched for the next one.
    void TearDown() override {
        root.reset();
        views::Accessibility::shared().setReduceMotion(false);
        views::Accessibility::shared().setIncreaseContrast(false);
        OnboardingTest::TearDown();
    }
    // Sets the signed-in state straight on the model, with no browser involved. The default email
    // is the one the header tests expect to read back.
    void signIn(std::optional<std::string> email = "ada@example.com") {
        account::DoredizUser user;
        user.uid = "u1";
        user.email = std::move(email);
        model->account.set({Kind::signedIn, user});
    }
    // Needs launch() to have run, since the model and the tour are dereferenced here. A second
    // call replaces the earlier root.
    RootView& showRoot() {
        RootView::Parts parts;
        // The location is read from the member at each call, so a test can move the app by
        // assigning it and then evaluating the root again.
        parts.installLocation = [this] { return location; };
        parts.reveal = [this] { ++revealed; };
        // A bare widget stands in for the shell. Its object name is how the routing test
        // recognises it.
        parts.shell = [] {
            auto* shell = new QWidget;
            shell->setObjectName("shellPage");
            return shell;
        };
        parts.links = SignInView::Links{QUrl("https://site.example/terms"), QUrl("https://site.example/privacy")};
        root = std::make_unique<RootView>(*model, *tour, std::move(parts));
        root->resize(1180, 640);
        root->show();
        return *root;
    }

    // Records the addresses that would have gone to the browser, so a test can count them and read
    // the last one.
    testing::RecordingOpener opener;
    account::DoredizBackend backend;
    // The installed place is the default, because any other would put the install screen before
    // everything else the tests want to see.
    InstallLocation location = InstallLocation::applications;
    int revealed = 0;
    std::unique_ptr<RootView> root;
};

// One root is taken through the whole launch sequence. Account and stage changes reach it by
// themselves, while a changed location is noticed at the next evaluate().
TEST_F(FirstRunViewsTest, TheRootPicksItsPageAgainAtEveryChangeAndKeepsItWhileItStaysRight) {
    launch();
    model->account.set({Kind::restoring, std::nullopt});
    RootView& view = showRoot();
    EXPECT_EQ(view.page(), RootPage::splash);
    EXPECT_NE(view.findChild<SplashView*>(), nullptr);
    save(*view.pageWidget(), "splash");

    model->account.set({Kind::signedOut, std::nullopt});
    EXPECT_EQ(view.page(), RootPage::signIn);
    // The widget's address is kept to show that the page is the same object afterwards. Rebuilding
    // it for an unchanged state would lose focus and anything under way on it.
    QWidget* signInPage = view.pageWidget();
    view.evaluate();
    EXPECT_EQ(view.pageWidget(), signInPage) << "an evaluation with nothing changed keeps the page";

    signIn();
    EXPECT_EQ(view.page(), RootPage::onboarding);
    // Moving within the tour must not leave the onboarding page; just the done stage below does.
    setStage(Stage::nextCall);
    EXPECT_EQ(view.page(), RootPage::onboarding);
    setStage(Stage::done);
    EXPECT_EQ(view.page(), RootPage::shell);
    EXPECT_EQ(view.pageWidget()->objectName(), "shellPage");

    // Moved to a temporary folder: the next evaluation shows the install screen, signed in and done.
    location = InstallLocation::other;
    // The location is a plain member that signals nothing, so the evaluation has to be asked for.
    // The user is signed in and done at this point, which shows that the place is put first.
    view.evaluate();
    EXPECT_EQ(view.page(), RootPage::install);
    auto* install = dynamic_cast<InstallScreen*>(view.pageWidget());
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->findChild<QLabel*>("installTitle")->text().toStdString(), "dorediz isn\u2019t installed yet");
    save(*install, "install");
    // The click must reach the reveal part handed to the root, which counts its calls.
    QTest::mouseClick(&install->button(), Qt::LeftButton);
    EXPECT_EQ(revealed, 1);
    // Another place: another screen at once, with its own title.
    location = InstallLocation::dmg;
    // The page kind is install before and after, so comparing kinds would not be enough to decide
    // whether to keep the page: the place has to be part of the comparison.
    view.evaluate();
    // The page is fetched again, because the earlier install pointer belongs to the screen that
    // has just been replaced.
    auto* readOnly = dynamic_cast<InstallScreen*>(view.pageWidget());
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(readOnly->findChild<QLabel*>("installTitle")->text().toStdString(), "dorediz runs from a read-only copy");
}

// The screen is built directly, since the root does not lead to it for an installed app. It needs
// no model, so launch() is not called.
TEST_F(FirstRunViewsTest, TheInstallScreenGivenAnInstalledAppStillShowsItsTitleAndButton) {
    int shown = 0;
    InstallScreen screen(InstallLocation::applications, [&shown] { ++shown; });
    screen.resize(900, 600);
    screen.show();
    EXPECT_EQ(screen.findChild<QLabel*>("installTitle")->text().toStdString(), "dorediz is installed");
    EXPECT_EQ(screen.button().text().toStdString(), "Show in File Manager");
    EXPECT_EQ(screen.findChild<QLabel*>("installStep2")->text().toStdString(), "Quit dorediz.");
    // The window is 900 wide, and the column must still keep to its own maximum.
    EXPECT_LE(screen.findChild<QWidget*>("installColumn")->width(), InstallScreen::maximumWidth);
    QTest::mouseClick(&screen.button(), Qt::LeftButton);
    EXPECT_EQ(shown, 1);
}

// Each click has to open the browser afresh, even while an earlier sign-in is still waiting,
// because the user may have closed that tab.
TEST_F(FirstRunViewsTest, SignInOffersGoogleAboveMicrosoftAndEveryClickRestartsTheBrowserSignIn) {
    launch();
    model->account.set({Kind::restoring, std::nullopt});
    // Clears any message left by the launch, so the row's first appearance below comes from the
    // message the test sets.
    model->accountMessage.set(std::nullopt);
    SignInView view(*model, SignInView::Links{QUrl("https://site.example/terms"), QUrl("https://site.example/privacy")});
    view.resize(1180, 640);
    view.show();
    // Lets the layout run, so that the buttons have real positions to compare.
    QApplication::processEvents();
    // Two providers are offered here, and the indexes below rely on that.
    ASSERT_EQ(view.buttons().size(), 2u);
    EXPECT_EQ(view.buttons()[0]->provider(), account::AuthProvider::google);
    EXPECT_EQ(view.buttons()[1]->provider(), account::AuthProvider::microsoft);
    EXPECT_LT(view.buttons()[0]->y(), view.buttons()[1]->y());
    EXPECT_FALSE(view.buttons()[0]->isEnabled()) << "disabled while the sign-in is restored";
    // The accessible description keeps the sentence in its Markdown form with the addresses
    // readable, while the visible text carries the same links as HTML.
    EXPECT_EQ(view.termsLine()->accessibleDescription().toStdString(),
              "By continuing, you agree to the [Terms](https://site.example/terms) and "
              "[Privacy Policy](https://site.example/privacy).");
    EXPECT_TRUE(view.termsLine()->text().contains("href=\"https://site.example/privacy\""));

    model->account.set({Kind::signedOut, std::nullopt});
    EXPECT_TRUE(view.buttons()[0]->isEnabled());
    // No message: no row and no room kept for it.
    EXPECT_FALSE(view.statusRow()->isVisibleTo(&view));
    // The layout's height without a message is kept for comparison. If a hidden row still took up
    // room, the height would not grow when the message arrives.
    const int without = view.layout()->sizeHint().height();
    save(view, "sign-in");

    model->accountMessage.set("The sign-in did not finish. Try again.");
    QApplication::processEvents();
    EXPECT_TRUE(view.statusRow()->isVisibleTo(&view));
    EXPECT_EQ(view.statusText()->text().toStdString(), "The sign-in did not finish. Try again.");
    EXPECT_GT(view.layout()->sizeHint().height(), without);
    save(view, "sign-in-message");

    // The second round is the point of the loop: after two clicks there must be two recorded
    // addresses. The status text stays the same, as the new attempt writes the same message again.
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        QTest::mouseClick(view.buttons()[0], Qt::LeftButton);
        EXPECT_EQ(view.statusText()->text().toStdString(), "Continue in your browser, then come back to dorediz.");
        // Checked with ASSERT because back() on an empty list is undefined.
        ASSERT_EQ(opener.opened.size(), static_cast<std::size_t>(click));
        EXPECT_NE(opener.opened.back().find("provider=google"), std::string::npos);
    }
    // Switching provider while the Google sign-in is still open must give a Microsoft address, so
    // the choice is taken from the button clicked and not from the attempt under way.
    QTest::mouseClick(view.buttons()[1], Qt::LeftButton);
    EXPECT_NE(opener.opened.back().find("provider=microsoft"), std::string::npos);
}

// The footnote depends on the flag given with the links, not on the model, so one model serves
// both cases with a new view for each.
TEST_F(FirstRunViewsTest, TheFootnoteSaysWhereTheAgentRuns) {
    launch();
    model->account.set({Kind::signedOut, std::nullopt});
    struct Case {
        const char* name;
        bool localAgent;
        const char* footnote;
    };
    const Case cases[] = {
        {"maker", false, "The agent runs on dorediz\u2019s servers. Your camera stays on this computer."},
        {"local", true, "The local agent answers by simple rules. Your camera stays on this computer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignInView view(*model, SignInView::Links{QUrl("https://site.example/terms"),
                                                  QUrl("https://site.example/privacy"), c.localAgent});
        view.resize(1280, 800);
        view.show();
        QApplication::processEvents();
        EXPECT_EQ(view.footnote()->text().toStdString(), c.footnote);
        // Whole on screen, every line of it.
        EXPECT_TRUE(view.rect().contains(view.footnote()->geometry()));
        // Being inside the view does not show that the text fits its label. A wrapped text needs
        // heightForWidth() at its actual width, and a smaller height would cut off the last line.
        EXPECT_GE(view.footnote()->height(), view.footnote()->heightForWidth(view.footnote()->width()));
        save(view, std::string("sign-in-footnote-") + c.name);
    }
}

// Checks the drawn pixels as well as the hover flag, since a button could track the pointer
// correctly and still paint the wrong fill.
TEST_F(FirstRunViewsTest, HoveringChangesOnlyTheClaudeButtonsFill) {
    struct Case {
        account::AuthProvider provider;
        QColor hovered;
    };
    const Case cases[] = {
        {account::AuthProvider::google, Qt::white},
        {account::AuthProvider::microsoft, Qt::white},
        {account::AuthProvider::claude, QColor(245, 244, 237)},
    };
    for (const Case& c : cases) {
        // The buttons are built directly with an action that does nothing, which brings in the
        // Claude button that the sign-in screen above does not offer.
        SignInButton button(c.provider, [] {});
        SCOPED_TRACE(button.text().toStdString());
        button.show();
        // A point of the fill clear of the mark, the title and the border.
        const QPointF fill(250, 20);
        EXPECT_TRUE(near(Screenshot::at(Screenshot::render(button, 1, Theme::window()), fill.x(), fill.y()), Qt::white));
        // Enter and leave are sent as events, so the result does not depend on where a real
        // pointer happens to be.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&button, &enter);
        EXPECT_TRUE(button.hovering());
        EXPECT_TRUE(near(Screenshot::at(Screenshot::render(button, 1, Theme::window()), fill.x(), fill.y()), c.hovered));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
        EXPECT_FALSE(button.hovering());
    }
}

// The same 42 x 21 area as in the state test, now as pixels. The squares take the left 21 columns:
// (5, 5) lies in the first one, (16, 16) in the fourth, and (30, 5) beyond the grid, where the
// black background has to show through.
TEST_F(FirstRunViewsTest, AWideMicrosoftMarkLeavesTheExtraSpaceEmptyOnTheRight) {
    MicrosoftMark mark;
    mark.resize(42, 21);
    const QImage image = Screenshot::render(mark, 1, Qt::black);
    EXPECT_TRUE(near(Screenshot::at(image, 5, 5), QColor(242, 80, 34)));
    EXPECT_TRUE(near(Screenshot::at(image, 16, 16), QColor(255, 185, 0)));
    EXPECT_TRUE(near(Screenshot::at(image, 30, 5), Qt::black));
}

// Adds the tour's view to the fixture. open() leaves a running tour at the wanted stage with the
// view laid out, and a test that opens twice has to drop the view and the tour in between.
class TourFrameTest : public FirstRunViewsTest {
  protected:
    // The view goes first, since it was built over the model and the tour that the base class
    // takes down.
    void TearDown() override {
        view.reset();
        FirstRunViewsTest::TearDown();
    }
    // The order matters: launch() makes the model and the tour, signIn() provides the user that
    // the view is built with, and the stage is set before the view exists, so the view starts on
    // that stage instead of changing to it.
    OnboardingView& open(Stage stage, bool internalUser = false) {
        launch();
        signIn();
        if (stage != Stage::setup) {
            setStage(stage);
        }
        OnboardingView::Parts parts;
        // Says whether the user may jump between steps; false unless a test asks for it.
        parts.internal = [internalUser] { return internalUser; };
        // As the checklist's "Continue" does, its button moves the tour on.
        parts.checklist = [this](model::AppModel&, OnboardingModel&) {
            auto* checklist = new QPushButton("Continue");
            checklist->setObjectName("checklist");
            QObject::connect(checklist, &QPushButton::clicked, [this] { setStage(Stage::cues); });
            return checklist;
        };
        // Dereferences the account's user, so a signed-in account is a precondition here.
        view = std::make_unique<OnboardingView>(*model, *tour, *model->account().user, std::move(parts));
        view->resize(1180, 640);
        view->show();
        QApplication::processEvents();
        return *view;
    }
    // The header has a button and a text for the trailing place. The prefix in the result tells
    // which of them is in use, so a right text in the wrong widget still fails. isVisibleTo() asks
    // about visibility within the view and does not depend on the window being on screen.
    std::string trailing() const {
        QAbstractButton* button = view->header().trailingButton();
        return button->isVisibleTo(view.get()) ? "button " + button->text().toStdString()
                                               : "text " + view->header().trailingText()->text().toStdString();
    }
    std::unique_ptr<OnboardingView> view;
};

// Each round opens a new tour straight at its stage, so no row depends on the one before it.
TEST_F(TourFrameTest, EachStageFrameShowsItsSidePanelAndTrailingItem) {
    struct Case {
        Stage stage;
        std::string panel;
        std::string trailing;
    };
    const Case cases[] = {
        {Stage::setup, "checklist", "text ada@example.com"},
        {Stage::cues, "cues", "button Skip the practice call"},
        {Stage::callApp, "callApp", "text ada@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(OnboardingStages::rawValue(c.stage)));
        OnboardingView& v = open(c.stage);
        ASSERT_NE(v.stage(), nullptr);
        ASSERT_NE(v.sidePanel(), nullptr);
        EXPECT_EQ(v.sidePanel()->width(), OnboardingView::sidePanelWidth);
        const std::string held = dynamic_cast<CuesStep*>(v.sidePanel())      ? "cues"
                                 : dynamic_cast<CallAppStep*>(v.sidePanel()) ? "callApp"
                                 : v.sidePanel()->objectName() == "checklist" ? "checklist"
                                                                               : "?";
        EXPECT_EQ(held, c.panel);
        EXPECT_EQ(trailing(), c.trailing);
        save(v, std::string("stage-") + std::string(OnboardingStages::rawValue(c.stage)));
        // The view is dropped before the tour it shows, and both before the next round launches
        // again.
        view.reset();
        tour.reset();
    }
}

// Covers the practice stage once its call is gone: the content goes back from the whole area to
// the frame.
TEST_F(TourFrameTest, PracticeWithoutAPracticeCallShowsTheChecklistInTheFrame) {
    OnboardingView& v = open(Stage::practice);
    // Ends the call without leaving the stage. The assertion below makes sure that it is gone, or
    // the rest would be testing the practice call's own screen.
    tour->endPractice();
    QApplication::processEvents();
    ASSERT_EQ(tour->practice(), nullptr);
    ASSERT_NE(v.stage(), nullptr);
    // The checklist scrolls its own rows above its foot.
    EXPECT_EQ(v.sidePanel()->objectName(), "checklist");
    // Without a call there are no beats to count, so the line rests where the third of five stages
    // begins: 2 / 5 = 0.4.
    EXPECT_NEAR(v.header().progress().line().fraction(), 0.4, 1e-9);
    save(v, "stage-practice");
}

// The clicked button is itself the panel being replaced, and its own click handler causes the
// replacement. The old panel therefore has to outlive the click, and deleting it at once would
// pull it away from under its own signal.
TEST_F(TourFrameTest, AClickInTheSidePanelThatMovesTheTourOnReplacesThePanelSafely) {
    OnboardingView& v = open(Stage::setup);
    auto* next = qobject_cast<QPushButton*>(v.sidePanel());
    ASSERT_NE(next, nullptr);
    QTest::mouseClick(next, Qt::LeftButton);
    // Runs any deletion that was put off until after the click, so a later use of the old panel
    // would show up inside this test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tour->currentStage(), Stage::cues);
    EXPECT_NE(dynamic_cast<CuesStep*>(v.sidePanel()), nullptr);
}

// This stage does not use the frame, so both of its parts are null and callers have to expect
// that. The header stays, and its trailing item still works.
TEST_F(TourFrameTest, TheNextCallStageFillsTheAreaBelowTheHeader) {
    OnboardingView& v = open(Stage::nextCall);
    EXPECT_EQ(v.stage(), nullptr);
    EXPECT_EQ(v.sidePanel(), nullptr);
    EXPECT_EQ(trailing(), "button I\u2019ll do this later");
}

// The models are changed under an open view, and the card's title is read right after each change,
// so the stage must follow them without events being processed in between.
TEST_F(TourFrameTest, TheStageShowsWhyThereIsNoPictureYet) {
    OnboardingView& v = open(Stage::setup);
    tour->extensionAccess.set({OnboardingModel::ExtensionAccess::Kind::asking, {}});
    ASSERT_NE(v.stage(), nullptr);
    EXPECT_TRUE(v.stage()->card()->isVisibleTo(&v));
    EXPECT_EQ(v.stage()->cardTitle()->text().toStdString(), "Dorediz Camera is opening your camera");
    // The card fills the 16:9 box centred in the stage.
    const QRect box = v.stage()->surfaceRect();
    // The box is held in whole pixels, so its ratio can miss 16:9 slightly; the tolerance of 0.02
    // allows for that.
    EXPECT_NEAR(double(box.width()) / box.height(), 16.0 / 9, 0.02);
    EXPECT_EQ(v.stage()->card()->geometry(), box);
    save(v, "stage-asking");
    // Access has to move on from asking first: that card comes before the others in setup and
    // would hide the effect of the denied camera.
    tour->extensionAccess.set({OnboardingModel::ExtensionAccess::Kind::granted, {}});
    tour->cameraStatus.set(OnboardingModel::Authorisation::denied);
    EXPECT_EQ(v.stage()->cardTitle()->text().toStdString(), "This is where you\u2019ll be");
    // Nothing to allow (no camera portal): the test pattern starts, or, with not even that
    // listed, there is no camera.
    tour->cameraPortal.set(false);
    tour->cameraStatus.set(OnboardingModel::Authorisation::notDetermined);
    EXPECT_EQ(v.stage()->cardTitle()->text().toStdString(), "Starting camera\u2026");
    // With neither a portal nor a listed camera, this pause reason turns "Starting camera" into
    // "No camera".
    model->previewPauseReason.set(model::PreviewPauseReason::noCamera);
    EXPECT_EQ(v.stage()->cardTitle()->text().toStdString(), "No camera");
    save(v, "stage-no-camera");
    // The pause reason is still noCamera here. With the portal back there is something to allow
    // again, and that card comes before the one for a missing camera.
    tour->cameraPortal.set(true);
    EXPECT_EQ(v.stage()->cardTitle()->text().toStdString(), "This is where you\u2019ll be");
}

TEST_F(TourFrameTest, WithoutACameraTheStageShowsTheTestPatternTheCameraServiceStreamsAndSaysSo) {
    // The machine's own device list with the stand-in the program installs, on the test's clock.
    const std::optional<std::string> named = [] {
        // The value is copied into a string, because the pointer from getenv() may no longer be
        // valid once the variable is removed.
        const char* v = std::getenv("DOREDIZ_SYNTHETIC_CAMERAS");
        return v ? std::optional<std::string>(v) : std::nullopt;
    }();
    ::unsetenv("DOREDIZ_SYNTHETIC_CAMERAS");
    // The device list is built while the variable is unset, so cameras it names can't appear in
    // it. The value is then put back for the rest of the process.
    platform::SystemVideoDevices devices;
    if (named) {
        ::setenv("DOREDIZ_SYNTHETIC_CAMERAS", named->c_str(), 1);
    }
    if (!devices.devices().empty()) {
        GTEST_SKIP() << "this machine has a camera";
    }
    camera::CameraDiscovery::standInWithTestPattern(devices, clock);
    model::DeviceCameraSource cameras(devices);
    upkeep::PreviewEngine* engine = nullptr;
    // A copy of the fixture's hook, captured by value. The new hook calls it first, so the opener
    // and the backend are still set; calling adjustEnvironment itself from inside would call the
    // new hook again without end.
    const auto accountParts = adjustEnvironment;
    adjustEnvironment = [&, accountParts](model::AppModel::Environment& env) {
        accountParts(env);
        env.cameraSource = &cameras;
        upkeep::PreviewEngine::Environment preview;
        preview.clock = &clock;
        preview.devices = &devices;
        preview.defaults = defaults.get();
        // Device folder and overlay file are placed under the fixture's own root, away from the
        // ones a running program would use.
        preview.deviceFolder = model::testing::ModelFixture::root / "dev";
        preview.overlayChannel = model::testing::ModelFixture::root / "preview-overlay.frame";
        preview.log = [](platform::LogLevel, std::string_view) {};
        auto made = std::make_unique<upkeep::PreviewEngine>(std::move(preview));
        // The environment takes over the engine in the next line, so a plain pointer is kept to
        // drive it from the test. It is valid as long as the model keeps the engine.
        engine = made.get();
        env.services.preview = std::move(made);
    };
    // No camera to ask for: the checklist's camera row is answered.
    setupParts.cameraAuthorisation = [] { return OnboardingModel::Authorisation::notDetermined; };
    // The hooks above have to be set by now, as open() launches the model with them.
    OnboardingView& v = open(Stage::setup);
    v.resize(1280, 800);
    ASSERT_NE(engine, nullptr);
    model->refreshCameras();
    ASSERT_EQ(model->cameras().size(), 1u);
    EXPECT_EQ(model->cameras()[0].candidate.name, "Test Pattern (no camera found)");
    // The window on screen, as the shell reports it.
    model->setWindowVisible(true);
    model->reconcilePreview(false);
    // Waits on the test's clock, not on real time: up to 200 steps of 33 ms, about 6.6 seconds,
    // ending as soon as a frame has a size.
    for (int i = 0; i < 200 && !engine->frameSize(); ++i) {
        clock.advance(std::chrono::milliseconds(33));
        QApplication::processEvents();
        // An empty block run with sync() returns once the work queued before it is finished. The
        // queues are emptied in the order a frame passes through them, capture and then
        // processing, and the events after that bring the result to the view.
        core::CameraCapture::sharedQueue().sync([] {});
        engine->pipeline().processQueue().sync([] {});
        QApplication::processEvents();
    }
    ASSERT_TRUE(engine->frameSize()) << "the preview never showed the test pattern";
    QApplication::processEvents();
    ASSERT_NE(v.stage(), nullptr);
    EXPECT_FALSE(v.stage()->card()->isVisibleTo(&v)) << "no \"No camera\" card over the picture";
    EXPECT_TRUE(v.stage()->picture()->isVisibleTo(&v));
    EXPECT_TRUE(v.stage()->badge()->isVisibleTo(&v));
    EXPECT_EQ(v.stage()->badge()->text().toStdString(), "No camera found: a test pattern stands in.");
    // In the bottom corner, clear of the welcome card the camera shows at the top left.
    const QRect shown = v.stage()->picture()->geometry();
    // The badge's bottom-left corner sits 12 pixels in from the picture's left edge and 12 up from
    // its bottom.
    EXPECT_EQ(v.stage()->badge()->geometry().bottomLeft(), shown.bottomLeft() + QPoint(12, -12));

    const QImage image = Screenshot::render(v, 1, Theme::window());
    const QString review = QString(DOREDIZ_TEST_BINARY_DIR) + "/review";
    // Saving an image does not create missing folders, so this one is made first.
    QDir().mkpath(review);
    EXPECT_TRUE(image.save(review + "/first-run-stage-test-pattern.png"));
    // The pattern's colour bars across the picture, below the badge.
    const QRect picture = v.stage()->picture()->geometry().translated(v.stage()->mapTo(&v, QPoint(0, 0)));
    // Counts pixels along a single row through the middle of the picture. Three different colours
    // in one row can't come from a plain card or an empty background.
    int cyan = 0, magenta = 0, yellow = 0;
    const int y = picture.center().y();
    // Two pixels are left out at each end, so the picture's edges don't count.
    for (int x = picture.left() + 2; x < picture.right() - 2; ++x) {
        const QColor c = Screenshot::at(image, x, y);
        // Each comparison adds 0 or 1. The limits of 60 and 150 are wide, so the bars are still
        // recognised after the frame has been converted and scaled.
        cyan += c.red() < 60 && c.green() > 150 && c.blue() > 150;
        magenta += c.red() > 150 && c.green() < 60 && c.blue() > 150;
        yellow += c.red() > 150 && c.green() > 150 && c.blue() < 60;
    }
    EXPECT_GT(cyan, 10);
    EXPECT_GT(magenta, 10);
    EXPECT_GT(yellow, 10);
    // The model keeps the engine until the fixture is taken down, while the device list is a local
    // of this test. The engine has to stop before the body ends and the list goes away.
    engine->stop();
}

// The same fourth label is clicked for both kinds of user, so the different outcome comes from the
// internal flag alone.
TEST_F(TourFrameTest, SkippingFromTheHeaderGoesToTheCallAppAndOnlyInternalUsersJump) {
    OnboardingView& v = open(Stage::cues);
    ASSERT_EQ(v.header().stepLabels().size(), 5u);
    EXPECT_EQ(v.header().stepLabels()[1]->accessibleName().toStdString(), "Step 2 of 5: Two cues, current");
    // Not internal: the labels let clicks through, and nothing jumps.
    QTest::mouseClick(v.header().stepLabels()[3], Qt::LeftButton);
    EXPECT_EQ(tour->currentStage(), Stage::cues);
    // Skipping from the cues stage passes over practice and lands on the call app.
    QTest::mouseClick(v.header().trailingButton(), Qt::LeftButton);
    EXPECT_EQ(tour->currentStage(), Stage::callApp);
    EXPECT_EQ(trailing(), "text ada@example.com");
    // Dropped by hand, view first, because the second open() below launches a new tour in the same
    // test.
    view.reset();
    tour.reset();

    OnboardingView& internal = open(Stage::setup, true);
    QWidget* label = internal.header().stepLabels()[3];
    EXPECT_EQ(label->toolTip().toStdString(), "Jump to \u201cYour call app\u201d (internal accounts and dev builds)");
    // Index 3 is the fourth step, so the tour jumps from the first stage over two others.
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(tour->currentStage(), Stage::callApp);
    save(internal, "header-call-app");
}

// Two independent settings are tested together, both off and both on: reduced motion decides about
// the fade, increased contrast about the divider.
TEST_F(TourFrameTest, AStageChangeFadesTheNewContentInUnlessMotionIsReducedAndContrastStrengthensTheDivider) {
    struct Case {
        bool reduceMotion;
        bool increaseContrast;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.reduceMotion ? "reduced, more contrast" : "plain");
        // Both settings are made before the view is built, so they hold from its first drawing on.
        views::Accessibility::shared().setReduceMotion(c.reduceMotion);
        views::Accessibility::shared().setIncreaseContrast(c.increaseContrast);
        OnboardingView& v = open(Stage::setup);
        EXPECT_EQ(v.fade(), nullptr) << "the first content shows at once";
        setStage(Stage::cues);
        if (c.reduceMotion) {
            EXPECT_EQ(v.fade(), nullptr);
        } else {
            // Right after the change the fade must exist, and its duration is read from it. The
            // test does not wait for it to finish.
            ASSERT_NE(v.fade(), nullptr);
            EXPECT_EQ(v.fade()->duration(), OnboardingView::fadeMilliseconds);
        }
        ASSERT_NE(v.divider(), nullptr);
        // The divider differs in its opacity alone: 0.14 normally and 0.40 with more contrast. The
        // small tolerance covers rounding when the colour is stored.
        EXPECT_NEAR(v.divider()->palette().color(QPalette::Window).alphaF(), c.increaseContrast ? 0.40 : 0.14, 0.01);
        view.reset();
        tour.reset();
    }
}

// The line keeps two values: fraction(), the clamped target, and drawnFraction(), what is on
// screen. They agree at once under reduced motion; otherwise the drawn one slides towards the
// target.
TEST_F(TourFrameTest, TheProgressLineClampsItsFractionAndSlidesUnlessMotionIsReduced) {
    ProgressLine line;
    line.resize(200, 2);
    line.show();
    line.setFraction(-0.5);
    EXPECT_EQ(line.drawnFraction(), 0);
    // A fraction of 0 must leave even the leftmost pixels in the background colour.
    QImage image = Screenshot::render(line, 1, Qt::black);
    EXPECT_FALSE(near(Screenshot::at(image, 1, 1), Theme::brand()));
    views::Accessibility::shared().setReduceMotion(true);
    line.setFraction(1.6);
    EXPECT_EQ(line.fraction(), 1);
    EXPECT_EQ(line.drawnFraction(), 1) << "at once under reduce motion";
    image = Screenshot::render(line, 1, Qt::black);
    // The line is 200 wide, so x = 199 is its last column: a full line has to reach the very end.
    EXPECT_TRUE(near(Screenshot::at(image, 199, 1), Theme::brand()));
    views::Accessibility::shared().setReduceMotion(false);
    // With motion allowed again, going from 1 to 0.5 must start the slide. The state is read
    // straight after the call, before any time has passed.
    line.setFraction(0.5);
    EXPECT_EQ(line.animation().state(), QAbstractAnimation::Running);
    EXPECT_EQ(line.animation().duration(), ProgressLine::slideMilliseconds);
}

}  // namespace
}  // namespace dorediz::onboarding
