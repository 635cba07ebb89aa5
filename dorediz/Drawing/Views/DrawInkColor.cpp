#include "dorediz/Drawing/Views/DrawInkColor.h"

#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace dorediz::drawing {

namespace {

std::uint32_t component(float value) {
    return static_cast<std::uint32_t>(std::clamp(std::lround(value * 255.0f), 0L, 255L));
}

}  // namespace

std::optional<QColor> inkColor(Ink ink) {
    if (ink.isAccent) {
        return std::nullopt;
    }
    const std::uint32_t v = ink.rgbValue & 0xFFFFFF;
    return QColor::fromRgb(static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 0xFF),
                           static_cast<int>(v & 0xFF));
}

Ink inkFromColor(const QColor& colour) {
    // Qt's RGB is sRGB; other specs (HSV, CMYK, extended RGB) convert into it.
    const QColor rgb = colour.isValid() ? colour.toRgb() : QColor(Qt::white);
    return Ink::rgb(component(rgb.redF()) << 16 | component(rgb.greenF()) << 8 | component(rgb.blueF()));
}

model::DrawingKey drawingKey(const QKeyEvent& event) {
    const Qt::KeyboardModifiers held = event.modifiers();
    model::DrawingKey key;
    key.key = event.key();
    key.shift = held.testFlag(Qt::ShiftModifier);
    key.control = held.testFlag(Qt::ControlModifier);
    key.alt = held.testFlag(Qt::AltModifier) || held.testFlag(Qt::GroupSwitchModifier) ||
              event.key() == Qt::Key_AltGr;
    key.meta = held.testFlag(Qt::MetaModifier);
    key.text = event.text().toStdString();
    return key;
}

}  // namespace dorediz::drawing
