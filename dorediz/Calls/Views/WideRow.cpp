/*
 * Draws a clickable row by hand on top of the card that AnswerCardButton paints, and runs the
 * given action on a click. The size hints and paintEvent build on the same fonts and spacing
 * constants, so a change to one has to be matched in the other. The height is fixed and the width
 * is left to the layout; text that does not fit is cut with an ellipsis.
 */
#include "dorediz/Calls/Views/WideRow.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using views::Theme;
using Shade = views::Theme::Shade;

namespace {

constexpr int chevronSize = 13;
constexpr int symbolSize = 15;
constexpr int lineSpacing = 4;

QFont titleFont() {
    return views::Fonts::system(15, QFont::Medium);
}
QFont detailFont() {
    return views::Fonts::system(13);
}

}  // namespace

WideRow::WideRow(std::string symbol, const QString& title, const QString& detail, std::function<void()> action,
                 QWidget* parent)
    : AnswerCardButton(parent), symbol_(std::move(symbol)), title_(title), detail_(detail) {
    // The accessible texts and the tooltip carry the full strings, since the painted ones may be
    // cut.
    setAccessibleName(title_);
    setAccessibleDescription(detail_);
    setToolTip(title_ + QLatin1Char('\n') + detail_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The action moves into the connection, which lives as long as the row; an empty one makes the
    // click do nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
}

QColor WideRow::chevronColour() const {
    return hovering() ? Theme::brand() : Theme::shade(Shade::dimGrey);
}

QSize WideRow::sizeHint() const {
    const int text = QFontMetrics(titleFont()).height() + lineSpacing + QFontMetrics(detailFont()).height();
    const int content = std::max({text, symbolSize, chevronSize});
    // The title alone sets the preferred width. A longer detail does not widen the row and is cut
    // instead.
    const int width = padding + symbolBox + spacing + QFontMetrics(titleFont()).horizontalAdvance(title_) +
                      spacing + chevronSize + padding;
    return {width, padding + content + padding};
}

QSize WideRow::minimumSizeHint() const {
    // One line each: a long title or detail is cut, not wrapped or widening the row.
    return {padding + symbolBox + spacing + spacing + chevronSize + padding, sizeHint().height()};
}

void WideRow::paintEvent(QPaintEvent* event) {
    AnswerCardButton::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal ratio = devicePixelRatioF();
    const QRect inner = rect().adjusted(padding, padding, -padding, -padding);
    const int middle = inner.center().y();

    const QPixmap symbol = views::Symbols::pixmap(symbol_, symbolSize, Theme::shade(Shade::mutedGrey), ratio);
    // The 15-pixel symbol is centred in its 24-pixel box, 4.5 in from the left. QRect's centre is
    // a pixel index, so 0.5 is added to reach the middle of that pixel.
    painter.drawPixmap(QPointF(inner.left() + (symbolBox - symbolSize) / 2.0, middle - symbolSize / 2.0 + 0.5),
                       symbol);
    const QPixmap chevron = views::Symbols::pixmap("chevron.right", chevronSize, chevronColour(), ratio);
    painter.drawPixmap(QPointF(inner.right() + 1 - chevronSize, middle - chevronSize / 2.0 + 0.5), chevron);

    const int left = inner.left() + symbolBox + spacing;
    // QRect::right() is the last pixel inside, hence the + 1. At the minimum width of 101 the sum
    // is 85 - 13 - 16 - 56 = 0, and the max keeps a still narrower row from going negative.
    const int width = std::max(0, inner.right() + 1 - chevronSize - spacing - left);
    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics detailMetrics(detailFont());
    const int textHeight = titleMetrics.height() + lineSpacing + detailMetrics.height();
    int y = middle - textHeight / 2;
    painter.setFont(titleFont());
    painter.setPen(Theme::ink());
    painter.drawText(QRect(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title_, Qt::ElideRight, width));
    y += titleMetrics.height() + lineSpacing;
    painter.setFont(detailFont());
    painter.setPen(Theme::shade(Shade::mutedGrey));
    painter.drawText(QRect(left, y, width, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     detailMetrics.elidedText(detail_, Qt::ElideRight, width));
}

}  // namespace dorediz::calls
