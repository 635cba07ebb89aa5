#include "dorediz/Program/AppServices.h"

#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Calls/CalendarConnect.h"
#include "dorediz/Calls/CallReminder.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Calls/Recording/CallAudioTracks.h"
#include "dorediz/Calls/Recording/CallRecorder.h"
#include "dorediz/Camera/BackgroundPicture.h"
#include "dorediz/Guide/AppCallAppGuide.h"
#include "DoredizCore/Control/DoredizControlFolder.h"
#include "dorediz/Model/DesktopRunningApps.h"
#include "dorediz/Camera/CameraDiscovery.h"
#include "dorediz/Camera/DeviceCameraSource.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Model/ListeningService.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/OpenAtLogin.h"
#include "dorediz/Onboarding/Probes/PipeWireMicrophoneAccess.h"
#include "dorediz/Overlay/OverlayEngine.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Support/FeedbackModel.h"
#include "dorediz/Support/OverlayDiagnostics.h"
#include "dorediz/Support/VudaNotifications.h"
#include "dorediz/Program/Relaunch.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "dorediz/Upkeep/UpdaterModel.h"
#include "dorediz/Telemetry/UpdateRelaunch.h"
#include "platform/desktop/WindowList.h"
#include "platform/secrets/SecretServiceStore.h"
#include "platform/system/BuildVersion.h"
#include "platform/system/Defaults.h"

#include <unistd.h>

#include <cstdlib>

namespace dorediz::program {

using model::AppModel;

namespace {

// The desktop's active window belongs to this app.
bool isThisProcess(std::optional<std::int32_t> pid) {
    return pid == static_cast<std::int32_t>(::getpid());
}

}  // namespace

struct AppServices::Owned {
    platform::Defaults defaults{std::string(AppModel::bundleID)};
    platform::SecretServiceStore secrets;
    // Camera clients are named from /proc and the desktop entries; with a display, a process
    // owning a normal window counts as a regular application.
    platform::WindowList windowList;
    model::DesktopRunningApps runningApps{{"/proc", {}, windowList.connected() ? &windowList : nullptr}};
    // The microphone grant from the portal's permission store and PipeWire.
    onboarding::PipeWireMicrophoneAccess microphone;
    // The calendar's browser is xdg-open.
    account::ProgramUrlOpener browser;
    // The call widget's panel the program had made, when it gave one that way.
    std::unique_ptr<model::WidgetPanelControl> widgetPanel;
    // The physical cameras the preview and the camera service may use.
    model::DeviceCameraSource cameras;
    // The onboarding model's call-app guide, told of each change of the active window.
    guide::AppCallAppGuide* callAppGuide = nullptr;
};

AppServices::AppServices(Parts parts) : owned_(std::make_unique<Owned>()) {
    Owned& owned = *owned_;
    // The relaunch record lives in the same defaults as everything else of the app.
    UpdateRelaunch::useDefaults(&owned.defaults, std::string(platform::projectVersion()));

    AppModel::Environment environment;
    environment.defaults = &owned.defaults;
    environment.accountEnvironment.secrets = &owned.secrets;
    environment.windows = parts.windows;
    environment.appEvents = parts.appEvents;
    environment.badge = parts.badge;
    environment.runningApps = &owned.runningApps;
    environment.microphoneAccess = &owned.microphone;
    environment.widgetPanel = parts.widgetPanel;
    if (!environment.widgetPanel && parts.makeWidgetPanel) {
        owned.widgetPanel = parts.makeWidgetPanel(owned.defaults);
        environment.widgetPanel = owned.widgetPanel.get();
    }
    environment.services.hotKeys = std::move(parts.hotKeys);
    environment.services.telemetry = std::move(parts.telemetry);
    // The XDG autostart entry, pointing at the "dorediz" beside this program.
    environment.services.openAtLogin =
        std::make_unique<onboarding::OpenAtLogin>(onboarding::OpenAtLogin::Environment{&owned.defaults, {}, {}, {}});

    // The calendar grant beside the session in the keyring; the reminders open a call's link
    // in the same browser. The next-call model owns both, once the model exists.
    calls::NextCallModel::Environment nextCallEnvironment;
    nextCallEnvironment.calendar.secrets = &owned.secrets;
    nextCallEnvironment.calendar.defaults = &owned.defaults;
    nextCallEnvironment.calendar.opener = &owned.browser;
    nextCallEnvironment.calendar.signInOrigin = account::DoredizBackend::shared().signInOrigin();
    nextCallEnvironment.reminder.defaults = &owned.defaults;
    nextCallEnvironment.reminder.opener = &owned.browser;
    if (parts.reminderPanel) {
        nextCallEnvironment.reminder.panel = parts.reminderPanel(owned.defaults);
    }
    nextCallEnvironment.microphone = &owned.microphone;
    nextCallEnvironment.pasteboard = parts.pasteboard;

    // Local call records for internal accounts; a recorded listening run writes both voices.
    calls::CallRecorder::Environment recorderEnvironment;
    recorderEnvironment.defaults = &owned.defaults;
    environment.services.recorder = std::make_unique<calls::CallRecorder>(std::move(recorderEnvironment));
    environment.callAudioTracks = [](const std::filesystem::path& folder) {
        return std::make_shared<calls::CallAudioTracks>(folder);
    };

    // The agent session lives below the model's library, so the program lends it; its tokens
    // come from the model's identity-token provider, read at each request.
    session::AgentSession::Environment agentEnvironment;
    agentEnvironment.defaults = &owned.defaults;
    agentEnvironment.agentTurnURL = parts.agentTurnURL;
    agentEnvironment.sampleCuesOnFirstStart = parts.sampleCues;
    // The overlay engine lives above the model's library too; idle until the model switches it
    // on. The session's cards go to the page folder only while the engine holds its lock
    // (OverlayPageLock::mayWrite); once it does, a started session composes them there.
    overlay::OverlayEngine::Setup engineSetup;
    engineSetup.pageClaimed = [this] {
        if (session_ && session_->isStarted()) {
            session_->refreshComposeSync();
        }
    };
    auto engine = std::make_unique<overlay::OverlayEngine>(std::move(engineSetup));
    auto session = std::make_unique<session::AgentSession>(agent::OverlayComposer::defaultDirectory(),
                                                           session::AgentSession::workspaceDirectory(),
                                                           nullptr, std::move(agentEnvironment));
    session::AgentSession* agentSession = session.get();
    session_ = agentSession;
    environment.services.agent = std::move(session);
    environment.services.overlayEngine = std::move(engine);

    support::FeedbackModel::Environment feedbackEnvironment;
    feedbackEnvironment.defaults = &owned.defaults;
    // The milestone shortens the status poll.
    if (const char* seconds = std::getenv("DOREDIZ_FEEDBACK_STATUS_SECONDS"); seconds && std::atof(seconds) > 0) {
        feedbackEnvironment.statusInterval = std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(std::atof(seconds)));
    }
    auto feedback = std::make_unique<support::FeedbackModel>(std::move(feedbackEnvironment));
    feedback_ = feedback.get();
    environment.services.feedback = std::move(feedback);
    environment.services.diagnostics = std::make_unique<support::OverlayDiagnostics>();
    support::VudaNotifications::Environment notificationsEnvironment;
    notificationsEnvironment.defaults = &owned.defaults;
    environment.services.replyNotifications =
        std::make_unique<support::VudaNotifications>(std::move(notificationsEnvironment));

    // The camera service's manager over the user's service manager; the model asks it for the
    // start-up probe.
    upkeep::SystemExtensionManager::Environment cameraEnvironment;
    cameraEnvironment.defaults = &owned.defaults;
    environment.services.extensionManager =
        std::make_unique<upkeep::SystemExtensionManager>(std::move(cameraEnvironment));
    // Pictures chosen in the app go into the control folder for the camera service.
    environment.services.backgroundPictures = std::make_unique<camera::BackgroundPictureImport>();
    // The app's own preview of the chosen camera, which the Studio's stage shows.
    // With no camera the camera service streams its test pattern; the previews show it too.
    camera::CameraDiscovery::standInWithTestPattern();
    environment.cameraSource = &owned.cameras;
    upkeep::PreviewEngine::Environment previewEnvironment;
    previewEnvironment.defaults = &owned.defaults;
    environment.services.preview = std::make_unique<upkeep::PreviewEngine>(std::move(previewEnvironment));
    // The update model over the app's own updater (none for a package-managed install).
    upkeep::UpdaterModel::Environment updates;
    updates.defaults = &owned.defaults;
    platform::WindowList* windows = owned.windowList.connected() ? &owned.windowList : nullptr;
    updates.appActive = [windows] { return windows && isThisProcess(windows->frontmost()); };
    updates.frontmost = [windows]() -> std::optional<std::int32_t> {
        return windows ? windows->frontmost() : std::nullopt;
    };
    updates.runningApps = &owned.runningApps;
    model::Windows* appWindows = parts.windows;
    updates.mainWindowOpen = [appWindows] {
        if (!appWindows) {
            return false;
        }
        for (const model::WindowInfo& window : appWindows->windows()) {
            if (window.identifier.find("main") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    // The milestone shortens the policy's pace.
    if (const char* seconds = std::getenv("DOREDIZ_UPDATE_POLICY_SECONDS"); seconds && std::atof(seconds) > 0) {
        updates.policyInterval = std::chrono::duration<double>(std::atof(seconds));
    }
    updates.framework = upkeep::SoftwareUpdater::forThisInstall();
    updates.framework.program = parts.program;
    if (parts.quitForUpdate) {
        updates.framework.relaunch = [quit = parts.quitForUpdate](const std::filesystem::path& executable) {
            Relaunch::request(executable);
            quit();
        };
    }
    auto updater = std::make_unique<upkeep::UpdaterModel>(std::move(updates));
    upkeep::UpdaterModel* updaterModel = updater.get();
    environment.services.updater = std::move(updater);
    if (windows) {
        auto wasActive = std::make_shared<bool>(isThisProcess(windows->frontmost()));
        windows->onActiveChanged([updaterModel, wasActive, &owned](std::optional<std::int32_t> pid) {
            if (owned.callAppGuide) {
                owned.callAppGuide->activated();
            }
            const bool active = isThisProcess(pid);
            if (active != *wasActive) {
                *wasActive = active;
                updaterModel->activeChanged();
            }
        });
    }
    if (parts.replay) {
        listening::ListeningParts listeningParts =
            model::ListeningService::partsFor(core::DoredizControlFolder::directoryURL(), owned.defaults);
        listeningParts.tracks = environment.callAudioTracks;
        environment.services.listening = std::make_unique<model::ListeningService>(
            platform::Clock::system(), std::move(listeningParts), parts.replay);
    }

    model_ = std::make_unique<AppModel>(std::move(environment));
    AppModel::setShared(model_.get());
    // The onboarding model makes the next-call model its last stage drives.
    onboarding::OnboardingModel::Environment tourEnvironment;
    tourEnvironment.agent = agentSession;
    tourEnvironment.reduceMotion = std::move(parts.reduceMotion);
    auto nextCallParts = std::make_shared<calls::NextCallModel::Environment>(std::move(nextCallEnvironment));
    tourEnvironment.makeNextCall = [this, agentSession, nextCallParts](AppModel& app) {
        auto nextCall = std::make_unique<calls::NextCallModel>(app, *agentSession, std::move(*nextCallParts));
        nextCall_ = nextCall.get();
        return std::unique_ptr<model::NextCall>(std::move(nextCall));
    };
    // The call-app guide follows the desktop's windows: without a display there is none.
    if (owned.windowList.connected()) {
        tourEnvironment.makeCallAppGuide = [this](onboarding::OnboardingModel& tour) {
            auto guide = std::make_unique<guide::AppCallAppGuide>(*model_, tour, owned_->windowList, owned_->defaults);
            owned_->callAppGuide = guide.get();
            return std::unique_ptr<onboarding::CallAppGuideControl>(std::move(guide));
        };
    }
    model_->adoptOnboarding(std::make_unique<onboarding::OnboardingModel>(*model_, std::move(tourEnvironment)));
    updaterModel->lend(&model_->telemetry());
    agentSession->lend(&model_->telemetry(),
                       dynamic_cast<model::GoogleDriveImport*>(model_->services().driveImport.get()));
}

AppServices::~AppServices() {
    if (owned_->windowList.connected()) {
        owned_->windowList.onActiveChanged({});
    }
    owned_->callAppGuide = nullptr;
    AppModel::setShared(nullptr);
    model_.reset();
}

calls::CalendarConnect& AppServices::calendar() {
    return nextCall_->connection();
}

calls::CallReminder& AppServices::reminder() {
    return nextCall_->callReminder();
}

platform::Defaults& AppServices::defaults() {
    return owned_->defaults;
}

platform::WindowList& AppServices::windowList() {
    return owned_->windowList;
}

}  // namespace dorediz::program
