#include "dorediz/Upkeep/PreviewPipeline.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "DoredizCore/Background/BackgroundStrikes.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Imaging/CaptureError.h"
#include "DoredizCore/Imaging/FitInside.h"
#include "DoredizCore/Imaging/QuickScale.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Uuid.h"

namespace dorediz::upkeep {

const platform::Log& previewLogger() {
    static const platform::Log log("com.revudizer.dorediz", "preview");
    return log;
}

namespace {

platform::Defaults& strikesDefaults(platform::Defaults* given) {
    if (given) {
        return *given;
    }
    static platform::Defaults standard("com.revudizer.dorediz");
    return standard;
}

}  // namespace

PreviewPipeline::PreviewPipeline(const Environment& environment)
    : clock_(environment.clock ? *environment.clock : platform::Clock::system()),
      currentGeneration_(platform::makeUuid()),
      compositor_(environment.overlayChannel.empty() ? core::OverlayFrameChannel::defaultURL()
                                                     : environment.overlayChannel,
                  clock_),
      backgroundStage_(std::make_unique<core::BackgroundStage>(
          core::BackgroundStrikes(strikesDefaults(environment.defaults),
                                  environment.build.empty() ? core::BackgroundStrikes::currentBuild()
                                                            : environment.build),
          environment.background)),
      processQueue_(std::make_unique<platform::SerialQueue>(
          "com.revudizer.dorediz.preview", platform::QueuePriority::userInteractive, clock_)) {
    // The stage reports on the processing queue with its lock held: hop to the main thread.
    compositor_.setOnOverlayObserved([this](const core::OverlayCompositeStage::Observation& seen) {
        platform::MainThread::post([weak = weak_from_this(), seen] {
            if (std::shared_ptr<PreviewPipeline> self = weak.lock(); self && self->onOverlayObserved) {
                self->onOverlayObserved(seen);
            }
        });
    });
}

PreviewPipeline::~PreviewPipeline() {
    // A render under way finishes; frames still queued are dropped.
    processQueue_->shutdown(platform::SerialQueue::Shutdown::drop);
}

void PreviewPipeline::setOverlayWanted(bool wanted) {
    std::lock_guard lock(lock_);
    overlayWanted_ = wanted;
}

void PreviewPipeline::setCameraLayout(core::CameraLayout layout) {
    std::lock_guard lock(lock_);
    cameraLayout_ = layout;
}

void PreviewPipeline::setShownArea(Size area) {
    std::lock_guard lock(lock_);
    shownArea_ = {std::max(area.width, 0), std::max(area.height, 0)};
}

PreviewPipeline::Size PreviewPipeline::shownSize(Size picture, Size area) {
    // Beyond 4K nothing is gained: a surface that large scales the frame up itself.
    constexpr int widest = 3840, tallest = 2160;
    if (picture.width < 1 || picture.height < 1 || area.width < 1 || area.height < 1) {
        return picture;
    }
    const auto [width, height] =
        core::fitInside(picture.width, picture.height, std::min(area.width, widest), std::min(area.height, tallest));
    return {width, height};
}

void PreviewPipeline::setBackground(const core::BackgroundSetting& setting) {
    {
        std::lock_guard lock(lock_);
        background_ = setting;
    }
    if (setting.mode() == core::BackgroundMode::none) {
        processQueue_->async([this, setting] { backgroundStage_->prepare(setting); });
    }
}

PreviewPipeline::Generation PreviewPipeline::beginGeneration() {
    Generation generation = platform::makeUuid();
    {
        std::lock_guard lock(lock_);
        currentGeneration_ = generation;
        currentCapture_ = nullptr;
        lastRendered_.reset();
    }
    processQueue_->async([this] { backgroundStage_->reset(); });
    return generation;
}

void PreviewPipeline::releaseBackground() {
    processQueue_->async([this] { backgroundStage_->prepare(core::BackgroundSetting::none()); });
}

PreviewPipeline::Generation PreviewPipeline::currentGeneration() const {
    std::lock_guard lock(lock_);
    return currentGeneration_;
}

bool PreviewPipeline::adopt(const core::CameraCapture& capture, const Generation& generation) {
    std::lock_guard lock(lock_);
    if (currentGeneration_ != generation) {
        return false;
    }
    currentCapture_ = &capture;
    return true;
}

PreviewPipeline::Stamps PreviewPipeline::stamps() const {
    std::lock_guard lock(lock_);
    return {renderStarted_, lastRendered_};
}

void PreviewPipeline::cameraCaptureDidOutput(core::CameraCapture& capture,
                                             const core::PixelBufferRef& frame,
                                             platform::Clock::TimePoint) {
    Taken taken;
    {
        std::lock_guard lock(lock_);
        // One frame at a time: a frame that comes while the last one renders is dropped, not
        // queued, so the preview never falls behind the camera.
        if (renderStarted_ || currentCapture_ != &capture) {
            return;
        }
        renderStarted_ = clock_.uptime();
        taken = {overlayWanted_, cameraLayout_, background_, currentGeneration_, shownArea_, {}};
    }
    // Published before the frame: the camera's own size, whatever size the frame comes at.
    const std::optional<core::CameraSourceDiagnostics> source = capture.sourceDiagnostics();
    taken.picture = source ? Size{source->frameWidth, source->frameHeight} : Size{frame->width(), frame->height()};
    processQueue_->async([weak = weak_from_this(), frame, taken = std::move(taken)] {
        if (std::shared_ptr<PreviewPipeline> self = weak.lock()) {
            self->render(frame, taken);
        }
    });
}

void PreviewPipeline::render(const core::PixelBufferRef& camera, const Taken& taken) {
    core::PixelBufferRef frame = camera;
    try {
        frame = backgroundStage_->apply(camera, taken.background);
    } catch (const std::exception&) {
        frame = camera;  // shown without the effect this once
    }
    try {
        const double uptime =
            std::chrono::duration<double>(clock_.uptime().time_since_epoch()).count();
        frame = stripStage_.apply(frame, taken.layout, uptime);
    } catch (const std::exception&) {
    }
    // At the size shown, so the overlay is blended only over the pixels that are shown. The
    // capture's own buffer is used as it is when it has that size: its pool hands out only
    // buffers nobody holds, so it never writes this one again. A stage's output is copied, as
    // the stage may read it again.
    const Size size = shownSize({frame->width(), frame->height()}, taken.shownArea);
    core::PixelBufferRef result =
        frame == camera && size == Size{frame->width(), frame->height()} ? frame : scaled(frame, size);
    if (result && taken.overlay) {
        try {
            compositor_.compositeInPlace(result);
        } catch (const std::exception&) {
            // shown without the overlay
        }
    }
    {
        std::lock_guard lock(lock_);
        renderStarted_.reset();
        if (result) {
            lastRendered_ = clock_.uptime();
        }
    }
    if (result && onFrame) {
        onFrame(result, taken.generation, taken.picture);
    }
}

void PreviewPipeline::cameraCaptureDidFail(core::CameraCapture& capture,
                                           const core::CaptureError& error) {
    std::optional<Generation> generation;
    {
        std::lock_guard lock(lock_);
        if (currentCapture_ == &capture) {
            generation = currentGeneration_;
        }
    }
    if (generation && onFailure) {
        onFailure(error.description(), *generation);
    }
}

core::PixelBufferRef PreviewPipeline::scaled(const core::PixelBufferRef& source, Size size) {
    if (!source) {
        return nullptr;
    }
    std::shared_ptr<core::PixelBufferPool> buffers = pool(size.width, size.height);
    if (!buffers) {
        return nullptr;
    }
    core::PixelBufferRef output;
    try {
        output = buffers->makeBuffer();
    } catch (const std::exception&) {
        return nullptr;
    }
    if (size == Size{source->width(), source->height()}) {
        output->copyPixels(*source);
        return output;
    }
    // Every frame is scaled: the cheap filter, on this queue alone.
    if (!core::quickScale(*source, *output)) {
        return nullptr;
    }
    return output;
}

std::shared_ptr<core::PixelBufferPool> PreviewPipeline::pool(int width, int height) {
    if (copyPool_ && copyPoolDims_ == std::pair{width, height}) {
        return copyPool_;
    }
    try {
        copyPool_ = std::make_shared<core::PixelBufferPool>(width, height, core::pixelFormatBGRA,
                                                            copyPoolMinimum);
    } catch (const std::exception&) {
        copyPool_.reset();  // no pool: the next frame tries again
    }
    copyPoolDims_ = std::pair{width, height};
    return copyPool_;
}

}  // namespace dorediz::upkeep
