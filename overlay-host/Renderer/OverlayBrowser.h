#pragma once

// What the renderer's tick, input drain and crash-loop rule need of the one off-screen
// browser. The browser layer implements it; tests use a fake page.

#include <cstdint>
#include <string>

namespace dorediz::overlay {

// Modifier and button flags of a mouse event, as the browser engine numbers them.
namespace EventFlag {
inline constexpr std::uint32_t shiftDown = 1u << 1;
inline constexpr std::uint32_t controlDown = 1u << 2;
inline constexpr std::uint32_t altDown = 1u << 3;
inline constexpr std::uint32_t leftMouseButton = 1u << 4;
inline constexpr std::uint32_t middleMouseButton = 1u << 5;
inline constexpr std::uint32_t rightMouseButton = 1u << 6;
inline constexpr std::uint32_t commandDown = 1u << 7;
}  // namespace EventFlag

enum class OverlayMouseButton { left, middle, right };

struct OverlayMouseEvent {
    int x = 0;
    int y = 0;
    std::uint32_t modifiers = 0;  // EventFlag bits
    friend bool operator==(const OverlayMouseEvent&, const OverlayMouseEvent&) = default;
};

class OverlayBrowser {
  public:
    virtual ~OverlayBrowser() = default;

    // The render size or scale changed: ask for new screen facts and a full repaint.
    virtual void NotifyScreenInfoChanged() = 0;
    virtual void WasResized() = 0;
    virtual void Invalidate() = 0;
    // Closes the browser; once it has closed, the renderer's loop quits.
    virtual void CloseBrowser(bool force) = 0;
    virtual void Reload() = 0;
    virtual void LoadURL(const std::string& url) = 0;
    virtual void ExecuteJavaScript(const std::string& code) = 0;

    virtual void SendMouseMoveEvent(const OverlayMouseEvent& event, bool leave) = 0;
    virtual void SendMouseClickEvent(const OverlayMouseEvent& event, OverlayMouseButton button,
                                     bool up, int clickCount) = 0;
    virtual void SendMouseWheelEvent(const OverlayMouseEvent& event, int deltaX, int deltaY) = 0;
};

}  // namespace dorediz::overlay
