/*
 * Lays widgets out without putting them on the display, paints them into an image at a chosen
 * pixel ratio, and saves or samples that image. fit and render both go through layOut, so sizes
 * are settled before they are read or painted. A hidden widget given to either stays shown, off
 * screen, afterwards.
 */
#include "dorediz/Views/Screenshot.h"

#include "dorediz/Views/Fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QSaveFile>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace dorediz::views {

namespace {

// Hidden widgets keep stale layouts; shown off screen they lay out as on a display.
void layOut(QWidget& widget) {
    if (!widget.isVisible()) {
        // Set before show(), or a window would appear on the display.
        widget.setAttribute(Qt::WA_DontShowOnScreen);
        widget.show();
    }
    if (widget.layout()) {
        widget.layout()->activate();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

}  // namespace

void Screenshot::fit(QWidget& widget, int width) {
    widget.ensurePolished();
    // The width goes in first, so the height asked for below comes from children already laid out
    // at it.
    widget.resize(width, std::max(widget.height(), 1));
    layOut(widget);
    const int height =
        widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
    widget.resize(width, std::max(height, 1));
    layOut(widget);
}

QImage Screenshot::render(QWidget& widget, qreal devicePixelRatio, const QColor& background) {
    Fonts::registerAppFonts();
    if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized)) {
        widget.resize(widget.sizeHint().expandedTo(QSize(1, 1)));
    }
    widget.ensurePolished();
    layOut(widget);
    // Rounded up so that a fractional ratio cuts no edge: 101 logical pixels at 1.5 make 151.5, so
    // 152.
    const QSize device(static_cast<int>(std::ceil(widget.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(widget.height() * devicePixelRatio)));
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(background);
    QPainter painter(&image);
    // DrawChildren alone leaves out the window background, so the fill shows through.
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    return image;
}

QString Screenshot::save(const QImage& image, const QString& folder, const QString& name) {
    const QString dir = folder + "/test-artifacts";
    if (!QDir().mkpath(dir)) {
        return {};
    }
    const QString path = dir + "/" + name + ".png";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        return {};
    }
    return path;
}

QColor Screenshot::at(const QImage& image, qreal x, qreal y) {
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(std::floor(x * dpr)),
                            static_cast<int>(std::floor(y * dpr)));
}

}  // namespace dorediz::views
