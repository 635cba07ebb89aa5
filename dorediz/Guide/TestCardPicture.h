#pragma once

#include <QRectF>
#include <QWidget>

#include <optional>

namespace dorediz::guide {

// A miniature of the camera picture with the test card on it: a card in each top corner with
// a lime bar on the picture's outer edge, over a person. 16:9 at any width; hidden from
// assistive technology, the card's sentence says what it shows.
class TestCardPicture final : public QWidget {
    Q_OBJECT
  public:
    // Where things go at a width, in the widget's points; none at a width with no picture.
    struct Layout {
        QRectF picture;
        double scale = 0;  // points per pixel of the 1920 × 1080 picture
        QRectF leftCard, rightCard;
        QRectF leftLime, rightLime;
        bool operator==(const Layout&) const = default;
    };
    static std::optional<Layout> layout(double width);

    explicit TestCardPicture(QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace dorediz::guide
