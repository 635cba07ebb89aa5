#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DoredizCore/Cards/StatusCard.h"
#include "DoredizCore/Control/ControlConfig.h"
#include "DoredizCore/Control/ControlConfigPoller.h"
#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/Extension/CameraFrameSource.h"
#include "camera-extension/Extension/CameraStreamSource.h"
#include "camera-extension/tests/CameraTestSupport.h"
#include "camera-extension/tests/SinkCameraSystem.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/ManualClock.h"
#include "platform/video/SyntheticCamera.h"

namespace dorediz::camera::testing {

// What a sent frame looked like.
struct SentFrame {
    enum class Kind { camera, card, black };
    Kind kind = Kind::camera;
    int width = 0;
    int height = 0;
    const void* buffer = nullptr;  // identity of the pixel buffer sent
    double at = 0;                 // host time in seconds
};

inline const char* kindName(SentFrame::Kind kind) {
    switch (kind) {
        case SentFrame::Kind::camera:
            return "camera";
        case SentFrame::Kind::card:
            return "card";
        case SentFrame::Kind::black:
            break;
    }
    return "black";
}

// A system that keeps what was sent: every frame's kind and size, and a copy of the last one.
class RecordingCameraSystem final : public SinkCameraSystem {
  public:
    std::error_code send(const core::PixelBuffer& frame, std::int64_t host) override {
        SentFrame sent;
        sent.width = frame.width();
        sent.height = frame.height();
        sent.buffer = &frame;
        sent.at = double(host) / 1e9;
        const std::uint32_t corner = frame.pixelRow(0)[0];
        bool allZero = true;
        for (int y = 0; y < frame.height() && allZero; ++y) {
            const std::uint32_t* row = frame.pixelRow(y);
            for (int x = 0; x < frame.width(); ++x) {
                if (row[x] != 0) {
                    allZero = false;
                    break;
                }
            }
        }
        sent.kind = allZero                                  ? SentFrame::Kind::black
                    : corner == core::StatusCard::background ? SentFrame::Kind::card
                                                             : SentFrame::Kind::camera;
        std::lock_guard lock(mutex_);
        frames_.push_back(sent);
        last_ = std::vector<std::uint8_t>(frame.byteCount());
        std::memcpy(last_.data(), frame.data(), frame.byteCount());
        lastBytesPerRow_ = frame.bytesPerRow();
        return {};
    }

    std::vector<SentFrame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<SentFrame> takeFrames() {
        std::lock_guard lock(mutex_);
        return std::exchange(frames_, {});
    }
    // The last frame's pixel at (x, y).
    std::uint32_t lastPixel(int x, int y) const {
        std::lock_guard lock(mutex_);
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, last_.data() + std::size_t(y) * lastBytesPerRow_ + std::size_t(x) * 4,
                    4);
        return pixel;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<SentFrame> frames_;
    std::vector<std::uint8_t> last_;
    std::size_t lastBytesPerRow_ = 0;
};

// A background effect that fails while told to, and counts whole frames and column spans.
class ScriptedBackground final : public BackgroundEffect {
  public:
    void reset() override { ++resets; }
    core::PixelBufferRef apply(const core::PixelBufferRef& frame,
                               const core::BackgroundSetting&) override {
        ++wholeFrames;
        return draw(frame);
    }
    core::PixelBufferRef applyWithin(const core::PixelBufferRef& frame,
                                     const core::BackgroundSetting&, int begin, int end) override {
        {
            std::lock_guard lock(mutex_);
            lastColumns_ = {begin, end};
        }
        ++partFrames;
        return draw(frame);
    }
    std::optional<std::pair<int, int>> lastColumns() const {
        std::lock_guard lock(mutex_);
        return lastColumns_;
    }
    std::atomic<bool> failing{false};
    std::atomic<int> resets{0};
    std::atomic<int> wholeFrames{0};
    std::atomic<int> partFrames{0};

  private:
    core::PixelBufferRef draw(const core::PixelBufferRef& frame) {
        if (failing.load()) {
            throw std::runtime_error("scripted background failure");
        }
        return frame;
    }
    mutable std::mutex mutex_;
    std::optional<std::pair<int, int>> lastColumns_;
};

// A frame source on virtual time: a synthetic camera, a recording system, a settings file.
class FrameSourceRig {
  public:
    // Output 640 × 360 at 30 fps, catalogue index 3.
    static constexpr std::int64_t smallFormat = 3;

    FrameSourceRig()
        : activity_(ActivityStore::Options{folder_.path() / "activity.json", "1", 7, nullptr,
                                           written_.recorder()},
                    clock_),
          settings_(folder_.path() / "config.json", std::chrono::milliseconds(250), clock_),
          stream_("Dorediz Camera.Video", "stream", StreamFormatCatalog::fixed(), system_, nullptr,
                  activity_),
          captureQueue_("com.revudizer.dorediz.extension.capture",
                        platform::QueuePriority::userInteractive, clock_) {
        stream_.apply(FormatChoice{smallFormat, MediaTime{1, 30}});
        activity_.markActive(1);
    }
    ~FrameSourceRig() { source_.reset(); }

    std::shared_ptr<platform::SyntheticCamera> addCamera(
        platform::SyntheticCamera::Options options = {}) {
        if (options.sizes.size() == 3) {
            options.sizes = {{640, 360}, {1280, 720}};
        }
        auto camera = platform::SyntheticCamera::create(std::move(options), clock_);
        devices_.add(camera);
        return camera;
    }

    CameraFrameSource::Environment environment() {
        CameraFrameSource::Environment environment;
        environment.activity = &activity_;
        environment.settings = &settings_;
        environment.background = background_;
        environment.devices = &devices_;
        environment.virtualCameraID = "7C1E2B3A-4F5D-4E6A-9B8C-0D1E2F3A4B5C";
        environment.authorization = [this] { return authorization_.load(); };
        environment.overlayChannelURL = folder_.path() / "overlay.frame";
        environment.captureQueue = &captureQueue_;
        environment.clock = &clock_;
        return environment;
    }

    void start(std::optional<CameraFrameSource::Environment> environment = std::nullopt) {
        source_ = std::make_unique<CameraFrameSource>(
            stream_, environment ? *environment : this->environment());
        source_->start();
        source_->waitUntilIdle();
    }

    // Moves virtual time in small steps, letting the queues run after each.
    // `settle`, when given, also runs after every step: what else must have done its work
    // before the clock goes on.
    void run(double seconds, double step = 0.005, const std::function<void()>& settle = {}) {
        const int steps = int(seconds / step + 0.5);
        for (int i = 0; i < steps; ++i) {
            clock_.advance(std::chrono::duration_cast<platform::Clock::Duration>(
                std::chrono::duration<double>(step)));
            source_->waitUntilIdle();
            if (settle) {
                settle();
            }
        }
        activity_.flush();
    }

    void writeSettings(const core::ControlConfig& config) {
        ASSERT_FALSE(platform::AtomicFile::write(folder_.path() / "config.json",
                                                 config.encoded(clock_.now())));
    }

    // The stream status words the activity documents carried, without repeats.
    std::vector<std::string> statuses() {
        activity_.flush();
        for (const auto& document : written_.take()) {
            const std::string word = document.streamStatus.value_or("");
            if (statuses_.empty() || statuses_.back() != word) {
                statuses_.push_back(word);
            }
        }
        return statuses_;
    }
    std::string lastStatus() {
        const auto all = statuses();
        return all.empty() ? std::string() : all.back();
    }

    TempFolder folder_;
    platform::ManualClock clock_;
    WrittenDocuments written_;
    ActivityStore activity_;
    core::ControlConfigPoller settings_;
    RecordingCameraSystem system_;
    CameraStreamSource stream_;
    platform::StaticVideoDevices devices_;
    std::shared_ptr<ScriptedBackground> background_ = std::make_shared<ScriptedBackground>();
    std::atomic<core::CameraAccessResponder::Authorization> authorization_{
        core::CameraAccessResponder::Authorization::authorized};
    platform::SerialQueue captureQueue_;
    std::vector<std::string> statuses_;
    std::unique_ptr<CameraFrameSource> source_;
};

// Counts of each kind in a run of frames.
struct FrameCounts {
    int camera = 0;
    int card = 0;
    int black = 0;
    static FrameCounts of(const std::vector<SentFrame>& frames) {
        FrameCounts counts;
        for (const auto& frame : frames) {
            (frame.kind == SentFrame::Kind::camera ? counts.camera
             : frame.kind == SentFrame::Kind::card ? counts.card
                                                   : counts.black)++;
        }
        return counts;
    }
};

}  // namespace dorediz::camera::testing
