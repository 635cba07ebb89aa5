#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DoredizCore/Capture/CameraSourceDiagnostics.h"
#include "DoredizCore/Imaging/CaptureError.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Pipeline/CameraRanking.h"
#include "platform/system/SerialQueue.h"
#include "platform/video/SystemVideoDevices.h"
#include "platform/video/VideoDevice.h"

namespace dorediz::core {

class CameraCapture;

// Receives a capture's frames, failures and diagnostics, all on CameraCapture::sharedQueue().
class CameraCaptureDelegate {
  public:
    virtual ~CameraCaptureDelegate() = default;
    virtual void cameraCaptureDidOutput(CameraCapture& capture, const PixelBufferRef& frame,
                                        platform::Clock::TimePoint timestamp) = 0;
    virtual void cameraCaptureDidFail(CameraCapture& capture, const CaptureError& error) = 0;
    virtual void cameraCaptureDidUpdateSourceDiagnostics(CameraCapture&,
                                                         const CameraSourceDiagnostics&) {}
};

// A capture session on the user's real camera for the app's own preview. It picks the camera
// with CameraRanking, the device format that best serves the requested size and rate, and
// hands every frame to its delegate as opaque BGRA, top-left, unmirrored.
//
// Every instance works on one shared serial queue; start() and stop() only queue work. A
// failed start reaches the delegate once and is not retried.
class CameraCapture {
  public:
    using Excludes = std::function<bool(const platform::CaptureDevice&)>;

    CameraCapture(std::optional<std::string> cameraID, int width, int height, int fps,
                  bool alwaysDiscardsLateVideoFrames, Excludes excluding = {},
                  platform::VideoDeviceSource& devices = platform::systemVideoDevices());
    // Stops the capture and waits until no work of it is left on the shared queue.
    ~CameraCapture();
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    // Held weakly.
    void setDelegate(std::weak_ptr<CameraCaptureDelegate> delegate);
    std::shared_ptr<CameraCaptureDelegate> delegate() const;

    void start();
    void stop();

    // For a consumer that shows the frames no larger than `width` × `height` (device pixels):
    // larger frames are delivered scaled down to fit it, aspect kept, so none of the work after
    // the capture is spent on pixels nobody sees; a stream that paints its own pictures is
    // asked to paint them at that size (on the shared queue). 0 × 0, the default: the camera's
    // own size. Any thread; from the next frame. Diagnostics keep naming the camera's own
    // frame size (the active format's).
    void setDeliveryArea(int width, int height);
    // The size a frame of `width` × `height` is delivered at under that area.
    static std::pair<int, int> deliveredSize(int width, int height, int areaWidth, int areaHeight);

    // The last published diagnostics, none before the first frame.
    std::optional<CameraSourceDiagnostics> sourceDiagnostics() const;
    // Why the device refused the last configuration, none when it did not (a Linux addition:
    // the delegate's error text names the errno, this tells busy from denied from gone).
    std::optional<platform::VideoError> lastDeviceError() const;

    // "com.revudizer.dorediz.camera-capture", user-interactive, for all captures.
    static platform::SerialQueue& sharedQueue();

    struct FormatChoice {
        std::size_t index = 0;  // into the device's format list
        platform::FrameDuration frameDuration;
        double fps = 0;
        bool operator==(const FormatChoice&) const = default;
    };
    // Covering formats first, then the higher rate, then the smaller covering (or the larger
    // not covering) area; device order on ties. None when no format has rate ranges.
    static std::optional<FormatChoice> bestFormatAndFPS(
        const std::vector<platform::VideoFormat>& formats, int width, int height, int fps);

    enum class Preset { hd1280x720, hd1920x1080, high };
    static Preset preferredPreset(int width, int height);
    // The format a preset stands for on a device: the first of the preset's size, else the
    // largest. None for an empty list.
    static std::optional<std::size_t> presetFormat(
        const std::vector<platform::VideoFormat>& formats, Preset preset);

    // The error's domain and its code: "errno 16".
    static std::string errorCodeText(int code);
    static CameraCandidate candidate(const platform::VideoDeviceInfo& device);

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace dorediz::core
