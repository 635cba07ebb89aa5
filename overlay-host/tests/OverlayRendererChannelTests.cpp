/*
 * Tests the renderer's two ends of shared-memory channels: the writer that publishes frames and
 * the reader that drains input events. Each test pairs them with the core library's opposite end,
 * or maps the file raw to check and damage single header fields. Frames alternate between two
 * buffers whose sequence numbers are even once complete, and damage rectangles say what changed
 * since a base frame. Input goes through a ring whose generation the reader must join before it
 * delivers events. Time comes from a manual clock, so freshness limits are tested to the
 * millisecond.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayInputChannel.h"
#include "DoredizCore/Channels/OverlayInputWriter.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "overlay-host/Channels/OverlayFrameWriter.h"
#include "overlay-host/Channels/OverlayInputReader.h"
#include "platform/system/Clock.h"

namespace dorediz::overlay {
namespace {

using namespace std::chrono_literals;
using core::testing::ChannelTestFolder;
using core::testing::RawMapping;
namespace fc = core::OverlayFrameChannel;
namespace ic = core::OverlayInputChannel;

// The rectangle that changed, and the sequence number of the frame it is relative to. A base of 0
// means there is no earlier frame to build on.
struct Damage {
    std::uint32_t x, y, width, height, baseSeq;
    friend bool operator==(const Damage&, const Damage&) = default;
};

// Each buffer has its own damage entry in the header, five 32-bit words in a row.
Damage damageOf(const RawMapping& raw, std::uint32_t buffer) {
    const std::size_t at = fc::damageOffset(buffer);
    return {raw.u32(at), raw.u32(at + 4), raw.u32(at + 8), raw.u32(at + 12), raw.u32(at + 16)};
}

// Frames where every pixel carries the frame number, so partial copies show.
std::vector<std::uint8_t> solid(int width, int height, std::uint8_t value) {
    // Four bytes per pixel, all set to the same value, so any single byte tells which frame a
    // pixel came from.
    return std::vector<std::uint8_t>(static_cast<std::size_t>(width * height * 4), value);
}

// The clock moves only when a test advances it, so a heartbeat can be compared with the exact
// current time.
class RendererFrameWriterTest : public ::testing::Test {
  protected:
    std::filesystem::path path() const { return folder / "overlay.frame"; }
    ChannelTestFolder folder;
    platform::ManualClock clock;
};

TEST_F(RendererFrameWriterTest, OpenWritesTheHeaderAndTakesTheFileOver) {
    OverlayFrameWriter writer(clock);
    ASSERT_TRUE(writer.Open(path(), 640, 360, 1500));
    RawMapping raw(path(), fc::headerSize);
    // The file has its full size whatever the frame: a 4096-byte header and two buffers of 3840 *
    // 2160 * 4 = 33,177,600 bytes each.
    EXPECT_EQ(std::filesystem::file_size(path()), 66'359'296u);
    EXPECT_EQ(raw.u32(fc::Offset::magic), fc::magic);
    EXPECT_EQ(raw.u32(fc::Offset::version), 2u);
    EXPECT_EQ(raw.u32(fc::Offset::width), 640u);
    EXPECT_EQ(raw.u32(fc::Offset::height), 360u);
    EXPECT_EQ(raw.u32(fc::Offset::bytesPerRow), 2560u);
    // The whole-number scale is derived from the thousandths: 1500 gives 2 here, and 500 gives 1
    // in the reshape test.
    EXPECT_EQ(raw.u32(fc::Offset::scale), 2u);
    EXPECT_EQ(raw.u32(fc::Offset::scaleMilli), 1500u);
    EXPECT_EQ(raw.u32(fc::Offset::writerPid), static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(writer.ShouldKeepRunning());

    // Another process's pid in the header: this writer has been taken over.
    core::channel::store32(raw.data(), fc::Offset::writerPid, 1);
    // Pid 1 always names a live process, so the writer must give way. Being taken over is not a
    // shutdown request, and the two are reported separately.
    EXPECT_FALSE(writer.ShouldKeepRunning());
    EXPECT_FALSE(writer.ShutdownRequested());

    // Re-opening clears a pending shutdown request and keeps the camera height.
    core::OverlayChannelControl control(path());
    control.announceCameraHeight(720, clock.now());
    control.requestShutdown();
    EXPECT_TRUE(writer.ShutdownRequested());
    // Opening also takes the header back from pid 1. The raw mapping made earlier sees the new
    // values, so the file is reused in place and not replaced. A scale of 0 is stored as 1000.
    ASSERT_TRUE(writer.Open(path(), 640, 360, 0));
    EXPECT_TRUE(writer.ShouldKeepRunning());
    EXPECT_EQ(raw.u32(fc::Offset::scaleMilli), 1000u);
    EXPECT_EQ(raw.u32(fc::Offset::cameraHeight), 720u);
    struct stat status {};
    ASSERT_EQ(::stat(path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A pid that named a process a moment ago and names none now.
std::uint32_t deadPid() {
    // The child must be reaped before its pid is used: until waitpid returns, an exited child is a
    // zombie and its pid still counts as existing.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<std::uint32_t>(child);
}

TEST_F(RendererFrameWriterTest, AHeaderNamingNoLiveWriterIsClaimedBack) {
    struct Case {
        const char* what;
        std::uint32_t pid;
        bool breakMagic;
    };
    // The counterpart to pid 1 above: a foreign pid makes the writer stop only if that process is
    // alive. A dead pid or 0 is nobody's claim.
    for (const Case c : {Case{"a dead writer", deadPid(), false}, Case{"pid 0", 0, false},
                         Case{"a dead writer, garbled magic", deadPid(), true}}) {
        SCOPED_TRACE(c.what);
        OverlayFrameWriter writer(clock);
        ASSERT_TRUE(writer.Open(path(), 64, 64, 1000));
        RawMapping raw(path(), fc::headerSize);
        core::channel::store32(raw.data(), fc::Offset::writerPid, c.pid);
        if (c.breakMagic) {
            core::channel::store32(raw.data(), fc::Offset::magic, 0);
        }
        // This call is more than a query: it writes the writer's own pid, and the magic if
        // damaged, back into the header, as the next two checks show.
        EXPECT_TRUE(writer.ShouldKeepRunning());
        EXPECT_EQ(raw.u32(fc::Offset::writerPid), static_cast<std::uint32_t>(::getpid()));
        EXPECT_EQ(raw.u32(fc::Offset::magic), fc::magic);
    }
}

// Truncating the file under the writer must neither crash it nor leave the channel dead.
TEST_F(RendererFrameWriterTest, AShrunkFileIsExtendedAndInitialisedAgain) {
    const int w = 64, h = 48;
    // The file is cut to nothing, to the header alone, and to a point inside the first buffer that
    // is not on a page boundary.
    for (const off_t size : {off_t{0}, static_cast<off_t>(fc::headerSize), off_t{4096 + 5000}}) {
        SCOPED_TRACE(size);
        OverlayFrameWriter writer(clock);
        ASSERT_TRUE(writer.Open(path(), w, h, 1000));
        const auto first = solid(w, h, 1);
        writer.Publish(first.data(), w * 4, {});
        ASSERT_EQ(::truncate(path().c_str(), size), 0);
        // The mapping now reaches past the end of the file, where touching a page raises SIGBUS.
        // The writer has to notice the new size before it writes.
        writer.Heartbeat();
        EXPECT_TRUE(writer.ShouldKeepRunning());
        const auto second = solid(w, h, 2);
        writer.Publish(second.data(), w * 4, {});
        EXPECT_EQ(std::filesystem::file_size(path()), fc::fileSize);
        // One recovery covers the heartbeat, the check and the publish after it; a second
        // reopening would mean that the first had not restored the file.
        EXPECT_EQ(writer.reopens(), 1u);
        core::OverlayFrameReader reader(path());
        const auto frame = reader.latest(clock.now());
        ASSERT_TRUE(frame);
        EXPECT_EQ((*frame->data)[0], 2);
    }
}

TEST_F(RendererFrameWriterTest, RefusesFramesThatDoNotFitABuffer) {
    struct Case {
        int width, height;
        bool opens;
    };
    // The limit is the bytes of a buffer, not the length of a side: 4096 x 2025 needs exactly as
    // much as 3840 x 2160 and opens, while one more column, 3841 x 2160, is 8640 bytes too many.
    for (const Case c : {Case{3840, 2160, true}, Case{4096, 2025, true}, Case{8192, 4320, false},
                         Case{3841, 2160, false}, Case{0, 100, false}, Case{-4, 100, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        OverlayFrameWriter writer(clock);
        EXPECT_EQ(writer.Open(path(), c.width, c.height, 1000), c.opens);
        if (!c.opens) {
            EXPECT_EQ(writer.error(), EINVAL);
        }
    }
    // The writer does not create a missing folder. After the failed open its other calls must
    // still be harmless and answer false or 0.
    OverlayFrameWriter unopened(clock);
    EXPECT_FALSE(unopened.Open((folder / "missing-folder" / "overlay.frame").string(), 64, 64, 0));
    EXPECT_EQ(unopened.error(), ENOENT);
    EXPECT_FALSE(unopened.Reshape(64, 64, 1000));
    EXPECT_FALSE(unopened.ShouldKeepRunning());
    EXPECT_EQ(unopened.WantedHeight(), 0u);
}

TEST_F(RendererFrameWriterTest, PublishCopiesWholeFramesUntilBothBuffersAreCurrent) {
    const int w = 64, h = 48;
    OverlayFrameWriter writer(clock);
    ASSERT_TRUE(writer.Open(path(), w, h, 1000));
    RawMapping raw(path(), fc::fileSize);
    const std::size_t bufferSize = static_cast<std::size_t>(w * h * 4);
    // The buffers are packed by the current frame size, not by their maximum: at 64 x 48 buffer 1
    // starts 12,288 bytes after the header.
    auto bufferByte = [&](std::uint32_t buffer, int x, int y) {
        return raw.data()[fc::headerSize + buffer * bufferSize + (y * w + x) * 4];
    };

    const OverlayFrameRect small{10, 10, 4, 4};
    auto f1 = solid(w, h, 1);
    // The first frame goes into buffer 1 and gets sequence 2. Its base is 0 because nothing came
    // before it.
    writer.Publish(f1.data(), w * 4, small);
    EXPECT_EQ(raw.u32(fc::Offset::front), 1u);
    EXPECT_EQ(raw.u32(fc::Offset::seq1), 2u);
    EXPECT_EQ(damageOf(raw, 1), (Damage{10, 10, 4, 4, 0}));
    EXPECT_EQ(bufferByte(1, 0, 0), 1);  // whole frame despite the small damage
    EXPECT_EQ(raw.u64(fc::Offset::heartbeat), core::channel::wallMilliseconds(clock.now()));

    auto f2 = solid(w, h, 2);
    // Buffer 0 has not held a frame yet either, so it is also filled whole. From here each frame's
    // base is the sequence of the one before, 2 in this case.
    writer.Publish(f2.data(), w * 4, small);
    EXPECT_EQ(raw.u32(fc::Offset::front), 0u);
    EXPECT_EQ(raw.u32(fc::Offset::seq0), 4u);
    EXPECT_EQ(damageOf(raw, 0), (Damage{10, 10, 4, 4, 2}));
    EXPECT_EQ(bufferByte(0, 63, 47), 2);

    // From now on only this and the previous damage are copied into the back buffer.
    auto f3 = solid(w, h, 3);
    // Buffer 1 still holds frame 1 and missed the change of frame 2. Copying only the new
    // rectangle would leave that older area stale, so (10, 10) must read 3 as well.
    writer.Publish(f3.data(), w * 4, {20, 20, 2, 2});
    EXPECT_EQ(damageOf(raw, 1), (Damage{20, 20, 2, 2, 4}));
    EXPECT_EQ(bufferByte(1, 10, 10), 3);
    EXPECT_EQ(bufferByte(1, 21, 21), 3);
    EXPECT_EQ(bufferByte(1, 0, 0), 1);  // untouched: outside both rectangles

    // Width 0 means the whole frame; a rectangle outside the frame is empty damage.
    writer.Publish(f3.data(), w * 4, {5, 5, 0, 9});
    EXPECT_EQ(damageOf(raw, 0), (Damage{0, 0, 64, 48, 6}));
    writer.Publish(f3.data(), w * 4, {100, 100, 5, 5});
    EXPECT_EQ(damageOf(raw, 1), (Damage{0, 0, 0, 0, 8}));
    // The rectangle is clipped to the frame: x from 60 to 70 ends at 64, giving width 4, and y
    // from -5 to 5 starts at 0, giving height 5.
    writer.Publish(f3.data(), w * 4, {60, -5, 10, 10});
    EXPECT_EQ(damageOf(raw, 0), (Damage{60, 0, 4, 5, 10}));

    // DoredizCore's reader takes the frame.
    core::OverlayFrameReader reader(path());
    const auto frame = reader.latest(clock.now());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, w);
    // Six frames were published and each adds two, so the last one is 12.
    EXPECT_EQ(frame->seq, 12u);
    EXPECT_EQ((*frame->data)[0], 3);
}

// An idle channel holds the pages of the frame shown that are not blank and nothing more;
// readers see the same frame, and later frames arrive whole whatever their damage.
TEST_F(RendererFrameWriterTest, AnIdleChannelKeepsOnlyThePagesOfWhatItShows) {
    const int w = 1920, h = 1080;
    const std::size_t bufferSize = static_cast<std::size_t>(w * h * 4);
    OverlayFrameWriter writer(clock);
    ASSERT_TRUE(writer.Open(path(), w, h, 1000));
    // Measures the disk blocks in use, since the file's length does not change when pages are
    // given back. st_blocks counts units of 512 bytes.
    const auto allocated = [&] {
        struct stat status {};
        EXPECT_EQ(::stat(path().c_str(), &status), 0);
        return static_cast<std::size_t>(status.st_blocks) * 512;
    };
    // A new reader for every call, so the result comes from the file and not from what an earlier
    // reader kept.
    const auto shown = [&] { return core::OverlayFrameReader(path()).latest(clock.now()); };
    // A card in a corner of transparent pixels.
    std::vector<std::uint8_t> frame(bufferSize, 0);
    const auto paint = [&](int left, int top, int width, int height, std::uint8_t value) {
        for (int y = top; y < top + height; ++y) {
            std::memset(frame.data() + (static_cast<std::size_t>(y) * w + left) * 4, value,
                        static_cast<std::size_t>(width) * 4);
        }
    };
    paint(100, 100, 400, 200, 0xFF);
    // Published twice so that both buffers are filled and have their pages allocated.
    writer.Publish(frame.data(), w * 4, {});
    writer.Publish(frame.data(), w * 4, {});
    EXPECT_GE(allocated(), 2 * bufferSize);
    const auto before = shown();
    ASSERT_TRUE(before);

    writer.ReleaseIdlePages();
    // The 200 rows of the card take 200 * 7680 = 1,536,000 bytes, below the limit of 2,073,600.
    // That leaves no room for the other buffer or for the blank rows.
    EXPECT_LT(allocated(), bufferSize / 4);  // about the card's 200 rows
    const auto after = shown();
    ASSERT_TRUE(after);
    // Releasing pages is not a new frame, so the sequence must stay as it is.
    EXPECT_EQ(after->seq, before->seq);
    EXPECT_TRUE(*after->data == frame);
    writer.ReleaseIdlePages();  // nothing more to give: nothing changes
    EXPECT_TRUE(*shown()->data == frame);

    // A small change goes into the buffer given back whole, then into the other.
    for (int step = 0; step < 3; ++step) {
        // Three steps reach both buffers and then the first one again, which by then needs only
        // the last two changes. Comparing the whole frame each time shows any area that was left
        // blank or stale.
        SCOPED_TRACE(step);
        paint(600 + 10 * step, 500, 4, 4, static_cast<std::uint8_t>(0x40 + step));
        writer.Publish(frame.data(), w * 4, {600 + 10 * step, 500, 4, 4});
        const auto next = shown();
        ASSERT_TRUE(next);
        EXPECT_TRUE(*next->data == frame);
    }
}

TEST_F(RendererFrameWriterTest, ReshapeHidesBothBuffersUntilTheNextPublish) {
    OverlayFrameWriter writer(clock);
    ASSERT_TRUE(writer.Open(path(), 64, 48, 1000));
    auto f = solid(64, 48, 9);
    writer.Publish(f.data(), 64 * 4, {});
    // A second frame, so that both buffers hold a complete one that the reshape has to hide.
    writer.Publish(f.data(), 64 * 4, {});
    RawMapping raw(path(), fc::headerSize);
    const std::uint64_t beat = raw.u64(fc::Offset::heartbeat);

    // 4000 x 4000 needs 64,000,000 bytes and does not fit a buffer, and a width of 0 is no frame.
    // Both are refused before the valid reshape.
    EXPECT_FALSE(writer.Reshape(4000, 4000, 1000));
    EXPECT_FALSE(writer.Reshape(0, 48, 1000));
    ASSERT_TRUE(writer.Reshape(32, 24, 500));
    // An odd sequence marks a buffer as being written. With both odd, a reader finds no frame, and
    // so cannot interpret old pixels with the new width and row length.
    EXPECT_EQ(raw.u32(fc::Offset::seq0) % 2, 1u);
    EXPECT_EQ(raw.u32(fc::Offset::seq1) % 2, 1u);
    EXPECT_EQ(raw.u32(fc::Offset::width), 32u);
    EXPECT_EQ(raw.u32(fc::Offset::bytesPerRow), 128u);
    EXPECT_EQ(raw.u32(fc::Offset::scale), 1u);
    EXPECT_EQ(raw.u64(fc::Offset::heartbeat), beat);
    core::OverlayFrameReader reader(path());
    EXPECT_FALSE(reader.withLatestPixels(clock.now(), [](auto&, auto*) { return 0; }).isRead());

    auto g = solid(32, 24, 4);
    // The damage is a single pixel, yet the frame has to arrive whole, because neither buffer
    // holds pixels of the new shape.
    writer.Publish(g.data(), 32 * 4, {1, 1, 1, 1});
    const auto frame = reader.latest(clock.now());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 32);
    EXPECT_EQ(frame->seq % 2, 0u);
    EXPECT_EQ(damageOf(raw, raw.u32(fc::Offset::front)).baseSeq, 0u);  // a new shape: no base
}

TEST_F(RendererFrameWriterTest, WantedHeightOnlyWhileTheAnnouncementIsFresh) {
    OverlayFrameWriter writer(clock);
    ASSERT_TRUE(writer.Open(path(), 64, 48, 1000));
    core::OverlayChannelControl control(path());
    EXPECT_EQ(writer.WantedHeight(), 0u);
    control.announceCameraHeight(540, clock.now());
    EXPECT_EQ(writer.WantedHeight(), 540u);
    clock.advance(3000ms);
    // An announcement counts up to and including 3000 ms of age; one millisecond more and the
    // wanted height is 0, the same as with no announcement. One stamped even 1 ms ahead of the
    // clock is ignored as well.
    EXPECT_EQ(writer.WantedHeight(), 540u);
    clock.advance(1ms);
    EXPECT_EQ(writer.WantedHeight(), 0u);
    control.announceCameraHeight(1080, clock.now() + 1ms);  // from the future
    EXPECT_EQ(writer.WantedHeight(), 0u);
}

class RendererInputReaderTest : public ::testing::Test {
  protected:
    std::filesystem::path path() const { return folder / "overlay.input"; }

    // Writes raw slots the way a writer would, bypassing its checks.
    void rawEvent(RawMapping& raw, std::uint32_t kind, std::uint32_t stamp_offset_ms = 0) {
        // Head is a running count that goes on past the size of the ring; slotOffset finds the
        // slot for it. The same number is stored as the click count, so tests can tell which
        // events were delivered.
        const std::uint32_t head = raw.u32(ic::Offset::head);
        std::uint8_t* slot = raw.data() + ic::slotOffset(head);
        const std::uint64_t stamp = core::channel::wallMilliseconds(clock.now()) - stamp_offset_ms;
        std::memcpy(slot + ic::SlotOffset::kind, &kind, 4);
        std::memcpy(slot + ic::SlotOffset::clickCount, &head, 4);
        std::memcpy(slot + ic::SlotOffset::timestampMs, &stamp, 8);
        // Head is raised last, as it is what makes the filled slot visible to the reader.
        core::channel::store32(raw.data(), ic::Offset::head, head + 1);
    }

    // Returns the click counts, which for raw events are their positions in the stream.
    std::vector<std::uint32_t> drain(OverlayInputReader& reader) {
        std::vector<std::uint32_t> numbers;
        reader.Drain([&](const OverlayInputSlot& slot) { numbers.push_back(slot.clickCount); });
        return numbers;
    }

    ChannelTestFolder folder;
    platform::ManualClock clock{std::chrono::system_clock::now()};
};

TEST_F(RendererInputReaderTest, ReadsCoreEventsOfItsGenerationOnly) {
    OverlayInputReader reader(clock);
    ASSERT_TRUE(reader.Open(path()));  // before any writer: an empty ring is made
    EXPECT_EQ(std::filesystem::file_size(path()), 14'336u);
    EXPECT_TRUE(drain(reader).empty());

    core::OverlayInputWriter writer(path());
    core::OverlayInputEvent early;
    early.timestampMs = core::channel::wallMilliseconds(clock.now());
    writer.publish(early);
    // The reader meets this writer's generation for the first time here and joins it at the
    // current head. Old clicks must not be replayed to a page that has just started.
    EXPECT_TRUE(drain(reader).empty());  // joining the generation skips what came before

    core::OverlayInputEvent down;
    down.kind = core::OverlayInputEvent::Kind::down;
    down.button = core::OverlayInputEvent::Button::right;
    down.modifiers =
        core::OverlayInputEvent::Modifiers::shift | core::OverlayInputEvent::Modifiers::leftButton;
    down.clickCount = 2;
    down.x = 10.75f;
    down.y = 20.5f;
    down.timestampMs = early.timestampMs;
    writer.publish(down);
    std::vector<OverlayInputSlot> got;
    reader.Drain([&](const OverlayInputSlot& slot) { got.push_back(slot); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, 2u);
    EXPECT_EQ(got[0].button, 2u);
    // Shift and the held left button are separate bits, 1 and 16.
    EXPECT_EQ(got[0].modifiers, 17u);
    EXPECT_EQ(got[0].clickCount, 2u);
    EXPECT_FLOAT_EQ(got[0].x, 10.75f);
    EXPECT_EQ(got[0].timestampMs, down.timestampMs);

    // A new writer is a new generation: its first events are skipped too.
    core::OverlayInputWriter successor(path());
    successor.publish(down);
    EXPECT_TRUE(drain(reader).empty());
    successor.publish(down);
    EXPECT_EQ(drain(reader).size(), 1u);
}

TEST_F(RendererInputReaderTest, DropsLaggedUnknownAndStaleEvents) {
    { core::OverlayInputWriter writer(path()); }
    OverlayInputReader reader(clock);
    ASSERT_TRUE(reader.Open(path()));
    // The writer above only gave the ring a generation. It must be joined before the raw events
    // are written, or they would all be skipped as older.
    EXPECT_TRUE(drain(reader).empty());
    RawMapping raw(path(), ic::fileSize);

    for (int i = 0; i < 300; ++i) {
        rawEvent(raw, 1);
    }
    auto numbers = drain(reader);
    // Events are numbered from 0 to 299, so the newest 255 are 45 to 299.
    ASSERT_EQ(numbers.size(), 255u);  // only the newest 255 after a lag
    EXPECT_EQ(numbers.front(), 45u);
    EXPECT_EQ(numbers.back(), 299u);

    // These are events 300 to 303. Kinds 7 and 0 are unknown, and the third is 3001 ms old, one
    // more than allowed. Only 303, at exactly 3000 ms, gets through.
    rawEvent(raw, 7);
    rawEvent(raw, 0);
    rawEvent(raw, 6, 3001);
    rawEvent(raw, 6, 3000);
    numbers = drain(reader);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{303}));

    // A wrong magic yields nothing and forgets the generation.
    core::channel::store32(raw.data(), ic::Offset::magic, 0);
    rawEvent(raw, 1);
    EXPECT_TRUE(drain(reader).empty());
    // Generation 0 means not joined, so the reader has to join again before it delivers anything.
    EXPECT_EQ(reader.generation(), 0u);
}

TEST_F(RendererInputReaderTest, AShrunkRingIsADeadRingUntilItsWriterWritesAgain) {
    core::OverlayInputWriter writer(path());
    OverlayInputReader reader(clock);
    ASSERT_TRUE(reader.Open(path()));
    core::OverlayInputEvent move;
    move.timestampMs = core::channel::wallMilliseconds(clock.now());
    writer.publish(move);
    EXPECT_TRUE(drain(reader).empty());  // joins the generation
    writer.publish(move);
    ASSERT_EQ(::truncate(path().c_str(), 0), 0);
    // The event published before the cut is lost with the ring. The drain must survive the missing
    // pages, and it brings the file back to full size.
    EXPECT_TRUE(drain(reader).empty());
    EXPECT_EQ(std::filesystem::file_size(path()), ic::fileSize);
    writer.publish(move);  // the writer starts a new generation on the extended ring
    // This drain only joins the new generation, so its first event is skipped, and the next one is
    // delivered.
    EXPECT_TRUE(drain(reader).empty());
    writer.publish(move);
    EXPECT_EQ(drain(reader).size(), 1u);
}

TEST_F(RendererInputReaderTest, AReplacedRingIsPickedUpWithinASecond) {
    core::OverlayInputWriter first(path());
    OverlayInputReader reader(clock);
    ASSERT_TRUE(reader.Open(path()));
    drain(reader);

    // Removing the name does not end the reader's mapping: it still shows the old file, in which
    // no event will appear any more.
    std::filesystem::remove(path());
    core::OverlayInputWriter second(path());  // a new file, a new inode
    core::OverlayInputEvent move;
    move.timestampMs = core::channel::wallMilliseconds(clock.now());
    second.publish(move);

    // No time has passed yet, so this call need not notice the change. The test relies on the one
    // made after a full second.
    reader.ReopenIfReplaced();
    clock.advance(1s);
    reader.ReopenIfReplaced();
    EXPECT_TRUE(drain(reader).empty());  // skips what the new ring already held
    second.publish(move);
    EXPECT_EQ(drain(reader).size(), 1u);

    // A removed ring is made again, empty.
    std::filesystem::remove(path());
    clock.advance(1s);
    // With no file under the path there is nothing to switch to, so the reader creates a ring
    // itself, as on its first open, and stays mapped.
    reader.ReopenIfReplaced();
    EXPECT_TRUE(std::filesystem::exists(path()));
    EXPECT_TRUE(reader.mapped());
}

}  // namespace
}  // namespace dorediz::overlay
