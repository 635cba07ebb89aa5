#pragma once

#include <functional>
#include <memory>

namespace dorediz::camera {

class CameraStreamSource;

// What produces the frames of one streaming period: created at the first client's start,
// started, told about output changes, stopped at the last client's stop.
class StreamFrameSource {
  public:
    virtual ~StreamFrameSource() = default;
    virtual void start() = 0;
    // Waits until no frame of this source is being sent any more.
    virtual void stop() = 0;
    // The stream's output selection changed.
    virtual void outputDidChange() = 0;
};

using FrameSourceFactory =
    std::function<std::unique_ptr<StreamFrameSource>(CameraStreamSource& stream)>;

}  // namespace dorediz::camera
