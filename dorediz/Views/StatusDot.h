/*
 * Keeps a colour and fills the widget's whole fixed square with an antialiased circle of it.
 */
#pragma once

#include <QColor>
#include <QPainter>
#include <QWidget>

namespace dorediz::views {

// A 7 × 7 filled circle: a status or live mark beside a line of text.
class StatusDot final : public QWidget {
  public:
    explicit StatusDot(QColor colour, QWidget* parent = nullptr) : QWidget(parent), colour_(std::move(colour)) {
        setFixedSize(7, 7);
        setObjectName("statusDot");
    }
    QColor colour() const { return colour_; }
    void setColour(const QColor& colour) {
        // Setting the same colour again schedules no repaint.
        if (colour != colour_) {
            colour_ = colour;
            update();
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // No outline: a pen would straddle the rectangle's edge and be cut off by the widget.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(QRectF(rect()));
    }

  private:
    QColor colour_;
};

}  // namespace dorediz::views
