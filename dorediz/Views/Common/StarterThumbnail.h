#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <string>

namespace dorediz::views {

// The picture of a starter's result in a look: a dark diagonal gradient in a rounded tile,
// the picture fitted inside 8 of padding over it; the gradient alone without a picture.
class StarterThumbnail final : public QWidget {
  public:
    static constexpr qreal padding = 8;
    static constexpr qreal radius = 6;
    // Where a picture of `picture` size sits in a tile of `tile` size.
    static QRectF pictureRect(const QSizeF& tile, const QSizeF& picture);

    // `image` replaces the one from the resources.
    StarterThumbnail(std::string id, std::string preset, qreal width, qreal height,
                     std::optional<QImage> image = std::nullopt, QWidget* parent = nullptr);

    const std::optional<QImage>& picture() const { return picture_; }
    // For hosts whose box follows their width.
    void setTileSize(const QSizeF& size);
    const QSizeF& tileSize() const { return size_; }
    QSize sizeHint() const override;
    // Draws a tile of `size` at the painter's origin.
    static void paint(QPainter& painter, const QSizeF& size, const std::optional<QImage>& picture);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QSizeF size_;
    std::optional<QImage> picture_;
};

}  // namespace dorediz::views
