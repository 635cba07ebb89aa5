#pragma once

// The overlay frame channel: a fixed-size memory-mapped file through which one writer process
// (the overlay renderer, or the camera service for the monitor copy) hands BGRA frames to any
// number of reader processes without locks.
//
// File format, version 2. Every other implementation (the overlay renderer writes it with its
// own code) must follow it byte for byte.
//
//   size     66,359,296 bytes, fixed: a 4096-byte header and two buffers of up to
//            3840 × 2160 × 4 bytes. Writers extend a shorter file; nobody truncates or deletes.
//   numbers  little-endian; u32/u64 at naturally aligned offsets. Every header word is read
//            and written as ONE atomic access, sequentially consistent.
//   times    wall-clock milliseconds since 1970-01-01 00:00 UTC.
//
//   offset size type  field              meaning
//   0      4    u32   magic              0x43434F56 ("VOCC") once valid; 0 while initialising
//   4      4    u32   version            2
//   8      4    u32   width              frame width in device pixels (1 … 3840)
//   12     4    u32   height             frame height in device pixels (1 … 2160)
//   16     4    u32   bytesPerRow        width × 4
//   20     4    u32   front              0 or 1: buffer holding the newest complete frame
//   24     4    u32   seq0               sequence word of buffer 0
//   28     4    u32   seq1               sequence word of buffer 1
//   32     8    u64   heartbeat          writer's last sign of life; 0 = none yet, or gone
//                                        (a writer that quits sets 0 so readers drop
//                                        its frame at once)
//   40     4    u32   flags              bit 0: shutdown requested (set by control)
//   44     4    u32   writerPid          process id of the owning writer
//   48     1    u8    doorbell           counter changed by pwrite() only, never via the mapping
//   52     4    u32   scale              1 when scaleMilli < 500, else (scaleMilli + 500) / 1000
//   56     4    u32   scaleMilli         render scale in thousandths, never 0
//   60     4    u32   cameraHeight       camera service's output height; 0 = no output (control)
//   64     8    u64   cameraHeightStamp  time of that announcement; 0 when cameraHeight is 0
//   72     20   5×u32 damage0            buffer 0: x, y, width, height, baseSeq
//   92     20   5×u32 damage1            buffer 1: x, y, width, height, baseSeq
//   112    …          reserved, zero
//   4096              buffer 0, then buffer 1 right after it: bytesPerRow × height bytes each
//                     (buffer 1 follows at the CURRENT size, not at a fixed offset), top row
//                     first, bytes B, G, R, A, alpha premultiplied, sRGB.
//
// Sequence words: one counter serves both buffers. A buffer's word is odd while it is being
// written and even once it holds a complete frame (0 = never held one); successive frames
// differ by 2. (seq, writerPid) identifies a frame.
//
// Damage record of a buffer: the rectangle that changed relative to the frame whose sequence
// word is baseSeq (the one in front before it). baseSeq 0 means "take the whole frame".
//
// Initialising writer, header stores in this order: magic = 0; width, height, scale,
// scaleMilli, bytesPerRow; front = seq0 = seq1 = 0; the ten damage words = 0; heartbeat = 0;
// flags = 0; writerPid; version; magic = "VOCC" last. cameraHeight, its stamp and the doorbell
// are left alone. Opening the file takes it over; an earlier writer notices its pid is gone.
//
// Publishing into back buffer b = 1 − front: seq_b = next odd; copy the pixels (the whole
// frame for the first two publishes after initialising or reshaping, else this frame's and
// the previous frame's dirty rectangles); damage_b (baseSeq = the old front's seq when that
// is an even, non-zero frame of this writer, else 0); seq_b = next even; front = b;
// heartbeat = now.
//
// Reshaping: the next odd value into BOTH seq words (no frame readable until the next
// publish), then width, height, scale, scaleMilli and bytesPerRow. The file keeps its size.
//
// Reading: the heartbeat must be non-zero, less than 3.0 s old and less than 3.0 s ahead of
// the reader's clock; width, height and bytesPerRow must be valid and the buffers inside the file.
// Read seq of the front buffer (0: no frame, odd: torn), copy, then — after the copy has completed
// — read it again: a changed value means the copy may be torn (retry, at most 3 attempts).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace dorediz::core {

namespace OverlayFrameChannel {
inline constexpr const char* fileName = "overlay.frame";
inline constexpr std::uint32_t magic = 0x43434F56;  // "VOCC" read as a little-endian word
inline constexpr std::uint32_t version = 2;
inline constexpr std::size_t headerSize = 4096;
inline constexpr std::int64_t defaultWidth = 1920;
inline constexpr std::int64_t defaultHeight = 1080;
inline constexpr std::int64_t defaultScale = 1;
inline constexpr std::int64_t maxWidth = 3840;
inline constexpr std::int64_t maxHeight = 2160;
inline constexpr std::size_t maxBufferSize = 3840 * 2160 * 4;            // 33,177,600
inline constexpr std::size_t fileSize = headerSize + 2 * maxBufferSize;  // 66,359,296
inline constexpr std::chrono::milliseconds heartbeatTimeout{3000};

// Byte offsets of the header fields (see the table above).
namespace Offset {
inline constexpr std::size_t magic = 0;
inline constexpr std::size_t version = 4;
inline constexpr std::size_t width = 8;
inline constexpr std::size_t height = 12;
inline constexpr std::size_t bytesPerRow = 16;
inline constexpr std::size_t front = 20;
inline constexpr std::size_t seq0 = 24;
inline constexpr std::size_t seq1 = 28;
inline constexpr std::size_t heartbeat = 32;
inline constexpr std::size_t flags = 40;
inline constexpr std::size_t writerPid = 44;
inline constexpr std::size_t doorbell = 48;
inline constexpr std::size_t scale = 52;
inline constexpr std::size_t scaleMilli = 56;
inline constexpr std::size_t cameraHeight = 60;
inline constexpr std::size_t cameraHeightStamp = 64;
inline constexpr std::size_t damage0 = 72;
inline constexpr std::size_t damage1 = 92;
// Within a damage record: x, y, width, height, baseSeq, 4 bytes each.
inline constexpr std::size_t damageRecordSize = 20;
}  // namespace Offset

inline constexpr std::uint32_t flagShutdownRequested = 1;

inline constexpr std::size_t seqOffset(std::uint32_t buffer) {
    return buffer == 0 ? Offset::seq0 : Offset::seq1;
}
inline constexpr std::size_t damageOffset(std::uint32_t buffer) {
    return buffer == 0 ? Offset::damage0 : Offset::damage1;
}
// The whole-number scale stored beside scaleMilli.
inline constexpr std::uint32_t scaleForMilli(std::uint32_t scaleMilli) {
    return scaleMilli < 500 ? 1 : (scaleMilli + 500) / 1000;
}

// "overlay.frame" in the runtime folder (a private tmpfs folder, see Folders::runtime()).
std::filesystem::path defaultURL();

// Sets the heartbeat of a mapped header to 0 while `writer` owns the channel, so that every
// reader drops its frame at once; a heartbeat a newer writer stored meanwhile stays. Whether
// it was set.
bool withdrawHeartbeat(std::uint8_t* header, std::uint32_t writer);
}  // namespace OverlayFrameChannel

// A rectangle in device pixels.
struct OverlayPixelRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    // The bounding box of both; an empty side yields the other.
    OverlayPixelRect unionWith(const OverlayPixelRect& other) const;
    // The intersection with (0, 0, width, height); (0, 0, 0, 0) when nothing is left.
    OverlayPixelRect clamped(std::int64_t width, std::int64_t height) const;

    friend bool operator==(const OverlayPixelRect&, const OverlayPixelRect&) = default;
};

struct OverlayFrameDamage {
    OverlayPixelRect rect;
    std::uint32_t baseSeq = 0;

    friend bool operator==(const OverlayFrameDamage&, const OverlayFrameDamage&) = default;
};

// Page points for a size in device pixels: rounded, halves away from zero.
std::int64_t overlayLogicalSize(std::int64_t pixels, double pixelScale);

struct OverlayFrameGeometry {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    std::uint32_t seq = 0;
    std::uint32_t writerPid = 0;
    std::int64_t scale = 1;   // at least 1
    double pixelScale = 1.0;  // scaleMilli / 1000, or scale when scaleMilli is 0
    std::optional<OverlayFrameDamage> damage;

    std::int64_t logicalWidth() const { return overlayLogicalSize(width, pixelScale); }
    std::int64_t logicalHeight() const { return overlayLogicalSize(height, pixelScale); }
};

// A copy of one frame the caller may keep. Copies share the pixel bytes.
struct OverlayFrame {
    std::shared_ptr<const std::vector<std::uint8_t>> data;  // height × bytesPerRow bytes
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    std::uint32_t seq = 0;
    std::uint32_t writerPid = 0;
    std::int64_t scale = 1;
    double pixelScale = 1.0;

    std::int64_t logicalWidth() const { return overlayLogicalSize(width, pixelScale); }
    std::int64_t logicalHeight() const { return overlayLogicalSize(height, pixelScale); }
};

// The outcome of reading the newest frame in place.
template <typename T>
class OverlayPixelsRead {
  public:
    enum class Status {
        read,  // the closure ran on a consistent frame
        none,  // no frame: no live writer, or nothing published yet
        torn,  // a frame exists but could not be read consistently this time
    };

    static OverlayPixelsRead read(T value) { return OverlayPixelsRead(std::move(value)); }
    static OverlayPixelsRead none() { return OverlayPixelsRead(Status::none); }
    static OverlayPixelsRead torn() { return OverlayPixelsRead(Status::torn); }

    Status status() const { return status_; }
    bool isRead() const { return status_ == Status::read; }
    bool isNone() const { return status_ == Status::none; }
    bool isTorn() const { return status_ == Status::torn; }
    // Only valid when isRead().
    T& value() { return *value_; }
    const T& value() const { return *value_; }

  private:
    explicit OverlayPixelsRead(T value) : status_(Status::read), value_(std::move(value)) {}
    explicit OverlayPixelsRead(Status status) : status_(status) {}

    Status status_;
    std::optional<T> value_;
};

// Thrown by writers that cannot make or map their channel file.
class OverlayFrameChannelError : public std::system_error {
  public:
    enum class Kind {
        openFailed,  // the file or its size could not be made, or the frame is too large
        mapFailed,   // the file could not be mapped
    };

    OverlayFrameChannelError(Kind kind, int errorNumber);

    Kind kind() const { return kind_; }
    int errorNumber() const { return code().value(); }

  private:
    Kind kind_;
};

}  // namespace dorediz::core
