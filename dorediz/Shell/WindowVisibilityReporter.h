#pragma once

#include <QAbstractNativeEventFilter>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QWindow;

namespace dorediz::shell {

// Tells its owner whether a window can be seen: shown, not minimised, exposed and not wholly
// covered by other windows (X11 reports that, through VisibilityNotify, only while no
// compositing manager runs; under one a covered window counts as seen). It re-evaluates on
// show, hide, close, window-state changes, exposure, covering and activation, and calls
// onChange only on a change, the first evaluation always. A closing window reports false
// before it goes; a reporter whose window is destroyed reports false unless it last did.
// Main thread only.
class WindowVisibilityReporter final : public QObject, public QAbstractNativeEventFilter {
  public:
    WindowVisibilityReporter(QWidget& window, std::function<void(bool)> onChange);
    ~WindowVisibilityReporter() override;

    // Replaced as the owner updates; the next change goes to the new one.
    std::function<void(bool)> onChange;
    std::optional<bool> lastReported() const { return lastReported_; }

    // Whether the window can be seen now, as evaluate() judges it.
    bool canBeSeen() const;
    // Reports a change; `closing` counts the window as gone.
    void evaluate(bool closing = false);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    void watchHandle();
    void report(bool visible);

    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
    // The registrations on the window's handle, dropped when the handle changes.
    std::vector<QMetaObject::Connection> observers_;
    bool obscured_ = false;
    // From the close until the window is shown again (or the close was refused).
    bool closing_ = false;
    bool evaluationQueued_ = false;
    std::optional<bool> lastReported_;
};

}  // namespace dorediz::shell
