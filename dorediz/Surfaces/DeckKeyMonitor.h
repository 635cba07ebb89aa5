#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include "dorediz/Model/DeckKeys.h"

class QKeyEvent;
class QWidget;

namespace dorediz::surfaces {

// The app's in-app key monitor: an application event filter that hands every key press of
// the app's own windows to `handle` as a KeyPress (which window, whether a text field has the
// keyboard) and swallows the presses it takes. Other applications' keys never pass here.
class DeckKeyMonitor : public QObject {
  public:
    using Handler = std::function<bool(const model::KeyPress&)>;
    // `widgetPanel` and `mainWindow` name the windows; either may be gone or not yet made.
    DeckKeyMonitor(Handler handle, std::function<QWidget*()> widgetPanel, std::function<QWidget*()> mainWindow);
    ~DeckKeyMonitor() override;

    static model::KeyPress describe(const QKeyEvent& event, QWidget* target, QWidget* widgetPanel,
                                    QWidget* mainWindow);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Handler handle_;
    std::function<QWidget*()> widgetPanel_;
    std::function<QWidget*()> mainWindow_;
};

}  // namespace dorediz::surfaces
