/*
 * Draws a capsule push button and sends mouse clicks and, on a ringed pill, the Return and Enter
 * keys through the clicked signal to one action. Colours and tooltip come from lookFor; paintEvent
 * asks for them afresh on each repaint, so a hover change needs just an update(). sizeHint and
 * paintEvent lay out the row from the same constants and have to change together. The capsule path
 * is also the click area and the pulse's outline.
 */
#include "dorediz/Views/Common/StarterPill.h"

#include <QPainter>
#include <QShortcut>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/SoftPulse.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Hover.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

namespace {

constexpr int leading = 12;
constexpr int trailing = 8;
constexpr int gap = 8;
constexpr int dot = 6;
constexpr int disc = 18;
constexpr int arrow = 12;
constexpr double pulseSpread = 6;

QColor withAlpha(QColor c, float alpha) {
    c.setAlphaF(alpha);
    return c;
}

QPainterPath capsule(const QRectF& r) {
    return continuousRoundedRect(r, r.height() / 2);
}

}  // namespace

// Hover outranks ringed in the border: full brand colour when hovered, else 0.6 opacity for a
// ringed pill and 0.3 for a plain one. The tip depends on ringed alone, which is why the
// constructor can set it once.
StarterPill::Look StarterPill::lookFor(bool hovered, bool ringed) {
    Look look;
    look.fill = hovered ? Theme::hover() : Theme::raised();
    look.border = withAlpha(Theme::brand(), hovered ? 1.0f : ringed ? 0.6f : 0.3f);
    look.disc = hovered ? Theme::brand() : withAlpha(Theme::brand(), 0.14f);
    look.arrow = hovered ? QColor(Qt::black) : Theme::brand();
    look.tip = ringed ? QStringLiteral("Write it and send it (Return)") : QStringLiteral("Send this ask");
    return look;
}

StarterPill::StarterPill(const QString& text, bool ringed, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), ringed_(ringed) {
    setText(text);
    setFont(Fonts::system(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setToolTip(lookFor(false, ringed).tip);
    setAttribute(Qt::WA_Hover);
    hover_ = new Hover(this, [this](bool) { update(); });
    // Calling an empty std::function throws, so without an action the signal stays unconnected.
    if (action) {
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    }
    if (ringed) {
        // The window's default action: Return (and the keypad's Enter) press it.
        for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            auto* shortcut = new QShortcut(QKeySequence(key), this);
            // Window context lets the key work while another widget in the window has the focus.
            // click() then takes the same route as the mouse and does nothing on a disabled pill.
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, [this] { click(); });
            (key == Qt::Key_Return ? returnKey_ : enterKey_) = shortcut;
        }
        pulse_ = new SoftPulse(this, capsule, pulseSpread);
        pulse_->setActive(true);
    }
    // The size is measured from the text and font, so both have to be set before this.
    setFixedSize(sizeHint());
    repaintOnAccessibilityChange(this);
}

bool StarterPill::hovering() const {
    return hover_->hovering();
}

QSize StarterPill::sizeHint() const {
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    // A text 100 wide gives 12 + 6 + 8 + 100 + 8 + 18 + 8 = 160. paintEvent then starts the text
    // at 26 and the disc at 160 - 8 - 18 = 134, one gap past the text's end.
    return {leading + dot + gap + textWidth + gap + disc + trailing, capsuleHeight};
}

bool StarterPill::hitButton(const QPoint& pos) const {
    // The corners of the bounding box lie outside the curve and do not press the pill.
    return capsule(QRectF(rect())).contains(pos);
}

void StarterPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look look = lookFor(hovering(), ringed_);
    const QRectF bounds(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.fill);
    painter.drawPath(capsule(bounds));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(look.border, 1));
    // Half a pixel in, so the 1-wide stroke stays inside the widget instead of being cut at its
    // edge.
    painter.drawPath(capsule(bounds.adjusted(0.5, 0.5, -0.5, -0.5)));

    const qreal mid = bounds.center().y();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::brand());
    painter.drawEllipse(QPointF(leading + dot / 2.0, mid), dot / 2.0, dot / 2.0);
    const int textX = leading + dot + gap;
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    painter.setPen(Theme::ink());
    painter.setFont(font());
    painter.drawText(QRectF(textX, 0, textWidth + 1, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    const QRectF discRect(bounds.right() - trailing - disc, mid - disc / 2.0, disc, disc);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.disc);
    painter.drawEllipse(discRect);
    painter.setPen(look.arrow);
    Symbols::paint(painter, "arrow.up", QRectF(discRect.center() - QPointF(arrow / 2.0, arrow / 2.0), QSizeF(arrow, arrow)));
}

}  // namespace dorediz::views
