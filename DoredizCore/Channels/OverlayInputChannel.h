#pragma once

// The overlay input ring: a fixed-size memory-mapped file through which the app (the only
// writer) hands pointer, wheel and drawing events to the overlay renderer without locks.
//
// File format, version 1. The overlay renderer reads it with its own code, byte for byte.
//
//   size     14,336 bytes: a 4096-byte header and 256 slots of 40 bytes.
//   numbers  little-endian; header words are single atomic accesses.
//
//   header   offset size type  field
//            0      4    u32   magic       0x4343494E ("NICC")
//            4      4    u32   version     1
//            8      4    u32   writerPid   process id of the current writer
//            12     4    u32   head        events published by this writer (wraps at 2^32);
//                                          the next one goes to slot head mod 256. Stored with
//                                          release ordering after the slot is filled.
//            16     4    u32   generation  random, non-zero, different from the previous
//                                          writer's; a new value means a new writer (head 0)
//            20     1    u8    doorbell    counter byte, changed with pwrite() after every event
//
//   slot i   at 4096 + 40 × i
//            0  u32 kind         1 move, 2 down, 3 up, 4 wheel, 5 leave, 6 draw
//            4  u32 button       0 left, 1 middle, 2 right
//            8  u32 modifiers    shift 1, control 2, alt 4, command 8,
//                                leftButton 16, middleButton 32, rightButton 64
//            12 u32 clickCount   click count; for draw events the draw command
//            16 f32 x            page points; for draw events the command's argument
//            20 f32 y            page points from the top; 0 for draw events
//            24 f32 deltaX       wheel scroll amounts, else 0
//            28 f32 deltaY
//            32 u64 timestampMs  wall-clock milliseconds since 1970
//
// Reading rules: adopt a new generation by setting tail = head (earlier events are never
// delivered); after a lag of more than 255 events skip to head − 255; copy a slot, then load
// head again and drop the copy when head − n > 255 (it was being overwritten), when kind or
// button is unknown, or when the event is more than 3000 ms old.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace dorediz::core {

namespace OverlayInputChannel {
inline constexpr const char* fileName = "overlay.input";
inline constexpr std::uint32_t magic = 0x4343494E;  // "NICC" read as a little-endian word
inline constexpr std::uint32_t version = 1;
inline constexpr std::size_t headerSize = 4096;
inline constexpr std::uint32_t capacity = 256;
inline constexpr std::size_t eventSize = 40;
inline constexpr std::size_t fileSize = headerSize + capacity * eventSize;  // 14,336
inline constexpr std::chrono::milliseconds staleAge{3000};

namespace Offset {
inline constexpr std::size_t magic = 0;
inline constexpr std::size_t version = 4;
inline constexpr std::size_t writerPid = 8;
inline constexpr std::size_t head = 12;
inline constexpr std::size_t generation = 16;
inline constexpr std::size_t doorbell = 20;
}  // namespace Offset

namespace SlotOffset {
inline constexpr std::size_t kind = 0;
inline constexpr std::size_t button = 4;
inline constexpr std::size_t modifiers = 8;
inline constexpr std::size_t clickCount = 12;
inline constexpr std::size_t x = 16;
inline constexpr std::size_t y = 20;
inline constexpr std::size_t deltaX = 24;
inline constexpr std::size_t deltaY = 28;
inline constexpr std::size_t timestampMs = 32;
}  // namespace SlotOffset

inline constexpr std::size_t slotOffset(std::uint32_t eventNumber) {
    return headerSize + static_cast<std::size_t>(eventNumber % capacity) * eventSize;
}

// "overlay.input" beside the frame channel's default file.
std::filesystem::path defaultURL();
}  // namespace OverlayInputChannel

}  // namespace dorediz::core
