#pragma once

// The app's one handle on the installation of the camera service (`dorediz-camera`, the user
// unit "dorediz-camera.service"). It never talks to the service process: it asks the service
// manager, through ServiceRequests, to describe, add or remove the camera service this app
// carries, and publishes what it learns as a health value and one status line. It records
// when the camera process last came up ("extension.cameraSince", "extension.cameraReplaced"),
// keeps a newer camera waiting while the running one is held by a call, and before a running
// camera of another build is replaced has the camera helper stop it (the hand-off), whose
// report goes to onCameraSwap once the activation has an outcome.
//
// Everything here belongs to the main thread. Probes and removals answer there; activations
// answer on the "com.revudizer.dorediz.camera-activation" queue through ActivationRelay, which
// hops every answer to the main thread except the replacement question, answered on the queue
// after the hand-off (the helper must never run on the main thread).
//
// Where `systemctl --user` reaches no manager the requests run the camera service as this
// app's own child (CameraChild): the manager publishes that in `cameraHost`, the helper's
// hand-off and kick act on that child, and the child ends with the manager.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dorediz/Model/CameraHelper.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Telemetry/CameraSwapReport.h"
#include "dorediz/Upkeep/CameraChild.h"
#include "dorediz/Upkeep/InstallLocation.h"
#include "dorediz/Upkeep/ServiceRequests.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::upkeep {

class SystemExtensionManager;

// What outlives the manager for answers still on their way: the manager itself (main thread
// only, gone with it) and what the hand-off needs on the activation queue.
struct ManagerLink {
    SystemExtensionManager* manager = nullptr;
    struct HandOff {
        std::shared_ptr<const model::CameraHelper> helper;
        std::filesystem::path activity;  // "activity.json"
        platform::Clock* clock = nullptr;
        platform::Clock::WallTime launchedAt;
        std::function<void(const std::string&)> log;
    };
    std::shared_ptr<const HandOff> handOff;
};

// The delegate of every activation request: holds the manager weakly, forwards each answer to
// the main thread (dropped when the manager is gone there) and answers the replacement
// question on the activation queue itself.
class ActivationRelay final : public ServiceRequestDelegate {
  public:
    explicit ActivationRelay(std::weak_ptr<const ManagerLink> manager)
        : manager_(std::move(manager)) {}

    ReplacementAction actionForReplacing(const ServiceRequest& request,
                                         const InstalledCopy& existing,
                                         const InstalledCopy& replacement) override;
    void needsUserApproval(const ServiceRequest& request) override;
    void didFinish(const ServiceRequest& request, int result) override;
    void didFail(const ServiceRequest& request, const RequestError& error) override;
    void foundProperties(const ServiceRequest& request,
                         const std::vector<InstalledCopy>& copies) override;

  private:
    void hop(const ServiceRequest& request,
             std::function<void(SystemExtensionManager&, const ServiceRequest&)> call);

    std::weak_ptr<const ManagerLink> manager_;
};

class SystemExtensionManager final : public model::ExtensionManager {
  public:
    using ProbeIntent = model::ExtensionManager::ProbeIntent;
    using Health = model::ExtensionHealth;

    static constexpr std::string_view identifier = "com.revudizer.dorediz.Extension";
    static constexpr std::chrono::seconds retryGuard{2};
    static constexpr std::chrono::seconds recheckTimeout{5};
    static constexpr std::chrono::seconds sameCameraWithin{10};

    struct Environment {
        platform::Defaults* defaults = nullptr;     // required
        platform::Clock* clock = nullptr;           // default Clock::system()
        std::shared_ptr<ServiceRequests> requests;  // default SystemctlRequests
        // The camera service as the app's child; default the SystemctlRequests' own (none for
        // other requests).
        std::shared_ptr<CameraChild> cameraChild;
        // The tree the app runs from: the camera service is its bin/dorediz-camera. Default
        // InstallPlace::installTree().
        std::filesystem::path installTree;
        std::filesystem::path resources;  // "camera-service.json"; default Folders::resources()
        std::function<InstallLocation()> location;  // default InstallPlace::current
        std::filesystem::path controlFolder;        // default the shared control folder
        // Default the helper beside this executable (CameraHelper::locate()).
        std::filesystem::path helper;
        // Where the hand-off's lines go; default the "camera-update" log.
        std::function<void(const std::string&)> cameraUpdateLog;
        // When this process started; default from /proc/self/stat.
        std::optional<platform::Clock::WallTime> launchedAt;
    };

    explicit SystemExtensionManager(Environment environment);
    ~SystemExtensionManager() override;
    SystemExtensionManager(const SystemExtensionManager&) = delete;
    SystemExtensionManager& operator=(const SystemExtensionManager&) = delete;

    // Published beside the base's health, cameraWaiting, cameraSince and cameraReplaced.
    model::Observable<std::string> statusLine{"Ready to install Dorediz Camera."};
    model::Observable<bool> isRechecking{false};
    // Turned on when an activation is submitted in this run; never turned off.
    model::Observable<bool> activationRequested{false};
    // Who runs the camera service, once the requests have found out.
    model::Observable<CameraHost> cameraHost{CameraHost::unknown};

    void install() override;
    void reprompt();
    void uninstall() override;
    void installWaitingCamera() override;
    void submitProbe(ProbeIntent intent) override;
    void cameraProcessStarted(platform::Clock::WallTime at) override;

    bool hasRequestedActivationThisLaunch() const override { return activationRequested(); }
    std::string status() const override { return statusLine(); }
    std::optional<std::string> activeVersion() const override { return activeVersion_; }
    model::CameraHelper::InProcess inProcessHelper() const override;
    // The build of the camera service this app carries.
    std::optional<std::string> embeddedVersion() const override;
    // The camera service this app carries, when it is there.
    std::optional<std::filesystem::path> embeddedExtensionBundle() const;

    // The answers of probes and removals (main thread); activations reach them through the relay.
    void foundProperties(const ServiceRequest& request, const std::vector<InstalledCopy>& copies);
    void requestNeedsUserApproval(const ServiceRequest& request);
    void didFinishWithResult(const ServiceRequest& request, int result);
    void didFailWithError(const ServiceRequest& request, const RequestError& error);
    // Reached only by requests the manager is itself delegate of, which never replace: replace
    // at once, without a hand-off.
    ReplacementAction actionForReplacing(const ServiceRequest& request,
                                         const InstalledCopy& existing,
                                         const InstalledCopy& replacement);

    // For the views and tests.
    ProbeIntent probeIntent() const { return probeIntent_; }
    bool probing() const { return probeRequest_ != nullptr; }
    bool rechecking() const { return recheckRequest_ != nullptr; }
    std::size_t outstandingActivations() const { return activationRequests_.size(); }
    const std::map<std::uint64_t, CameraSwapReport>& swaps() const { return swaps_; }
    std::size_t replacingCount() const { return replacing_.size(); }

    // The hand-off's two log lines.
    static std::string handOffStartLine(const CameraSwapReport& report);
    static std::string handOffOutcomeLine(const CameraSwapReport& report);
    // When this process started, from /proc/self/stat; none when it cannot be read.
    static std::optional<platform::Clock::WallTime> processStart(platform::Clock::WallTime now);

  private:
    friend class ActivationRelay;
    class Delegate;

    // The hand-off and its report, on the activation queue; the manager's state changes hop
    // to the main thread through `link`.
    static ReplacementAction handOffThenReplace(const std::weak_ptr<const ManagerLink>& link,
                                                const ServiceRequest& request,
                                                const InstalledCopy& existing,
                                                const InstalledCopy& replacement);
    void noteReplacing(const ServiceRequest& request, const CameraSwapReport& report);

    void submitActivation();
    void noteNotInApplications();
    void noteExtensionActive(bool cameraCameUp, bool replaced);
    void noteMissing();
    void setStatus(std::string text);
    void noteHost();
    bool inApplications() const;
    void takeSwap(const ServiceRequest& request, const std::string* outcome);
    std::shared_ptr<ServiceRequestDelegate> relay();

    Environment environment_;
    platform::Clock& clock_;
    std::set<std::uint64_t> replacing_;  // request ids
    std::shared_ptr<ServiceRequest> probeRequest_;
    ProbeIntent probeIntent_ = ProbeIntent::activate;
    std::shared_ptr<ServiceRequest> recheckRequest_;
    std::shared_ptr<ServiceRequest> deactivationRequest_;
    std::vector<std::shared_ptr<ServiceRequest>> activationRequests_;
    std::optional<platform::Clock::TimePoint> lastRecheckAt_;  // none: the distant past
    std::optional<std::string> activeVersion_;
    std::shared_ptr<platform::SerialQueue> activationQueue_;
    std::shared_ptr<ServiceRequestDelegate> relay_;  // made on first use
    std::map<std::uint64_t, CameraSwapReport> swaps_;
    std::shared_ptr<ServiceRequestDelegate> delegate_;
    std::shared_ptr<CameraChild> child_;
    // Last: what answers on their way hold weakly goes first.
    std::shared_ptr<ManagerLink> link_;
};

}  // namespace dorediz::upkeep
