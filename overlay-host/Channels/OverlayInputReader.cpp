/*
 * Follows a ring of input events in a shared file and hands out copies of its slots. beginDrain
 * checks the mapping and header, and returns true when there are events between tail_ and the
 * head; copySlot then copies single slots, and the head is read again to validate the copy.
 * generation_ ties tail_ to one run of the ring, and setting it to 0 makes the reader join afresh.
 */
#include "overlay-host/Channels/OverlayInputReader.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>

#include "DoredizCore/Channels/OverlayInputChannel.h"
#include "platform/system/Folders.h"

namespace dorediz::overlay {

namespace ic = core::OverlayInputChannel;
using core::channel::load32;

OverlayInputReader::OverlayInputReader(const platform::Clock& clock) : clock_(clock) {}

// The path is kept even when opening fails, so ReopenIfReplaced can try again. The new file,
// mapping and identity stay in locals until every step has succeeded, which leaves the reader
// either fully mapped or not mapped.
bool OverlayInputReader::Open(const std::string& path) {
    path_ = path;
    unmap();
    if (platform::Folders::checkRuntime(std::filesystem::path(path).parent_path())) {
        return false;
    }
    int error = 0;
    auto file =
        core::channel::openChannelFile(path, core::channel::OpenMode::readWriteCreate, error);
    if (!file.valid()) {
        return false;
    }
    if (core::channel::fileSize(file.get()) < static_cast<off_t>(ringSize) &&
        core::channel::extendFile(file.get(), ringSize) != 0) {
        return false;
    }
    core::channel::Mapping mapping;
    if (mapping.map(file.get(), ringSize, false) != 0) {
        return false;
    }
    // The identity is taken from the open descriptor, not the path, so it belongs to the mapped
    // file even if the path is replaced meanwhile.
    core::channel::FileIdentity identity;
    if (!core::channel::identityOf(file.get(), identity)) {
        return false;
    }
    file_ = std::move(file);
    mapping_ = std::move(mapping);
    identity_ = identity;
    return true;
}

void OverlayInputReader::unmap() {
    mapping_.reset();
    file_.reset();
}

void OverlayInputReader::ReopenIfReplaced() {
    if (path_.empty()) {
        return;
    }
    const auto second =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    // Frequent calls cost at most one file lookup per clock second.
    if (second == lastCheckSecond_) {
        return;
    }
    lastCheckSecond_ = second;
    core::channel::FileIdentity current;
    // A missing path, a different file and an earlier failed Open all lead to a new attempt.
    if (core::channel::identityOf(std::filesystem::path(path_), current) && mapped() &&
        current == identity_) {
        return;
    }
    unmap();
    generation_ = 0;
    Open(path_);
}

std::uint32_t OverlayInputReader::head() const {
    return load32(mapping_.base(), ic::Offset::head);
}

bool OverlayInputReader::beginDrain(std::uint32_t& latest) {
    if (mapped() && !mapping_.intact(file_.get())) {
        // Shrunk under us: a dead ring until it is opened (and extended) again.
        unmap();
        generation_ = 0;
        Open(path_);
        return false;
    }
    if (!mapped()) {
        return false;
    }
    const std::uint8_t* base = mapping_.base();
    if (load32(base, ic::Offset::magic) != ic::magic ||
        load32(base, ic::Offset::version) != ic::version) {
        // With 0 stored, a non-zero generation found later looks new, and tail_ is set again
        // before anything is delivered.
        generation_ = 0;
        return false;
    }
    const std::uint32_t generation = load32(base, ic::Offset::generation);
    latest = head();
    if (generation != generation_) {
        // Events written before this reader joined the generation are never delivered.
        tail_ = latest;
        generation_ = generation;
        return false;
    }
    if (latest == tail_) {
        return false;
    }
    // The unsigned difference stays right when the counter wraps: tail 0xFFFFFFF0 and head 5 are
    // 21 apart. A reader too far behind loses the oldest events: with tail 600 and head 1000, tail
    // becomes 745.
    if (latest - tail_ > 255) {
        tail_ = latest - 255;
    }
    return true;
}

bool OverlayInputReader::copySlot(std::uint32_t index, OverlayInputSlot& slot) const {
    const std::uint8_t* source = mapping_.base() + ic::slotOffset(index);
    std::memcpy(&slot, source, sizeof slot);
    // The copy must not be reordered after the head re-read that validates it.
    std::atomic_thread_fence(std::memory_order_acquire);
    // False means the mapping faulted and the slot must not be used. True does not rule out that
    // the slot was overwritten during the copy.
    return !mapping_.faulted();
}

}  // namespace dorediz::overlay
