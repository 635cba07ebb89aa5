#pragma once

#include <QWidget>

namespace dorediz::views {

// The size of the surrounding controls, set on a container and read by kit controls inside.
enum class ControlSize { mini, small, regular, large, extraLarge };

// Sets the control size on `widget` for itself and everything inside it.
void setControlSize(QWidget* widget, ControlSize size);
// The control size of the nearest ancestor (or `widget` itself) that sets one; regular when
// none does.
ControlSize controlSizeOf(const QWidget* widget);

}  // namespace dorediz::views
