#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "dorediz/Model/WidgetPanelControl.h"
#include "dorediz/Surfaces/FloatingPanelController.h"

namespace dorediz::surfaces {

// The model's widget panel on a real floating panel (position key "widget.topRight"). Each
// presentation shows a new view from `makeView` (the call widget's view; none shows an empty
// view, which reports no size).
class FloatingWidgetPanel final : public model::WidgetPanelControl {
  public:
    using ViewFactory = std::function<std::unique_ptr<QWidget>()>;
    static constexpr const char* positionKey = "widget.topRight";
    static constexpr const char* windowTitle = "Dorediz widget";

    FloatingWidgetPanel(platform::Defaults& defaults, ViewFactory makeView,
                        FloatingPanelController::Screens screens = FloatingPanelController::applicationScreens);

    void present() override;
    void dismiss() override { controller_.dismiss(); }
    void settle() override { controller_.settle(); }
    bool hasPanel() const override { return controller_.panel() != nullptr; }
    std::optional<model::PanelExtent> contentSize() const override;
    std::optional<model::PanelCorner> dock() const override;
    void setDock(std::optional<model::PanelCorner> corner) override;
    void setOnKeyChange(std::function<void(bool)> handler) override;
    void setOnSizeChange(std::function<void(model::PanelExtent)> handler) override;
    void takeKeyboard() override;
    void giveKeyboardBack() override;
    // Whether the window that had the keyboard before the panel took it is one of this app's.
    bool keyboardFromThisApp() const;

    FloatingPanelController& controller() { return controller_; }
    // The view maker, for an owner that needs the panel made first.
    void setViewFactory(ViewFactory makeView) { makeView_ = std::move(makeView); }

  private:
    FloatingPanelController controller_;
    ViewFactory makeView_;
    std::uint32_t focusBefore_ = 0;  // the X window that had the keyboard before the panel took it
};

}  // namespace dorediz::surfaces
