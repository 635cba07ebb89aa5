#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <string_view>
#include <utility>
#include <vector>

class QPainter;

namespace dorediz::views {

// The app's one table of symbol names to freedesktop icon names (the nearest Adwaita
// symbolic icon where no exact one exists). Icons load through the icon theme with Adwaita
// as the fallback and are drawn tinted with the pen colour. The symbolic icons have one
// weight. A name missing from the table draws an empty square and logs once.
struct Symbols {
    // Every symbol the app uses, with its icon name.
    static const std::vector<std::pair<std::string_view, std::string_view>>& table();
    // The freedesktop name of `symbol`, or empty when the table lacks it.
    static QString iconName(std::string_view symbol);

    // Sets Adwaita as the fallback theme (once).
    static void installFallbackTheme();

    // The symbol drawn at `pixelSize` (logical) in `colour`, at the device pixel ratio given.
    static QPixmap pixmap(std::string_view symbol, int pixelSize, const QColor& colour,
                          qreal devicePixelRatio = 1);
    static QIcon icon(std::string_view symbol, int pixelSize, const QColor& colour);
    // Draws the symbol centred in `rect`, tinted with the painter's pen colour.
    static void paint(QPainter& painter, std::string_view symbol, const QRectF& rect);

    // `icon` with its shape filled in `colour` (symbolic icons are one-colour shapes).
    static QPixmap tinted(const QIcon& icon, int pixelSize, const QColor& colour,
                          qreal devicePixelRatio = 1);
};

}  // namespace dorediz::views
