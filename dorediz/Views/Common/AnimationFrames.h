#pragma once

class QVariantAnimation;
class QWidget;

namespace dorediz::views {

// Repaints `view` from a slow, endless animation at most once per `frameMs` of the
// animation's own time (and at each new start or loop), instead of at every tick of Qt's
// animation timer: a breathing dot or a swelling ring looks the same at 20 frames a second
// and costs a third of the repaints.
void repaintEvery(QVariantAnimation& animation, QWidget* view, int frameMs);

// The frame interval of the shared views' endless animations.
inline constexpr int idleAnimationFrameMs = 50;

}  // namespace dorediz::views
