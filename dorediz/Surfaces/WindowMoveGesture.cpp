#include "dorediz/Surfaces/WindowMoveGesture.h"

#include <QMouseEvent>
#include <QWidget>

#include "dorediz/Surfaces/FloatingPanelController.h"

namespace dorediz::surfaces {

WindowMoveGesture::WindowMoveGesture(QWidget* content, FloatingPanelController& controller,
                                     std::vector<QRect> noMoveAreas)
    : QObject(content), controller_(&controller), noMoveAreas_(std::move(noMoveAreas)) {
    content->installEventFilter(this);
}

bool WindowMoveGesture::eventFilter(QObject* watched, QEvent* event) {
    auto* content = qobject_cast<QWidget*>(watched);
    if (!content || !controller_) {
        return false;
    }
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) {
                return false;
            }
            const QPoint at = content->mapFromGlobal(mouse->globalPosition().toPoint());
            for (const QRect& area : noMoveAreas_) {
                if (area.contains(at)) {
                    return false;
                }
            }
            dragging_ = true;
            controller_->grabOffset.reset();
            return true;
        }
        case QEvent::MouseMove: {
            if (!dragging_) {
                return false;
            }
            auto* mouse = static_cast<QMouseEvent*>(event);
            controller_->pointerDragChanged(controller_->toPanelPoint(mouse->globalPosition().toPoint()));
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!dragging_ || mouse->button() != Qt::LeftButton) {
                return false;
            }
            dragging_ = false;
            controller_->dragEnded();
            return true;
        }
        default: return false;
    }
}

}  // namespace dorediz::surfaces
