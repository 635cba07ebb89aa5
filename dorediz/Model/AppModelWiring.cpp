// The connections between the owned services, made once at the end of construction.
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Model/AppModel.h"

namespace dorediz::model {

namespace {

// "cues.json" of a composed page is small; a larger file is not a page manifest.
constexpr std::uintmax_t maxManifestBytes = 4 << 20;

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > maxManifestBytes) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

void AppModel::install() {
    platform::Lifetime::Guard guard = lifetime_.guard();
    // Every handler holds the model through `guard` and does nothing once it is gone.
    auto weak = [this, guard](auto body) {
        return [this, guard, body](auto&&... args) {
            if (guard) {
                body(std::forward<decltype(args)>(args)...);
            }
        };
    };

    // 1
    overlayEngine().onGaveUp = weak([this](const std::optional<OverlayGiveUp>& record) {
        if (record) {
            cuesStopped.set(CuesStopped{record->kind, record->reason, record->attribution});
            diagnosticsState.set(DiagnosticsState{});
        } else {
            cuesStopped.set(std::nullopt);
        }
    });
    // 2
    overlayEngine().onGiveUpSettled = weak([this] {
        std::optional<OverlayGiveUp> giveUp = overlayEngine().giveUp();
        if (giveUp && giveUp->kind != OverlayGiveUp::Kind::missing &&
            giveUp->attribution != "another_overlay" && !diagnosticsUploadedForGiveUp_) {
            diagnosticsUploadedForGiveUp_ = true;
            sendDiagnostics("gave_up");
        }
    });
    // 3
    preview().onOverlayObserved =
        weak([this](const OverlayObservation& observation) { reportPreviewOverlay(observation); });
    preview().onEvent = weak([this](const events::Event& event) { send(event); });
    // 4
    overlayEngine().onNote = weak([this](const std::string& name, const Properties& map) {
        const bool crash = name == "overlay_host_crash_detail";
        if (crash && telemetry().isOrphanHelperCrash(map)) {
            return;
        }
        send(events::OverlayHost{name, events::Properties::fromJson(map)});
        if (crash && telemetry().started()) {
            telemetry().captureHostCrash(map);
        }
    });
    // 5
    cancellables_.push_back(extensionManager().health.subscribe(
        weak([this](const ExtensionHealth& health) {
            if (health == ExtensionHealth::active) {
                defaults_.set("extension.installedOnce", true);
            }
            extensionHealthChanged(health);
            changed.set(changed() + 1);
        }),
        {.dropDuplicates = false, .nextTurn = true}));
    // 6
    cancellables_.push_back(listening().status.subscribe(
        weak([this](const ListeningSession::Status& status) {
            if (status.kind == ListeningSession::Status::Kind::failed) {
                send(events::ListeningFailed{status.message});
            }
        }),
        {.dropDuplicates = false, .nextTurn = true}));
    // 7, 8, 9, 16: the app shell's events.
    if (appEvents_) {
        appEvents_->onCamerasChanged = weak([this] { refreshCameras(); });
        appEvents_->onBecameActive = weak([this] {
            if (feedback().isSignedIn() && !feedback().isPanelOpen()) {
                keep(feedback().appBecameActive());
            }
            keep(replyNotifications().refresh());
            becameActive.set(becameActive() + 1);
        });
        appEvents_->onWillTerminate = weak([this] { stop(); });
    }
    services_.openAtLogin->followActivation(becameActive);
    // 10
    feedback().context = [this, guard]() -> Properties {
        if (!guard) {
            return Properties::object();
        }
        return feedbackContext();
    };
    // 11
    feedback().onReply = weak([this](const std::string& text, const std::string& at) {
        replyNotifications().notify(text, at);
    });
    feedback().report = weak([this](const events::Event& event) { send(event); });
    // 12
    replyNotifications().report = weak([this](const events::Event& event) { send(event); });
    replyNotifications().onOpen = weak([this] {
        openMainWindow();
        feedback().open();
    });
    // 13
    cancellables_.push_back(feedback().unread.subscribe(
        weak([this](const std::int64_t& count) {
            if (badge_) {
                badge_->setCount(count >= 1 ? std::optional<std::int64_t>(count) : std::nullopt);
            }
            if (count == 0) {
                replyNotifications().removeDelivered("vuda-reply");
            }
        }),
        {.dropDuplicates = true}));
    // 14
    cancellables_.push_back(account.subscribeMapped<std::optional<std::string>>(
        [](const AccountState& state) -> std::optional<std::string> {
            if (state.kind == AccountState::Kind::signedIn && state.user) {
                return state.user->uid;
            }
            return std::nullopt;
        },
        weak([this](const std::optional<std::string>& uid) { recorder().accountChanged(uid); }),
        {.dropDuplicates = true}));
    // 15
    cancellables_.push_back(account.subscribeMapped<bool>(
        [](const AccountState& state) { return state.kind == AccountState::Kind::signedIn; },
        weak([this](const bool& signedIn) {
            feedback().setSignedIn(signedIn);
            agent().setCueSyncWanted(signedIn);
            if (signedIn && agent().isStarted()) {
                agent().startCueSync();
            } else {
                agent().stopCueSync();
            }
            // The sign-in screen paints no camera picture; the tour and the shell do.
            reconcilePreview(false);
        }),
        {.dropDuplicates = true}));
    // 17
    agent().callState = [this, guard]() -> agent::CallState {
        if (!guard) {
            agent::CallState empty;
            empty.overlay = agent::CallState::OverlayStatus::running;
            return empty;
        }
        return buildCallState();
    };
    // 18
    agent().transcript = [this, guard]() -> std::shared_ptr<agent::TranscriptStore> {
        return guard ? listening().transcript() : nullptr;
    };
    // 19
    agent().userName = [this, guard]() -> std::string {
        if (guard && account().kind == AccountState::Kind::signedIn && account().user &&
            account().user->displayName) {
            return *account().user->displayName;
        }
        return "the user";
    };
    // 20
    listening().engine = transcriptionEngine_;
    // 21
    listening().cloudCredential = [this, guard]() -> platform::Task<ListeningCredential> {
        if (!guard) {
            throw std::runtime_error("The app is closing");
        }
        std::string origin = signInOrigin_;
        if (origin.empty()) {
            origin = account::DoredizBackend::shared().signInOrigin().toString().toStdString();
        }
        if (!origin.empty() && origin.back() != '/') {
            origin += '/';
        }
        CredentialResolver resolve = resolveCredential_;
        std::string token = co_await accountService_->idToken();
        if (!resolve) {
            throw std::runtime_error("No listening credential service");
        }
        co_return co_await resolve(origin + "api/listeningCredential", std::move(token));
    };
    // 22
    listening().onLine = weak([this](const agent::TranscriptLine& line) {
        if (PracticeCall* call = practiceCall()) {
            call->heard(line);
        } else if (answering_) {
            answering_(line);
        } else {
            callTracker_.heard(clock_.now());
            if (agent().transcript) {
                if (std::shared_ptr<agent::TranscriptStore> store = agent().transcript()) {
                    agent().liveConsider(store, clock_.now());
                }
            }
        }
    });
    // 23
    listening().onStart = weak([this] {
        if (!answering_) {
            agent().livePrepare();
        }
    });
    // 24
    listening().onStarted = weak([this](const ListeningSession::StartTimes& times) {
        events::ListeningStarted started;
        started.audioMs = times.audioMs;
        started.credentialMs = times.credentialMs;
        started.transcriberMs = times.transcriberMs;
        started.totalMs = times.totalMs;
        started.engine = std::string(listening::rawValue(times.engine));
        if (listeningFrom_) {
            started.from = std::string(rawValue(*listeningFrom_));
        }
        started.recorded = times.recorded;
        send(started);
    });
    // 25
    agent().sessionClock = [this, guard]() -> std::optional<double> {
        if (!guard) {
            return std::nullopt;
        }
        std::optional<ClockMark> mark = listening().clockMark();
        if (!mark) {
            return std::nullopt;
        }
        return mark->seconds + std::chrono::duration<double>(clock_.uptime() - mark->at).count();
    };
    // 26
    listening().isRecorded = [this, guard] { return guard && recorder().isOn(); };
    // 27
    listening().onClosed = [this, guard](const std::string& session,
                                         const std::filesystem::path& folder) {
        return guard && recorder().sessionClosed(session, folder);
    };
    // 28
    agent().onComposed = weak([this] {
        // A card that kept ending the overlay host may be gone now.
        overlayEngine().workspaceChanged();
        if (!recorder().hasOpenRecord()) {
            return;
        }
        const std::filesystem::path page = recorder().pageFolder();
        std::optional<std::string> manifest = readSmallFile(page / "cues.json");
        if (!manifest) {
            return;
        }
        std::map<std::string, std::string> names =
            recorder().names ? recorder().names() : std::map<std::string, std::string>{};
        recorder().canvas(*manifest, page, names, std::chrono::duration<double>(
                                                      clock_.uptime().time_since_epoch())
                                                      .count());
    });
    // 29
    agent().onRecordable = weak([this](const std::string& kind, const Properties& fields) {
        if (recorder().hasOpenRecord()) {
            recorder().note(kind, fields,
                            std::chrono::duration<double>(clock_.uptime().time_since_epoch()).count());
        }
    });
    // 30
    recorder().names = [this, guard]() {
        std::map<std::string, std::string> names;
        if (guard) {
            for (const AgentCue& cue : agent().cues()) {
                names.emplace(cue.id, cue.name);  // the first cue of an identifier wins
            }
        }
        return names;
    };
}

agent::CallState AppModel::buildCallState() const {
    agent::CallState state;
    state.preparingCall = services_.nextCall->preparing() || services_.interview->isOn();
    state.live = activity().active;
    state.since = callStartedAt();
    state.listening = services_.listening->status().kind == ListeningSession::Status::Kind::listening;
    state.speakersSeparated = services_.listening->speakersSeparated();
    state.speakersLabeled = services_.listening->speakersLabeled();
    std::shared_ptr<agent::TranscriptStore> store = services_.listening->transcript();
    state.transcriptLines = store ? static_cast<std::int64_t>(store->count()) : 0;
    if (!activity().clients.empty()) {
        const core::ActivityClient& first = activity().clients.front();
        state.consumer = first.signingID;
    }
    if (cuesStopped()) {
        state.overlay = agent::CallState::OverlayStatus::stopped;
    } else {
        state.overlay = config().overlayEnabled ? agent::CallState::OverlayStatus::running
                                                : agent::CallState::OverlayStatus::off;
    }
    return state;
}

void AppModel::extensionHealthChanged(ExtensionHealth health) {
    if (health == lastExtensionHealth_) {
        return;
    }
    const ExtensionHealth previous = lastExtensionHealth_;
    lastExtensionHealth_ = health;
    if (!extensionManager().hasRequestedActivationThisLaunch()) {
        return;
    }
    if (health == ExtensionHealth::failed) {
        send(events::ExtensionActivation{events::ExtensionActivationResult::failed, extensionManager().status()});
    } else if (health == ExtensionHealth::active && previous != ExtensionHealth::active) {
        send(events::ExtensionActivation{events::ExtensionActivationResult::approved, std::nullopt});
    }
}

void AppModel::reportPreviewOverlay(const OverlayObservation& observation) {
    const bool report =
        !previewOverlayReported_ || previewOverlayReported_->writerPID != observation.writerPID ||
        (!previewOverlayReported_->visiblePixels && observation.visiblePixels);
    if (!report) {
        return;
    }
    previewOverlayReported_ = observation;
    send(events::OverlayPreviewComposited{observation.visiblePixels});
}

}  // namespace dorediz::model
