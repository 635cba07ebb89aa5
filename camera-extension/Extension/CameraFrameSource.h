#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DoredizCore/Capture/CameraDiscovery.h"
#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayMonitorWriter.h"
#include "DoredizCore/Control/BackgroundSetting.h"
#include "DoredizCore/Control/CameraAccessResponder.h"
#include "DoredizCore/Imaging/PixelBufferPool.h"
#include "DoredizCore/Pipeline/CameraLayout.h"
#include "DoredizCore/Pipeline/CameraStripStage.h"
#include "DoredizCore/Pipeline/FrameResizeStage.h"
#include "DoredizCore/Pipeline/OutputBufferPool.h"
#include "DoredizCore/Pipeline/OutputPacer.h"
#include "DoredizCore/Pipeline/OverlayCompositeStage.h"
#include "DoredizCore/Recording/CleanVideoRecorder.h"
#include "camera-extension/Extension/CaptureIssue.h"
#include "camera-extension/Extension/FrameStages.h"
#include "camera-extension/Extension/StreamFrameSource.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"
#include "platform/video/VideoDevice.h"

namespace dorediz::core {
class BackgroundStage;
class ControlConfigPoller;
}  // namespace dorediz::core

namespace dorediz::camera {

class ActivityStore;
class CameraStreamSource;
struct ExtensionServices;

// The engine of one streaming period: it captures the user's real camera (the one the
// settings choose, at a format that serves what the clients receive), keeps that capture
// configured and rebuilds it with a back-off when it fails or stalls, and composes every
// output frame on its own processing queue: pacing, resize, background effect, clean-video
// hand-off, camera strip, overlay, monitor copy, send. Without camera frames it fills with
// held or repeated frames and, after 2 s, with status cards; a failed composition becomes a
// black frame.
class CameraFrameSource final : public StreamFrameSource {
  public:
    // What the frame source works with; the service fills it from its singletons
    // (forService), tests with their own.
    struct Environment {
        ActivityStore* activity = nullptr;
        core::ControlConfigPoller* settings = nullptr;
        // The service's shared stage; none passes frames through unchanged.
        std::shared_ptr<BackgroundEffect> background;
        platform::VideoDeviceSource* devices = nullptr;
        std::string virtualCameraID;
        // Whether this process may use a camera; none counts as authorised.
        core::CameraAccessResponder::AuthorizationFunction authorization;
        std::filesystem::path overlayChannelURL;
        std::filesystem::path monitorDirectory;
        // The calls folder whose lease asks for clean video; empty records nothing.
        std::filesystem::path callsFolder;
        // One queue for every frame source's capture work.
        platform::SerialQueue* captureQueue = nullptr;
        platform::Clock* clock = nullptr;

        // The camera service's own: its settings poller, background stage, camera list,
        // camera portal, channels and the shared capture queue.
        static Environment forService(ExtensionServices& services, ActivityStore& activity);
    };

    struct CaptureState {
        std::string cameraID;
        std::int32_t width = 0;
        std::int32_t height = 0;
        double fps = 0;
        bool operator==(const CaptureState&) const = default;
    };

    struct FormatAndFPS {
        std::size_t index = 0;  // into the device's format list
        double fps = 0;
        platform::FrameDuration frameDuration;
        bool operator==(const FormatAndFPS&) const = default;
    };

    static constexpr double pollInterval = 0.25;
    static constexpr double noFrameRebuildAfter = 4.0;
    static constexpr double effectsCheckEvery = 5.0;
    static constexpr double cardAfter = 2.0;
    static constexpr double holdAfterReconfiguration = 6.0;
    static constexpr double inPlaceAfterRepeat = 2.0;
    static constexpr int publishFailuresToReport = 30;

    CameraFrameSource(CameraStreamSource& stream, Environment environment);
    // Stops the period if it still runs.
    ~CameraFrameSource() override;
    CameraFrameSource(const CameraFrameSource&) = delete;
    CameraFrameSource& operator=(const CameraFrameSource&) = delete;

    void start() override;
    // Tears the capture down and stops the output clock; returns once no frame of this source
    // is being composed or sent any more.
    void stop() override;
    void outputDidChange() override;

    // The capture format for a wanted output: per format the rate range that comes closest to
    // `fps` from below (else the fastest), then CameraFormatCatalog::captureChoice by size.
    static std::optional<FormatAndFPS> bestFormatAndFPS(
        const std::vector<platform::VideoFormat>& formats, std::int32_t width, std::int32_t height,
        double fps);
    // The wait after `failureStreak` consecutive failures: 0.5 s doubling up to 30 s.
    static double retryDelay(int failureStreak);

    // Waits until the capture and processing queues, and the clean video's and the monitor's
    // writers, have run what is queued (tests).
    void waitUntilIdle();

    // Test views, read on the queues that own them.
    std::optional<CaptureIssue> currentIssue();
    int failureStreak();
    std::optional<CaptureState> configured();
    std::optional<CaptureState> configuredFor();
    int publishFailures();

  private:
    struct CapturedFrame {
        core::PixelBufferRef buffer;
        platform::Clock::TimePoint timestamp;
        double arrivedAt = 0;
    };
    struct OutputKey {
        std::int32_t width = 0;
        std::int32_t height = 0;
        core::CameraLayout layout = core::CameraLayout::full;
        bool overlayEnabled = false;
        std::optional<core::OverlayCompositeStage::CanvasKey> canvas;
        core::BackgroundSetting background;
        bool operator==(const OutputKey&) const = default;
    };
    struct LastOutput {
        OutputKey key;
        core::PixelBufferRef source;
        core::PixelBufferRef buffer;
        bool settled = false;
    };
    class ConfigurationError;

    // Capture queue.
    void startCapture();
    void stopCapture();
    void schedulePoll();
    void pollTick();
    void attemptConfiguration();
    void configureIfNeeded();
    void startSession();
    void stopSession();
    void removeSession();
    void setCurrentIssue(std::optional<CaptureIssue> issue);
    void logEffectsIfChanged();
    void frameCaptured(const core::PixelBufferRef& buffer, platform::Clock::TimePoint timestamp,
                       std::uint64_t generation);
    std::optional<std::string> selectedCameraID();

    // Stream thread.
    void frameDelivered(const platform::VideoFrame& frame, std::uint64_t generation);

    // Processing queue.
    void startClock();
    void stopClock();
    void armClock();
    void clockFired();
    void handleArrival();
    void publish(const CapturedFrame& frame, bool repeated);
    void compose(const CapturedFrame& frame, bool repeated);
    void publishBlackFrame();
    void publishStatusCard(const StatusCardText& card);
    void send(const core::PixelBufferRef& buffer);
    void announceHeight(std::int64_t height);
    void updateFrameDuration();
    double frameDurationSeconds() const;

    // Any queue.
    void logOnce(std::string message);
    double uptimeSeconds() const;

    static std::shared_ptr<core::PixelBufferPool> makePool(std::int32_t width, std::int32_t height);

    CameraStreamSource& stream_;
    Environment environment_;
    platform::Clock& clock_;
    platform::SerialQueue& captureQueue_;
    ActivityStore& activity_;

    // Stages, each guarding its own state.
    core::FrameResizeStage resizeStage_;
    core::CameraStripStage stripStage_;
    core::OverlayCompositeStage overlayStage_;
    std::unique_ptr<core::CleanVideoRecorder> cleanVideo_;
    core::OverlayChannelControl channelControl_;
    std::unique_ptr<core::OverlayMonitorWriter> monitor_;

    // Announce queue's caller state (processing queue).
    std::int64_t announcedHeight_ = 0;
    double announcedAt_;

    // The single hand-off slot.
    std::mutex arrivalLock_;
    std::optional<CapturedFrame> arrival_;
    bool arrivalScheduled_ = false;

    // Processing queue.
    core::OutputPacer pacer_;
    platform::TimerHandle clockTimer_;
    bool running_ = false;
    double startedAt_ = 0;
    double lastRepeatAt_;
    std::optional<CapturedFrame> lastSource_;
    bool lastSourceDrawnOn_ = false;
    std::optional<double> lastSourceAt_;
    std::optional<std::pair<int, int>> lastSourceSize_;
    double holdUntil_ = 0;
    std::optional<CaptureIssue> cardIssue_;
    std::optional<LastOutput> lastOutput_;
    int publishFailures_ = 0;
    std::shared_ptr<core::PixelBufferPool> blackPool_;
    std::shared_ptr<core::PixelBufferPool> cardPool_;
    core::PixelBufferRef cardImage_;
    std::optional<std::string> cardImageKey_;

    // Capture queue.
    std::optional<core::CameraDiscovery> discovery_;
    platform::CaptureDeviceRef device_;
    std::unique_ptr<platform::CaptureStream> session_;  // the session's input and output
    bool sessionRunning_ = false;
    std::optional<CaptureState> configured_;
    std::optional<CaptureState> configuredFor_;
    bool shouldPoll_ = false;
    bool captureStopped_ = false;
    platform::TimerHandle pollTimer_;
    int failureStreak_ = 0;
    platform::Clock::WallTime retryAt_{};
    std::optional<std::string> retryCameraID_;
    platform::Clock::WallTime lastCapturedFrameAt_{};
    platform::Clock::WallTime lastRebuildAt_{};
    platform::Clock::WallTime lastEffectsCheckAt_{};
    std::optional<std::string> loggedEffects_;
    std::optional<CaptureIssue> currentIssue_;

    // Stream thread: frames converted to BGRA, at most one waiting for the capture queue.
    core::OutputBufferPool capturePool_{4};
    std::atomic<int> framesInFlight_{0};
    std::atomic<std::uint64_t> sessionGeneration_{0};

    // Log queue.
    std::optional<std::string> lastLoggedError_;

    bool stopped_ = false;  // stop() ran (caller's thread)

    // Last: joined before the state their work touches goes away.
    platform::SerialQueue logQueue_;
    platform::SerialQueue announceQueue_;
    platform::SerialQueue processQueue_;
};

}  // namespace dorediz::camera
