/*
 * Keeps the floating card and its ring in step with the call application in front. Onboarding
 * changes, window activation, a reopen, a new card size and a half-second timer all lead to
 * reconcile(), which reads the host and the onboarding afresh and either hides everything or
 * presents, marks and places the card. The scene it computes goes to state_ for the card, to the
 * spotlight as a ring and to place() as the window to stand beside. What the person did, such as
 * closing or dragging the card, is kept between passes until reset() clears it.
 */
#include "dorediz/Guide/CallAppGuide.h"

#include <algorithm>
#include <cmath>

#include "dorediz/Guide/CallAppIdentity.h"
#include "dorediz/Guide/GuidePlacement.h"
#include "dorediz/Model/TeamsMap.h"
#include "dorediz/Model/ZoomMap.h"
#include "platform/desktop/WindowList.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::guide {

using model::CallApp;
using model::GuideScene;
using model::ListedWindow;

namespace {

// The settings window is told by its size: a width of 803 is within the slack of 4, one of 805 is
// not, and the height has to reach 640.
constexpr double settingsWidth = 800;
constexpr double settingsSlack = 4;
constexpr double settingsMinHeight = 640;
constexpr double browserMinWidth = 320;
constexpr double browserMinHeight = 240;
constexpr double meetMenuMinWidth = 840;
constexpr double meetMenuMinHeight = 400;

// The list runs front to back, so the first match is the process's topmost normal window of that
// size. The pointer leads into the caller's vector and is good only while that vector lives
// unchanged.
const ListedWindow* browserWindow(const std::vector<ListedWindow>& windows, std::int32_t pid) {
    for (const ListedWindow& w : windows) {
        if (w.pid == pid && w.layer == 0 && w.frame.width() >= browserMinWidth && w.frame.height() >= browserMinHeight) {
            return &w;
        }
    }
    return nullptr;
}

}  // namespace

// The host and the onboarding are held by reference and have to outlive the guide, whose
// destructor still calls the host. parts.defaults is dereferenced and must be set.
CallAppGuide::CallAppGuide(GuideHost& host, GuideOnboarding& onboarding, Parts parts)
    : host_(host),
      onboarding_(onboarding),
      clock_(parts.clock ? *parts.clock : platform::Clock::system()),
      panel_(positionKey, *parts.defaults, std::move(parts.screens)),
      spotlight_(std::make_unique<surfaces::GuideSpotlight>()) {
    panel_.releasesDockWhenMoved = true;
    panel_.onPersonMove = [this] { moved_ = true; };
    // The first placement was made before the card had a height: redo it with the real one.
    panel_.onSizeChange = [this, guard = lifetime_.guard()](surfaces::PanelSize size) {
        if (size.width == 0 && size.height == 0) {
            return;
        }
        platform::MainThread::post([this, guard] {
            if (guard) {
                reconcile();
            }
        });
    };
    cancellables_ = onboarding_.observe([this] { changedLater(true); });
    // The guide looks right after it is made, whether or not the subscriptions said so.
    if (!lastChoice_) {
        // An observer called during observe() has already set lastChoice_ and posted its own pass,
        // so this one is for the silent case.
        changedLater(false);
    }
}

CallAppGuide::~CallAppGuide() {
    // Ends first, so that passes already posted and button callbacks still held by the view find
    // their guard down.
    lifetime_.end();
    cancellables_.clear();
    follow_.cancel();
    spotlight_->hide();
    panel_.dismiss();
    if (yielded_ && host_.previewYielded()) {
        host_.setPreviewYielded(false);
    }
}

// A stage, call-application or check change resets the guide; repeats of the same values do
// nothing.
void CallAppGuide::changedLater(bool onlyChanges) {
    const std::pair<model::OnboardingStage, std::optional<CallApp>> choice{onboarding_.stage(), onboarding_.callApp()};
    const std::optional<CallApp> check = onboarding_.checking();
    // The check is an optional inside an optional: the outer one is empty until the first call,
    // the inner one while no check runs. A check that starts with stage and choice unchanged turns
    // the inner value from none to an application and so counts as a change.
    const bool fresh = !lastChoice_ || *lastChoice_ != choice || !lastCheck_ || *lastCheck_ != check;
    lastChoice_ = choice;
    lastCheck_ = check;
    if (onlyChanges && !fresh) {
        return;
    }
    platform::MainThread::post([this, guard = lifetime_.guard()] {
        if (guard) {
            reset();
            reconcile();
        }
    });
}

// No reset here: a card the person closed or dragged stays so when they switch windows.
void CallAppGuide::activated() {
    reconcile();
}

void CallAppGuide::reopen() {
    reset();
    // Set after reset(), which clears it. As no other place sets it, meetScene() remembers a
    // meeting window only after a reopen.
    startedMeet_ = onboarding_.callApp() == CallApp::meet;
    reconcile();
}

// yielded_ is left alone, because the host's preview may still be paused and hide() has to know.
// The scene goes because zoomScene() reads the last step from it, and an old step 2 would count
// for the new run.
void CallAppGuide::reset() {
    closed_ = false;
    moved_ = false;
    pickedHere_ = false;
    meetCameras_.reset();
    startedMeet_ = false;
    meetWindow_.reset();
    chooserGapSince_.reset();
    clearScene();
}

void CallAppGuide::hide() {
    follow_.cancel();
    spotlight_->hide();
    if (panel_.panel() && panel_.panel()->isVisible()) {
        panel_.dismiss();
    }
    if (yielded_) {
        // Cleared before the host is called, so a hide() reached from those calls finds nothing
        // left to hand back.
        yielded_ = false;
        if (host_.previewYielded()) {
            host_.setPreviewYielded(false);
            host_.reconcilePreview(true);
        }
    }
}

void CallAppGuide::close() {
    if (onboarding_.checking()) {
        // The check's end resets and reconciles the guide through its subscription.
        onboarding_.closeCallCheck();
        return;
    }
    closed_ = true;
    hide();
}

void CallAppGuide::back() {
    if (onboarding_.callAppLeadsOn()) {
        onboarding_.finishCallApp();
    }
    host_.openMainWindow();
}

void CallAppGuide::startFollowing() {
    follow_.cancel();
    follow_ = platform::MainTimer::after(
        followInterval,
        [this, guard = lifetime_.guard()] {
            if (!guard) {
                return;
            }
            // The pass may hide the card (no timer then) or keep it up (the next tick).
            reconcile();
            // reconcile() may have presented the card anew and armed the timer itself; isPending()
            // keeps it from being armed a second time.
            if (panel_.panel() && panel_.panel()->isVisible() && !follow_.isPending()) {
                startFollowing();
            }
        },
        clock_);
}

void CallAppGuide::clearScene() {
    if (state_.scene()) {
        state_.scene.set(std::nullopt);
    }
}

void CallAppGuide::publishScene(const std::optional<GuideScene>& scene) {
    if (state_.scene() != scene) {
        state_.scene.set(scene);
    }
}

std::optional<QRectF> CallAppGuide::firstWindow(const std::vector<ListedWindow>& windows, std::int32_t pid) {
    for (const ListedWindow& w : windows) {
        if (w.pid == pid && w.layer >= 0 && w.layer <= platform::WindowList::modalPanelLevel &&
            w.frame.width() >= minimumWidth && w.frame.height() >= minimumHeight) {
            return w.frame;
        }
    }
    return std::nullopt;
}

std::optional<surfaces::PanelRect> CallAppGuide::panelRect(const QRectF& windowRect) const {
    // Rounds outwards to whole numbers: x 10.4 with width 100.2 ends at 110.6 and becomes x 10
    // with width 101.
    const QRect whole = windowRect.toAlignedRect();
    return panel_.toPanelRect({whole.x(), whole.y(), whole.width(), whole.height()});
}

void CallAppGuide::place(const std::optional<surfaces::PanelRect>& beside,
                         const std::optional<surfaces::PanelRect>& avoiding) {
    if (moved_) {
        return;
    }
    const std::optional<surfaces::PanelRect> frame = panel_.frame();
    const surfaces::PanelSize card = GuidePlacement::card(panel_.sized(), frame ? frame->height : 0);
    // A corner taken before the card had a height put its bottom below the screen's edge: the
    // first call with the real height takes it again.
    std::optional<surfaces::PanelPoint> current = panel_.dockTopRight;
    // Say the first pass runs with height 0 and docks at P, which unsizedCorner_ then holds. Once
    // the height is 300 and the card still docks at P, current is dropped and dockPoint() chooses
    // without it.
    if (!beside && current && current == unsizedCorner_ && card.height > 0) {
        current.reset();
    }
    const std::optional<surfaces::PanelPoint> point =
        GuidePlacement::dockPoint(beside, avoiding, card, current, panel_.panelScreens());
    if (!point) {
        return;
    }
    unsizedCorner_ = !beside && card.height == 0 ? point : std::nullopt;
    panel_.dockTopRight = *point;
    panel_.settle();
}

void CallAppGuide::reconcile() {
    // A running check goes before the stage and the chosen application: while it lasts, neither is
    // looked at.
    const std::optional<CallApp> checkApp = onboarding_.checking();
    const bool checking = checkApp.has_value();
    CallApp app = CallApp::other;
    if (checking) {
        app = *checkApp;
    } else {
        const std::optional<CallApp> chosen = onboarding_.callApp();
        if (onboarding_.stage() != model::OnboardingStage::callApp || !chosen) {
            hide();
            return;
        }
        app = *chosen;
    }
    if (closed_) {
        hide();
        return;
    }
    const std::optional<std::int32_t> front = host_.frontmost();
    if (!front) {
        hide();
        return;
    }
    const bool ownFront = *front == host_.ownPID();
    if (!checking && ownFront) {
        hide();
        return;
    }

    if (!panel_.panel() || !panel_.panel()->isVisible()) {
        const platform::Lifetime::Guard guard = lifetime_.guard();
        panel_.present(host_.makeView(
            panel_, state_,
            [this, guard] {
                if (guard) {
                    close();
                }
            },
            [this, guard] {
                if (guard) {
                    back();
                }
            }));
        startFollowing();
    }

    // While the card shows without a check the app's own preview pauses; a check needs it.
    if (yielded_ != !checking) {
        yielded_ = !checking;
    }
    // Compared with the host's own flag, so a pause set or lifted elsewhere is put right by the
    // next pass. When a check starts under a visible card, the flag goes from true to false and
    // the preview is reconciled with a forced restart.
    if (host_.previewYielded() != yielded_) {
        host_.setPreviewYielded(yielded_);
        host_.reconcilePreview(checking);
    }

    const std::vector<ListedWindow> windows = host_.windows();
    const auto besideFirstWindow = [&] {
        const std::optional<QRectF> window = ownFront ? std::nullopt : firstWindow(windows, *front);
        place(window ? panelRect(*window) : std::nullopt, std::nullopt);
    };
    if (checking) {
        spotlight_->hide();
        clearScene();
        besideFirstWindow();
        return;
    }

    const std::optional<model::RunningApp> application = host_.application(*front);
    const std::string identity = application ? application->bundleID : std::string();
    // Another application is in front: the card stays up without a window beside it. The published
    // scene is not cleared, so the card keeps its marked step and zoomScene() still finds it when
    // the call application returns.
    if (CallAppIdentity::hasIdentities(app) && !CallAppIdentity::isApp(app, identity)) {
        spotlight_->hide();
        place(std::nullopt, std::nullopt);
        return;
    }
    const std::optional<ReopenHint> hint = ReopenHint::make(application, app, host_.cameraSince(), host_.cameraReplaced());
    if (hint != state_.reopen()) {
        state_.reopen.set(hint);
    }

    std::optional<GuideScene> scene;
    switch (app) {
        case CallApp::zoom: scene = zoomScene(windows, *front); break;
        case CallApp::teams:
            scene = model::TeamsMap::scene(windows, *front, host_.ownPID(), onboarding_.callAppTicked());
            break;
        case CallApp::meet:
            if (CallAppIdentity::isMeetBrowser(identity)) {
                scene = meetScene(windows, *front, identity);
            }
            break;
        case CallApp::other: break;
    }
    if (!scene) {
        spotlight_->hide();
        clearScene();
        besideFirstWindow();
        return;
    }
    // Published only now, because zoomScene() reads state_ as the scene of the pass before.
    publishScene(scene);
    const std::optional<QRectF> target =
        scene->target ? std::optional<QRectF>(host_.spotlightRect(*scene->target)) : std::nullopt;
    spotlight_->show(target, scene->ring);
    // A click in the application's floating window puts it over the ring: back in front.
    spotlight_->keepInFront(windows, host_.ownPID());
    const std::optional<surfaces::PanelRect> avoiding =
        scene->target ? panelRect(scene->target->adjusted(-GuidePlacement::avoidGrowth, -GuidePlacement::avoidGrowth,
                                                          GuidePlacement::avoidGrowth, GuidePlacement::avoidGrowth))
                      : std::nullopt;
    place(scene->anchor ? panelRect(*scene->anchor) : std::nullopt, avoiding);
}

GuideScene CallAppGuide::zoomScene(const std::vector<ListedWindow>& windows, std::int32_t zoomPID) {
    if (!cameras_) {
        cameras_.emplace();
    }
    const bool settingsOpen = std::any_of(windows.begin(), windows.end(), [&](const ListedWindow& w) {
        return w.pid == zoomPID && w.layer == ListedWindow::floatingLevel &&
               std::abs(w.frame.width() - settingsWidth) <= settingsSlack && w.frame.height() >= settingsMinHeight;
    });
    bool opened = cameras_->openedSinceSettings(settingsOpen, host_.camerasHeld());
    const bool live = onboarding_.callAppTicked();
    // Picking our camera at the chooser stops the old one first: step 2 holds for a moment,
    // so the pick still finds the card at step 2 and rings the mirror setting.
    if (opened || !settingsOpen || live) {
        chooserGapSince_.reset();
    } else if (state_.scene() && state_.scene()->step == 2) {
        // With step 2 showing and the camera gone at second 100, opened stays true at 102.5 and
        // turns false at 103, as 3 is not less than 3. Steps count from 0, so step 2 is the third
        // line.
        if (!chooserGapSince_) {
            chooserGapSince_ = clock_.uptime();
        }
        opened = clock_.uptime() - *chooserGapSince_ < cameraSwapGrace;
    }
    if (!settingsOpen) {
        pickedHere_ = false;
    } else if (live && state_.scene() && state_.scene()->step == 2) {
        // Judged by the step of the last pass, then held until the settings window closes or
        // reset() runs, even after the step has moved on.
        pickedHere_ = true;
    }
    return model::ZoomMap::scene(windows, zoomPID, host_.ownPID(), opened, live, pickedHere_);
}

GuideScene CallAppGuide::meetScene(const std::vector<ListedWindow>& windows, std::int32_t browserPID,
                                   const std::string& browser) {
    if (!meetCameras_) {
        meetCameras_.emplace();
    }
    const bool opened = meetCameras_->openedSinceSettings(true, host_.camerasHeld());
    const ListedWindow* window = browserWindow(windows, browserPID);
    // The browser window found once a camera has opened is kept by number, so a later switch to
    // another window does not move the ring there. An off-centre browser gets none, since the
    // menu's place is measured from the centre line.
    if (opened && startedMeet_ && !meetWindow_ && !CallAppIdentity::isOffCentreBrowser(browser)) {
        meetWindow_ = window ? std::optional<std::int64_t>(window->number) : std::nullopt;
    }
    GuideScene scene;
    if (window) {
        scene.anchor = window->frame;
    }
    if (onboarding_.callAppTicked()) {
        return scene;
    }
    if (!opened) {
        scene.step = 0;
        return scene;
    }
    scene.step = 1;
    scene.inMeeting = true;
    if (!meetWindow_) {
        return scene;
    }
    const auto meeting = std::find_if(windows.begin(), windows.end(), [&](const ListedWindow& w) {
        return w.number == *meetWindow_ && w.pid == browserPID;
    });
    if (meeting == windows.end()) {
        return scene;
    }
    const QRectF& frame = meeting->frame;
    if (frame.width() < meetMenuMinWidth || frame.height() < meetMenuMinHeight) {
        return scene;
    }
    // The camera menu: 196 left of the window's centre line, 68 above its bottom edge.
    const QRectF spot(frame.x() + frame.width() / 2 - 196, frame.y() + frame.height() - 68, 50, 52);
    // In a window at 100, 50 of 1200 × 800 the spot starts at 100 + 600 - 196 = 504 and 50 + 800 -
    // 68 = 782. When unhidden() gives no rectangle, the step stays without a ring.
    if (const std::optional<QRectF> shown = ListedWindow::unhidden(spot, *meeting, windows, host_.ownPID())) {
        scene.target = *shown;
        scene.ring = model::GuideRing::step(1);
    }
    return scene;
}

}  // namespace dorediz::guide
