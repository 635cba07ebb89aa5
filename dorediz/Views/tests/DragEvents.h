#pragma once

// A drag of `mime` over a widget, one event at a time, as the window system would send it:
// enter, move, leave or drop at `at`, offering `actions`.

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QWidget>

namespace dorediz::views::testing {

struct DragAnswer {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

inline DragAnswer sendDrag(QWidget* target, QEvent::Type type, QMimeData& mime, QPoint at,
                           Qt::DropActions actions = Qt::CopyAction) {
    auto answer = [&](auto& event) {
        QCoreApplication::sendEvent(target, &event);
        return DragAnswer{event.isAccepted(), event.dropAction()};
    };
    if (type == QEvent::DragEnter) {
        QDragEnterEvent event(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        return answer(event);
    }
    if (type == QEvent::DragMove) {
        QDragMoveEvent event(at, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        return answer(event);
    }
    if (type == QEvent::DragLeave) {
        QDragLeaveEvent event;
        QCoreApplication::sendEvent(target, &event);
        return {event.isAccepted(), Qt::IgnoreAction};
    }
    QDropEvent event(QPointF(at), actions, &mime, Qt::LeftButton, Qt::NoModifier);
    return answer(event);
}

}  // namespace dorediz::views::testing
