#include "DoredizCore/Channels/OverlayInputWriter.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayInputChannel.h"
#include "platform/system/Folders.h"

namespace dorediz::core {

namespace {

namespace ic = OverlayInputChannel;

std::uint32_t randomWord() {
    std::uint32_t value = 0;
    if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

template <typename T>
void storeField(std::uint8_t* slot, std::size_t offset, T value) {
    std::memcpy(slot + offset, &value, sizeof value);
}

}  // namespace

std::filesystem::path OverlayInputChannel::defaultURL() {
    return OverlayFrameChannel::defaultURL().parent_path() / fileName;
}

std::uint32_t nextOverlayInputGeneration(std::uint32_t previous) {
    // r in 0 … 2^32 − 2, by rejecting the one value that would make the range uneven.
    std::uint32_t r;
    do {
        r = randomWord();
    } while (r == 0xFFFFFFFFu);
    std::uint32_t candidate = r + 1;
    while (candidate == previous || candidate == 0) {
        ++candidate;
    }
    return candidate;
}

OverlayInputWriter::OverlayInputWriter(std::filesystem::path url) : url_(std::move(url)) {
    initialise();
}

void OverlayInputWriter::initialise() {
    channel::openForWriting(url_, ic::fileSize, file_, mapping_);
    head_ = 0;
    std::uint8_t* base = mapping_.base();
    generation_ = nextOverlayInputGeneration(channel::load32(base, ic::Offset::generation));
    channel::store32(base, ic::Offset::writerPid, static_cast<std::uint32_t>(::getpid()));
    channel::store32(base, ic::Offset::head, 0);
    channel::store32(base, ic::Offset::generation, generation_);
    channel::store32(base, ic::Offset::version, ic::version);
    channel::store32(base, ic::Offset::magic, ic::magic);
}

void OverlayInputWriter::publish(const OverlayInputEvent& event) {
    if (!mapping_.valid() || !mapping_.intact(file_.get()) ||
        channel::load32(mapping_.base(), ic::Offset::magic) == 0) {
        // Shrunk under us (perhaps extended again by the reader, zeroed): the ring is
        // extended and starts a new generation.
        try {
            initialise();
        } catch (const std::exception&) {
            mapping_.reset();
            file_.reset();
            return;
        }
    }
    std::uint8_t* base = mapping_.base();
    std::uint8_t* slot = base + ic::slotOffset(head_);
    storeField(slot, ic::SlotOffset::kind, static_cast<std::uint32_t>(event.kind));
    storeField(slot, ic::SlotOffset::button, static_cast<std::uint32_t>(event.button));
    storeField(slot, ic::SlotOffset::modifiers, event.modifiers.rawValue);
    storeField(slot, ic::SlotOffset::clickCount, event.clickCount);
    storeField(slot, ic::SlotOffset::x, event.x);
    storeField(slot, ic::SlotOffset::y, event.y);
    storeField(slot, ic::SlotOffset::deltaX, event.deltaX);
    storeField(slot, ic::SlotOffset::deltaY, event.deltaY);
    storeField(slot, ic::SlotOffset::timestampMs, event.timestampMs);

    ++head_;
    // Release: the slot's bytes become visible before the new head.
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + ic::Offset::head))
        .store(head_, std::memory_order_release);
    // Keep the stores into the next slot (which a lagging reader may be copying) after it.
    std::atomic_thread_fence(std::memory_order_seq_cst);

    ++doorbell_;
    // A lost wake-up only delays the reader until its next timer tick.
    (void)channel::writeByte(file_.get(), static_cast<off_t>(ic::Offset::doorbell), doorbell_);
}

}  // namespace dorediz::core
