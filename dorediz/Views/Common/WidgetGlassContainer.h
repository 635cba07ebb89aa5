#pragma once

class QWidget;

namespace dorediz::views {

// Groups the floating widget's surfaces. The glass material it stands for has no counterpart
// on this desktop, so the content is returned as it is.
struct WidgetGlassContainer {
    static QWidget* wrap(double /*spacing*/, QWidget* content) { return content; }
};

}  // namespace dorediz::views
