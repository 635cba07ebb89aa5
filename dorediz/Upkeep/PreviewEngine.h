#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizCore/Background/BackgroundStage.h"
#include "DoredizCore/Capture/CameraCapture.h"
#include "DoredizCore/Control/CameraPortal.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Surfaces/FrameDisplay.h"
#include "dorediz/Upkeep/PreviewPipeline.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/video/VideoDevice.h"

namespace dorediz::upkeep {

// The app's own camera preview: captures the selected real camera (never the virtual one),
// runs it through the camera service's stages in a PreviewPipeline and shows the result on
// `display()`, whose surfaces the views attach.
//
// begin() starts a new generation, asks for camera access and starts the capture; frames
// and failures of an earlier generation are dropped. A one-second watchdog, running while a
// capture exists, replaces a pipeline whose render is stuck for over 3 s (three times per
// start by the model, then the preview fails) and restarts a capture that delivers nothing
// for 2 s, or 4 s after a start (three times in a row, then the preview is stalled).
// Main thread only.
class PreviewEngine final : public model::PreviewEngine {
  public:
    struct State {
        enum class Kind { idle, starting, running, stalled, permissionDenied, failed };
        Kind kind = Kind::idle;
        std::string message;  // failed only
        static State failed(std::string message) { return {Kind::failed, std::move(message)}; }
        bool operator==(const State&) const = default;
    };
    using FrameSize = PreviewPipeline::Size;

    // A pipeline replaced while its render hangs may outlive the engine until the render
    // ends: the clock and the defaults must outlive both.
    struct Environment {
        platform::Clock* clock = nullptr;                // default Clock::system()
        platform::VideoDeviceSource* devices = nullptr;  // default systemVideoDevices()
        platform::Defaults* defaults = nullptr;          // the app's; default its own
        std::filesystem::path overlayChannel;            // default OverlayFrameChannel::defaultURL()
        std::string build;                               // default BackgroundStrikes::currentBuild()
        // The camera service's device identifier, so its camera is never captured.
        std::string virtualCameraID;
        // Camera access is judged by the capture nodes here; a question goes to the desktop's
        // camera portal on this bus (none: the session bus).
        std::filesystem::path deviceFolder = "/dev";
        std::optional<std::string> portalBus;
        core::BackgroundStage::Options background;
        // Where log lines go; default previewLogger().
        std::function<void(platform::LogLevel, std::string_view)> log;
    };

    static constexpr int captureWidth = 1920;
    static constexpr int captureHeight = 1080;
    static constexpr int captureFPS = 30;
    static constexpr platform::Clock::Duration watchdogInterval = std::chrono::seconds(1);
    static constexpr platform::Clock::Duration stuckRenderAfter = std::chrono::seconds(3);
    static constexpr platform::Clock::Duration stalledAfter = std::chrono::seconds(2);
    static constexpr platform::Clock::Duration firstFrameWithin = std::chrono::seconds(4);
    static constexpr int maxStallRestarts = 3;
    static constexpr int maxRenderRestarts = 3;
    static constexpr std::string_view stoppedDrawingMessage =
        "The preview stopped drawing. Turn Preview off and on in the View menu.";

    PreviewEngine();
    explicit PreviewEngine(Environment environment);
    ~PreviewEngine() override;
    PreviewEngine(const PreviewEngine&) = delete;
    PreviewEngine& operator=(const PreviewEngine&) = delete;

    // Published. The camera picture's size (whatever size the surfaces are shown it at).
    model::Observable<std::optional<FrameSize>> frameSize;
    model::Observable<State> state;

    surfaces::FrameDisplay& display() { return display_; }
    bool overlayEnabled() const { return overlayEnabled_; }
    core::CameraLayout cameraLayout() const { return cameraLayout_; }
    const core::BackgroundSetting& background() const { return background_; }
    const std::optional<std::string>& cameraID() const { return cameraID_; }
    int renderRestarts() const { return renderRestarts_; }
    int stallRestarts() const { return stallRestarts_; }
    bool capturing() const { return capture_ != nullptr; }
    bool watchdogRunning() const { return watchdog_.isPending(); }
    PreviewPipeline& pipeline() { return *pipeline_; }

    // --- The model's preview driving. Each setter also reaches the current pipeline.
    void setOverlayEnabled(bool on) override;
    void setCameraLayout(core::CameraLayout layout) override;
    void setBackground(const core::BackgroundSetting& background) override;
    void resetRestartCounters() override;
    // Starts, or restarts, the preview on a camera.
    void begin(const std::string& cameraID) override;
    void pause(model::PreviewPauseReason reason) override;
    // Stops the preview and clears the display.
    void stop();

    // The pipeline's frame delivery, on the main thread: a frame of another generation is
    // dropped. Public for the benchmark, which times it.
    void deliver(const core::PixelBufferRef& frame, const PreviewPipeline::Generation& generation,
                 FrameSize picture);

  private:
    // The frame a pipeline handed over that the main thread has not taken yet.
    struct WaitingFrame {
        std::mutex lock;
        core::PixelBufferRef frame;
        PreviewPipeline::Generation generation;
        FrameSize picture;
        bool posted = false;  // a delivery is queued on the main thread
    };

    std::shared_ptr<PreviewPipeline> makePipeline();
    void wire(PreviewPipeline& pipeline);
    void failed(const std::string& message, const PreviewPipeline::Generation& generation);
    // Tells the pipeline and the capture the area the largest surface paints the preview in.
    void showArea();
    void ensureCameraAccess(const std::string& cameraID, std::function<void(bool)> done);
    void startCapture(const std::string& cameraID, const PreviewPipeline::Generation& generation);
    void stopCapture();
    void startWatchdog();
    void armWatchdog();
    void checkForStall();
    void recoverFromStuckRender();
    void restartAfterStall(const std::string& cameraID);
    // Drops a pipeline once its queue is free, on the main thread.
    static void retire(std::shared_ptr<PreviewPipeline> pipeline);
    void report(const std::string& reason);
    void log(platform::LogLevel level, std::string_view message) const;

    platform::Clock& clock_;
    platform::VideoDeviceSource& devices_;
    Environment environment_;
    surfaces::FrameDisplay display_;
    bool overlayEnabled_ = true;
    core::CameraLayout cameraLayout_ = core::CameraLayout::full;
    core::BackgroundSetting background_ = core::BackgroundSetting::none();
    std::unique_ptr<core::CameraCapture> capture_;
    std::shared_ptr<PreviewPipeline> pipeline_;
    std::optional<std::string> cameraID_;
    std::optional<platform::Clock::TimePoint> startedAt_;
    platform::MainTimer watchdog_;
    int renderRestarts_ = 0;
    int stallRestarts_ = 0;
    std::unique_ptr<core::CameraPortal> portal_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::upkeep
