#pragma once

#include <QWidget>

#include <cstdint>

namespace dorediz::surfaces {

// The borderless floating window of a FloatingPanelController: a tool window above all others
// on every workspace, out of the task bar and pager, shown without activation and never taking
// the keyboard until it is asked to (it can become the focused window, never the main one).
// Transparent: only its content paints, unless made opaque.
//
// On X11 the window states (above, sticky, skip taskbar, skip pager, every desktop) are set
// on the window before it is mapped and asked of a window manager after. Exclusion from screen
// capture has no X11 or portal counterpart: the panel shows in a shared screen.
class WidgetPanel : public QWidget {
    Q_OBJECT
  public:
    explicit WidgetPanel(QWidget* parent = nullptr);

    // Lets the panel take the keyboard focus, and takes it; false gives it back to not
    // accepting focus.
    void setAcceptsKeyboard(bool accepts);
    bool acceptsKeyboard() const { return acceptsKeyboard_; }
    // Drawn opaque on `background` instead of transparent; before the panel is first shown.
    void setOpaque(const QColor& background);

    // The X11 states the panel asks for, by atom name.
    static const char* const* windowStateNames();
    // The X window that has the keyboard (0 when unknown or not on X11), and giving it back.
    static std::uint32_t focusedWindow();
    static void focusWindow(std::uint32_t window);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void applyWindowStates(bool mapped);

    bool acceptsKeyboard_ = false;
};

}  // namespace dorediz::surfaces
