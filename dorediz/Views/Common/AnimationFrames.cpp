/*
 * Thins out an animation's repaints by comparing its time within the loop with that of the last
 * repaint, which both handlers share.
 */
#include "dorediz/Views/Common/AnimationFrames.h"

#include <QVariantAnimation>
#include <QWidget>

#include <memory>

namespace dorediz::views {

void repaintEvery(QVariantAnimation& animation, QWidget* view, int frameMs) {
    auto last = std::make_shared<int>(-1);
    QObject::connect(&animation, &QVariantAnimation::valueChanged, view, [&animation, view, frameMs, last] {
        const int now = animation.currentTime();
        // With 50 ms frames and a repaint at 100, ticks at 116, 132 and 148 are skipped and 164
        // repaints. Time running backwards means a new loop.
        if (*last < 0 || now < *last || now - *last >= frameMs ||
            animation.state() != QAbstractAnimation::Running) {
            *last = now;
            view->update();
        }
    });
    QObject::connect(&animation, &QAbstractAnimation::stateChanged, view, [view, last] {
        *last = -1;
        view->update();
    });
}

}  // namespace dorediz::views
