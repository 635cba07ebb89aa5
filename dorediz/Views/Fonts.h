#pragma once

#include <QFont>

namespace dorediz::views {

// The app's two typefaces, registered from the installed font files so every machine and
// every screenshot draws the same: Inter for "the system font", JetBrains Mono for the
// monospaced design. Sizes are logical pixels.
struct Fonts {
    // Registers the fonts once; true when both families are available.
    static bool registerAppFonts();
    static QFont system(int pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont monospaced(int pixelSize, QFont::Weight weight = QFont::Normal);
};

}  // namespace dorediz::views
