#include "dorediz/Model/AppModel.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "DoredizCore/Control/DoredizControlFolder.h"
#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Model/AnalyticsTelemetry.h"
#include "dorediz/Model/AreaServices.h"
#include "dorediz/Model/ActivityHooks.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "dorediz/Model/AppPresence.h"
#include "dorediz/Model/ListeningService.h"
#include "dorediz/Model/LogindWake.h"
#include "dorediz/Model/HeadlessWidgetPanel.h"
#include "dorediz/Model/RuntimePageStore.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/AppTemp.h"
#include "platform/system/Log.h"
#include "platform/system/Uuid.h"

namespace dorediz::model {

namespace {

AppModel* sharedModel = nullptr;

// Until the program lends its onboarding model, and in headless models of other parts: the
// stage the tour stored and nothing more.
class StoredTour final : public Onboarding {
  public:
    explicit StoredTour(const platform::Defaults& defaults)
        : stage_(storedStage(defaults.getString("onboarding.stage"))) {}
    void tick(const std::string&, const std::string&) override {}
    std::optional<bool> listeningChoice() const override { return std::nullopt; }
    OnboardingStage stage() const override { return stage_; }

  private:
    OnboardingStage stage_;
};
std::optional<bool> uncleanAtLaunch;

// The agent session when the app lends none (headless hosts, the model's own tests): no
// workspace, never started. The app builds the real one in dorediz/Session.
class NoAgentSession final : public AgentSession {
  public:
    std::optional<int> slideOnCamera() const override { return std::nullopt; }
    void setLayout(int, DeckLayout) override {}
    bool isStarted() const override { return false; }
    void setCueSyncWanted(bool) override {}
    void startCueSync() override {}
    void stopCueSync() override {}
    void reloadTransport() override {}
    std::vector<AgentCue> cues() const override { return {}; }
    void livePrepare() override {}
    void liveConsider(const std::shared_ptr<agent::TranscriptStore>&, platform::Clock::WallTime) override {}
};

// The next-call model when the program lends none (headless hosts, the model's own tests):
// nothing prepared, no offer, over the calendar and reminder parts given (do-nothing ones
// otherwise). The program builds the real one in dorediz/Calls, which lies above the model.
class NoNextCall final : public NextCall {
  public:
    NoNextCall(std::unique_ptr<CalendarConnection> calendar, std::unique_ptr<CallReminder> reminder)
        : calendar_(calendar ? std::move(calendar) : std::make_unique<CalendarConnection>()),
          reminder_(reminder ? std::move(reminder) : std::make_unique<CallReminder>()) {}
    CalendarConnection& calendar() override { return *calendar_; }
    CallReminder& reminder() override { return *reminder_; }
    bool preparing() const override { return false; }

  private:
    std::unique_ptr<CalendarConnection> calendar_;
    std::unique_ptr<CallReminder> reminder_;
};

// The overlay engine when the app lends none (the model's own tests): a switch that starts no
// host. The programs lend the real one from dorediz/Overlay, which is built above the model.
class NoOverlayHost final : public OverlayEngine {
  public:
    std::optional<OverlayGiveUp> giveUp() const override { return std::nullopt; }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool on) override { enabled_ = on; }

  private:
    bool enabled_ = false;
};

// A model made without the app's X11 keys (the headless host, the tests) has no desktop to
// take keys from: every registration gives a handle that is not registered.
class NoDesktopHotKeys final : public GlobalHotKeys {
    struct Refused final : GlobalHotKey {
        bool registered() const override { return false; }
    };

  public:
    std::unique_ptr<GlobalHotKey> registerKey(const HotKeySpec&, std::function<void()>) override {
        return std::make_unique<Refused>();
    }
};

// A model made without the app's preview engine (the headless host, the model's tests) has no
// display to show a camera on: it keeps the settings and never captures.
// Reply notifications are the programs' (over the session bus); a headless model posts none.
class NoReplyNotifications final : public ReplyNotifications {
  public:
    void notify(const std::string&, const std::string&) override {}
    platform::Task<void> refresh() override { co_return; }
    void removeDelivered(const std::string&) override {}
};

class NoDisplayPreview final : public PreviewEngine {
  public:
    void setOverlayEnabled(bool) override {}
    void setCameraLayout(core::CameraLayout) override {}
    void setBackground(const core::BackgroundSetting&) override {}
    void resetRestartCounters() override {}
    void begin(const std::string&) override {}
    void pause(PreviewPauseReason) override {}
};

// A model made without the app's camera-service manager (headless hosts, the model's tests)
// adds and probes no camera service: its health stays checking. The app builds the real one
// in dorediz/Upkeep.
class NoCameraServiceManager final : public ExtensionManager {
  public:
    bool hasRequestedActivationThisLaunch() const override { return false; }
    std::string status() const override { return {}; }
};

// A model made without the app's update model (the model's own tests) never updates itself:
// nothing holds a camera swap and nothing is ever ready. The programs build the real one in
// dorediz/Upkeep.
class NoUpdates final : public Updater {};

// A model made without the feedback conversation (the model's own tests) talks to no backend:
// it never signs in, never opens and never counts a reply. The programs give it the real one.
class NoFeedbackConversation final : public Feedback {
  public:
    bool isSignedIn() const override { return false; }
    bool isPanelOpen() const override { return false; }
    void setSignedIn(bool) override {}
    platform::Task<void> appBecameActive() override { co_return; }
    void open() override {}
};

// A model made without the diagnostics service (the model's own tests) has no backend to
// send a report to: every upload fails as a transport that is not there.
class NoDiagnostics final : public Diagnostics {
  public:
    Properties build(const Properties& engine, const Properties& app) const override {
        return {{"engine", engine}, {"app", app}};
    }
    platform::Task<DiagnosticsReceipt> upload(Properties, std::string, std::string) override {
        throw DiagnosticsFailure::transport("unavailable");
        co_return DiagnosticsReceipt{};
    }
};

// A model made without the picture import (the model's own tests) has no image codecs: every
// import fails as a picture that cannot be saved, and nothing changes.
class NoBackgroundPictures final : public BackgroundPictures {
  public:
    std::string importPicture(const std::filesystem::path&, const std::filesystem::path&) override {
        throw std::runtime_error("dorediz couldn\u2019t save the picture.");
    }
};

template <typename T, typename Own, typename... Args>
void fill(std::unique_ptr<T>& slot, Args&&... args) {
    if (!slot) {
        slot = std::make_unique<Own>(std::forward<Args>(args)...);
    }
}

std::string_view layoutText(core::CameraLayout layout) {
    return layout == core::CameraLayout::strip ? "strip" : "full";
}

// The backend's "api/listeningCredential", asked with the ID token the wiring fetched.
CredentialResolver backendCredential() {
    return [](std::string url, std::string token) -> platform::Task<ListeningCredential> {
        // Made before the co_await: g++ 12 destroys a capturing lambda made inside one twice.
        platform::Task<ListeningCredential> asking = ListeningCredential::resolve(
            QUrl(QString::fromStdString(url)), [token]() -> platform::Task<std::string> { co_return token; });
        co_return co_await std::move(asking);
    };
}

}  // namespace

std::string_view rawValue(ListenFrom from) {
    switch (from) {
        case ListenFrom::callApp: return "call_app";
        case ListenFrom::listenSwitch: return "switch";
        case ListenFrom::menu: return "menu";
        case ListenFrom::shortcut: return "shortcut";
        case ListenFrom::practiceCall: return "practice_call";
        case ListenFrom::interview: return "interview";
    }
    return "menu";
}

std::string_view rawValue(AppPage page) {
    switch (page) {
        case AppPage::home: return "home";
        case AppPage::studio: return "studio";
        case AppPage::connect: return "connect";
        case AppPage::settings: return "settings";
    }
    return "home";
}

std::optional<AppPage> appPageNamed(std::string_view raw) {
    for (const AppPage page : allPages) {
        if (rawValue(page) == raw) {
            return page;
        }
    }
    return std::nullopt;
}

AppModel* AppModel::shared() {
    return sharedModel;
}

void AppModel::setShared(AppModel* model) {
    sharedModel = model;
}

bool AppModel::lastRunEndedUncleanly() {
    return uncleanAtLaunch.value_or(false);
}

AppModel::AppModel(Environment environment)
    : clock_(environment.clock ? *environment.clock : platform::Clock::system()),
      defaults_(*environment.defaults),
      controlFolder_(environment.controlFolder.empty() ? core::DoredizControlFolder::directoryURL()
                                                       : environment.controlFolder),
      tempFolder_(environment.tempFolder.empty() ? platform::AppTemp::location() : environment.tempFolder),
      services_(std::move(environment.services)),
      cameraSource_(environment.cameraSource),
      appEvents_(environment.appEvents),
      windows_(environment.windows),
      badge_(environment.badge),
      runningApps_(environment.runningApps),
      resolveCredential_(environment.resolveCredential ? std::move(environment.resolveCredential)
                                                       : backendCredential()),
      signInOrigin_(std::move(environment.signInOrigin)),
      log_(std::move(environment.log)),
      configWriter_(controlFolder_ / core::DoredizControlFolder::configFileName),
      activityReader_(controlFolder_ / core::DoredizControlFolder::activityFileName,
                      core::ActivityReader::defaultStaleInterval) {
    platform::MainThread::assertCurrent("AppModel");
    if (!uncleanAtLaunch) {
        uncleanAtLaunch = defaults_.getBool("app.running").value_or(false);
    }
    // 1. The owned services, in table order.
    if (!services_.listening) {
        listening::ListeningParts parts = ListeningService::partsFor(controlFolder_, defaults_);
        parts.tracks = environment.callAudioTracks;
        services_.listening = std::make_unique<ListeningService>(clock_, std::move(parts));
    }
    if (!environment.accountEnvironment.defaults) {
        environment.accountEnvironment.defaults = &defaults_;
    }
    if (!environment.accountEnvironment.clock) {
        environment.accountEnvironment.clock = &clock_;
    }
    // Both come on the main thread, after an await of the service's own.
    environment.accountEnvironment.keptForThisRunOnlyChanged = [this](bool kept) {
        accountKeptForThisRunOnlyChanged(kept);
    };
    environment.accountEnvironment.signOutLeftSession = [this] {
        // After sign-out's own clearing of the message, even when the keyring answered at once.
        platform::MainThread::post([this, guard = lifetime_.guard()] {
            if (guard) {
                accountMessage.set(std::string(signOutLeftSessionMessage));
            }
        });
    };
    accountService_ = std::make_unique<account::AccountService>(environment.accountEnvironment);
    fill<ReplyNotifications, NoReplyNotifications>(services_.replyNotifications);
    if (!services_.drawing) {
        services_.drawing = makeDrawing(defaults_, clock_, [this, guard = lifetime_.guard()](const events::Event& event) {
            if (guard) {
                send(event);
            }
        });
    }
    fill<HotKeys, NoDesktopHotKeys>(services_.hotKeys);
    if (!services_.callAppAudio) {
        services_.callAppAudio = makeCallAppAudio(runningApps_);
    }
    fill<PreviewEngine, NoDisplayPreview>(services_.preview);
    fill<ExtensionManager, NoCameraServiceManager>(services_.extensionManager);
    if (!services_.cameraReopen) {
        services_.cameraReopen = makeCameraReopen(*services_.extensionManager, defaults_, runningApps_);
    }
    fill<Updater, NoUpdates>(services_.updater);
    fill<OpenAtLogin, OpenAtLogin>(services_.openAtLogin);
    overlayFrameChannel_ = environment.overlayFrameChannel.empty() ? core::OverlayFrameChannel::defaultURL()
                                                                   : environment.overlayFrameChannel;
    // The renderer loads the page from beside its frame channel (the runtime folder).
    fill<OverlayPageStore, RuntimePageStore>(services_.pageStore, overlayFrameChannel_.parent_path());
    fill<OverlayEngine, NoOverlayHost>(services_.overlayEngine);
    fill<CallRecorder, CallRecorder>(services_.recorder);
    fill<Onboarding, StoredTour>(services_.onboarding, defaults_);
    if (!services_.interview) {
        services_.interview = std::make_unique<CallInterview>();
    }
    if (!services_.nextCall) {
        services_.nextCall = std::make_unique<NoNextCall>(std::move(services_.calendar), std::move(services_.reminder));
    }
    // The program's next-call model, adopted later, wires its own.
    services_.nextCall->reminder().report = [this, guard = lifetime_.guard()](const events::Event& event) {
        if (guard) {
            send(event);
        }
    };
    services_.nextCall->calendar().tokenProvider = accountService_->tokenProvider();
    services_.nextCall->calendar().report = services_.nextCall->reminder().report;
    if (!services_.telemetry) {
        const account::DoredizBackend& backend = environment.accountEnvironment.backend != nullptr
                                                     ? *environment.accountEnvironment.backend
                                                     : account::DoredizBackend::shared();
        ::dorediz::Telemetry::TelemetryClient::Environment analytics;
        analytics.defaults = &defaults_;
        analytics.clock = &clock_;
        analytics.analytics.projectToken = AnalyticsTelemetry::projectToken();
        analytics.analytics.host = backend.analyticsHost().toString().toStdString();
        analytics.openAtLogin = [this] { return services_.openAtLogin->isOn(); };
        services_.telemetry = std::make_unique<AnalyticsTelemetry>(std::move(analytics));
    }
    if (!services_.driveImport) {
        // Opens the picker the way sign-in opens its page, and trades codes with the same
        // ID token at the same origin.
        DriveImportParts drive;
        drive.tokenProvider = accountService_->tokenProvider();
        if (!signInOrigin_.empty()) {
            drive.signInOrigin = QUrl(QString::fromStdString(signInOrigin_));
        } else if (environment.accountEnvironment.backend) {
            drive.signInOrigin = environment.accountEnvironment.backend->signInOrigin();
        }
        drive.opener = environment.accountEnvironment.opener;
        drive.telemetry = services_.telemetry.get();
        drive.clock = &clock_;
        drive.network = environment.accountEnvironment.network;
        services_.driveImport = makeDriveImport(std::move(drive));
    }
    fill<Diagnostics, NoDiagnostics>(services_.diagnostics);
    fill<BackgroundPictures, NoBackgroundPictures>(services_.backgroundPictures);

    // 2. The settings document; a missing or damaged one is the default document.
    config.set(configWriter_.read().value_or(core::ControlConfig::defaults()));

    // 3. The user's own layout, written back normalised.
    const std::optional<std::string> layout = defaults_.getString("camera.layout");
    if (layout == "full") {
        ownCameraLayout_ = core::CameraLayout::full;
    } else if (layout == "strip") {
        ownCameraLayout_ = core::CameraLayout::strip;
    } else {
        ownCameraLayout_ = config().cameraLayout;
    }
    defaults_.set("camera.layout", layoutText(ownCameraLayout_));

    // 4. The agent and the feedback thread, each with a provider of the identity token.
    fill<AgentSession, NoAgentSession>(services_.agent);
    fill<Feedback, NoFeedbackConversation>(services_.feedback);
    agent().identityToken = accountService_->tokenProvider();
    feedback().identityToken = accountService_->tokenProvider();

    // 5, 6.
    previewEnabled_ = defaults_.getBool("preview.enabled").value_or(true);
    listenDuringCalls_ = defaults_.getBool("listen.duringCalls").value_or(true);
    const std::optional<std::string> engine = defaults_.getString("listen.transcription");
    const std::optional<TranscriptionEngine> chosen =
        engine ? listening::transcriptionEngineFromRaw(*engine) : std::nullopt;
    transcriptionEngine_ =
        chosen == TranscriptionEngine::local && listening().localTranscriberAvailable()
            ? TranscriptionEngine::local
            : TranscriptionEngine::cloud;

    // 7. The preview starts from the document.
    preview().setOverlayEnabled(config().overlayEnabled);
    preview().setCameraLayout(config().cameraLayout);
    preview().setBackground(config().background);

    microphoneAccess_ = environment.microphoneAccess;

    // The widget's panel: the app's, else one without a window.
    if (environment.widgetPanel) {
        widgetController_ = environment.widgetPanel;
    } else {
        ownWidgetPanel_ = std::make_unique<HeadlessWidgetPanel>();
        widgetController_ = ownWidgetPanel_.get();
    }
    {
        platform::Lifetime::Guard guard = lifetime_.guard();
        widgetController_->setOnKeyChange([this, guard](bool key) {
            if (guard) {
                widgetHasKeyboard.set(key);
            }
        });
    }

    // The activity loop's parts and watchdog state.
    ActivityHooks::construct(*this, std::move(environment.activityParts));

    // 8, 9.
    refreshCameras();
    install();
}

AppModel::~AppModel() {
    lifetime_.end();
    presence_.reset();
    saveTimer_.cancel();
    cancellables_.clear();
    if (sharedModel == this) {
        sharedModel = nullptr;
    }
}

void AppModel::log(const std::string& line, platform::LogLevel level) const {
    if (log_) {
        log_(line);
        return;
    }
    platform::Log(std::string(bundleID), "AppModel").write(level, line);
}

void AppModel::send(const events::Event& event) {
    if (telemetry().started()) {
        telemetry().send(event.name(), event.properties().plainJson());
    }
}

void AppModel::keep(platform::Task<void> task) {
    std::erase_if(tasks_, [](const platform::Task<void>& t) { return t.isReady(); });
    if (!task.isReady()) {
        tasks_.push_back(std::move(task));
    }
}

std::filesystem::path AppModel::backgroundFolder() const {
    return controlFolder_ / core::DoredizControlFolder::backgroundFolderName;
}

// --- Published settings with side effects.

void AppModel::setPreviewEnabled(bool on) {
    const bool was = std::exchange(previewEnabled_, on);
    defaults_.set("preview.enabled", on);
    reconcilePreview(false);
    if (was != on) {
        changed.set(changed() + 1);  // the menus' switch follows
    }
}

void AppModel::setListenDuringCalls(bool on) {
    const bool was = std::exchange(listenDuringCalls_, on);
    defaults_.set("listen.duringCalls", on);
    if (was != on) {
        changed.set(changed() + 1);
    }
}

void AppModel::setTranscriptionEngine(TranscriptionEngine engine) {
    transcriptionEngine_ = engine;
    defaults_.set("listen.transcription", listening::rawValue(engine));
    listening().engine = engine;
    if (engine == TranscriptionEngine::local && listening().localTranscriberAvailable()) {
        listening().preloadLocalAssets();
    }
}

bool AppModel::autoListen() const {
    if (!listenDuringCalls_) {
        return false;
    }
    if (services_.onboarding->listeningChoice()) {
        return true;
    }
    return services_.onboarding->stage() != OnboardingStage::setup;
}

// --- Cameras and preview.

std::optional<CameraInfo> AppModel::selectedCamera() const {
    std::vector<core::CameraCandidate> candidates;
    for (const CameraInfo& camera : cameras()) {
        candidates.push_back(camera.candidate);
    }
    std::optional<core::CameraCandidate> chosen =
        core::CameraRanking::preferred(candidates, config().cameraID);
    if (!chosen) {
        return std::nullopt;
    }
    for (const CameraInfo& camera : cameras()) {
        if (camera.id() == chosen->id) {
            return camera;
        }
    }
    return std::nullopt;
}

void AppModel::refreshCameras() {
    std::vector<CameraInfo> listed;
    if (cameraSource_) {
        try {
            listed = cameraSource_->cameras();
        } catch (const std::exception& error) {
            // No device list (no udev, say) is no cameras, not a failure.
            log(fmt::format("AppModel: cameras could not be listed ({})", error.what()));
        }
    }
    if (listed == cameras()) {
        return;
    }
    cameras.set(std::move(listed));
    reconcilePreview(false);
}

void AppModel::reconcilePreview(bool forceRestart) {
    std::optional<PreviewPauseReason> reason = previewGate();
    if (!reason) {
        std::optional<CameraInfo> camera = selectedCamera();
        if (!camera) {
            reason = PreviewPauseReason::noCamera;
        } else {
            if (previewPauseReason()) {
                previewPauseReason.set(std::nullopt);
            }
            if (!forceRestart && previewCameraID_ == camera->id()) {
                return;
            }
            previewCameraID_ = camera->id();
            preview().resetRestartCounters();
            preview().begin(camera->id());
            return;
        }
    }
    // Pausing forgets the camera, so the next start is a real start; a preview already paused
    // is left alone (the loop asks every second).
    pausePreview(*reason);
}

// --- Settings actions.

void AppModel::selectCamera(std::optional<std::string> cameraID) {
    if (config().cameraID == cameraID) {
        return;
    }
    core::ControlConfig next = config();
    next.cameraID = std::move(cameraID);
    config.set(std::move(next));
    reconcilePreview(false);
    scheduleSave();
}

void AppModel::setOverlayEnabled(bool on) {
    if (config().overlayEnabled == on) {
        return;
    }
    core::ControlConfig next = config();
    next.overlayEnabled = on;
    config.set(std::move(next));
    if (!on) {
        drawing().leave();
    }
    reconcileOverlaySurfaces();
    scheduleSave();
}

void AppModel::setCameraLayout(core::CameraLayout layout) {
    if (slideCameraLayout_) {
        if (std::optional<int> slide = agent().slideOnCamera()) {
            agent().setLayout(*slide,
                              layout == core::CameraLayout::strip ? DeckLayout::strip : DeckLayout::camera);
            return;
        }
    }
    if (layout == ownCameraLayout_) {
        return;
    }
    ownCameraLayout_ = layout;
    defaults_.set("camera.layout", layoutText(layout));
    applyCameraLayout();
}

void AppModel::setSlideCameraLayout(std::optional<core::CameraLayout> layout) {
    slideCameraLayout_ = layout;
    applyCameraLayout();
}

void AppModel::applyCameraLayout() {
    const core::CameraLayout layout = slideCameraLayout_.value_or(ownCameraLayout_);
    if (config().cameraLayout == layout) {
        return;
    }
    core::ControlConfig next = config();
    next.cameraLayout = layout;
    config.set(std::move(next));
    preview().setCameraLayout(layout);
    dirty_ = true;
    saveIfNeeded();
}

void AppModel::setBackground(core::BackgroundMode mode) {
    const core::BackgroundSetting current = config().background;
    std::string choice;
    switch (mode) {
        case core::BackgroundMode::image: {
            std::optional<std::filesystem::path> picture;
            if (current.image()) {
                picture = core::BackgroundSetting(core::BackgroundMode::image, current.image())
                              .imageURL(backgroundFolder());
            }
            std::error_code error;
            if (!picture || !std::filesystem::is_regular_file(*picture, error)) {
                return;
            }
            choice = "image";
            break;
        }
        case core::BackgroundMode::blur: choice = "blur"; break;
        case core::BackgroundMode::none: choice = "none"; break;
    }
    onboarding().tick("background", choice);
    applyBackground(core::BackgroundSetting(mode, current.image(), current.blur(), current.strength()),
                    true, true);
}

void AppModel::importBackgroundPicture(const std::filesystem::path& picture) {
    const std::string name = services_.backgroundPictures->importPicture(picture, backgroundFolder());
    const core::BackgroundSetting current = config().background;
    onboarding().tick("background", "image");
    applyBackground(core::BackgroundSetting(core::BackgroundMode::image, name, current.blur(),
                                            current.strength()),
                    true, true);
}

void AppModel::applyBackground(const core::BackgroundSetting& setting, bool immediate, bool record) {
    if (record) {
        send(events::BackgroundSet{std::string(core::rawValue(setting.mode())),
                                   std::string(core::rawValue(setting.blur())), setting.strength()});
    }
    if (setting == config().background) {
        return;
    }
    core::ControlConfig next = config();
    next.background = setting;
    config.set(std::move(next));
    preview().setBackground(setting);
    dirty_ = true;
    if (immediate) {
        saveIfNeeded();
    } else {
        saveAfter(backgroundSaveDelay);
    }
}

core::CameraAccessRequest AppModel::requestExtensionCameraAccess() {
    core::CameraAccessRequest request;
    request.id = platform::makeUuid();
    request.requestedAt = clock_.now();
    core::ControlConfig next = config();
    next.cameraAccessRequest = request;
    config.set(std::move(next));
    dirty_ = true;
    saveTimer_.cancel();
    saveIfNeeded();
    return request;
}

void AppModel::clearExtensionCameraAccessRequest() {
    if (!config().cameraAccessRequest) {
        return;
    }
    core::ControlConfig next = config();
    next.cameraAccessRequest.reset();
    config.set(std::move(next));
    dirty_ = true;
    saveTimer_.cancel();
    saveIfNeeded();
}

void AppModel::reconcileOverlaySurfaces() {
    preview().setOverlayEnabled(config().overlayEnabled && !practicePlainCamera_);
    if (config().overlayEnabled && overlayEngine().giveUp()) {
        restartCues();
        return;
    }
    overlayEngine().setEnabled(true);
    if (!config().overlayEnabled && cuesStopped()) {
        cuesStopped.set(std::nullopt);
    }
}

void AppModel::restartCues() {
    std::optional<OverlayGiveUp> giveUp = overlayEngine().giveUp();
    // Another overlay holding the page is nothing to diagnose.
    if (giveUp && giveUp->kind != OverlayGiveUp::Kind::missing &&
        giveUp->attribution != "another_overlay" && !diagnosticsUploadedForGiveUp_) {
        diagnosticsUploadedForGiveUp_ = true;
        sendDiagnostics("gave_up");
    }
    cuesStopped.set(std::nullopt);
    diagnosticsUploadedForGiveUp_ = false;
    if (overlayEngine().isEnabled()) {
        overlayEngine().setEnabled(false);
        overlayEngine().setEnabled(true);
    }
}


void AppModel::scheduleSave() {
    dirty_ = true;
    saveAfter(saveDelay);
}

void AppModel::saveAfter(platform::Clock::Duration delay) {
    saveTimer_.cancel();
    platform::Lifetime::Guard guard = lifetime_.guard();
    saveTimer_ = platform::MainTimer::after(
        delay,
        [this, guard] {
            if (guard) {
                saveIfNeeded();
            }
        },
        clock_);
}

void AppModel::saveIfNeeded() {
    if (!dirty_) {
        return;
    }
    const std::error_code error = configWriter_.save(config(), clock_.now());
    if (!error) {
        dirty_ = false;
        return;
    }
    log(fmt::format("AppModel: config save failed ({}); retrying in 5 s", error.message()));
    saveAfter(saveRetryDelay);
}


// --- Pages, windows, camera-use text, model choice.

void AppModel::setPage(AppPage value) {
    const AppPage old = page();
    page.set(value);
    if (value != old && windows_) {
        windows_->clearUndo();
    }
}

void AppModel::setSettingsPane(SettingsPane value) {
    const SettingsPane old = settingsPane();
    settingsPane.set(value);
    if (value == old) {
        return;
    }
    if (windows_) {
        windows_->clearUndo();
    }
    if (page() == AppPage::settings) {
        reconcilePreview(false);
    }
}

void AppModel::show(AppPage value) {
    if (page() == value) {
        return;
    }
    if (value != AppPage::studio && drawing().isActive()) {
        drawing().leave();
    }
    setPage(value);
    reconcilePreview(false);
}

std::optional<WindowInfo> AppModel::mainWindow() const {
    if (!windows_) {
        return std::nullopt;
    }
    for (const WindowInfo& window : windows_->windows()) {
        if (window.identifier.find("main") != std::string::npos) {
            return window;
        }
    }
    return std::nullopt;
}

void AppModel::openMainWindow() {
    if (!windows_) {
        return;
    }
    if (!windows_->isRegularApp()) {
        windows_->becomeRegularApp();
        if (badge_) {
            const std::int64_t unread = feedback().unread();
            badge_->setCount(unread >= 1 ? std::optional<std::int64_t>(unread) : std::nullopt);
        }
    }
    windows_->activateApp();
    if (std::optional<WindowInfo> window = mainWindow()) {
        windows_->bringForward(*window);
    }
}

void AppModel::toggleDrawing() {
    if (drawing().isActive()) {
        drawing().leave();
        return;
    }
    show(AppPage::studio);
    openMainWindow();
    if (config().overlayEnabled) {
        drawing().enter();
    }
}

std::string AppModel::cameraUsageLabel() const {
    std::vector<std::string> names;
    for (const core::ActivityClient& client : activity().clients) {
        const bool signed_ = client.signingID && !client.signingID->empty() &&
                             *client.signingID != "unknown";
        std::optional<RunningApp> app;
        if (client.pid > 0 && runningApps_) {
            app = runningApps_->app(client.pid);
        }
        std::optional<std::string> id;
        if (signed_) {
            id = *client.signingID;
        } else if (app && !app->bundleID.empty()) {
            id = app->bundleID;
        }
        if (id) {
            if (std::optional<core::ConsumerMap::Entry> entry = core::ConsumerMap::entry(*id)) {
                names.push_back(entry->name);
                continue;
            }
        }
        if (app && app->regular && !app->localizedName.empty()) {
            names.push_back(app->localizedName);
        } else if (signed_) {
            names.push_back(core::ConsumerMap::cleanedLeaf(*client.signingID));
        } else if (app && !app->bundleID.empty()) {
            names.push_back(core::ConsumerMap::cleanedLeaf(app->bundleID));
        }
    }
    if (names.empty()) {
        return "An app is using Dorediz Camera";
    }
    if (names.size() == 1) {
        return names.front() + " is using Dorediz Camera";
    }
    return fmt::format("{} +{} are using Dorediz Camera", names.front(), names.size() - 1);
}

void AppModel::setAgentModel(AgentModelChoice choice) {
    changed.set(changed() + 1);
    defaults_.set("agent.model", rawValue(choice));
    agent().reloadTransport();
}

}  // namespace dorediz::model

namespace dorediz::model {

AppPresence& AppModel::presence() {
    if (!presence_) {
        presence_ = std::make_unique<AppPresence>(*this, microphoneAccess_);
    }
    return *presence_;
}

}  // namespace dorediz::model
