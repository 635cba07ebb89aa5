/*
 * Puts the model's widget panel on screen by driving a FloatingPanelController, converting between
 * the model's extent and corner types and the controller's own. present() has to come first: until
 * the controller holds a panel, the keyboard calls do nothing. takeKeyboard() and
 * giveKeyboardBack() form a pair joined by focusBefore_, the X window that gets the focus again.
 */
#include "dorediz/Surfaces/FloatingWidgetPanel.h"

#include <QApplication>

#include "dorediz/Surfaces/WindowMoveGesture.h"

namespace dorediz::surfaces {

FloatingWidgetPanel::FloatingWidgetPanel(platform::Defaults& defaults, ViewFactory makeView,
                                         FloatingPanelController::Screens screens)
    : controller_(positionKey, defaults, std::move(screens)), makeView_(std::move(makeView)) {}

void FloatingWidgetPanel::present() {
    // While the controller has a panel, no second view is built and no second gesture is attached.
    if (controller_.panel()) {
        controller_.present(nullptr);
        return;
    }
    std::unique_ptr<QWidget> view = makeView_ ? makeView_() : std::make_unique<QWidget>();
    // The gesture needs the raw pointer, so it is made before the move below leaves view null.
    new WindowMoveGesture(view.get(), controller_);
    controller_.present(std::move(view));
    // Named apart from the main window, which desktop tools and tests find as "dorediz".
    if (WidgetPanel* panel = controller_.panel()) {
        panel->setWindowTitle(QString::fromLatin1(windowTitle));
    }
}

std::optional<model::PanelExtent> FloatingWidgetPanel::contentSize() const {
    // The frame includes a margin on both sides: with a margin of 10, a 320 by 200 frame gives a
    // content size of 300 by 180.
    const std::optional<PanelRect> frame = controller_.frame();
    if (!frame || !controller_.sized()) {
        return std::nullopt;
    }
    return model::PanelExtent{frame->width - 2 * panel_geometry::margin,
                              frame->height - 2 * panel_geometry::margin};
}

std::optional<model::PanelCorner> FloatingWidgetPanel::dock() const {
    if (!controller_.dockTopRight) {
        return std::nullopt;
    }
    return model::PanelCorner{controller_.dockTopRight->x, controller_.dockTopRight->y};
}

void FloatingWidgetPanel::setDock(std::optional<model::PanelCorner> corner) {
    if (corner) {
        controller_.dockTopRight = PanelPoint{corner->x, corner->y};
    } else {
        controller_.dockTopRight.reset();
    }
}

void FloatingWidgetPanel::setOnKeyChange(std::function<void(bool)> handler) {
    controller_.onKeyChange = std::move(handler);
}

void FloatingWidgetPanel::setOnSizeChange(std::function<void(model::PanelExtent)> handler) {
    // An empty handler must not be wrapped: the lambda would make onSizeChange look set, and
    // calling it would throw std::bad_function_call.
    if (!handler) {
        controller_.onSizeChange = nullptr;
        return;
    }
    controller_.onSizeChange = [handler = std::move(handler)](PanelSize size) {
        handler({size.width, size.height});
    };
}

void FloatingWidgetPanel::takeKeyboard() {
    WidgetPanel* panel = controller_.panel();
    if (!panel) {
        return;
    }
    // An active panel already has the focus, so a repeated call would overwrite the remembered
    // window with the panel itself.
    if (!panel->isActiveWindow()) {
        focusBefore_ = WidgetPanel::focusedWindow();
    }
    controller_.setKeyboardWanted(true);
    // Nothing inside has the focus: key presses go to the deck keys, not the composer.
    panel->setFocus(Qt::OtherFocusReason);
}

void FloatingWidgetPanel::giveKeyboardBack() {
    WidgetPanel* panel = controller_.panel();
    if (!panel) {
        return;
    }
    // Read before the keyboard is given up, which may change it. If the user has gone to another
    // window meanwhile, the focus is not pulled away from there.
    const bool wasActive = panel->isActiveWindow();
    controller_.setKeyboardWanted(false);
    if (wasActive && focusBefore_ && focusBefore_ != panel->winId()) {
        WidgetPanel::focusWindow(focusBefore_);
    }
    focusBefore_ = 0;
}

bool FloatingWidgetPanel::keyboardFromThisApp() const {
    if (!focusBefore_) {
        return false;
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // internalWinId() is 0 for a widget without a native window, which cannot match here, and
        // unlike winId() it does not create one.
        if (top->internalWinId() == focusBefore_) {
            return true;
        }
    }
    return false;
}

}  // namespace dorediz::surfaces
