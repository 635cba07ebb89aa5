// A peer process for the channel tests: writes or reads a channel the way the overlay
// renderer, the camera service and the app do, from a process of its own.
//
//   overlay-channel-peer frame-writer PATH WIDTH HEIGHT FPS SECONDS RECTW RECTH
//       Publishes pattern frames (FPS 0: as fast as possible) for SECONDS (0: until killed
//       or superseded). Prints "ready PID", then "done frames=N" or "superseded frames=N".
//   overlay-channel-peer frame-reader PATH SECONDS RECTW RECTH [in-place]
//       Polls the channel every millisecond, keeps a mirror patched by damage rectangles,
//       checks every accepted frame against the pattern and prints one summary line. With
//       "in-place" it checks the pattern on the mapped buffer inside the read instead, which
//       is slow enough for the writer to reuse the buffer meanwhile: such reads must be
//       discarded ("discarded" counts them), never accepted.
//   overlay-channel-peer input-writer PATH
//       Prints "ready GENERATION", then per stdin line "publish COUNT STAMP_MS" publishes
//       COUNT move events (clickCount numbering them from 0; STAMP_MS 0: now) and prints
//       "published HEAD"; "quit" ends it.

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Channels/OverlayInputWriter.h"
#include "DoredizCore/tests/helpers/ChannelPattern.h"

namespace {

using namespace dorediz::core;
using testing::ChannelPattern;
using SteadyClock = std::chrono::steady_clock;

// Uses the wall clock because its values leave this process, as event stamps and as the time of a
// loss. Run lengths and pacing use the steady clock instead, which clock adjustments do not move.
std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Publishes the pattern frames in order from 0 without skipping a number. Both sides depend on
// that: advance() can only turn frame n - 1 into frame n, and readers work out the frame number
// from the sequence word. The arguments start at PATH, so argv[5] and argv[6] are the rectangle's
// size.
int frameWriter(char** argv) {
    const std::filesystem::path path = argv[0];
    ChannelPattern pattern{std::atoll(argv[1]), std::atoll(argv[2]), std::atoll(argv[5]),
                           std::atoll(argv[6])};
    const double fps = std::atof(argv[3]);
    const double seconds = std::atof(argv[4]);

    OverlayFrameWriter writer(path, pattern.width, pattern.height, 1000);
    // Printed once the writer is constructed, so whoever waits for this line knows the constructor
    // has finished. The flush matters because stdout is buffered when it is a pipe.
    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);

    std::vector<std::uint8_t> pixels;
    pattern.fill(0, pixels);
    const auto start = SteadyClock::now();
    const auto stride = static_cast<std::size_t>(pattern.width * 4);
    std::uint64_t frame = 0;
    for (;; ++frame) {
        // Checked before publishing, so here the frame number equals the count already published:
        // superseded at frame 5 means frames 0 to 4 went out.
        if (!writer.shouldKeepRunning()) {
            std::printf("superseded frames=%" PRIu64 "\n", frame);
            return 0;
        }
        if (frame == 0) {
            writer.publish(pixels.data(), stride);
        } else {
            // advance() runs before publish() is entered and repaints the buffer in place. It does
            // not resize the vector, so the pointer from data() stays valid whichever argument is
            // evaluated first. The damage covers the old and the new rectangle, since the old
            // place has to return to background.
            writer.publish(pixels.data(), stride, pattern.advance(frame, pixels));
        }
        const auto elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        // Tested after publishing, so even a very short run sends a frame before it ends.
        if (seconds > 0 && elapsed >= seconds) {
            break;
        }
        if (fps > 0) {
            // Sleeps until a time counted from the start, not for a fixed interval, so delays
            // don't add up. At 50 fps, frame 4 waits until 100 ms after the start; if that has
            // already passed, the next frame follows at once.
            std::this_thread::sleep_until(start +
                                          std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>((frame + 1) / fps)));
        }
    }
    std::printf("done frames=%" PRIu64 "\n", frame + 1);
    return 0;
}

// What one read produced: nothing new, a damage patch or a whole frame.
struct ReadResult {
    // Stays unchanged when the callback returns early; rect and bytes then hold nothing to use.
    enum class Kind { unchanged, patch, whole } kind = Kind::unchanged;
    OverlayFrameGeometry geometry;
    OverlayPixelRect rect;
    // Patch rows are packed at rect.width × 4 bytes, while a whole frame keeps the channel's
    // bytesPerRow. The code that applies a patch relies on this difference.
    std::vector<std::uint8_t> bytes;  // rows of `rect`, or the whole frame
};

// Checks the pattern while the writer may be reusing the buffer, so a mismatch seen inside the
// callback proves nothing by itself. It counts as bad only if the reader then accepts the read.
// The loop doesn't sleep, so one frame may be checked many times.
int inPlaceReader(const std::filesystem::path& path, double seconds, std::int64_t rectWidth,
                  std::int64_t rectHeight) {
    OverlayFrameReader reader(path);
    std::uint64_t seen = 0, bad = 0, torn = 0, none = 0, calls = 0, accepted = 0;
    ChannelPattern pattern;
    std::uint32_t lastSeq = 0;
    const auto start = SteadyClock::now();
    while (std::chrono::duration<double>(SteadyClock::now() - start).count() < seconds) {
        auto result = reader.withLatestPixels(
            std::chrono::system_clock::now(),
            [&](const OverlayFrameGeometry& geometry, const std::uint8_t* pixels) {
                // Counted inside the callback, so that calls minus accepted gives the reads whose
                // callback ran but whose result was dropped.
                ++calls;
                if (pattern.width != geometry.width || pattern.height != geometry.height) {
                    pattern =
                        ChannelPattern{geometry.width, geometry.height, rectWidth, rectHeight};
                }
                // Frame i carries sequence word 2 × (i + 1), so word 8 is checked as frame 8 / 2 -
                // 1 = 3. An odd word belongs to no published frame and fails.
                const bool matched =
                    geometry.seq % 2 == 0 &&
                    pattern.matches(geometry.seq / 2 - 1, pixels, geometry.bytesPerRow);
                return std::make_pair(geometry.seq, matched);
            });
        if (result.isNone()) {
            ++none;
        } else if (result.isTorn()) {
            ++torn;
        } else {
            ++accepted;
            if (!result.value().second) {
                ++bad;
            } else if (result.value().first != lastSeq) {
                // Counts a frame again only when its sequence word differs from the last good one,
                // so repeated reads of one frame add a single seen.
                ++seen;
                lastSeq = result.value().first;
            }
        }
    }
    std::printf("seen=%" PRIu64 " bad=%" PRIu64 " torn=%" PRIu64 " none=%" PRIu64
                " discarded=%" PRIu64 "\n",
                seen, bad, torn, none, calls - accepted);
    return 0;
}

// Keeps a private mirror of the channel's picture and checks it after each accepted change. The
// callback only copies bytes out; the mirror is touched after the read is accepted, so a torn read
// leaves it as it was.
int frameReader(char** argv, bool inPlace) {
    const std::filesystem::path path = argv[0];
    const double seconds = std::atof(argv[1]);
    const std::int64_t rectWidth = std::atoll(argv[2]);
    const std::int64_t rectHeight = std::atoll(argv[3]);
    if (inPlace) {
        return inPlaceReader(path, seconds, rectWidth, rectHeight);
    }

    OverlayFrameReader reader(path);
    std::vector<std::uint8_t> mirror;
    std::int64_t mirrorWidth = 0;
    std::int64_t mirrorHeight = 0;
    std::uint32_t mirrorSeq = 0;
    std::uint32_t mirrorPid = 0;
    std::uint64_t seen = 0, bad = 0, torn = 0, none = 0, patched = 0;
    std::int64_t lostMs = 0;
    bool live = false;
    std::set<std::uint32_t> pids;
    ChannelPattern pattern;

    const auto start = SteadyClock::now();
    while (std::chrono::duration<double>(SteadyClock::now() - start).count() < seconds) {
        auto result = reader.withLatestPixels(
            std::chrono::system_clock::now(),
            [&](const OverlayFrameGeometry& geometry, const std::uint8_t* pixels) {
                ReadResult read;
                read.geometry = geometry;
                // The process id is compared too, because a new writer starts its sequence again
                // and could reach the same word as the old one.
                if (geometry.seq == mirrorSeq && geometry.writerPid == mirrorPid) {
                    return read;
                }
                const bool sameShape =
                    geometry.width == mirrorWidth && geometry.height == mirrorHeight;
                // A patch fits only on the exact frame it was made from: same size, same writer
                // and a base sequence equal to the mirror's. If the mirror holds word 6 and the
                // damage is based on 8, a frame was missed and the whole picture is copied.
                if (geometry.damage && sameShape && geometry.damage->baseSeq == mirrorSeq &&
                    geometry.writerPid == mirrorPid) {
                    read.kind = ReadResult::Kind::patch;
                    read.rect = geometry.damage->rect;
                    // For a 100 × 50 rectangle this is 400 bytes a row and 20000 bytes in all.
                    const auto rowBytes = static_cast<std::size_t>(read.rect.width * 4);
                    read.bytes.resize(rowBytes * static_cast<std::size_t>(read.rect.height));
                    for (std::int64_t row = 0; row < read.rect.height; ++row) {
                        std::memcpy(
                            read.bytes.data() + row * rowBytes,
                            pixels + (read.rect.y + row) * geometry.bytesPerRow + read.rect.x * 4,
                            rowBytes);
                    }
                    return read;
                }
                read.kind = ReadResult::Kind::whole;
                read.bytes.assign(pixels, pixels + geometry.height * geometry.bytesPerRow);
                return read;
            });
        if (result.isNone()) {
            ++none;
            // Records the first loss only, and only after a frame has been accepted; later losses
            // keep that time. Zero in the summary means no loss was noticed.
            if (live && lostMs == 0) {
                lostMs = wallMs();
            }
            live = false;
        } else if (result.isTorn()) {
            // Leaves the live flag alone, since a torn read does not mean that the writer is gone.
            ++torn;
        } else {
            live = true;
            ReadResult& read = result.value();
            if (read.kind != ReadResult::Kind::unchanged) {
                const OverlayFrameGeometry& geometry = read.geometry;
                if (read.kind == ReadResult::Kind::whole) {
                    mirror = std::move(read.bytes);
                    mirrorWidth = geometry.width;
                    mirrorHeight = geometry.height;
                } else {
                    ++patched;
                    const auto rowBytes = static_cast<std::size_t>(read.rect.width * 4);
                    for (std::int64_t row = 0; row < read.rect.height; ++row) {
                        // The mirror was copied whole with the channel's row spacing, so its rows
                        // are addressed with bytesPerRow and the packed patch rows with rowBytes.
                        std::memcpy(mirror.data() + (read.rect.y + row) * geometry.bytesPerRow +
                                        read.rect.x * 4,
                                    read.bytes.data() + row * rowBytes, rowBytes);
                    }
                }
                mirrorSeq = geometry.seq;
                mirrorPid = geometry.writerPid;
                pids.insert(geometry.writerPid);
                // A patch only changed the damage rectangle of a mirror already checked
                // whole, so checking that rectangle checks the whole frame.
                if (pattern.width != geometry.width || pattern.height != geometry.height) {
                    // Replaced only when the size changes, because a new pattern has an empty
                    // background cache and would have to compute it again.
                    pattern =
                        ChannelPattern{geometry.width, geometry.height, rectWidth, rectHeight};
                }
                const OverlayPixelRect area =
                    read.kind == ReadResult::Kind::patch
                        ? read.rect
                        : OverlayPixelRect{0, 0, geometry.width, geometry.height};
                if (geometry.seq % 2 == 0 && pattern.matchesIn(geometry.seq / 2 - 1, mirror.data(),
                                                               geometry.bytesPerRow, area)) {
                    ++seen;
                } else {
                    ++bad;
                    mirrorSeq = 0;  // take the next frame whole
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("seen=%" PRIu64 " bad=%" PRIu64 " torn=%" PRIu64 " none=%" PRIu64
                " patched=%" PRIu64 " lostMs=%" PRId64 " pids=%zu\n",
                seen, bad, torn, none, patched, lostMs, pids.size());
    return 0;
}

// Events are numbered across commands, not within one: "publish 3 0" and then "publish 2 0" send 0
// to 4 and answer 3 and 5. The answer is therefore the total sent by this process. Lines with
// other commands are skipped without an answer.
int inputWriter(char** argv) {
    OverlayInputWriter writer(argv[0]);
    std::printf("ready %u\n", writer.generation());
    std::fflush(stdout);
    std::uint32_t number = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit") {
            break;
        }
        if (command == "publish") {
            std::uint64_t count = 0;
            std::uint64_t stamp = 0;
            // Missing numbers stay 0, so a line without a stamp uses the current time and one
            // without a count publishes nothing but is still answered.
            words >> count >> stamp;
            for (std::uint64_t k = 0; k < count; ++k) {
                OverlayInputEvent event;
                event.kind = OverlayInputEvent::Kind::move;
                event.clickCount = number;
                event.x = static_cast<float>(number);
                // With stamp 0 the clock is read anew for each event, so stamps within one batch
                // can differ.
                event.timestampMs = stamp != 0 ? stamp : static_cast<std::uint64_t>(wallMs());
                writer.publish(event);
                ++number;
            }
            std::printf("published %u\n", number);
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        // The counts include the program name and the mode, and argv + 2 makes PATH element 0 in
        // the functions above.
        if (mode == "frame-writer" && argc == 9) {
            return frameWriter(argv + 2);
        }
        if (mode == "frame-reader" && (argc == 6 || argc == 7)) {
            return frameReader(argv + 2, argc == 7 && std::string(argv[6]) == "in-place");
        }
        if (mode == "input-writer" && argc == 3) {
            return inputWriter(argv + 2);
        }
    } catch (const std::exception& error) {
        // Goes to stdout, where the other result lines go, with exit code 1; a wrong command line
        // exits with 2.
        std::printf("error %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: see the top of OverlayChannelPeer.cpp\n");
    return 2;
}
