#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dorediz/Guide/CallAppGuideState.h"
#include "dorediz/Model/CameraUse.h"
#include "dorediz/Model/ListedWindow.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Surfaces/FloatingPanelController.h"
#include "dorediz/Surfaces/GuideSpotlight.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::guide {

// The onboarding as the guide reads and drives it.
class GuideOnboarding {
  public:
    virtual ~GuideOnboarding() = default;
    virtual model::OnboardingStage stage() const = 0;
    virtual std::optional<model::CallApp> callApp() const = 0;
    // The running check's call application; none while no check runs.
    virtual std::optional<model::CallApp> checking() const = 0;
    // An application took the virtual camera during the call-app stage.
    virtual bool callAppTicked() const = 0;
    virtual bool callAppLeadsOn() const = 0;
    virtual void finishCallApp() = 0;
    virtual void closeCallCheck() = 0;
    // `changed` after the stage, the chosen application or the check changes.
    virtual std::vector<model::Subscription> observe(std::function<void()> changed) = 0;
};

// The desktop and the app model as the guide sees them.
class GuideHost {
  public:
    virtual ~GuideHost() = default;
    // The on-screen windows, front to back, read once per reconcile.
    virtual std::vector<model::ListedWindow> windows() = 0;
    // The process owning the active window.
    virtual std::optional<std::int32_t> frontmost() = 0;
    virtual std::optional<model::RunningApp> application(std::int32_t pid) = 0;
    virtual std::int32_t ownPID() const = 0;
    // The cameras running in other processes (CameraUse::held).
    virtual std::set<std::string> camerasHeld() = 0;
    // The rectangle in the y-up form the spotlight takes.
    virtual QRectF spotlightRect(const QRectF& windowRect) = 0;
    virtual bool previewYielded() const = 0;
    virtual void setPreviewYielded(bool yielded) = 0;
    virtual void reconcilePreview(bool forceRestart) = 0;
    virtual void openMainWindow() = 0;
    virtual std::optional<platform::Clock::WallTime> cameraSince() const = 0;
    virtual bool cameraReplaced() const = 0;
    // The card the panel hosts; `close` and `back` are the guide's.
    virtual std::unique_ptr<QWidget> makeView(surfaces::FloatingPanelController& panel, CallAppGuideState& state,
                                              std::function<void()> close, std::function<void()> back) = 0;
};

// The floating card that stands beside the call application's window while the person picks
// the virtual camera there, and rings the control to click. It follows the window by reading
// the window list every half second while the card is up. Main thread only; every callback
// holds it weakly.
class CallAppGuide final : public onboarding::CallAppGuideControl {
  public:
    static constexpr const char* positionKey = "callAppGuide.topRight";
    static constexpr platform::Clock::Duration followInterval = std::chrono::milliseconds(500);
    // A window the card stands beside during a check or for another application.
    static constexpr double minimumWidth = 240;
    static constexpr double minimumHeight = 160;
    // How long step 2 outlasts the camera stopping: a call application closes the old camera
    // before it opens ours, and the tour hears of ours only on its next activity read.
    static constexpr platform::Clock::Duration cameraSwapGrace = std::chrono::seconds(3);

    struct Parts {
        platform::Defaults* defaults = nullptr;  // required: the panel's remembered corner
        surfaces::FloatingPanelController::Screens screens = surfaces::FloatingPanelController::applicationScreens;
        platform::Clock* clock = nullptr;        // default Clock::system()
    };

    CallAppGuide(GuideHost& host, GuideOnboarding& onboarding, Parts parts);
    ~CallAppGuide() override;
    CallAppGuide(const CallAppGuide&) = delete;
    CallAppGuide& operator=(const CallAppGuide&) = delete;

    void reopen() override;
    void hide() override;
    // The active window changed.
    void activated();
    // The card's close and back buttons.
    void close();
    void back();

    surfaces::FloatingPanelController& panel() { return panel_; }
    surfaces::GuideSpotlight& spotlight() { return *spotlight_; }
    CallAppGuideState& state() { return state_; }
    bool shown() const { return panel_.panel() && panel_.panel()->isVisible(); }
    bool following() const { return follow_.isPending(); }
    bool moved() const { return moved_; }
    bool closed() const { return closed_; }
    bool yielded() const { return yielded_; }
    bool pickedHere() const { return pickedHere_; }
    std::optional<std::int64_t> meetWindow() const { return meetWindow_; }

    // One pass over the window list: whether the card shows, its scene and its place.
    void reconcile();

  private:
    void reset();
    void startFollowing();
    void place(const std::optional<surfaces::PanelRect>& beside, const std::optional<surfaces::PanelRect>& avoiding);
    model::GuideScene zoomScene(const std::vector<model::ListedWindow>& windows, std::int32_t zoomPID);
    model::GuideScene meetScene(const std::vector<model::ListedWindow>& windows, std::int32_t browserPID,
                                const std::string& browser);
    void clearScene();
    void publishScene(const std::optional<model::GuideScene>& scene);
    // A rectangle of the window list in the panel's points.
    std::optional<surfaces::PanelRect> panelRect(const QRectF& windowRect) const;
    // The process's first window between the normal and the modal-panel level of at least
    // 240 × 160.
    static std::optional<QRectF> firstWindow(const std::vector<model::ListedWindow>& windows, std::int32_t pid);
    void changedLater(bool resetFirst);

    GuideHost& host_;
    GuideOnboarding& onboarding_;
    platform::Clock& clock_;
    surfaces::FloatingPanelController panel_;
    CallAppGuideState state_;
    std::unique_ptr<surfaces::GuideSpotlight> spotlight_;
    std::optional<model::CameraUse> cameras_;
    // Since when no camera has run while the card showed step 2.
    std::optional<platform::Clock::TimePoint> chooserGapSince_;
    std::vector<model::Subscription> cancellables_;
    platform::MainTimer follow_;
    bool closed_ = false;
    bool moved_ = false;
    bool pickedHere_ = false;
    std::optional<model::CameraUse> meetCameras_;
    bool startedMeet_ = false;
    std::optional<std::int64_t> meetWindow_;
    bool yielded_ = false;
    std::optional<surfaces::PanelPoint> unsizedCorner_;
    // What the subscriptions last saw, to drop repeats.
    std::optional<std::pair<model::OnboardingStage, std::optional<model::CallApp>>> lastChoice_;
    std::optional<std::optional<model::CallApp>> lastCheck_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::guide
