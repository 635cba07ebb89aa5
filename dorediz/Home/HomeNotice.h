#pragma once

// The one notice Home shows at the top of its column: the most urgent of the camera not back
// after an update, call apps to reopen, a call under way, an update ready, a new camera
// waiting, and a call app not checked yet. The choice and every text are a pure function of
// the values, so the table is tested without a window.

#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Updates/UpdatePolicy.h"
#include "dorediz/Model/Services.h"

namespace dorediz::home {

struct NoticeInputs {
    struct ReopenApp {
        std::string name;
        std::optional<std::string> restartPage;
    };
    struct Ready {
        std::string version;
        core::UpdatePolicy::Kind kind = core::UpdatePolicy::Kind::app;
        bool replacesCamera = false;
    };
    struct CallAppToCheck {
        model::CallApp app = model::CallApp::other;
        std::string name;
    };

    bool cameraNeedsRestart = false;
    std::vector<ReopenApp> reopen;
    // The reopen names joined as a list in the user's language.
    std::string reopenJoined;
    bool cameraActive = false;
    std::string cameraUsageLabel;
    std::optional<Ready> ready;
    std::optional<std::string> cameraWaiting;
    bool cameraNoticeClosed = false;
    std::optional<CallAppToCheck> uncheckedCallApp;
};

struct Notice {
    enum class Kind { cameraRestart, reopen, onCall, updateReady, cameraWaiting, callApp };
    enum class Action { closeReopen, openStudio, later, installNow, swapCamera, closeCameraNotice, checkCallApp,
                        closeCallApp };
    struct Control {
        Action action;
        std::string title;  // empty for a close button
        std::string help;   // a close button's tooltip
        bool operator==(const Control&) const = default;
    };

    Kind kind;
    std::string title;
    std::string body;
    std::vector<Control> controls;
    bool live = false;
    // The call app the check button and the close button name.
    std::optional<model::CallApp> callApp;
};

// The first situation that holds, or none.
std::optional<Notice> pickNotice(const NoticeInputs& in);

// "Zoom", "Meet", "Teams" or "your call app".
std::string checkWord(model::CallApp app);

}  // namespace dorediz::home
