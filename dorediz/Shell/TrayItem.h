#pragma once

#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <optional>

#include "dorediz/Shell/MenuFiller.h"
#include "dorediz/Shell/TrayMenu.h"

namespace dorediz::shell {

// The app's item in the desktop's tray (a StatusNotifierItem where a watcher runs, the XEmbed
// tray otherwise; nothing shows on a desktop with neither): shown from launch on, whatever
// happens to the main window, with the app's mark, lit while the camera is in use and badged
// while a message waits, and the tray menu. The menu is built again before it shows. Main
// thread only.
class TrayItem {
  public:
    // `state` is read before the menu shows; `perform` carries out the chosen row.
    TrayItem(std::function<TrayState()> state, MenuFiller::Perform perform);

    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return menu_; }

    // The icon and menu from the state now.
    void refresh();
    void refresh(const TrayState& state);
    bool lit() const { return shown_ && shown_->lit; }
    bool badged() const { return shown_ && shown_->badge; }

    // The mark as panels show it: they do not tint, so it is drawn light on transparent, its
    // dot in the brand colour when lit, the badge a brand dot; at the menu-bar image's size and
    // scale, made once per combination.
    static const QImage& markImage(bool lit, bool badge);

  private:
    struct Shown {
        bool lit = false;
        bool badge = false;
    };

    std::function<TrayState()> state_;
    QMenu menu_;
    MenuFiller filler_;
    QSystemTrayIcon icon_;
    std::optional<Shown> shown_;
};

}  // namespace dorediz::shell
