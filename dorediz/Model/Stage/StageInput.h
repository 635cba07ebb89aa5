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

// What the stage's interaction view calls with canvas points; the view holds it weakly.
class StageInput {
  public:
    virtual ~StageInput() = default;
    // The id of the card under the point, or none.
    virtual std::optional<std::string> cue(CanvasPoint at) const = 0;
    // A click released on a card (its press point), or none for a press on no card.
    virtual void stageClicked(std::optional<CanvasPoint> at) = 0;
    // The context menu of the card under the point; none on empty stage.
    virtual std::optional<std::vector<ActionMenuItem>> stageMenu(CanvasPoint at) = 0;
    // The user started (true) or finished (false) dragging a card on the page.
    virtual void stageDragging(bool dragging) = 0;
};

}  // namespace dorediz::model
