#include "dorediz/Surfaces/X11HotKeys.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "dorediz/Surfaces/SharedNativeFilter.h"
#include "dorediz/Surfaces/X11Connection.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Log.h"

namespace dorediz::surfaces {

namespace {

constexpr int badValue = XCB_VALUE;    // 2
constexpr int badAccess = XCB_ACCESS;  // 10

const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz", "hotkeys");
    return instance;
}

// The keysym of a Qt key, 0 for none. Letters take their lower-case keysym, which names the
// key whatever its level.
xcb_keysym_t keysymOf(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        return xcb_keysym_t(XK_a + (qtKey - Qt::Key_A));
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35) {
        return xcb_keysym_t(XK_F1 + (qtKey - Qt::Key_F1));
    }
    if (qtKey >= Qt::Key_Space && qtKey <= Qt::Key_AsciiTilde) {
        return xcb_keysym_t(qtKey);  // Latin-1 keys share their codes
    }
    struct Entry {
        int qt;
        xcb_keysym_t x;
    };
    static constexpr Entry table[] = {
        {Qt::Key_PageDown, XK_Next},   {Qt::Key_PageUp, XK_Prior},     {Qt::Key_Home, XK_Home},
        {Qt::Key_End, XK_End},         {Qt::Key_Left, XK_Left},        {Qt::Key_Right, XK_Right},
        {Qt::Key_Up, XK_Up},           {Qt::Key_Down, XK_Down},        {Qt::Key_Escape, XK_Escape},
        {Qt::Key_Return, XK_Return},   {Qt::Key_Enter, XK_KP_Enter},   {Qt::Key_Tab, XK_Tab},
        {Qt::Key_Backspace, XK_BackSpace}, {Qt::Key_Delete, XK_Delete}, {Qt::Key_Insert, XK_Insert},
        {Qt::Key_Pause, XK_Pause},     {Qt::Key_Print, XK_Print},
    };
    for (const Entry& e : table) {
        if (e.qt == qtKey) {
            return e.x;
        }
    }
    return 0;
}

// The modifier bit of NumLock on this keyboard map (Mod2 on nearly every one).
std::uint16_t numLockMask(xcb_connection_t* c, xcb_key_symbols_t* symbols) {
    std::uint16_t mask = XCB_MOD_MASK_2;
    xcb_keycode_t* numLock = xcb_key_symbols_get_keycode(symbols, XK_Num_Lock);
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (numLock && reply) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                for (const xcb_keycode_t* k = numLock; code && *k != XCB_NO_SYMBOL; ++k) {
                    if (*k == code) {
                        mask = std::uint16_t(1u << modifier);
                    }
                }
            }
        }
    }
    std::free(reply);
    std::free(numLock);
    return mask;
}

std::uint16_t xModifiers(int qtModifiers) {
    std::uint16_t mask = 0;
    if (qtModifiers & Qt::ControlModifier) {
        mask |= XCB_MOD_MASK_CONTROL;
    }
    if (qtModifiers & Qt::AltModifier) {
        mask |= XCB_MOD_MASK_1;
    }
    if (qtModifiers & Qt::ShiftModifier) {
        mask |= XCB_MOD_MASK_SHIFT;
    }
    if (qtModifiers & Qt::MetaModifier) {
        mask |= XCB_MOD_MASK_4;
    }
    return mask;
}

}  // namespace

// The one native event filter of the process: installed with the first key, removed with the
// last. A root-window key press that matches a key of this app is taken and its action posted;
// every other event goes on.
class HotKeyFilter final : public SharedNativeFilter<HotKeyFilter, X11HotKey> {
  public:
    std::uint16_t locks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

    // Another key of this app with the same grab.
    bool held(std::uint8_t keycode, std::uint16_t modifiers, const X11HotKey* except) const {
        return std::any_of(members().begin(), members().end(), [&](const X11HotKey* k) {
            return k != except && k->keycode_ != 0 && k->keycode_ == keycode && k->modifiers_ == modifiers;
        });
    }

    HotKeyFilter() : SharedNativeFilter(XCB_KEY_PRESS) {}

    bool handle(const void* message) {
        const auto* press = static_cast<const xcb_key_press_event_t*>(message);
        if (press->event != press->root) {
            return false;
        }
        const std::uint16_t modifiers = press->state & 0xff & ~locks;
        for (X11HotKey* key : members()) {
            if (key->keycode_ != 0 && key->keycode_ == press->detail && key->modifiers_ == modifiers &&
                key->root_ == press->root) {
                key->fire();
                return true;
            }
        }
        return false;
    }
};

X11HotKey::X11HotKey(int qtKey, int qtModifiers, std::uint32_t id, std::function<void()> action)
    : id_(id), action_(std::move(action)) {
    platform::MainThread::assertCurrent("X11HotKey");
    xcb_connection_t* c = x11Connection();
    // The filter: only where the app receives X events at all.
    installStatus_ = c ? xcb_connection_has_error(c) : XCB_CONN_ERROR;
    if (installStatus_ == 0) {
        HotKeyFilter::shared().join(this);
        filterJoined_ = true;
    }
    // The grab runs even when the filter could not be installed, as the two are told apart.
    if (!c || xcb_connection_has_error(c)) {
        registerStatus_ = installStatus_;
    } else {
        grab(qtKey, qtModifiers);
    }
    if (!registered()) {
        log().error("GlobalHotKey: registration failed (install={} register={})", installStatus_,
                    registerStatus_);
    }
}

void X11HotKey::grab(int qtKey, int qtModifiers) {
    xcb_connection_t* c = x11Connection();
    const xcb_keysym_t keysym = keysymOf(qtKey);
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    xcb_keycode_t* codes = keysym && symbols ? xcb_key_symbols_get_keycode(symbols, keysym) : nullptr;
    const xcb_keycode_t keycode = codes && codes[0] != XCB_NO_SYMBOL ? codes[0] : 0;
    std::free(codes);
    const std::uint16_t numLock = symbols ? numLockMask(c, symbols) : std::uint16_t(XCB_MOD_MASK_2);
    if (symbols) {
        xcb_key_symbols_free(symbols);
    }
    if (keycode == 0) {
        registerStatus_ = badValue;
        return;
    }
    const std::uint16_t modifiers = xModifiers(qtModifiers);
    // The X server lets one client grab a combination again; a second key of this app on
    // it would take the first one's presses, and releasing either would free both.
    if (HotKeyFilter::shared().held(keycode, modifiers, this)) {
        registerStatus_ = badAccess;
        return;
    }
    HotKeyFilter::shared().locks = std::uint16_t(XCB_MOD_MASK_LOCK | numLock);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, numLock, std::uint16_t(XCB_MOD_MASK_LOCK | numLock)};
    xcb_void_cookie_t cookies[4];
    for (int i = 0; i < 4; ++i) {
        // Not owner events: the press reaches the root window even when one of our windows
        // has the keyboard.
        cookies[i] = xcb_grab_key_checked(c, 0, root, std::uint16_t(modifiers | variants[i]), keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    int failure = 0;
    bool grabbed[4] = {};
    for (int i = 0; i < 4; ++i) {
        xcb_generic_error_t* error = xcb_request_check(c, cookies[i]);
        grabbed[i] = error == nullptr;
        if (error && failure == 0) {
            failure = error->error_code;
        }
        std::free(error);
    }
    if (failure != 0) {
        // All or nothing: the variants that were taken go back.
        for (int i = 0; i < 4; ++i) {
            if (grabbed[i]) {
                xcb_ungrab_key(c, keycode, root, std::uint16_t(modifiers | variants[i]));
            }
        }
        xcb_flush(c);
        registerStatus_ = failure;
        return;
    }
    keycode_ = keycode;
    modifiers_ = modifiers;
    root_ = root;
    numLockMask_ = numLock;
}

void X11HotKey::ungrab() {
    if (keycode_ == 0) {
        return;
    }
    if (xcb_connection_t* c = x11Connection(); c && !xcb_connection_has_error(c)) {
        const std::uint16_t variants[] = {0, XCB_MOD_MASK_LOCK, numLockMask_,
                                          std::uint16_t(XCB_MOD_MASK_LOCK | numLockMask_)};
        for (std::uint16_t variant : variants) {
            xcb_ungrab_key(c, keycode_, root_, std::uint16_t(modifiers_ | variant));
        }
        xcb_flush(c);
    }
    keycode_ = 0;
}

X11HotKey::~X11HotKey() {
    platform::MainThread::assertCurrent("X11HotKey");
    *alive_ = false;
    ungrab();
    if (filterJoined_) {
        HotKeyFilter::shared().leave(this);
    }
}

void X11HotKey::fire() {
    // After the filter has returned, never inside it.
    platform::MainThread::post([alive = alive_, action = action_] {
        if (*alive && action) {
            action();
        }
    });
}

std::unique_ptr<model::GlobalHotKey> X11HotKeys::registerKey(const model::HotKeySpec& spec,
                                                             std::function<void()> action) {
    return std::make_unique<X11HotKey>(spec.key, spec.modifiers, spec.id, std::move(action));
}

}  // namespace dorediz::surfaces
