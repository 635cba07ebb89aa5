#include "dorediz/Shell/TrayMenu.h"

#include <fmt/format.h>

#include "dorediz/Camera/ConsumerNames.h"

namespace dorediz::shell {

using Status = model::ListeningSession::Status;
using Health = core::LiveCaptureHealth::Status;

namespace {

MenuItem row(MenuItem::Kind kind, QString title, MenuAction action = MenuAction::none) {
    MenuItem out;
    out.kind = kind;
    out.title = std::move(title);
    out.action = action;
    if (kind == MenuItem::Kind::text) {
        out.enabled = false;
    }
    return out;
}

MenuItem divider() {
    return row(MenuItem::Kind::divider, {});
}

}  // namespace

TrayState TrayState::of(model::AppModel& model, bool admin, platform::Clock::WallTime now) {
    TrayState state;
    const core::ActivityState& activity = model.activity();
    state.cameraActive = activity.active;
    if (state.cameraActive) {
        state.elapsed = QString::fromStdString(model.callElapsed(now));
        // A summary that names no app ("In use") adds nothing to "On a call".
        const std::optional<std::string> summary = camera::ConsumerNames::summary(activity, model.runningApps());
        if (summary && summary->starts_with("In use by ")) {
            state.usedBy = menuLine(QString::fromStdString(*summary));
        }
    }
    state.unread = model.feedback().unread();
    state.admin = admin;
    state.listening = model.listening().status();
    state.widgetShowing = model.widgetShowing();
    state.drawing = model.drawing().isActive();
    state.overlayEnabled = model.config().overlayEnabled;
    state.strip = model.config().cameraLayout == core::CameraLayout::strip;
    state.canUndoLast = model.agent().canUndoLast();
    return state;
}

QString listeningText(const Status& status) {
    switch (status.kind) {
        case Status::Kind::listening:
            switch (status.health) {
                case Health::healthy: return QStringLiteral("Listening");
                case Health::reconnecting: return QStringLiteral("Reconnecting…");
                case Health::degraded: return QStringLiteral("Mic only");
            }
            return QStringLiteral("Listening");
        case Status::Kind::failed: return QStringLiteral("Listening failed");
        case Status::Kind::idle: return QStringLiteral("Not listening");
        case Status::Kind::starting: return QStringLiteral("Starting…");
    }
    return QStringLiteral("Not listening");
}

std::vector<MenuItem> trayMenu(const TrayState& state) {
    std::vector<MenuItem> out;
    out.reserve(14);
    if (state.unread >= 1) {
        out.push_back(row(MenuItem::Kind::button,
                          state.admin ? QString::fromStdString(fmt::format("Feedback Inbox · {} Unread", state.unread))
                                      : QStringLiteral("New Message from Vuda"),
                          MenuAction::openVudaThread));
        out.push_back(divider());
    }
    QString call = QStringLiteral("Ready");
    if (state.cameraActive) {
        call = QStringLiteral("On a call · ") + state.elapsed;
        if (state.usedBy) {
            call += QStringLiteral(" · ") + *state.usedBy;
        }
    }
    out.push_back(row(MenuItem::Kind::text, call));
    out.push_back(row(MenuItem::Kind::text, listeningText(state.listening)));
    out.push_back(divider());
    out.push_back(row(MenuItem::Kind::button,
                      state.widgetShowing ? QStringLiteral("Hide Widget (Ctrl+Alt+O)") : QStringLiteral("Show Widget (Ctrl+Alt+O)"),
                      MenuAction::widget));
    out.push_back(row(MenuItem::Kind::button,
                      state.drawing ? QStringLiteral("Stop Drawing (Ctrl+Alt+D)") : QStringLiteral("Draw on Camera (Ctrl+Alt+D)"),
                      MenuAction::drawing));
    const bool busy = state.listening.kind == Status::Kind::listening || state.listening.kind == Status::Kind::starting;
    out.push_back(row(MenuItem::Kind::button, busy ? QStringLiteral("Stop Listening") : QStringLiteral("Start Listening"),
                      MenuAction::listening));
    MenuItem cues = row(MenuItem::Kind::toggle, QStringLiteral("Show Cues to Participants"), MenuAction::showCues);
    cues.checked = state.overlayEnabled;
    out.push_back(std::move(cues));
    MenuItem strip = row(MenuItem::Kind::toggle, QStringLiteral("Camera Strip"), MenuAction::cameraStrip);
    strip.checked = state.strip;
    out.push_back(std::move(strip));
    MenuItem undo = row(MenuItem::Kind::button, QStringLiteral("Undo Last Change (Ctrl+Alt+Z)"), MenuAction::undoLastChange);
    undo.enabled = state.canUndoLast;
    out.push_back(std::move(undo));
    out.push_back(divider());
    out.push_back(row(MenuItem::Kind::button, QStringLiteral("Open dorediz"), MenuAction::openMainWindow));
    out.push_back(row(MenuItem::Kind::button, QStringLiteral("Quit dorediz"), MenuAction::quit));
    return out;
}

}  // namespace dorediz::shell
