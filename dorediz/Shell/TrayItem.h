#pragma once

#include <QMenu>
#include <QSystemTrayIcon>

namespace dorediz::shell {

// The app's item in the desktop's tray (StatusNotifierItem, or the XEmbed tray where that is
// all there is): shown from launch on, whatever happens to the main window, with the app's
// mark and the menu the tray's content fills. Main thread only.
class TrayItem {
  public:
    TrayItem();

    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return menu_; }

    // The mark: the brand's rounded square, drawn at `pixels`.
    static QIcon mark(int pixels = 64);

  private:
    QMenu menu_;
    QSystemTrayIcon icon_;
};

}  // namespace dorediz::shell
