#include "dorediz/Widget/PlainButton.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>

#include "dorediz/Views/Symbols.h"

namespace dorediz::widget {

namespace {
constexpr int trailingGap = 4;
}

PlainButton::PlainButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

PlainButton::PlainButton(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
    : PlainButton(parent) {
    setText(text);
    setFont(font);
    colour_ = colour;
}

PlainButton* PlainButton::symbol(std::string_view symbol, int symbolSize, int side, const QColor& colour,
                                 QWidget* parent) {
    auto* button = new PlainButton(parent);
    button->symbol_ = symbol;
    button->symbolSize_ = symbolSize;
    button->side_ = QSize(side, side);
    button->colour_ = colour;
    button->setFixedSize(side, side);
    return button;
}

void PlainButton::setTrailing(const QString& text, const QFont& font, const QColor& colour) {
    trailing_ = Trailing{text, font, colour};
    updateGeometry();
    update();
}

QSize PlainButton::sizeHint() const {
    if (side_) {
        return *side_;
    }
    const QFontMetrics metrics(font());
    int w = metrics.horizontalAdvance(text());
    int h = metrics.height();
    if (trailing_) {
        const QFontMetrics second(trailing_->font);
        w += trailingGap + second.horizontalAdvance(trailing_->text);
        h = std::max(h, second.height());
    }
    return {w, h};
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (side_) {
        painter.setPen(colour_);
        const QRectF square((width() - symbolSize_) / 2.0, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_);
        views::Symbols::paint(painter, symbol_, square);
        return;
    }
    painter.setFont(font());
    painter.setPen(colour_);
    const int first = QFontMetrics(font()).horizontalAdvance(text());
    painter.drawText(QRect(0, 0, first, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (trailing_) {
        painter.setFont(trailing_->font);
        painter.setPen(trailing_->colour);
        painter.drawText(QRect(first + trailingGap, 0, width() - first - trailingGap, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, trailing_->text);
    }
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace dorediz::widget
