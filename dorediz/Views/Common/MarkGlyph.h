#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <compare>

class QPainter;

namespace dorediz::views {

// The product mark: a rounded frame with a dot in its middle, lit while the camera is in use,
// and an optional badge dot at the upper right. Every measure is a fraction of the side.
// Template drawing is all black (the unlit dot at 30 %), for the menu-bar image that the tray
// paints in its panel's text colour.
class MarkGlyph final : public QWidget {
  public:
    struct Look {
        QColor frame;
        QColor dot;
        QColor badge;  // invalid without a badge
    };
    // The colours for these flags, with the contrast setting given.
    static Look look(bool lit, bool templateImage, bool badge, bool increaseContrast);

    // Draws the mark of side `size` in the square at `topLeft`. The badge reaches past the
    // square's right edge to 1.04 × size, and its knock-out erases what the painter's device
    // holds under it: draw a badged mark into its own transparent layer.
    static void paint(QPainter& painter, QPointF topLeft, qreal size, bool lit, bool templateImage,
                      bool badge);
    // The same in the given colours; the badge is drawn when its colour is valid.
    static void paint(QPainter& painter, QPointF topLeft, qreal size, const Look& colours);
    // The mark alone on a transparent image `width` × `size` points at `scale`, the mark at
    // the leading edge.
    static QImage render(qreal size, bool lit, bool templateImage, bool badge, qreal width,
                         qreal scale);
    static QImage render(qreal size, const Look& colours, qreal width, qreal scale);

    struct ImageKey {
        bool lit = false;
        bool badge = false;
        auto operator<=>(const ImageKey&) const = default;
    };
    static constexpr qreal menuBarSize = 18;
    static constexpr qreal menuBarScale = 2;
    static constexpr qreal badgedMenuBarWidth = 22;
    // The menu-bar image: the template mark at 18 points in an 18 × 18 frame (22 × 18 with
    // the badge), at scale 2. Made once per combination and kept for the process; the same
    // object each time. Main thread only.
    static const QImage& menuBarImage(bool lit, bool badge);
    // The images made so far, for the tests and the benchmark.
    static int menuBarRenders();
    // Whether an image is to be drawn as a mask in the panel's text colour.
    static bool isTemplateImage(const QImage& image);

    MarkGlyph(qreal size, bool lit, bool templateImage = false, bool badge = false,
              QWidget* parent = nullptr);
    bool lit() const { return lit_; }
    void setLit(bool lit);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal size_;
    bool lit_;
    bool template_;
    bool badge_;
};

}  // namespace dorediz::views
