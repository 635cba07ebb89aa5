#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QUrl>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Pasteboard.h"

namespace dorediz::calls {
class CalendarConnect;
class CallReminder;
class CallReminderPanel;
class NextCallModel;
}  // namespace dorediz::calls
namespace dorediz::session {
class AgentSession;
}
namespace dorediz::support {
class FeedbackModel;
}
namespace dorediz::platform {
class Defaults;
class WindowList;
}  // namespace dorediz::platform

namespace dorediz::program {

// The application model of a program, built with the real services that exist: the app's
// defaults, the keyring through the Secret Service, the desktop's window list and running
// applications, the microphone grant from PipeWire, the calendar connection, the call
// reminders, the agent
// session, the overlay engine, the camera service's manager, the update model, the feedback
// conversation, the diagnostics report and the background picture import; the model's own
// stand-ins fill the rest. It is the process's AppModel::shared() while it lives. Main thread.
class AppServices {
  public:
    // What the owning program gives: its windows, application events, launcher badge,
    // system-wide keys and widget panel (each may be none).
    struct Parts {
        model::Windows* windows = nullptr;
        model::AppEvents* appEvents = nullptr;
        model::Badge* badge = nullptr;
        std::unique_ptr<model::HotKeys> hotKeys;
        model::WidgetPanelControl* widgetPanel = nullptr;
        // Makes the call widget's floating panel over the app's defaults, when `widgetPanel`
        // is none; the services keep it for the model's life.
        std::function<std::unique_ptr<model::WidgetPanelControl>(platform::Defaults&)> makeWidgetPanel;
        // Every listening run reads this recorded call instead of the microphone and the
        // call's audio (the headless host's --replay).
        std::optional<std::filesystem::path> replay;
        // In place of the analytics client (the headless host's --print-telemetry).
        std::unique_ptr<model::Telemetry> telemetry;
        // Where the agent's turns go; empty: the backend table's (the screen host's --model-url).
        QUrl agentTurnURL;
        // How the program quits for an installed update's relaunch (it then calls
        // Relaunch::execIfRequested); none leaves the new version for the next launch.
        std::function<void()> quitForUpdate;
        // The program the new tree's bin/ holds for the relaunch.
        std::string program = "dorediz";
        // Makes the call reminders' floating panel over the app's defaults; none: reminders
        // are kept without a window.
        std::function<std::unique_ptr<calls::CallReminderPanel>(platform::Defaults&)> reminderPanel;
        // The desktop's clipboard (outlives the services); none: nothing is copied.
        model::Pasteboard* pasteboard = nullptr;
        // The desktop's reduce-motion setting, for the tour's staged agenda; none: off.
        std::function<bool()> reduceMotion;
        // A workspace never used before starts with the sample cues (the app, not the hosts).
        bool sampleCues = false;
    };

    explicit AppServices(Parts parts);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    model::AppModel& model() { return *model_; }
    platform::Defaults& defaults();
    calls::CalendarConnect& calendar();
    calls::CallReminder& reminder();
    calls::NextCallModel& nextCall() { return *nextCall_; }
    support::FeedbackModel& feedback() { return *feedback_; }
    session::AgentSession& session() { return *session_; }
    // The desktop's window list (none connected without a display).
    platform::WindowList& windowList();

  private:
    struct Owned;
    std::unique_ptr<Owned> owned_;
    calls::NextCallModel* nextCall_ = nullptr;  // the model's
    support::FeedbackModel* feedback_ = nullptr;
    session::AgentSession* session_ = nullptr;
    // Last: goes before the services it was lent.
    std::unique_ptr<model::AppModel> model_;
};

}  // namespace dorediz::program
