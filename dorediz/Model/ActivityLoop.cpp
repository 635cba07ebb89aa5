// The one-second activity loop: read the camera service's activity document, run the
// watchdogs and reports, drive the widget and the call tracker, and carry out its events.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Control/CameraDeviceAuthorization.h"
#include "DoredizCore/Control/JsonText.h"
#include "dorediz/Model/ActivityHooks.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/Log.h"
#include "platform/system/ProcessAge.h"

namespace dorediz::model {

namespace {

using Event = core::CallTracker::Event;
using Holder = core::CallTracker::CameraHolder;

// How much later than the launch it recorded the camera service's process may seem to have
// started (the wall clock stepped meanwhile) and still be the same.
constexpr std::chrono::seconds pidReuseSlack{10};

double seconds(platform::Clock::TimePoint uptime) {
    return std::chrono::duration<double>(uptime.time_since_epoch()).count();
}

// The app's own reads of the virtual camera (its preview, a probe) are no use of it.
bool isOwnApp(const std::optional<std::string>& signingID) {
    if (!signingID) {
        return false;
    }
    if (*signingID == AppModel::bundleID) {
        return true;
    }
    return std::filesystem::path(*signingID).filename() == "dorediz";
}

// The whole document when it is a regular file of ours within the size limit: a link, a file
// of another user or an oversized one is no document.
std::optional<std::string> readOwnDocument(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    platform::FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_size < 0 || static_cast<std::size_t>(info.st_size) > core::maxActivityDocumentBytes) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    if (used > core::maxActivityDocumentBytes) {
        return std::nullopt;
    }
    bytes.resize(used);
    return bytes;
}

std::string_view engineWord(TranscriptionEngine engine) {
    return listening::rawValue(engine);
}

}  // namespace

// The loop drives the model's own floating widget unless the shell gives a control.
class ModelWidgetControl final : public WidgetControl {
  public:
    explicit ModelWidgetControl(AppModel& model) : model_(model) {}
    void showWidget(bool folded, bool automatic) override {
        model_.showWidget(folded, automatic, WidgetOpenSource::automatic);
    }
    void hideWidget() override { model_.hideWidget(); }
    void pulsePill() override { model_.pulsePill(); }
    void offerAtCallStart(const std::optional<std::string>& consumer) override {
        model_.offerAtCallStart(consumer);
    }
    void reconcileClickerKeys() override { model_.reconcileClickerKeys(); }

  private:
    AppModel& model_;
};

void ActivityHooks::construct(AppModel& model, ActivityParts parts) {
    ActivityFields& loop = model.loop_;
    loop.parts = std::move(parts);
    ActivityParts& p = loop.parts;
    if (!p.widgetControl) {
        loop.ownWidgetControl = std::make_unique<ModelWidgetControl>(model);
        p.widgetControl = loop.ownWidgetControl.get();
    }
    if (!p.cameraRepair) {
        CameraHelper::Options options;
        options.controlFolder = model.controlFolder_;
        options.helper = CameraHelper::locate();
        options.inProcess = model.extensionManager().inProcessHelper();
        p.cameraRepair = std::make_shared<HelperCameraRepair>(CameraHelper(std::move(options)));
    }
    if (!p.processGone) {
        platform::Clock& clock = model.clock_;
        p.processGone = [&clock](std::int32_t pid, platform::Clock::WallTime launchedAt) {
            if (::kill(pid, 0) != 0 && errno == ESRCH) {
                return true;
            }
            // The kernel gives a freed pid to a later process, within a minute on a busy
            // machine: one started well after the service recorded its launch is another.
            const std::optional<std::chrono::duration<double>> age = platform::processAge(pid);
            return age && clock.now() - std::chrono::duration_cast<platform::Clock::Duration>(*age) >
                              launchedAt + pidReuseSlack;
        };
    }
    if (!p.machineLoad) {
        p.machineLoad = [] { return DiagnosticsEnvironment::macLoad(); };
    }
    if (!p.cameraAuthorization) {
        p.cameraAuthorization = [] { return core::CameraDeviceAuthorization().current(); };
    }
    loop.launchedAt = model.clock_.now();
    loop.watchBaseWall = loop.launchedAt;
    loop.watchBaseUptime = model.clock_.uptime();
    loop.overlayProbe = std::make_unique<core::OverlayLiveProbe>(core::OverlayFrameChannel::defaultURL());
    loop.savedLaunchWatchRecord = core::ExtensionLaunchWatch::Record::load(model.defaults_);
    loop.launchWatch = core::ExtensionLaunchWatch(loop.savedLaunchWatchRecord, p.installedCameraBuild);
}

core::ActivityState ActivityHooks::read(const AppModel& model, platform::Clock::WallTime now) {
    ActivityFields& loop = const_cast<AppModel&>(model).loop_;
    std::optional<std::string> bytes = readOwnDocument(model.activityReader_.url());
    if (!bytes) {
        loop.lastGoodDocument.clear();
        return core::ActivityState::inactive();
    }
    if (core::parseJsonObject(*bytes)) {
        loop.lastGoodDocument = std::move(*bytes);
    } else if (loop.lastGoodDocument.empty()) {
        return core::ActivityState::inactive();
    }
    // A torn write reads as the last whole document, whose heartbeat keeps ageing.
    return model.activityReader_.parse(loop.lastGoodDocument, now);
}

double ActivityHooks::watchNow(const AppModel& model) {
    const ActivityFields& loop = model.loop_;
    const auto wall = loop.watchBaseWall + std::chrono::duration_cast<platform::Clock::WallTime::duration>(
                                                model.clock_.uptime() - loop.watchBaseUptime);
    return std::chrono::duration<double>(wall.time_since_epoch()).count();
}

bool ActivityHooks::processGone(const AppModel& model, const core::ExtensionPresence& presence) {
    // kill(0, …) and kill(-n, …) address process groups: no such pid names a process.
    if (presence.pid <= 0) {
        return true;
    }
    return model.loop_.parts.processGone(presence.pid, presence.launchedAt);
}

MacLoad ActivityHooks::machineLoad(const AppModel& model) {
    return model.loop_.parts.machineLoad();
}

void ActivityHooks::cameraUpdate(const AppModel& model, const std::string& line) {
    if (model.loop_.parts.cameraUpdateLog) {
        model.loop_.parts.cameraUpdateLog(line);
        return;
    }
    platform::Log(std::string(AppModel::bundleID), "camera-update").info("{}", line);
}

void ActivityHooks::sendCameraEvent(AppModel& model, const events::Event& event) {
    cameraUpdate(model, event.name() + " " + event.properties().dump());
    model.send(event);
}

std::int64_t ActivityHooks::secondsSinceLaunch(const AppModel& model) {
    const auto since = model.clock_.now() - model.loop_.launchedAt;
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void ActivityHooks::tick(AppModel& model) {
    ActivityFields& loop = model.loop_;
    loop.loopTicking = true;
    model.refreshActivity();
    loop.loopTicking = false;
    if (loop.loopRunning) {  // not stopped during the tick
        loop.loopTimer = platform::MainTimer::after(std::chrono::seconds(1), [&model] { tick(model); }, model.clock_);
    }
}

void AppModel::startActivityLoop() {
    if (loop_.loopRunning) {
        return;
    }
    loop_.loopRunning = true;
    // Started again during its own tick: that tick sets the next one.
    if (!loop_.loopTicking) {
        ActivityHooks::tick(*this);
    }
}

bool AppModel::activityLoopRunning() const {
    return loop_.loopRunning;
}

platform::Task<void> AppModel::stopActivityLoop() {
    loop_.loopRunning = false;
    loop_.loopTimer.cancel();
    co_return;
}

void AppModel::refreshActivity() {
    WidgetControl* widget = loop_.parts.widgetControl;
    // 1. Read.
    core::ActivityState state = ActivityHooks::read(*this, clock_.now());
    // 2. The watchdogs see the state as read.
    ActivityHooks::watchExtensionLaunch(*this, state);
    // 3. The own-app filter.
    bool engaged = false;
    if (state.active) {
        engaged = state.clients.empty() ||
                  std::any_of(state.clients.begin(), state.clients.end(),
                              [](const core::ActivityClient& c) { return !isOwnApp(c.signingID); });
        if (!engaged) {
            state.active = false;
            state.clientCount = 0;
            state.clients.clear();
        }
    }
    // 4. Publish.
    const core::ActivityState previous = activity();
    if (state != previous) {
        activity.set(state);
    }
    // 5, 6.
    if (engaged != previous.active && widget) {
        widget->reconcileClickerKeys();
    }
    if (state.clients != previous.clients) {
        ActivityHooks::noteUsedCallApps(*this, state.clients);
    }
    // 7. Reports.
    ActivityHooks::reportCameraUse(*this, state);
    ActivityHooks::reportOverlayOnCamera(*this, state);
    ActivityHooks::reportExtensionHealth(*this, state);
    // 8. Widget.
    if (engaged && !previous.active) {
        if (!widgetShowing() && !loop_.widgetSuppressedForCall && widget) {
            widget->showWidget(/*folded=*/true, /*automatic=*/true);
            loop_.widgetAutoShown = true;
        }
    } else if (!engaged && previous.active) {
        // A widget closed by hand stays closed for the whole call: a short gap in the camera's
        // use is still the same call, so only a gap outside a call (or the call's end) lifts it.
        if (!callStartedAt()) {
            loop_.widgetSuppressedForCall = false;
        }
        if (loop_.widgetAutoShown) {
            loop_.widgetAutoShown = false;
            if (widget) {
                widget->hideWidget();
            }
        }
    }
    // 9.
    const platform::Clock::WallTime now = clock_.now();
    // 10. Listening flags; a practice call or the interview is no listening to a call.
    bool listeningNow = false;
    bool starting = false;
    if (!practiceCall() && !answering_) {
        const ListeningSession::Status::Kind kind = listening().status().kind;
        if (kind == ListeningSession::Status::Kind::listening) {
            listeningNow = true;
            if (callStartedAt() && listening().sessionEngine()) {
                loop_.callListenedWith = listening().sessionEngine();
            }
        } else if (kind == ListeningSession::Status::Kind::starting) {
            starting = true;
        }
    }
    // 11. Call-application audio.
    bool audio = false;
    if (listeningNow || callTracker_.inCall()) {
        audio = services_.callAppAudio->poll(callTracker_.consumer());
    } else {
        services_.callAppAudio->forget();
    }
    // 12-14. The tracker.
    const Holder holder = cameraHolder(state);
    const std::optional<std::string> consumer =
        ActivityHooks::canonicalConsumer(*this, state, callTracker_.consumer());
    const std::vector<Event> events =
        callTracker_.tick(holder, listeningNow, starting, autoListen(), audio, consumer, now);
    // 15. Its events, in order.
    const bool startsListening = std::any_of(events.begin(), events.end(), [](const Event& e) {
        return e.kind == Event::Kind::startListening;
    });
    for (const Event& event : events) {
        ActivityHooks::carryOut(*this, event, state, listeningNow, startsListening, now);
    }
    // 16, 17.
    agent().setCallAppHolds(holder == Holder::callApp);
    const bool inCall = callStartedAt() && holder == Holder::callApp;
    // 18. Ledger.
    const bool counted = callLedger_.tick(callStartedAt(), inCall, agent().ownOnCamera(),
                                          onboarding().inSetup(), now);
    if (counted && onboarding().tourDone()) {
        onboarding().tick("call", "");
    }
    // 19.
    if (inCall) {
        if (!callLedger_.setup()) {
            const bool real = callLedger_.ownSeconds() > 0 && callLedger_.length() >= agent::CallLedger::needed;
            services_.nextCall->callTick(*callStartedAt(), real);
        }
        if (state.format) {
            callLedger_.format(state.format->width, state.format->height);
        }
    }
    // 20. Heard lines.
    if (callStartedAt() && !practiceCall() && !answering_) {
        if (std::shared_ptr<agent::TranscriptStore> store = listening().transcript()) {
            callLedger_.heard(store->id(), store->lines());
        }
    }
    // 21. Recorder.
    if (recorder().isRecording()) {
        CallRecorder::Camera camera;
        camera.cuesShown = config().overlayEnabled;
        camera.layout = config().cameraLayout == core::CameraLayout::strip ? "strip" : "full";
        camera.background = std::string(core::rawValue(config().background.mode()));
        camera.streaming = engaged;
        if (state.format) {
            camera.format = fmt::format("{}x{}", state.format->width, state.format->height);
        }
        recorder().tick(camera, listening(), agent().entries());
    }
    // 22. The preview steps aside while another application uses the virtual camera; the
    // user's saved choice stays on.
    if (!engaged || loop_.extensionAccessCheckRunning) {
        loop_.vcamActiveSince.reset();
    } else {
        if (!loop_.vcamActiveSince) {
            loop_.vcamActiveSince = now;
        }
        if (!previewGate(/*ignoringVcam=*/true) && now - *loop_.vcamActiveSince >= std::chrono::seconds(3) &&
            previewEnabled_) {
            setPreviewEnabled(false);
            defaults_.set("preview.enabled", true);
        }
    }
    // 23.
    reconcilePreview(false);
    // 24. Approval poll, every third tick while approval is awaited.
    if (extensionManager().health() == ExtensionHealth::needsApproval) {
        if (++loop_.extensionPollTick % 3 == 0) {
            extensionManager().submitProbe(ExtensionManager::ProbeIntent::poll);
        }
    } else {
        loop_.extensionPollTick = 0;
    }
}

int ActivityHooks::liveCuesOnCamera(const AppModel& model) {
    const std::set<std::string> onCamera = model.services_.agent->onCamera();
    int count = 0;
    for (const AgentCue& cue : model.services_.agent->cues()) {
        if (cue.live && onCamera.count(cue.id)) {
            ++count;
        }
    }
    return count;
}

void ActivityHooks::carryOut(AppModel& model, const Event& event, const core::ActivityState& state,
                             bool listening, bool startsListening, platform::Clock::WallTime now) {
    ActivityFields& loop = model.loop_;
    ListeningSession& session = model.listening();
    const auto busy = [&] {
        const ListeningSession::Status::Kind kind = session.status().kind;
        return kind == ListeningSession::Status::Kind::listening || kind == ListeningSession::Status::Kind::starting;
    };
    const double uptime = seconds(model.clock_.uptime());
    switch (event.kind) {
        case Event::Kind::startListening:
            if (!busy()) {
                model.listeningFrom_ = ListenFrom::callApp;
                session.start(/*micOnly=*/false);
            }
            return;
        case Event::Kind::stopListening:
            session.stop();
            return;
        case Event::Kind::callStarted: {
            model.callStartedAt.set(model.callTracker_.callStartedAt());
            loop.callConsumer = state.clients.empty() ? std::nullopt : bundleID(model, state.clients.front());
            bool listeningAtStart = false;
            std::optional<ListenFrom> origin;
            if (listening) {
                listeningAtStart = true;
                loop.callListenedWith = session.sessionEngine();
                origin = model.listeningFrom_;
            } else {
                loop.callListenedWith.reset();
                listeningAtStart = startsListening;
                if (startsListening) {
                    origin = ListenFrom::callApp;
                }
            }
            model.agent().callStarted(listeningAtStart);
            model.recorder().callStarted(model.aboutCall(now), model.agent().entries());
            events::CallStarted started{loop.callConsumer, liveCuesOnCamera(model), listeningAtStart,
                                        std::nullopt, std::nullopt};
            if (listeningAtStart) {
                started.transcription = std::string(engineWord(session.sessionEngine().value_or(session.engine)));
            }
            if (origin) {
                started.listeningFrom = std::string(rawValue(*origin));
            }
            model.send(started);
            if (loop.parts.widgetControl) {
                loop.parts.widgetControl->pulsePill();
                if (model.cameraHolder(state) == Holder::callApp) {
                    loop.parts.widgetControl->offerAtCallStart(loop.callConsumer);
                }
            }
            return;
        }
        case Event::Kind::callResumed:
            model.agent().markCall("Call resumed");
            model.agent().liveResumed();
            model.agent().reloadEntries();
            if (model.recorder().hasOpenRecord()) {
                model.recorder().note("resumed", Properties::object(), uptime);
                model.recorder().resumeVideo();
            }
            return;
        case Event::Kind::callEnded: {
            model.services_.nextCall->endOffer();
            model.agent().callEnded();
            if (model.recorder().hasOpenRecord()) {
                model.recorder().note("paused", Properties::object(), uptime);
                model.recorder().pauseVideo();
            }
            const core::BackgroundSetting& background = model.config().background;
            if (background.mode() != core::BackgroundMode::none && state.background) {
                model.send(events::CameraBackground{std::string(core::rawValue(background.mode())),
                                                    std::string(core::rawValue(background.blur())),
                                                    *state.background});
            }
            std::optional<std::string> transcription;
            if (loop.callListenedWith) {
                transcription = std::string(engineWord(*loop.callListenedWith));
            }
            model.send(events::CallEnded{loop.callConsumer, events::wholeTruncated(std::max(0.0, event.seconds)),
                                         liveCuesOnCamera(model), loop.callListenedWith.has_value(),
                                         std::move(transcription), model.callLedger_});
            return;
        }
        case Event::Kind::forgetSession:
            loop.widgetSuppressedForCall = false;
            model.firstCallTipTask_.cancel();
            if (model.firstCallTip()) {
                model.firstCallTip.set(std::nullopt);
            }
            model.recorder().finish(model.callOutcome());
            model.callStartedAt.set(std::nullopt);
            loop.callConsumer.reset();
            loop.callListenedWith.reset();
            model.agent().callOver();
            // Drawings left from the call leave the camera picture, unless the user draws.
            if (!model.drawing().isActive()) {
                model.drawing().clearCamera();
            }
            return;
    }
}

}  // namespace dorediz::model
