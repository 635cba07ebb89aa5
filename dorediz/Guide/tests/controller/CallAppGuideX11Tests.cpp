// The guide's reconcile passes on a private Xvfb display with openbox: windows of
// tools/x11-window copies named after the call applications, the desktop's own window list and
// /proc, a recording onboarding in place of the tour, and the follow timer on a manual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Guide/DesktopGuideHost.h"
#include "dorediz/Model/DesktopRunningApps.h"
#include "platform/desktop/WindowList.h"
#include "platform/desktop/tests/x11/TestWindow.h"
#include "platform/system/Defaults.h"

namespace dorediz::guide {
namespace {

using model::CallApp;
using model::ListedWindow;
using model::OnboardingStage;
using platform::testing::eventually;
using platform::testing::runTool;
using platform::testing::TestWindow;
using surfaces::PanelPoint;

constexpr int screenWidth = 1280;
constexpr int screenHeight = 800;

template <typename Condition>
bool pumpUntil(Condition condition) {
    return eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    });
}

void pump() {
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The tour as the guide sees it, with every call the guide makes written down.
class RecordingOnboarding final : public GuideOnboarding {
  public:
    OnboardingStage stageNow = OnboardingStage::callApp;
    std::optional<CallApp> chosen;
    std::optional<CallApp> check;
    bool ticked = false;
    bool leadsOn = true;
    std::vector<std::string> calls;

    OnboardingStage stage() const override { return stageNow; }
    std::optional<CallApp> callApp() const override { return chosen; }
    std::optional<CallApp> checking() const override { return check; }
    bool callAppTicked() const override { return ticked; }
    bool callAppLeadsOn() const override { return leadsOn; }
    void finishCallApp() override { calls.push_back("finishCallApp"); }
    void closeCallCheck() override {
        calls.push_back("closeCallCheck");
        check.reset();
        changed();
    }
    std::vector<model::Subscription> observe(std::function<void()> handler) override {
        changed_ = std::move(handler);
        changed_();
        return {};
    }
    void changed() {
        if (changed_) {
            changed_();
        }
    }

  private:
    std::function<void()> changed_;
};

// A plain card of a fixed size in the guide's panel.
class CardStandIn final : public QWidget {
  public:
    QSize sizeHint() const override { return {300, 200}; }
};

// The real desktop with the app model's half recorded; the window list and the frontmost
// process can be pinned for the geometry tables.
class RecordingHost final : public DesktopGuideHost {
  public:
    using DesktopGuideHost::DesktopGuideHost;
    std::optional<std::vector<ListedWindow>> listed;
    std::optional<std::int32_t> front;
    std::set<std::string> held;
    bool yielded = false;
    std::vector<std::string> calls;
    int views = 0;

    int reads = 0;
    std::vector<ListedWindow> windows() override {
        ++reads;
        return listed ? *listed : DesktopGuideHost::windows();
    }
    std::optional<std::int32_t> frontmost() override { return front ? front : DesktopGuideHost::frontmost(); }
    std::set<std::string> camerasHeld() override { return held; }
    bool previewYielded() const override { return yielded; }
    void setPreviewYielded(bool on) override {
        yielded = on;
        calls.push_back(on ? "yield" : "unyield");
    }
    void reconcilePreview(bool forceRestart) override {
        calls.push_back(forceRestart ? "reconcilePreview restart" : "reconcilePreview");
    }
    void openMainWindow() override { calls.push_back("openMainWindow"); }
    std::optional<platform::Clock::WallTime> cameraSince() const override { return std::nullopt; }
    bool cameraReplaced() const override { return false; }
    std::unique_ptr<QWidget> makeView(surfaces::FloatingPanelController&, CallAppGuideState&,
                                      std::function<void()> closeCard, std::function<void()> backCard) override {
        ++views;
        close = std::move(closeCard);
        back = std::move(backCard);
        return std::make_unique<CardStandIn>();
    }
    std::function<void()> close;
    std::function<void()> back;
};

bool managerRuns() {
    return runTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
}

class CallAppGuideX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb" || QStandardPaths::findExecutable("xdotool").isEmpty() ||
            !managerRuns()) {
            GTEST_SKIP() << "needs an X display with a window manager (scripts/with-services \"xvfb wm\")";
        }
        folder = std::filesystem::temp_directory_path() /
                 ("dorediz-guide-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "bin");
        std::filesystem::create_directories(folder / "applications");
        // Copies named as the call applications' executables are, so /proc names them so.
        for (const char* name : {"zoom", "chromium", "notes"}) {
            std::filesystem::copy_file(DOREDIZ_X11_WINDOW, folder / "bin" / name);
        }
        defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz", folder / "defaults");
        apps = std::make_unique<model::DesktopRunningApps>(
            platform::RunningApplications::Options{"/proc", {folder / "applications"}, &list});
        host = std::make_unique<RecordingHost>(list, apps.get());
    }
    void TearDown() override {
        guide.reset();
        host.reset();
        pump();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    void makeGuide() {
        CallAppGuide::Parts parts;
        parts.defaults = defaults.get();
        parts.clock = &clock;
        parts.screens = [] {
            return std::vector<surfaces::FloatingPanelController::DeviceScreen>{
                {{0, 0, screenWidth, screenHeight}, {0, 0, screenWidth, screenHeight}}};
        };
        guide = std::make_unique<CallAppGuide>(*host, onboarding, std::move(parts));
        pump();
    }

    std::unique_ptr<TestWindow> open(const char* program, const QStringList& arguments) {
        auto window = std::make_unique<TestWindow>(arguments, QString::fromStdString((folder / "bin" / program).string()));
        EXPECT_NE(window->id(), 0u);
        activate(*window);
        return window;
    }

    void activate(const TestWindow& window) {
        runTool("xdotool", {"windowactivate", "--sync", window.hexID()});
        EXPECT_TRUE(pumpUntil([&] { return list.frontmost() == window.pid(); }));
    }

    // The window's frame as the window list has it (decorations included).
    QRectF frameOf(const TestWindow& window) {
        std::optional<QRectF> frame;
        pumpUntil([&] {
            for (const ListedWindow& w : ListedWindow::onScreen()) {
                if (w.pid == window.pid() && w.layer < ListedWindow::dockLevel) {
                    frame = w.frame;
                    return true;
                }
            }
            return false;
        });
        return frame.value_or(QRectF());
    }

    // Where the card stands beside a window with room on its left: 12 points away, tops level.
    static PanelPoint leftOf(const QRectF& frame) {
        return {frame.x() - 12, std::min<double>(screenHeight, screenHeight - frame.y())};
    }

    // A guide for `app` with a window of `program` in front, whose window list the test lists.
    std::unique_ptr<TestWindow> pinnedInFront(const char* program, CallApp app) {
        auto window = open(program, {"--size", "400x300", "--at", "40,40"});
        onboarding.chosen = app;
        host->front = window->pid();
        makeGuide();
        return window;
    }

    // A follow tick: the timer fires and the pass runs.
    void tick() {
        clock.advance(CallAppGuide::followInterval);
        pump();
    }

    std::filesystem::path folder;
    platform::ManualClock clock;
    platform::WindowList list;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<model::DesktopRunningApps> apps;
    std::unique_ptr<RecordingHost> host;
    RecordingOnboarding onboarding;
    std::unique_ptr<CallAppGuide> guide;
};

TEST_F(CallAppGuideX11, StaysHiddenWithoutACheckOutsideTheCallAppStageEvenWithACallAppChosen) {
    auto notes = open("notes", {"--size", "600x400", "--at", "400,100"});
    onboarding.stageNow = OnboardingStage::practice;
    onboarding.chosen = CallApp::zoom;
    makeGuide();
    EXPECT_FALSE(guide->shown());
    EXPECT_FALSE(guide->following());
    tick();
    EXPECT_FALSE(guide->shown());
    EXPECT_TRUE(host->calls.empty());

    // The stage moving on to the call app brings the card up.
    onboarding.stageNow = OnboardingStage::callApp;
    onboarding.changed();
    EXPECT_TRUE(pumpUntil([&] { return guide->shown(); }));
    EXPECT_TRUE(guide->following());
}

TEST_F(CallAppGuideX11, ThisAppInFrontHidesTheCardUnlessACheckRunsThenItStandsBesideNothing) {
    onboarding.chosen = CallApp::zoom;
    host->front = host->ownPID();
    makeGuide();
    EXPECT_FALSE(guide->shown());

    onboarding.check = CallApp::zoom;
    onboarding.changed();
    ASSERT_TRUE(pumpUntil([&] { return guide->shown() && guide->panel().sized(); }));
    // No window: the main screen's bottom-left corner, 12 in, with the card's real height.
    EXPECT_EQ(guide->panel().dockTopRight, (PanelPoint{12 + 300, 12 + 200}));
    EXPECT_FALSE(guide->spotlight().shown());
    // A running check keeps the app's own preview going.
    EXPECT_FALSE(host->yielded);
}

TEST_F(CallAppGuideX11, ZoomChosenWithAnotherAppInFrontShowsTheCardWithoutTheRing) {
    auto notes = open("notes", {"--size", "600x400", "--at", "400,100"});
    onboarding.chosen = CallApp::zoom;
    makeGuide();
    ASSERT_TRUE(pumpUntil([&] { return guide->shown() && guide->panel().sized(); }));
    EXPECT_FALSE(guide->spotlight().shown());
    EXPECT_EQ(guide->panel().dockTopRight, (PanelPoint{12 + 300, 12 + 200}));
    EXPECT_EQ(host->calls, (std::vector<std::string>{"yield", "reconcilePreview"}));

    // A card with a place keeps it while the other app stays in front.
    guide->panel().dockTopRight = PanelPoint{900, 700};
    tick();
    EXPECT_EQ(guide->panel().dockTopRight, (PanelPoint{900, 700}));
}

TEST_F(CallAppGuideX11, AFrontmostProcessThatHasExitedPlacesTheCardBesideNothingFromOneReadOfTheList) {
    // A process that is gone by the time the guide asks who it is.
    QProcess gone;
    gone.start("true", {});
    ASSERT_TRUE(gone.waitForFinished(5000));
    auto notes = open("notes", {"--size", "600x400", "--at", "400,100"});
    onboarding.chosen = CallApp::zoom;
    host->front = std::int32_t(gone.processId());
    makeGuide();
    ASSERT_TRUE(pumpUntil([&] { return guide->shown() && guide->panel().sized(); }));
    EXPECT_FALSE(guide->spotlight().shown());
    EXPECT_EQ(guide->panel().dockTopRight, (PanelPoint{12 + 300, 12 + 200}));
    pump();
    const int before = host->reads;
    guide->reconcile();
    EXPECT_EQ(host->reads, before + 1);
}

TEST_F(CallAppGuideX11, ZoomInFrontRingsTheGearOfItsMainWindowAndTheCardStandsBesideIt) {
    auto zoom = open("zoom", {"--size", "700x660", "--at", "420,40"});
    onboarding.chosen = CallApp::zoom;
    makeGuide();
    ASSERT_TRUE(pumpUntil([&] { return guide->shown() && guide->spotlight().shown(); }));
    const QRectF frame = frameOf(*zoom);
    ASSERT_TRUE(guide->state().scene());
    EXPECT_EQ(guide->state().scene()->step, 0);
    EXPECT_EQ(guide->state().scene()->anchor, frame);
    EXPECT_EQ(guide->spotlight().shown()->second, model::GuideRing::step(0));
    EXPECT_TRUE(pumpUntil([&] { return guide->panel().dockTopRight == leftOf(frame); }))
        << guide->panel().dockTopRight->x << ", " << guide->panel().dockTopRight->y;

    // Another application in front: the ring goes, the card stays.
    auto notes = open("notes", {"--size", "400x300", "--at", "40,40"});
    guide->activated();
    EXPECT_FALSE(guide->spotlight().shown());
    EXPECT_EQ(guide->panel().dockTopRight, leftOf(frame));
}

TEST_F(CallAppGuideX11, MeetChosenWithANonBrowserInFrontClearsTheSceneAndStandsBesideThatWindow) {
    auto chromium = open("chromium", {"--size", "900x500", "--at", "360,60"});
    onboarding.chosen = CallApp::meet;
    makeGuide();
    ASSERT_TRUE(pumpUntil([&] { return guide->shown() && guide->state().scene(); }));
    EXPECT_EQ(guide->state().scene()->step, 0);

    auto notes = open("notes", {"--size", "500x400", "--at", "500,200"});
    guide->activated();
    EXPECT_EQ(guide->state().scene(), std::nullopt);
    EXPECT_FALSE(guide->spotlight().shown());
    const QRectF frame = frameOf(*notes);
    EXPECT_TRUE(pumpUntil([&] { return guide->panel().dockTopRight == leftOf(frame); }));
}

TEST_F(CallAppGuideX11, ClosingDuringACheckEndsTheCheckAndWithoutOneKeepsTheCardHiddenUntilAReset) {
    auto notes = open("notes", {"--size", "600x400", "--at", "400,100"});
    onboarding.chosen = CallApp::zoom;
    onboarding.check = CallApp::zoom;
    makeGuide();
    ASSERT_TRUE(pumpUntil([&] { return guide->shown(); }));
    host->close();
    EXPECT_EQ(onboarding.calls, (std::vector<std::string>{"closeCallCheck"}));
    EXPECT_FALSE(guide->closed());
    // The check's end resets and reconciles: the step card shows on.
    pump();
    EXPECT_TRUE(guide->shown());

    host->close();
    EXPECT_TRUE(guide->closed());
    EXPECT_FALSE(guide->shown());
    EXPECT_FALSE(guide->following());
    EXPECT_FALSE(host->yielded);
    tick();
    guide->activated();
    EXPECT_FALSE(guide->shown());
    // The same values again are no change.
    onboarding.changed();
    pump();
    EXPECT_FALSE(guide->shown());

    struct Case {
        const char* name;
        std::function<void()> reset;
    };
    const Case cases[] = {
        {"the call application changes", [&] { onboarding.chosen = CallApp::teams; onboarding.changed(); }},
        {"a check starts", [&] { onboarding.check = CallApp::teams; onboarding.changed(); }},
        {"the step reopens it", [&] { guide->reopen(); }},
        {"the stage changes", [&] {
             onboarding.stageNow = OnboardingStage::nextCall;
             onboarding.changed();
             pump();
             onboarding.stageNow = OnboardingStage::callApp;
             onboarding.changed();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onboarding.check.reset();
        onboarding.changed();
        pump();
        host->close();
        ASSERT_FALSE(guide->shown());
        c.reset();
        EXPECT_TRUE(pumpUntil([&] { return guide->shown(); }));
    }
}

TEST_F(CallAppGuideX11, TheBackButtonFinishesALeadingStepAndOpensTheMainWindow) {
    auto notes = open("notes", {"--size", "600x400", "--at", "400,100"});
    onboarding.chosen = CallApp::other;
    makeGuide();
    ASSERT_TRUE(pumpUntil([&] { return guide->shown(); }));
    host->back();
    onboarding.leadsOn = false;
    host->back();
    EXPECT_EQ(onboarding.calls, (std::vector<std::string>{"finishCallApp"}));
    EXPECT_EQ(std::count(host->calls.begin(), host->calls.end(), "openMainWindow"), 2);
}

TEST_F(CallAppGuideX11, AWindowOfAtLeast240By160QualifiesToStandBeside) {
    auto notes = pinnedInFront("notes", CallApp::other);
    struct Case {
        double width;
        double height;
        int layer;
        bool beside;
    };
    const Case cases[] = {{240, 160, 0, true},
                          {239, 160, 0, false},
                          {240, 159, 0, false},
                          {240, 160, ListedWindow::floatingLevel, true},
                          {240, 160, 8, true},
                          {240, 160, 9, false},
                          {240, 160, -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.width)) + "x" + std::to_string(int(c.height)) + " at layer " +
                     std::to_string(c.layer));
        const QRectF frame(500, 300, c.width, c.height);
        host->listed = std::vector<ListedWindow>{{3, notes->pid(), c.layer, frame}};
        guide->reopen();
        guide->panel().dockTopRight = PanelPoint{1000, 700};
        guide->activated();
        EXPECT_EQ(guide->panel().dockTopRight, c.beside ? leftOf(frame) : (PanelPoint{1000, 700}));
    }
}

TEST_F(CallAppGuideX11, ZoomsSettingsWindowCountsWithinFourOf800AndFromHeight640) {
    auto zoom = pinnedInFront("zoom", CallApp::zoom);
    const ListedWindow main{1, zoom->pid(), 0, QRectF(100, 60, 700, 660)};
    struct Case {
        double width;
        double height;
        bool open;
    };
    const Case cases[] = {{804, 640, true}, {796, 640, true}, {800, 900, true}, {805, 640, false},
                          {795, 640, false}, {800, 639, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.width)) + "x" + std::to_string(int(c.height)));
        const ListedWindow settings{2, zoom->pid(), ListedWindow::floatingLevel, QRectF(300, 80, c.width, c.height)};
        host->listed = std::vector<ListedWindow>{settings, main};
        guide->reconcile();
        ASSERT_TRUE(guide->state().scene());
        // Step 1 rings "Video" in the settings window; closed, step 0 the main window's gear.
        EXPECT_EQ(guide->state().scene()->step, c.open ? 1 : 0);
        EXPECT_EQ(guide->state().scene()->anchor, c.open ? settings.frame : main.frame);
    }
}

// Picking our camera in Zoom's chooser closes the old camera before ours opens, and the tour
// hears of ours a moment later; leaving the video settings closes the camera for good.
TEST_F(CallAppGuideX11, Step2OutlastsACameraSwapAtTheChooserSoThePickRingsTheMirror) {
    auto zoom = pinnedInFront("zoom", CallApp::zoom);
    const ListedWindow main{1, zoom->pid(), 0, QRectF(100, 60, 700, 660)};
    const ListedWindow settings{2, zoom->pid(), ListedWindow::floatingLevel, QRectF(300, 80, 800, 660)};
    const QRectF video(300 + 10, 80 + 142, 210, 36);
    const QRectF chooser(300 + 349, 80 + 458, 237, 34);
    const QRectF mirror(300 + 467, 80 + 506, 182, 19);
    struct Case {
        const char* name;
        platform::Clock::Duration gap;  // from the old camera stopping to the tour's tick
        bool ticks;
        int stepInGap;
        QRectF targetInGap;
    };
    const Case cases[] = {
        {"the pick heard at once", std::chrono::milliseconds(0), true, 2, chooser},
        {"the pick heard late", CallAppGuide::cameraSwapGrace - std::chrono::milliseconds(100), true, 2, chooser},
        {"the camera closed for good", CallAppGuide::cameraSwapGrace, false, 1, video},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onboarding.ticked = false;
        host->held = {};
        host->listed = std::vector<ListedWindow>{settings, main};
        guide->reopen();
        ASSERT_TRUE(guide->state().scene());
        ASSERT_EQ(guide->state().scene()->step, 1);
        host->held = {"camera-1"};
        guide->reconcile();
        ASSERT_EQ(guide->state().scene()->step, 2);

        host->held = {};
        guide->reconcile();
        clock.advance(c.gap);
        guide->reconcile();
        EXPECT_EQ(guide->state().scene()->step, c.stepInGap);
        EXPECT_EQ(guide->state().scene()->target, c.targetInGap);

        onboarding.ticked = c.ticks;
        guide->reconcile();
        EXPECT_EQ(guide->pickedHere(), c.ticks);
        if (c.ticks) {
            EXPECT_EQ(guide->state().scene()->target, mirror);
            EXPECT_EQ(guide->state().scene()->ring, model::GuideRing::mirror());
            // Once picked, the old camera staying closed changes nothing.
            clock.advance(CallAppGuide::cameraSwapGrace);
            guide->reconcile();
            EXPECT_EQ(guide->state().scene()->target, mirror);
        }
    }
}

TEST_F(CallAppGuideX11, AMeetWindowNarrowerThan840ShowsStep1WithoutARing) {
    auto chromium = pinnedInFront("chromium", CallApp::meet);
    struct Case {
        double width;
        bool ring;
    };
    const Case cases[] = {{840, true}, {839, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.width)));
        host->held = {};
        host->listed = std::vector<ListedWindow>{{7, chromium->pid(), 0, QRectF(100, 50, c.width, 600)}};
        guide->reopen();
        ASSERT_TRUE(guide->state().scene());
        EXPECT_EQ(guide->state().scene()->step, 0);
        // A camera starts: the meeting window is remembered and step 1 shows.
        host->held = {"camera-1"};
        guide->reconcile();
        ASSERT_TRUE(guide->state().scene());
        EXPECT_EQ(guide->state().scene()->step, 1);
        EXPECT_EQ(guide->meetWindow(), 7);
        EXPECT_EQ(guide->state().scene()->ring.has_value(), c.ring);
        if (c.ring) {
            EXPECT_EQ(guide->state().scene()->target, QRectF(100 + c.width / 2 - 196, 50 + 600 - 68, 50, 52));
        }
    }
}

TEST_F(CallAppGuideX11, AfterThePersonDragsTheCardNothingIsPlacedUntilAReset) {
    auto zoom = open("zoom", {"--size", "700x660", "--at", "420,40"});
    onboarding.chosen = CallApp::zoom;
    makeGuide();
    ASSERT_TRUE(pumpUntil([&] { return guide->shown() && guide->panel().sized(); }));
    // The panel's own report of a move by the person.
    guide->panel().onPersonMove();
    guide->panel().dockTopRight.reset();
    EXPECT_TRUE(guide->moved());
    tick();
    EXPECT_EQ(guide->panel().dockTopRight, std::nullopt);
    guide->reopen();
    EXPECT_FALSE(guide->moved());
    EXPECT_EQ(guide->panel().dockTopRight, leftOf(frameOf(*zoom)));
}

TEST_F(CallAppGuideX11, HidingUndoesThePreviewYieldWithARestart) {
    auto notes = open("notes", {"--size", "600x400", "--at", "400,100"});
    onboarding.chosen = CallApp::zoom;
    makeGuide();
    ASSERT_TRUE(pumpUntil([&] { return guide->shown(); }));
    EXPECT_TRUE(host->yielded);
    onboarding.stageNow = OnboardingStage::nextCall;
    onboarding.changed();
    EXPECT_TRUE(pumpUntil([&] { return !guide->shown(); }));
    EXPECT_FALSE(host->yielded);
    EXPECT_EQ(host->calls,
              (std::vector<std::string>{"yield", "reconcilePreview", "unyield", "reconcilePreview restart"}));
}

}  // namespace
}  // namespace dorediz::guide
