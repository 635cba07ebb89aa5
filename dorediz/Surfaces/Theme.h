#pragma once

#include <QColor>

namespace dorediz::surfaces {

// The shared colours of the app's surfaces.
struct Theme {
    // The lime accent: primary buttons, active tools, the tint of floating content.
    static QColor brand() { return QColor(198, 230, 74); }
};

}  // namespace dorediz::surfaces
