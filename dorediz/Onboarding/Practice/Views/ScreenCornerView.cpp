#include "dorediz/Onboarding/Practice/Views/ScreenCornerView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "dorediz/Surfaces/PanelGeometry.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::practice {

ScreenCornerView::ScreenCornerView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(1, 1);
    attach();
}

ScreenCornerView::~ScreenCornerView() {
    detach();
}

void ScreenCornerView::detach() {
    for (const QMetaObject::Connection& c : observers_) {
        QObject::disconnect(c);
    }
    observers_.clear();
    if (window_ && window_ != this) {
        window_->removeEventFilter(this);
    }
    window_ = nullptr;
    handle_ = nullptr;
    last_.reset();
}

void ScreenCornerView::attach() {
    QWidget* top = window();
    if (top == window_ && (!top || top->windowHandle() == handle_)) {
        return;
    }
    detach();
    if (!top || top == this) {
        return;
    }
    window_ = top;
    top->installEventFilter(this);
    handle_ = top->windowHandle();
    if (handle_) {
        QPointer<ScreenCornerView> self(this);
        observers_.push_back(QObject::connect(handle_, &QWindow::screenChanged, this, [self] {
            if (self) {
                self->report();
            }
        }));
    }
    scheduleReport();
}

void ScreenCornerView::scheduleReport() {
    QPointer<ScreenCornerView> self(this);
    platform::MainThread::post([self] {
        if (self) {
            self->report();
        }
    });
}

void ScreenCornerView::report() {
    QWidget* top = window();
    if (!top || top == this || !top->isVisible()) {
        return;
    }
    const QPoint corner = mapToGlobal(QPoint(width(), 0));
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect main = primary ? primary->geometry() : QRect();
    const surfaces::ScreenSpace space({main.x(), main.y(), main.width(), main.height()});
    const surfaces::PanelPoint p = space.pointFromDevice(corner.x(), corner.y());
    const model::PanelCorner point{p.x, p.y};
    if (last_ == point) {
        return;
    }
    last_ = point;
    QPointer<ScreenCornerView> self(this);
    platform::MainThread::post([self, point] {
        if (self && self->onChange_) {
            self->onChange_(point);
        }
    });
}

bool ScreenCornerView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ParentChange:
        case QEvent::Show:
            attach();
            report();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            report();
            break;
        default: break;
    }
    return QWidget::event(event);
}

bool ScreenCornerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::WinIdChange:
            case QEvent::Show:
                // The native window is made on the first show: follow its screen changes.
                if (window_->windowHandle() != handle_) {
                    attach();
                }
                report();
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::LayoutRequest:
            case QEvent::ScreenChangeInternal:
                report();
                break;
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace dorediz::practice
