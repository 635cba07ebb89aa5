#pragma once

#include <QString>

#include <vector>

#include "DoredizCore/Control/ControlConfig.h"
#include "dorediz/Account/AuthProvider.h"
#include "dorediz/Model/AppModel.h"

namespace dorediz::shell {

// The menus of the main window's menu bar, in the bar's order.
enum class MenuName { app, edit, view, account, camera };

// What an item does; `MenuItem::argument` says which page, stage or provider where one is
// needed. MenuActions performs them.
enum class MenuAction {
    none,
    about,
    checkForUpdates,
    settings,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    selectAll,
    showPage,  // argument: AppPage
    preview,
    showCues,
    cameraStrip,
    restartCues,
    sendDiagnostics,
    widget,
    drawing,
    listening,
    listenDuringCalls,
    runSetupAgain,
    replayTour,
    jumpToStage,  // argument: OnboardingStage
    showGettingStarted,
    accountSettings,
    signOut,
    signIn,  // argument: AuthProvider
    cameraSettings,
    addCamera,
    checkExtension,
    removeCamera,
    // The tray menu's own.
    openVudaThread,
    undoLastChange,
    openMainWindow,
};

struct MenuItem {
    enum class Kind { button, toggle, divider, text, submenu };
    MenuName menu = MenuName::app;
    Kind kind = Kind::button;
    QString title;
    QString shortcut;  // portable key text ("Ctrl+Shift+Z"); empty: none
    bool enabled = true;
    bool hidden = false;
    bool checked = false;  // toggles
    MenuAction action = MenuAction::none;
    int argument = 0;
    std::vector<MenuItem> submenu;
    bool operator==(const MenuItem&) const = default;
};

// Everything the commands read, taken at the moment the table is built.
struct MenuState {
    bool canCheckForUpdates = false;
    model::OnboardingStage stage = model::OnboardingStage::setup;
    bool previewEnabled = true;
    bool overlayEnabled = true;
    core::CameraLayout cameraLayout = core::CameraLayout::full;
    model::DiagnosticsState diagnostics;
    model::AccountState account;
    bool listenDuringCalls = true;
    bool internal = false;  // telemetry goes out marked internal

    // Read from the model, its onboarding, updater flag and telemetry now.
    static MenuState of(model::AppModel& model, bool canCheckForUpdates);
};

// The menu bar's items: the application menu (about, the update check, settings, quit), the
// text editing items, the View menu's pages and switches, and the Account and Camera menus, in
// the order they appear in each menu. Pure.
std::vector<MenuItem> menuCommands(const MenuState& state);

// The menu's title in the bar.
QString menuTitle(MenuName menu);

// A text from outside as one menu line: up to its first line break, at most `limit`
// characters (an ellipsis marks a cut), with "&" kept from becoming a mnemonic.
QString menuLine(const QString& text, qsizetype limit = 80);

}  // namespace dorediz::shell
