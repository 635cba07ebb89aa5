#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/video/VideoDevice.h"
#include "platform/video/VideoIo.h"

namespace dorediz::platform {

// A V4L2 capture node (/dev/videoN). Formats come from ENUM_FMT, ENUM_FRAMESIZES and
// ENUM_FRAMEINTERVALS, limited to what FrameConversion turns into BGRA (YUYV, NV12, MJPEG,
// BGRA); each discrete interval is a range of one rate. Streams use memory-mapped buffers
// and a poll thread of their own, which they join when stopped.
class V4l2Camera final : public CaptureDevice {
  public:
    V4l2Camera(VideoIo& io, VideoDeviceInfo info);

    // QUERYCAP on `path`: the device's identity when it is a streaming video capture node
    // (metadata and output nodes give none), with uniqueID left to the caller.
    static std::optional<VideoDeviceInfo> probe(VideoIo& io, const std::string& path);

    VideoDeviceInfo info() const override { return info_; }
    std::vector<VideoFormat> formats() const override;
    std::unique_ptr<CaptureStream> open() override;

    // The formats of an open node.
    static std::vector<VideoFormat> enumerateFormats(VideoIo& io, int fd);

    static constexpr unsigned bufferCount = 4;

  private:
    VideoIo& io_;
    VideoDeviceInfo info_;
};

}  // namespace dorediz::platform
