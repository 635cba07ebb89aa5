#include "dorediz/Shell/AppMenus.h"

#include <QApplication>
#include <QKeyEvent>

#include <utility>

#include "platform/runtime/MainThread.h"

namespace dorediz::shell {

namespace {

constexpr MenuName barOrder[] = {MenuName::app, MenuName::edit, MenuName::view, MenuName::account, MenuName::camera};

// A text editor claims Ctrl+Z and Ctrl+Shift+Z for itself even with nothing to undo; the menu's
// Undo asks the editor first and then falls through, so the editor is not let claim them.
class UndoKeys final : public QObject {
  protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride || target != focusedTextEditor()) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        const QKeyCombination combination = key->keyCombination();
        if (combination == QKeyCombination(Qt::ControlModifier, Qt::Key_Z) ||
            combination == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z)) {
            event->ignore();
            return true;
        }
        return false;
    }
};

}  // namespace

AppMenus::AppMenus(QMainWindow& window, Sources sources)
    : window_(window),
      sources_(std::move(sources)),
      actions_(MenuActions::Environment{sources_.model, sources_.checkForUpdates, sources_.about, sources_.quit,
                                        sources_.quitting}) {
    platform::MainThread::assertCurrent("AppMenus");
    for (MenuName name : barOrder) {
        QMenu* menu = window_.menuBar()->addMenu(menuTitle(name));
        bar_[name] = std::make_unique<MenuFiller>(*menu, [this](const MenuItem& item, bool checked) {
            perform(item, checked);
        });
        // Values no one publishes (the tour's stage, the internal flag) are read as it opens.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this] { rebuildMenuBar(); });
    }
    undoKeys_ = std::make_unique<UndoKeys>();
    qApp->installEventFilter(undoKeys_.get());
    if (sources_.tray) {
        tray_ = std::make_unique<TrayItem>([this] { return trayState(); },
                                           [this](const MenuItem& item, bool checked) { perform(item, checked); });
    }

    // Every publish the menus show builds them again; the first values come all at once.
    subscribing_ = true;
    model::AppModel& model = *sources_.model;
    const auto both = [this](const auto&) {
        if (!subscribing_) {
            rebuild();
        }
    };
    const auto bar = [this](const auto&) {
        if (!subscribing_) {
            rebuildMenuBar();
        }
    };
    const auto tray = [this](const auto&) {
        if (!subscribing_) {
            rebuildTray();
        }
    };
    const model::DeliveryOptions distinct{.dropDuplicates = true};
    subscriptions_.push_back(model.config.subscribe(both, distinct));
    subscriptions_.push_back(model.changed.subscribe(bar, distinct));
    subscriptions_.push_back(model.diagnosticsState.subscribe(bar, distinct));
    subscriptions_.push_back(model.account.subscribe(bar, distinct));
    subscriptions_.push_back(model.activity.subscribe(tray, distinct));
    subscriptions_.push_back(model.callStartedAt.subscribe(tray, distinct));
    subscriptions_.push_back(model.widgetShowing.subscribe(tray, distinct));
    subscriptions_.push_back(model.drawing().active.subscribe(tray, distinct));
    subscriptions_.push_back(model.listening().status.subscribe(tray, distinct));
    subscriptions_.push_back(model.feedback().unread.subscribe(tray, distinct));
    if (sources_.isAdmin) {
        subscriptions_.push_back(sources_.isAdmin->subscribe(tray, distinct));
    }
    if (sources_.canCheckForUpdates) {
        subscriptions_.push_back(sources_.canCheckForUpdates->subscribe(bar, distinct));
    }
    for (const auto& changes : sources_.agentChanges) {
        subscriptions_.push_back(changes([this] {
            if (!subscribing_) {
                rebuildTray();
            }
        }));
    }
    subscribing_ = false;
    // The tray item filled itself as it was made.
    rebuildMenuBar();
}

AppMenus::~AppMenus() {
    subscriptions_.clear();
    undoKeys_.reset();
    tray_.reset();
    bar_.clear();
}

void AppMenus::rebuild() {
    rebuildMenuBar();
    rebuildTray();
}

void AppMenus::rebuildMenuBar() {
    std::map<MenuName, std::vector<MenuItem>> menus;
    for (MenuItem& item : menuCommands(menuState())) {
        menus[item.menu].push_back(std::move(item));
    }
    for (auto& [name, filler] : bar_) {
        filler->fill(menus[name]);
    }
}

void AppMenus::rebuildTray() {
    if (tray_) {
        tray_->refresh();
    }
}

MenuState AppMenus::menuState() const {
    return MenuState::of(*sources_.model, sources_.canCheckForUpdates && (*sources_.canCheckForUpdates)());
}

TrayState AppMenus::trayState() const {
    model::AppModel& model = *sources_.model;
    return TrayState::of(model, sources_.isAdmin && (*sources_.isAdmin)(), model.clock().now());
}

}  // namespace dorediz::shell
