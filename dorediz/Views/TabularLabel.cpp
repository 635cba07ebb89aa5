/*
 * Measures and draws a label's text one character at a time, giving digits the width of the widest
 * digit in the font. The drawing loop must step by the same widths as advance, which supplies both
 * the size hint and the start of right-aligned or centred text, or the text would miss its edge.
 */
#include "dorediz/Views/TabularLabel.h"

#include <QPainter>

#include <algorithm>

namespace dorediz::views {
namespace {

int digitCell(const QFontMetrics& metrics) {
    int cell = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        cell = std::max(cell, metrics.horizontalAdvance(QChar(digit)));
    }
    return cell;
}

}  // namespace

TabularLabel::TabularLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // paintEvent draws the characters as they stand, so QLabel must not take markup in them for
    // rich text.
    setTextFormat(Qt::PlainText);
}

int TabularLabel::advance(const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    const int cell = digitCell(metrics);
    int width = 0;
    for (const QChar c : text) {
        width += c.isDigit() ? cell : metrics.horizontalAdvance(c);
    }
    return width;
}

QSize TabularLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    return {advance(text(), font()) + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

void TabularLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetrics metrics(font());
    const int cell = digitCell(metrics);
    const QRect area = contentsRect();
    // Centres the line: an area 30 high and a font 20 high with ascent 16 put the baseline 5 + 16
    // = 21 below the top.
    const int baseline = area.top() + (area.height() - metrics.height()) / 2 + metrics.ascent();
    int x = area.left();
    if (alignment() & Qt::AlignRight) {
        // QRect::right() is left + width - 1, so the 1 restores the true edge.
        x = area.right() + 1 - advance(text(), font());
    } else if (alignment() & Qt::AlignHCenter) {
        x = area.left() + (area.width() - advance(text(), font())) / 2;
    }
    for (const QChar c : text()) {
        const int own = metrics.horizontalAdvance(c);
        if (c.isDigit()) {
            // A digit 6 wide in a cell of 10 starts 2 px in.
            painter.drawText(QPointF(x + (cell - own) / 2.0, baseline), QString(c));
            x += cell;
        } else {
            painter.drawText(QPointF(x, baseline), QString(c));
            x += own;
        }
    }
}

}  // namespace dorediz::views
