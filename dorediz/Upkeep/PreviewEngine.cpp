#include "dorediz/Upkeep/PreviewEngine.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "DoredizCore/Capture/CameraDiscovery.h"
#include "platform/runtime/MainThread.h"
#include "platform/video/SyntheticCamera.h"
#include "platform/video/SystemVideoDevices.h"

namespace dorediz::upkeep {

PreviewEngine::PreviewEngine() : PreviewEngine(Environment{}) {}

PreviewEngine::PreviewEngine(Environment environment)
    : clock_(environment.clock ? *environment.clock : platform::Clock::system()),
      devices_(environment.devices ? *environment.devices : platform::systemVideoDevices()),
      environment_(std::move(environment)) {
    platform::MainThread::assertCurrent("PreviewEngine");
    portal_ = std::make_unique<core::CameraPortal>(
        core::CameraDeviceAuthorization(environment_.deviceFolder), environment_.portalBus, clock_);
    pipeline_ = makePipeline();
    wire(*pipeline_);
}

PreviewEngine::~PreviewEngine() {
    lifetime_.end();
    stopCapture();
    portal_.reset();
    retire(std::move(pipeline_));
}

std::shared_ptr<PreviewPipeline> PreviewEngine::makePipeline() {
    PreviewPipeline::Environment environment;
    environment.clock = &clock_;
    environment.overlayChannel = environment_.overlayChannel;
    environment.defaults = environment_.defaults;
    environment.build = environment_.build;
    environment.background = environment_.background;
    return std::make_shared<PreviewPipeline>(environment);
}

void PreviewEngine::wire(PreviewPipeline& pipeline) {
    pipeline.setOverlayWanted(overlayEnabled_);
    pipeline.setCameraLayout(cameraLayout_);
    pipeline.setBackground(background_);
    const platform::Lifetime::Guard guard = lifetime_.guard();
    // Read at each call, so a later assignment of the model's observer counts at once.
    pipeline.onOverlayObserved = [this, guard](const core::OverlayCompositeStage::Observation& seen) {
        if (guard && onOverlayObserved) {
            onOverlayObserved(model::OverlayObservation{std::int32_t(seen.writerPid), seen.visiblePixels});
        }
    };
    // One frame waits for the main thread at a time, the newest: while the main thread is
    // busy, each later frame replaces the waiting one, so the frames in flight (and the
    // buffers the stages' pools grow to hold them, and keep) stay bounded.
    auto waiting = std::make_shared<WaitingFrame>();
    pipeline.onFrame = [this, guard, waiting](const core::PixelBufferRef& frame,
                                              const PreviewPipeline::Generation& generation, FrameSize picture) {
        core::PixelBufferRef replaced;
        {
            std::lock_guard lock(waiting->lock);
            replaced = std::exchange(waiting->frame, frame);
            waiting->generation = generation;
            waiting->picture = picture;
            if (waiting->posted) {
                return;  // the delivery already on its way takes this frame instead
            }
            waiting->posted = true;
        }
        platform::MainThread::post([this, guard, waiting] {
            core::PixelBufferRef frame;
            PreviewPipeline::Generation generation;
            FrameSize picture;
            {
                std::lock_guard lock(waiting->lock);
                frame = std::move(waiting->frame);
                generation = std::move(waiting->generation);
                picture = waiting->picture;
                waiting->posted = false;
            }
            if (guard && frame) {
                deliver(frame, generation, picture);
            }
        });
    };
    pipeline.onFailure = [this, guard](const std::string& message,
                                       const PreviewPipeline::Generation& generation) {
        platform::MainThread::post([this, guard, message, generation] {
            if (guard) {
                failed(message, generation);
            }
        });
    };
}

void PreviewEngine::setOverlayEnabled(bool on) {
    overlayEnabled_ = on;
    pipeline_->setOverlayWanted(on);
}

void PreviewEngine::setCameraLayout(core::CameraLayout layout) {
    cameraLayout_ = layout;
    pipeline_->setCameraLayout(layout);
}

void PreviewEngine::setBackground(const core::BackgroundSetting& background) {
    background_ = background;
    pipeline_->setBackground(background);
}

void PreviewEngine::resetRestartCounters() {
    renderRestarts_ = 0;
    stallRestarts_ = 0;
}

void PreviewEngine::begin(const std::string& cameraID) {
    const PreviewPipeline::Generation generation = pipeline_->beginGeneration();
    stopCapture();
    cameraID_ = cameraID;
    state.set(State{State::Kind::starting, {}});
    startedAt_ = clock_.uptime();
    platform::MainThread::post([this, guard = lifetime_.guard(), cameraID, generation] {
        // A newer start won while this one waited: it asks for itself.
        if (!guard || pipeline_->currentGeneration() != generation) {
            return;
        }
        ensureCameraAccess(cameraID, [this, guard, cameraID, generation](bool granted) {
            if (!guard || pipeline_->currentGeneration() != generation) {
                return;
            }
            if (!granted) {
                state.set(State{State::Kind::permissionDenied, {}});
                return;
            }
            startCapture(cameraID, generation);
        });
    });
}

void PreviewEngine::ensureCameraAccess(const std::string& cameraID, std::function<void(bool)> done) {
    // A camera made of code needs nobody's consent.
    if (platform::SyntheticCamera::isSpec(cameraID)) {
        done(true);
        return;
    }
    switch (portal_->authorization()) {
        case core::CameraAccessResponder::Authorization::authorized: done(true); return;
        case core::CameraAccessResponder::Authorization::denied: done(false); return;
        case core::CameraAccessResponder::Authorization::notDetermined: break;
    }
    // The answer comes on the portal's queue; the engine may be gone by then.
    portal_->requestAccess([guard = lifetime_.guard(), done = std::move(done)](bool granted) {
        platform::MainThread::post([guard, done, granted] {
            if (guard) {
                done(granted);
            }
        });
    });
}

void PreviewEngine::startCapture(const std::string& cameraID,
                                 const PreviewPipeline::Generation& generation) {
    auto capture = std::make_unique<core::CameraCapture>(
        cameraID, captureWidth, captureHeight, captureFPS, /*alwaysDiscardsLateVideoFrames=*/true,
        // Never our own output, or the preview would show itself.
        [virtualID = environment_.virtualCameraID](const platform::CaptureDevice& device) {
            return core::CameraDiscovery::isVirtualCamera(device.info(), virtualID);
        },
        devices_);
    if (!pipeline_->adopt(*capture, generation)) {
        return;
    }
    capture->setDelegate(pipeline_);
    capture_ = std::move(capture);
    showArea();
    capture_->start();
    startWatchdog();
}

void PreviewEngine::stopCapture() {
    watchdog_.cancel();
    if (capture_) {
        capture_->stop();
        capture_.reset();
    }
}

void PreviewEngine::pause(model::PreviewPauseReason) {
    stop();
}

void PreviewEngine::stop() {
    pipeline_->beginGeneration();
    pipeline_->releaseBackground();
    stopCapture();
    cameraID_.reset();
    state.set(State{});
    frameSize.set(std::nullopt);
    display_.clear();
}

void PreviewEngine::deliver(const core::PixelBufferRef& frame,
                            const PreviewPipeline::Generation& generation, FrameSize picture) {
    if (pipeline_->currentGeneration() != generation) {
        return;
    }
    // Wrapped, not copied; the image carries the sRGB tag the surfaces draw it with.
    display_.show(surfaces::FrameDisplay::wrap(frame));
    showArea();
    if (frameSize() != picture) {
        frameSize.set(picture);
    }
    if (state().kind != State::Kind::running) {
        state.set(State{State::Kind::running, {}});
        stallRestarts_ = 0;
    }
}

void PreviewEngine::showArea() {
    // The capture scales frames down to it, the pipeline brings them to it exactly.
    const QSize area = display_.largestPaintArea();
    pipeline_->setShownArea({area.width(), area.height()});
    if (capture_) {
        capture_->setDeliveryArea(area.width(), area.height());
    }
}

void PreviewEngine::failed(const std::string& message, const PreviewPipeline::Generation& generation) {
    if (pipeline_->currentGeneration() != generation) {
        return;
    }
    state.set(State::failed(message));
    report(message);
}

void PreviewEngine::startWatchdog() {
    watchdog_.cancel();
    armWatchdog();
}

void PreviewEngine::armWatchdog() {
    watchdog_ = platform::MainTimer::after(
        watchdogInterval,
        [this, guard = lifetime_.guard()] {
            if (guard) {
                armWatchdog();
                checkForStall();
            }
        },
        clock_);
}

void PreviewEngine::checkForStall() {
    if (!capture_) {
        return;
    }
    const platform::Clock::TimePoint now = clock_.uptime();
    const PreviewPipeline::Stamps stamps = pipeline_->stamps();
    if (stamps.renderStarted && now - *stamps.renderStarted > stuckRenderAfter) {
        recoverFromStuckRender();
        return;
    }
    bool stalled = false;
    if (stamps.lastRendered) {
        stalled = now - *stamps.lastRendered > stalledAfter;
    } else if (startedAt_) {
        stalled = now - *startedAt_ > firstFrameWithin;
    }
    if (!stalled) {
        return;
    }
    const State::Kind kind = state().kind;
    if (kind != State::Kind::running && kind != State::Kind::starting) {
        return;
    }
    if (cameraID_ && stallRestarts_ < maxStallRestarts) {
        restartAfterStall(*cameraID_);
    } else {
        state.set(State{State::Kind::stalled, {}});
    }
}

void PreviewEngine::restartAfterStall(const std::string& cameraID) {
    ++stallRestarts_;
    log(platform::LogLevel::notice,
        fmt::format("Preview frames stopped; restarting capture (restart {}).", stallRestarts_));
    frameSize.set(std::nullopt);
    display_.clear();
    begin(cameraID);
}

void PreviewEngine::recoverFromStuckRender() {
    if (!cameraID_) {
        return;
    }
    ++renderRestarts_;
    log(platform::LogLevel::error,
        fmt::format("Preview render stuck for over {:.0f} s; replacing the pipeline (restart {}).",
                    std::chrono::duration<double>(stuckRenderAfter).count(), renderRestarts_));
    report("render_stuck");
    // Whatever the stuck pipeline still delivers is ignored.
    pipeline_->beginGeneration();
    if (renderRestarts_ > maxRenderRestarts) {
        stopCapture();
        state.set(State::failed(std::string(stoppedDrawingMessage)));
        return;
    }
    std::shared_ptr<PreviewPipeline> stuck = std::exchange(pipeline_, makePipeline());
    wire(*pipeline_);
    const std::string cameraID = *cameraID_;
    begin(cameraID);  // also ends the capture that fed the stuck pipeline
    retire(std::move(stuck));
}

void PreviewEngine::retire(std::shared_ptr<PreviewPipeline> pipeline) {
    // Without a render under way its queue holds only quick stage control: dropped here.
    if (!pipeline || !pipeline->stamps().renderStarted) {
        return;
    }
    // A render may be stuck: dropped on its queue, the pipeline would join its own thread.
    // Behind the render, the last reference goes back to the main thread; a render that never
    // ends keeps the pipeline, which nothing uses any more.
    PreviewPipeline* raw = pipeline.get();
    raw->processQueue().async([held = std::move(pipeline)]() mutable {
        platform::MainThread::post([last = std::move(held)] {});
    });
}

void PreviewEngine::report(const std::string& reason) {
    if (onEvent) {
        onEvent(Telemetry::PreviewFailed{reason});
    }
}

void PreviewEngine::log(platform::LogLevel level, std::string_view message) const {
    if (environment_.log) {
        environment_.log(level, message);
    } else {
        previewLogger().write(level, message);
    }
}

}  // namespace dorediz::upkeep
