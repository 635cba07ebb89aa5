/*
 * Paints a switch from a value its owner supplies, and reports clicks without changing that value.
 * A click passes the opposite value to onFlip; the picture moves only once the owner calls
 * setValue, which repaints and tells assistive technology. The button's built-in checked state is
 * not used, so a custom accessible interface, installed through a factory, reports value_ instead.
 */
#include "dorediz/Views/Common/SwitchToggle.h"

#include <QAccessibleWidget>
#include <QPainter>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

namespace {

// The switch as assistive technology sees it: a check box holding the shown value, whose
// value text is the owner's words for it.
class SwitchAccessible final : public QAccessibleWidget {
  public:
    explicit SwitchAccessible(SwitchToggle* toggle) : QAccessibleWidget(toggle, QAccessible::CheckBox) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return toggle()->accessibleValue();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = toggle()->value();
        return s;
    }

  private:
    // The cast holds because the constructor accepts nothing but a SwitchToggle.
    SwitchToggle* toggle() const { return static_cast<SwitchToggle*>(widget()); }
};

// Qt offers class names to its factories; null means "not mine" and lets it go on looking.
QAccessibleInterface* switches(const QString& key, QObject* object) {
    if (key == QLatin1String(SwitchToggle::staticMetaObject.className()) && object) {
        return new SwitchAccessible(static_cast<SwitchToggle*>(object));
    }
    return nullptr;
}

}  // namespace

SwitchToggle::SwitchToggle(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // value_ stays as it is here, so an owner that ignores the request leaves the switch where it
    // was.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onFlip) {
            onFlip(!value_);
        }
    });
    repaintOnAccessibilityChange(this);
    // A function-local static is initialised once, so the factory is installed with the first
    // switch and not again for later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(switches);
        return true;
    }();
    (void)factoryInstalled;
}

void SwitchToggle::setValue(bool on) {
    // setValue does not call onFlip, so an owner may call it from inside onFlip without looping.
    // Setting the same value again neither repaints nor announces.
    if (on != value_) {
        value_ = on;
        update();
        if (QAccessible::isActive()) {
            QAccessible::State changed;
            // Marks which state changed, not its new value. The new value is read back through
            // state(), so value_ has to be set before the event goes out.
            changed.checked = true;
            QAccessibleStateChangeEvent event(this, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void SwitchToggle::setOutline(const QColor& colour) {
    // An invalid colour brings back the divider shade that paintEvent falls back to.
    outline_ = colour;
    update();
}

QSize SwitchToggle::sizeHint() const {
    const ControlSize size = controlSizeOf(this);
    if (size == ControlSize::mini || size == ControlSize::small) {
        return {26, 15};
    }
    return {32, 18};
}

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF track = sizeHint();
    // The track keeps its hinted size and is centred, even when a layout makes the widget larger.
    const QRectF bounds(QPointF((width() - track.width()) / 2, (height() - track.height()) / 2), track);
    const qreal radius = bounds.height() / 2;
    if (!isEnabled()) {
        // Applies to everything drawn after it, knob included.
        painter.setOpacity(0.38);
    }
    const QColor outline = outline_.isValid() ? outline_ : Theme::shade(Theme::Shade::dividerWhite);
    painter.setPen(value_ ? Qt::NoPen : QPen(outline, 1));
    painter.setBrush(value_ ? Theme::brand() : Theme::raised());
    const QRectF edge = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(edge, radius, radius);
    const qreal knob = bounds.height() - 4;
    // The knob keeps 2 clear of the track's end. On a 32 × 18 track it is 14 across, centred at x
    // = 9 when off and 32 - 2 - 7 = 23 when on.
    const QPointF centre(value_ ? bounds.right() - 2 - knob / 2 : bounds.left() + 2 + knob / 2,
                         bounds.center().y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(value_ ? Theme::well() : Theme::ink());
    painter.drawEllipse(centre, knob / 2, knob / 2);
    // Drawn last along the same edge, so the ring covers the outline of a switch that is off.
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::brand(), 1));
        painter.drawRoundedRect(edge, radius, radius);
    }
}

}  // namespace dorediz::views
