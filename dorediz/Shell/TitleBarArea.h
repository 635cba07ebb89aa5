#pragma once

#include <QWidget>

#include <functional>

#include "platform/desktop/DesktopSettings.h"

namespace dorediz::shell {

// An area that behaves like a title bar: a press starts the window manager's move of its
// window, and a double click does what the desktop's title-bar setting asks, read at the
// click ("minimize" minimises, "none" nothing, anything else or nothing toggles maximised).
// Draws nothing; pages put it behind the header bars they draw themselves.
class TitleBarArea : public QWidget {
  public:
    using Action = platform::DesktopSettings::TitleBarAction;

    explicit TitleBarArea(QWidget* parent = nullptr);

    // A press here may move the window.
    static constexpr bool mouseDownCanMoveWindow = true;

    // Where the double-click action comes from; by default the desktop's settings portal.
    void setActionSource(std::function<Action()> source) { actionSource_ = std::move(source); }

    // What a double click does to `window`.
    static void doubleClicked(QWidget& window, Action action);
    // A new area behind everything in `bar`, kept at the bar's size: the treatment of the
    // header bars pages draw themselves.
    static TitleBarArea* behind(QWidget& bar);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    std::function<Action()> actionSource_;
};

}  // namespace dorediz::shell
