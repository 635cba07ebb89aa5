#include "camera-extension/Extension/CameraFrameSource.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "DoredizCore/Background/BackgroundStage.h"
#include "DoredizCore/Cards/StatusCard.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayMonitor.h"
#include "DoredizCore/Control/ActivityDocument.h"
#include "DoredizCore/Control/CallRecordingRequest.h"
#include "DoredizCore/Control/ControlConfigPoller.h"
#include "DoredizCore/Imaging/CaptureError.h"
#include "DoredizCore/Pipeline/CameraFormatCatalog.h"
#include "DoredizCore/Pipeline/CameraRanking.h"
#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/Extension/CameraConstants.h"
#include "camera-extension/Extension/CameraStreamSource.h"
#include "camera-extension/Extension/ExtensionLog.h"
#include "camera-extension/Extension/ExtensionServices.h"
#include "platform/video/FrameConversion.h"

namespace dorediz::camera {

namespace {

using Clock = platform::Clock;
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

Clock::Duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<Clock::Duration>(
        std::chrono::duration<double>(std::max(seconds, 0.0)));
}

double secondsBetween(Clock::WallTime from, Clock::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

core::CameraCandidate candidateOf(const platform::CaptureDeviceRef& device) {
    const platform::VideoDeviceInfo info = device->info();
    return core::CameraCandidate::fromV4l2(core::V4l2DeviceIdentity{
        info.uniqueID, info.name, info.busInfo, info.driver, info.udevBus, info.removable});
}

// The capture serial queue every frame source of the service shares.
platform::SerialQueue& sharedCaptureQueue() {
    static platform::SerialQueue queue("com.revudizer.dorediz.extension.capture",
                                       platform::QueuePriority::userInteractive);
    return queue;
}

}  // namespace

std::shared_ptr<BackgroundEffect> BackgroundEffect::of(core::BackgroundStage& stage) {
    struct StageEffect final : BackgroundEffect {
        explicit StageEffect(core::BackgroundStage& s) : stage(s) {}
        void reset() override { stage.reset(); }
        core::PixelBufferRef apply(const core::PixelBufferRef& frame,
                                   const core::BackgroundSetting& setting) override {
            return stage.apply(frame, setting);
        }
        core::PixelBufferRef applyWithin(const core::PixelBufferRef& frame,
                                         const core::BackgroundSetting& setting, int begin,
                                         int end) override {
            return stage.apply(frame, setting, core::BackgroundRenderer::Columns{begin, end});
        }
        core::BackgroundStage& stage;
    };
    return std::make_shared<StageEffect>(stage);
}

// Why a configuration did not happen, as the capture side sorts it.
class CameraFrameSource::ConfigurationError : public std::runtime_error {
  public:
    enum class Kind { cameraBusy, setup, permissionDenied, noCamera };

    ConfigurationError(Kind kind, const std::string& text) : runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

CameraFrameSource::Environment CameraFrameSource::Environment::forService(
    ExtensionServices& services, ActivityStore& activity) {
    Environment environment;
    environment.activity = &activity;
    environment.settings = &services.controlConfig;
    if (services.background) {
        environment.background = BackgroundEffect::of(*services.background);
    }
    environment.devices = &platform::systemVideoDevices();
    environment.virtualCameraID = std::string(CameraConstants::deviceID);
    environment.authorization = services.cameraAuthorization;
    environment.overlayChannelURL = core::OverlayFrameChannel::defaultURL();
    environment.monitorDirectory =
        core::OverlayMonitor::directoryURL(environment.overlayChannelURL);
    environment.callsFolder = core::CallRecordingRequest::directoryURL();
    return environment;
}

CameraFrameSource::CameraFrameSource(CameraStreamSource& stream, Environment environment)
    : stream_(stream),
      environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : Clock::system()),
      captureQueue_(environment_.captureQueue ? *environment_.captureQueue : sharedCaptureQueue()),
      activity_(*environment_.activity),
      overlayStage_(environment_.overlayChannelURL, clock_),
      channelControl_(environment_.overlayChannelURL),
      announcedAt_(minusInfinity),
      lastRepeatAt_(minusInfinity),
      logQueue_("com.revudizer.dorediz.extension.log", platform::QueuePriority::userInitiated,
                clock_),
      announceQueue_("com.revudizer.dorediz.extension.announce", platform::QueuePriority::utility,
                     clock_),
      processQueue_("com.revudizer.dorediz.extension.process",
                    platform::QueuePriority::userInteractive, clock_) {
    overlayStage_.setOnOverlayObserved(
        [this](const core::OverlayCompositeStage::Observation& observation) {
            activity_.noteOverlay(observation.visiblePixels);
        });
    if (!environment_.callsFolder.empty()) {
        cleanVideo_ = std::make_unique<core::CleanVideoRecorder>(
            environment_.callsFolder, &core::CleanVideoRecorder::freeBytes,
            [](std::string_view line) {
                ExtensionLog::camera().write(platform::LogLevel::notice, line);
            },
            clock_);
    }
    if (!environment_.monitorDirectory.empty()) {
        monitor_ =
            std::make_unique<core::OverlayMonitorWriter>(environment_.monitorDirectory, clock_);
    }
}

CameraFrameSource::~CameraFrameSource() {
    stop();
}

// MARK: start, stop, output changes

void CameraFrameSource::start() {
    captureQueue_.async([this] { startCapture(); });
    processQueue_.async([this] {
        if (environment_.background) {
            environment_.background->reset();
        }
        publishFailures_ = 0;
        startClock();
    });
}

void CameraFrameSource::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    processQueue_.sync([this] { announceHeight(0); });
    if (captureQueue_.isCurrent() || !captureQueue_.sync([this] { stopCapture(); })) {
        stopCapture();
    }
    processQueue_.sync([this] {
        stopClock();
        if (cleanVideo_) {
            cleanVideo_->streamStopped();
        }
    });
    processQueue_.shutdown(platform::SerialQueue::Shutdown::drain);
    // Frames the camera handed over while the capture stopped may still wait on the shared
    // queue; they see captureStopped_ and go.
    if (!captureQueue_.isCurrent()) {
        captureQueue_.sync([] {});
    }
    announceQueue_.shutdown(platform::SerialQueue::Shutdown::drain);
    logQueue_.shutdown(platform::SerialQueue::Shutdown::drain);
}

void CameraFrameSource::outputDidChange() {
    captureQueue_.async([this] {
        if (!captureStopped_) {
            attemptConfiguration();
        }
    });
    processQueue_.async([this] {
        if (!running_) {
            return;
        }
        pacer_.setFrameDuration(frameDurationSeconds());
        lastOutput_.reset();
        armClock();
    });
}

void CameraFrameSource::waitUntilIdle() {
    for (int round = 0; round < 3; ++round) {
        if (!captureQueue_.isCurrent()) {
            captureQueue_.sync([] {});
        }
        processQueue_.sync([] {});
        announceQueue_.sync([] {});
        logQueue_.sync([] {});
    }
    if (cleanVideo_) {
        cleanVideo_->waitUntilIdle();
    }
    if (monitor_) {
        monitor_->waitForPendingWork();
    }
}

std::optional<CaptureIssue> CameraFrameSource::currentIssue() {
    std::optional<CaptureIssue> issue;
    captureQueue_.sync([&] { issue = currentIssue_; });
    return issue;
}

int CameraFrameSource::failureStreak() {
    int streak = 0;
    captureQueue_.sync([&] { streak = failureStreak_; });
    return streak;
}

std::optional<CameraFrameSource::CaptureState> CameraFrameSource::configured() {
    std::optional<CaptureState> state;
    captureQueue_.sync([&] { state = configured_; });
    return state;
}

std::optional<CameraFrameSource::CaptureState> CameraFrameSource::configuredFor() {
    std::optional<CaptureState> state;
    captureQueue_.sync([&] { state = configuredFor_; });
    return state;
}

int CameraFrameSource::publishFailures() {
    int failures = 0;
    processQueue_.sync([&] { failures = publishFailures_; });
    return failures;
}

// MARK: capture side

void CameraFrameSource::startCapture() {
    if (captureStopped_) {
        return;
    }
    discovery_.emplace(environment_.virtualCameraID, environment_.devices
                                                         ? *environment_.devices
                                                         : platform::systemVideoDevices());
    activity_.setStreamStatus(std::string(core::StreamStatus::starting));
    lastCapturedFrameAt_ = clock_.now();
    shouldPoll_ = true;
    attemptConfiguration();
    schedulePoll();
}

void CameraFrameSource::stopCapture() {
    if (captureStopped_) {
        return;
    }
    captureStopped_ = true;
    shouldPoll_ = false;
    pollTimer_.cancel();
    removeSession();
    configured_.reset();
    configuredFor_.reset();
    discovery_.reset();
    activity_.setStreamStatus(std::nullopt);
}

void CameraFrameSource::schedulePoll() {
    pollTimer_ = captureQueue_.after(secondsDuration(pollInterval), [this] {
        if (!shouldPoll_ || captureStopped_) {
            return;
        }
        pollTick();
        schedulePoll();
    });
}

std::optional<std::string> CameraFrameSource::selectedCameraID() {
    return environment_.settings->current().cameraID;
}

void CameraFrameSource::pollTick() {
    const Clock::WallTime now = clock_.now();
    bool configure = true;
    if (failureStreak_ != 0 && now < retryAt_ && selectedCameraID() == retryCameraID_) {
        configure = false;
    }
    if (configure) {
        if (session_ && secondsBetween(lastCapturedFrameAt_, now) > noFrameRebuildAfter &&
            secondsBetween(lastRebuildAt_, now) > noFrameRebuildAfter) {
            lastRebuildAt_ = now;
            ++failureStreak_;
            if (!currentIssue_) {
                setCurrentIssue(CaptureIssue::captureFailure);
            }
            configured_.reset();
            configuredFor_.reset();
            stopSession();
            logOnce(fmt::format("Capture delivered no frames; rebuilding the session (attempt {}).",
                                failureStreak_));
        }
        attemptConfiguration();
    }
    if (secondsBetween(lastEffectsCheckAt_, now) > effectsCheckEvery && session_) {
        lastEffectsCheckAt_ = now;
        logEffectsIfChanged();
    }
}

double CameraFrameSource::retryDelay(int failureStreak) {
    const int exponent = std::clamp(failureStreak - 1, 0, 6);
    return std::min(0.5 * double(1 << exponent), 30.0);
}

void CameraFrameSource::attemptConfiguration() {
    try {
        configureIfNeeded();
        if (!sessionRunning_) {
            startSession();
        }
        // A session rebuilt for want of frames has not recovered until a frame comes, so the
        // rebuilds keep counting up.
        if (lastRebuildAt_ <= lastCapturedFrameAt_) {
            failureStreak_ = 0;
        }
        return;
    } catch (const ConfigurationError& error) {
        if (error.kind() == ConfigurationError::Kind::permissionDenied ||
            error.kind() == ConfigurationError::Kind::noCamera) {
            failureStreak_ = 0;
        } else {
            ++failureStreak_;
            retryAt_ = clock_.now() + secondsDuration(retryDelay(failureStreak_));
            retryCameraID_ = selectedCameraID();
        }
        switch (error.kind()) {
            case ConfigurationError::Kind::cameraBusy:
                setCurrentIssue(CaptureIssue::cameraBusy);
                break;
            case ConfigurationError::Kind::setup:
                setCurrentIssue(CaptureIssue::captureFailure);
                break;
            case ConfigurationError::Kind::permissionDenied:
                setCurrentIssue(CaptureIssue::permissionDenied);
                break;
            case ConfigurationError::Kind::noCamera:
                setCurrentIssue(CaptureIssue::noCamera);
                break;
        }
        logOnce(fmt::format("Failed to configure capture (attempt {}): {}", failureStreak_,
                            error.what()));
    } catch (const std::exception& error) {
        ++failureStreak_;
        retryAt_ = clock_.now() + secondsDuration(retryDelay(failureStreak_));
        retryCameraID_ = selectedCameraID();
        setCurrentIssue(CaptureIssue::captureFailure);
        logOnce(fmt::format("Failed to configure capture (attempt {}): {}", failureStreak_,
                            error.what()));
    }
}

void CameraFrameSource::configureIfNeeded() {
    const std::optional<std::string> cameraID = selectedCameraID();
    const OutputSelection selection = stream_.outputSelection();
    const std::int32_t wantedWidth = selection.width;
    const std::int32_t wantedHeight = selection.height;
    const double wantedFPS = selection.fps;

    std::optional<platform::CaptureDeviceRef> device;
    if (discovery_) {
        device = core::CameraRanking::preferred(discovery_->devices(), cameraID, candidateOf);
    }
    if (!device) {
        throw ConfigurationError(ConfigurationError::Kind::noCamera, "No camera found.");
    }
    const platform::VideoDeviceInfo info = (*device)->info();
    const CaptureState wanted{info.uniqueID, wantedWidth, wantedHeight, wantedFPS};

    if (session_ && configured_ && configured_->cameraID == info.uniqueID) {
        if (configuredFor_ == wanted) {
            return;
        }
        if (core::CameraFormatCatalog::captureCovers(configured_->width, configured_->height,
                                                     configured_->fps, wantedWidth, wantedHeight,
                                                     wantedFPS)) {
            configuredFor_ = wanted;
            return;
        }
    }

    // Asked only before opening: on Linux the answer comes from opening the device nodes, and
    // a capture that is already open stays open whatever the nodes' permissions become.
    if (environment_.authorization &&
        environment_.authorization() == core::CameraAccessResponder::Authorization::denied) {
        throw ConfigurationError(ConfigurationError::Kind::permissionDenied,
                                 "Camera access is denied.");
    }

    // Rebuild.
    const bool replacedWorking = configured_.has_value();
    configured_.reset();
    configuredFor_.reset();
    removeSession();

    const std::vector<platform::VideoFormat> formats = (*device)->formats();
    const std::optional<FormatAndFPS> best =
        bestFormatAndFPS(formats, wantedWidth, wantedHeight, wantedFPS);

    std::unique_ptr<platform::CaptureStream> session;
    try {
        session = (*device)->open();
    } catch (const platform::VideoError& error) {
        switch (error.kind()) {
            case platform::VideoError::Kind::cameraBusy:
                throw ConfigurationError(ConfigurationError::Kind::cameraBusy, error.what());
            case platform::VideoError::Kind::permissionDenied:
                // The device node refuses us: Linux's form of a denied camera permission.
                throw ConfigurationError(ConfigurationError::Kind::permissionDenied, error.what());
            case platform::VideoError::Kind::noCamera:
                // Unplugged between the list and the open.
                throw ConfigurationError(ConfigurationError::Kind::noCamera, error.what());
            case platform::VideoError::Kind::captureFailure:
                break;
        }
        throw ConfigurationError(ConfigurationError::Kind::setup,
                                 std::string("Could not open the camera: ") + error.what());
    }
    if (!session) {
        throw ConfigurationError(ConfigurationError::Kind::setup, "Could not add camera input.");
    }
    if (session->supportsMirroring()) {
        try {
            session->setMirrored(false);
        } catch (const platform::VideoError& error) {
            ExtensionLog::camera().notice("Could not turn mirroring off: {}", error.what());
        }
    }

    // Claiming the format is V4L2's lock for configuration: a camera another program streams
    // from refuses it.
    CaptureState state = wanted;
    try {
        if (best) {
            const platform::VideoFormat& format = formats[best->index];
            session->setFormat(format, best->frameDuration);
            // V4L2 has no scaler in the capture path: frames come at the format's own size and
            // the resize stage brings them to the output.
            state = CaptureState{info.uniqueID, format.width, format.height, best->fps};
        }
    } catch (const platform::VideoError& error) {
        if (error.kind() == platform::VideoError::Kind::cameraBusy) {
            throw ConfigurationError(ConfigurationError::Kind::cameraBusy, error.what());
        }
        throw;
    }
    session_ = std::move(session);
    device_ = *device;
    sessionRunning_ = false;
    configured_ = state;
    configuredFor_ = wanted;

    if (replacedWorking) {
        const double now = uptimeSeconds();
        processQueue_.async([this, now] {
            holdUntil_ = std::max(holdUntil_, now + holdAfterReconfiguration);
            if (environment_.background) {
                environment_.background->reset();
            }
        });
    }
    ExtensionLog::camera().info("Capturing {} at {}x{}@{:.2f} for {}x{}@{:.2f}.", info.name,
                                configured_->width, configured_->height, configured_->fps,
                                wantedWidth, wantedHeight, wantedFPS);
    loggedEffects_.reset();
    logEffectsIfChanged();
}

void CameraFrameSource::startSession() {
    if (!session_) {
        return;
    }
    const std::uint64_t generation = sessionGeneration_.load();
    try {
        session_->start(
            [this, generation](const platform::VideoFrame& frame) {
                frameDelivered(frame, generation);
            },
            [this, generation](const platform::VideoError& error) {
                // The session keeps its dead input; the no-frame rebuild takes it from here.
                const std::string text = error.what();
                captureQueue_.async([this, generation, text] {
                    if (!captureStopped_ && generation == sessionGeneration_.load()) {
                        logOnce("Camera stream ended: " + text);
                    }
                });
            });
    } catch (const platform::VideoError& error) {
        configured_.reset();
        configuredFor_.reset();
        removeSession();
        if (error.kind() == platform::VideoError::Kind::cameraBusy) {
            throw ConfigurationError(ConfigurationError::Kind::cameraBusy, error.what());
        }
        throw ConfigurationError(ConfigurationError::Kind::setup,
                                 std::string("Could not start the camera: ") + error.what());
    }
    sessionRunning_ = true;
}

void CameraFrameSource::stopSession() {
    if (session_ && sessionRunning_) {
        ++sessionGeneration_;
        session_->stop();
    }
    sessionRunning_ = false;
}

void CameraFrameSource::removeSession() {
    stopSession();
    ++sessionGeneration_;
    session_.reset();
    device_.reset();
}

void CameraFrameSource::setCurrentIssue(std::optional<CaptureIssue> issue) {
    if (issue == currentIssue_) {
        return;
    }
    currentIssue_ = issue;
    processQueue_.async([this, issue] { cardIssue_ = issue; });
}

void CameraFrameSource::logEffectsIfChanged() {
    // Linux cameras have no system-wide video effects (centre stage, portrait, studio light,
    // background, reactions) to report.
    const std::string effects = "none";
    if (loggedEffects_ != effects) {
        loggedEffects_ = effects;
        ExtensionLog::camera().info("Video effects on the capture: {}.", effects);
    }
}

void CameraFrameSource::frameDelivered(const platform::VideoFrame& frame,
                                       std::uint64_t generation) {
    // Late frames are discarded: while one waits for the capture queue, newer ones are dropped.
    if (framesInFlight_.load() > 0 || generation != sessionGeneration_.load()) {
        return;
    }
    core::PixelBufferRef buffer;
    try {
        buffer = capturePool_.makeBuffer(frame.width, frame.height);
    } catch (const core::CaptureError&) {
        return;
    }
    // A frame that gives no picture is a sample without an image buffer: ignored.
    if (!platform::convertToBGRA(frame, buffer->data(), buffer->bytesPerRow())) {
        return;
    }
    ++framesInFlight_;
    const Clock::TimePoint timestamp = frame.timestamp;
    if (!captureQueue_.async([this, buffer, timestamp, generation] {
            --framesInFlight_;
            frameCaptured(buffer, timestamp, generation);
        })) {
        --framesInFlight_;
    }
}

void CameraFrameSource::frameCaptured(const core::PixelBufferRef& buffer,
                                      Clock::TimePoint timestamp, std::uint64_t generation) {
    if (captureStopped_ || generation != sessionGeneration_.load()) {
        return;
    }
    lastCapturedFrameAt_ = clock_.now();
    if (currentIssue_) {
        setCurrentIssue(std::nullopt);
        failureStreak_ = 0;
    }
    bool wasScheduled;
    {
        std::lock_guard lock(arrivalLock_);
        arrival_ = CapturedFrame{buffer, timestamp, uptimeSeconds()};
        wasScheduled = std::exchange(arrivalScheduled_, true);
    }
    if (!wasScheduled) {
        processQueue_.async([this] { handleArrival(); });
    }
}

std::optional<CameraFrameSource::FormatAndFPS> CameraFrameSource::bestFormatAndFPS(
    const std::vector<platform::VideoFormat>& formats, std::int32_t width, std::int32_t height,
    double fps) {
    std::vector<core::CameraFormatCatalog::CaptureOption> options;
    std::vector<FormatAndFPS> kept;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const auto& ranges = formats[i].rateRanges;
        if (ranges.empty()) {
            continue;
        }
        const platform::FrameRateRange* range = nullptr;
        for (const auto& r : ranges) {
            if (r.minRate <= fps &&
                (!range || std::min(fps, r.maxRate) > std::min(fps, range->maxRate))) {
                range = &r;
            }
        }
        if (!range) {
            for (const auto& r : ranges) {
                if (!range || r.maxRate > range->maxRate) {
                    range = &r;
                }
            }
        }
        const double rate = std::clamp(fps, range->minRate, range->maxRate);
        platform::FrameDuration duration;
        if (std::abs(rate - range->maxRate) < 0.01) {
            duration = range->minFrameDuration;
        } else if (std::abs(rate - range->minRate) < 0.01) {
            duration = range->maxFrameDuration;
        } else {
            duration = platform::FrameDuration{
                1'000'000, static_cast<std::int32_t>(std::llround(std::max(rate, 1.0) * 1e6))};
        }
        options.push_back({formats[i].width, formats[i].height, std::abs(rate - fps)});
        kept.push_back({i, std::max(rate, 1.0), duration});
    }
    const std::optional<std::size_t> choice =
        core::CameraFormatCatalog::captureChoice(options, width, height);
    if (!choice) {
        return std::nullopt;
    }
    return kept[*choice];
}

// MARK: processing side

double CameraFrameSource::frameDurationSeconds() const {
    const double seconds = stream_.outputSelection().frameDuration.seconds();
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        return 1.0 / 30.0;
    }
    return std::max(seconds, core::OutputPacer::minimumFrameDuration);
}

void CameraFrameSource::startClock() {
    running_ = true;
    startedAt_ = uptimeSeconds();
    holdUntil_ = 0;
    pacer_ = core::OutputPacer(frameDurationSeconds());
    pacer_.start(startedAt_);
    armClock();
}

void CameraFrameSource::stopClock() {
    running_ = false;
    clockTimer_.cancel();
    clockTimer_ = {};
    lastSource_.reset();
    lastSourceDrawnOn_ = false;
    lastOutput_.reset();
}

void CameraFrameSource::armClock() {
    if (!running_) {
        return;
    }
    const double now = uptimeSeconds();
    const double deadline = pacer_.nextFillAt().value_or(now + pacer_.frameDuration());
    clockTimer_.cancel();
    clockTimer_ = processQueue_.after(secondsDuration(deadline - now), [this] { clockFired(); });
}

void CameraFrameSource::clockFired() {
    if (!running_) {
        return;
    }
    const double now = uptimeSeconds();
    const std::optional<core::OutputPacer::Fill> fill = pacer_.fillTimerFired(now);
    if (fill) {
        const double since = lastSourceAt_.value_or(startedAt_);
        if (now - since > cardAfter && now >= holdUntil_) {
            const StatusCardText card = StatusCardText::forIssue(cardIssue_);
            activity_.setStreamStatus(std::string(card.streamStatus));
            publishStatusCard(card);
        } else if (lastSource_) {
            const CapturedFrame frame = *lastSource_;
            publish(frame, *fill == core::OutputPacer::Fill::repeatedFrame);
        }
    }
    armClock();
}

void CameraFrameSource::handleArrival() {
    std::optional<CapturedFrame> frame;
    {
        std::lock_guard lock(arrivalLock_);
        frame = std::exchange(arrival_, std::nullopt);
        arrivalScheduled_ = false;
    }
    if (!running_ || !frame) {
        return;
    }
    const std::pair<int, int> size{frame->buffer->width(), frame->buffer->height()};
    if (lastSourceSize_ != size) {
        lastSourceSize_ = size;
        const OutputSelection selection = stream_.outputSelection();
        ExtensionLog::camera().info("Camera frames arrive at {}x{} for {}x{}.", size.first,
                                    size.second, selection.width, selection.height);
    }
    lastSource_ = frame;
    lastSourceDrawnOn_ = false;
    lastSourceAt_ = frame->arrivedAt;
    holdUntil_ = 0;
    if (pacer_.sourceFrameArrived(frame->arrivedAt)) {
        publish(*frame, false);
    }
    armClock();
}

void CameraFrameSource::publish(const CapturedFrame& frame, bool repeated) {
    try {
        compose(frame, repeated);
        publishFailures_ = 0;
        activity_.setStreamStatus(std::string(core::StreamStatus::live));
    } catch (const std::exception& error) {
        lastOutput_.reset();
        logOnce(std::string("Publish failed: ") + error.what());
        ++publishFailures_;
        if (publishFailures_ >= publishFailuresToReport) {
            activity_.setStreamStatus(std::string(core::StreamStatus::publishFailed));
        }
        publishBlackFrame();
    }
}

void CameraFrameSource::compose(const CapturedFrame& frame, bool repeated) {
    const OutputSelection selection = stream_.outputSelection();
    const core::ControlConfig settings = environment_.settings->current();
    const double now = uptimeSeconds();

    announceHeight(settings.overlayEnabled ? selection.height : 0);

    std::optional<core::OverlayCompositeStage::CanvasKey> canvas;
    if (settings.overlayEnabled) {
        canvas = overlayStage_.canvasKey();
    }
    const OutputKey key{selection.width,         selection.height, settings.cameraLayout,
                        settings.overlayEnabled, canvas,           settings.background};
    const core::PixelBufferRef& source = frame.buffer;

    if (repeated) {
        if (lastOutput_ && lastOutput_->settled && lastOutput_->key == key &&
            lastOutput_->source == source) {
            send(lastOutput_->buffer);
            return;
        }
        lastRepeatAt_ = now;
        if (lastSourceDrawnOn_) {
            // The camera buffer already carries the overlay: never compose it again.
            if (lastOutput_ && lastOutput_->source == source &&
                lastOutput_->buffer->width() == selection.width &&
                lastOutput_->buffer->height() == selection.height) {
                send(lastOutput_->buffer);
                return;
            }
            core::PixelBufferRef resized =
                resizeStage_.resize(source, selection.width, selection.height);
            send(resized);
            lastOutput_ = LastOutput{key, source, resized, true};
            return;
        }
    }

    // Resize, background, clean video, strip, overlay, monitor, send.
    core::PixelBufferRef current = resizeStage_.resize(source, selection.width, selection.height);
    const core::PixelBufferRef resized = current;
    // Behind the settled strip only its column is ever seen, so the effect draws that alone,
    // unless the clean video records the whole picture.
    std::optional<std::pair<int, int>> seen;
    if (environment_.background && settings.cameraLayout == core::CameraLayout::strip &&
        stripStage_.isSettled(settings.cameraLayout, now) &&
        !(cleanVideo_ && cleanVideo_->wantsFrames())) {
        seen = core::CameraStripStage::settledColumns(current->width(), current->height());
    }
    if (environment_.background) {
        current = seen ? environment_.background->applyWithin(current, settings.background,
                                                              seen->first, seen->second)
                       : environment_.background->apply(current, settings.background);
    }
    if (!repeated && cleanVideo_) {
        cleanVideo_->noteFrame(*current, now, !seen);
    }
    const double stripNow = uptimeSeconds();
    try {
        current = stripStage_.apply(current, settings.cameraLayout, stripNow);
    } catch (const std::exception&) {
        // The strip is skipped for this frame, so the whole picture is drawn.
        if (seen) {
            current = environment_.background->apply(resized, settings.background);
        }
    }
    const bool settled = stripStage_.isSettled(settings.cameraLayout, stripNow);
    if (settings.overlayEnabled) {
        const bool inPlace = !repeated && now - lastRepeatAt_ > inPlaceAfterRepeat &&
                             (!lastOutput_ || lastOutput_->buffer != source);
        try {
            core::PixelBufferRef drawn =
                overlayStage_.composite(current, false, inPlace || current != source);
            if (drawn) {
                current = std::move(drawn);
                if (current == source) {
                    lastSourceDrawnOn_ = true;
                }
            }
        } catch (const std::exception&) {
            // The overlay is skipped for this frame.
        }
    }
    if (monitor_) {
        monitor_->noteFrame(current);
    }
    send(current);
    lastOutput_ = LastOutput{key, source, current, settled};
}

void CameraFrameSource::send(const core::PixelBufferRef& buffer) {
    const std::int64_t host =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.uptime().time_since_epoch())
            .count();
    if (std::optional<ProviderError> error = stream_.send(*buffer, host)) {
        throw std::runtime_error(error->description());
    }
}

std::shared_ptr<core::PixelBufferPool> CameraFrameSource::makePool(std::int32_t width,
                                                                   std::int32_t height) {
    return std::make_shared<core::PixelBufferPool>(width, height, core::pixelFormatBGRA, 2);
}

void CameraFrameSource::publishBlackFrame() {
    const OutputSelection selection = stream_.outputSelection();
    try {
        if (!blackPool_ || blackPool_->width() != selection.width ||
            blackPool_->height() != selection.height) {
            blackPool_ = makePool(selection.width, selection.height);
        }
        core::PixelBufferRef buffer = blackPool_->makeBuffer();
        std::memset(buffer->data(), 0, buffer->byteCount());
        send(buffer);
    } catch (const std::exception& error) {
        logOnce(std::string("Black-frame fallback failed: ") + error.what());
    }
}

void CameraFrameSource::publishStatusCard(const StatusCardText& card) {
    const OutputSelection selection = stream_.outputSelection();
    const std::string key =
        fmt::format("{}\n{}\n{}x{}", card.title, card.subtitle, selection.width, selection.height);
    if (!cardImage_ || cardImageKey_ != key) {
        cardImage_ = core::StatusCard::render(std::string(card.title), std::string(card.subtitle),
                                              selection.width, selection.height);
        cardImageKey_ = key;
    }
    if (!cardImage_) {
        publishBlackFrame();
        return;
    }
    try {
        if (!cardPool_ || cardPool_->width() != selection.width ||
            cardPool_->height() != selection.height) {
            cardPool_ = makePool(selection.width, selection.height);
        }
        core::PixelBufferRef buffer = cardPool_->makeBuffer();
        const std::size_t rowBytes = std::size_t(selection.width) * 4;
        for (int y = 0; y < selection.height; ++y) {
            std::memcpy(buffer->row(y), cardImage_->row(y), rowBytes);
        }
        send(buffer);
    } catch (const std::exception& error) {
        logOnce(std::string("Status card failed: ") + error.what());
        publishBlackFrame();
    }
}

void CameraFrameSource::announceHeight(std::int64_t height) {
    const double now = uptimeSeconds();
    if (height == announcedHeight_ && (height < 1 || now - announcedAt_ < 1.0)) {
        return;
    }
    announcedHeight_ = height;
    announcedAt_ = now;
    announceQueue_.async(
        [this, height] { channelControl_.announceCameraHeight(height, clock_.now()); });
}

// MARK: shared

void CameraFrameSource::logOnce(std::string message) {
    logQueue_.async([this, message = std::move(message)] {
        if (lastLoggedError_ == message) {
            return;
        }
        lastLoggedError_ = message;
        ExtensionLog::camera().error("{}", message);
    });
}

double CameraFrameSource::uptimeSeconds() const {
    return std::chrono::duration<double>(clock_.uptime().time_since_epoch()).count();
}

}  // namespace dorediz::camera
