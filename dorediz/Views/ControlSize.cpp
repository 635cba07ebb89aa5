/*
 * Keeps a control size as a dynamic property on a widget and looks it up by walking the parent
 * chain. The value is never copied to children, so widgets added later also find it.
 */
#include "dorediz/Views/ControlSize.h"

#include <QVariant>

namespace dorediz::views {
namespace {
constexpr const char* kProperty = "doredizControlSize";
}

void setControlSize(QWidget* widget, ControlSize size) {
    widget->setProperty(kProperty, static_cast<int>(size));
    widget->updateGeometry();
    widget->update();
}

ControlSize controlSizeOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kProperty);
        if (v.isValid()) {
            return static_cast<ControlSize>(v.toInt());
        }
    }
    return ControlSize::regular;
}

}  // namespace dorediz::views
