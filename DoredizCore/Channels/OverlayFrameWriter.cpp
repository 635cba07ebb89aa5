/*
 * Publishes frames into a memory-mapped file that holds a header and two pixel buffers. A publish
 * fills the buffer that is not in front, brackets the pixel writes with an odd and then an even
 * sequence number, and finally switches the front index. Before writing to the mapping, the
 * publishing, reshaping and heartbeat calls go through repair(), which initialises the file again
 * when it has lost its contents. The sequence counter lives in the object rather than the file, so
 * it survives such a repair.
 */
#include "DoredizCore/Channels/OverlayFrameWriter.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

namespace dorediz::core {

namespace {

namespace fc = OverlayFrameChannel;
namespace off = OverlayFrameChannel::Offset;

// The range checks run before the product, so it cannot overflow: at most 3840 × 4 × 2160 =
// 33,177,600 bytes.
bool sizeAccepted(std::int64_t width, std::int64_t height) {
    // The reader refuses anything larger than 3840 × 2160, so the writer does too: a frame
    // nobody can read must not be published as if it were fine.
    return width > 0 && height > 0 && width <= fc::maxWidth && height <= fc::maxHeight &&
           static_cast<std::size_t>(width * 4 * height) <= fc::maxBufferSize;
}

std::int64_t normalisedScaleMilli(std::int64_t scaleMilli) {
    if (scaleMilli < 2) {
        return 1;
    }
    // The cap lets the value fit the 32-bit header word without losing bits.
    return std::min<std::int64_t>(scaleMilli, std::numeric_limits<std::int32_t>::max());
}

}  // namespace

// Only a reference to the clock is kept, so the clock must outlive the writer. A refused size
// throws before the channel file is opened, leaving an existing channel untouched.
OverlayFrameWriter::OverlayFrameWriter(std::filesystem::path url, std::int64_t width,
                                       std::int64_t height, std::int64_t scaleMilli,
                                       const platform::Clock& clock)
    : url_(std::move(url)), clock_(clock) {
    scaleMilli_ = normalisedScaleMilli(scaleMilli);
    scale_ = fc::scaleForMilli(static_cast<std::uint32_t>(scaleMilli_));
    if (!sizeAccepted(width, height)) {
        throw OverlayFrameChannelError(OverlayFrameChannelError::Kind::openFailed, EINVAL);
    }
    width_ = width;
    height_ = height;
    bytesPerRow_ = width * 4;
    bufferSize_ = static_cast<std::size_t>(bytesPerRow_ * height_);

    pid_ = static_cast<std::uint32_t>(::getpid());
    initialise();
}

// Needs the geometry members and pid_ to be set already. Magic is cleared first and stored last,
// so a reader that meets a half-written header finds no valid channel. Clearing the flags matters
// too: a shutdown request left from an earlier run would make shouldKeepRunning() return false at
// once.
void OverlayFrameWriter::initialise() {
    channel::openForWriting(url_, fc::fileSize, file_, mapping_);
    // The sequence counter carries on, so no frame of this writer repeats an earlier (seq, pid).
    lastDirty_ = {};
    buffersCurrent_ = 0;
    std::uint8_t* base = mapping_.base();
    channel::store32(base, off::magic, 0);
    storeGeometry();
    channel::store32(base, off::front, 0);
    channel::store32(base, off::seq0, 0);
    channel::store32(base, off::seq1, 0);
    for (std::size_t word = 0; word < 10; ++word) {
        channel::store32(base, off::damage0 + 4 * word, 0);
    }
    channel::store64(base, off::heartbeat, 0);
    channel::store32(base, off::flags, 0);
    channel::store32(base, off::writerPid, pid_);
    channel::store32(base, off::version, fc::version);
    channel::store32(base, off::magic, fc::magic);
}

bool OverlayFrameWriter::repair() {
    // A file that was cut and extended again reads as zeros, so both words are zero. A zero magic
    // alone is not enough: a writer taking the channel over clears it while the previous pid is
    // still in place, and that must not trigger another initialisation.
    if (mapping_.valid() && mapping_.intact(file_.get()) &&
        (channel::load32(mapping_.base(), off::magic) != 0 ||
         channel::load32(mapping_.base(), off::writerPid) != 0)) {
        return true;
    }
    // Shrunk under the mapping (or it never came back): extended and initialised again.
    try {
        initialise();
        return true;
    } catch (const std::exception&) {
        // Dropping the mapping makes the next call fail the validity test and try to open the file
        // again, so a failure here is not final.
        mapping_.reset();
        file_.reset();
        return false;
    }
}

void OverlayFrameWriter::storeGeometry() {
    std::uint8_t* base = mapping_.base();
    channel::store32(base, off::width, static_cast<std::uint32_t>(width_));
    channel::store32(base, off::height, static_cast<std::uint32_t>(height_));
    channel::store32(base, off::scale, static_cast<std::uint32_t>(scale_));
    channel::store32(base, off::scaleMilli, static_cast<std::uint32_t>(scaleMilli_));
    channel::store32(base, off::bytesPerRow, static_cast<std::uint32_t>(bytesPerRow_));
}

// Yields the next odd number above the counter: 4 gives 5, and 5 gives 7. The counter is odd on
// entry after a reshape, which has no closing even value.
std::uint32_t OverlayFrameWriter::nextOdd() {
    counter_ += (counter_ % 2 == 0) ? 1 : 2;
    return counter_;
}

bool OverlayFrameWriter::reshape(std::int64_t width, std::int64_t height, std::int64_t scaleMilli) {
    if (!sizeAccepted(width, height) || !repair()) {
        return false;
    }
    // Both buffers are marked as being written, since their old pixels do not match the new
    // geometry. They stay odd until a publish stores an even number: with the counter at 4, both
    // get 5 here, and the next publish uses 7 and then 8 for its buffer.
    std::uint8_t* base = mapping_.base();
    const std::uint32_t odd = nextOdd();
    channel::store32(base, off::seq0, odd);
    channel::store32(base, off::seq1, odd);
    width_ = width;
    height_ = height;
    scaleMilli_ = normalisedScaleMilli(scaleMilli);
    scale_ = fc::scaleForMilli(static_cast<std::uint32_t>(scaleMilli_));
    bytesPerRow_ = width * 4;
    bufferSize_ = static_cast<std::size_t>(bytesPerRow_ * height_);
    lastDirty_ = {};
    buffersCurrent_ = 0;
    storeGeometry();
    return true;
}

void OverlayFrameWriter::publish(const std::uint8_t* pixels, std::size_t sourceBytesPerRow,
                                 std::optional<OverlayPixelRect> dirty) {
    if (!repair()) {
        return;
    }
    std::uint8_t* base = mapping_.base();
    // A front value other than 1 counts as 0, so a stray number in the file cannot select a buffer
    // beyond the two.
    const std::uint32_t front = channel::load32(base, off::front) == 1 ? 1 : 0;
    const std::uint32_t back = 1 - front;
    const std::uint32_t prevSeq = channel::load32(base, fc::seqOffset(front));

    const OverlayPixelRect whole{0, 0, width_, height_};
    const OverlayPixelRect damage =
        (dirty && dirty->width > 0 && dirty->height > 0) ? dirty->clamped(width_, height_) : whole;
    // The back buffer holds the frame of two publishes ago: it also lacks the last changes.
    const OverlayPixelRect region =
        buffersCurrent_ < 2 ? whole : damage.unionWith(lastDirty_).clamped(width_, height_);

    channel::store32(base, fc::seqOffset(back), nextOdd());
    // The odd value must be visible before the first pixel changes.
    std::atomic_thread_fence(std::memory_order_seq_cst);

    // The buffers are packed by the current frame size, not the maximum. At 100 × 50 each takes
    // 20,000 bytes and buffer 1 starts right after buffer 0, so a new size moves it.
    std::uint8_t* buffer = base + fc::headerSize + static_cast<std::size_t>(back) * bufferSize_;
    if (!region.isEmpty()) {
        const std::size_t rowBytes = static_cast<std::size_t>(region.width) * 4;
        const std::size_t stride = static_cast<std::size_t>(bytesPerRow_);
        if (region == whole && sourceBytesPerRow == stride) {
            std::memcpy(buffer, pixels, bufferSize_);
        } else {
            // Source and target use the same row and column. With a stride of 400 and a region at
            // x 10, y 5 and width 20, the first copy moves 80 bytes to offset 2040.
            for (std::int64_t y = region.y; y < region.y + region.height; ++y) {
                const std::size_t row = static_cast<std::size_t>(y);
                const std::size_t column = static_cast<std::size_t>(region.x) * 4;
                std::memcpy(buffer + row * stride + column,
                            pixels + row * sourceBytesPerRow + column, rowBytes);
            }
        }
    }

    const std::size_t record = fc::damageOffset(back);
    // Names the frame this damage is relative to. It is 0 when there is no such frame: on the
    // first publish after initialising or reshaping, or when the front buffer's number is odd.
    const std::uint32_t baseSeq =
        (prevSeq % 2 == 0 && prevSeq != 0 && buffersCurrent_ >= 1) ? prevSeq : 0;
    channel::store32(base, record + 0, static_cast<std::uint32_t>(damage.x));
    channel::store32(base, record + 4, static_cast<std::uint32_t>(damage.y));
    channel::store32(base, record + 8, static_cast<std::uint32_t>(damage.width));
    channel::store32(base, record + 12, static_cast<std::uint32_t>(damage.height));
    channel::store32(base, record + 16, baseSeq);

    // The even value only after the last pixel write.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    channel::store32(base, fc::seqOffset(back), ++counter_);
    // Switching only after the even number is stored means the front index never points to a
    // buffer this call is still filling.
    channel::store32(base, off::front, back);

    // Keeps the damage, not the larger copied region: the buffer written next misses exactly this
    // frame's changes and its own. Two full copies are needed before partial ones are allowed.
    lastDirty_ = damage;
    buffersCurrent_ = std::min(buffersCurrent_ + 1, 2);
    heartbeat(clock_.now());
}

void OverlayFrameWriter::heartbeat(platform::Clock::WallTime now) {
    if (!repair()) {
        return;
    }
    channel::store64(mapping_.base(), off::heartbeat, channel::wallMilliseconds(now));
}

void OverlayFrameWriter::ringDoorbell() {
    ++doorbell_;
    // A lost wake-up only delays readers until their next poll.
    (void)channel::writeByte(file_.get(), static_cast<off_t>(off::doorbell), doorbell_);
}

// The mapping is checked before it is read, because touching pages past the end of a shortened
// file raises SIGBUS.
bool OverlayFrameWriter::shouldKeepRunning() const {
    if (!mapping_.valid() || !mapping_.intact(file_.get())) {
        return true;  // repaired on the next publish
    }
    const std::uint8_t* base = mapping_.base();
    if ((channel::load32(base, off::flags) & fc::flagShutdownRequested) != 0) {
        return false;
    }
    return channel::load32(base, off::writerPid) == pid_;
}

// Asks the open descriptor rather than the path, so the answer stays with the file in use even if
// the path now names another one.
std::optional<channel::FileIdentity> OverlayFrameWriter::fileIdentity() const {
    channel::FileIdentity identity;
    if (!channel::identityOf(file_.get(), identity)) {
        return std::nullopt;
    }
    return identity;
}

}  // namespace dorediz::core
