#pragma once

// What a capture under test hands its owner, and a scratch folder per test.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dorediz/Listening/LiveAudioCapture.h"
#include "dorediz/Listening/tests/AudioRig.h"

namespace dorediz::listening::testing {

class Folder {
  public:
    Folder() {
        path_ = std::filesystem::temp_directory_path() /
                ("dorediz-listen-" + std::to_string(::getpid()) + "-" + std::to_string(count_++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    static inline int count_ = 0;
    std::filesystem::path path_;
};

// The samples onBuffer delivered per channel, and the notes, steps, stats and health events
// that reach the main thread.
struct Received {
    std::mutex mutex;
    std::vector<std::int16_t> mic;
    std::vector<std::int16_t> system;
    std::vector<std::string> notes;
    std::vector<std::string> steps;
    LiveAudioCaptureStats stats;
    int statsPushes = 0;
    std::vector<LiveAudioCaptureEvent> health;

    void attach(LiveAudioCapture& capture) {
        capture.onBuffer = [this](const AudioBufferPtr& buffer, AudioChannel channel) {
            std::lock_guard lock(mutex);
            auto& into = channel == AudioChannel::mic ? mic : system;
            const auto samples = buffer->int16Samples();
            into.insert(into.end(), samples.begin(), samples.end());
        };
        capture.onNote = [this](const std::string& text) { notes.push_back(text); };
        capture.onStep = [this](const std::string& name) { steps.push_back(name); };
        capture.onStats = [this](const LiveAudioCaptureStats& s) {
            stats = s;
            ++statsPushes;
        };
        capture.onHealth = [this](const LiveAudioCaptureEvent& event) { health.push_back(event); };
    }
    std::size_t frames(AudioChannel channel) {
        std::lock_guard lock(mutex);
        return channel == AudioChannel::mic ? mic.size() : system.size();
    }
    // RMS of one channel from `from` to `to` seconds on its own timeline.
    double level(AudioChannel channel, double from, double to) {
        std::lock_guard lock(mutex);
        const auto& samples = channel == AudioChannel::mic ? mic : system;
        const auto begin = static_cast<std::size_t>(std::max(0.0, from) * 16000);
        const auto end = std::min(samples.size(), static_cast<std::size_t>(to * 16000));
        double sum = 0;
        for (std::size_t i = begin; i < end; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : -1;
    }
    // Where sound first reaches `threshold` (RMS over 20 ms) after `from` seconds; -1: never.
    double onset(AudioChannel channel, double from, double threshold) {
        const double step = 0.02;
        const double end = static_cast<double>(frames(channel)) / 16000;
        for (double at = std::max(0.0, from); at + step <= end; at += step) {
            if (level(channel, at, at + step) >= threshold) {
                return at;
            }
        }
        return -1;
    }
};

// A test with a private PipeWire daemon and WirePlumber of its own, skipped where they are not
// installed, and a path for the session's "audio.pcm".
class CaptureRigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!AudioRig::available()) {
            GTEST_SKIP() << "PipeWire, WirePlumber, pw-play or espeak-ng is not installed";
        }
        rig_ = std::make_unique<AudioRig>(folder_.path() / "rig");
        ASSERT_TRUE(rig_->start()) << "the private PipeWire daemon did not start";
        file_ = folder_.path() / "audio.pcm";
    }
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

    Folder folder_;
    std::unique_ptr<AudioRig> rig_;
    std::filesystem::path file_;
};

}  // namespace dorediz::listening::testing
