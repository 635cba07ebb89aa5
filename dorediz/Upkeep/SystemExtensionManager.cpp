// The manager's operations: install, the waiting camera, reprompt, uninstall, the probes and
// the camera process's start. The answers are in SystemExtensionAnswers.cpp, the hand-off in
// CameraHandOff.cpp.

#include "dorediz/Upkeep/SystemExtensionManager.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "DoredizCore/Control/DoredizControlFolder.h"
#include "dorediz/Telemetry/InstalledCamera.h"
#include "dorediz/Upkeep/SystemctlRequests.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/ProcessAge.h"
#include "platform/system/Folders.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Log.h"

namespace dorediz::upkeep {

namespace {

// Both keys are written as a pair, in cameraProcessStarted and noteExtensionActive, and read back
// by the constructor, so the camera's last start outlives a run of the app.
constexpr const char* sinceKey = "extension.cameraSince";
constexpr const char* replacedKey = "extension.cameraReplaced";

}  // namespace

// The manager as the delegate of its own probes and removal, all answered on the main thread.
class SystemExtensionManager::Delegate final : public ServiceRequestDelegate {
  public:
    explicit Delegate(std::weak_ptr<const ManagerLink> link) : link_(std::move(link)) {}

    ReplacementAction actionForReplacing(const ServiceRequest& request,
                                         const InstalledCopy& existing,
                                         const InstalledCopy& replacement) override {
        if (SystemExtensionManager* manager = alive()) {
            return manager->actionForReplacing(request, existing, replacement);
        }
        // With the manager gone there is no one to decide, yet the request still needs an answer
        // to go on, so the replacement goes ahead.
        return ReplacementAction::replace;
    }
    void needsUserApproval(const ServiceRequest& request) override {
        if (SystemExtensionManager* manager = alive()) {
            manager->requestNeedsUserApproval(request);
        }
    }
    void didFinish(const ServiceRequest& request, int result) override {
        if (SystemExtensionManager* manager = alive()) {
            manager->didFinishWithResult(request, result);
        }
    }
    void didFail(const ServiceRequest& request, const RequestError& error) override {
        if (SystemExtensionManager* manager = alive()) {
            manager->didFailWithError(request, error);
        }
    }
    void foundProperties(const ServiceRequest& request,
                         const std::vector<InstalledCopy>& copies) override {
        if (SystemExtensionManager* manager = alive()) {
            manager->foundProperties(request, copies);
        }
    }

  private:
    // The raw pointer is used after the locked link has been let go. That holds because the
    // callers and the manager's destructor share the main thread, so the manager cannot go away
    // between this check and the call that follows.
    SystemExtensionManager* alive() const {
        const std::shared_ptr<const ManagerLink> link = link_.lock();
        return link ? link->manager : nullptr;
    }

    std::weak_ptr<const ManagerLink> link_;
};

// The order of the steps matters. The control folder must be settled before the requests and the
// helper are built from it, child_ before inProcessHelper() captures it, and link_ before the
// Delegate takes its weak copy.
SystemExtensionManager::SystemExtensionManager(Environment environment)
    : environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : platform::Clock::system()) {
    if (environment_.installTree.empty()) {
        environment_.installTree = InstallPlace::installTree();
    }
    if (environment_.resources.empty()) {
        environment_.resources = platform::Folders::resources();
    }
    if (!environment_.location) {
        environment_.location = [] { return InstallPlace::current(); };
    }
    if (environment_.controlFolder.empty()) {
        environment_.controlFolder = core::DoredizControlFolder::directoryURL();
    }
    if (environment_.helper.empty()) {
        environment_.helper = model::CameraHelper::locate();
    }
    // The default requests get the same clock, control folder and child as the manager, so both
    // sides read the same files and measure time alike.
    if (!environment_.requests) {
        SystemctlRequests::Options options;
        options.controlFolder = environment_.controlFolder;
        options.clock = &clock_;
        options.child = environment_.cameraChild;
        environment_.requests = std::make_shared<SystemctlRequests>(std::move(options));
    }
    child_ = environment_.cameraChild;
    // SystemctlRequests makes a child of its own when it was given none, so the pointer is fetched
    // back from it. This also covers requests passed in by the caller: their child wins over
    // environment_.cameraChild, and the helper and the requests then act on one process.
    if (auto* systemctl = dynamic_cast<SystemctlRequests*>(environment_.requests.get())) {
        child_ = systemctl->child();
    }
    if (!environment_.cameraUpdateLog) {
        environment_.cameraUpdateLog = [](const std::string& line) {
            static const platform::Log log(std::string(core::DoredizControlFolder::appBundleID),
                                           "camera-update");
            log.info("{}", line);
        };
    }
    const platform::Clock::WallTime now = clock_.now();
    // What the activation queue may use without touching the manager. The clock is a plain pointer
    // and must outlive the work on that queue.
    auto handOff = std::make_shared<ManagerLink::HandOff>();
    handOff->helper = std::make_shared<const model::CameraHelper>(model::CameraHelper::Options{
        environment_.controlFolder, environment_.helper, &clock_, inProcessHelper()});
    handOff->activity = environment_.controlFolder / core::DoredizControlFolder::activityFileName;
    handOff->clock = &clock_;
    // A start time given by the caller wins, then the one derived from the process's age; when
    // neither is to be had, the moment of construction stands in.
    handOff->launchedAt = environment_.launchedAt.value_or(processStart(now).value_or(now));
    handOff->log = environment_.cameraUpdateLog;
    link_ = std::make_shared<ManagerLink>(ManagerLink{this, std::move(handOff)});
    delegate_ = std::make_shared<Delegate>(link_);
    activationQueue_ = std::make_shared<platform::SerialQueue>(
        "com.revudizer.dorediz.camera-activation", platform::QueuePriority::utility, clock_);

    // A missing time leaves cameraSince as it was, and a missing flag reads as false. Without
    // defaults nothing is restored here and nothing is saved later.
    if (environment_.defaults) {
        if (const std::optional<std::string> since = environment_.defaults->getString(sinceKey)) {
            cameraSince.set(platform::parseInternetDateTime(*since));
        }
        cameraReplaced.set(environment_.defaults->getBool(replacedKey).value_or(false));
    }
}

// Letting go of link_ first makes every later lock of the weak copies fail, so late answers find
// no manager. The child is ended after the drain, since a hand-off still running may reach it
// through the function from inProcessHelper().
SystemExtensionManager::~SystemExtensionManager() {
    link_.reset();
    // A hand-off under way finishes first; what it would hand back is dropped.
    activationQueue_->shutdown(platform::SerialQueue::Shutdown::drain);
    // A camera the app runs itself ends with it.
    if (child_) {
        child_->end();
    }
}

// Gives an empty function when there is no child. Otherwise the child is captured weakly, so a
// helper that lives longer does not keep it alive, and a call after the child is gone yields no
// result.
model::CameraHelper::InProcess SystemExtensionManager::inProcessHelper() const {
    if (!child_) {
        return {};
    }
    std::weak_ptr<CameraChild> weak = child_;
    return [weak](const core::CameraHelperRequest& request) -> std::optional<core::CameraHelperResult> {
        const std::shared_ptr<CameraChild> child = weak.lock();
        return child ? child->perform(request) : std::nullopt;
    };
}

// SystemctlRequests finds out its host on its own queue while it takes the first request, so until
// then this reads unknown. The comparison keeps observers from being told of a value that has not
// changed.
void SystemExtensionManager::noteHost() {
    if (const CameraHost host = environment_.requests->host(); host != cameraHost()) {
        cameraHost.set(host);
    }
}

// Counts back from the caller's time: at 12:00:00 with an age of 90 s the start is 11:58:30.
// Taking `now` as an argument keeps the result on the manager's clock, also when that is a
// substituted one.
std::optional<platform::Clock::WallTime> SystemExtensionManager::processStart(
    platform::Clock::WallTime now) {
    const std::optional<std::chrono::duration<double>> age = platform::processAge(::getpid());
    if (!age) {
        return std::nullopt;
    }
    return now - std::chrono::duration_cast<platform::Clock::Duration>(*age);
}

// Looked up afresh on each call, so a binary that disappears while the app runs is noticed. It
// must be a regular file this user may execute; a file system error counts as not there.
std::optional<std::filesystem::path> SystemExtensionManager::embeddedExtensionBundle() const {
    const std::filesystem::path executable = environment_.installTree / "bin" / "dorediz-camera";
    std::error_code error;
    if (!std::filesystem::is_regular_file(executable, error) ||
        ::access(executable.c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    return executable;
}

// Read from the description file in the resources, without running the binary. submitActivation
// hands this build to the request.
std::optional<std::string> SystemExtensionManager::embeddedVersion() const {
    return InstalledCamera::textOf(
        InstalledCamera::infoAt(environment_.resources / "camera-service.json"), "build");
}

bool SystemExtensionManager::inApplications() const {
    return environment_.location() == InstallLocation::applications;
}

void SystemExtensionManager::setStatus(std::string text) {
    statusLine.set(std::move(text));
}

void SystemExtensionManager::noteMissing() {
    health.set(Health::failed);
    setStatus("Could not find dorediz-camera beside the app.");
}

void SystemExtensionManager::noteNotInApplications() {
    health.set(Health::notInApplications);
    const std::filesystem::path folder = environment_.installTree / "bin";
    setStatus("dorediz is running from " + folder.string() +
              " — the camera service can only be added from an installed dorediz.");
}

// All activations share one relay. It holds the link weakly, so keeping it here makes no ownership
// cycle.
std::shared_ptr<ServiceRequestDelegate> SystemExtensionManager::relay() {
    if (!relay_) {
        relay_ = std::make_shared<ActivationRelay>(link_);
    }
    return relay_;
}

// Requires that embeddedExtensionBundle() has a value, since it is dereferenced unchecked;
// install() and reprompt() both test it first. The request is stored before it is submitted, and
// the list is emptied by noteExtensionActive.
void SystemExtensionManager::submitActivation() {
    std::shared_ptr<ServiceRequest> request = ServiceRequest::activation(
        *embeddedExtensionBundle(), embeddedVersion(), activationQueue_, relay());
    activationRequests_.push_back(request);
    activationRequested.set(true);
    environment_.requests->submit(std::move(request));
}

void SystemExtensionManager::install() {
    platform::MainThread::assertCurrent("SystemExtensionManager::install");
    if (!inApplications()) {
        noteNotInApplications();
        return;
    }
    if (!embeddedExtensionBundle()) {
        noteMissing();
        return;
    }
    // Published before the request goes out, so an answer that came back at once would not be
    // overwritten by "installing".
    health.set(Health::installing);
    setStatus("Starting the dorediz-camera service…");
    submitActivation();
}

// Does nothing unless a camera is waiting and the present one is active, so an installation under
// way or a failure on display is left as it is.
void SystemExtensionManager::installWaitingCamera() {
    if (cameraWaiting() && health() == Health::active) {
        install();
    }
}

// Sends the activation again without touching health or the status line, and gives up silently
// where install() would publish a reason. With SystemctlRequests the new request supersedes the
// earlier one and goes through the enabling steps again, which asks for approval again if the unit
// is still masked.
void SystemExtensionManager::reprompt() {
    if (!inApplications() || !embeddedExtensionBundle()) {
        return;
    }
    submitActivation();
}

// The location is not checked, unlike in install(): a copy running from elsewhere can still remove
// the service. Health stays as it is here; the outcome arrives through delegate_ on the main
// thread.
void SystemExtensionManager::uninstall() {
    platform::MainThread::assertCurrent("SystemExtensionManager::uninstall");
    if (!embeddedExtensionBundle()) {
        noteMissing();
        return;
    }
    setStatus("Stopping the dorediz-camera service…");
    deactivationRequest_ = ServiceRequest::deactivation(delegate_);
    environment_.requests->submit(deactivationRequest_);
}

// Foreground intents (activate, observe) publish why they cannot run and occupy probeRequest_.
// Background ones (retry, poll) give up silently and occupy recheckRequest_, so the two kinds do
// not overwrite each other's request.
void SystemExtensionManager::submitProbe(ProbeIntent intent) {
    platform::MainThread::assertCurrent("SystemExtensionManager::submitProbe");
    const bool foreground = intent == ProbeIntent::activate || intent == ProbeIntent::observe;
    // 1, 2.
    if (foreground && !inApplications()) {
        noteNotInApplications();
        return;
    }
    if (!embeddedExtensionBundle()) {
        if (foreground) {
            noteMissing();
        }
        return;
    }
    // 3.
    if (intent != ProbeIntent::activate && probeRequest_) {
        // An activate probe passes this test and takes the place of a foreground probe still under
        // way; the other intents give way to it.
        return;
    }
    // 4.
    switch (intent) {
        case ProbeIntent::activate:
            health.set(Health::checking);
            setStatus("Checking Dorediz Camera…");
            break;
        case ProbeIntent::retry:
            // The limit itself is still refused: after a retry at uptime 100 s, one at 102 s is
            // dropped and one at 102.1 s goes through. The first retry has nothing to compare with
            // and passes.
            if (lastRecheckAt_ && clock_.uptime() - *lastRecheckAt_ <= retryGuard) {
                return;
            }
            lastRecheckAt_ = clock_.uptime();
            isRechecking.set(true);
            break;
        case ProbeIntent::poll:
            // A poll gives way to any recheck still out. It leaves lastRecheckAt_ and isRechecking
            // alone, so polling does not hold back a retry or show as one.
            if (recheckRequest_) {
                return;
            }
            break;
        case ProbeIntent::observe:
            break;
    }
    // 5, 6.
    std::shared_ptr<ServiceRequest> request = ServiceRequest::properties(delegate_);
    if (foreground) {
        probeRequest_ = request;
        probeIntent_ = intent;
    } else {
        recheckRequest_ = request;
        std::weak_ptr<const ManagerLink> weak = link_;
        const std::uint64_t id = request->id();
        // Frees the slot when no answer comes, as polls would otherwise be refused for good. The
        // id ties the timer to its own request: with retries at 0 s and 3 s, the timer at 5 s
        // finds the second request and leaves it, and the one at 8 s clears it. The request itself
        // is not cancelled.
        clock_.scheduleAfter(recheckTimeout, [weak, id] {
            platform::MainThread::post([weak, id] {
                const std::shared_ptr<const ManagerLink> link = weak.lock();
                SystemExtensionManager* self = link ? link->manager : nullptr;
                if (self && self->recheckRequest_ && self->recheckRequest_->id() == id) {
                    self->recheckRequest_.reset();
                    self->isRechecking.set(false);
                }
            });
        });
    }
    // 7.
    environment_.requests->submit(std::move(request));
}

void SystemExtensionManager::cameraProcessStarted(platform::Clock::WallTime at) {
    if (health() != Health::active) {
        return;
    }
    // A start up to 10 s after the recorded one, or before it, counts as the same camera: with
    // 12:00:00 on record, 12:00:10 is ignored and 12:00:11 is a new process. With nothing on
    // record any time is taken, and it too is marked as a replacement.
    if (cameraSince() && at <= *cameraSince() + sameCameraWithin) {
        return;
    }
    cameraSince.set(at);
    cameraReplaced.set(true);
    if (environment_.defaults) {
        environment_.defaults->set(sinceKey, platform::formatInternetDateTime(at));
        environment_.defaults->set(replacedKey, true);
    }
}

// When cameraCameUp is false the recorded start and the replaced flag stay, and just the active
// state is published. cameraWentIn runs before health turns active, so whoever it calls still sees
// the previous health.
void SystemExtensionManager::noteExtensionActive(bool cameraCameUp, bool replaced) {
    if (cameraCameUp) {
        const platform::Clock::WallTime now = clock_.now();
        cameraSince.set(now);
        cameraReplaced.set(replaced);
        if (environment_.defaults) {
            environment_.defaults->set(sinceKey, platform::formatInternetDateTime(now));
            environment_.defaults->set(replacedKey, replaced);
        }
        if (replaced && cameraWentIn) {
            cameraWentIn();
        }
    }
    activationRequests_.clear();
    health.set(Health::active);
    setStatus("Dorediz Camera is running.");
}

}  // namespace dorediz::upkeep
