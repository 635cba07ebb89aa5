#pragma once

#include <QMainWindow>
#include <QMenuBar>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "dorediz/Shell/MenuActions.h"
#include "dorediz/Shell/MenuCommands.h"
#include "dorediz/Shell/MenuFiller.h"
#include "dorediz/Shell/TrayItem.h"

namespace dorediz::shell {

// The app's menus: the main window's menu bar (its shortcuts work on every page) and the tray
// item with its menu, both built from their tables again whenever the model or one of the
// services they show publishes, and before a menu shows. Main thread only.
class AppMenus {
  public:
    struct Sources {
        model::AppModel* model = nullptr;  // required
        // The updater's "may check now" and its user-started check; none: never.
        model::Observable<bool>* canCheckForUpdates = nullptr;
        std::function<void()> checkForUpdates;
        // The feedback model's admin flag; none: never an admin.
        model::Observable<bool>* isAdmin = nullptr;
        // Publishes whenever the agent's undo may have changed; none: only the model's.
        std::vector<std::function<model::Subscription(std::function<void()>)>> agentChanges;
        std::function<void()> about;
        std::function<void()> quit;
        std::function<bool()> quitting;
        bool tray = true;  // with the tray item
    };

    AppMenus(QMainWindow& window, Sources sources);
    ~AppMenus();
    AppMenus(const AppMenus&) = delete;
    AppMenus& operator=(const AppMenus&) = delete;

    // Both from the state now.
    void rebuild();
    void rebuildMenuBar();
    void rebuildTray();

    MenuActions& actions() { return actions_; }
    QMenuBar& menuBar() { return *window_.menuBar(); }
    // None without the tray.
    TrayItem* trayItem() { return tray_.get(); }

  private:
    MenuState menuState() const;
    TrayState trayState() const;
    void perform(const MenuItem& item, bool checked) { actions_.perform(item, checked); }

    QMainWindow& window_;
    Sources sources_;
    MenuActions actions_;
    std::map<MenuName, std::unique_ptr<MenuFiller>> bar_;
    std::unique_ptr<TrayItem> tray_;
    std::vector<model::Subscription> subscriptions_;
    std::unique_ptr<QObject> undoKeys_;
    bool subscribing_ = false;
};

}  // namespace dorediz::shell
