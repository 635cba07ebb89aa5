#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Model/Services.h"

namespace dorediz::model {

// A point on the 1920 × 1080 overlay canvas: x to the right, y down, origin top left.
struct CanvasPoint {
    double x = 0;
    double y = 0;
};

// One line of a stage context menu; the view makes a QAction of it. A separator has no title.
// Enabled items run `run`; `subtitle` is a disabled line the view shows under the item.
struct ActionMenuItem {
    std::string title;
    std::string symbol;    // the view kit's symbol name
    std::string shortcut;  // QKeySequence text ("Ctrl++"), empty for none
    bool enabled = true;
    std::optional<std::string> subtitle;
    std::function<void()> run;
    bool separator = false;

    static ActionMenuItem line() {
        ActionMenuItem item;
        item.separator = true;
        item.enabled = false;
        return item;
    }
};

// A key press as the stage's key filter sees it: `text` is the key's character without
// modifiers ("=" for Ctrl+=, "+" for Ctrl+Shift+=).
struct StageKey : DrawingKey {
    // The key went to the application's active window.
    bool activeWindow = true;
    // A text field has the keyboard focus.
    bool textFocus = false;
};

}  // namespace dorediz::model
