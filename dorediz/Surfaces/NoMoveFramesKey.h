#pragma once

#include <QRectF>

#include <vector>

class QWidget;

namespace dorediz::surfaces {

// The regions of floating content where a drag must not move the panel, in the "widgetCard"
// space (the content's own coordinates, inside the panel's margin). Starts empty; each
// marked widget's frame is appended after those collected so far, so the list holds every
// region in view order.
struct NoMoveFramesKey {
    static std::vector<QRectF> defaultValue() { return {}; }
    static void reduce(std::vector<QRectF>& value, const std::vector<QRectF>& next) {
        value.insert(value.end(), next.begin(), next.end());
    }
    // The frames of the visible marked widgets in `content`'s tree (content included),
    // depth first, in `content`'s coordinates.
    static std::vector<QRectF> collect(const QWidget* content);
};

// Marks `widget` as a region where a drag does not move its panel (the stage thumbnail, the
// cue row, the deck controls, the conversation tail, the composer). The panel's move gesture
// follows it as it moves, resizes, shows and hides.
void markNoMove(QWidget* widget);
bool isMarkedNoMove(const QWidget* widget);

}  // namespace dorediz::surfaces
