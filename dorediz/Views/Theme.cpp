/*
 * Serves the palette from function-local statics, each built on first call and handed out by
 * reference for the rest of the run, while shades are computed and returned by value. A shade
 * fetched earlier does not follow a later change of the contrast flag; call again to get the new
 * one.
 */
#include "dorediz/Views/Theme.h"

#include "dorediz/Views/Accessibility.h"

namespace dorediz::views {

const QColor& Theme::window() {
    static const QColor c(28, 28, 31);
    return c;
}
const QColor& Theme::bar() {
    static const QColor c(34, 34, 38);
    return c;
}
const QColor& Theme::raised() {
    static const QColor c(43, 43, 48);
    return c;
}
const QColor& Theme::well() {
    static const QColor c(20, 20, 22);
    return c;
}
const QColor& Theme::ink() {
    static const QColor c(237, 237, 240);
    return c;
}
const QColor& Theme::brand() {
    static const QColor c(198, 230, 74);
    return c;
}
const QColor& Theme::hover() {
    // Translucent, so the result depends on what it is painted over.
    static const QColor c = QColor::fromRgbF(1, 1, 1, 0.06f);
    return c;
}

QColor Theme::shade(Shade shade, bool increaseContrast) {
    auto white = [](float alpha) { return QColor::fromRgbF(1, 1, 1, alpha); };
    switch (shade) {
        case Shade::softGrey:
            return increaseContrast ? ink() : QColor::fromRgbF(0.76f, 0.76f, 0.80f);
        case Shade::mutedGrey:
            return increaseContrast ? ink() : QColor::fromRgbF(0.66f, 0.66f, 0.70f);
        case Shade::dimGrey:
            return increaseContrast ? ink() : QColor::fromRgbF(0.61f, 0.61f, 0.65f);
        case Shade::dividerWhite:
            return white(increaseContrast ? 0.40f : 0.14f);
        case Shade::hairlineWhite:
            return white(increaseContrast ? 0.40f : 0.07f);
    }
    // Every enumerator returns above; this answers only for a value outside the enum.
    return ink();
}

QColor Theme::shade(Shade s) {
    return shade(s, Accessibility::shared().increaseContrast());
}

}  // namespace dorediz::views
