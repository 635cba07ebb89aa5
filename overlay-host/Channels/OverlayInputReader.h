#pragma once

// The overlay renderer's own reader of the input ring "overlay.input" (layout: DoredizCore's
// OverlayInputChannel.h). Opening creates a missing ring, so a renderer started before the
// app still gets an (empty) ring. Used on the renderer's UI thread only.

#include <cstdint>
#include <string>

#include "DoredizCore/Channels/ChannelFile.h"
#include "platform/system/Clock.h"

namespace dorediz::overlay {

// One 40-byte slot as stored: kind is the event kind + 1 (1 move … 6 draw).
struct OverlayInputSlot {
    std::uint32_t kind = 0;
    std::uint32_t button = 0;
    std::uint32_t modifiers = 0;
    std::uint32_t clickCount = 0;
    float x = 0;
    float y = 0;
    float deltaX = 0;
    float deltaY = 0;
    std::uint64_t timestampMs = 0;
};
static_assert(sizeof(OverlayInputSlot) == 40);

class OverlayInputReader {
  public:
    static constexpr std::size_t ringSize = 14'336;

    explicit OverlayInputReader(const platform::Clock& clock = platform::Clock::system());
    OverlayInputReader(const OverlayInputReader&) = delete;
    OverlayInputReader& operator=(const OverlayInputReader&) = delete;

    bool Open(const std::string& path);
    // At most once per wall-clock second: re-opens the ring when the path no longer names
    // the mapped file (replaced or removed).
    void ReopenIfReplaced();
    // Delivers the events written since the last drain of this generation, oldest first.
    template <typename Callback>
    void Drain(Callback&& callback);

    bool mapped() const { return mapping_.valid(); }
    std::uint32_t generation() const { return generation_; }
    std::uint32_t tail() const { return tail_; }

  private:
    // The header check and tail bookkeeping; false when there is nothing to read.
    bool beginDrain(std::uint32_t& head);
    bool copySlot(std::uint32_t index, OverlayInputSlot& slot) const;
    std::uint32_t head() const;
    void unmap();

    const platform::Clock& clock_;
    std::string path_;
    core::channel::FileDescriptor file_;
    core::channel::Mapping mapping_;
    core::channel::FileIdentity identity_;
    std::int64_t lastCheckSecond_ = -1;
    std::uint32_t tail_ = 0;
    std::uint32_t generation_ = 0;
};

template <typename Callback>
void OverlayInputReader::Drain(Callback&& callback) {
    std::uint32_t latest = 0;
    if (!beginDrain(latest)) {
        return;
    }
    const std::uint64_t now = core::channel::wallMilliseconds(clock_.now());
    while (tail_ != latest) {
        OverlayInputSlot slot;
        const std::uint32_t index = tail_;
        const bool whole = copySlot(index, slot);
        if (mapping_.faulted()) {
            // The file shrank during the copy; the next drain opens it again.
            return;
        }
        ++tail_;
        latest = head();
        // A slot the writer lapped during the copy, an unknown kind or a stale event is dropped.
        if (whole && latest - index <= 255 && slot.kind >= 1 && slot.kind <= 6 &&
            slot.timestampMs + 3000 >= now) {
            callback(static_cast<const OverlayInputSlot&>(slot));
        }
    }
}

}  // namespace dorediz::overlay
