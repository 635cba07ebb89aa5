#pragma once

#include <QAbstractButton>

#include <functional>
#include <string>

namespace dorediz::views {

// The floating widget's small icon button: a symbol at 12 points in the soft grey, centred in
// 26 × 26, without a bezel; its help is both the tooltip and the accessible name.
class WidgetIconButton final : public QAbstractButton {
  public:
    static constexpr int side = 26;
    static constexpr int symbolSize = 12;

    WidgetIconButton(std::string symbol, const QString& help, std::function<void()> action,
                     QWidget* parent = nullptr);
    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override { return {side, side}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string symbol_;
};

// The widget header's icon button ("Open the full app", "Collapse").
WidgetIconButton* iconButton(std::string symbol, const QString& help, std::function<void()> action,
                             QWidget* parent = nullptr);

}  // namespace dorediz::views
