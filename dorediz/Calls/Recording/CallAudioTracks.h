#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "dorediz/Listening/CallAudioTrackSink.h"
#include "platform/system/Clock.h"

namespace dorediz::platform::media {
class AudioTrackWriter;
}

namespace dorediz::calls {

// A recorded listening run's two voices as compressed tracks in its session folder: the
// microphone in "you.m4a", the call's audio in "them.m4a", each on the run's audio clock so
// that gaps become silence. Used from the capture's write queue only.
class CallAudioTracks final : public listening::CallAudioTrackSink {
  public:
    using AudioChannel = listening::AudioChannel;

    static constexpr std::int64_t rate = 48'000;
    // Buffers within 50 ms of a track's end go in as they are.
    static constexpr std::int64_t slack = 2'400;
    static constexpr std::int64_t silenceChunk = 48'000;
    // At most 30 s of silence per append; the next append writes the rest.
    static constexpr std::int64_t silencePerAppend = 1'440'000;

    // What one channel's track has taken so far.
    struct TrackState {
        std::int64_t frames = 0;
        int silenceChunks = 0;
        bool operator==(const TrackState&) const = default;
    };

    explicit CallAudioTracks(std::filesystem::path directory,
                             platform::Clock& clock = platform::Clock::system());
    ~CallAudioTracks() override;

    static std::string fileName(AudioChannel channel);

    void append(const listening::AudioBuffer& buffer, AudioChannel channel, double at) override;
    void finish(double timeout) override;

    // None before the channel's first buffer (and after finish).
    std::optional<TrackState> track(AudioChannel channel) const;
    bool gaveUp(AudioChannel channel) const { return failed_.count(channel) > 0; }
    const std::filesystem::path& directory() const { return directory_; }

  private:
    struct Track;

    void giveUp(AudioChannel channel, const std::string& reason);
    // The buffer's samples (or `frames` of silence when none) at the track's end.
    bool write(Track& track, const float* samples, std::int64_t frames);

    std::filesystem::path directory_;
    platform::Clock& clock_;
    std::map<AudioChannel, std::shared_ptr<Track>> tracks_;
    std::set<AudioChannel> failed_;
};

}  // namespace dorediz::calls
