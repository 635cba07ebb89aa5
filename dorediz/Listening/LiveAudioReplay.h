#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dorediz/Listening/LiveAudioSource.h"
#include "platform/audio/SampleRateConverter.h"
#include "platform/media/AudioFileReader.h"
#include "platform/runtime/Lifetime.h"
#include "platform/system/Clock.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::listening {

// An audio source that plays a recorded file instead of capturing: the file's mono mix goes to
// the session audio file at 16 kHz exactly as the capture writes it, its first channel to mic
// and its second to system, paced to real time times `speed` on the clock. onHealth and onStep
// are never called.
//
// Threads: the loop runs on "com.revudizer.dorediz.live-replay" and calls onBuffer there; each
// wait between chunks is a timer on that queue. onStats, onNote and onFinished run on the main
// thread.
class LiveAudioReplay final : public LiveAudioSource {
  public:
    static constexpr double minimumSpeed = 0.1;
    static constexpr double maximumSpeed = 100;

    // Speeds below 0.1 (and NaN) store 0.1, above 100 store 100.
    LiveAudioReplay(std::filesystem::path fileURL, double speed,
                    platform::Clock& clock = platform::Clock::system());
    // Stops and drops the loop's pending work.
    ~LiveAudioReplay() override;
    LiveAudioReplay(const LiveAudioReplay&) = delete;
    LiveAudioReplay& operator=(const LiveAudioReplay&) = delete;

    // After the whole file played, on the main thread.
    std::function<void()> onFinished;

    // Throws the reader's error, coreAudio "converter" -1 when a converter cannot be made, or a
    // std::system_error when the session file cannot be opened for appending.
    platform::Task<void> start(std::filesystem::path appendingTo) override;
    void stop() override;

    const std::filesystem::path& fileURL() const { return fileURL_; }
    double speed() const { return speed_; }
    // "replay · NAME", with " · 2.0×" when the speed is not 1.
    static std::string label(const std::filesystem::path& file, double speed);

  private:
    friend struct LiveAudioReplayTesting;

    // What the loop owns, on the queue only.
    struct Loop {
        std::unique_ptr<platform::media::AudioFileReader> file;
        std::unique_ptr<platform::audio::SampleRateConverter> mixConverter;
        std::unique_ptr<platform::audio::SampleRateConverter> firstConverter;
        std::unique_ptr<platform::audio::SampleRateConverter> secondConverter;
        platform::FileDescriptor output;
        std::size_t chunk = 0;
        platform::Clock::TimePoint startedAt;
        std::uint64_t framesRead = 0;
        LiveAudioCaptureStats stats;
        std::vector<float> frames;
        std::vector<float> mono;
    };

    bool isStopped();
    void runChunk();
    // Ends the loop: closes the session file; when finished, the log line, note and callback.
    void end(bool finished);
    void toMain(std::function<void(LiveAudioReplay&)> work);

    std::mutex lock_;
    std::filesystem::path fileURL_;
    double speed_;
    bool stopped_ = false;
    platform::Clock& clock_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    std::unique_ptr<Loop> loop_;
    platform::TimerHandle wait_;
    // Last: joined before the state its work touches goes away.
    platform::SerialQueue queue_;
};

}  // namespace dorediz::listening
