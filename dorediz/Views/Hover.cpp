/*
 * Watches a widget's enter and leave events through an event filter and reports only real changes.
 * The widget is also the QObject parent, so the filter is deleted with it.
 */
#include "dorediz/Views/Hover.h"

#include <QEvent>
#include <QWidget>

namespace dorediz::views {

Hover::Hover(QWidget* view, std::function<void(bool)> onChange)
    : QObject(view), onChange_(std::move(onChange)) {
    view->installEventFilter(this);
}

bool Hover::eventFilter(QObject*, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::Enter || type == QEvent::Leave) {
        const bool now = type == QEvent::Enter;
        if (now != hovering_) {
            hovering_ = now;
            if (onChange_) {
                onChange_(now);
            }
        }
    }
    // False lets the event travel on to the view.
    return false;
}

}  // namespace dorediz::views
