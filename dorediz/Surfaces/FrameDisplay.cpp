/*
 * Hands one source's frames to the attached surfaces and tracks whether any of them can be seen.
 * Frames go one way, from wrap() through show() to each surface's setFrame(); visibility comes
 * back the other way, when surfaces call visibilityChanged() after window events. Surfaces sit in
 * a list of weak pointers, so loops over it must expect null entries until attach(), detach() or
 * visibilityChanged() prunes them.
 */
#include "dorediz/Surfaces/FrameDisplay.h"

#include <algorithm>
#include <cmath>

#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::surfaces {

FrameDisplay::~FrameDisplay() {
    // Each surface holds its own reference to the last frame and would go on painting it, keeping
    // the pixel buffer alive, after the display is gone.
    for (const QPointer<FrameSurfaceView>& surface : surfaces_) {
        if (surface) {
            surface->setFrame(QImage());
        }
    }
}

const QColorSpace& FrameDisplay::sRGB() {
    static const QColorSpace space(QColorSpace::SRgb);
    return space;
}

QImage FrameDisplay::wrap(core::PixelBufferRef buffer) {
    if (!buffer) {
        return {};
    }
    // The image owns a reference of its own; the last copy of the image drops it.
    auto* held = new core::PixelBufferRef(buffer);
    // The row stride is passed explicitly because rows may be padded: 100 pixels take 400 bytes,
    // but the next row may start later than that.
    QImage image(buffer->data(), buffer->width(), buffer->height(), qsizetype(buffer->bytesPerRow()),
                 QImage::Format_ARGB32_Premultiplied,
                 [](void* info) { delete static_cast<core::PixelBufferRef*>(info); }, held);
    // While the image is the only one over the pixels, tagging it copies nothing.
    image.setColorSpace(sRGB());
    return image;
}

void FrameDisplay::show(QImage frame) {
    platform::MainThread::assertCurrent("FrameDisplay.show");
    // After frames A, B and C are shown, previous_ is B, and the display's last reference to A is
    // dropped here.
    previous_ = std::move(current_);
    current_ = std::move(frame);
    for (const QPointer<FrameSurfaceView>& surface : surfaces_) {
        if (surface) {
            surface->setFrame(current_);
        }
    }
}

void FrameDisplay::clear() {
    platform::MainThread::assertCurrent("FrameDisplay.clear");
    current_ = QImage();
    previous_ = QImage();
    for (const QPointer<FrameSurfaceView>& surface : surfaces_) {
        if (surface) {
            surface->setFrame(QImage());
        }
    }
}

void FrameDisplay::attach(FrameSurfaceView& surface) {
    platform::MainThread::assertCurrent("FrameDisplay.attach");
    std::erase_if(surfaces_, [](const QPointer<FrameSurfaceView>& s) { return !s; });
    // Attaching twice keeps one entry, in its first position, but still refreshes the frame and
    // the visibility.
    if (std::find(surfaces_.begin(), surfaces_.end(), &surface) == surfaces_.end()) {
        surfaces_.emplace_back(&surface);
    }
    surface.setFrame(current_);
    visibilityChanged();
}

void FrameDisplay::detach(FrameSurfaceView& surface) {
    platform::MainThread::assertCurrent("FrameDisplay.detach");
    // Visibility is not recomputed here: the caller follows up with visibilityChanged(), as
    // FrameSurfaceView does.
    std::erase_if(surfaces_, [&](const QPointer<FrameSurfaceView>& s) { return !s || s == &surface; });
}

void FrameDisplay::visibilityChanged() {
    platform::MainThread::assertCurrent("FrameDisplay.visibilityChanged");
    // Pruning comes first because the check below dereferences every entry without testing it.
    std::erase_if(surfaces_, [](const QPointer<FrameSurfaceView>& s) { return !s; });
    const bool visible = std::any_of(surfaces_.begin(), surfaces_.end(),
                                     [](const QPointer<FrameSurfaceView>& s) { return s->canBeSeen(); });
    if (visible == anyVisible_) {
        return;
    }
    // Stored before the callback runs, so a nested call from the owner compares against the new
    // value and does not report the same change again.
    anyVisible_ = visible;
    if (onVisibilityChange) {
        onVisibilityChange(visible);
    }
}

QSize FrameDisplay::largestPaintArea() const {
    // A surface on a page that is not shown keeps its last size: it counts only while no
    // surface is shown.
    const bool anyShown = std::any_of(surfaces_.begin(), surfaces_.end(),
                                      [](const QPointer<FrameSurfaceView>& s) { return s && s->isVisible(); });
    QSize largest;
    double largestPainted = 0;
    for (const QPointer<FrameSurfaceView>& surface : surfaces_) {
        if (!surface || (anyShown && !surface->isVisible())) {
            continue;
        }
        const QRectF bounds(surface->rect());
        const QRectF painted = current_.isNull() ? bounds : FrameSurfaceView::fittedRect(current_.size(), bounds);
        const double ratio = surface->devicePixelRatioF();
        const double area = painted.width() * painted.height() * ratio * ratio;
        // A strict comparison: on a tie the surface attached first wins, and one with no area
        // never does, which leaves the result empty. The painted area only picks the winner; the
        // size returned is the whole surface. A 1600 by 900 frame in a 300 by 200 surface at ratio
        // 2 paints 600 by 337.5 device pixels, yet the result is 600 by 400.
        if (area > largestPainted) {
            largestPainted = area;
            // A width of 720.0000001 is 720; the frame must fit inside.
            largest = QSize(int(std::floor(bounds.width() * ratio + 1e-6)), int(std::floor(bounds.height() * ratio + 1e-6)));
        }
    }
    return largest;
}

std::vector<FrameSurfaceView*> FrameDisplay::surfaces() const {
    std::vector<FrameSurfaceView*> alive;
    for (const QPointer<FrameSurfaceView>& surface : surfaces_) {
        if (surface) {
            alive.push_back(surface.data());
        }
    }
    return alive;
}

}  // namespace dorediz::surfaces
