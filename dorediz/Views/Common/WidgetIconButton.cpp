/*
 * Paints one small symbol as a button and runs the given action on a click. The colour is looked
 * up at paint time, so a repaint is enough to follow a change in the accessibility settings.
 */
#include "dorediz/Views/Common/WidgetIconButton.h"

#include <QPainter>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

WidgetIconButton::WidgetIconButton(std::string symbol, const QString& help, std::function<void()> action,
                                   QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setToolTip(help);
    setAccessibleName(help);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
    // Calling an empty std::function throws, so a button made without an action gets no
    // connection.
    if (action) {
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    }
    repaintOnAccessibilityChange(this);
}

void WidgetIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Theme::shade(Theme::Shade::softGrey));
    const QRectF square(0, 0, side, side);
    // The centre is at 13, so the 12-point symbol starts at 13 - 6 = 7 on both axes.
    Symbols::paint(painter, symbol_,
                   QRectF(square.center() - QPointF(symbolSize / 2.0, symbolSize / 2.0),
                          QSizeF(symbolSize, symbolSize)));
}

// Without a parent the caller owns the button.
WidgetIconButton* iconButton(std::string symbol, const QString& help, std::function<void()> action,
                             QWidget* parent) {
    return new WidgetIconButton(std::move(symbol), help, std::move(action), parent);
}

}  // namespace dorediz::views
