#include "dorediz/Surfaces/WidgetPanel.h"

#include <QGuiApplication>
#include <QPalette>
#include <QShowEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dorediz/Surfaces/X11Connection.h"

namespace dorediz::surfaces {

namespace {

const char* const stateNames[] = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",
                                  "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", nullptr};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

xcb_window_t rootOf(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

}  // namespace

WidgetPanel::WidgetPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void WidgetPanel::setOpaque(const QColor& background) {
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAttribute(Qt::WA_NoSystemBackground, false);
    QPalette filled = palette();
    filled.setColor(QPalette::Window, background);
    setPalette(filled);
    setAutoFillBackground(true);
}

const char* const* WidgetPanel::windowStateNames() {
    return stateNames;
}

std::uint32_t WidgetPanel::focusedWindow() {
    xcb_connection_t* c = x11Connection();
    if (!c) {
        return 0;
    }
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const std::uint32_t window = reply ? reply->focus : 0;
    std::free(reply);
    return window;
}

void WidgetPanel::focusWindow(std::uint32_t window) {
    xcb_connection_t* c = x11Connection();
    if (!c || window == 0) {
        return;
    }
    // Checked: the window may have gone meanwhile, which is no error of ours.
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
    std::free(error);
}

void WidgetPanel::setAcceptsKeyboard(bool accepts) {
    acceptsKeyboard_ = accepts;
    // On the platform window, so the flag changes without the widget being hidden and rebuilt.
    if (QWindow* window = windowHandle()) {
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    } else {
        setWindowFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    }
    if (accepts && isVisible()) {
        activateWindow();
    }
}

void WidgetPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyWindowStates(/*mapped=*/true);
}

void WidgetPanel::applyWindowStates(bool mapped) {
    xcb_connection_t* c = x11Connection();
    if (!c) {
        return;
    }
    const xcb_window_t window = static_cast<xcb_window_t>(winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t netWmDesktop = atom(c, "_NET_WM_DESKTOP");
    std::vector<xcb_atom_t> wanted;
    for (const char* const* name = stateNames; *name; ++name) {
        wanted.push_back(atom(c, *name));
    }

    // The property, merged with what the toolkit set: a window manager reads it when it
    // manages the window; without one it is what stays.
    std::vector<xcb_atom_t> states;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, netWmState, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* existing = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        states.assign(existing, existing + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    for (xcb_atom_t state : wanted) {
        if (std::find(states.begin(), states.end(), state) == states.end()) {
            states.push_back(state);
        }
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    const std::uint32_t everyDesktop = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmDesktop, XCB_ATOM_CARDINAL, 32, 1,
                        &everyDesktop);

    if (mapped) {
        // A managed window changes state through the window manager: one request per state,
        // and one to show on every desktop.
        const xcb_window_t root = rootOf(c);
        auto ask = [&](xcb_atom_t type, std::uint32_t d0, std::uint32_t d1) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = type;
            message.data.data32[0] = d0;
            message.data.data32[1] = d1;
            message.data.data32[3] = 1;  // from an application
            xcb_send_event(c, 0, root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
        };
        constexpr std::uint32_t add = 1;
        for (xcb_atom_t state : wanted) {
            ask(netWmState, add, state);
        }
        ask(netWmDesktop, everyDesktop, 0);
    }
    xcb_flush(c);
}

}  // namespace dorediz::surfaces
