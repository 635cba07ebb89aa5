#pragma once

// The reminder's hold on its floating panel (position key "reminder.topRight"). The app gives
// the real one, built on the Widgets surfaces; without one the reminder has no window.

#include <optional>

#include "dorediz/Model/WidgetPanelControl.h"

namespace dorediz::calls {

class CallReminder;

class CallReminderPanel {
  public:
    static constexpr const char* positionKey = "reminder.topRight";

    virtual ~CallReminderPanel() = default;

    // A window exists and is on screen.
    virtual bool visible() const = 0;
    // The top-right corner of the primary screen's area without bars and docks, in panel
    // points (y up); none without a screen.
    virtual std::optional<model::PanelCorner> screenTopRight() const = 0;
    // The wanted content corner; set it and settle() to move there.
    virtual std::optional<model::PanelCorner> dock() const = 0;
    virtual void setDock(model::PanelCorner corner) = 0;
    virtual void settle() = 0;
    // Shows the card of `reminder`, making the panel on first use; later only brings it
    // to the front.
    virtual void present(CallReminder& reminder) = 0;
    // Closes the panel and drops its card; harmless without one.
    virtual void dismiss() = 0;
};

}  // namespace dorediz::calls
