#pragma once

#include <QColor>

namespace dorediz::views {

// The app's one dark look: named colours, each made once, all sRGB.
struct Theme {
    static const QColor& window();
    static const QColor& bar();
    static const QColor& raised();
    static const QColor& well();
    static const QColor& ink();
    static const QColor& brand();
    static const QColor& hover();  // white at 0.06

    // Greys and white lines derived from the palette: one value for normal display and a
    // stronger one under increase contrast (greys become ink, both white lines 0.40).
    enum class Shade { softGrey, mutedGrey, dimGrey, dividerWhite, hairlineWhite };
    static QColor shade(Shade shade, bool increaseContrast);
    // The same, with the contrast flag read now from Accessibility.
    static QColor shade(Shade shade);
};

}  // namespace dorediz::views
