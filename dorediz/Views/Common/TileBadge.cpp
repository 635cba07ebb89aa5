#include "dorediz/Views/Common/TileBadge.h"

#include <QPainter>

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
    painter.setPen(Theme::ink());
    if (l.symbol) {
        Symbols::paint(painter, *symbol_, *l.symbol);
    }
    painter.setFont(badgeFont());
    painter.drawText(l.text, Qt::AlignLeft | Qt::AlignVCenter, text_);
}

}  // namespace dorediz::views
