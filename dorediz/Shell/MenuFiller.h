#pragma once

#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "dorediz/Shell/MenuCommands.h"

namespace dorediz::shell {

// Keeps one QMenu showing a list of items. A refill with the same items in the same places
// only retitles, enables and checks the actions it has; any other change makes them anew, the
// old ones deleted later, so an item may change the menu while its own action runs. Hidden
// items are left out. Main thread only.
class MenuFiller {
  public:
    // Called with the item as it was when it was chosen; `checked` is a toggle's new state.
    using Perform = std::function<void(const MenuItem& item, bool checked)>;

    MenuFiller(QMenu& menu, Perform perform);
    ~MenuFiller();
    MenuFiller(const MenuFiller&) = delete;
    MenuFiller& operator=(const MenuFiller&) = delete;

    void fill(const std::vector<MenuItem>& items);
    // While an item is performed: whether its key chose it (rather than a click in a menu).
    static bool choseByKey();
    QMenu& menu() { return menu_; }
    // The actions made so far (for the benchmark: a refill in place makes none).
    int made() const { return made_; }

  private:
    // One per item of the last fill, hidden ones included (they have no action).
    struct Slot {
        MenuItem item;
        QPointer<QAction> action;
        std::unique_ptr<QMenu> submenu;
        std::unique_ptr<MenuFiller> filler;
    };
    static bool sameShape(const MenuItem& a, const MenuItem& b);
    void clear();
    void update(Slot& slot, const MenuItem& item);

    QMenu& menu_;
    Perform perform_;
    std::unique_ptr<QObject> keys_;
    std::vector<Slot> slots_;
    int made_ = 0;
};

}  // namespace dorediz::shell
