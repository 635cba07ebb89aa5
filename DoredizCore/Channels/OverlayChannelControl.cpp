/*
 * Lets a process look at or change single words of a frame channel's header without touching
 * pixels. Each operation obtains a fresh HeaderMapping from mapHeader, does its few atomic loads
 * or stores, and releases everything when that local goes out of scope. No state is kept between
 * calls apart from the path, so a file replaced in between is simply picked up by the next call.
 */
#include "DoredizCore/Channels/OverlayChannelControl.h"

#include <unistd.h>

#include <algorithm>

#include "DoredizCore/Channels/ChannelFile.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayInputChannel.h"

namespace dorediz::core {

namespace {

namespace fc = OverlayFrameChannel;
namespace off = OverlayFrameChannel::Offset;

// The header of an existing channel file, mapped read-write for one operation.
struct HeaderMapping {
    // Members are destroyed in reverse order, so the mapping goes before the descriptor it was
    // made from.
    channel::FileDescriptor file;
    channel::Mapping mapping;
};

// With needVersion false the magic alone is enough, so the camera height and the shutdown flag
// reach a channel of another version too. A header still being initialised has magic 0 and is
// refused either way.
std::optional<HeaderMapping> mapHeader(const std::filesystem::path& url, bool needVersion) {
    int errorNumber = 0;
    HeaderMapping header;
    header.file = channel::openChannelFile(url, channel::OpenMode::readWrite, errorNumber);
    // The size is checked before mapping, so the loads below stay inside the file. A fileSize of
    // -1 fails the same comparison.
    if (!header.file.valid() ||
        channel::fileSize(header.file.get()) < static_cast<off_t>(fc::headerSize) ||
        header.mapping.map(header.file.get(), fc::headerSize, true) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* base = header.mapping.base();
    if (channel::load32(base, off::magic) != fc::magic) {
        return std::nullopt;
    }
    if (needVersion && channel::load32(base, off::version) != fc::version) {
        return std::nullopt;
    }
    return header;
}

}  // namespace

void OverlayChannelControl::announceCameraHeight(std::int64_t height,
                                                 platform::Clock::WallTime now) const {
    auto header = mapHeader(url_, false);
    if (!header) {
        return;
    }
    std::uint8_t* base = header->mapping.base();
    // Clamping comes before the narrowing cast: -5 becomes 0, and 5000000000 becomes 4294967295
    // instead of wrapping to 705032704.
    const std::int64_t clampedHeight = std::clamp<std::int64_t>(height, 0, UINT32_MAX);
    channel::store32(base, off::cameraHeight, static_cast<std::uint32_t>(clampedHeight));
    channel::store64(base, off::cameraHeightStamp,
                     clampedHeight < 1 ? 0 : channel::wallMilliseconds(now));
}

void OverlayChannelControl::requestShutdown() const {
    auto header = mapHeader(url_, false);
    if (!header) {
        return;
    }
    std::uint8_t* base = header->mapping.base();
    // Only the app sets this bit, so a load and a store are enough.
    channel::store32(base, off::flags,
                     channel::load32(base, off::flags) | fc::flagShutdownRequested);
    // The writer reads the flag on its next tick, but wakes at once for the doorbell of the
    // input ring beside the channel: rung by writing its byte back unchanged, which leaves
    // the ring as its own writer left it.
    namespace ic = OverlayInputChannel;
    int errorNumber = 0;
    // This mode never creates a file, so without an input ring the flag alone carries the request.
    const channel::FileDescriptor input = channel::openChannelFile(
        url_.parent_path() / ic::fileName, channel::OpenMode::readWrite, errorNumber);
    std::uint8_t doorbell = 0;
    if (input.valid() && channel::fileSize(input.get()) >= static_cast<off_t>(ic::headerSize) &&
        ::pread(input.get(), &doorbell, 1, static_cast<off_t>(ic::Offset::doorbell)) == 1) {
        (void)channel::writeByte(input.get(), static_cast<off_t>(ic::Offset::doorbell), doorbell);
    }
}

// False covers both a header that could not be mapped and a channel that now belongs to another
// writer.
bool OverlayChannelControl::withdrawFrame(std::uint32_t writer) const {
    auto header = mapHeader(url_, true);
    return header && fc::withdrawHeartbeat(header->mapping.base(), writer);
}

std::optional<double> OverlayChannelControl::heartbeatAge(platform::Clock::WallTime now) const {
    auto header = mapHeader(url_, true);
    if (!header) {
        return std::nullopt;
    }
    const std::uint64_t heartbeat = channel::load64(header->mapping.base(), off::heartbeat);
    // Zero is a marker, not a time; taken as a stamp it would give an age counted from 1970. A
    // heartbeat 2500 ms before now gives 2.5.
    if (heartbeat == 0) {
        return std::nullopt;
    }
    return static_cast<double>(channel::nanosecondsSince(heartbeat, now)) / 1e9;
}

// Tests the front buffer's sequence word for anything but 0, so an odd word counts as well and a
// reshape does not turn the answer false. A new writer's initialisation zeroes the words and does.
std::optional<bool> OverlayChannelControl::hasPublishedFrame() const {
    auto header = mapHeader(url_, true);
    if (!header) {
        return std::nullopt;
    }
    const std::uint8_t* base = header->mapping.base();
    const std::uint32_t front = channel::load32(base, off::front);
    if (front > 1) {
        return std::nullopt;
    }
    return channel::load32(base, fc::seqOffset(front)) != 0;
}

// Reports the word as stored, without checking that the process still runs; heartbeatAge tells
// about that. This is the value withdrawFrame compares with.
std::optional<std::uint32_t> OverlayChannelControl::writerPid() const {
    auto header = mapHeader(url_, true);
    if (!header) {
        return std::nullopt;
    }
    return channel::load32(header->mapping.base(), off::writerPid);
}

}  // namespace dorediz::core
