#include "dorediz/Surfaces/WindowMoveGesture.h"

#include <QCoreApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QWidget>

#include "dorediz/Surfaces/FloatingPanelController.h"
#include "dorediz/Surfaces/NoMoveFramesKey.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::surfaces {

WindowMoveGesture::WindowMoveGesture(QWidget* content, FloatingPanelController& controller)
    : QObject(content), content_(content), controller_(&controller) {
    platform::MainThread::assertCurrent("WindowMoveGesture");
    watchTree(content);
    watchAncestors();
}

void WindowMoveGesture::watchTree(QWidget* widget) {
    widget->removeEventFilter(this);  // once per widget, however often it is met
    widget->installEventFilter(this);
    for (QObject* child : widget->children()) {
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow()) {
            watchTree(static_cast<QWidget*>(child));
        }
    }
}

void WindowMoveGesture::watchAncestors() {
    // The panel's host and window take the presses on the margin.
    for (QWidget* up = content_ ? content_->parentWidget() : nullptr; up; up = up->parentWidget()) {
        up->removeEventFilter(this);
        up->installEventFilter(this);
        if (up->isWindow()) {
            break;
        }
    }
}

bool WindowMoveGesture::inContent(QObject* object) const {
    for (QObject* o = object; o; o = o->parent()) {
        if (o == content_.data()) {
            return true;
        }
    }
    return false;
}

const std::vector<QRectF>& WindowMoveGesture::noMoveFrames() {
    if (framesStale_) {
        noMoveFrames_ = NoMoveFramesKey::collect(content_.data());
        framesStale_ = false;
    }
    return noMoveFrames_;
}

void WindowMoveGesture::cancelPress() {
    QWidget* target = pressTarget_.data();
    if (!target) {
        return;
    }
    // A release far outside the control: a button takes it as a press that slid off and
    // does not click.
    const QPointF away(-1e6, -1e6);
    QMouseEvent release(QEvent::MouseButtonRelease, away, away, away, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    cancelling_ = true;
    QCoreApplication::sendEvent(target, &release);
    cancelling_ = false;
}

bool WindowMoveGesture::eventFilter(QObject* watched, QEvent* event) {
    if (!content_) {
        return false;
    }
    switch (event->type()) {
        case QEvent::ChildAdded: {
            auto* child = static_cast<QChildEvent*>(event)->child();
            if (inContent(watched) && child->isWidgetType()) {
                watchTree(static_cast<QWidget*>(child));
                framesStale_ = true;
            }
            return false;
        }
        case QEvent::ParentChange:
            if (watched == content_.data()) {
                watchAncestors();
            }
            framesStale_ = true;
            return false;
        case QEvent::ChildRemoved:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::DynamicPropertyChange:
            if (inContent(watched)) {
                framesStale_ = true;
            }
            return false;
        default: break;
    }
    if (cancelling_ || !controller_) {
        return false;
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {  // a quick second press arrives as a double click
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) {
                return false;
            }
            // An unaccepted press climbs to the parents as a copy with the same time: the
            // first (deepest) receiver is the control under it.
            if (pressed_ && mouse->timestamp() == pressTime_) {
                return false;
            }
            pressed_ = true;
            moving_ = false;
            pressTime_ = mouse->timestamp();
            startGlobal_ = mouse->globalPosition();
            pressTarget_ = qobject_cast<QWidget*>(watched);
            controller_->grabOffset.reset();  // left over from a drag whose release never came
            return false;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!pressed_ || !(mouse->buttons() & Qt::LeftButton)) {
                return false;
            }
            if (!moving_) {
                if (QLineF(startGlobal_, mouse->globalPosition()).length() < minimumDistance) {
                    return false;
                }
                const QPointF start = content_->mapFromGlobal(startGlobal_);
                for (const QRectF& frame : noMoveFrames()) {
                    if (frame.contains(start)) {
                        return false;  // the content's drag, now and at every later change
                    }
                }
                moving_ = true;
                cancelPress();
            }
            controller_->pointerDragChanged(controller_->toPanelPoint(mouse->globalPosition().toPoint()));
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton || !pressed_) {
                return false;
            }
            pressed_ = false;
            if (!moving_) {
                return false;
            }
            // grabOffset none; with a panel: settling, clamp, keep.
            controller_->dragEnded();
            moving_ = false;
            return true;
        }
        default: return false;
    }
}

}  // namespace dorediz::surfaces
