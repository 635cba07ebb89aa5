#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "dorediz/Model/Services.h"

namespace dorediz::surfaces {

// One system-wide key: a passive grab of (keycode, modifiers) on the X root window, taken
// also with CapsLock, NumLock and both, so the key works whatever locks are on. Construction
// never fails; registered() is true when the event filter is installed and the key is
// grabbed. A failure writes one log line with both statuses and is never retried. Releasing
// the object ungrabs the key. Main thread only.
//
// Statuses: "install" is 0, or the xcb connection's error (XCB_CONN_ERROR, 1, when the app
// runs on no X display); "register" is 0 or the X error code: 10 (BadAccess) when another
// client, or another key of this app, holds the combination; 2 (BadValue) when the Qt key has
// no keysym or the keysym is on no key of the keyboard map.
class X11HotKey final : public model::GlobalHotKey {
  public:
    // `qtKey` a Qt::Key; `qtModifiers` Qt::ControlModifier, Qt::AltModifier, Qt::ShiftModifier,
    // Qt::MetaModifier or none.
    X11HotKey(int qtKey, int qtModifiers, std::uint32_t id, std::function<void()> action);
    ~X11HotKey() override;
    X11HotKey(const X11HotKey&) = delete;
    X11HotKey& operator=(const X11HotKey&) = delete;

    bool registered() const override { return installStatus_ == 0 && registerStatus_ == 0; }
    std::uint32_t id() const { return id_; }
    int installStatus() const { return installStatus_; }
    int registerStatus() const { return registerStatus_; }

    // The keycode and the modifier mask (locks left out) of the grab; 0 when not grabbed.
    std::uint8_t keycode() const { return keycode_; }
    std::uint16_t modifiers() const { return modifiers_; }

    // Runs the action on the next turn of the event loop (the filter's part of a press).
    void fire();

  private:
    friend class HotKeyFilter;
    void grab(int qtKey, int qtModifiers);
    void ungrab();

    std::uint32_t id_;
    std::function<void()> action_;
    int installStatus_ = 0;
    int registerStatus_ = 0;
    bool filterJoined_ = false;
    std::uint8_t keycode_ = 0;
    std::uint16_t modifiers_ = 0;
    std::uint32_t root_ = 0;
    std::uint16_t numLockMask_ = 0x10;  // Mod2 unless the keyboard map says otherwise
    // Shared with the posted action: a key released before its action runs drops the action.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The model's system-wide hot keys on X11 (under Wayland through XWayland, where a root grab
// sees keys only while an X11 window has the focus).
class X11HotKeys final : public model::GlobalHotKeys {
  public:
    std::unique_ptr<model::GlobalHotKey> registerKey(const model::HotKeySpec& spec,
                                                     std::function<void()> action) override;
};

}  // namespace dorediz::surfaces
