/*
 * Loads a fixed list of font files into Qt's application font database and builds QFonts by family
 * name. Both font getters go through one helper that registers the files first.
 */
#include "dorediz/Views/Fonts.h"

#include "platform/system/Log.h"

#include <QFontDatabase>

namespace dorediz::views {
namespace {

constexpr const char* kFiles[] = {
    "/usr/share/fonts/opentype/inter/Inter-Regular.otf",
    "/usr/share/fonts/opentype/inter/Inter-Medium.otf",
    "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf",
    "/usr/share/fonts/opentype/inter/Inter-Bold.otf",
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf",
    "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf",
};

QFont sized(const char* family, int pixelSize, QFont::Weight weight) {
    Fonts::registerAppFonts();
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace

bool Fonts::registerAppFonts() {
    // A static initialiser runs once per process, even with several threads calling. The first
    // result is final: a failed load is not tried again.
    static const bool ok = [] {
        bool all = true;
        for (const char* file : kFiles) {
            // Qt returns -1 on failure. The loop goes on, so one missing file does not keep the
            // others from loading.
            if (QFontDatabase::addApplicationFont(file) < 0) {
                platform::Log("app.dorediz", "fonts").error("could not load the font {}", file);
                all = false;
            }
        }
        return all;
    }();
    return ok;
}

QFont Fonts::system(int pixelSize, QFont::Weight weight) {
    return sized("Inter", pixelSize, weight);
}

QFont Fonts::monospaced(int pixelSize, QFont::Weight weight) {
    QFont font = sized("JetBrains Mono", pixelSize, weight);
    // Replaces the sans-serif hint set by sized.
    font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace dorediz::views
