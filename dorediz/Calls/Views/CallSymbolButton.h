#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <string>

namespace dorediz::calls {

// A plain button of the next-call views showing one system symbol centred in a square of its
// own, optionally on a disc; the whole square (or the disc) is the click area. The symbol's
// colour is asked each time it paints. Its label is the tooltip and the accessible name.
class CallSymbolButton final : public QAbstractButton {
    Q_OBJECT
  public:
    CallSymbolButton(std::string symbol, int symbolSize, int box, std::function<QColor()> colour,
                     std::function<QColor()> disc = {}, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    QColor colour() const { return colour_(); }
    QSize sizeHint() const override { return {box_, box_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    std::string symbol_;
    int symbolSize_;
    int box_;
    std::function<QColor()> colour_;
    std::function<QColor()> disc_;
};

}  // namespace dorediz::calls
