/*
 * Paints a push button by hand and animates the opacity of its fill. Qt's pressed and released
 * signals call fadeTo(), which drives fade_; its values land in fillOpacity_ and ask for a
 * repaint. metrics() feeds both sizeHint() and paintEvent(). pillRect() builds on sizeHint() and
 * serves both painting and hit testing, so the clickable shape is the drawn one.
 */
#include "dorediz/Views/BrandButton.h"

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace dorediz::views {

BrandButton::BrandButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent), fade_(new QVariantAnimation(this)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    fade_->setDuration(80);
    fade_->setEasingCurve(Motion::easeOut());
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        fillOpacity_ = v.toDouble();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { fadeTo(0.78); });
    connect(this, &QAbstractButton::released, this, [this] { fadeTo(1); });
    repaintOnAccessibilityChange(this);
}

BrandButton::Metrics BrandButton::metrics() const {
    switch (controlSizeOf(this)) {
        case ControlSize::mini:
        case ControlSize::small:
            return {12, 10, 4};
        case ControlSize::large:
        case ControlSize::extraLarge:
            return {15, 18, 9};
        case ControlSize::regular:
            break;
    }
    return {13, 14, 6};
}

QSize BrandButton::sizeHint() const {
    const Metrics m = metrics();
    const QFontMetrics fm(Fonts::system(m.fontSize, QFont::DemiBold));
    // Without a symbol neither its width nor the gap is counted. At regular size a 60 px text with
    // a symbol gives 60 + 20 + 28 = 108 px.
    const int mark = symbol_.empty() ? 0 : symbolSize + symbolGap;
    return {fm.horizontalAdvance(text()) + mark + 2 * m.horizontalPadding,
            fm.height() + 2 * m.verticalPadding};
}

void BrandButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    updateGeometry();
    update();
}

// Takes the full width but never more than the hinted height, centring the rest: 40 px of height
// with a hint of 28 puts the pill 6 px down. A widget shorter than its hint gets a shorter pill at
// the top edge.
QRectF BrandButton::pillRect() const {
    const QSize hint = sizeHint();
    return QRectF(QPointF(0, 0), QSizeF(std::max(width(), 0), std::min(height(), hint.height())))
        .translated(0, std::max(0, (height() - hint.height()) / 2));
}

void BrandButton::fadeTo(double opacity) {
    if (!isEnabled()) {
        return;
    }
    fade_->stop();
    // Starting from the opacity shown now lets a release in mid-fade turn back without a jump, say
    // from 0.9 to 1.
    fade_->setStartValue(fillOpacity_);
    fade_->setEndValue(opacity);
    Motion::run(fade_);
}

void BrandButton::changeEvent(QEvent* event) {
    // fadeTo() ignores a disabled button, so a press cut short by disabling has to be reset here;
    // otherwise the fill would still be faded once enabled again.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        fade_->stop();
        fillOpacity_ = 1;
    } else if (event->type() == QEvent::ParentChange) {
        // The control size comes from an ancestor, so a new parent can change the size hint.
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

void BrandButton::paintEvent(QPaintEvent*) {
    const Metrics m = metrics();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1 : 0.38);
    QColor fill = Theme::brand();
    // When disabled, the fill goes back to 1 so that the painter's 0.38 isn't multiplied by a
    // press fade as well.
    fill.setAlphaF(static_cast<float>(isEnabled() ? fillOpacity_ : 1.0));
    const QRectF pill = pillRect();
    p.fillPath(continuousRoundedRect(pill, 7), fill);
    const QFont font = Fonts::system(m.fontSize, QFont::DemiBold);
    p.setFont(font);
    p.setPen(Theme::well());
    if (symbol_.empty()) {
        p.drawText(pill, Qt::AlignCenter, text());
        return;
    }
    // The symbol and the text centred together.
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text());
    // With a 60 px text the group is 12 + 8 + 60 = 80 px wide and starts 40 px left of the centre.
    const qreal left = pill.center().x() - (symbolSize + symbolGap + textWidth) / 2;
    const QPixmap mark = Symbols::pixmap(symbol_, symbolSize, Theme::well(), devicePixelRatioF());
    p.drawPixmap(QRectF(left, pill.center().y() - symbolSize / 2.0, symbolSize, symbolSize), mark, QRectF(mark.rect()));
    p.drawText(QRectF(left + symbolSize + symbolGap, pill.top(), textWidth + 1, pill.height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

bool BrandButton::hitButton(const QPoint& pos) const {
    // The half-pixel shift tests the centre of the pixel, not its top-left corner. Points outside
    // the rounded corners don't count as hits.
    return continuousRoundedRect(pillRect(), 7).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

}  // namespace dorediz::views
