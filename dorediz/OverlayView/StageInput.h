#pragma once

#include <QPointF>

#include <memory>
#include <optional>
#include <string>

class QMenu;

namespace dorediz::overlayview {

// What the overlay's interaction view asks of the stage selection. Points are canvas points
// (page points, y down). Main thread only.
class StageInput {
  public:
    virtual ~StageInput() = default;
    // The topmost visible cue whose box holds the point, or none.
    virtual std::optional<std::string> cue(QPointF at) = 0;
    // Selects the cue at the point; none, or a point on no cue, deselects.
    virtual void stageClicked(std::optional<QPointF> at) = 0;
    // The context menu for the cue at the point, or none; the caller shows and owns it.
    virtual std::unique_ptr<QMenu> stageMenu(QPointF at) = 0;
    // A cue drag on the page began (true) or ended (false).
    virtual void stageDragging(bool dragging) = 0;
};

// For a canvas shown without the studio's stage selection: it knows no cue, so cue hits come
// from the painted pixels alone, and it has no menu.
class PaintedPixelsInput final : public StageInput {
  public:
    std::optional<std::string> cue(QPointF) override { return std::nullopt; }
    void stageClicked(std::optional<QPointF>) override {}
    std::unique_ptr<QMenu> stageMenu(QPointF) override;
    void stageDragging(bool) override {}
};

}  // namespace dorediz::overlayview
