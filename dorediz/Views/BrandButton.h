#pragma once

#include <QAbstractButton>

#include <string>

class QVariantAnimation;

namespace dorediz::views {

// The primary lime button: semibold text in Theme::well on a Theme::brand rounded rectangle
// (radius 7). Sizes follow the control size of the nearest ancestor that sets one. The fill
// darkens to 0.78 while pressed, fading over 0.08 s; disabled, the whole control is at 0.38.
class BrandButton final : public QAbstractButton {
    Q_OBJECT
  public:
    explicit BrandButton(const QString& text, QWidget* parent = nullptr);

    struct Metrics {
        int fontSize;
        int horizontalPadding;
        int verticalPadding;
    };
    Metrics metrics() const;
    // A symbol drawn 12 semibold before the text, 8 apart; empty: none.
    void setSymbol(std::string symbol);
    const std::string& symbol() const { return symbol_; }
    static constexpr int symbolSize = 12;
    static constexpr int symbolGap = 8;
    // The fill's opacity now (1 at rest, 0.78 pressed, between while fading).
    double fillOpacity() const { return fillOpacity_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void changeEvent(QEvent* event) override;

  private:
    void fadeTo(double opacity);
    QRectF pillRect() const;

    double fillOpacity_ = 1;
    std::string symbol_;
    QVariantAnimation* fade_;
};

}  // namespace dorediz::views
