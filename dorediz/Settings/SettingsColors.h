#pragma once

#include <QColor>
#include <QString>

namespace dorediz::settings {

// The settings page's own colours beside the theme's. Each takes the increase-contrast flag
// the view read when it was built (the views do not follow later changes).
struct SettingsColors {
    // Section titles, footers and row details: (0.66, 0.66, 0.70), ink with more contrast.
    static QColor muted(bool increaseContrast);
    // Navigation entries of the panes not shown: (0.76, 0.76, 0.80), ink with more contrast.
    static QColor idleNavigation(bool increaseContrast);
    // Dividers and card outlines: white at 14 %, 40 % with more contrast.
    static QColor hairline(bool increaseContrast);
    // The text of destructive buttons.
    static const QColor& destructive();
    // The desktop's flag now.
    static bool increaseContrast();
    // `colour` as a style sheet's "rgba(R, G, B, A)".
    static QString css(const QColor& colour);
};

}  // namespace dorediz::settings
