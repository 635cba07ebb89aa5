#include "dorediz/Settings/SettingsSwitch.h"

#include <QPainter>
#include <QPainterPath>

#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {

SettingsSwitch::SettingsSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsSwitch::nextCheckState() {
    // The position stays until the owner sets it from the setting.
    Q_EMIT flipped(!isChecked());
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        painter.setOpacity(0.38);
    }
    const QRectF track = QRectF(0, 0, width, height).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(capsule, isOn() ? views::Theme::brand() : views::Theme::raised());
    if (!isOn()) {
        painter.setPen(QPen(SettingsColors::hairline(SettingsColors::increaseContrast()), 1));
        painter.drawPath(capsule);
    }
    const qreal knob = height - 4;
    const qreal x = isOn() ? width - 2 - knob : 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isOn() ? views::Theme::well() : views::Theme::ink());
    painter.drawEllipse(QRectF(x, 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(views::Theme::brand(), 1));
        painter.drawPath(capsule);
    }
}

}  // namespace dorediz::settings
