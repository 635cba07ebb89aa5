/*
 * Opens the preferred camera, picks a format for the requested size and rate, and passes its
 * frames to a delegate as BGRA buffers. Opening, starting, teardown and delivery run on one serial
 * queue shared by all captures; conversion and scaling run on the stream's own thread, which then
 * hands each buffer over to that queue. A generation number, moved on at every teardown, keeps
 * frames of a stopped stream from reaching the delegate. A mutex guards the delegate, diagnostics
 * and last device error, which other threads may read or set at any time.
 */
#include "DoredizCore/Capture/CameraCapture.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "DoredizCore/Imaging/FitInside.h"
#include "DoredizCore/Imaging/PixelBufferPool.h"
#include "platform/system/Log.h"
#include "platform/video/FrameConversion.h"

namespace dorediz::core {

using platform::CaptureDeviceRef;
using platform::FrameDuration;
using platform::VideoError;
using platform::VideoFormat;
using platform::VideoFrame;

namespace {

const platform::Log& captureLog() {
    static const platform::Log log("com.revudizer.dorediz", "camera");
    return log;
}

}  // namespace

// Held by shared_ptr so that work already queued can finish after the CameraCapture is gone. Such
// work must check owner, which the destructor clears, before it calls the delegate.
struct CameraCapture::Impl : std::enable_shared_from_this<Impl> {
    Impl(std::optional<std::string> id, int w, int h, int f, bool discard, Excludes ex,
         platform::VideoDeviceSource& source)
        : cameraID(std::move(id)),
          width(w),
          height(h),
          fps(f),
          alwaysDiscardsLateVideoFrames(discard),
          excludes(std::move(ex)),
          devices(source) {}

    // Set once; read anywhere.
    const std::optional<std::string> cameraID;
    const int width;
    const int height;
    const int fps;
    const bool alwaysDiscardsLateVideoFrames;
    const Excludes excludes;
    // Held by reference, so the source has to outlive its use by this capture.
    platform::VideoDeviceSource& devices;

    // Guards what is read from outside the shared queue.
    mutable std::mutex mutex;
    // Weak: the capture does not keep its delegate alive, and events go nowhere once it is gone.
    std::weak_ptr<CameraCaptureDelegate> delegate;
    std::optional<CameraSourceDiagnostics> diagnostics;
    // The last failure of the device. It survives teardown and is cleared when the next
    // configuration begins.
    std::optional<VideoError> deviceError;

    // Shared queue only.
    CameraCapture* owner = nullptr;
    CaptureDeviceRef camera;
    platform::VideoDeviceInfo cameraInfo;
    std::unique_ptr<platform::CaptureStream> stream;  // the session's input and output
    bool running = false;
    // Read back from the stream after configuration, so they may differ from the requested size.
    int activeFormatWidth = 0;
    int activeFormatHeight = 0;
    double activeFPS = 0;

    // The stream's thread: the BGRA output.
    std::mutex poolMutex;
    std::unique_ptr<PixelBufferPool> pool;
    std::vector<std::uint8_t> scratch;  // a frame converted at its own size before scaling
    // Both sizes share one atomic so that the stream's thread cannot see the width of one call
    // with the height of another.
    std::atomic<std::uint64_t> deliveryArea{0};  // width << 32 | height; 0 for the camera's size
    // Frames handed to the shared queue whose delivery has not begun yet.
    std::atomic<int> pending{0};
    std::atomic<std::uint64_t> generation{0};  // moves on at every teardown

    // Returns a strong reference and releases the mutex, so the delegate stays alive during a call
    // and may itself ask for diagnostics without a deadlock.
    std::shared_ptr<CameraCaptureDelegate> currentDelegate() const {
        std::lock_guard lock(mutex);
        return delegate.lock();
    }

    void setDeviceError(std::optional<VideoError> error) {
        std::lock_guard lock(mutex);
        deviceError = std::move(error);
    }

    // Configures if needed, then starts the stream. Either step's failure arrives here as a
    // CaptureError and is reported to the delegate. Starting again while running changes nothing,
    // since both steps are skipped.
    void startOnQueue() {
        try {
            configureIfNeeded();
            if (!running) {
                try {
                    startStream();
                } catch (const VideoError& error) {
                    // Keeps the platform's error for lastDeviceError(), as the CaptureError
                    // carries it only as text.
                    setDeviceError(error);
                    teardown();
                    throw CaptureError::sessionConfiguration("Could not start the camera: " +
                                                             errorCodeText(error.code()));
                }
                running = true;
            }
        } catch (const CaptureError& error) {
            if (auto target = currentDelegate(); target && owner) {
                target->cameraCaptureDidFail(*owner, error);
            }
        }
    }

    // Stops running and removes input and output; diagnostics and active fields stay.
    void teardown() {
        // Outdates every frame still waiting on the shared queue; deliver() compares this number
        // and drops them.
        ++generation;
        if (stream) {
            stream->stop();
        }
        running = false;
        stream.reset();
        camera.reset();
    }

    void configureIfNeeded() {
        // An open stream counts as configured, which is why a failed attempt below must not leave
        // one behind.
        if (stream) {
            return;
        }
        setDeviceError(std::nullopt);
        try {
            // configure() assigns camera and stream before its last step that can throw. Without
            // the teardown, the next start would take a half-configured stream for a ready one.
            configure();
        } catch (...) {
            teardown();
            throw;
        }
    }

    void configure() {
        // Camera.
        std::vector<CaptureDeviceRef> usable;
        // Excluded devices are removed before ranking, so even a camera requested by its id is not
        // chosen when it is excluded.
        for (auto& device : devices.devices()) {
            if (!excludes || !excludes(*device)) {
                usable.push_back(std::move(device));
            }
        }
        auto chosen = CameraRanking::preferred(
            usable, cameraID,
            [](const CaptureDeviceRef& device) { return candidate(device->info()); });
        if (!chosen) {
            throw CaptureError::noCamera("No camera device found.");
        }
        camera = *chosen;
        cameraInfo = camera->info();

        // Input.
        try {
            stream = camera->open();
        } catch (const VideoError& error) {
            setDeviceError(error);
            throw CaptureError::sessionConfiguration("Could not open the camera: " +
                                                     errorCodeText(error.code()));
        }

        // Preset and output: frames always leave as BGRA; the preset only matters when no
        // format has rates to choose by.
        const Preset preset = preferredPreset(width, height);

        // Mirroring off where the device can flip.
        if (stream->supportsMirroring()) {
            // A refusal is only logged: the capture goes on, and the diagnostics report the
            // mirroring that each frame states.
            try {
                stream->setMirrored(false);
            } catch (const VideoError& error) {
                captureLog().notice("Could not turn mirroring off: {}", error.what());
            }
        }

        // Claiming the device's format is V4L2's equivalent of locking it for configuration:
        // another program streaming from it refuses us here.
        const std::vector<VideoFormat> formats = camera->formats();
        // Gives no value only when no format lists any rates; then the preset decides and an empty
        // duration is passed. With no formats at all, none is set and the stream keeps its own.
        const auto best = bestFormatAndFPS(formats, width, height, fps);
        try {
            if (best) {
                stream->setFormat(formats[best->index], best->frameDuration);
            } else if (auto index = presetFormat(formats, preset)) {
                stream->setFormat(formats[*index], FrameDuration{});
            }
        } catch (const VideoError& error) {
            setDeviceError(error);
            throw CaptureError::sessionConfiguration("Could not lock the camera: " +
                                                     errorCodeText(error.code()));
        }
        // Has to follow setFormat(), because it asks the stream what is now active.
        updateActiveFormatDiagnostics(best ? std::optional<double>(best->fps) : std::nullopt);
    }

    void updateActiveFormatDiagnostics(std::optional<double> selectedFPS) {
        const platform::ActiveVideoFormat active = stream->activeFormat();
        activeFormatWidth = active.width;
        activeFormatHeight = active.height;
        // The device's own frame duration comes first, then the rate chosen with the format, then
        // the requested one. A duration of 1/30 s gives 30; the check above zero prevents a
        // division by zero.
        if (active.frameDuration.valid() && active.frameDuration.seconds() > 0) {
            activeFPS = 1.0 / active.frameDuration.seconds();
        } else if (selectedFPS) {
            activeFPS = *selectedFPS;
        } else {
            activeFPS = fps;
        }
    }

    // A stream that paints its own pictures makes them at the delivered size at once.
    void paintAtDeliverySize() {
        if (!stream) {
            return;
        }
        // Uses the same deliveredSize() as frameArrived(), so that a picture painted at this size
        // needs no further scaling.
        const std::uint64_t area = deliveryArea.load();
        const auto [w, h] = deliveredSize(activeFormatWidth, activeFormatHeight, int(area >> 32),
                                          int(area & 0xffffffffu));
        const bool own = w == activeFormatWidth && h == activeFormatHeight;
        // Zero by zero stands for the camera's own size.
        stream->setPaintedSize(own ? 0 : w, own ? 0 : h);
    }

    void startStream() {
        // Before start(), so that the first picture is already painted at the delivered size.
        paintAtDeliverySize();
        // Copied into the callback: frames carry the generation they were started under, even if a
        // teardown happens before they are delivered.
        const std::uint64_t current = generation.load();
        // Impl owns the stream, so a strong reference in the stream's callbacks could form a cycle
        // that keeps both alive.
        std::weak_ptr<Impl> weak = weak_from_this();
        stream->start(
            [weak, current](const VideoFrame& frame) {
                if (auto self = weak.lock()) {
                    self->frameArrived(frame, current);
                }
            },
            [weak](const VideoError& error) {
                // The capture carries on without frames; the preview engine's watch sees that.
                if (auto self = weak.lock()) {
                    self->setDeviceError(error);
                }
                captureLog().error("Camera stream ended: {}", error.what());
            });
    }

    PixelBufferRef bufferFor(int frameWidth, int frameHeight) {
        std::lock_guard lock(poolMutex);
        try {
            // A pool serves a single size, so it is rebuilt when the delivery area or the frame
            // size changes the result.
            if (!pool || pool->width() != frameWidth || pool->height() != frameHeight) {
                pool =
                    std::make_unique<PixelBufferPool>(frameWidth, frameHeight, pixelFormatBGRA, 3);
            }
            return pool->makeBuffer();
        } catch (const CaptureError&) {
            // A pool that cannot supply a buffer costs this one frame, not the stream.
            return nullptr;
        }
    }

    // On the stream's thread.
    void frameArrived(const VideoFrame& frame, std::uint64_t frameGeneration) {
        // An earlier frame still waits on the queue, so this one is dropped before any conversion
        // work is spent on it.
        if (alwaysDiscardsLateVideoFrames && pending.load() > 0) {
            return;
        }
        const std::uint64_t area = deliveryArea.load();
        const auto [deliveredWidth, deliveredHeight] =
            deliveredSize(frame.width, frame.height, int(area >> 32), int(area & 0xffffffffu));
        PixelBufferRef buffer = bufferFor(deliveredWidth, deliveredHeight);
        // A frame that gives no picture is dropped, as a sample without an image buffer.
        if (!buffer || !platform::convertScaledToBGRA(frame, buffer->data(), buffer->bytesPerRow(), deliveredWidth,
                                                      deliveredHeight, scratch)) {
            return;
        }
        // Counted before queuing, since the job may run at once and its decrement must not come
        // first.
        ++pending;
        auto self = shared_from_this();
        const bool queued = sharedQueue().async([self, buffer, frame, frameGeneration] {
            // Lowered before delivery, so one new frame can queue up while the delegate is still
            // busy with this one.
            --self->pending;
            self->deliver(buffer, frame, frameGeneration);
        });
        if (!queued) {
            // A job that was refused will not run, so its count is taken back here. Otherwise
            // pending would stay above zero and, with late frames discarded, no frame would pass
            // again.
            --pending;
        }
    }

    // `frame` only for its size, time and mirroring: its pixels are gone by now.
    void deliver(const PixelBufferRef& buffer, const VideoFrame& frame, std::uint64_t frameGeneration) {
        // Between queuing and now the capture may have been destroyed, stopped or restarted; in
        // each case the frame is dropped.
        if (!owner || frameGeneration != generation.load() || !camera) {
            return;
        }
        // Ahead of the frame, so the delegate knows the source before it gets the picture.
        publishDiagnosticsIfNeeded(*buffer, frame);
        if (auto target = currentDelegate()) {
            target->cameraCaptureDidOutput(*owner, buffer, frame.timestamp);
        }
    }

    void publishDiagnosticsIfNeeded(const PixelBuffer& buffer, const VideoFrame& frame) {
        const bool mirrored = frame.mirrored;
        CameraSourceDiagnostics next;
        next.deviceName = cameraInfo.name;
        next.deviceUniqueID = cameraInfo.uniqueID;
        next.devicePosition = CameraSourceDiagnostics::positionName(cameraInfo.position);
        next.pixelFormat = buffer.pixelFormat();
        // The camera's frame size: a stream that paints its pictures may make them smaller.
        next.frameWidth = activeFormatWidth > 0 ? activeFormatWidth : frame.width;
        next.frameHeight = activeFormatHeight > 0 ? activeFormatHeight : frame.height;
        next.requestedWidth = width;
        next.requestedHeight = height;
        next.requestedFPS = fps;
        next.activeFormatWidth = activeFormatWidth;
        next.activeFormatHeight = activeFormatHeight;
        next.activeFPS = activeFPS;
        next.connectionMirrored = mirrored;
        next.processingOrigin = std::string(CameraSourceContract::processingOrigin);
        next.displayMirroring = std::string(CameraSourceContract::displayMirroring);
        {
            // The lock covers only the comparison and the store. The delegate is called after it
            // is released, and only when something differs from the last report.
            std::lock_guard lock(mutex);
            if (diagnostics == next) {
                return;
            }
            diagnostics = next;
        }
        if (auto target = currentDelegate()) {
            target->cameraCaptureDidUpdateSourceDiagnostics(*owner, next);
        }
    }
};

CameraCapture::CameraCapture(std::optional<std::string> cameraID, int width, int height, int fps,
                             bool alwaysDiscardsLateVideoFrames, Excludes excluding,
                             platform::VideoDeviceSource& devices)
    : impl_(std::make_shared<Impl>(std::move(cameraID), width, height, fps,
                                   alwaysDiscardsLateVideoFrames, std::move(excluding), devices)) {
    // A plain pointer, set before any job can be queued and cleared by the destructor.
    impl_->owner = this;
}

CameraCapture::~CameraCapture() {
    auto impl = impl_;
    const auto finish = [impl] {
        impl->teardown();
        impl->owner = nullptr;
    };
    // Waiting on the queue from within itself would not end, so there the work runs directly, as
    // it does when the queue refuses the job. Once this returns, owner is null and later jobs no
    // longer call the delegate with a dead capture.
    if (sharedQueue().isCurrent() || !sharedQueue().sync(finish)) {
        finish();
    }
}

void CameraCapture::setDelegate(std::weak_ptr<CameraCaptureDelegate> delegate) {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

std::shared_ptr<CameraCaptureDelegate> CameraCapture::delegate() const {
    return impl_->currentDelegate();
}

void CameraCapture::setDeliveryArea(int width, int height) {
    const bool none = width < 1 || height < 1;
    // An area below 1 in either direction is stored as 0, meaning the camera's own size. 1280 by
    // 720 is stored as 1280 in the upper 32 bits and 720 in the lower.
    impl_->deliveryArea.store(none ? 0 : std::uint64_t(std::uint32_t(width)) << 32 | std::uint32_t(height));
    // Frames pick up the new area from the atomic by themselves; only the stream's painted size
    // needs the queue, because the stream belongs to it.
    sharedQueue().async([impl = impl_] { impl->paintAtDeliverySize(); });
}

std::pair<int, int> CameraCapture::deliveredSize(int width, int height, int areaWidth, int areaHeight) {
    // Frames are only ever made smaller: 640 by 480 in an area of 1280 by 720 stays as it is, and
    // so does a frame without a valid area.
    if (width < 1 || height < 1 || areaWidth < 1 || areaHeight < 1 || (width <= areaWidth && height <= areaHeight)) {
        return {width, height};
    }
    return fitInside(width, height, areaWidth, areaHeight);
}

void CameraCapture::start() {
    // Returns at once; failures reach the delegate later, on the shared queue. The job holds Impl,
    // not this object.
    sharedQueue().async([impl = impl_] { impl->startOnQueue(); });
}

void CameraCapture::stop() {
    sharedQueue().async([impl = impl_] { impl->teardown(); });
}

// A copy of the last published state, which stays available after stop().
std::optional<CameraSourceDiagnostics> CameraCapture::sourceDiagnostics() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->diagnostics;
}

std::optional<platform::VideoError> CameraCapture::lastDeviceError() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->deviceError;
}

// One queue for all captures: a teardown queued by one finishes before a start queued later by
// another, so the two do not overlap on a device.
platform::SerialQueue& CameraCapture::sharedQueue() {
    static platform::SerialQueue queue("com.revudizer.dorediz.camera-capture",
                                       platform::QueuePriority::userInteractive);
    return queue;
}

// Reduces each format to its best rate for the target and then sorts the formats. For 1280x720 at
// 30, a 1280x720 format at 30 beats 1920x1080 at 30, but if it reaches only 10, the 1920x1080 one
// wins. Formats without rates are left out.
std::optional<CameraCapture::FormatChoice> CameraCapture::bestFormatAndFPS(
    const std::vector<VideoFormat>& formats, int width, int height, int fps) {
    const double target = fps;
    struct Candidate {
        std::size_t index;
        double rate;
        FrameDuration duration;
        bool covers;
        std::int64_t area;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const VideoFormat& format = formats[i];
        if (format.rateRanges.empty()) {
            continue;
        }
        const platform::FrameRateRange* range = nullptr;
        for (const auto& r : format.rateRanges) {
            // Among the ranges that begin at or below the target, the one that comes closest to it
            // wins. For a target of 30, 5-15 yields 15 and 15-60 yields 30, so the second is
            // taken.
            if (r.minRate <= target &&
                (!range || std::min(target, r.maxRate) > std::min(target, range->maxRate))) {
                range = &r;
            }
        }
        if (!range) {
            for (const auto& r : format.rateRanges) {
                if (!range || r.maxRate > range->maxRate) {
                    range = &r;
                }
            }
        }
        const double rate = std::min(target, range->maxRate);
        FrameDuration duration;
        // At the edge of a range the device's own duration is used, which avoids rounding a rate
        // such as 30000/1001. In between, the fraction is built: 24 within 15-30 becomes
        // 1000000/24000000 s. The 32-bit denominator holds rates up to about 2147.
        if (range->maxRate <= rate) {
            duration = range->minFrameDuration;
        } else if (rate <= range->minRate) {
            duration = range->maxFrameDuration;
        } else {
            duration = FrameDuration{1'000'000, std::int32_t(std::lround(rate * 1'000'000))};
        }
        // Widened to 64 bits before multiplying, so large sizes cannot overflow int.
        candidates.push_back({i, rate, duration, format.width >= width && format.height >= height,
                              std::int64_t(format.width) * format.height});
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    // Formats that cover the requested size come first, then higher rates. Stable, so equal
    // formats keep the device's order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         if (a.covers != b.covers) {
                             return a.covers;
                         }
                         if (a.rate != b.rate) {
                             return a.rate > b.rate;
                         }
                         // When both cover the request, the smaller one wastes less; when neither
                         // does, the larger one comes closer to it.
                         return a.covers ? a.area < b.area : a.area > b.area;
                     });
    const Candidate& first = candidates.front();
    // The floor of 1 applies to the reported rate only; the duration is passed on unchanged.
    return FormatChoice{first.index, first.duration, std::max(first.rate, 1.0)};
}

CameraCapture::Preset CameraCapture::preferredPreset(int width, int height) {
    if (width == 1280 && height == 720) {
        return Preset::hd1280x720;
    }
    if (width == 1920 && height == 1080) {
        return Preset::hd1920x1080;
    }
    return Preset::high;
}

std::optional<std::size_t> CameraCapture::presetFormat(const std::vector<VideoFormat>& formats,
                                                       Preset preset) {
    if (formats.empty()) {
        return std::nullopt;
    }
    // Any other preset leaves 0 by 0, which no real format matches, so the search ends with the
    // largest one.
    const int w = preset == Preset::hd1280x720 ? 1280 : preset == Preset::hd1920x1080 ? 1920 : 0;
    const int h = preset == Preset::hd1280x720 ? 720 : preset == Preset::hd1920x1080 ? 1080 : 0;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (formats[i].width == w && formats[i].height == h) {
            return i;
        }
        // Strictly greater, so the first of several equally large formats is kept.
        if (std::int64_t(formats[i].width) * formats[i].height >
            std::int64_t(formats[largest].width) * formats[largest].height) {
            largest = i;
        }
    }
    return largest;
}

std::string CameraCapture::errorCodeText(int code) {
    return fmt::format("errno {}", code);
}

// Repacks the device's description for ranking. Formats play no part here, so a camera is chosen
// before its formats are looked at.
CameraCandidate CameraCapture::candidate(const platform::VideoDeviceInfo& device) {
    V4l2DeviceIdentity identity;
    identity.stableId = device.uniqueID;
    identity.card = device.name;
    identity.busInfo = device.busInfo;
    identity.driver = device.driver;
    identity.udevBus = device.udevBus;
    identity.removable = device.removable;
    return CameraCandidate::fromV4l2(identity);
}

}  // namespace dorediz::core
