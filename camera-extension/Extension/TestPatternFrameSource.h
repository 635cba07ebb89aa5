#pragma once

#include <cstdint>

#include "DoredizCore/Imaging/PixelBuffer.h"
#include "camera-extension/Extension/StreamFrameSource.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::camera {

// Frames without a camera: moving colour bars at the stream's output size and rate. It stands
// where the camera frame source goes, so the stream can be consumed end to end.
class TestPatternFrameSource final : public StreamFrameSource {
  public:
    explicit TestPatternFrameSource(CameraStreamSource& stream,
                                    platform::Clock& clock = platform::Clock::system());
    ~TestPatternFrameSource() override;

    void start() override;
    void stop() override;
    void outputDidChange() override {}

    // Paints frame number `frame` of the pattern.
    static void paint(core::PixelBuffer& buffer, std::uint64_t frame);

  private:
    void tick();

    CameraStreamSource& stream_;
    platform::Clock& clock_;
    core::PixelBufferRef buffer_;
    std::uint64_t frame_ = 0;
    platform::SerialQueue queue_;
};

}  // namespace dorediz::camera
