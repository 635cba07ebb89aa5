#pragma once

// The model's hold on the floating call widget's panel: a floating panel controller (position
// key "widget.topRight") that shows the model's widget view. The app gives the real one, built
// on the Widgets surfaces; headless, HeadlessWidgetPanel keeps the same state without a window.

#include <functional>
#include <optional>

namespace dorediz::model {

// Who opened the widget, for the "widget_opened" event.
enum class WidgetOpenSource { pill, button, shortcut, automatic, offer };

// A place or size in panel points: origin at the main screen's bottom left, y up.
struct PanelCorner {
    double x = 0;
    double y = 0;
    bool operator==(const PanelCorner&) const = default;
};
struct PanelExtent {
    double width = 0;
    double height = 0;
    bool operator==(const PanelExtent&) const = default;
};

class WidgetPanelControl {
  public:
    virtual ~WidgetPanelControl() = default;

    // Shows a new widget view for the model; on a presented panel only re-settles it.
    virtual void present() = 0;
    virtual void dismiss() = 0;
    virtual void settle() = 0;
    virtual bool hasPanel() const = 0;
    // The content size the panel last reported (frame less the margin); none before the
    // content has reported a size.
    virtual std::optional<PanelExtent> contentSize() const = 0;

    // The wanted content corner; set it and settle() to move there.
    virtual std::optional<PanelCorner> dock() const = 0;
    virtual void setDock(std::optional<PanelCorner> corner) = 0;

    virtual void setOnKeyChange(std::function<void(bool)> handler) = 0;
    virtual void setOnSizeChange(std::function<void(PanelExtent)> handler) = 0;

    // The panel takes the keyboard with nothing focused inside it (deck keys reach the model),
    // or gives it back to the application that had it.
    virtual void takeKeyboard() = 0;
    virtual void giveKeyboardBack() = 0;
};

}  // namespace dorediz::model
