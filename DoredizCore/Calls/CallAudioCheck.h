#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dorediz::core {

// The short two-tone chime played through the default output to check that the system-audio
// tap hears what call applications play.
struct CallAudioChime {
    static constexpr double duration = 0.45;
    static constexpr float amplitude = 0.08f;

    // One mono channel at `sampleRate` samples per second; empty for fewer than two samples.
    static std::vector<float> samples(double sampleRate);
};

// Counters folded from tapped sample buffers.
struct CallAudioEvidence {
    static constexpr float threshold = 0.0001f;
    static constexpr std::int64_t samplesNeeded = 64;

    std::int64_t cycles = 0;
    std::int64_t loudSamples = 0;
    float peak = 0;

    void cycle() { ++cycles; }
    void observe(std::span<const float> samples);
    bool heard() const { return loudSamples >= samplesNeeded; }

    bool operator==(const CallAudioEvidence&) const = default;
};

// The verdict of an audio check.
struct CallAudioOutcome {
    enum class Kind { tapRefused, inconclusive, heard, silent };

    Kind kind = Kind::inconclusive;
    std::int32_t status = 0;  // tapRefused: the system's status code
    std::string reason;       // inconclusive: why

    static CallAudioOutcome tapRefused(std::int32_t status) {
        return {Kind::tapRefused, status, {}};
    }
    static CallAudioOutcome inconclusive(std::string reason) {
        return {Kind::inconclusive, 0, std::move(reason)};
    }
    static CallAudioOutcome from(const CallAudioEvidence& evidence);

    bool operator==(const CallAudioOutcome&) const = default;
};

}  // namespace dorediz::core
