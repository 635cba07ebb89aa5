#pragma once

#include <QString>

#include <functional>
#include <string>

#include "dorediz/Calls/Views/AnswerCard.h"

namespace dorediz::calls {

// A full-width choice of the prepare-call flow on an answer card: the symbol (15, grey) in 24,
// the title (15 medium, ink) over the detail (13, grey), 4 apart, and at the right the chevron
// (13 semibold) in the brand colour while hovered, else dim grey; 16 apart and padded 16.
class WideRow final : public AnswerCardButton {
    Q_OBJECT
  public:
    static constexpr int padding = 16;
    static constexpr int spacing = 16;
    static constexpr int symbolBox = 24;

    WideRow(std::string symbol, const QString& title, const QString& detail, std::function<void()> action,
            QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const QString& detail() const { return detail_; }
    // The chevron's colour now.
    QColor chevronColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string symbol_;
    QString title_;
    QString detail_;
};

}  // namespace dorediz::calls
