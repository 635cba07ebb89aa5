#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorediz::platform {

// A top-level window as the window manager stacks it. The frame is in root coordinates
// (origin top left, y down) and includes the decorations the manager draws around it.
struct DesktopWindow {
    std::uint32_t id = 0;                // the X11 window id; one client's ids grow with creation
    std::optional<std::int32_t> pid;     // _NET_WM_PID, none when the window does not say
    int level = 0;                       // 0 normal, 3 floating, 8 modal panel, 20 dock
    double x = 0, y = 0, width = 0, height = 0;
    bool normal = true;                  // a plain application window (no dock, dialog, utility …)
    bool operator==(const DesktopWindow&) const = default;
};

// The desktop's window list over EWMH, through its own xcb connection. Without a window
// manager the root's children in stacking order stand in. Every read survives windows (or the
// manager itself) going away in the middle of it.
class WindowList {
  public:
    static constexpr int normalLevel = 0;
    static constexpr int floatingLevel = 3;
    static constexpr int modalPanelLevel = 8;
    static constexpr int dockLevel = 20;

    // `display` as for XOpenDisplay; empty means $DISPLAY.
    explicit WindowList(const std::string& display = {});
    ~WindowList();
    WindowList(const WindowList&) = delete;
    WindowList& operator=(const WindowList&) = delete;

    bool connected() const;

    // The windows on screen, front to back: mapped, not hidden, not fully transparent.
    std::vector<DesktopWindow> onScreen();
    // The height of the X screen the windows lie on, none without a display.
    std::optional<double> screenHeight() const;
    // The owner of the active window, none when no window is active or it names no process.
    std::optional<std::int32_t> frontmost();
    // Asks the manager to activate the topmost normal window of `pid` (as a pager does).
    // False when that process has no such window.
    bool activate(std::int32_t pid);
    // Calls `changed` with the new frontmost pid whenever the active window changes. Follows
    // the root's property changes through a socket notifier on the calling (Qt) thread; an
    // empty function stops following.
    void onActiveChanged(std::function<void(std::optional<std::int32_t>)> changed);
    // Calls `changed` whenever the manager's list of client windows (_NET_CLIENT_LIST) gains
    // or loses a window, as when an application starts or quits; through the same notifier.
    // Without a window manager nothing is reported. An empty function stops following.
    void onListChanged(std::function<void()> changed);

  private:
    void follow();
    void report();
    void settle();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::platform
