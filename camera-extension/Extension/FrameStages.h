#pragma once

#include <functional>
#include <memory>

#include "DoredizCore/Control/BackgroundSetting.h"
#include "DoredizCore/Imaging/PixelBuffer.h"

namespace dorediz::core {
class BackgroundStage;
}

namespace dorediz::camera {

// The background effect as the frame source applies it: the service's one shared stage.
class BackgroundEffect {
  public:
    virtual ~BackgroundEffect() = default;
    // A stream start or camera rebuild.
    virtual void reset() = 0;
    // The frame itself for no effect, else a new buffer of its size. Throws on failure.
    virtual core::PixelBufferRef apply(const core::PixelBufferRef& frame,
                                       const core::BackgroundSetting& setting) = 0;
    // The same where only output columns [begin, end) are seen: the others may be left
    // undefined. Draws the whole frame unless the effect can do less.
    virtual core::PixelBufferRef applyWithin(const core::PixelBufferRef& frame,
                                             const core::BackgroundSetting& setting, int begin,
                                             int end) {
        (void)begin;
        (void)end;
        return apply(frame, setting);
    }

    // The service's stage behind this interface; the stage must outlive it.
    static std::shared_ptr<BackgroundEffect> of(core::BackgroundStage& stage);
};

}  // namespace dorediz::camera
