#pragma once

// Another X client of the test's display, to hold keys before the app and to check what is free.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

#include "dorediz/Surfaces/X11HotKeys.h"

namespace dorediz::surfaces {

class RivalClient {
  public:
    RivalClient() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~RivalClient() { xcb_disconnect(c_); }
    // The X error of grabbing `keycode` with `modifiers` (0 when taken).
    int grab(std::uint8_t keycode, std::uint16_t modifiers) {
        xcb_generic_error_t* error = xcb_request_check(
            c_, xcb_grab_key_checked(c_, 1, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const int code = error ? error->error_code : 0;
        std::free(error);
        return code;
    }

  private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

// The keycode X has for a keysym, found through a key of our own.
inline std::uint8_t keycodeOf(int qtKey) {
    X11HotKey probe(qtKey, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier, 99, [] {});
    return probe.keycode();
}

}  // namespace dorediz::surfaces
