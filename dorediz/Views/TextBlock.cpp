/*
 * Lays styled text out in one QTextLayout and shows it as a widget with selection, copying,
 * keyboard movement and links. layOut breaks the lines and does nothing while the line width is
 * unchanged; painting and hit testing call it first with the widget's width, since a size query
 * may have left the shared layout at another. The selection is two offsets, anchor_ and position_,
 * into styled_.text. forLayout swaps characters one for one, so those offsets, the formats and the
 * links fit the layout's text too.
 */
#include "dorediz/Views/TextBlock.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTextBoundaryFinder>
#include <QTextOption>

#include <cmath>

#include "dorediz/Views/TextWrap.h"

namespace dorediz::views {
namespace {

// Unwrapped lines are laid out this wide: wider than any line a message holds.
constexpr int kUnwrappedWidth = 1 << 22;

QString forLayout(QString text) {
    // QTextLayout breaks lines only at the Unicode line separator.
    text.replace(QChar('\n'), QChar::LineSeparator);
    return text;
}

}  // namespace

TextBlock::TextBlock(StyledText text, const QFont& font, const QColor& colour, int lineSpacing,
                     bool wrap, QWidget* parent)
    : QWidget(parent), styled_(std::move(text)), colour_(colour), lineSpacing_(lineSpacing),
      wrap_(wrap) {
    setFont(font);
    layout_.setText(forLayout(styled_.text));
    layout_.setFont(font);
    layout_.setFormats(styled_.formats);
    layout_.setCacheEnabled(true);  // paints draw the shaped glyphs instead of shaping again
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(wrap_ ? wrapModeFor(styled_.text) : QTextOption::NoWrap);
    layout_.setTextOption(option);
    setAccessibleName(styled_.text);  // what a screen reader reads, as it read the labels
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // over a link.
    setMouseTracking(true);
}

QPointF TextBlock::origin() const {
    const QMargins m = contentsMargins();
    return {static_cast<qreal>(m.left()), static_cast<qreal>(m.top())};
}

int TextBlock::lineWidth(int width) const {
    const QMargins m = contentsMargins();
    // Margins wider than the widget still leave 1 px. Without wrapping the answer is the same for
    // each width, so resizing does not lay out again.
    return wrap_ ? std::max(width - m.left() - m.right(), 1) : kUnwrappedWidth;
}

// Breaks the text for a widget `width` wide and returns the height with margins. It also leaves
// layout_, laidWidth_ and naturalWidth_ describing that width until a call with another.
int TextBlock::layOut(int width) const {
    const int w = lineWidth(width);
    if (w == laidWidth_) {
        return laidHeight_;
    }
    layout_.beginLayout();
    qreal y = 0;
    qreal natural = 0;
    bool first = true;
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
        if (!first) {
            // Spacing goes between lines only: three lines of 18 with a spacing of 4 make 3 × 18 +
            // 2 × 4 = 62.
            y += lineSpacing_;
        }
        first = false;
        line.setLineWidth(w);
        line.setPosition(QPointF(0, y));
        y += line.height();
        natural = std::max(natural, line.naturalTextWidth());
    }
    layout_.endLayout();
    laidWidth_ = w;
    laidHeight_ = static_cast<int>(std::ceil(y)) + contentsMargins().top() + contentsMargins().bottom();
    naturalWidth_ = static_cast<int>(std::ceil(natural));
    heights_[w] = laidHeight_;
    return laidHeight_;
}

int TextBlock::heightForWidth(int width) const {
    const int w = lineWidth(width);
    // Layouts ask for the same few widths again and again; each answer is kept.
    if (const auto it = heights_.find(w); it != heights_.end()) {
        // A kept answer leaves layout_ as it was, so after this call the lines may still be broken
        // at another width.
        return it->second;
    }
    return layOut(width);
}

void TextBlock::setHugsText(bool hugs) {
    hugs_ = hugs;
    updateGeometry();
}

QSize TextBlock::sizeHint() const {
    const QMargins m = contentsMargins();
    if (!wrap_) {
        // The 0 is ignored without wrapping; the call is needed to fill in naturalWidth_ before it
        // is read.
        const int h = layOut(0);
        return {naturalWidth_ + m.left() + m.right(), h};
    }
    if (hugs_) {
        if (textWidth_ < 0) {
            const QFontMetricsF metrics(font());
            qreal widest = 0;
            for (const QString& line : styled_.text.split(QChar('\n'))) {
                widest = std::max(widest, metrics.horizontalAdvance(line));
            }
            // Rounded up with a spare pixel, so the widest line has room beyond its measured
            // width: 120.3 becomes 122.
            textWidth_ = static_cast<int>(std::min<qreal>(std::ceil(widest) + 1, kUnwrappedWidth));
        }
        const int width = textWidth_ + m.left() + m.right();
        return {width, heightForWidth(width)};
    }
    // The width is the column's and the height comes from heightForWidth.
    return {0, fontMetrics().height() + m.top() + m.bottom()};
}

QSize TextBlock::minimumSizeHint() const {
    if (wrap_ && hugs_) {
        // A hugging block may be squeezed to 40 px, or to its own width when that is less; its
        // text then wraps.
        return {std::min(sizeHint().width(), 40), fontMetrics().height() + contentsMargins().top() + contentsMargins().bottom()};
    }
    return wrap_ ? QSize(0, sizeHint().height()) : sizeHint();
}

void TextBlock::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange) {
        layout_.setFont(font());
        // No line width is ever below 1, so -1 forces the next layOut to run. The kept heights
        // include the margins, so a change of margins must clear them as a new font does.
        laidWidth_ = -1;
        textWidth_ = -1;
        heights_.clear();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

QString TextBlock::selectedText() const {
    return styled_.text.mid(selectionStart(), selectionEnd() - selectionStart());
}

void TextBlock::select(int anchor, int position) {
    const int n = static_cast<int>(styled_.text.size());
    // Offsets beyond the text are pulled in: with 5 characters, select(-3, 9) covers 0 to 5.
    anchor_ = std::clamp(anchor, 0, n);
    position_ = std::clamp(position, 0, n);
    update();
}

int TextBlock::positionAt(const QPointF& at) const {
    layOut(width());
    const QPointF point = at - origin();
    const int count = layout_.lineCount();
    if (count == 0) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const QTextLine line = layout_.lineAt(i);
        // Each line takes the upper half of the gap under it, and the last takes everything below.
        // With lines of 18 and a spacing of 4, y = 19 is the first line and y = 21 the second.
        if (point.y() < line.y() + line.height() + lineSpacing_ / 2.0 || i == count - 1) {
            return line.xToCursor(point.x());
        }
    }
    return 0;
}

QString TextBlock::linkAt(const QPointF& at) const {
    if (styled_.links.empty()) {
        return {};
    }
    layOut(width());
    const QPointF point = at - origin();
    for (int i = 0; i < layout_.lineCount(); ++i) {
        const QTextLine line = layout_.lineAt(i);
        // Unlike in positionAt, the gap between lines belongs to no line, so no link is found
        // there.
        if (point.y() < line.y() || point.y() >= line.y() + line.height()) {
            continue;
        }
        if (point.x() < 0 || point.x() >= line.naturalTextWidth()) {
            return {};
        }
        // Gives the character under the pointer. The default, the nearest gap between characters,
        // would miss the right half of a link's last character.
        const int at = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        for (const StyledText::Link& link : styled_.links) {
            if (at >= link.start && at < link.start + link.length) {
                return link.href;
            }
        }
        return {};
    }
    return {};
}

QPointF TextBlock::pointOf(int position) const {
    layOut(width());
    const QTextLine line = layout_.lineForTextPosition(position);
    if (!line.isValid()) {
        return {};
    }
    return QPointF(line.cursorToX(position), line.y()) + origin();
}

void TextBlock::paintEvent(QPaintEvent* event) {
    layOut(width());
    QPainter p(this);
    p.setPen(colour_);
    QList<QTextLayout::FormatRange> selection;
    // The selection is laid over the text at paint time, so changing it needs a repaint but no new
    // layout.
    if (selectionEnd() > selectionStart()) {
        QTextLayout::FormatRange range;
        range.start = selectionStart();
        range.length = selectionEnd() - selectionStart();
        range.format.setBackground(palette().highlight());
        range.format.setForeground(palette().highlightedText());
        selection.append(range);
    }
    // Only the lines in the exposed rectangle are drawn.
    layout_.draw(&p, origin(), selection, event->rect());
    if (hasFocus()) {
        layout_.drawCursor(&p, origin(), position_);
    }
}

void TextBlock::moveTo(int position, bool extend) {
    position_ = std::clamp(position, 0, static_cast<int>(styled_.text.size()));
    // Without `extend` the anchor follows, which drops the selection; with it the anchor stays and
    // the selection grows or shrinks.
    if (!extend) {
        anchor_ = position_;
    }
    update();
}

// `direction` is -1 for the line above and 1 for the one below. Beyond the first line it gives the
// start of the text, beyond the last the end. The x is taken from the present position at each
// step, not remembered from earlier ones.
int TextBlock::lineAbove(int position, int direction) const {
    layOut(width());
    const QTextLine line = layout_.lineForTextPosition(position);
    if (!line.isValid()) {
        return position;
    }
    const int next = line.lineNumber() + direction;
    if (next < 0) {
        return 0;
    }
    if (next >= layout_.lineCount()) {
        return static_cast<int>(styled_.text.size());
    }
    return layout_.lineAt(next).xToCursor(line.cursorToX(position));
}

void TextBlock::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // Noted for the release, which opens the link only if it ends on the same one with nothing
    // selected.
    pressedLink_ = linkAt(event->position());
    dragging_ = true;
    moveTo(positionAt(event->position()), event->modifiers() & Qt::ShiftModifier);
}

void TextBlock::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        moveTo(positionAt(event->position()), true);
        return;
    }
    setCursor(linkAt(event->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
}

void TextBlock::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    QClipboard* clipboard = QApplication::clipboard();
    // Only platforms with a separate mouse selection, such as X11, take this copy; the ordinary
    // clipboard is left alone.
    if (selectionEnd() > selectionStart() && clipboard->supportsSelection()) {
        clipboard->setText(selectedText(), QClipboard::Selection);
    }
    // A click, not a drag, that ends on the link it began on opens it.
    const QString link = std::exchange(pressedLink_, QString());
    if (!link.isEmpty() && selectionStart() == selectionEnd() && linkAt(event->position()) == link) {
        Q_EMIT linkActivated(link);
    }
}

void TextBlock::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The word under the pointer.
    const int at = positionAt(event->position());
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, styled_.text);
    words.setPosition(at);
    // Goes forward to the word's end, then back to its start: in "one two", offset 5 gives 7 and
    // then 4. At the end of the text there is no next boundary (-1), so the text's size is used.
    qsizetype end = words.toNextBoundary();
    if (end < 0) {
        end = styled_.text.size();
    }
    words.setPosition(end);
    const qsizetype start = std::max<qsizetype>(words.toPreviousBoundary(), 0);
    pressedLink_.clear();
    dragging_ = false;
    select(static_cast<int>(start), static_cast<int>(end));
}

void TextBlock::keyPressEvent(QKeyEvent* event) {
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    if (event->matches(QKeySequence::SelectAll)) {
        select(0, static_cast<int>(styled_.text.size()));
    } else if (event->matches(QKeySequence::Copy)) {
        // With nothing selected, the clipboard keeps what it holds.
        if (selectionEnd() > selectionStart()) {
            QApplication::clipboard()->setText(selectedText(), QClipboard::Clipboard);
        }
    } else if (event->key() == Qt::Key_Left) {
        // Steps by whole characters as the layout sees them, so the cursor does not stop inside a
        // surrogate pair.
        moveTo(layout_.previousCursorPosition(position_), extend);
    } else if (event->key() == Qt::Key_Right) {
        moveTo(layout_.nextCursorPosition(position_), extend);
    } else if (event->key() == Qt::Key_Up) {
        moveTo(lineAbove(position_, -1), extend);
    } else if (event->key() == Qt::Key_Down) {
        moveTo(lineAbove(position_, 1), extend);
    } else if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
        layOut(width());
        const QTextLine line = layout_.lineForTextPosition(position_);
        if (line.isValid()) {
            // A line ends before its line break, if it has one.
            int end = line.textStart() + line.textLength();
            // textLength counts the line break: in "ab\ncd" the first line has length 3, and End
            // must stop at 2, not at the start of the next line.
            if (end > line.textStart() && styled_.text[end - 1] == QChar('\n')) {
                --end;
            }
            moveTo(event->key() == Qt::Key_Home ? line.textStart() : end, extend);
        }
    } else {
        // Left for the parent widget, so keys not used here, such as Page Down, can still act
        // there.
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace dorediz::views
