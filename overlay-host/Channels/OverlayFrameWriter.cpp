/*
 * Publishes rendered frames through a file-backed mapping with two pixel buffers: a new frame goes
 * into the back buffer, then the front index is flipped to it. Each buffer has a sequence number,
 * odd while its pixels change and even once they are complete, so a torn copy can be told from a
 * whole one. Publish, Heartbeat, ReleaseIdlePages and ShouldKeepRunning go through repair, which
 * runs Open again on a damaged channel. buffersCurrent_ counts the buffers whose pixels can be
 * built on, and with lastDirty_ it decides how much Publish copies.
 */
#include "overlay-host/Channels/OverlayFrameWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "platform/system/Folders.h"

namespace dorediz::overlay {

namespace fc = core::OverlayFrameChannel;
namespace off = core::OverlayFrameChannel::Offset;
using core::channel::load32;
using core::channel::load64;
using core::channel::store32;
using core::channel::store64;

namespace {

// Widening before the multiplication keeps large sizes from overflowing int. Only the product
// counts: 3840 × 2160 × 4 is exactly 33,177,600 and passes, as does 2160 × 3840, while 3841 × 2160
// is refused.
bool fits(int width, int height) {
    return width > 0 && height > 0 &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 <=
               OverlayFrameWriter::bufferCapacity;
}

// Rounds to the nearest whole scale, but at least 1: 1500 gives 2, 1499 gives 1, and 400 gives 0,
// which is raised to 1.
std::uint32_t scaleOf(int scaleMilli) {
    return std::max<std::uint32_t>(1, (static_cast<std::uint32_t>(scaleMilli) + 500) / 1000);
}

}  // namespace

OverlayFrameWriter::OverlayFrameWriter(const platform::Clock& clock) : clock_(clock) {}

std::uint64_t OverlayFrameWriter::nowMs() const {
    return core::channel::wallMilliseconds(clock_.now());
}

bool OverlayFrameWriter::Open(const std::string& path, int width, int height, int scaleMilli) {
    // Width or height of 0 or less cannot be laid out either.
    if (!fits(width, height)) {
        error_ = EINVAL;
        return false;
    }
    // A refused size returns before this point and leaves the current mapping usable; a failure
    // from here on leaves the writer unmapped.
    mapping_.reset();
    path_ = path;
    if (const auto error =
            platform::Folders::checkRuntime(std::filesystem::path(path).parent_path())) {
        error_ = error.value();
        return false;
    }
    int openError = 0;
    file_ =
        core::channel::openChannelFile(path, core::channel::OpenMode::readWriteCreate, openError);
    if (!file_.valid()) {
        error_ = openError;
        return false;
    }
    if (const int extendError = core::channel::extendFile(file_.get(), fc::fileSize);
        extendError != 0) {
        error_ = extendError;
        file_.reset();
        return false;
    }
    if (const int mapError = mapping_.map(file_.get(), fc::fileSize, true); mapError != 0) {
        error_ = mapError;
        file_.reset();
        return false;
    }
    width_ = width;
    height_ = height;
    scaleMilli_ = scaleMilli <= 0 ? 1000 : scaleMilli;
    bytesPerRow_ = static_cast<std::size_t>(width) * 4;
    bufferSize_ = bytesPerRow_ * static_cast<std::size_t>(height);
    // With 0 here the next two publishes copy the whole frame, one into each buffer, before
    // partial copies start again.
    buffersCurrent_ = 0;
    lastDirty_ = {};

    std::uint8_t* base = mapping_.base();
    // The magic is cleared first and set last, so a header caught halfway through this sequence
    // does not pass for a finished one.
    store32(base, off::magic, 0);
    store32(base, off::width, static_cast<std::uint32_t>(width_));
    store32(base, off::height, static_cast<std::uint32_t>(height_));
    store32(base, off::scale, scaleOf(scaleMilli_));
    store32(base, off::scaleMilli, static_cast<std::uint32_t>(scaleMilli_));
    store32(base, off::bytesPerRow, static_cast<std::uint32_t>(bytesPerRow_));
    store32(base, off::front, 0);
    store32(base, off::seq0, 0);
    store32(base, off::seq1, 0);
    // Ten words are two damage records of the five words that Publish writes: x, y, width, height
    // and base sequence.
    for (std::size_t word = 0; word < 10; ++word) {
        store32(base, off::damage0 + word * 4, 0);
    }
    store64(base, off::heartbeat, 0);
    store32(base, off::flags, 0);
    store32(base, off::writerPid, static_cast<std::uint32_t>(::getpid()));
    store32(base, off::version, fc::version);
    store32(base, off::magic, fc::magic);
    error_ = 0;
    withdrawn_ = false;
    return true;
}

bool OverlayFrameWriter::repair() {
    if (!mapped()) {
        return false;
    }
    // A file cut short and grown again reads as zeros, so a header with both magic and pid 0
    // counts as wiped. One of them alone being 0 passes here; a wrong pid is dealt with in
    // ShouldKeepRunning.
    if (mapping_.intact(file_.get()) && (load32(mapping_.base(), off::magic) != 0 ||
                                         load32(mapping_.base(), off::writerPid) != 0)) {
        return true;
    }
    const std::string path = path_;
    ++reopens_;
    if (!Open(path, width_, height_, scaleMilli_)) {
        // Open can fail before it replaces the old descriptor, so both are dropped here. After
        // that repair gives up at its first check until Open is called from outside.
        mapping_.reset();
        file_.reset();
        return false;
    }
    return true;
}

void OverlayFrameWriter::storeShape() {
    std::uint8_t* base = mapping_.base();
    store32(base, off::width, static_cast<std::uint32_t>(width_));
    store32(base, off::height, static_cast<std::uint32_t>(height_));
    store32(base, off::scale, scaleOf(scaleMilli_));
    store32(base, off::scaleMilli, static_cast<std::uint32_t>(scaleMilli_));
    store32(base, off::bytesPerRow, static_cast<std::uint32_t>(bytesPerRow_));
}

bool OverlayFrameWriter::Reshape(int width, int height, int scaleMilli) {
    if (!mapped() || !fits(width, height)) {
        return false;
    }
    std::uint8_t* base = mapping_.base();
    // Both buffers are marked as being written before the geometry changes, since their pixels
    // were laid out for the old row length. They stay odd, with no frame to take, until Publish
    // completes one.
    seqCounter_ = nextOdd();
    store32(base, off::seq0, seqCounter_);
    store32(base, off::seq1, seqCounter_);
    width_ = width;
    height_ = height;
    scaleMilli_ = scaleMilli <= 0 ? 1000 : scaleMilli;
    bytesPerRow_ = static_cast<std::size_t>(width) * 4;
    bufferSize_ = bytesPerRow_ * static_cast<std::size_t>(height);
    buffersCurrent_ = 0;
    lastDirty_ = {};
    storeShape();
    return true;
}

void OverlayFrameWriter::Publish(const std::uint8_t* pixels, std::size_t sourceBytesPerRow,
                                 OverlayFrameRect damage) {
    // withdrawn_ is tested before repair because repair may run Open, which clears it and would
    // bring a withdrawn channel back.
    if (withdrawn_ || !repair() || pixels == nullptr) {
        return;
    }
    std::uint8_t* base = mapping_.base();
    // The index comes from shared memory, so every value other than 1 is taken as 0 and the
    // offsets below stay within the two buffers.
    const std::uint32_t front = load32(base, off::front) == 1 ? 1 : 0;
    const std::uint32_t frontSeq = load32(base, fc::seqOffset(front));
    const std::uint32_t back = 1 - front;

    const OverlayFrameRect whole{0, 0, width_, height_};
    OverlayFrameRect clipped;
    if (damage.IsEmpty()) {
        clipped = whole;
    } else {
        // The sums are 64-bit so that x + width cannot overflow. Damage at x -10 with width 50 is
        // clipped to x 0, width 40; damage wholly outside the frame leaves clipped empty.
        const std::int64_t left = std::max<std::int64_t>(damage.x, 0);
        const std::int64_t top = std::max<std::int64_t>(damage.y, 0);
        const std::int64_t right =
            std::min<std::int64_t>(std::int64_t{damage.x} + damage.width, width_);
        const std::int64_t bottom =
            std::min<std::int64_t>(std::int64_t{damage.y} + damage.height, height_);
        if (right > left && bottom > top) {
            clipped = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                       static_cast<std::int32_t>(right - left),
                       static_cast<std::int32_t>(bottom - top)};
        }
    }
    // The back buffer holds the frame before the previous one: bring both changes over.
    OverlayFrameRect region = whole;
    // When frame 3 is published, the back buffer still holds frame 1, so it needs the damage of
    // frame 2 (lastDirty_) as well as that of frame 3.
    if (buffersCurrent_ >= 2) {
        region = clipped.Union(lastDirty_);
    }

    seqCounter_ = nextOdd();
    // The odd number has to be in place before the first pixel changes, or a reader could take a
    // half-written buffer for a complete one.
    store32(base, fc::seqOffset(back), seqCounter_);

    // The second buffer starts right after the first at its current size, not at the capacity, so
    // its place moves when the shape changes.
    std::uint8_t* target = base + fc::headerSize + (back == 0 ? 0 : bufferSize_);
    if (!region.IsEmpty()) {
        const std::size_t columnBytes = static_cast<std::size_t>(region.x) * 4;
        const std::size_t rowBytes = static_cast<std::size_t>(region.width) * 4;
        // Full-width rows with equal strides lie back to back in source and target, so one copy
        // covers them all.
        if (region.x == 0 && region.width == width_ && sourceBytesPerRow == bytesPerRow_) {
            std::memcpy(target + static_cast<std::size_t>(region.y) * bytesPerRow_,
                        pixels + static_cast<std::size_t>(region.y) * sourceBytesPerRow,
                        rowBytes * static_cast<std::size_t>(region.height));
        } else {
            for (std::int32_t row = region.y; row < region.y + region.height; ++row) {
                std::memcpy(
                    target + static_cast<std::size_t>(row) * bytesPerRow_ + columnBytes,
                    pixels + static_cast<std::size_t>(row) * sourceBytesPerRow + columnBytes,
                    rowBytes);
            }
        }
    }

    const std::size_t record = fc::damageOffset(back);
    // The record holds the change since the previous frame, not the possibly larger region that
    // was copied to catch the back buffer up.
    store32(base, record, static_cast<std::uint32_t>(clipped.x));
    store32(base, record + 4, static_cast<std::uint32_t>(clipped.y));
    store32(base, record + 8, static_cast<std::uint32_t>(clipped.width));
    store32(base, record + 12, static_cast<std::uint32_t>(clipped.height));
    // The base is the sequence number of the frame this damage is relative to. It is 0 when the
    // front buffer was never filled, is marked as being written, or predates the last Open or
    // Reshape.
    const bool hasBase = frontSeq != 0 && frontSeq % 2 == 0 && buffersCurrent_ > 0;
    store32(base, record + 16, hasBase ? frontSeq : 0);

    // The odd mark becomes even, for example 5 to 6, and only then does front point here, so the
    // flip leads to a finished buffer.
    seqCounter_ += 1;
    store32(base, fc::seqOffset(back), seqCounter_);
    store32(base, off::front, back);

    lastDirty_ = clipped;
    buffersCurrent_ = std::min(buffersCurrent_ + 1, 2);
    store64(base, off::heartbeat, nowMs());
}

// A length of 0 frees nothing and just reports whether holes are still thought to work, so callers
// may pass an empty run.
bool OverlayFrameWriter::punch(std::size_t offset, std::size_t length) {
    if (length == 0 || !punchHoles_) {
        return punchHoles_;
    }
    // Punching requires the keep-size flag. Errors other than the two tested leave punchHoles_
    // set: the pages simply stay, and a later call may try again.
    if (::fallocate(file_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                    static_cast<off_t>(offset), static_cast<off_t>(length)) != 0 &&
        (errno == EOPNOTSUPP || errno == ENOSYS)) {
        punchHoles_ = false;  // a file system without holes keeps its pages
    }
    return punchHoles_;
}

void OverlayFrameWriter::ReleaseIdlePages() {
    if (withdrawn_ || !repair() || !punchHoles_) {
        return;
    }
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::uint8_t* base = mapping_.base();
    if (buffersCurrent_ > 0) {
        // The back buffer holds an older frame, which readers no longer take: it goes whole,
        // marked as being written, and the next publish fills it whole. A reader still
        // copying it from before the last publish sees the mark and drops what it read.
        const std::uint32_t back = load32(base, off::front) == 1 ? 0 : 1;
        seqCounter_ = nextOdd();
        store32(base, fc::seqOffset(back), seqCounter_);
        // The mark has to come before the pixels turn to zeros, or a reader could accept a partly
        // blanked copy.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const std::size_t start = fc::headerSize + (back == 0 ? 0 : bufferSize_);
        // The range is rounded inwards, so pages shared with the header or the other buffer are
        // kept. With 4096-byte pages, 5000 to 20000 becomes 8192 to 16384.
        const std::size_t first = (start + page - 1) / page * page;
        const std::size_t last = (start + bufferSize_) / page * page;
        if (last > first && !punch(first, last - first)) {
            return;
        }
        // Only the front buffer still counts, which makes the next publish copy the whole frame.
        // The early return above skips this because nothing was punched and the old pixels are
        // still there.
        buffersCurrent_ = 1;
    }
    // The header has a page of its own; what lies past both buffers is read by nobody.
    const std::size_t begin = (fc::headerSize + page - 1) / page * page;
    const std::size_t end = fc::fileSize / page * page;
    if (begin >= end) {
        return;
    }
    // Only pages the file holds now are read: reading a hole through the mapping would
    // allocate it.
    std::vector<unsigned char> resident((end - begin) / page);
    // mincore fills one byte per page, whose lowest bit says whether the page is in memory. If it
    // fails, the remaining pages are just kept.
    if (::mincore(base + begin, end - begin, resident.data()) != 0) {
        return;
    }
    const auto blank = [&](std::size_t at) {
        const auto* words = reinterpret_cast<const std::uint64_t*>(base + at);
        for (std::size_t i = 0; i < page / sizeof(std::uint64_t); ++i) {
            if (words[i] != 0) {
                return false;
            }
        }
        return true;
    };
    // Zeros stay zeros, so a reader in the middle of a frame reads the same pixels.
    std::size_t runStart = 0;
    std::size_t runLength = 0;
    for (std::size_t index = 0; index < resident.size(); ++index) {
        const std::size_t at = begin + index * page;
        // Neighbouring blank pages are gathered into one run, so that a single call frees them.
        // The residency bit is tested first, which keeps blank from touching a hole.
        if ((resident[index] & 1) != 0 && blank(at)) {
            if (runLength == 0) {
                runStart = at;
            }
            runLength += page;
        } else if (runLength > 0) {
            if (!punch(runStart, runLength)) {
                return;
            }
            runLength = 0;
        }
    }
    // A run that reaches the last page has no later page to end it, so it is freed here.
    punch(runStart, runLength);
}

// Keeps an unchanged frame alive without touching its sequence number. If repair had to reopen the
// channel, there is no frame in it until the next Publish.
void OverlayFrameWriter::Heartbeat() {
    if (!withdrawn_ && repair()) {
        store64(mapping_.base(), off::heartbeat, nowMs());
    }
}

void OverlayFrameWriter::Withdraw() {
    withdrawn_ = true;
    // intact is used instead of repair, which could initialise the channel again and undo the
    // withdrawal.
    if (mapped() && mapping_.intact(file_.get())) {
        fc::withdrawHeartbeat(mapping_.base(), static_cast<std::uint32_t>(::getpid()));
    }
}

unsigned OverlayFrameWriter::WantedHeight() const {
    if (!mapped()) {
        return 0;
    }
    const std::uint64_t stamp = load64(mapping_.base(), off::cameraHeightStamp);
    const std::uint64_t now = nowMs();
    // A stamp ahead of the clock is refused first, since the unsigned difference would wrap. An
    // age of exactly 3000 ms still counts, 3001 does not.
    if (stamp == 0 || stamp > now || now - stamp > 3000) {
        return 0;
    }
    return load32(mapping_.base(), off::cameraHeight);
}

bool OverlayFrameWriter::ShutdownRequested() const {
    return mapped() && (load32(mapping_.base(), off::flags) & fc::flagShutdownRequested) != 0;
}

bool OverlayFrameWriter::ShouldKeepRunning() {
    if (!repair() || ShutdownRequested()) {
        return false;
    }
    std::uint8_t* base = mapping_.base();
    const auto own = static_cast<std::uint32_t>(::getpid());
    const std::uint32_t named = load32(base, off::writerPid);
    if (named == own) {
        return true;
    }
    // Signal 0 only probes for the process, and just ESRCH means it is gone; a process that may
    // not be signalled is alive. The range check matters because 0 and negative pids address
    // process groups.
    const bool alive = named != 0 && named <= static_cast<std::uint32_t>(INT32_MAX) &&
                       !(::kill(static_cast<pid_t>(named), 0) != 0 && errno == ESRCH);
    if (alive) {
        return false;
    }
    // Nobody else writes here: whatever garbled the header, the channel is still ours.
    const std::string path = path_;
    // Opening again blanks both sequence numbers, so the count goes up to tell the owner that a
    // redraw is due.
    ++reopens_;
    return Open(path, width_, height_, scaleMilli_);
}

}  // namespace dorediz::overlay
