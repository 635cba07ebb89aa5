#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "DoredizCore/Channels/ChannelFile.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "platform/system/Clock.h"

namespace dorediz::core {

// Maps a frame channel file lazily and reads its newest frame consistently. Never throws on
// its own account: a missing, short, foreign or half-initialised file, a stale heartbeat or
// impossible sizes all mean "no frame". All work is serialised by the reader's own lock.
//
// The reader retries a failed open and re-checks that the path still names the mapped file
// at most once per second each, so a per-frame read costs a few atomic loads.
class OverlayFrameReader {
  public:
    explicit OverlayFrameReader(std::filesystem::path url);
    ~OverlayFrameReader();
    OverlayFrameReader(const OverlayFrameReader&) = delete;
    OverlayFrameReader& operator=(const OverlayFrameReader&) = delete;

    // Runs `body(const OverlayFrameGeometry&, const std::uint8_t* frontBuffer)` on the newest
    // frame in place and returns its result when the frame was consistent throughout. The
    // pointer is only valid inside `body`; the reader's lock is held while it runs (a body
    // may take its caller's own lock: always the reader's lock first). `body` may run up to
    // three times; its exceptions are passed on.
    template <typename Body>
    auto withLatestPixels(platform::Clock::WallTime now, Body&& body) -> OverlayPixelsRead<
        std::invoke_result_t<Body&, const OverlayFrameGeometry&, const std::uint8_t*>>;

    // A copy of the newest frame; when it cannot be read consistently, the last good copy.
    // Returns the cached copy without copying while the frame has not changed.
    std::optional<OverlayFrame> latest(platform::Clock::WallTime now);

    const std::filesystem::path& url() const { return url_; }

  private:
    struct LiveHeader {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t bytesPerRow = 0;
        std::uint32_t writerPid = 0;
        std::int64_t scale = 1;
        double pixelScale = 1.0;
        const std::uint8_t* base = nullptr;
    };
    struct FrontRead {
        enum class Status { ready, none, torn } status = Status::none;
        std::uint32_t front = 0;
        OverlayFrameGeometry geometry;
        const std::uint8_t* pixels = nullptr;
    };
    enum class FrontCheck { consistent, changed, reshaped };

    template <typename Body>
    auto readFront(const LiveHeader& live, Body& body) -> OverlayPixelsRead<
        std::invoke_result_t<Body&, const OverlayFrameGeometry&, const std::uint8_t*>>;

    std::optional<LiveHeader> liveFrame(platform::Clock::WallTime now);
    FrontRead beginFront(const LiveHeader& live) const;
    FrontCheck endFront(const LiveHeader& live, const FrontRead& read) const;
    bool ensureMapped(platform::Clock::WallTime now);
    bool pathStillBacksMapping(platform::Clock::WallTime now);
    void unmap();

    std::filesystem::path url_;
    std::mutex mutex_;
    channel::FileDescriptor file_;
    channel::Mapping mapping_;
    off_t mappedFileSize_ = 0;
    channel::FileIdentity mappedIdentity_;
    std::optional<platform::Clock::WallTime> lastOpenAttempt_;
    std::optional<platform::Clock::WallTime> lastPathCheck_;
    std::optional<OverlayFrame> cached_;
};

template <typename Body>
auto OverlayFrameReader::withLatestPixels(platform::Clock::WallTime now, Body&& body)
    -> OverlayPixelsRead<
        std::invoke_result_t<Body&, const OverlayFrameGeometry&, const std::uint8_t*>> {
    using Result = std::invoke_result_t<Body&, const OverlayFrameGeometry&, const std::uint8_t*>;
    std::lock_guard lock(mutex_);
    const auto live = liveFrame(now);
    if (!live) {
        return OverlayPixelsRead<Result>::none();
    }
    return readFront(*live, body);
}

template <typename Body>
auto OverlayFrameReader::readFront(const LiveHeader& live, Body& body) -> OverlayPixelsRead<
    std::invoke_result_t<Body&, const OverlayFrameGeometry&, const std::uint8_t*>> {
    using Result = std::invoke_result_t<Body&, const OverlayFrameGeometry&, const std::uint8_t*>;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const FrontRead front = beginFront(live);
        if (front.status == FrontRead::Status::none) {
            return OverlayPixelsRead<Result>::none();
        }
        if (front.status == FrontRead::Status::torn) {
            return OverlayPixelsRead<Result>::torn();
        }
        Result value = body(front.geometry, front.pixels);
        switch (endFront(live, front)) {
            case FrontCheck::consistent:
                return OverlayPixelsRead<Result>::read(std::move(value));
            case FrontCheck::reshaped:
                return OverlayPixelsRead<Result>::torn();
            case FrontCheck::changed:
                break;  // the writer reused the buffer during the read: try again
        }
    }
    return OverlayPixelsRead<Result>::torn();
}

}  // namespace dorediz::core
