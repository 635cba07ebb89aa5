/*
 * Draws the capsule labels of the conversation, one inert with a symbol and one clickable with
 * text alone. Chip keeps its measuring and painting in static functions, so its own paint event
 * and views that draw a chip without a widget share one geometry. CueChip picks its colour on each
 * paint from the hover and contrast state, so a change of either needs just a repaint.
 */
#include "dorediz/Conversation/Chip.h"

#include <QPainter>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Hover.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::conversation {

using views::Theme;

namespace {

constexpr int kPadding = 8;
constexpr int kSymbol = 12;
constexpr int kGap = 4;

QFont chipFont() {
    return views::Fonts::system(12);
}

QFont cueFont() {
    return views::Fonts::system(12, QFont::Medium);
}

void capsule(QPainter& p, const QRectF& r) {
    // Half the height as radius rounds the ends fully: 10 px on a 20 px chip.
    p.fillPath(views::continuousRoundedRect(r, r.height() / 2), Theme::raised());
}

}  // namespace

Chip::Chip(QString text, std::string icon, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), icon_(std::move(icon)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The text is painted rather than held by a child label, so assistive tools need it as the
    // name.
    setAccessibleName(text_);
    views::repaintOnAccessibilityChange(this);
}

QSize Chip::size(const QString& text) {
    const QFontMetrics fm(chipFont());
    // Must add up the same parts that paint lays out: a 50 px text gives 8 + 12 + 4 + 50 + 8 = 82
    // px.
    return {kPadding + kSymbol + kGap + fm.horizontalAdvance(text) + kPadding, height};
}

void Chip::paint(QPainter& p, const QRectF& r, const QString& text, const std::string& icon) {
    // The painter may belong to another view, so its pen, font and hints are put back at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    capsule(p, r);
    const QColor colour = Theme::shade(Theme::Shade::softGrey);
    p.setPen(colour);
    const QRectF symbol(r.left() + kPadding, r.center().y() - kSymbol / 2.0, kSymbol, kSymbol);
    views::Symbols::paint(p, icon, symbol);
    p.setFont(chipFont());
    const QRectF label(symbol.right() + kGap, r.top(), r.right() - kPadding - symbol.right() - kGap, r.height());
    // In an 82 px chip the label spans 24 to 74, exactly the 50 px measured. The extra pixel for
    // eliding makes up for the cast cutting off fractions, so a text that fits is not shortened.
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(chipFont()).elidedText(text, Qt::ElideRight, static_cast<int>(label.width()) + 1));
    p.restore();
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), text_, icon_);
}

CueChip::CueChip(const agent::CueRecord& cue, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), cueID_(cue.id), hover_(new views::Hover(this, [this](bool) { update(); })) {
    const QString name = QString::fromStdString(cue.name);
    setText(name);
    setToolTip(QStringLiteral("Select ") + name + QStringLiteral(" in the cue list"));
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The button keeps the action for as long as the connection lives; an empty one makes a click
    // do nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
    views::repaintOnAccessibilityChange(this);
}

bool CueChip::hovering() const {
    return hover_->hovering();
}

QColor CueChip::textColour() const {
    return hovering() || views::Accessibility::shared().increaseContrast() ? Theme::ink()
                                                                            : Theme::shade(Theme::Shade::softGrey);
}

QSize CueChip::sizeHint() const {
    return {QFontMetrics(cueFont()).horizontalAdvance(text()) + 2 * kPadding, Chip::height};
}

void CueChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    capsule(p, r);
    p.setPen(textColour());
    p.setFont(cueFont());
    p.drawText(r.adjusted(kPadding, 0, -kPadding, 0), Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetrics(cueFont()).elidedText(text(), Qt::ElideRight, width() - 2 * kPadding + 1));
}

}  // namespace dorediz::conversation
