#pragma once

// A floating panel's content of one fixed ideal size, painted as a brand-coloured pill, for
// the panel's own tests.

#include <QPainter>
#include <QWidget>

#include <memory>

namespace dorediz::surfaces::testing {

class FixedSizeView final : public QWidget {
  public:
    static constexpr int width = 220;
    static constexpr int height = 56;
    QSize sizeHint() const override { return {width, height}; }
    static std::unique_ptr<QWidget> make() { return std::make_unique<FixedSizeView>(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(34, 34, 38));
        p.drawRoundedRect(rect(), height / 2.0, height / 2.0);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawEllipse(QPoint(height / 2, height / 2), 9, 9);
    }
};

}  // namespace dorediz::surfaces::testing
