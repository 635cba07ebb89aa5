#include "dorediz/Calls/Views/CallSymbolButton.h"

#include <QPainter>
#include <QPainterPath>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Symbols.h"

namespace dorediz::calls {

CallSymbolButton::CallSymbolButton(std::string symbol, int symbolSize, int box, std::function<QColor()> colour,
                                   std::function<QColor()> disc, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), symbolSize_(symbolSize), box_(box),
      colour_(std::move(colour)), disc_(std::move(disc)) {
    setFixedSize(box_, box_);
    setFocusPolicy(Qt::TabFocus);
    views::repaintOnAccessibilityChange(this);
}

void CallSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (disc_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc_());
        painter.drawEllipse(QRectF(rect()));
    }
    painter.setPen(colour_());
    const QRectF glyph((box_ - symbolSize_) / 2.0, (box_ - symbolSize_) / 2.0, symbolSize_, symbolSize_);
    views::Symbols::paint(painter, symbol_, glyph);
}

bool CallSymbolButton::hitButton(const QPoint& pos) const {
    if (!disc_) {
        return rect().contains(pos);
    }
    QPainterPath disc;
    disc.addEllipse(QRectF(rect()));
    return disc.contains(pos);
}

}  // namespace dorediz::calls
