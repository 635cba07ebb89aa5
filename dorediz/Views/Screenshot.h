#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace dorediz::views {

// Pictures of widgets for the screen tests: rendered with the app's fonts at a given device
// pixel ratio, saved under <build>/test-artifacts/NAME.png.
struct Screenshot {
    // Gives `widget` the width and the height it needs at that width.
    static void fit(QWidget& widget, int width);
    // `widget` laid out at its size (its size hint when it has none) on `background`.
    static QImage render(QWidget& widget, qreal devicePixelRatio, const QColor& background);
    // Writes `image` to `folder`/test-artifacts/`name`.png through a temporary name; returns the
    // path, or empty when it could not be written.
    static QString save(const QImage& image, const QString& folder, const QString& name);
    // The colour at logical point (x, y), whatever the image's device pixel ratio.
    static QColor at(const QImage& image, qreal x, qreal y);
};

}  // namespace dorediz::views
