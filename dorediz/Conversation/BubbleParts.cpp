/*
 * Supplies the widgets and layout helpers that message bubbles are assembled from. HuggingText
 * measures its longest line and leaves the wrapping to a TextBlock, Bubble paints the fill behind
 * its contents, and placeTrailing pushes a widget to the end of its row. Shades are looked up on
 * painting or on an accessibility change, so a contrast switch reaches widgets already on screen.
 */
#include "dorediz/Conversation/BubbleParts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "dorediz/Conversation/Chip.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Symbols.h"

namespace dorediz::conversation {

using views::Theme;

Bubble::Bubble(QColor fill, QWidget* parent) : QWidget(parent), fill_(std::move(fill)) {}

void Bubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(views::continuousRoundedRect(QRectF(rect()), kBubbleRadius), fill_);
}

HuggingText::HuggingText(views::StyledText text, const QFont& font, const QColor& colour, QWidget* parent)
    : QWidget(parent) {
    const QFontMetrics fm(font);
    // Measured once, line by line, so a long message costs one pass.
    for (const QString& line : text.text.split(u'\n')) {
        natural_ = std::max(natural_, fm.horizontalAdvance(line));
    }
    // Advances are whole pixels, so the spare one keeps a line of fractional width from wrapping
    // at its natural size. Measuring must be finished before the text is moved into the block.
    natural_ += 1;
    block_ = new views::TextBlock(std::move(text), font, colour, kMessageLineSpacing, true, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(block_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize HuggingText::sizeHint() const {
    return {natural_, block_->heightForWidth(natural_)};
}

QSize HuggingText::minimumSizeHint() const {
    // Width 0 lets a parent layout squeeze the widget below its natural width, so a long message
    // wraps instead of widening the row.
    return {0, block_->minimumSizeHint().height()};
}

int HuggingText::heightForWidth(int width) const {
    return block_->heightForWidth(width);
}

SymbolButton::SymbolButton(std::string symbol, QSize frame, int pixelSize, Theme::Shade shade, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), pixelSize_(pixelSize), shade_(shade) {
    setFixedSize(frame);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    views::repaintOnAccessibilityChange(this);
}

void SymbolButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

void SymbolButton::setLeading(bool leading) {
    leading_ = leading;
    update();
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Theme::shade(shade_));
    // A 16 px symbol in a 28 px square frame starts 6 px down, and 6 px in, or 0 when leading.
    const qreal top = (height() - pixelSize_) / 2.0;
    const qreal left = leading_ ? 0 : (width() - pixelSize_) / 2.0;
    views::Symbols::paint(p, symbol_, QRectF(left, top, pixelSize_, pixelSize_));
}

void paintInShade(QWidget* label, Theme::Shade shade) {
    const auto apply = [label, shade] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::shade(shade));
        label->setPalette(palette);
    };
    apply();
    // The label as context ends the connection when it is destroyed, so the captured pointer is
    // not used afterwards.
    QObject::connect(&views::Accessibility::shared(), &views::Accessibility::changed, label, apply);
}

views::StyledText plainText(const std::string& text) {
    return {QString::fromStdString(text), {}, {}};
}

QWidget* attachmentChip(const QString& name, QWidget* parent) {
    return new Chip(name, "paperclip", parent);
}

// The row must not have a layout yet. The stretch takes whatever width the content leaves, and in
// a 300 px row the margin leaves the content at most 252.
void placeTrailing(QWidget* row, QWidget* content, int below) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kBubbleLeadingFree, 0, 0, below);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(content, 0, Qt::AlignTop);
}

}  // namespace dorediz::conversation
