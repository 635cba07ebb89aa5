#include "DoredizCore/Channels/OverlayInputReader.h"

#include <atomic>
#include <cstring>

#include "DoredizCore/Channels/OverlayInputChannel.h"

namespace dorediz::core {

namespace {

namespace ic = OverlayInputChannel;

template <typename T>
T loadField(const std::uint8_t* slot, std::size_t offset) {
    T value;
    std::memcpy(&value, slot + offset, sizeof value);
    return value;
}

std::uint32_t loadHead(const std::uint8_t* base) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(
                                              const_cast<std::uint8_t*>(base) + ic::Offset::head))
        .load(std::memory_order_acquire);
}

}  // namespace

bool OverlayInputReader::ensureMapped() {
    if (mapping_.valid()) {
        if (mapping_.intact(file_.get())) {
            return true;
        }
        // Shrunk under us: opened (and extended) again, from a new generation.
        mapping_.reset();
        file_.reset();
        generation_ = 0;
    }
    if (channel::ensureChannelFolder(url_)) {
        return false;  // a folder that is not ours is never used
    }
    int errorNumber = 0;
    channel::FileDescriptor file =
        channel::openChannelFile(url_, channel::OpenMode::readWriteCreate, errorNumber);
    if (!file.valid() || channel::extendFile(file.get(), static_cast<off_t>(ic::fileSize)) != 0) {
        return false;
    }
    channel::Mapping mapping;
    if (mapping.map(file.get(), ic::fileSize, false) != 0) {
        return false;
    }
    file_ = std::move(file);
    mapping_ = std::move(mapping);
    return true;
}

std::vector<OverlayInputEvent> OverlayInputReader::drain(platform::Clock::WallTime now) {
    std::vector<OverlayInputEvent> events;
    if (!ensureMapped()) {
        return events;
    }
    const std::uint8_t* base = mapping_.base();
    if (channel::load32(base, ic::Offset::magic) != ic::magic ||
        channel::load32(base, ic::Offset::version) != ic::version) {
        generation_ = 0;
        return events;
    }
    const std::uint32_t generation = channel::load32(base, ic::Offset::generation);
    std::uint32_t head = loadHead(base);
    if (generation != generation_) {
        // Events published before this reader saw the writer are never delivered.
        generation_ = generation;
        tail_ = head;
        return events;
    }
    if (head == tail_) {
        return events;
    }
    constexpr std::uint32_t window = ic::capacity - 1;  // slot head mod 256 is filled next
    if (head - tail_ > window) {
        tail_ = head - window;
    }
    const std::uint64_t nowMs = channel::wallMilliseconds(now);
    const auto staleMs = static_cast<std::uint64_t>(ic::staleAge.count());
    events.reserve(head - tail_);
    while (tail_ != head) {
        const std::uint32_t n = tail_;
        tail_ = n + 1;
        std::uint8_t copy[ic::eventSize];
        std::memcpy(copy, base + ic::slotOffset(n), ic::eventSize);
        // The copy must be complete before head is looked at again.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (mapping_.faulted()) {
            break;  // the file shrank during the copy; the next drain opens it again
        }
        head = loadHead(base);
        if (head - n > window) {
            // The writer lapped us while we copied: skip to what is still intact.
            if (head - tail_ > window) {
                tail_ = head - window;
            }
            continue;
        }
        const auto kind = loadField<std::uint32_t>(copy, ic::SlotOffset::kind);
        const auto button = loadField<std::uint32_t>(copy, ic::SlotOffset::button);
        const auto timestamp = loadField<std::uint64_t>(copy, ic::SlotOffset::timestampMs);
        if (kind < 1 || kind > 6 || button > 2) {
            continue;
        }
        // Same as timestamp + 3000 >= now, without overflowing on a foreign stamp.
        if (timestamp < nowMs && nowMs - timestamp > staleMs) {
            continue;
        }
        OverlayInputEvent event;
        event.kind = static_cast<OverlayInputEvent::Kind>(kind);
        event.button = static_cast<OverlayInputEvent::Button>(button);
        event.modifiers.rawValue = loadField<std::uint32_t>(copy, ic::SlotOffset::modifiers);
        event.clickCount = loadField<std::uint32_t>(copy, ic::SlotOffset::clickCount);
        event.x = loadField<float>(copy, ic::SlotOffset::x);
        event.y = loadField<float>(copy, ic::SlotOffset::y);
        event.deltaX = loadField<float>(copy, ic::SlotOffset::deltaX);
        event.deltaY = loadField<float>(copy, ic::SlotOffset::deltaY);
        event.timestampMs = timestamp;
        events.push_back(event);
    }
    return events;
}

}  // namespace dorediz::core
