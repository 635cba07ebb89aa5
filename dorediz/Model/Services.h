#pragma once

// The services the application model owns but that other libraries build. Each is reached
// only through these interfaces; a model made without one makes its own that does nothing.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DoredizAgent/Calls/CallList.h"
#include "DoredizAgent/Calls/GettingStartedStep.h"
#include "DoredizAgent/Calls/PreparedCall.h"
#include "DoredizAgent/Calls/TranscriptLine.h"
#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/Context/CallState.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "DoredizCore/Channels/OverlayInputEvent.h"
#include "DoredizCore/Control/BackgroundSetting.h"
#include "DoredizCore/Pipeline/CameraLayout.h"
#include "DoredizCore/Pipeline/CameraRanking.h"
#include "DoredizCore/Updates/UpdateHold.h"
#include "DoredizCore/Updates/UpdatePolicy.h"
#include "dorediz/Listening/ListeningSession.h"
#include "dorediz/Listening/TranscriptionEngine.h"
#include "dorediz/Model/CameraHelper.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/OpenURL.h"
#include "dorediz/Telemetry/CameraSwapReport.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::model {

class LogindWake;

using Properties = nlohmann::json;  // an object of event properties
using TokenProvider = std::function<platform::Task<std::string>(platform::CancelToken)>;

// The root of the model's services, which it owns through their interfaces.
class Service {
  public:
    virtual ~Service() = default;
};

// One physical camera.
struct CameraInfo {
    core::CameraCandidate candidate;
    const std::string& id() const { return candidate.id; }
    bool operator==(const CameraInfo&) const = default;
};

// The physical cameras of the moment; the app builds it over the device list.
class CameraSource : public Service {
  public:
    virtual std::vector<CameraInfo> cameras() = 0;
};

// --- Agent session (subsystem 19).
enum class AgentModelChoice { haiku, sonnet, opus, ember, luna };
std::string_view rawValue(AgentModelChoice choice);
std::optional<AgentModelChoice> agentModelChoiceFromRaw(std::string_view raw);

enum class DeckLayout { camera, strip };

struct AgentCue {
    std::string id;
    std::string name;
    bool live = false;  // kept up to date during calls
};

class AgentSession : public Service {
  public:
    // Providers and callbacks the model fills.
    TokenProvider identityToken;  // the signed-in user's identity token; may fail
    std::function<agent::CallState()> callState;
    std::function<std::shared_ptr<agent::TranscriptStore>()> transcript;
    std::function<std::string()> userName;
    std::function<std::optional<double>()> sessionClock;  // the live follower's clock
    std::function<void()> onComposed;
    std::function<void(const std::string& kind, const Properties& fields)> onRecordable;

    virtual std::optional<int> slideOnCamera() const = 0;
    virtual void setLayout(int slide, DeckLayout layout) = 0;
    virtual bool isStarted() const = 0;
    virtual void setCueSyncWanted(bool wanted) = 0;
    virtual void startCueSync() = 0;
    virtual void stopCueSync() = 0;
    virtual void reloadTransport() = 0;
    virtual std::vector<AgentCue> cues() const = 0;
    // The live follower.
    virtual void livePrepare() = 0;
    virtual void liveConsider(const std::shared_ptr<agent::TranscriptStore>& store,
                              platform::Clock::WallTime now) = 0;

    // --- Call hooks of the activity loop; each does nothing until the session lands.
    virtual void callStarted(bool /*listening*/) {}
    virtual void callEnded() {}
    virtual void callOver() {}
    virtual void setCallAppHolds(bool /*holds*/) {}
    virtual void markCall(const std::string& /*text*/) {}
    virtual void liveResumed() {}
    virtual void reloadEntries() {}
    // The conversation entries as the call recorder takes them (a JSON array).
    virtual Properties entries() const { return Properties::array(); }
    virtual std::set<std::string> onCamera() const { return {}; }
    virtual bool ownOnCamera() const { return false; }
    virtual std::optional<std::string> cueHTML(const std::string& /*id*/) const { return std::nullopt; }
    // --- Running, decks and slides; until the session lands: never started, no deck.
    enum class SlideVia { click, keyboard, clicker, suggestion };
    Observable<std::optional<std::string>> openDeckID;
    virtual std::optional<agent::Deck> openDeck() const { return std::nullopt; }
    virtual void nextSlide(SlideVia) {}
    virtual void previousSlide(SlideVia) {}
    virtual void goToSlide(std::int64_t, SlideVia) {}
    virtual void undoLast() {}
    // The workspace holds an undoable change whose snapshot still exists.
    virtual bool canUndoLast() const { return false; }
    virtual void showSuggestion() {}
    virtual void start() {}
    virtual void stop() {}
    virtual bool isBusy() const { return false; }          // the chat runs a turn
    virtual bool isBuildingDeck() const { return false; }
    virtual int readingFiles() const { return 0; }         // attached files still being read
    virtual std::optional<std::string> selectedCueID() const { return std::nullopt; }
    virtual void setPracticeCueWanted(std::optional<std::string>) {}
    // The camera layout the slide on camera asks for (from the slide on camera and its deck);
    // none without a slide on camera.
    Observable<std::optional<core::CameraLayout>> slideLayout;
};

// --- Listening session and local transcriber (subsystem 21).
using listening::TranscriptionEngine;

using listening::ListeningCredential;

struct ClockMark {
    double seconds = 0;
    platform::Clock::TimePoint at;
};

class ListeningSession : public Service {
  public:
    using Status = listening::ListeningSession::Status;
    using StartTimes = listening::ListeningSession::StartTimes;

    Observable<Status> status;
    // The cloud transcriber itself lost its connection (not only the audio stalled).
    Observable<bool> transcriptionReconnecting{false};
    TranscriptionEngine engine = TranscriptionEngine::cloud;
    std::function<platform::Task<ListeningCredential>()> cloudCredential;
    std::function<void(const agent::TranscriptLine&)> onLine;
    std::function<void()> onStart;
    std::function<void(const StartTimes&)> onStarted;
    std::function<bool()> isRecorded;
    std::function<bool(const std::string& session, const std::filesystem::path& folder)> onClosed;

    virtual std::shared_ptr<agent::TranscriptStore> transcript() const = 0;
    virtual bool speakersSeparated() const = 0;
    virtual bool speakersLabeled() const = 0;
    virtual std::optional<ClockMark> clockMark() const = 0;
    // Whether an on-device transcriber can run here.
    virtual bool localTranscriberAvailable() const = 0;
    virtual void preloadLocalAssets() = 0;
    // The listen switch's tooltip for the status now.
    std::string widgetHelp() const {
        return listening::ListeningSession::widgetHelp(status(), transcriptionReconnecting());
    }

    // --- Started and stopped by the activity loop and the listening entries.
    virtual void start(bool /*micOnly*/) {}
    virtual void stop() {}
    // The transcriber of the running session, none while nothing runs.
    virtual std::optional<TranscriptionEngine> sessionEngine() const { return std::nullopt; }
    // The running session's folder, none while nothing runs.
    virtual std::optional<std::filesystem::path> runFolder() const { return std::nullopt; }
    virtual void stopForQuit() {}
    virtual void sweepLeftovers() {}
};

// Fetches the listening credential from the backend; subsystem 21 owns the request.
using CredentialResolver =
    std::function<platform::Task<ListeningCredential>(std::string url, std::string token)>;

// --- Overlay engine and page store (subsystem 20).
struct OverlayGiveUp {
    enum class Kind { missing, startup, runtime };
    Kind kind = Kind::runtime;
    std::string reason;
    std::string attribution;
    bool operator==(const OverlayGiveUp&) const = default;
};

class OverlayEngine : public Service {
  public:
    std::function<void(const std::optional<OverlayGiveUp>&)> onGaveUp;
    std::function<void()> onGiveUpSettled;
    std::function<void(const std::string& name, const Properties& map)> onNote;

    virtual std::optional<OverlayGiveUp> giveUp() const = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    // The workspace changed: a give-up after failed starts is lifted and the host tried again
    // (a card that kept ending it may have been changed or deleted).
    virtual void workspaceChanged() {}
    // The engine's part of a diagnostics report; empty until the engine lands.
    virtual Properties diagnosticsSnapshot() const { return Properties::object(); }
};

class OverlayPageStore : public Service {
  public:
    virtual std::filesystem::path folder() const = 0;
    // Puts the page script into the folder when its copy there is missing or differs.
    virtual void installRuntime() = 0;
};

// --- Preview, extension manager, updater and telemetry (subsystem 32).
enum class PreviewPauseReason {
    userOff,
    windowHidden,
    offStudio,
    vcamActive,
    noCamera,
    awaitingCameraAccess,
    extensionAccessCheck
};

struct OverlayObservation {
    std::int32_t writerPID = 0;
    bool visiblePixels = false;
    bool operator==(const OverlayObservation&) const = default;
};

class PreviewEngine : public Service {
  public:
    // Both the engine's and its pipeline's observations arrive here.
    std::function<void(const OverlayObservation&)> onOverlayObserved;
    // The engine's analytics events ("preview_failed"), by name and properties.
    std::function<void(const ::dorediz::Telemetry::Event& event)> onEvent;

    // Each setter also reaches the pipeline, under the pipeline's lock.
    virtual void setOverlayEnabled(bool on) = 0;
    virtual void setCameraLayout(core::CameraLayout layout) = 0;
    virtual void setBackground(const core::BackgroundSetting& background) = 0;
    virtual void resetRestartCounters() = 0;
    virtual void begin(const std::string& cameraID) = 0;
    virtual void pause(PreviewPauseReason reason) = 0;
};

enum class ExtensionHealth {
    checking,
    active,
    installing,
    needsApproval,
    needsReboot,
    failed,
    notInApplications
};

class ExtensionManager : public Service {
  public:
    Observable<ExtensionHealth> health{ExtensionHealth::checking};
    // The build of a camera service that waits for its turn to go in; none when none waits.
    Observable<std::optional<std::string>> cameraWaiting;
    // When the current camera service process started after a replacement, and whether it
    // replaced an earlier camera (kept across launches by the manager).
    Observable<std::optional<platform::Clock::WallTime>> cameraSince;
    Observable<bool> cameraReplaced{false};
    // Installed by the model at launch, called on the main thread: whether a camera swap must
    // wait now, that the new camera service went in, and how a swap went (an error text when it
    // could not be asked for).
    std::function<bool()> holdsCameraSwap;
    std::function<void()> cameraWentIn;
    std::function<void(const CameraSwapReport&, const std::optional<std::string>&)> onCameraSwap;
    // Puts the waiting camera service in place.
    virtual void installWaitingCamera() {}
    virtual bool hasRequestedActivationThisLaunch() const = 0;
    virtual std::string status() const = 0;

    // --- Used by the activity loop and the camera watchdogs.
    enum class ProbeIntent { activate, observe, retry, poll };
    virtual std::optional<std::string> activeVersion() const { return std::nullopt; }
    virtual std::optional<std::string> embeddedVersion() const { return std::nullopt; }
    virtual void submitProbe(ProbeIntent /*intent*/) {}
    // Asks for the camera service to be taken out.
    virtual void uninstall() {}
    virtual void cameraProcessStarted(platform::Clock::WallTime /*at*/) {}
    // The camera helper's work done in this process while the app runs the camera service as
    // its own child; none: the helper does it.
    virtual CameraHelper::InProcess inProcessHelper() const { return {}; }
    // Asks for the camera service to be put in (the setup's "add the camera").
    virtual void install() {}
};

class Updater : public Service {
  public:
    // Filled by the model at launch.
    std::function<bool()> isBusy;        // work an update must not cut short
    std::function<bool()> isCallActive;  // a call is under way
    std::function<core::UpdateHold::Work()> holdWork;  // what holds a ready update back
    std::function<void()> swapCamera;    // asks for the waiting camera service

    // The update's situation now, `waited` seconds after it became ready.
    virtual core::UpdatePolicy::Moment moment(double /*waited*/) const { return {}; }
    // The ready update needs the camera service it brings.
    virtual bool cameraRequired() const { return false; }
    virtual void cameraWentIn() {}
    // The camera service waiting for its turn, as the extension manager reports it; the
    // updater hears of each change with the previous value.
    const std::optional<std::string>& cameraWaiting() const { return cameraWaiting_; }
    void setCameraWaiting(std::optional<std::string> value) {
        if (value == cameraWaiting_) {
            return;
        }
        std::optional<std::string> previous = std::exchange(cameraWaiting_, std::move(value));
        cameraWaitingChanged(previous);
    }

  protected:
    virtual void cameraWaitingChanged(const std::optional<std::string>& /*previous*/) {}

  private:
    std::optional<std::string> cameraWaiting_;
};

// The analytics client: events keep their names and properties.
class Telemetry : public Service {
  public:
    virtual bool started() const = 0;
    virtual void send(const std::string& name, const Properties& properties) = 0;
    virtual bool isOrphanHelperCrash(const Properties& map) const = 0;
    virtual void captureHostCrash(const Properties& map) = 0;
    // Account changes: the signed-in person (which also sets the internal flag), the internal
    // flag alone, forgetting the person, and sending what is queued before an induced crash.
    virtual void identify(const std::string& /*uid*/, const std::optional<std::string>& /*email*/,
                          bool /*internal*/) {}
    virtual void setInternal(bool /*internal*/) {}
    // Events go out marked internal: the "telemetry.internal" default, or a development build.
    virtual bool sentInternal() const { return false; }
    // The visits of an onboarding step so far, this one counted; without a client, always 1.
    virtual int nextStepVisit(const std::string& /*step*/) { return 1; }
    virtual void resetIdentity() {}
    virtual void flush() {}

    // Launch facts and the send queue; until the client lands: nothing to send, no versions.
    virtual void start() {}
    // Sends what is queued before the app exits, for at most `limit`.
    virtual platform::Task<void> flushBeforeExit(platform::Clock::Duration /*limit*/) { co_return; }
    virtual std::optional<platform::Clock::WallTime> launchedAt() const { return std::nullopt; }
    virtual std::optional<platform::Clock::WallTime> firstLaunchAt() const { return std::nullopt; }
    virtual std::string appVersion() const { return {}; }
    virtual std::string appBuild() const { return {}; }
    virtual std::string osVersion() const { return {}; }
};

// --- Onboarding and open at login (subsystem 31).
enum class OnboardingStage { setup, cues, practice, callApp, nextCall, done };
enum class CallApp;
enum class AppPage;

class Onboarding : public Service {
  public:
    virtual void tick(const std::string& step, const std::string& choice) = 0;
    virtual std::optional<bool> listeningChoice() const = 0;
    virtual OnboardingStage stage() const = 0;

    // --- Read by the activity loop and the preview gate.
    // The tour is over once it reaches its next-call stage.
    virtual bool tourDone() const { return stage() == OnboardingStage::nextCall || stage() == OnboardingStage::done; }
    virtual bool inSetup() const { return !tourDone(); }
    virtual bool backgroundOpen() const { return false; }
    virtual void windowClosed() {}
    // The app is about to quit: what runs for the tour ends now.
    virtual void appWillTerminate() {}
    // The call application the person named in the tour, and the one of the last call.
    virtual std::optional<CallApp> callApp() const { return std::nullopt; }
    virtual std::optional<CallApp> lastCallApp() const { return std::nullopt; }
    // When the current stage was entered; none when not known.
    virtual std::optional<platform::Clock::WallTime> stepEnteredAt() const { return std::nullopt; }

    // --- The tour's operations the menus call; until the tour lands they do nothing.
    // Back to the stored stage, with the permissions read again.
    virtual void reopen() {}
    // The tour from its first stage, its cues forgotten; `origin` names who asked.
    virtual void replayTour(const std::string& /*origin*/) {}
    // Straight to `stage` (done completes the tour).
    virtual void jump(OnboardingStage /*stage*/) {}
    // The getting-started list on the home page, unfolded and shown.
    virtual void showGettingStarted() {}
    // The setup's step that adds the camera.
    virtual void addCamera() {}
    // Leaves the next-call stage towards `page` ("done" for the studio, else "skipped").
    virtual void finishNextCall(AppPage /*page*/) {}

    // --- The getting-started list on the home page.
    // The steps done so far.
    Observable<std::set<agent::GettingStartedStep>> gettingStarted;
    // The tour is done and the list is not hidden.
    Observable<bool> showsGettingStarted{false};
};

// Opening the app at login; without the real one it is never on and nothing changes.
class OpenAtLogin : public Service {
  public:
    virtual bool isOn() const { return false; }
    virtual void turnOnOnce() {}
    // The settings switch: "openAtLogin.offered" is set either way.
    virtual void set(bool /*on*/) {}
    // The flags are read again each time the app becomes active.
    virtual void followActivation(Observable<int>& /*becameActive*/) {}
};

// --- Feedback, reply notifications and diagnostics (subsystem 33).
// The conversation with the builder; the model feeds it the sign-in state, the context
// snapshot, the token and the event reporter. A reply's "at" is an opaque text, compared only.
class Feedback : public Service {
  public:
    Observable<std::int64_t> unread{0};
    TokenProvider identityToken;
    std::function<Properties()> context;
    std::function<void(const std::string& text, const std::string& at)> onReply;
    std::function<void(const ::dorediz::Telemetry::Event&)> report;

    virtual bool isSignedIn() const = 0;
    virtual bool isPanelOpen() const = 0;
    virtual void setSignedIn(bool signedIn) = 0;
    virtual platform::Task<void> appBecameActive() = 0;
    // Opens the panel on the conversation, about no agent reply.
    virtual void open() = 0;
    virtual void greetOnce() {}
};

class ReplyNotifications : public Service {
  public:
    std::function<void()> onOpen;
    std::function<void(const ::dorediz::Telemetry::Event&)> report;
    virtual void notify(const std::string& text, const std::string& at) = 0;
    virtual platform::Task<void> refresh() = 0;
    virtual void removeDelivered(const std::string& identifier) = 0;
};

struct DiagnosticsReceipt {
    std::string object;  // the stored object's name
    std::int64_t bytes = 0;
};

// Why an upload failed: the service's answer, the transport, or a report too large to send.
class DiagnosticsFailure : public std::runtime_error {
  public:
    enum class Kind { status, transport, tooLarge };
    static DiagnosticsFailure status(int code) { return {Kind::status, std::to_string(code)}; }
    static DiagnosticsFailure transport(std::string text) { return {Kind::transport, std::move(text)}; }
    static DiagnosticsFailure tooLarge() { return {Kind::tooLarge, {}}; }
    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

  private:
    DiagnosticsFailure(Kind kind, std::string detail)
        : std::runtime_error("diagnostics upload failed"), kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

// The overlay report: built on the main thread around the engine's and the app's parts, then
// posted with the user's ID token. The programs hand in the real one (dorediz/Support).
class Diagnostics : public Service {
  public:
    virtual Properties build(const Properties& engine, const Properties& app) const = 0;
    // Throws DiagnosticsFailure.
    virtual platform::Task<DiagnosticsReceipt> upload(Properties report, std::string reason,
                                                      std::string idToken) = 0;
};

// --- Drawing on the camera picture (subsystem 25).

// A key press as drawing reads it: the Qt key, the modifiers held and the text the layout
// gives with Shift applied.
struct DrawingKey {
    int key = 0;  // a Qt::Key
    bool shift = false;
    bool control = false;
    bool alt = false;    // Alt or AltGr
    bool meta = false;   // the Super key
    std::string text;    // UTF-8
};

class Drawing : public Service {
  public:
    using Tool = core::OverlayInputEvent::DrawTool;
    using Ink = core::OverlayInputEvent::DrawInk;

    virtual bool isActive() const = 0;
    virtual void enter() = 0;
    virtual void leave() = 0;
    // Clears what was drawn on the camera picture (a clear command on the input channel when
    // it is open) and sets the stroke count to 0.
    virtual void clearCamera() { clear(); }
    // The toolbar's clear: the same as clearCamera, drawing stays on.
    virtual void clear() {}
    // Called before the stage publishes a pointer press while drawing.
    virtual void willPress() {}
    // Takes back the newest stroke when the count is at least 1.
    virtual void undo() {}
    // The keyboard while drawing; true when the key was used.
    virtual bool handle(const DrawingKey& /*key*/) { return false; }
    // Setting runs the change rules (the page hears of a new tool or ink while drawing).
    virtual void setTool(Tool /*tool*/) {}
    virtual void setInk(Ink /*ink*/) {}

    // Published with isActive(); false until drawing lands.
    Observable<bool> active{false};
    // The tool and ink of the next stroke; read them here, change them with setTool/setInk.
    Observable<Tool> tool{Tool::pen};
    Observable<Ink> ink{Ink::accent()};
    // Strokes on the page that undo can still take back, as far as the app knows; the
    // toolbar and the studio lower or reset it with the commands they send.
    Observable<int> strokeCount{0};
};

// A system-wide key: held while registered(); releasing the object gives the key back.
class GlobalHotKey {
  public:
    virtual ~GlobalHotKey() = default;
    virtual bool registered() const = 0;
};

struct HotKeySpec {
    int key = 0;        // a Qt::Key
    int modifiers = 0;  // Qt::KeyboardModifiers: Qt::ControlModifier | Qt::AltModifier …
    std::uint32_t id = 0;
};

// Registers system-wide hot keys. The action runs on the main thread. A refused registration
// (another client holds the key) still gives a handle, one that is not registered().
class GlobalHotKeys : public Service {
  public:
    virtual std::unique_ptr<GlobalHotKey> registerKey(const HotKeySpec& spec,
                                                      std::function<void()> action) = 0;
};
using HotKeys = GlobalHotKeys;

// --- Call recorder, reminder, calendar connection and interview (subsystem 29).
class CallRecorder : public Service {
  public:
    std::function<std::map<std::string, std::string>()> names;

    // Recording is on for the signed-in internal account; the current call is being recorded.
    Observable<bool> isOn{false};
    Observable<bool> isRecording{false};

    // What the recordings folder holds: the entries with a call record, and the bytes of the
    // files under them.
    struct Kept {
        int calls = 0;
        std::int64_t bytes = 0;
        bool operator==(const Kept&) const = default;
    };
    // Counted away from the main thread; an unreadable folder counts as empty.
    virtual platform::Task<Kept> kept() { co_return Kept{}; }
    // Does nothing unless "telemetry.internal" is true and a user is known; then keeps the
    // choice for that user and re-evaluates isOn.
    virtual void turn(bool /*on*/) {}
    // Drops the current call's record; nothing without one.
    virtual void discard() {}
    // Opens the recordings folder (made when missing) in the file manager.
    virtual void showInFolder() {}

    // Without the app's recorder (dorediz/Calls/Recording) recording stays off and these do
    // nothing.
    virtual void accountChanged(const std::optional<std::string>& /*uid*/) {}
    virtual bool sessionClosed(const std::string& /*session*/, const std::filesystem::path& /*folder*/) {
        return false;
    }
    virtual bool hasOpenRecord() const { return false; }
    virtual std::filesystem::path pageFolder() const { return {}; }
    virtual void canvas(const std::string& /*manifest*/, const std::filesystem::path& /*page*/,
                        const std::map<std::string, std::string>& /*names*/, double /*uptime*/) {}
    virtual void note(const std::string& /*kind*/, const Properties& /*fields*/, double /*uptime*/) {}

    // --- Fed by the activity loop.
    struct Camera {
        bool cuesShown = false;
        std::string layout;      // "full" or "strip"
        std::string background;  // "none", "blur" or "image"
        bool streaming = false;
        std::optional<std::string> format;  // "1920x1080"
        bool operator==(const Camera&) const = default;
    };
    virtual void callStarted(const Properties& /*about*/, const Properties& /*entries*/) {}
    virtual void tick(const Camera& /*camera*/, const ListeningSession& /*listening*/,
                      const Properties& /*entries*/) {}
    virtual void finish(const Properties& /*outcome*/) {}
    // Writes out the call record the last finish closed.
    virtual void flushFinishedRecord() {}
    // At quit: finishes the open record with an empty outcome and waits for its writes.
    virtual void finishForQuit() {
        const bool open = hasOpenRecord();
        finish(Properties::object());
        if (open) {
            flushFinishedRecord();
        }
    }
    virtual void pauseVideo() {}
    virtual void resumeVideo() {}
};

// No reminders unless the program gives them (the real ones live above the model).
class CallReminder : public Service {
  public:
    // Follows `wake` (none: no wakes) and clock changes, and checks; the model's last start step.
    virtual void start(LogindWake* /*wake*/) {}
    // Filled by the model: where telemetry events go.
    std::function<void(const ::dorediz::Telemetry::Event& event)> report;
};
// No calendar unless the program gives one (the real one lives above the model).
class CalendarConnection : public Service {
  public:
    // Where a connection was started.
    enum class Place { signIn, step, home, settings };

    struct Phase {
        enum class Kind { idle, connecting, loading, connected, failed };
        Kind kind = Kind::idle;
        std::string message;  // failed only

        static Phase idle() { return {Kind::idle, {}}; }
        static Phase connecting() { return {Kind::connecting, {}}; }
        static Phase loading() { return {Kind::loading, {}}; }
        static Phase connected() { return {Kind::connected, {}}; }
        static Phase failed(std::string message) { return {Kind::failed, std::move(message)}; }
        bool operator==(const Phase&) const = default;
    };

    // Connecting may be offered now; where the connection stands.
    Observable<bool> offered{false};
    Observable<Phase> phase;

    virtual void connect(Place /*from*/) {}
    // Forgets the grant and the calls at once; the grant is revoked in the background.
    virtual void disconnect() {}
    // Re-evaluates `offered`, then rereads the calls unless they are fresh (force: even then).
    virtual void refresh(bool /*force*/) {}

    // Filled by the model: the signed-in user's ID token, and where telemetry events go.
    TokenProvider tokenProvider;
    std::function<void(const ::dorediz::Telemetry::Event& event)> report;

    // The "calendar" callback's query items.
    virtual void handleCallback(const std::vector<URLQueryItem>& /*items*/) {}
    // After a sign-in, with the grant the sign-in handed over, if any.
    virtual void signedIn(const std::optional<std::string>& /*grant*/) {}
    virtual void signedOut() {}
    // Revokes the calendar grant before the account is deleted.
    virtual platform::Task<void> revokeForDeletion() { co_return; }
};
// No interview unless the program gives one (the real one lives above the model).
class CallInterview : public Service {
  public:
    virtual bool isOn() const { return false; }
};

// --- Next-call model (28).
class NextCall : public Service {
  public:
    // The calendar connection and the call reminder the next-call model owns.
    virtual CalendarConnection& calendar() = 0;
    virtual CallReminder& reminder() = 0;

    // A guide is open, or Slides preparation is under way.
    virtual bool preparing() const = 0;
    // The tour's next-call stage opens the prepare guide and closes it when left; until the
    // guide lands both do nothing.
    virtual void beginInTour() {}
    virtual void close() {}
    virtual void refreshCalendar() {}
    virtual void clear() {}

    // --- Ticked during a call by the activity loop.
    virtual void callTick(platform::Clock::WallTime /*call*/, bool /*real*/) {}
    virtual void endOffer() {}
    // The next-calls list at a time.
    virtual std::vector<agent::CallList::Row> rows(platform::Clock::WallTime /*now*/) const { return {}; }
    // Offers the prepared material for the call starting now; false when there is none.
    virtual bool offerForCall(const std::optional<std::string>& /*mirroringNote*/) { return false; }

    // The call-start offer on screen: the prepared record, its name then, and the mirroring
    // note it carries.
    struct Offer {
        agent::PreparedCall item;
        std::string name;
        std::optional<std::string> mirroring;
        friend bool operator==(const Offer&, const Offer&) = default;
    };
    Observable<std::optional<Offer>> offer;
    // The offer card's two actions.
    virtual void showOffer() {}
    virtual void closeOffer() {}

    // --- The prepare guide as its views drive it.
    // Prepares for a call (none: no particular call); a guide still at work is reopened.
    virtual void prepare(const std::optional<agent::UpcomingCall>& /*call*/) {}
    // Ends the guide and shows Home.
    virtual void done() {}
    // Hides the guide card; a guide still at work goes on, any other is cleared.
    virtual void closeGuide() {}
    // Puts prepared material on the studio page.
    virtual void open(const agent::PreparedCall& /*record*/) {}
    // The guide's made deck as the session has it now; none for a cue or a deck gone.
    virtual std::optional<agent::Deck> madeDeck() const { return std::nullopt; }

    // What the person said on the practice call, quoted for the prepare guide.
    virtual void setPracticeAnswer(std::optional<std::string> /*answer*/) {}
};

// --- Practice call (30).
class PracticeCall : public Service {
  public:
    virtual bool isRunning() const = 0;
    virtual void heard(const agent::TranscriptLine& line) = 0;
    // The practice shows the app's composed camera (not the plain one).
    virtual bool onDoredizCamera() const { return true; }
    // The docked widget's content size; zero when not docked.
    virtual void setWidgetSize(double /*width*/, double /*height*/) {}
};

enum class CallApp { zoom, meet, teams, other };
// The first-call tip on the widget, naming the call application when known.
struct FirstCallTip {
    std::optional<CallApp> app;
    bool operator==(const FirstCallTip&) const = default;
};
// The advice on mirrored self-view for a call application; none for another one.
std::optional<std::string> mirroringNote(CallApp app);
// The call application of a lower-cased application id or executable; none for another one.
std::optional<CallApp> callAppOf(const std::string& app);

// --- Drive import (26).
class DriveImport : public Service {
  public:
    // The "slides" callback's query items.
    virtual void handleCallback(const std::vector<URLQueryItem>& /*items*/) {}
    // The name of the flow under way, for the quit report; none when nothing runs.
    virtual std::optional<std::string> runningFlow() const { return std::nullopt; }
    // The app stops a running flow ("quit").
    virtual void abandon(const std::string& /*reason*/) {}
};

// --- Call-app audio and camera reopen (22).
class CallAppAudio : public Service {
  public:
    virtual std::optional<bool> active() const = 0;  // no answer yet: none
    // The last answer at once; starts a check for `app` when none runs.
    virtual bool poll(const std::optional<std::string>& /*app*/) { return active().value_or(false); }
    // Outside calls: a check in flight is ignored and the answer becomes false.
    virtual void forget() {}
};
class CameraReopen : public Service {};
// Imports a picture into the control folder's "background" folder; gives the new file name.
class BackgroundPictures : public Service {
  public:
    virtual std::string importPicture(const std::filesystem::path& from,
                                      const std::filesystem::path& backgroundFolder) = 0;
};

// --- What the app shell fills.
// Application state from the app: became active, about to quit (also on SIGTERM).
class AppEvents {
  public:
    virtual ~AppEvents() = default;
    std::function<void()> onBecameActive;
    std::function<void()> onWillTerminate;
    std::function<void()> onCamerasChanged;  // device hot-plug
    std::function<void(const std::string& windowIdentifier)> onWindowWillClose;
};

struct WindowInfo {
    std::string identifier;
};

class Windows {
  public:
    virtual ~Windows() = default;
    virtual std::vector<WindowInfo> windows() const = 0;
    virtual bool isRegularApp() const = 0;
    virtual void becomeRegularApp() = 0;
    virtual void activateApp() = 0;
    virtual void bringForward(const WindowInfo& window) = 0;
    virtual void clearUndo() = 0;
    // Keeps the main window above other windows (while drawing on the camera), or not.
    virtual void setMainWindowFloating(bool /*floating*/) {}
};

// The unread count on the launcher entry; none clears it.
class Badge {
  public:
    virtual ~Badge() = default;
    virtual void setCount(std::optional<std::int64_t> count) = 0;
};

// Names of running applications, for the camera-use text.
struct RunningApp {
    std::string bundleID;
    std::string localizedName;
    bool regular = false;
    std::filesystem::path folder;  // where its executable lies
    std::optional<std::chrono::system_clock::time_point> launched;
    std::int32_t pid = 0;
    std::int32_t parent = 0;
};
class RunningApps {
  public:
    virtual ~RunningApps() = default;
    virtual std::optional<RunningApp> app(std::int32_t pid) const = 0;
    // Every running application, in the system's order.
    virtual std::vector<RunningApp> all() const { return {}; }
    // Calls `changed` on the main thread whenever applications may have started or quit (also
    // once at once); nothing when the system cannot tell.
    [[nodiscard]] virtual Subscription watchLaunches(std::function<void()> /*changed*/) const { return {}; }
};

}  // namespace dorediz::model
