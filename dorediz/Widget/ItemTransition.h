#pragma once

// How the folded row's pieces come in: a fade, plus a short move from one edge unless
// reduce motion is on (then only the fade).

#include <QPoint>

class QVariantAnimation;
class QWidget;

namespace dorediz::widget {

struct ItemTransition {
    enum class Edge { trailing, bottom };
    static constexpr int durationMs = 220;
    static constexpr int distance = 12;

    // The offset the item starts from, nothing under reduce motion.
    static QPoint offset(Edge edge, bool reduceMotion);
    // Fades `item` in at its current place, moving it there from the edge's offset. The
    // animation belongs to the item.
    static QVariantAnimation* appear(QWidget* item, Edge edge);
};

}  // namespace dorediz::widget
