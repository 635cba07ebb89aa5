#pragma once

#include <memory>
#include <vector>

#include "dorediz/Stage/StageSelection.h"
#include "dorediz/OverlayView/StageInput.h"

namespace dorediz::overlayview {

// The stage selection as the interaction view's input: points pass through as canvas points
// and the selection's menu description becomes a QMenu. The selection is held weakly: once it
// is gone every call answers nothing.
class SelectionStageInput final : public StageInput {
  public:
    explicit SelectionStageInput(model::StageSelection& selection)
        : selection_(&selection), alive_(selection.guard()) {}

    std::optional<std::string> cue(QPointF at) override;
    void stageClicked(std::optional<QPointF> at) override;
    std::unique_ptr<QMenu> stageMenu(QPointF at) override;
    void stageDragging(bool dragging) override;

    // One QAction per item with its symbol, shortcut and enabled flag; a subtitle is a disabled
    // line under its item.
    static std::unique_ptr<QMenu> menu(const std::vector<model::ActionMenuItem>& items);

  private:
    model::StageSelection* live() const { return alive_ ? selection_ : nullptr; }

    model::StageSelection* selection_;
    platform::Lifetime::Guard alive_;
};

}  // namespace dorediz::overlayview
