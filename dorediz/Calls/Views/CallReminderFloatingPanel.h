#pragma once

#include "dorediz/Calls/CallReminderPanel.h"
#include "dorediz/Surfaces/FloatingPanelController.h"

namespace dorediz::calls {

// The reminder's panel on a real floating panel (position key "reminder.topRight"): above
// every window on every workspace, moved by its background, showing a CallReminderCard.
class CallReminderFloatingPanel final : public CallReminderPanel {
  public:
    CallReminderFloatingPanel(platform::Defaults& defaults, surfaces::FloatingPanelController::Screens screens =
                                                               surfaces::FloatingPanelController::applicationScreens);

    bool visible() const override;
    std::optional<model::PanelCorner> screenTopRight() const override;
    std::optional<model::PanelCorner> dock() const override;
    void setDock(model::PanelCorner corner) override;
    void settle() override { controller_.settle(); }
    void present(CallReminder& reminder) override;
    void dismiss() override { controller_.dismiss(); }

    surfaces::FloatingPanelController& controller() { return controller_; }

  private:
    surfaces::FloatingPanelController::Screens screens_;
    surfaces::FloatingPanelController controller_;
};

}  // namespace dorediz::calls
