#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Shell/MenuCommands.h"

namespace dorediz::shell {

// What the tray's icon and menu show, taken at the moment they are built.
struct TrayState {
    bool cameraActive = false;             // the camera service streams to a client
    QString elapsed;                       // the call's "m:ss"
    std::optional<QString> usedBy;         // the apps using the camera, when they can be named
    std::int64_t unread = 0;               // unread messages from the builder
    bool admin = false;                    // the account sees every thread's inbox
    model::ListeningSession::Status listening;
    bool widgetShowing = false;
    bool drawing = false;
    bool overlayEnabled = true;
    bool strip = false;
    bool canUndoLast = false;

    // Read from the model and its services now; `admin` and `unread` from the feedback model.
    static TrayState of(model::AppModel& model, bool admin, platform::Clock::WallTime now);
};

// The listening line: "Listening", "Reconnecting…", "Mic only", "Listening failed",
// "Not listening" or "Starting…".
QString listeningText(const model::ListeningSession::Status& status);

// The tray menu's rows, top to bottom. The keys in the widget, drawing and undo titles are
// text only: the tray binds none (they are the app's system-wide keys). Pure.
std::vector<MenuItem> trayMenu(const TrayState& state);

}  // namespace dorediz::shell
