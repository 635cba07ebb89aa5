#include "dorediz/Surfaces/NoMoveFramesKey.h"

#include <QVariant>
#include <QWidget>

namespace dorediz::surfaces {

namespace {

// A dynamic property: setting it reaches the gesture as a DynamicPropertyChange event.
constexpr const char* noMoveProperty = "doredizNoMove";

void collectInto(const QWidget* widget, const QWidget* content, std::vector<QRectF>& frames) {
    if (!widget->isVisibleTo(content) && widget != content) {
        return;  // hidden with everything inside it
    }
    if (isMarkedNoMove(widget)) {
        NoMoveFramesKey::reduce(frames, {QRectF(QPointF(widget->mapTo(content, QPoint(0, 0))),
                                                QSizeF(widget->size()))});
    }
    for (const QObject* child : widget->children()) {
        if (child->isWidgetType() && !static_cast<const QWidget*>(child)->isWindow()) {
            collectInto(static_cast<const QWidget*>(child), content, frames);
        }
    }
}

}  // namespace

std::vector<QRectF> NoMoveFramesKey::collect(const QWidget* content) {
    std::vector<QRectF> frames = defaultValue();
    if (content) {
        collectInto(content, content, frames);
    }
    return frames;
}

void markNoMove(QWidget* widget) {
    if (widget) {
        widget->setProperty(noMoveProperty, true);
    }
}

bool isMarkedNoMove(const QWidget* widget) {
    return widget && widget->property(noMoveProperty).toBool();
}

}  // namespace dorediz::surfaces
