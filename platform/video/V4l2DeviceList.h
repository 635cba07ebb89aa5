#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/video/VideoDevice.h"
#include "platform/video/VideoIo.h"

namespace dorediz::platform {

// The V4L2 capture nodes udev knows, with their stable ids (/dev/v4l/by-id name, else the
// by-path name, else bus info and card), bus and port removability. The list is read again
// whenever udev's monitor reports a video4linux change (or every time when there is no
// monitor, as without a running udevd), so devices() follows hot-plugging.
class V4l2DeviceList final : public VideoDeviceSource {
  public:
    explicit V4l2DeviceList(VideoIo& io);
    ~V4l2DeviceList() override;
    std::vector<CaptureDeviceRef> devices() override;

    // The id ranking and settings use: the by-id link's name, else the by-path link's, else
    // bus info + ":" + card.
    static std::string stableID(const std::vector<std::string>& links, const std::string& busInfo,
                                const std::string& card);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::platform
