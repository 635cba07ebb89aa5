#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CallLedger.h"
#include "DoredizCore/Calls/CallTracker.h"
#include "DoredizCore/Control/ActivityReader.h"
#include "DoredizCore/Control/CameraAccess.h"
#include "DoredizCore/Control/ControlConfig.h"
#include "DoredizCore/Control/ControlConfigWriter.h"
#include "dorediz/Account/AccountService.h"
#include "dorediz/Model/ActivityFields.h"
#include "dorediz/Model/DeckKeys.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/QuitReport.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Model/WidgetPanelControl.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"
#include "platform/system/Log.h"

namespace dorediz::model {

// The event set. Inside the model, `Telemetry` alone names the analytics client.
namespace events = ::dorediz::Telemetry;

class AppPresence;
class LogindWake;
class MicrophoneAccess;

enum class AppPage { home, studio, connect, settings };
inline constexpr AppPage allPages[] = {AppPage::home, AppPage::studio, AppPage::connect, AppPage::settings};
// "home", "studio", "connect", "settings"; any other text (older names too) gives none.
std::string_view rawValue(AppPage page);
std::optional<AppPage> appPageNamed(std::string_view raw);
enum class SettingsPane { account, look, calls, camera };

struct CuesStopped {
    using Kind = OverlayGiveUp::Kind;
    Kind kind = Kind::runtime;
    std::string reason;
    std::string attribution;
    bool operator==(const CuesStopped&) const = default;
};

struct DiagnosticsState {
    enum class Kind { idle, sending, sent, failed };
    Kind kind = Kind::idle;
    std::string message;  // failed only
    bool operator==(const DiagnosticsState&) const = default;
};

struct AccountState {
    enum class Kind { restoring, signedOut, signedIn };
    Kind kind = Kind::restoring;
    std::optional<account::DoredizUser> user;  // signedIn only
    bool operator==(const AccountState&) const = default;
};

enum class ListenFrom { callApp, listenSwitch, menu, shortcut, practiceCall, interview };
std::string_view rawValue(ListenFrom from);

// The app-wide hub: owns the long-lived services, holds the settings document and publishes
// the state the views observe. Main thread only. The owning program makes one and sets it as
// shared(); nothing creates it behind the program's back.
class AppModel {
  public:
    static constexpr std::string_view bundleID = "com.revudizer.dorediz";
    static constexpr platform::Clock::Duration saveDelay = std::chrono::milliseconds(300);
    static constexpr platform::Clock::Duration backgroundSaveDelay = std::chrono::milliseconds(250);
    static constexpr platform::Clock::Duration saveRetryDelay = std::chrono::seconds(5);

    // The services; for any left empty the model makes its own that does nothing.
    struct Services {
        std::unique_ptr<ListeningSession> listening;
        std::unique_ptr<AgentSession> agent;
        std::unique_ptr<Onboarding> onboarding;
        std::unique_ptr<Feedback> feedback;
        std::unique_ptr<ReplyNotifications> replyNotifications;
        std::unique_ptr<Diagnostics> diagnostics;
        std::unique_ptr<Drawing> drawing;
        std::unique_ptr<HotKeys> hotKeys;  // the app's X11 keys; none: no system-wide keys
        std::unique_ptr<CallAppAudio> callAppAudio;
        std::unique_ptr<PreviewEngine> preview;  // the app's (dorediz/Upkeep); none: no preview
        std::unique_ptr<ExtensionManager> extensionManager;  // the app's (dorediz/Upkeep); none: no camera service
        std::unique_ptr<CameraReopen> cameraReopen;
        std::unique_ptr<Updater> updater;
        std::unique_ptr<OpenAtLogin> openAtLogin;
        std::unique_ptr<OverlayPageStore> pageStore;
        std::unique_ptr<OverlayEngine> overlayEngine;
        std::unique_ptr<CallRecorder> recorder;
        // Without a next-call model: the calendar and reminder of the model's stand-in.
        std::unique_ptr<CallReminder> reminder;
        std::unique_ptr<CalendarConnection> calendar;
        std::unique_ptr<CallInterview> interview;
        std::unique_ptr<NextCall> nextCall;
        std::unique_ptr<DriveImport> driveImport;
        std::unique_ptr<Telemetry> telemetry;
        std::unique_ptr<BackgroundPictures> backgroundPictures;
    };

    struct Environment {
        platform::Clock* clock = nullptr;        // default Clock::system()
        platform::Defaults* defaults = nullptr;  // required
        std::filesystem::path controlFolder;     // default DoredizControlFolder::directoryURL()
        // The app's temporary folder, emptied at the start; default AppTemp::location().
        std::filesystem::path tempFolder;
        account::AccountService::Environment accountEnvironment;
        Services services;
        CameraSource* cameraSource = nullptr;  // none: no cameras
        AppEvents* appEvents = nullptr;
        Windows* windows = nullptr;
        Badge* badge = nullptr;
        RunningApps* runningApps = nullptr;
        CredentialResolver resolveCredential;
        std::string signInOrigin;  // default DoredizBackend::shared().signInOrigin()
        // Where log lines go, whatever their level; default the "AppModel" log at each line's level.
        std::function<void(const std::string&)> log;
        // The activity loop's widget control, camera helper and machine probes.
        ActivityParts activityParts;
        // The audio tracks of a recorded listening run in its session folder; none: no tracks.
        std::function<std::shared_ptr<listening::CallAudioTrackSink>(const std::filesystem::path&)> callAudioTracks;
        // The floating call widget's panel; default one without a window.
        WidgetPanelControl* widgetPanel = nullptr;
        // What the system tells of the microphone grant; none: not known.
        MicrophoneAccess* microphoneAccess = nullptr;
        // The overlay page's frame channel, beside which the monitor request lives; default
        // OverlayFrameChannel::defaultURL().
        std::filesystem::path overlayFrameChannel;
    };

    explicit AppModel(Environment environment);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Set once by the owning program; null before.
    static AppModel* shared();
    static void setShared(AppModel* model);

    // --- Published state.
    Observable<std::vector<CameraInfo>> cameras;
    Observable<core::ControlConfig> config;
    Observable<core::ActivityState> activity;
    Observable<std::optional<PreviewPauseReason>> previewPauseReason{PreviewPauseReason::windowHidden};
    Observable<std::optional<CuesStopped>> cuesStopped;
    Observable<DiagnosticsState> diagnosticsState;
    Observable<bool> widgetShowing{false};
    Observable<bool> widgetFolded{true};
    Observable<int> widgetFocusRequest{0};
    Observable<std::optional<platform::Clock::WallTime>> callStartedAt;
    Observable<AccountState> account;
    Observable<std::optional<std::string>> accountMessage;
    // The signed-in session could not be stored in the keyring: it ends with this run.
    Observable<bool> accountKeptForThisRunOnly{false};
    Observable<std::optional<bool>> clickerKeysHeld;
    Observable<bool> widgetHasKeyboard{false};
    Observable<bool> cameraNeedsRestart{false};
    Observable<std::optional<platform::Clock::WallTime>> pillPulseAt;
    Observable<std::optional<FirstCallTip>> firstCallTip;
    Observable<AppPage> page{AppPage::home};
    Observable<SettingsPane> settingsPane{SettingsPane::account};
    // Announced after the extension health changes, after the preview and listen-during-calls
    // switches change, and before the model choice is stored.
    Observable<int> changed{0};
    // Counts the times the app became the active application.
    Observable<int> becameActive{0};

    bool previewEnabled() const { return previewEnabled_; }
    void setPreviewEnabled(bool on);
    bool listenDuringCalls() const { return listenDuringCalls_; }
    void setListenDuringCalls(bool on);
    TranscriptionEngine transcriptionEngine() const { return transcriptionEngine_; }
    void setTranscriptionEngine(TranscriptionEngine engine);
    bool autoListen() const;
    core::CameraLayout ownCameraLayout() const { return ownCameraLayout_; }
    std::optional<core::CameraLayout> slideCameraLayout() const { return slideCameraLayout_; }
    void setSlideCameraLayout(std::optional<core::CameraLayout> layout);
    bool isDirty() const { return dirty_; }
    bool savePending() const { return saveTimer_.isPending(); }
    void setAnswering(std::function<void(const agent::TranscriptLine&)> handler) {
        answering_ = std::move(handler);
    }
    // Heard lines go to an answer (the interview's microphone) instead of the call.
    bool isAnswering() const { return static_cast<bool>(answering_); }
    void setListeningFrom(std::optional<ListenFrom> from) { listeningFrom_ = from; }
    // The preview shows the camera without cues while set.
    void setPracticePlainCamera(bool plain);
    bool practicePlainCamera() const { return practicePlainCamera_; }
    static bool lastRunEndedUncleanly();

    // --- Cameras and preview.
    std::optional<CameraInfo> selectedCamera() const;
    void refreshCameras();
    void reconcilePreview(bool forceRestart = false);

    // --- Settings.
    void selectCamera(std::optional<std::string> cameraID);
    void setOverlayEnabled(bool on);
    void setCameraLayout(core::CameraLayout layout);
    void applyCameraLayout();
    void setBackground(core::BackgroundMode mode);
    // Throws the import's error; nothing changes then.
    void importBackgroundPicture(const std::filesystem::path& picture);
    void applyBackground(const core::BackgroundSetting& setting, bool immediate, bool record);
    // The control folder's "background", where the pictures the setting names lie.
    std::filesystem::path backgroundPictureFolder() const { return backgroundFolder(); }
    core::CameraAccessRequest requestExtensionCameraAccess();
    void clearExtensionCameraAccessRequest();
    void reconcileOverlaySurfaces();
    void restartCues();
    void scheduleSave();
    void saveIfNeeded();
    // The stop sequence, once: the running marker removed, the last save, the widget hidden,
    // the cue engine, listening, the call recorder and the agent session stopped, the loop
    // cancelled. Run by the app's will-terminate event.
    void stop();

    // --- Pages and windows.
    void setPage(AppPage value);
    void setSettingsPane(SettingsPane value);
    void show(AppPage value);
    std::optional<WindowInfo> mainWindow() const;
    void openMainWindow();
    void toggleDrawing();
    std::string cameraUsageLabel() const;
    // The running-application lookup that names the camera's clients; none without one.
    const RunningApps* runningApps() const { return runningApps_; }
    void setAgentModel(AgentModelChoice choice);

    // --- Account and the app's URL scheme (AppModelAccount.cpp).
    // Once at launch: `account` becomes signedIn or signedOut.
    platform::Task<void> restoreAccount();
    // The account messages the app shows for a keyring that does not keep the session.
    static constexpr const char* keptForThisRunOnlyMessage =
        "You are signed in for this run only: the keyring could not store your sign-in, so you "
        "will need to sign in again next time.";
    static constexpr const char* keyringUnreadMessage =
        "dorediz could not read your sign-in from the keyring (it may be locked, or no keyring "
        "is running). Unlock the keyring and open dorediz again, or sign in for this run.";
    static constexpr const char* signOutLeftSessionMessage =
        "The keyring could not remove your sign-in (it may be locked), so you will be signed in "
        "again at the next launch. Unlock the keyring and sign out again.";
    void signIn(account::AuthProvider provider);
    void signOut();
    platform::Task<void> deleteAccount();
    // Every "dorediz://" address the app is handed; anything else is ignored.
    void handleOpenURL(std::string_view url);
    void handleDebugURL(const std::vector<URLQueryItem>& items);
    // --- Floating call widget (AppModelWidget.cpp).
    void showWidget(bool folded, bool automatic, WidgetOpenSource source);
    void hideWidget();
    void setWidgetFolded(bool folded, WidgetOpenSource source);
    void widgetOpened(WidgetOpenSource source);
    void pillShown();
    void pulsePill();
    void offerAtCallStart(const std::optional<std::string>& consumer);
    void offerFirstCallTip(const std::optional<std::string>& consumer);
    // The tip's own dismiss: its withdrawal is cancelled and it goes at once.
    void dismissFirstCallTip();
    void toggleWidgetFromShortcut();
    void takeWidgetKeyboardForDeck();
    bool widgetAutoShown() const { return loop_.widgetAutoShown; }
    bool widgetSuppressedForCall() const { return loop_.widgetSuppressedForCall; }
    void setWidgetSuppressedForCall(bool on) { loop_.widgetSuppressedForCall = on; }
    bool widgetWantsKeyboard() const { return widgetWantsKeyboard_; }
    void clearWidgetWantsKeyboard() { widgetWantsKeyboard_ = false; }
    WidgetPanelControl& widgetController() { return *widgetController_; }
    static constexpr platform::Clock::Duration pillPulseLength = std::chrono::milliseconds(3600);
    static constexpr platform::Clock::Duration firstCallTipLength = std::chrono::seconds(30);

    // --- Clicker, deck and global hot keys (AppModelKeys.cpp).
    void reconcileClickerKeys();
    void openDeckChanged(const std::optional<std::string>& deckID);
    // The in-app key monitor: true when the press was taken (and is swallowed).
    bool keyPressed(const KeyPress& event);
    bool handleDeckKey(const KeyPress& event);
    bool handleClickerKey(const KeyPress& event);
    bool isStudioKey(const KeyPress& event) const;
    bool deckKeyMonitorInstalled() const { return deckKeyMonitor_; }
    // The four app hot keys (widget, undo, drawing, suggestion), replacing earlier ones.
    void registerHotKeys();

    // --- Practice call (AppModelPractice.cpp).
    Observable<PracticeCall*> practiceCall{nullptr};
    void beginPracticeCall(PracticeCall& call);
    void dockPracticeWidget(PanelCorner topRight);
    void showPracticeWidget();
    void endPracticeCall(PracticeCall& call);

    // --- Quit report and call clock (AppModelQuit.cpp).
    static constexpr platform::Clock::Duration quitFlushLimit = std::chrono::seconds(2);
    std::vector<std::string> runningFlows() const;
    QuitReport quitReport(QuitReport::Reason reason, std::vector<std::string> running) const;
    // Reports the quit, then lets telemetry send its queue for up to quitFlushLimit; the
    // shell quits when the task ends.
    platform::Task<void> quitting(QuitReport::Reason reason);
    // "m:ss" since the call started ("0:00" without a call); minutes are not folded into hours.
    std::string callElapsed(platform::Clock::WallTime at) const;

    // --- Presence reports (AppPresence.cpp).
    AppPresence& presence();
    platform::Clock& clock() { return clock_; }
    platform::Defaults& defaults() { return defaults_; }
    bool windowVisible() const { return windowVisible_; }
    // A telemetry event, sent only once the analytics client has started.
    void sendEvent(const events::Event& event) { send(event); }

    // --- Diagnostics and feedback context (AppModelDiagnostics.cpp).
    // One upload at a time; the report describes the moment of the request.
    void requestDiagnostics(const std::string& reason) { sendDiagnostics(reason); }
    Properties diagnosticsAppSnapshot() const;
    Properties feedbackContext() const;
    void openVudaThread();
    // The word a failed upload is reported with.
    static std::string diagnosticsErrorWord(std::exception_ptr error);

    // --- Launch, start and stop (AppModelLaunch.cpp).
    // Once, when the app has finished launching; a second call is ignored.
    void launch(bool atLogin);
    // The activity loop as launch and stop reach it: start (or restart) and stop; by default
    // the model's own loop.
    struct ActivityLoopControl {
        std::function<void()> start;
        std::function<void()> stop;
    };
    void setActivityLoopControl(ActivityLoopControl control) { activityLoop_ = std::move(control); }
    bool launched() const { return launched_; }
    // A login launch after the tour: the app stays out of view (no window).
    bool launchedHidden() const { return launchedHidden_; }
    bool stopped() const { return stopped_; }
    // "app.running" was still set when this launch started: the last run did not stop.
    bool previousRunEndedUncleanly() const { return previousRunUnclean_; }

    // --- Owned services.
    account::AccountService& accountService() { return *accountService_; }
    ListeningSession& listening() { return *services_.listening; }
    AgentSession& agent() { return *services_.agent; }
    Onboarding& onboarding() { return *services_.onboarding; }
    // The program's onboarding model, made once the model exists (it needs the model and
    // makes the next-call model); it replaces the stand-in of the stored stage and lives as
    // long as the model.
    void adoptOnboarding(std::unique_ptr<Onboarding> onboarding) { services_.onboarding = std::move(onboarding); }
    OpenAtLogin& openAtLogin() { return *services_.openAtLogin; }
    Feedback& feedback() { return *services_.feedback; }
    ReplyNotifications& replyNotifications() { return *services_.replyNotifications; }
    Drawing& drawing() { return *services_.drawing; }
    PreviewEngine& preview() { return *services_.preview; }
    ExtensionManager& extensionManager() { return *services_.extensionManager; }
    CameraReopen& cameraReopen() { return *services_.cameraReopen; }
    OverlayEngine& overlayEngine() { return *services_.overlayEngine; }
    CallRecorder& recorder() { return *services_.recorder; }
    CalendarConnection& calendar() { return services_.nextCall->calendar(); }
    NextCall& nextCall() { return *services_.nextCall; }
    // The program's next-call model, made once the model exists (it needs the model); it
    // replaces the stand-in and lives as long as the model.
    void adoptNextCall(std::unique_ptr<NextCall> nextCall) { services_.nextCall = std::move(nextCall); }
    CallInterview& interview() { return *services_.interview; }
    // The program's interview, made once the model exists (it needs the model); it replaces
    // the one the model holds and lives as long as the model.
    void adoptInterview(std::unique_ptr<CallInterview> interview) { services_.interview = std::move(interview); }
    Telemetry& telemetry() { return *services_.telemetry; }
    const Services& services() const { return services_; }
    core::CallTracker& callTracker() { return callTracker_; }
    const core::ControlConfigWriter& configWriter() const { return configWriter_; }
    const core::ActivityReader& activityReader() const { return activityReader_; }
    agent::CallState buildCallState() const;

    // --- Activity loop, camera watchdogs, camera reports and call context.
    // The loop runs refreshActivity() on the main thread and then waits 1 s on the clock,
    // until stopped; a slow tick never overlaps the next. Starting a running loop does nothing.
    // stopActivityLoop() ends the wait at once and completes: no tick runs after it. The
    // destructor stops a running loop too.
    void startActivityLoop();
    platform::Task<void> stopActivityLoop();
    bool activityLoopRunning() const;
    void refreshActivity();
    // The extension manager's report of a replacement of the camera service.
    void cameraSwapped(const CameraSwapReport& report, const std::optional<std::string>& error);
    core::CallTracker::CameraHolder cameraHolder(const core::ActivityState& state) const;
    std::optional<PreviewPauseReason> previewGate(bool ignoringVcam = false) const;
    void pausePreview(PreviewPauseReason reason);
    void setWindowVisible(bool visible);
    void setPreviewYielded(bool yielded) { loop_.previewYielded = yielded; }
    void setShowingCallPreparation(bool showing) { loop_.showingCallPreparation = showing; }
    void setExtensionAccessCheckRunning(bool running) { loop_.extensionAccessCheckRunning = running; }
    // A short word for the telemetry of a failed sign-in.
    static std::string reasonLabel(const std::exception& error);
    Properties aboutCall(platform::Clock::WallTime now) const;
    Properties callOutcome() const;
    enum class ListeningChoicePlace { setup, settings, menu };
    void chooseListening(bool on, ListeningChoicePlace place);
    void startListening(ListenFrom from);
    // `byKeyPress`: the menu entry was chosen by its keyboard shortcut.
    void toggleListening(ListenFrom from, bool byKeyPress = false);
    bool startAnswering(std::function<void(const agent::TranscriptLine&)> onLine);
    const agent::CallLedger& callLedger() const { return callLedger_; }
    const ActivityFields& activityFields() const { return loop_; }

  private:
    friend struct ActivityHooks;  // the loop's steps, in ActivityLoop.cpp and its neighbours
    void install();
    void send(const events::Event& event);
    // A failure by default; a routine fact at info.
    void log(const std::string& line, platform::LogLevel level = platform::LogLevel::error) const;
    void saveAfter(platform::Clock::Duration delay);
    void extensionHealthChanged(ExtensionHealth health);
    void reportPreviewOverlay(const OverlayObservation& observation);
    void sendDiagnostics(const std::string& reason);
    std::filesystem::path backgroundFolder() const;
    void keep(platform::Task<void> task);
    platform::Task<void> completeSignIn(std::string token, std::string state,
                                        std::optional<account::AuthProvider> provider,
                                        std::string providerName, bool internal,
                                        std::optional<std::string> calendarGrant);
    void afterSignOut();
    void accountKeptForThisRunOnlyChanged(bool kept);
    // After a sign-in or a restore: the message of a session that ends with this run, or none.
    void showSignedInMessage();

    platform::Clock& clock_;
    platform::Defaults& defaults_;
    std::filesystem::path controlFolder_;
    std::filesystem::path tempFolder_;
    Services services_;
    std::unique_ptr<account::AccountService> accountService_;
    CameraSource* cameraSource_;
    AppEvents* appEvents_;
    Windows* windows_;
    Badge* badge_;
    RunningApps* runningApps_;
    CredentialResolver resolveCredential_;
    std::string signInOrigin_;
    std::function<void(const std::string&)> log_;

    bool previewEnabled_ = true;
    bool listenDuringCalls_ = true;
    TranscriptionEngine transcriptionEngine_ = TranscriptionEngine::cloud;
    core::CallTracker callTracker_;
    core::ControlConfigWriter configWriter_;
    core::ActivityReader activityReader_;
    agent::CallLedger callLedger_;
    platform::MainTimer saveTimer_;
    bool dirty_ = false;
    bool windowVisible_ = false;
    std::optional<std::string> previewCameraID_;
    std::vector<Subscription> cancellables_;
    ExtensionHealth lastExtensionHealth_ = ExtensionHealth::checking;
    std::optional<ListenFrom> listeningFrom_;
    std::optional<OverlayObservation> previewOverlayReported_;
    bool diagnosticsUploadedForGiveUp_ = false;
    core::CameraLayout ownCameraLayout_ = core::CameraLayout::full;
    std::optional<core::CameraLayout> slideCameraLayout_;
    std::function<void(const agent::TranscriptLine&)> answering_;
    bool practicePlainCamera_ = false;

    // Floating widget, keys and practice call.
    struct WidgetBeforePractice {
        bool showing = false;
        bool folded = true;
    };
    void moveSlide(SlideMove move, AgentSession::SlideVia via);
    std::unique_ptr<WidgetPanelControl> ownWidgetPanel_;
    WidgetPanelControl* widgetController_ = nullptr;
    bool widgetWantsKeyboard_ = false;
    platform::MainTimer pillPulseTask_;
    platform::MainTimer firstCallTipTask_;
    std::unique_ptr<GlobalHotKey> pageDownHotKey_;
    std::unique_ptr<GlobalHotKey> pageUpHotKey_;
    std::unique_ptr<GlobalHotKey> widgetHotKey_;
    std::unique_ptr<GlobalHotKey> undoHotKey_;
    std::unique_ptr<GlobalHotKey> drawHotKey_;
    std::unique_ptr<GlobalHotKey> suggestionHotKey_;
    bool deckKeyMonitor_ = false;
    std::optional<WidgetBeforePractice> widgetBeforePractice_;
    platform::Task<void> uploadDiagnostics(Properties report, std::string reason);
    MicrophoneAccess* microphoneAccess_ = nullptr;
    std::unique_ptr<AppPresence> presence_;
    void start();
    std::filesystem::path overlayFrameChannel_;
    ActivityLoopControl activityLoop_;
    std::unique_ptr<LogindWake> wake_;
    bool launched_ = false;
    bool stopped_ = false;
    bool launchedHidden_ = false;
    bool previousRunUnclean_ = false;
    std::vector<platform::Task<void>> tasks_;  // started and not awaited
    ActivityFields loop_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::model
