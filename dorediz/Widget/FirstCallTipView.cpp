/*
 * Sizes, paints and hit-tests a bubble with a title and an optional second text. The wrapped
 * height of the two texts drives the layout: textHeight() feeds both sizeHint() and bubbleRect(),
 * and painting and clicks both build the outline from bubbleRect(), so what is drawn and what can
 * be pressed agree. The tip never changes after construction, so another tip needs another view.
 */
#include "dorediz/Widget/FirstCallTipView.h"

#include <QFontMetrics>
#include <QPainter>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/BubbleShadow.h"
#include "dorediz/Widget/TipShape.h"

namespace dorediz::widget {

using views::Theme;
using Shade = views::Theme::Shade;

namespace {

constexpr int top = 12;
constexpr int leading = 16;
constexpr int trailing = 17;
constexpr int gap = 4;

QFont titleFont() {
    return views::Fonts::system(13, QFont::DemiBold);
}
QFont noteFont() {
    return views::Fonts::system(12);
}
int textWidth() {
    // 260 - 16 - 17 leaves 227 px for a line.
    return FirstCallTipView::width - leading - trailing;
}
int wrappedHeight(const QFont& font, const QString& text) {
    // The 1000 px only give the wrapping room to grow downwards; the result is the height the text
    // really takes at the fixed width.
    return QFontMetrics(font).boundingRect(QRect(0, 0, textWidth(), 1000), Qt::TextWordWrap, text).height();
}

}  // namespace

std::optional<QString> FirstCallTipView::note(const model::FirstCallTip& tip) {
    if (!tip.app) {
        return std::nullopt;
    }
    if (const std::optional<std::string> text = model::mirroringNote(*tip.app)) {
        return QString::fromStdString(*text);
    }
    return std::nullopt;
}

FirstCallTipView::FirstCallTipView(model::FirstCallTip tip, std::function<void()> dismiss, QWidget* parent)
    : QAbstractButton(parent), tip_(tip), hover_(new views::Hover(this, [this](bool) { update(); })) {
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Dismiss"));
    const std::optional<QString> text = note(tip_);
    setAccessibleName(text ? QString::fromUtf8(title) + ' ' + *text : QString::fromUtf8(title));
    setAccessibleDescription(QString::fromUtf8(accessibleHint));
    views::repaintOnAccessibilityChange(this);
    connect(this, &QAbstractButton::clicked, this, [dismiss = std::move(dismiss)] {
        if (dismiss) {
            dismiss();
        }
    });
    resize(sizeHint());
}

// Has to add up the same parts that paintEvent() draws: the title, then the gap and the note only
// when there is a note.
int FirstCallTipView::textHeight() const {
    int h = wrappedHeight(titleFont(), QString::fromUtf8(title));
    if (const std::optional<QString> text = note(tip_)) {
        h += gap + wrappedHeight(noteFont(), *text);
    }
    return h;
}

QSize FirstCallTipView::sizeHint() const {
    const QMargins m = BubbleShadow::margins();
    // Up to 18 px of text keeps the 42 px minimum, as 18 + 2 * 12 = 42; a text height of 40 gives
    // 64. bubbleRect() repeats this sum and must stay equal to it.
    const int h = std::max(minimumHeight, textHeight() + 2 * top);
    return {width + m.left() + m.right(), h + m.top() + m.bottom()};
}

QRectF FirstCallTipView::bubbleRect() const {
    const QMargins m = BubbleShadow::margins();
    return QRectF(m.left(), m.top(), width, std::max(minimumHeight, textHeight() + 2 * top));
}

int FirstCallTipView::pillMiddle() const {
    // Counted from the top and not from the bubble's centre, so it does not move when a note makes
    // the bubble taller.
    return BubbleShadow::margins().top() + nubMiddle;
}

QColor FirstCallTipView::fill() const {
    return hovering() ? Theme::bar() : Theme::well();
}

bool FirstCallTipView::hitButton(const QPoint& pos) const {
    // The view is larger than the bubble by the shadow margins, and a press there does not count
    // as a click.
    return TipShape{}.path(bubbleRect()).contains(QPointF(pos));
}

void FirstCallTipView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bubble = bubbleRect();
    const QPainterPath shape = TipShape{}.path(bubble);
    shadow_.paint(painter, shape);
    painter.setPen(QPen(Theme::shade(Shade::dividerWhite), 1));
    painter.setBrush(fill());
    painter.drawPath(shape);

    // The texts, centred in the bubble's height.
    QRectF text(bubble.left() + leading, bubble.top() + (bubble.height() - textHeight()) / 2, textWidth(),
                textHeight());
    painter.setPen(Theme::ink());
    painter.setFont(titleFont());
    // Measured on its own so that the note starts below the last title line even when the title
    // wraps.
    const int titleHeight = wrappedHeight(titleFont(), QString::fromUtf8(title));
    painter.drawText(QRectF(text.left(), text.top(), text.width(), titleHeight), Qt::TextWordWrap,
                     QString::fromUtf8(title));
    if (const std::optional<QString> words = note(tip_)) {
        painter.setPen(Theme::shade(Shade::softGrey));
        painter.setFont(noteFont());
        painter.drawText(QRectF(text.left(), text.top() + titleHeight + gap, text.width(),
                                text.height() - titleHeight - gap),
                         Qt::TextWordWrap, *words);
    }
}

}  // namespace dorediz::widget
