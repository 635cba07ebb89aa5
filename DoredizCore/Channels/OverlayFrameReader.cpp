/*
 * Copies the newest frame out of a mapping that a writer may change at any moment. latest() takes
 * the lock, has liveFrame() check the mapping, heartbeat and geometry, and passes a copying
 * closure to readFront(). beginFront() and endFront() are the two halves of a lock-free read: the
 * first notes the sequence word and locates the pixels, the second decides whether what was read
 * in between can be trusted. The last good copy is cached and serves again while its writer stays
 * alive.
 */
#include "DoredizCore/Channels/OverlayFrameReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace dorediz::core {

namespace {

namespace fc = OverlayFrameChannel;
namespace off = OverlayFrameChannel::Offset;

// Paces both the attempts to open the file and the checks that the path still leads to it.
constexpr std::chrono::seconds retryInterval{1};
constexpr std::int64_t heartbeatTimeoutNs =
    std::chrono::duration_cast<std::chrono::nanoseconds>(fc::heartbeatTimeout).count();

// True while `now` lies less than a second after `last`. A clock that went backwards counts
// as "due", so a wall-clock change never blocks re-opening for the size of the jump.
bool withinInterval(const std::optional<platform::Clock::WallTime>& last,
                    platform::Clock::WallTime now) {
    // Nothing recorded yet means the first attempt is due at once.
    if (!last) {
        return false;
    }
    const auto elapsed = now - *last;
    return elapsed >= platform::Clock::WallTime::duration::zero() && elapsed < retryInterval;
}

bool validHeader(const std::uint8_t* base) {
    return channel::load32(base, off::magic) == fc::magic &&
           channel::load32(base, off::version) == fc::version;
}

}  // namespace

OverlayFrameReader::OverlayFrameReader(std::filesystem::path url) : url_(std::move(url)) {}

OverlayFrameReader::~OverlayFrameReader() = default;

// The cached frame goes with the mapping. The time of the last open attempt stays, so a lost
// mapping does not cause an open on every call.
void OverlayFrameReader::unmap() {
    mapping_.reset();
    file_.reset();
    mappedFileSize_ = 0;
    mappedIdentity_ = {};
    cached_.reset();
}

// Finds out that the path now names another file, or none, which the open descriptor cannot show.
// Between checks the answer is assumed to be yes, so a replaced file may go unnoticed for up to a
// second.
bool OverlayFrameReader::pathStillBacksMapping(platform::Clock::WallTime now) {
    if (withinInterval(lastPathCheck_, now)) {
        return true;
    }
    lastPathCheck_ = now;
    channel::FileIdentity current;
    return channel::identityOf(url_, current) && current == mappedIdentity_;
}

// Keeps the present mapping only while size, fault state, header and path all still agree;
// otherwise drops it and tries to open anew in the same call. A writer that is initialising has
// magic 0, which also ends the mapping.
bool OverlayFrameReader::ensureMapped(platform::Clock::WallTime now) {
    if (mapping_.valid()) {
        if (channel::fileSize(file_.get()) == mappedFileSize_ && !mapping_.faulted() &&
            validHeader(mapping_.base()) && pathStillBacksMapping(now)) {
            return true;
        }
        unmap();
    }
    // Successful attempts count too: a mapping opened at 10.0 s and lost at 10.4 s is not reopened
    // before 11.0 s.
    if (withinInterval(lastOpenAttempt_, now)) {
        return false;
    }
    lastOpenAttempt_ = now;

    int errorNumber = 0;
    channel::FileDescriptor file =
        channel::openChannelFile(url_, channel::OpenMode::readOnly, errorNumber);
    if (!file.valid()) {
        return false;
    }
    const off_t size = channel::fileSize(file.get());
    if (size < static_cast<off_t>(fc::headerSize)) {
        return false;
    }
    // Never map more than the format's fixed size, whatever the file claims.
    const std::size_t length = std::min(static_cast<std::size_t>(size), fc::fileSize);
    // Descriptor and mapping stay local until every check has passed, so an early return releases
    // them and leaves the members unmapped.
    channel::Mapping mapping;
    if (mapping.map(file.get(), length, false) != 0 || !validHeader(mapping.base())) {
        return false;
    }
    // Taken from the descriptor, not the path, so a file swapped in after the open differs at a
    // later path check.
    channel::FileIdentity identity;
    if (!channel::identityOf(file.get(), identity)) {
        return false;
    }
    file_ = std::move(file);
    mapping_ = std::move(mapping);
    // The full file size is kept, not the capped length, because ensureMapped compares it with
    // fileSize(). With the capped value a longer file would be remapped again and again.
    mappedFileSize_ = size;
    mappedIdentity_ = identity;
    return true;
}

std::optional<OverlayFrameReader::LiveHeader> OverlayFrameReader::liveFrame(
    platform::Clock::WallTime now) {
    if (!ensureMapped(now)) {
        return std::nullopt;
    }
    const std::uint8_t* base = mapping_.base();
    const std::uint64_t heartbeat = channel::load64(base, off::heartbeat);
    // A stamp far ahead of our clock is no sign of life either: a dead writer whose clock ran
    // ahead (or a garbled word) must not keep its last frame on camera.
    const std::int64_t age = channel::nanosecondsSince(heartbeat, now);
    // An age of 2999 ms is alive and 3000 ms is not, in either direction. Dropping the cache keeps
    // the old picture from returning if the same writer resumes.
    if (heartbeat == 0 || age >= heartbeatTimeoutNs || age <= -heartbeatTimeoutNs) {
        cached_.reset();
        return std::nullopt;
    }
    const std::int64_t width = channel::load32(base, off::width);
    const std::int64_t height = channel::load32(base, off::height);
    const std::int64_t bytesPerRow = channel::load32(base, off::bytesPerRow);
    // These limits also bound the product below to 33,177,600 bytes per buffer, so the size
    // arithmetic cannot overflow.
    if (width < 1 || height < 1 || width > fc::maxWidth || height > fc::maxHeight ||
        bytesPerRow != width * 4) {
        return std::nullopt;
    }
    // Both buffers must fit at the current size: 1920 × 1080 needs 4096 + 2 × 8,294,400 =
    // 16,592,896 bytes.
    const std::size_t needed = fc::headerSize + 2 * static_cast<std::size_t>(height * bytesPerRow);
    if (mapping_.size() < needed) {
        return std::nullopt;
    }
    LiveHeader live;
    live.width = width;
    live.height = height;
    live.bytesPerRow = bytesPerRow;
    live.writerPid = channel::load32(base, off::writerPid);
    const std::uint32_t scale = channel::load32(base, off::scale);
    const std::uint32_t scaleMilli = channel::load32(base, off::scaleMilli);
    live.scale = scale == 0 ? 1 : scale;
    // 1500 gives 1.5. The fallback is at least 1, so the divisor in overlayLogicalSize is never 0.
    live.pixelScale = scaleMilli != 0 ? scaleMilli / 1000.0 : static_cast<double>(live.scale);
    live.base = base;
    return live;
}

OverlayFrameReader::FrontRead OverlayFrameReader::beginFront(const LiveHeader& live) const {
    FrontRead read;
    const std::uint32_t front = channel::load32(live.base, off::front);
    // Must come before seqOffset(), which takes any value other than 0 for buffer 1.
    if (front > 1) {
        read.status = FrontRead::Status::none;
        return read;
    }
    const std::uint32_t seq = channel::load32(live.base, fc::seqOffset(front));
    if (seq == 0) {
        read.status = FrontRead::Status::none;
        return read;
    }
    // A file shrunk since it was mapped is a torn channel, never a read past its end.
    if (seq % 2 != 0 || !mapping_.intact(file_.get())) {
        read.status = FrontRead::Status::torn;
        return read;
    }
    read.status = FrontRead::Status::ready;
    read.front = front;
    OverlayFrameGeometry& geometry = read.geometry;
    geometry.width = live.width;
    geometry.height = live.height;
    geometry.bytesPerRow = live.bytesPerRow;
    geometry.seq = seq;
    geometry.writerPid = live.writerPid;
    geometry.scale = live.scale;
    geometry.pixelScale = live.pixelScale;
    const std::size_t record = fc::damageOffset(front);
    // baseSeq is the fifth word of the record, at offset 108 for buffer 1. When it is 0 the damage
    // stays empty, which means the whole frame.
    const std::uint32_t baseSeq = channel::load32(live.base, record + 16);
    if (baseSeq != 0) {
        const OverlayPixelRect rect{
            channel::load32(live.base, record + 0), channel::load32(live.base, record + 4),
            channel::load32(live.base, record + 8), channel::load32(live.base, record + 12)};
        geometry.damage = OverlayFrameDamage{rect.clamped(live.width, live.height), baseSeq};
    }
    // The buffers are packed at the current size, so at 1920 × 1080 buffer 1 starts at 4096 +
    // 8,294,400 = 8,298,496.
    read.pixels = live.base + fc::headerSize +
                  static_cast<std::size_t>(front) * static_cast<std::size_t>(live.height) *
                      static_cast<std::size_t>(live.bytesPerRow);
    return read;
}

OverlayFrameReader::FrontCheck OverlayFrameReader::endFront(const LiveHeader& live,
                                                            const FrontRead& read) const {
    // The pixel reads must be complete before the sequence word is looked at again.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Asked first, because after a fault the header reads as zeros too and the comparisons below
    // would say nothing about the writer.
    if (mapping_.faulted()) {
        return FrontCheck::reshaped;
    }
    if (channel::load32(live.base, fc::seqOffset(read.front)) != read.geometry.seq) {
        return FrontCheck::changed;
    }
    // The geometry was loaded before the sequence word. If a writer reshapes and publishes between
    // those loads, the sequence word matches at both ends although the pixels were read with the
    // old row length; only this comparison notices.
    if (channel::load32(live.base, off::width) != live.width ||
        channel::load32(live.base, off::height) != live.height ||
        channel::load32(live.base, off::bytesPerRow) != live.bytesPerRow) {
        return FrontCheck::reshaped;
    }
    return FrontCheck::consistent;
}

std::optional<OverlayFrame> OverlayFrameReader::latest(platform::Clock::WallTime now) {
    // Held through the copy, since the mapping, the cache and the retry times are shared by all
    // callers.
    std::lock_guard lock(mutex_);
    const auto live = liveFrame(now);
    if (!live) {
        return std::nullopt;
    }
    // Sequence numbers start over with a new writer, so equal numbers may mean different frames.
    // Clearing here lets the closure compare the number alone.
    if (cached_ && cached_->writerPid != live->writerPid) {
        cached_.reset();
    }
    auto copy = [this](const OverlayFrameGeometry& geometry, const std::uint8_t* pixels) {
        // An unchanged frame is returned from the cache, sharing its pixel bytes instead of
        // copying them again.
        if (cached_ && cached_->seq == geometry.seq) {
            return *cached_;
        }
        const std::size_t size = static_cast<std::size_t>(geometry.height * geometry.bytesPerRow);
        OverlayFrame frame;
        frame.data = std::make_shared<const std::vector<std::uint8_t>>(pixels, pixels + size);
        frame.width = geometry.width;
        frame.height = geometry.height;
        frame.bytesPerRow = geometry.bytesPerRow;
        frame.seq = geometry.seq;
        frame.writerPid = geometry.writerPid;
        frame.scale = std::max<std::int64_t>(geometry.scale, 1);
        frame.pixelScale = geometry.pixelScale;
        return frame;
    };
    auto result = readFront(*live, copy);
    if (result.isRead()) {
        cached_ = std::move(result.value());
    }
    // After a torn read this is the previous frame of the same writer, or empty if there was none,
    // so one failed read does not blank the picture.
    return cached_;
}

}  // namespace dorediz::core
