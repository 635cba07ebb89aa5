/*
 * Puts the reminder's panel interface on top of a FloatingPanelController, which holds the panel
 * and the dock corner. The card is built when the controller has no panel yet; while it has one,
 * presenting again makes no second card or gesture.
 */
#include "dorediz/Calls/Views/CallReminderFloatingPanel.h"

#include "dorediz/Calls/Views/CallReminderCard.h"
#include "dorediz/Surfaces/WindowMoveGesture.h"

namespace dorediz::calls {

// screens_ must stay declared before controller_: it copies the argument, which is then moved into
// the controller.
CallReminderFloatingPanel::CallReminderFloatingPanel(platform::Defaults& defaults,
                                                     surfaces::FloatingPanelController::Screens screens)
    : screens_(screens), controller_(positionKey, defaults, std::move(screens)) {}

bool CallReminderFloatingPanel::visible() const {
    return controller_.panel() && controller_.panel()->isVisible();
}

std::optional<model::PanelCorner> CallReminderFloatingPanel::screenTopRight() const {
    const std::vector<surfaces::FloatingPanelController::DeviceScreen> list =
        screens_ ? screens_() : std::vector<surfaces::FloatingPanelController::DeviceScreen>{};
    if (list.empty()) {
        return std::nullopt;
    }
    // The top right corner is maxX with maxY, so y grows upwards in this space, unlike in Qt's
    // widget coordinates.
    const surfaces::PanelRect area = surfaces::ScreenSpace(list.front().geometry).fromDevice(list.front().available);
    return model::PanelCorner{area.maxX(), area.maxY()};
}

std::optional<model::PanelCorner> CallReminderFloatingPanel::dock() const {
    if (!controller_.dockTopRight) {
        return std::nullopt;
    }
    return model::PanelCorner{controller_.dockTopRight->x, controller_.dockTopRight->y};
}

void CallReminderFloatingPanel::setDock(model::PanelCorner corner) {
    controller_.dockTopRight = surfaces::PanelPoint{corner.x, corner.y};
}

void CallReminderFloatingPanel::present(CallReminder& reminder) {
    if (controller_.panel()) {
        controller_.present(nullptr);
        return;
    }
    auto card = std::make_unique<CallReminderCard>(reminder);
    // Can take the bare pointer before the handover, since moving the unique_ptr leaves the card
    // at the same address.
    new surfaces::WindowMoveGesture(card.get(), controller_);
    controller_.present(std::move(card));
}

}  // namespace dorediz::calls
