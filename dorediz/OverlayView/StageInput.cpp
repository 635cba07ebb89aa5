#include "dorediz/OverlayView/StageInput.h"

#include <QMenu>

namespace dorediz::overlayview {

std::unique_ptr<QMenu> PaintedPixelsInput::stageMenu(QPointF) {
    return nullptr;
}

}  // namespace dorediz::overlayview
