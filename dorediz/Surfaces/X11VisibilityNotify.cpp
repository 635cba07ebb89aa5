#include "dorediz/Surfaces/X11VisibilityNotify.h"

#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

#include "dorediz/Surfaces/X11Connection.h"

namespace dorediz::surfaces {

bool requestVisibilityNotify(QWindow* handle) {
    xcb_connection_t* c = x11Connection();
    if (!c || !handle || !handle->handle()) {
        return false;
    }
    const auto window = static_cast<xcb_window_t>(handle->winId());
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (attributes && !(attributes->your_event_mask & XCB_EVENT_MASK_VISIBILITY_CHANGE)) {
        const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
    }
    std::free(attributes);
    return true;
}

}  // namespace dorediz::surfaces
