#pragma once

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace dorediz::surfaces {

// The application's own X connection; none when it runs on another platform (offscreen).
inline xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Whether a compositing manager owns "_NET_WM_CM_S<screen>" on the application's display.
bool x11Compositing();

}  // namespace dorediz::surfaces
