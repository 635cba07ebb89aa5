/*
 * Draws a capsule badge and works out where it can sit on a picture without covering anything. One
 * layout function gives the sizes for both the size hint and the painting, so the widget's fixed
 * size and what is drawn in it agree as long as each text change sets the size again. Choosing a
 * corner is a separate static step that needs no badge, just the badge's size.
 */
#include "dorediz/Views/Common/TileBadge.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

namespace {

constexpr qreal padX = 12;
constexpr qreal padY = 4;
constexpr qreal symbolSize = 12;
constexpr qreal gap = 4;
constexpr float fillAlpha = 0.92f;

QFont badgeFont() {
    return Fonts::system(12, QFont::Medium);
}

}  // namespace

TileBadge::Layout TileBadge::layoutFor(const QString& text, bool withSymbol) {
    const QFontMetricsF metrics(badgeFont());
    const qreal textWidth = std::ceil(metrics.horizontalAdvance(text));
    // The line is at least as tall as the symbol. With a text height of 15 the 12-point symbol
    // starts at 4 + 1.5 = 5.5, and the badge is 4 + 15 + 4 = 23 high.
    const qreal line = std::max<qreal>(std::ceil(metrics.height()), symbolSize);
    Layout out;
    qreal x = padX;
    if (withSymbol) {
        out.symbol = QRectF(x, padY + (line - symbolSize) / 2, symbolSize, symbolSize);
        x += symbolSize + gap;
    }
    out.text = QRectF(x, padY, textWidth, line);
    out.size = QSizeF(x + textWidth + padX, padY + line + padY);
    return out;
}

QPoint TileBadge::clearCorner(const QRect& picture, QSize size, const std::vector<QRect>& cards,
                              const std::vector<QRect>& views, int inset) {
    const int left = picture.left() + inset;
    // QRect::right() is left + width - 1, hence the + 1. A picture 960 wide at 0 with a badge 100
    // wide and inset 12 gives 959 + 1 - 12 - 100 = 848.
    const int right = picture.right() + 1 - inset - size.width();
    const int top = picture.top() + inset;
    const int bottom = picture.bottom() + 1 - inset - size.height();
    const QPoint corners[] = {{left, bottom}, {right, bottom}, {right, top}, {left, top}};
    const qreal across = picture.width() / 1920.0;
    const qreal down = picture.height() / 1080.0;
    for (const QPoint& corner : corners) {
        const QRectF on(corner, QSizeF(size));
        const bool covers = std::any_of(cards.begin(), cards.end(), [&](const QRect& card) {
            // Cards are scaled from the canvas and moved to the picture's origin: at 960 × 540 a
            // card at x 1200, 400 wide, lands at 600, 200 wide. Rectangles that merely touch don't
            // intersect.
            const QRectF shown(picture.left() + card.x() * across, picture.top() + card.y() * down,
                               card.width() * across, card.height() * down);
            return shown.intersects(on);
        });
        const bool hides = std::any_of(views.begin(), views.end(),
                                       [&](const QRect& view) { return QRectF(view).intersects(on); });
        if (!covers && !hides) {
            return corner;
        }
    }
    return corners[0];
}

TileBadge::TileBadge(const QString& text, std::optional<std::string> symbol, QWidget* parent)
    : QWidget(parent), text_(text), symbol_(std::move(symbol)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

void TileBadge::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    // The capsule fills rect(), so the old size would clip a longer text or leave a shorter one
    // off centre.
    setFixedSize(sizeHint());
    setAccessibleName(text_);
    update();
}

QSize TileBadge::sizeHint() const {
    return layoutFor(text_, symbol_.has_value()).size.toSize();
}

void TileBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Layout l = layoutFor(text_, symbol_.has_value());
    QColor fill = Theme::bar();
    fill.setAlphaF(fillAlpha);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const QRectF bounds(rect());
    painter.drawPath(continuousRoundedRect(bounds, bounds.height() / 2));
    // The fill left the painter without a pen, and text needs one to show.
    painter.setPen(Theme::ink());
    if (l.symbol) {
        Symbols::paint(painter, *symbol_, *l.symbol);
    }
    painter.setFont(badgeFont());
    painter.drawText(l.text, Qt::AlignLeft | Qt::AlignVCenter, text_);
}

}  // namespace dorediz::views
