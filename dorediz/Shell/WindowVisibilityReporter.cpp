#include "dorediz/Shell/WindowVisibilityReporter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include "dorediz/Surfaces/X11VisibilityNotify.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::shell {

WindowVisibilityReporter::WindowVisibilityReporter(QWidget& window, std::function<void(bool)> change)
    : QObject(&window), onChange(std::move(change)), window_(&window) {
    platform::MainThread::assertCurrent("WindowVisibilityReporter");
    window.installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
    watchHandle();
    evaluate();
}

WindowVisibilityReporter::~WindowVisibilityReporter() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeNativeEventFilter(this);
    }
    for (const QMetaObject::Connection& observer : observers_) {
        QObject::disconnect(observer);
    }
    // Owned by the window: going with it, the window can no longer be seen.
    report(false);
}

bool WindowVisibilityReporter::canBeSeen() const {
    if (!window_ || !handle_ || !window_->isVisible() || window_->isMinimized() ||
        (handle_->windowStates() & Qt::WindowMinimized)) {
        return false;
    }
    return handle_->isExposed() && !obscured_;
}

void WindowVisibilityReporter::evaluate(bool closing) {
    report(!closing && !closing_ && canBeSeen());
}

void WindowVisibilityReporter::report(bool visible) {
    if (lastReported_ == visible) {
        return;
    }
    lastReported_ = visible;
    if (onChange) {
        onChange(visible);
    }
}

void WindowVisibilityReporter::watchHandle() {
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (handle == handle_.data()) {
        return;
    }
    for (const QMetaObject::Connection& observer : observers_) {
        QObject::disconnect(observer);
    }
    observers_.clear();
    if (handle_) {
        handle_->removeEventFilter(this);
    }
    handle_ = handle;
    obscured_ = false;
    if (!handle) {
        return;  // it comes with the window's first show
    }
    handle->installEventFilter(this);
    auto changed = [this] { evaluate(); };
    observers_.push_back(connect(handle, &QWindow::visibleChanged, this, changed));
    observers_.push_back(connect(handle, &QWindow::windowStateChanged, this, changed));
    observers_.push_back(connect(handle, &QWindow::activeChanged, this, changed));
    surfaces::requestVisibilityNotify(handle);
}

bool WindowVisibilityReporter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.data()) {
        switch (event->type()) {
            case QEvent::Close:
                // Until the window is hidden, a focus or exposure change must not report it seen.
                closing_ = true;
                evaluate();
                QMetaObject::invokeMethod(this, [this] {
                    if (closing_ && window_ && window_->isVisible()) {
                        closing_ = false;  // someone refused the close
                        evaluate();
                    }
                }, Qt::QueuedConnection);
                break;
            case QEvent::Show:
                closing_ = false;
                [[fallthrough]];
            case QEvent::WinIdChange:
                watchHandle();
                // Mapped only now: the mask goes onto the X window Qt has just made.
                surfaces::requestVisibilityNotify(handle_.data());
                evaluate();
                break;
            case QEvent::Hide:
            case QEvent::WindowStateChange:
            case QEvent::ActivationChange: evaluate(); break;
            default: break;
        }
    } else if (watched == handle_.data() && event->type() == QEvent::Expose) {
        // The handle holds its new exposure already.
        evaluate();
    }
    return QObject::eventFilter(watched, event);
}

bool WindowVisibilityReporter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !handle_ || !handle_->handle()) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) {
        return false;
    }
    const auto* notify = static_cast<const xcb_visibility_notify_event_t*>(message);
    if (notify->window == handle_->winId()) {
        obscured_ = notify->state == XCB_VISIBILITY_FULLY_OBSCURED;
        // Judged once the events read with it are in: a window manager that maps a frame
        // around the window covers it for a moment.
        if (!evaluationQueued_) {
            evaluationQueued_ = true;
            QMetaObject::invokeMethod(this, [this] {
                evaluationQueued_ = false;
                evaluate();
            }, Qt::QueuedConnection);
        }
    }
    return false;  // Qt sees it too
}

}  // namespace dorediz::shell
