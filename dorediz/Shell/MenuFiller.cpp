#include "dorediz/Shell/MenuFiller.h"

#include <QAction>
#include <QShortcutEvent>

#include <algorithm>
#include <utility>

namespace dorediz::shell {

namespace {

bool shortcutArrived = false;  // an action's key came; its trigger follows at once
bool performingByKey = false;

// Sees an action's shortcut before the action turns it into its trigger.
class ShortcutWatch final : public QObject {
  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
            shortcutArrived = true;
        }
        return false;
    }
};

}  // namespace

MenuFiller::MenuFiller(QMenu& menu, Perform perform)
    : menu_(menu), perform_(std::move(perform)), keys_(std::make_unique<ShortcutWatch>()) {}

bool MenuFiller::choseByKey() {
    return performingByKey;
}

MenuFiller::~MenuFiller() {
    clear();
}

bool MenuFiller::sameShape(const MenuItem& a, const MenuItem& b) {
    return a.kind == b.kind && a.action == b.action && a.argument == b.argument && a.hidden == b.hidden &&
           std::equal(a.submenu.begin(), a.submenu.end(), b.submenu.begin(), b.submenu.end(),
                      [](const MenuItem& x, const MenuItem& y) { return sameShape(x, y); });
}

void MenuFiller::clear() {
    for (Slot& slot : slots_) {
        if (slot.action) {
            menu_.removeAction(slot.action);
            // Its own triggered signal may be what led here.
            slot.action->deleteLater();
        }
        slot.filler.reset();
        if (slot.submenu) {
            slot.submenu.release()->deleteLater();
        }
    }
    slots_.clear();
}

void MenuFiller::update(Slot& slot, const MenuItem& item) {
    slot.item = item;
    QAction* action = slot.action;
    if (!action) {
        return;
    }
    if (item.kind != MenuItem::Kind::divider) {
        if (action->text() != item.title) {
            action->setText(item.title);
        }
        const QKeySequence keys(item.shortcut, QKeySequence::PortableText);
        if (action->shortcut() != keys) {
            action->setShortcut(keys);
        }
    }
    action->setEnabled(item.enabled && item.kind != MenuItem::Kind::text);
    if (item.kind == MenuItem::Kind::toggle && action->isChecked() != item.checked) {
        action->setChecked(item.checked);
    }
    if (slot.filler) {
        slot.filler->fill(item.submenu);
    }
}

void MenuFiller::fill(const std::vector<MenuItem>& items) {
    if (std::equal(slots_.begin(), slots_.end(), items.begin(), items.end(),
                   [](const Slot& slot, const MenuItem& item) { return sameShape(slot.item, item); })) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            update(slots_[i], items[i]);
        }
        return;
    }
    clear();
    slots_.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        Slot& slot = slots_[i];
        slot.item = item;
        if (item.hidden) {
            continue;
        }
        ++made_;
        switch (item.kind) {
            case MenuItem::Kind::divider: slot.action = menu_.addSeparator(); break;
            case MenuItem::Kind::submenu:
                slot.submenu = std::make_unique<QMenu>(item.title);
                slot.filler = std::make_unique<MenuFiller>(*slot.submenu, perform_);
                slot.action = menu_.addMenu(slot.submenu.get());
                break;
            case MenuItem::Kind::text:
            case MenuItem::Kind::button:
            case MenuItem::Kind::toggle: {
                QAction* action = menu_.addAction(item.title);
                action->setCheckable(item.kind == MenuItem::Kind::toggle);
                // By place: a refill in place changes the item the action stands for.
                action->installEventFilter(keys_.get());
                QObject::connect(action, &QAction::triggered, action, [this, i](bool checked) {
                    const bool byKey = std::exchange(shortcutArrived, false);
                    if (i < slots_.size()) {
                        const MenuItem chosen = slots_[i].item;
                        const bool outer = std::exchange(performingByKey, byKey);
                        perform_(chosen, checked);
                        performingByKey = outer;
                    }
                });
                slot.action = action;
                break;
            }
        }
        update(slot, item);
    }
}

}  // namespace dorediz::shell
