#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "DoredizCore/Background/BackgroundStage.h"
#include "DoredizCore/Capture/CameraCapture.h"
#include "DoredizCore/Control/BackgroundSetting.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/PixelBufferPool.h"
#include "DoredizCore/Pipeline/CameraLayout.h"
#include "DoredizCore/Pipeline/CameraStripStage.h"
#include "DoredizCore/Pipeline/OverlayCompositeStage.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"
#include "platform/system/Log.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::upkeep {

// The "preview" log of the app's camera preview.
const platform::Log& previewLogger();

// The frame path of the app's camera preview: the capture's delegate, which runs each camera
// frame (the capture already scales it down to the area the surfaces paint it in) through the
// camera service's own stages (background, strip) on its processing queue, brings it to the
// size the surfaces paint it at (so they draw it pixel for pixel) in a buffer of its own,
// blends the overlay page onto that, and hands the finished frame to `onFrame`.
//
// Life of a frame: the capture's queue takes it (or drops it while a render runs or when it
// comes from a capture that is no longer current), the processing queue renders it, and
// `onFrame` gets it there with the generation it was taken under. The engine starts a new
// generation for every start, so whatever an earlier start still delivers can be told apart.
//
// `lock_` guards only the generation, the current capture, the render stamps and the
// per-frame settings, and is never held while rendering.
class PreviewPipeline final : public core::CameraCaptureDelegate,
                              public std::enable_shared_from_this<PreviewPipeline> {
  public:
    using Generation = std::string;  // a random 128-bit identifier as text
    struct Size {
        int width = 0;
        int height = 0;
        bool operator==(const Size&) const = default;
    };
    // The frame to show and the size of the camera picture it was scaled from.
    using FrameHandler = std::function<void(const core::PixelBufferRef&, const Generation&, Size picture)>;
    using FailureHandler = std::function<void(const std::string& message, const Generation&)>;
    using ObservationHandler = std::function<void(const core::OverlayCompositeStage::Observation&)>;

    struct Environment {
        platform::Clock* clock = nullptr;       // default Clock::system()
        std::filesystem::path overlayChannel;   // default OverlayFrameChannel::defaultURL()
        platform::Defaults* defaults = nullptr;  // the background strikes; required
        std::string build;                      // default BackgroundStrikes::currentBuild()
        core::BackgroundStage::Options background;
    };

    static constexpr int copyPoolMinimum = 3;

    explicit PreviewPipeline(const Environment& environment);
    ~PreviewPipeline() override;
    PreviewPipeline(const PreviewPipeline&) = delete;
    PreviewPipeline& operator=(const PreviewPipeline&) = delete;

    // Set before the first frame; called on the processing queue.
    FrameHandler onFrame;
    // Set before the capture starts; called on the capture's queue.
    FailureHandler onFailure;
    // Set before use; called on the main thread.
    ObservationHandler onOverlayObserved;

    // --- Called by the engine, on the main thread.
    void setOverlayWanted(bool wanted);
    void setCameraLayout(core::CameraLayout layout);
    // The area, in device pixels, the largest surface fits the preview into; empty when not
    // known. Frames are the picture fitted into it (its aspect kept), else the picture's own
    // size.
    void setShownArea(Size area);
    // What a picture of `picture`'s size becomes in `area`.
    static Size shownSize(Size picture, Size area);
    // Mode none also tells the stage at once, so it stops predicting; an effect is prepared
    // by the next frame.
    void setBackground(const core::BackgroundSetting& setting);
    // A fresh generation: no current capture, nothing rendered; the stage's per-call state
    // is reset in order with the frames.
    Generation beginGeneration();
    void releaseBackground();
    Generation currentGeneration() const;
    // Makes `capture` the current one when `generation` is still current; false otherwise.
    bool adopt(const core::CameraCapture& capture, const Generation& generation);

    struct Stamps {
        std::optional<platform::Clock::TimePoint> renderStarted;  // a render is running
        std::optional<platform::Clock::TimePoint> lastRendered;   // since the generation began
    };
    Stamps stamps() const;

    // The processing queue, "com.revudizer.dorediz.preview".
    platform::SerialQueue& processQueue() { return *processQueue_; }
    // The stage the pipeline renders the background with (tests and tools wait on its loads).
    core::BackgroundStage& backgroundStage() { return *backgroundStage_; }

    // --- The capture's callbacks.
    void cameraCaptureDidOutput(core::CameraCapture& capture, const core::PixelBufferRef& frame,
                                platform::Clock::TimePoint timestamp) override;
    void cameraCaptureDidFail(core::CameraCapture& capture, const core::CaptureError& error) override;

  private:
    struct Taken {
        bool overlay = true;
        core::CameraLayout layout = core::CameraLayout::full;
        core::BackgroundSetting background;
        Generation generation;
        Size shownArea;
        Size picture;  // the camera's own frame size
    };
    void render(const core::PixelBufferRef& camera, const Taken& taken);
    // `source` at `size` in a buffer of the pipeline's own; none when no buffer can be had.
    core::PixelBufferRef scaled(const core::PixelBufferRef& source, Size size);
    std::shared_ptr<core::PixelBufferPool> pool(int width, int height);

    platform::Clock& clock_;

    mutable std::mutex lock_;  // guards the fields up to shownArea_
    Generation currentGeneration_;
    const core::CameraCapture* currentCapture_ = nullptr;  // identity only, never called
    std::optional<platform::Clock::TimePoint> renderStarted_;
    bool overlayWanted_ = true;
    core::CameraLayout cameraLayout_ = core::CameraLayout::full;
    std::optional<platform::Clock::TimePoint> lastRendered_;
    core::BackgroundSetting background_ = core::BackgroundSetting::none();
    Size shownArea_;

    // Processing queue.
    std::shared_ptr<core::PixelBufferPool> copyPool_;
    std::optional<std::pair<int, int>> copyPoolDims_;
    core::OverlayCompositeStage compositor_;
    core::CameraStripStage stripStage_;
    std::unique_ptr<core::BackgroundStage> backgroundStage_;

    // Last: joined first, before the stages its work uses go away.
    std::unique_ptr<platform::SerialQueue> processQueue_;
};

}  // namespace dorediz::upkeep
