#pragma once

#include <QSizeF>

#include <optional>

namespace dorediz::widget {

// The camera thumbnail's box in the widget panel: the panel (360 wide) less its margins, at
// 16:9, with its own corner radius. The panel and the stage both lay out by it.
struct WidgetStageSize {
    static constexpr int panelWidth = 360;
    static constexpr int width = panelWidth - 24;  // 336
    static constexpr int height = width * 9 / 16;  // 189
    static constexpr int radius = 8;

    // The thumbnail's aspect: 16/9 without a frame, else width over height (a height of 1 or
    // less counts as 1).
    static double aspect(const std::optional<QSizeF>& frameSize) {
        if (!frameSize) {
            return 16.0 / 9.0;
        }
        const double h = frameSize->height() <= 1 ? 1 : frameSize->height();
        return frameSize->width() / h;
    }
};

}  // namespace dorediz::widget
