#pragma once

#include <QColorSpace>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>
#include <vector>

#include "DoredizCore/Imaging/PixelBuffer.h"

namespace dorediz::surfaces {

class FrameSurfaceView;

// The holder of the frame one source (the overlay canvas, the camera preview) shows in any
// number of live surfaces, and whether any of them can be seen, so the owner can stop
// producing frames while none can. Surfaces are held weakly: one that goes away drops out.
//
// Frames are pixel buffers wrapped, not copied: wrap() gives a QImage over the buffer's own
// memory that holds the buffer, tagged sRGB. show() hands that image to every surface and
// never computes visibility; visibility is recomputed only on attachment and window events.
// Main thread only.
class FrameDisplay : public QObject {
  public:
    FrameDisplay() = default;
    ~FrameDisplay() override;

    // The colour space every frame carries; producers tag frames with it before show().
    static const QColorSpace& sRGB();
    // A frame over `buffer`'s pixels (no copy), keeping the buffer alive as long as the image
    // or any copy of it lives. A null image for no buffer.
    static QImage wrap(core::PixelBufferRef buffer);

    const QImage& current() const { return current_; }
    const QImage& previous() const { return previous_; }  // kept until the next show()
    bool anyVisible() const { return anyVisible_; }
    // Called with the new value of anyVisible() when, and only when, it changes.
    std::function<void(bool)> onVisibilityChange;

    // Every attached surface shows `frame`.
    void show(QImage frame);
    // Drops both frames; every attached surface shows nothing.
    void clear();

    // For the surfaces: attach shows the current frame at once, then recomputes visibility.
    void attach(FrameSurfaceView& surface);
    void detach(FrameSurfaceView& surface);
    // Recomputes anyVisible() and tells the owner when it changed.
    void visibilityChanged();

    // The area, in whole device pixels, of the attached surface that paints the current frame
    // largest (without a frame, the largest surface), of those shown if any is: a producer
    // that makes its frames fit it exactly has them drawn pixel for pixel there. Empty without
    // a surface of some size.
    QSize largestPaintArea() const;

    // The attached surfaces still alive, in attachment order.
    std::vector<FrameSurfaceView*> surfaces() const;

  private:
    QImage current_;
    QImage previous_;
    std::vector<QPointer<FrameSurfaceView>> surfaces_;
    bool anyVisible_ = false;
};

}  // namespace dorediz::surfaces
