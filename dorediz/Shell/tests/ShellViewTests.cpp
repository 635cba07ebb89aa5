// The shell drawn offscreen over a real model on the manual clock, with the real feedback
// model, the real camera service manager (its requests held, never answered) and stand-ins
// for the tour and drawing, which are not built yet. Screenshots go to
// test-artifacts/shell-*.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/Camera/CameraReopen.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Overlay/OverlayEngine.h"
#include "dorediz/OverlayPage/tests/HeadlessJob.h"
#include "dorediz/Shell/AppShell.h"
#include "dorediz/Support/FeedbackModel.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "dorediz/Upkeep/tests/CameraServiceTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::shell {
namespace {

using model::AppPage;
using model::ExtensionHealth;
using Kind = BannerAction::Kind;
using views::Theme;

// Brings the widgets up to date without waiting for time to pass. Deferred deletions are sent
// explicitly because processEvents leaves them for an event loop the tests don't run. Handling one
// event can post another, hence several rounds. Work that needs real time, such as a process
// starting, has to be polled with eventually around this.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Keeps each request and never answers it, so the manager stays in the state that follows a
// submission, such as rechecking or installing, until a test changes that state itself.
struct HeldRequests final : upkeep::ServiceRequests {
    std::vector<std::shared_ptr<upkeep::ServiceRequest>> submitted;
    void submit(std::shared_ptr<upkeep::ServiceRequest> request) override { submitted.push_back(std::move(request)); }
    // Counts by kind, so a test can tell a recheck (properties) from an installation (activation)
    // in the one list.
    std::size_t count(upkeep::ServiceRequest::Kind kind) const {
        return static_cast<std::size_t>(
            std::count_if(submitted.begin(), submitted.end(), [&](const auto& r) { return r->kind() == kind; }));
    }
};

// The tour is not built yet: this one is done, and counts the requests to add the camera.
struct StandInOnboarding final : model::Onboarding {
    int cameraRequests = 0;
    void tick(const std::string&, const std::string&) override {}
    std::optional<bool> listeningChoice() const override { return std::nullopt; }
    model::OnboardingStage stage() const override { return model::OnboardingStage::done; }
    void addCamera() override { ++cameraRequests; }
};

// Only flips the observable flag inherited from the base. The shell follows that flag, so entering
// and leaving here moves the rail just as real drawing would.
struct StandInDrawing final : model::Drawing {
    bool isActive() const override { return active(); }
    void enter() override { active.set(true); }
    void leave() override { active.set(false); }
};

class ShellTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        // The accessibility settings are shared by the whole process, so each test starts from
        // known values and TearDown puts both back to false.
        views::Accessibility::shared().setIncreaseContrast(false);
        // With reduced motion the rail changes width at once, so one settle is enough before
        // measuring. A test of the animation has to turn this off.
        views::Accessibility::shared().setReduceMotion(true);
        upkeep::testing::makeTree(root / "tree", "42", "/bin/true");
    }
    void TearDown() override {
        // The shell refers to the model and must be destroyed first. The settle after it runs
        // deletions still queued while the model is alive.
        shell.reset();
        settle();
        ModelFixture::TearDown();
        views::Accessibility::shared().setIncreaseContrast(false);
        views::Accessibility::shared().setReduceMotion(false);
    }

    // Takes ownership of the engine, or leaves the model without one when it is null. For each
    // service the raw pointer is kept before the unique_ptr moves into the environment; afterwards
    // the model owns the service and the pointer only borrows it.
    AppShell& build(std::unique_ptr<model::OverlayEngine> engine = nullptr) {
        model::AppModel::Environment env = environment();
        env.services.overlayEngine = std::move(engine);
        support::FeedbackModel::Environment feedbackEnvironment;
        feedbackEnvironment.signInOrigin = QUrl("http://127.0.0.1:9/");
        feedbackEnvironment.clock = &clock;
        feedbackEnvironment.defaults = defaults.get();
        feedbackEnvironment.log = [](const std::string&) {};
        auto feedbackPart = std::make_unique<support::FeedbackModel>(std::move(feedbackEnvironment));
        feedback = feedbackPart.get();
        env.services.feedback = std::move(feedbackPart);
        // The location is handed over as a function that reads the member, so a test can change
        // `location` after the build and the manager sees the new value.
        upkeep::SystemExtensionManager::Environment managerEnvironment =
            upkeep::testing::managerEnvironment(root, *defaults, clock, requests, [this] { return location; });
        auto managerPart = std::make_unique<upkeep::SystemExtensionManager>(std::move(managerEnvironment));
        manager = managerPart.get();
        env.services.extensionManager = std::move(managerPart);
        auto onboardingPart = std::make_unique<StandInOnboarding>();
        onboarding = onboardingPart.get();
        env.services.onboarding = std::move(onboardingPart);
        auto drawingPart = std::make_unique<StandInDrawing>();
        drawing = drawingPart.get();
        env.services.drawing = std::move(drawingPart);
        model::AppModel& m = make(std::move(env));
        // The model gives out an interface, while the badge test needs the concrete type to set
        // its list of apps. The pointer is null if the model holds some other type.
        reopen = dynamic_cast<camera::CameraReopen*>(&m.cameraReopen());

        // Replaces the banners' two links to the desktop: the location comes from the fixture, and
        // revealing the app in the file manager only adds to a counter.
        AppShell::Parts parts;
        parts.banners.location = [this] { return location; };
        parts.banners.reveal = [this] { ++reveals; };
        shell = std::make_unique<AppShell>(m, std::move(parts));
        // Has to be set before show. The widgets then count as visible and are laid out, but no
        // window appears on the screen.
        shell->setAttribute(Qt::WA_DontShowOnScreen);
        // The pixel positions, the page width and the panel sizes expected in the tests follow
        // from this size.
        shell->resize(1180, 640);
        shell->show();
        settle();
        return *shell;
    }

    // Settles first so that pending layout changes are in the picture. A failed save fails the
    // test but still returns the image, so the pixel checks after it run as well.
    QImage picture(const QString& name) {
        settle();
        const QImage image = views::Screenshot::render(*shell, 1, Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
        return image;
    }

    std::vector<std::string> headlines() const {
        std::vector<std::string> out;
        for (const BannerView* view : shell->banners().banners()) {
            out.push_back(view->banner().headline);
        }
        return out;
    }

    // Throws for an index without a banner instead of reading past the end. Get the banner again
    // after a state change rather than keeping the pointer, since the shell may have put another
    // view in its place.
    BannerView* banner(std::size_t index) const { return shell->banners().banners().at(index); }

    // Returns "?" when the widget has no accessible interface, which keeps that failure apart from
    // an item whose value is rightly empty.
    static std::string value(QWidget* widget) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        return face ? face->text(QAccessible::Value).toStdString() : std::string("?");
    }

    std::shared_ptr<HeldRequests> requests = std::make_shared<HeldRequests>();
    upkeep::InstallLocation location = upkeep::InstallLocation::applications;
    int reveals = 0;
    support::FeedbackModel* feedback = nullptr;
    upkeep::SystemExtensionManager* manager = nullptr;
    StandInOnboarding* onboarding = nullptr;
    StandInDrawing* drawing = nullptr;
    camera::CameraReopen* reopen = nullptr;
    std::unique_ptr<AppShell> shell;
};

// Compares channel by channel and ignores alpha. The small tolerance absorbs rounding when
// translucent colours are blended.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// White at `alpha` over the window colour.
QColor overWindow(double alpha) {
    const QColor w = Theme::window();
    // Moves a channel towards 255 by the share `alpha`. A channel of 55 at 0.14 becomes 55 + 200 *
    // 0.14 = 83.
    auto mix = [&](int c) { return static_cast<int>(std::lround(c + (255 - c) * alpha)); };
    return QColor(mix(w.red()), mix(w.green()), mix(w.blue()));
}

// Follows a click on a rail item through to the model's page, the page widget and the spoken
// values, after checking the frame's geometry and colours. The rail takes x 0 to 75 and the
// divider starts at x 76, which is why the pixels are read at 4, 76 and 600.
TEST_F(ShellTest, TheShellFramesTheRailTheDividerAndThePageTheModelShows) {
    AppShell& s = build();
    EXPECT_EQ(s.railFrame()->width(), 76);
    EXPECT_TRUE(s.divider()->isVisible());
    EXPECT_EQ(s.page()->objectName(), "homePage");
    EXPECT_TRUE(s.banners().banners().empty());
    EXPECT_EQ(s.rail().windowSize(), QSize(1180, 640));
    EXPECT_EQ(s.measuredSize(), QSize(1180, 640));
    EXPECT_EQ(value(s.rail().item(AppPage::home)), "Selected");

    const QImage image = picture("shell-home");
    EXPECT_TRUE(near(views::Screenshot::at(image, 4, 600), Theme::bar()));
    EXPECT_TRUE(near(views::Screenshot::at(image, 76, 600), overWindow(0.14)));
    EXPECT_TRUE(near(views::Screenshot::at(image, 600, 600), Theme::window()));
    // The selected item's fill.
    const QPoint home = s.rail().item(AppPage::home)->mapTo(&s, QPoint(3, 24));
    EXPECT_TRUE(near(views::Screenshot::at(image, home.x(), home.y()), Theme::raised()));

    QTest::mouseClick(s.rail().item(AppPage::studio), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->page(), AppPage::studio);
    EXPECT_EQ(s.page()->objectName(), "studioPage");
    EXPECT_EQ(value(s.rail().item(AppPage::studio)), "Selected");
    EXPECT_EQ(value(s.rail().item(AppPage::home)), "");

    QTest::mouseClick(s.rail().item(AppPage::settings), Qt::LeftButton);
    settle();
    EXPECT_EQ(model->page(), AppPage::settings);
    // The settings page is recognised by its class name from Qt's meta-object, so its header isn't
    // needed here. Renaming the class or its namespace breaks this line.
    EXPECT_STREQ(s.page()->metaObject()->className(), "dorediz::settings::SettingsView");
}

// The same pointer before and after means the view was not rebuilt, so whatever state it holds is
// kept. The settle gives a wrongly queued replacement the chance to happen.
TEST_F(ShellTest, AskingForTheShownPageKeepsThePageView) {
    AppShell& s = build();
    QWidget* before = s.page();
    QTest::mouseClick(s.rail().item(AppPage::home), Qt::LeftButton);
    settle();
    EXPECT_EQ(s.page(), before);
    EXPECT_EQ(model->page(), AppPage::home);
}

// First checks the jump with reduced motion, then the slide without it. In both, the page takes
// over the rail's width when drawing starts and gives it back when drawing ends.
TEST_F(ShellTest, DrawingHidesTheRailAndDividerAtOnceWithReduceMotionAndSlidesOtherwise) {
    AppShell& s = build();
    drawing->enter();
    settle();
    EXPECT_EQ(s.railFrame()->width(), 0);
    EXPECT_FALSE(s.divider()->isVisible());
    EXPECT_EQ(s.page()->width(), 1180);
    drawing->leave();
    settle();
    EXPECT_EQ(s.railFrame()->width(), 76);
    EXPECT_TRUE(s.divider()->isVisible());

    views::Accessibility::shared().setReduceMotion(false);
    // No settle follows, so the animation is caught at its very start, before any of its own timer
    // ticks.
    drawing->enter();
    QVariantAnimation& slide = s.drawingAnimation();
    EXPECT_EQ(slide.state(), QAbstractAnimation::Running);
    EXPECT_EQ(slide.duration(), 200);
    EXPECT_EQ(slide.easingCurve().type(), QEasingCurve::InOutCubic);
    // The divider does not wait for the slide: it is gone as soon as hiding starts, and further
    // down it is back as soon as the return starts.
    EXPECT_FALSE(s.divider()->isVisible());
    // Stepped by hand: the animation's own timer is the toolkit's.
    slide.setCurrentTime(100);
    // The minimum width is read instead of the width because no events have run since the step, so
    // the layout has not yet applied it. Halfway through, the value has to lie strictly between
    // the two ends.
    EXPECT_GT(s.railFrame()->minimumWidth(), 0);
    EXPECT_LT(s.railFrame()->minimumWidth(), 76);
    // 200 is the full duration, so this step ends the slide. The settle then lets the layout give
    // the rail its final width.
    slide.setCurrentTime(200);
    settle();
    EXPECT_EQ(s.railFrame()->width(), 0);
    drawing->leave();
    EXPECT_TRUE(s.divider()->isVisible());
    slide.setCurrentTime(200);
    settle();
    EXPECT_EQ(s.railFrame()->width(), 76);
}

// Goes through all cases on one shell, so it also covers the change from each banner to the next.
// Each case is drawn twice, with the contrast setting off and on.
TEST_F(ShellTest, EachBannerIsDrawnWithAndWithoutIncreasedContrast) {
    build();
    struct Case {
        const char* name;
        ExtensionHealth health;
        bool requested;
        upkeep::InstallLocation place;
        std::optional<model::CuesStopped::Kind> stopped;
        std::vector<std::string> headlines;
    };
    using Stopped = model::CuesStopped::Kind;
    const std::vector<Case> cases{
        {"approval", ExtensionHealth::needsApproval, false, upkeep::InstallLocation::applications, {},
         {"Add Dorediz Camera"}},
        {"approval-requested", ExtensionHealth::needsApproval, true, upkeep::InstallLocation::applications, {},
         {"Add Dorediz Camera"}},
        {"failed", ExtensionHealth::failed, false, upkeep::InstallLocation::applications, {},
         {"The camera couldn\u2019t be added"}},
        {"read-only", ExtensionHealth::notInApplications, false, upkeep::InstallLocation::dmg, {},
         {"dorediz runs from a read-only copy"}},
        {"not-installed", ExtensionHealth::notInApplications, false, upkeep::InstallLocation::other, {},
         {"dorediz isn\u2019t installed yet"}},
        {"cues-missing", ExtensionHealth::active, false, upkeep::InstallLocation::applications, Stopped::missing,
         {"Cues aren't showing on your camera"}},
        {"cues-startup", ExtensionHealth::active, false, upkeep::InstallLocation::applications, Stopped::startup,
         {"Cues aren't showing on your camera"}},
        {"both", ExtensionHealth::failed, false, upkeep::InstallLocation::applications, Stopped::runtime,
         {"The camera couldn\u2019t be added", "Cues aren't showing on your camera"}},
    };
    for (const Case& c : cases) {
        for (const bool contrast : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (contrast ? " contrast" : ""));
            views::Accessibility::shared().setIncreaseContrast(contrast);
            location = c.place;
            // Every fact is set in each round, also those a case doesn't care about, because the
            // shell is kept and a value left from the previous case would show in this one.
            manager->statusLine.set("The camera service could not be started.");
            manager->activationRequested.set(c.requested);
            manager->health.set(c.health);
            // Cases without a stopped renderer must clear the value, or the cues banner of an
            // earlier round would stay.
            model->cuesStopped.set(c.stopped ? std::optional<model::CuesStopped>({*c.stopped, "gave_up", ""})
                                             : std::nullopt);
            // Read before any settle: the list of banners has to follow the values at once, within
            // the set calls.
            EXPECT_EQ(headlines(), c.headlines);
            const QImage image =
                picture(QStringLiteral("shell-%1%2").arg(c.name, contrast ? "-contrast" : ""));
            // The banners lie on the raised colour at the top of the page column, over the page.
            const int bottom = banner(c.headlines.size() - 1)->geometry().bottom();
            // Each case expects at least one headline, so the index of the last banner above
            // cannot wrap below zero. With two banners the page has to start below the second.
            EXPECT_GE(banner(0)->height(), 44);
            EXPECT_TRUE(near(views::Screenshot::at(image, 80, 2), Theme::raised()));
            // QRect's bottom is the last row inside the rectangle, so a page that follows without
            // a gap starts one row further down.
            EXPECT_EQ(shell->page()->geometry().top(), bottom + 1);
            // Increased contrast strengthens the divider from 14 to 40 percent white, which shows
            // that the shell repaints when the setting changes.
            EXPECT_TRUE(near(views::Screenshot::at(image, 76, 600), overWindow(contrast ? 0.40 : 0.14)));
        }
    }
}

// Takes one shell through the healths in turn and checks whom each button reaches: the tour, the
// manager's requests, or the reveal function.
TEST_F(ShellTest, TheBannerButtonsAskTheirOwners) {
    build();
    // "Add camera" asks the tour at once; no sheet comes first.
    manager->health.set(ExtensionHealth::needsApproval);
    // Counted before the click. An unchanged number afterwards shows that no dialog was opened.
    const int windows = static_cast<int>(QApplication::topLevelWidgets().size());
    ASSERT_NE(banner(0)->button(Kind::addCamera), nullptr);
    QTest::mouseClick(banner(0)->button(Kind::addCamera), Qt::LeftButton);
    settle();
    EXPECT_EQ(onboarding->cameraRequests, 1);
    EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), windows);

    // After a request only "Check again"; a recheck in flight disables it.
    manager->activationRequested.set(true);
    // Fetched anew, since the change of the request flag gives the banner other actions. The add
    // button must be gone at the same moment.
    QAbstractButton* check = banner(0)->button(Kind::checkAgain);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(banner(0)->button(Kind::addCamera), nullptr);
    QTest::mouseClick(check, Qt::LeftButton);
    settle();
    // The request is held and never answered, so the recheck is still in flight when the button's
    // text and state are read below.
    EXPECT_EQ(requests->count(upkeep::ServiceRequest::Kind::properties), 1u);
    EXPECT_TRUE(manager->isRechecking());
    check = banner(0)->button(Kind::checkAgain);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), QString::fromUtf8("Checking\u2026"));
    EXPECT_FALSE(check->isEnabled());

    // "Try again" installs: the banner goes while the camera service is being added.
    manager->isRechecking.set(false);
    manager->health.set(ExtensionHealth::failed);
    QTest::mouseClick(banner(0)->button(Kind::tryAgain), Qt::LeftButton);
    settle();
    EXPECT_EQ(requests->count(upkeep::ServiceRequest::Kind::activation), 1u);
    // The activation request isn't answered either, so the health stays at installing, which has
    // no banner.
    EXPECT_EQ(manager->health(), ExtensionHealth::installing);
    EXPECT_TRUE(headlines().empty());

    manager->health.set(ExtensionHealth::notInApplications);
    QTest::mouseClick(banner(0)->button(Kind::showInFiles), Qt::LeftButton);
    EXPECT_EQ(reveals, 1);
}

// Takes the button through the diagnostics states. The failure comes from a real attempt; sending
// and sent are set by hand, since no upload can succeed here.
TEST_F(ShellTest, TheCuesStoppedBannerSendsDiagnosticsAndRestartClearsIt) {
    build();
    model->cuesStopped.set(model::CuesStopped{model::CuesStopped::Kind::startup, "gave_up", ""});
    QAbstractButton* send = banner(0)->button(Kind::sendDiagnostics);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->text(), "Send diagnostics");
    // The upload fails without a diagnostics service, and the button offers another try.
    QTest::mouseClick(send, Qt::LeftButton);
    // The failure arrives in real time rather than on the manual clock, so it is polled, with a
    // settle in each round to deliver its events.
    ASSERT_TRUE(platform::testing::eventually([&] {
        settle();
        return model->diagnosticsState().kind == model::DiagnosticsState::Kind::failed;
    }));
    EXPECT_EQ(banner(0)->button(Kind::sendDiagnostics)->text(), "Couldn't send, try again");
    model->diagnosticsState.set({model::DiagnosticsState::Kind::sending, ""});
    EXPECT_FALSE(banner(0)->button(Kind::sendDiagnostics)->isEnabled());
    model->diagnosticsState.set({model::DiagnosticsState::Kind::sent, ""});
    EXPECT_EQ(banner(0)->button(Kind::sendDiagnostics), nullptr);
    std::vector<std::string> labels;
    // Once sent, the text is no longer on a button, so it is looked for among the banner's labels.
    for (const QLabel* label : banner(0)->findChildren<QLabel*>()) {
        labels.push_back(label->text().toStdString());
    }
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Diagnostics sent"), labels.end());

    QTest::mouseClick(banner(0)->button(Kind::restart), Qt::LeftButton);
    settle();
    // This model has no overlay engine. The click alone has to clear the stopped state, and the
    // banner goes with it.
    EXPECT_EQ(model->cuesStopped(), std::nullopt);
    EXPECT_TRUE(headlines().empty());
}

// Checks that the badge follows each value it depends on as soon as it is set, without a settle.
// The spoken value is checked along with it.
TEST_F(ShellTest, TheHomeBadgeFollowsReopensAndTheGettingStartedList) {
    AppShell& s = build();
    RailItem* home = s.rail().item(AppPage::home);
    onboarding->showsGettingStarted.set(true);
    EXPECT_EQ(home->look().badge, std::nullopt);  // on Home
    model->show(AppPage::studio);
    EXPECT_EQ(home->look().badge, "4");
    EXPECT_EQ(value(home), "4 steps left");
    // Two steps are done, but background is optional, so only callApp comes off: 4 - 1 = 3.
    onboarding->gettingStarted.set({agent::GettingStartedStep::callApp, agent::GettingStartedStep::background});
    EXPECT_EQ(home->look().badge, "3");
    // One app waiting to be reopened is enough to replace the count with "!", although three steps
    // are still left.
    reopen->afterUpdate.set({{"Zoom", std::nullopt}});
    EXPECT_EQ(home->look().badge, "!");
    EXPECT_EQ(value(home), "Needs attention");
    picture("shell-rail-badge");
    reopen->afterUpdate.set({});
    // Three steps are still open here, so the badge disappears because the list is hidden, not
    // because the count reached zero.
    onboarding->showsGettingStarted.set(false);
    EXPECT_EQ(home->look().badge, std::nullopt);
    EXPECT_EQ(value(home), "");
}

// The open state lives in the feedback model, and the popup and the entry's selected look follow
// it. The test goes both ways: clicks and open change the model and with it the popup, and hiding
// the popup has to close the model.
TEST_F(ShellTest, TheBuilderEntryOpensAndClosesTheFeedbackPanelInAPopup) {
    AppShell& s = build();
    RailItem* vuda = s.rail().vuda();
    ASSERT_NE(vuda, nullptr);
    EXPECT_EQ(vuda->accessibleName(), "Talk to Vuda");
    feedback->unread.set(-1);
    EXPECT_FALSE(vuda->look().dot);
    EXPECT_EQ(value(vuda), "");
    feedback->unread.set(2);
    EXPECT_TRUE(vuda->look().dot);
    EXPECT_EQ(value(vuda), "New message from Vuda");

    QTest::mouseClick(vuda, Qt::LeftButton);
    settle();
    EXPECT_TRUE(feedback->isOpen());
    ASSERT_NE(s.rail().popup(), nullptr);
    EXPECT_TRUE(s.rail().popup()->isVisible());
    EXPECT_EQ(s.rail().popup()->size(), QSize(360, 480));
    EXPECT_EQ(s.rail().popup()->panel()->objectName(), "feedbackPanel");
    EXPECT_TRUE(vuda->look().selected);
    // The second click on the same entry closes the panel. The popup object stays and is only
    // hidden, so it can still be asked whether it is visible.
    QTest::mouseClick(vuda, Qt::LeftButton);
    settle();
    EXPECT_FALSE(feedback->isOpen());
    EXPECT_FALSE(s.rail().popup()->isVisible());

    // An admin's inbox grows with the window; dismissing the popup closes the panel.
    feedback->isAdmin.set(true);
    EXPECT_EQ(vuda->accessibleName(), "Feedback inbox");
    EXPECT_EQ(value(vuda), "2 unread");
    // Opened through the model instead of a click, so the popup has to appear because of the
    // model's state alone.
    feedback->open(std::nullopt);
    settle();
    const QSize available = s.screen()->availableGeometry().size();
    // 1180 - 140 = 1040 and 640 - 96 = 544. The screen's size depends on the platform the test
    // runs on, so the expected size is cut to it as well.
    EXPECT_EQ(s.rail().popup()->size(), QSize(1040, 544).boundedTo(available));
    // Stands for a dismissal by the user. No settle follows, so the model has to be closed at
    // once.
    s.rail().popup()->hide();
    EXPECT_FALSE(feedback->isOpen());
}

// Writes an executable shell script, creating its folder when needed. The stream is a temporary
// that closes at the end of its statement. That matters: Linux refuses to execute a file that is
// still open for writing.
std::filesystem::path script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// Covers giving up and recovering with real processes. The engine has to report a startup failure
// through the model, the banner has to appear, and Restart has to clear it and launch a host that
// stays up.
TEST_F(ShellTest, ARendererThatCannotStartShowsTheBannerAndRestartBringsAWorkingOneUp) {
    // The real engine over a host that dies at once, five times; then a host that keeps running.
    std::filesystem::path host = script(root / "bin" / "dying-host", "exit 3");
    overlay::OverlayEngine::Setup setup;
    setup.channel = root / "run" / "overlay.frame";
    setup.clock = &clock;
    setup.appExecutable = root / "app" / "dorediz";
    // Captures the path by reference, so giving `host` another value later changes which program
    // the engine launches next. Other names get nullopt, so the variables of the machine running
    // the test have no effect.
    setup.environment = [&host](const char* name) -> std::optional<std::string> {
        if (std::string(name) == overlay::OverlayEngine::hostOverride) {
            return host.string();
        }
        return std::nullopt;
    };
    setup.log = [](const std::string&) {};
    auto owned = std::make_unique<overlay::OverlayEngine>(std::move(setup));
    // Taken before the pointer is moved into the model, which owns the engine from then on. The
    // reference is good only while the model keeps it.
    overlay::OverlayEngine& engine = *owned;
    build(std::move(owned));
    model->reconcileOverlaySurfaces();
    // Each death is seen in real time; the back-offs between launches pass on the test's clock.
    ASSERT_TRUE(platform::testing::eventually([&] {
        settle();
        clock.advance(std::chrono::seconds(5));
        return model->cuesStopped().has_value();
    }));
    EXPECT_EQ(model->cuesStopped()->kind, model::CuesStopped::Kind::startup);
    ASSERT_EQ(headlines(), std::vector<std::string>{"Cues aren't showing on your camera"});
    EXPECT_EQ(banner(0)->banner().detail, "dorediz couldn't start the renderer. Try restarting it.");
    ASSERT_NE(banner(0)->button(Kind::sendDiagnostics), nullptr);
    picture("shell-renderer-gave-up");

    // Has to be in place before the click on Restart. exec replaces the shell with sleep under the
    // same pid, so the pid the engine reports is the process that is killed at the end.
    host = script(root / "bin" / "working-host", "exec sleep 600");
    QTest::mouseClick(banner(0)->button(Kind::restart), Qt::LeftButton);
    settle();
    EXPECT_TRUE(headlines().empty());
    // The banner goes with the click, but launching a process takes real time, so the pid is
    // polled separately.
    ASSERT_TRUE(platform::testing::eventually([&] {
        settle();
        return engine.hostPid() > 0;
    }));
    const pid_t pid = engine.hostPid();
    // Signal 0 delivers nothing and only checks that the process exists, so the pid is known to
    // belong to a live process.
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_FALSE(model->cuesStopped());
    // The pid was copied beforehand because the lines below still need it after the model has
    // stopped.
    model->stop();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Goes through a folder already taken by another process: the engine must not launch a host, the
// banner must name the holder, and the engine must start by itself once the holder is gone.
TEST_F(ShellTest, WhileTheHeadlessJobShowsItsCuesTheBannerNamesItAndTheAppTakesOverOnceItEnds) {
    // scripts/run-cues holds the page folder when the app starts.
    overlay::testing::HeadlessJob job(root / "run", root / "job");
    ASSERT_TRUE(job.start());
    // The job has to be running before the app is built. Otherwise the engine could take the
    // folder first and there would be no conflict to show.
    ASSERT_TRUE(job.awaitRunning()) << job.standardError();
    const std::filesystem::path host = script(root / "bin" / "working-host", "exec sleep 600");
    overlay::OverlayEngine::Setup setup;
    setup.channel = root / "run" / "overlay.frame";
    setup.clock = &clock;
    setup.appExecutable = root / "app" / "dorediz";
    setup.environment = [&host](const char* name) -> std::optional<std::string> {
        if (std::string(name) == overlay::OverlayEngine::hostOverride) {
            return host.string();
        }
        return std::nullopt;
    };
    setup.log = [](const std::string&) {};
    auto owned = std::make_unique<overlay::OverlayEngine>(std::move(setup));
    overlay::OverlayEngine& engine = *owned;
    build(std::move(owned));
    model->reconcileOverlaySurfaces();
    settle();
    // Fatal, because the lines below read banner 0, which would throw if the list were empty.
    ASSERT_EQ(headlines(), std::vector<std::string>{"Cues aren't showing on your camera"});
    EXPECT_EQ(banner(0)->banner().detail, "Another dorediz overlay is already running (pid " +
                                              std::to_string(job.pid()) +
                                              "): scripts/run-cues. The cues come back here once it ends.");
    EXPECT_EQ(banner(0)->button(Kind::sendDiagnostics), nullptr) << "nothing to diagnose";
    ASSERT_NE(banner(0)->button(Kind::restart), nullptr);
    // 0 means the engine has no host. It must not have launched one beside the running job.
    EXPECT_EQ(engine.hostPid(), 0);
    picture("shell-cues-elsewhere");

    // Restart while it still runs: the banner stays.
    QTest::mouseClick(banner(0)->button(Kind::restart), Qt::LeftButton);
    settle();
    EXPECT_EQ(headlines(), std::vector<std::string>{"Cues aren't showing on your camera"});

    // Once it ends, the engine's next look takes the page: no click needed.
    job.stop();
    // The engine's retry runs on the manual clock, so nothing happens until it is moved on. One
    // full interval makes exactly the next look due.
    clock.advance(overlay::OverlayEngine::claimRetryInterval);
    settle();
    EXPECT_TRUE(headlines().empty());
    // The banner is gone as soon as the folder is taken, while the host still has to start in real
    // time, hence the polling.
    ASSERT_TRUE(platform::testing::eventually([&] {
        settle();
        return engine.hostPid() > 0;
    }));
    const pid_t pid = engine.hostPid();
    // Stopped before the process is killed, so that the engine is no longer running when its host
    // disappears.
    model->stop();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace dorediz::shell
