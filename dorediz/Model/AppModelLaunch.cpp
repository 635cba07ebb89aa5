// Launch, the start sequence, the activity loop's start and the stop sequence.
#include <fmt/format.h>

#include <system_error>

#include "DoredizCore/Channels/OverlayMonitor.h"
#include "DoredizCore/Control/CallRecordingRequest.h"
#include "DoredizCore/Control/DoredizControlFolder.h"
#include "dorediz/Model/ActivityHooks.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/AppPresence.h"
#include "dorediz/Model/LogindWake.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/AppTemp.h"

namespace dorediz::model {

void AppModel::launch(bool atLogin) {
    if (launched_) {
        log("AppModel: launch ignored, the app has launched already");
        return;
    }
    launched_ = true;
    platform::Lifetime::Guard guard = lifetime_.guard();
    // Starting counts as listening. The lambda has no guard of its own, so the hooks below call it
    // only after testing theirs.
    auto listeningNow = [this] {
        const ListeningSession::Status::Kind kind = listening().status().kind;
        return kind == ListeningSession::Status::Kind::listening || kind == ListeningSession::Status::Kind::starting;
    };
    // Covers more than isCallActive: an agent turn, files being read or active drawing makes this
    // true while isCallActive stays false. With the model gone, both answer false.
    services_.updater->isBusy = [this, guard, listeningNow] {
        return guard && (agent().isBusy() || agent().readingFiles() > 0 || drawing().isActive() ||
                         callTracker_.inCall() || callTracker_.cameraEngaged() || listeningNow());
    };
    services_.updater->isCallActive = [this, guard, listeningNow] {
        return guard && (listeningNow() || callTracker_.cameraEngaged() || callTracker_.inCall());
    };
    // Sorts the same conditions as isBusy into separate fields, so the updater can tell a call
    // from an agent turn or drawing. A model that is gone yields a default Work.
    services_.updater->holdWork = [this, guard, listeningNow] {
        core::UpdateHold::Work work;
        if (guard) {
            work.inCall = callTracker_.inCall() || callTracker_.cameraEngaged() || listeningNow();
            work.agentTurn = agent().isBusy() || agent().readingFiles() > 0;
            work.drawing = drawing().isActive();
        }
        return work;
    };
    services_.updater->swapCamera = [this, guard] {
        if (guard) {
            extensionManager().installWaitingCamera();
        }
    };
    // 2. The call applications the tour knows of count as used before the camera saw them.
    std::vector<CallApp> known;
    // Either value may be empty, and both may name the same application, which then appears twice
    // in the list.
    for (const std::optional<CallApp>& app : {onboarding().callApp(), onboarding().lastCallApp()}) {
        if (app) {
            known.push_back(*app);
        }
    }
    ActivityHooks::seedUsedCallApps(*this, known);
    // 3. The extension manager's hooks; their work runs on the main thread.
    ExtensionManager& manager = extensionManager();
    manager.holdsCameraSwap = [this, guard] {
        if (!guard) {
            return false;
        }
        const core::UpdatePolicy::Moment moment = services_.updater->moment(0);
        // An open call application alone holds the swap only while the camera is not required.
        // With callAppOpen true and the camera idle and nothing busy, cameraRequired true gives
        // false and the swap may go on; cameraRequired false gives true and it waits.
        return moment.cameraInUse || moment.busy || (moment.callAppOpen && !services_.updater->cameraRequired());
    };
    // The guard is tested inside the posted work, because the model can go away between the post
    // and the turn that runs it.
    manager.cameraWentIn = [this, guard] {
        platform::MainThread::post([this, guard] {
            if (guard) {
                services_.updater->cameraWentIn();
            }
        });
    };
    // The report and the error are captured by value, since the references may not last until the
    // posted turn.
    manager.onCameraSwap = [this, guard](const CameraSwapReport& report, const std::optional<std::string>& error) {
        platform::MainThread::post([this, guard, report, error] {
            if (guard) {
                cameraSwapped(report, error);
            }
        });
    };
    // 4. The waiting camera service reaches the updater on the main queue.
    cancellables_.push_back(manager.cameraWaiting.subscribe([this, guard](const std::optional<std::string>& waiting) {
        platform::MainThread::post([this, guard, waiting] {
            if (guard) {
                services_.updater->setCameraWaiting(waiting);
            }
        });
    }));
    start();
    // At a login launch after the tour the app keeps out of view; it never opens its window
    // at launch anyway.
    launchedHidden_ = atLogin && onboarding().tourDone();
}

// Has no run-once check of its own and relies on the one in launch. The last run's leftovers are
// swept before the agent and the activity loop start.
void AppModel::start() {
    platform::Lifetime::Guard guard = lifetime_.guard();
    // 1, 2
    telemetry().start();
    // Must be read before the flag is set below, or each run would look like it followed an
    // unclean one. A missing flag, as on a first run, counts as clean.
    previousRunUnclean_ = defaults_.getBool("app.running").value_or(false);
    if (previousRunUnclean_) {
        log("AppModel: the previous run ended without stopping");
    }
    defaults_.set("app.running", true);
    // 3
    wake_ = std::make_unique<LogindWake>();
    // wake_ keeps ownership and lends the same object here and to the next-call reminder further
    // down, so it has to exist before both.
    presence().start(wake_.get());
    // 4, 5, 6
    listening().sweepLeftovers();
    // Pictures pasted and files fetched in the last run were handed on long ago.
    if (const std::error_code error = platform::AppTemp::removeLeftovers(tempFolder_)) {
        log(fmt::format("AppModel: the temporary folder keeps what the last run left ({})", error.message()));
    }
    // The calls folder is a sibling of the control folder: a control folder /a/control gives /a/
    // followed by callsFolderName.
    const std::filesystem::path calls = controlFolder_.parent_path() / core::DoredizControlFolder::callsFolderName;
    // No request left behind is the usual start, not a failure.
    if (const std::error_code error = core::CallRecordingRequest::withdraw(calls);
        error && error != std::errc::no_such_file_or_directory) {
        log(fmt::format("AppModel: a stale recording request stays ({})", error.message()));
    }
    core::OverlayMonitor::setRequested(false, core::OverlayMonitor::directoryURL(overlayFrameChannel_), 0.05);
    // 7, 8
    extensionManager().submitProbe(defaults_.getBool("extension.installedOnce").value_or(false)
                                       ? ExtensionManager::ProbeIntent::activate
                                       : ExtensionManager::ProbeIntent::observe);
    if (onboarding().tourDone()) {
        services_.openAtLogin->turnOnOnce();
    }
    // 9, 10
    if (!configWriter_.exists()) {
        scheduleSave();
    }
    // A camera access request still in the saved configuration is cleared, so it does not carry
    // over into this run.
    if (config().cameraAccessRequest) {
        clearExtensionCameraAccessRequest();
    }
    // 11, 12
    registerHotKeys();
    // Feeds widgetHasKeyboard, which toggleWidgetFromShortcut reads to decide whether the shortcut
    // hands the keyboard back.
    widgetController_->setOnKeyChange([this, guard](bool key) {
        if (guard) {
            widgetHasKeyboard.set(key);
        }
    });
    // 13
    cancellables_.push_back(agent().openDeckID.subscribe(
        [this, guard](const std::optional<std::string>& deck) {
            if (guard) {
                openDeckChanged(deck);
            }
        },
        {.dropDuplicates = true}));
    // 14
    cancellables_.push_back(agent().slideLayout.subscribe(
        [this, guard](const std::optional<core::CameraLayout>& layout) {
            if (guard) {
                setSlideCameraLayout(layout);
            }
        },
        {.dropDuplicates = true}));
    // 15: while drawing, the main window floats above the others.
    cancellables_.push_back(drawing().active.subscribe(
        [this, guard](const bool& drawingNow) {
            if (guard && windows_ && mainWindow()) {
                windows_->setMainWindowFloating(drawingNow);
            }
        },
        {.dropDuplicates = true}));
    // 16: the main window closing ends drawing.
    if (appEvents_) {
        appEvents_->onWindowWillClose = [this, guard](const std::string& identifier) {
            // Matches by substring, so an identifier such as "main-1" passes and "settings" is
            // ignored.
            if (!guard || identifier.find("main") == std::string::npos) {
                return;
            }
            // Floating is turned off directly, because the drawing subscription above skips its
            // call when mainWindow() is empty.
            if (windows_) {
                windows_->setMainWindowFloating(false);
            }
            drawing().leave();
            onboarding().windowClosed();
        };
    }
    // 17 to 21
    reconcileOverlaySurfaces();
    agent().start();
    // A supplied start replaces the built-in loop. stop tests its own function separately, so a
    // replacement has to supply both to stay paired.
    if (activityLoop_.start) {
        activityLoop_.start();
    } else {
        startActivityLoop();
    }
    reconcilePreview(false);
    services_.nextCall->reminder().start(wake_.get());
    // 22, on the next turn.
    platform::MainThread::post([this, guard] {
        // stop can run before this turn comes, and the account must not be restored after it.
        if (guard && !stopped_) {
            keep(restoreAccount());
        }
    });
}

void AppModel::stop() {
    if (stopped_) {
        return;
    }
    // Set before any teardown, so a nested call returns at once and the posted account restore
    // does not begin.
    stopped_ = true;
    // Removed first, so trouble in a later step does not mark this run as unclean.
    defaults_.remove("app.running");
    // The delayed save is cancelled and any unsaved change written now, as its timer may not get
    // to fire before exit.
    saveTimer_.cancel();
    saveIfNeeded();
    hideWidget();
    overlayEngine().setEnabled(false);
    listening().stopForQuit();
    recorder().finishForQuit();
    if (services_.onboarding) {
        services_.onboarding->appWillTerminate();
    }
    agent().stop();
    if (activityLoop_.stop) {
        activityLoop_.stop();
    } else {
        keep(stopActivityLoop());
    }
}

}  // namespace dorediz::model
