#pragma once

// The soft shadow under the folded widget's pieces: black at 30 % spread over 10 px, 4 px
// down. The margins give a view room to draw it. Each view keeps one, which keeps the last
// shadow drawn as a picture, so repaints of an unchanged shape cost one image draw.

#include <QImage>
#include <QMargins>
#include <QPainterPath>

class QPainter;

namespace dorediz::widget {

class BubbleShadow {
  public:
    static constexpr int radius = 10;
    static constexpr int offset = 4;
    static QMargins margins() { return {radius, radius, radius, radius + offset}; }

    BubbleShadow() = default;
    // A shadow of another spread and drop (the unfolded panel's).
    BubbleShadow(int spread, int drop) : spread_(spread), drop_(drop) {}

    // Paints the shadow of `shape` at `opacity` (0.3 for these views).
    void paint(QPainter& painter, const QPainterPath& shape, double opacity = 0.3);

  private:
    QImage picture_;
    QPainterPath shape_;
    double opacity_ = -1;
    int spread_ = radius;
    int drop_ = offset;
};

}  // namespace dorediz::widget
