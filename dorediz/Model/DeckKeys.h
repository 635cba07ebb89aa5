#pragma once

// Key presses the app's key monitor (an application event filter) hands to the model, and the
// tables that turn them into slide moves.

#include <cstdint>
#include <optional>

namespace dorediz::model {

struct KeyPress {
    enum class Window { widgetPanel, mainWindow, other };
    int key = 0;  // a Qt::Key
    bool shift = false;
    bool control = false;
    bool alt = false;   // option
    bool meta = false;  // command
    Window window = Window::other;
    bool textFocus = false;  // a text field of that window has the keyboard
};

enum class SlideMove { previous, next, first, last };

struct DeckKeys {
    // Keys read in the widget (shift allowed).
    static std::optional<SlideMove> deckKey(int qtKey);
    // Keys read in the studio page of the main window.
    static std::optional<SlideMove> studioKey(int qtKey);
};

}  // namespace dorediz::model
