/*
 * Shows a picture centred on a gradient tile, taking it from the caller or, failing that, from
 * StarterThumbnails. The tile keeps its exact fractional size in size_, while the widget is
 * rounded up to whole pixels. Drawing sits in the static paint, which paintEvent calls and which
 * other code can use with its own painter.
 */
#include "dorediz/Views/Common/StarterThumbnail.h"

#include <QLinearGradient>
#include <QPainter>

#include <cmath>

#include "dorediz/Views/Common/StarterThumbnails.h"
#include "dorediz/Views/ContinuousRoundedRect.h"

namespace dorediz::views {

QRectF StarterThumbnail::pictureRect(const QSizeF& tile, const QSizeF& picture) {
    // Clamped at 0, as a tile under 16 on a side would otherwise leave negative room.
    const QSizeF room(std::max<qreal>(0, tile.width() - 2 * padding), std::max<qreal>(0, tile.height() - 2 * padding));
    if (picture.isEmpty() || room.isEmpty()) {
        return {};
    }
    // Scales up as well as down. In a 180 × 101.25 tile the room is 164 × 85.25; a 1600 × 900
    // picture is limited by the height, becomes about 151.6 × 85.25 and sits at about (14.2, 8).
    const QSizeF fitted = picture.scaled(room, Qt::KeepAspectRatio);
    return {QPointF((tile.width() - fitted.width()) / 2, (tile.height() - fitted.height()) / 2), fitted};
}

StarterThumbnail::StarterThumbnail(std::string id, std::string preset, qreal width, qreal height,
                                   std::optional<QImage> image, QWidget* parent)
    : QWidget(parent), size_(width, height),
      picture_(image ? std::move(image) : StarterThumbnails::image(id, preset)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

void StarterThumbnail::setTileSize(const QSizeF& size) {
    if (size == size_) {
        return;
    }
    size_ = size;
    setFixedSize(sizeHint());
    update();
}

QSize StarterThumbnail::sizeHint() const {
    // Rounding up keeps a fractional tile from being cut: 101.25 high asks for 102 pixels.
    return {static_cast<int>(std::ceil(size_.width())), static_cast<int>(std::ceil(size_.height()))};
}

void StarterThumbnail::paint(QPainter& painter, const QSizeF& size, const std::optional<QImage>& picture) {
    // Paired with restore() below, so the clip and render hints do not stay on the caller's
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF tile(QPointF(0, 0), size);
    painter.setClipPath(continuousRoundedRect(tile, radius));
    QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
    gradient.setColorAt(0, QColor::fromRgbF(0.27f, 0.25f, 0.23f));
    gradient.setColorAt(1, QColor::fromRgbF(0.12f, 0.11f, 0.10f));
    painter.fillRect(tile, gradient);
    if (picture && !picture->isNull()) {
        const QRectF at = pictureRect(size, picture->deviceIndependentSize());
        if (!at.isEmpty()) {
            painter.drawImage(at, *picture);
        }
    }
    painter.restore();
}

void StarterThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, size_, picture_);
}

}  // namespace dorediz::views
