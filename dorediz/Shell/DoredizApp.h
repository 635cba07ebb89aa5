#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "dorediz/Model/Observable.h"
#include "dorediz/Onboarding/Views/RootView.h"
#include "dorediz/Shell/AppDelegate.h"
#include "platform/runtime/Task.h"

namespace dorediz::model {
class AppModel;
class QtAppEvents;
class LauncherBadge;
class Updater;
}  // namespace dorediz::model
namespace dorediz::program {
class AppServices;
class InstanceDoor;
}  // namespace dorediz::program
namespace dorediz::platform {
class SingleInstance;
}

namespace dorediz::shell {

class AppMenus;
class AppShell;
class MainWindow;
class ShellWindows;
class WindowVisibilityReporter;

// The app: its delegate, the one application model (with the real services that exist) and
// the model's updater, in that order; then its scenes, the main window with its menu bar and
// the tray item.
// Every address the instance receives (its command line, a later launch's hand-off, the bus's
// Open) goes unfiltered to the model's handleOpenURL; every quit ends in the model's quit
// report and then quits, once. Needs a QApplication; main thread only.
class DoredizApp {
  public:
    struct Launch {
        bool atLogin = false;              // the autostart entry's `--at-login`
        std::optional<std::string> url;    // the address of the command line
    };

    // `primary` is this process's hold on the session's one instance; it serves later
    // launches from here on.
    DoredizApp(platform::SingleInstance& primary, Launch launch);
    ~DoredizApp();
    DoredizApp(const DoredizApp&) = delete;
    DoredizApp& operator=(const DoredizApp&) = delete;

    AppDelegate& appDelegate() { return *appDelegate_; }
    model::AppModel& model();
    model::Updater& updater() { return *updater_; }
    MainWindow& mainWindow() { return *mainWindow_; }
    // The menu bar and the tray item.
    AppMenus& menus() { return *menus_; }

    // An address from anywhere; never logged.
    void open(std::string url);
    // A reopen: the main window comes back when it is not visible.
    void reopen();
    // Any quit: reported once; the windows leave the screen, telemetry sends its queue within
    // its limit, then the event loop ends.
    void quit(QuitRequest request);
    bool quitting() const { return quitting_; }
    // The display is gone, so the event loop will not run again: logs why, reports the quit and
    // runs the stop sequence (the last save) now. The owner then destroys the app, which stops
    // every process it started, and ends the process.
    void endWithoutDisplay(const std::string& reason);

    // The note shown once when this launch found its settings file damaged and set it aside.
    static constexpr const char* settingsSetAsideTitle = "Settings could not be read";
    static std::string settingsSetAsideText(const std::filesystem::path& copy);

  private:
    platform::Task<void> quitThenEnd(QuitRequest request);
    // Every window of the app leaves the screen at once.
    void hideEverything();
    // The main window shell, made each time the root shows it.
    QWidget* makeShell(model::AppModel& model);
    onboarding::RootView::Parts rootParts(model::AppModel& model);
    void tellOfSettingsSetAside();

    // The window and the app's events exist before the model, which reaches them.
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<ShellWindows> windows_;
    std::unique_ptr<model::QtAppEvents> appEvents_;
    std::unique_ptr<AppDelegate> appDelegate_;
    // The unread count on the launcher entry; the model it serves goes first.
    std::unique_ptr<model::LauncherBadge> badge_;
    std::unique_ptr<program::AppServices> services_;
    model::Updater* updater_ = nullptr;
    std::unique_ptr<AppMenus> menus_;
    WindowVisibilityReporter* reporter_ = nullptr;  // owned by the window
    onboarding::RootView* root_ = nullptr;          // owned by the window, gone before the model
    QPointer<QWidget> shell_;                       // the root's shell page while there is one
    std::unique_ptr<program::InstanceDoor> door_;
    std::vector<model::Subscription> subscriptions_;
    std::vector<platform::Task<void>> tasks_;
    bool quitting_ = false;
};

}  // namespace dorediz::shell
