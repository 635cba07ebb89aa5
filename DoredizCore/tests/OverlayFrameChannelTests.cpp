/*
 * Checks the shared-memory channel that carries overlay frames from a writer to a reader in
 * another mapping of the same file. The writer fills one of two pixel buffers, gives it an even
 * sequence number, names it as the front and stamps a heartbeat. The reader believes a frame if
 * the header is possible, the heartbeat is fresh and the sequence number holds still during the
 * read. A control object works on header fields such as the camera height and the shutdown flag.
 * Expectations are often made on raw header words, so they pin down the file layout as well as the
 * classes' answers.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Channels/OverlayInputChannel.h"
#include "DoredizCore/Channels/OverlayInputWriter.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "platform/system/Clock.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using testing::ChannelTestFolder;
using testing::RawMapping;
namespace fc = OverlayFrameChannel;
namespace off = OverlayFrameChannel::Offset;

// An empty or negative-sized rectangle adds nothing to a union, wherever it lies. Clamping to a
// frame without overlap gives all zeros instead of keeping the old position.
TEST(OverlayPixelRectTest, UnionAndClamp) {
    struct Case {
        OverlayPixelRect a, b, united;
    };
    // The third case takes the outer edges: right is max(10, 20 + 5) = 25 and bottom is max(10, 5
    // + 20) = 25. In the fourth the edges run from -4 to 2, so the size is 6.
    const Case unions[] = {
        {{0, 0, 0, 0}, {5, 5, 2, 2}, {5, 5, 2, 2}},
        {{5, 5, 2, 2}, {0, 0, -1, 3}, {5, 5, 2, 2}},
        {{0, 0, 10, 10}, {20, 5, 5, 20}, {0, 0, 25, 25}},
        {{-4, -4, 2, 2}, {1, 1, 1, 1}, {-4, -4, 6, 6}},
    };
    for (const auto& c : unions) {
        EXPECT_EQ(c.a.unionWith(c.b), c.united);
    }
    struct Clamp {
        OverlayPixelRect rect, clamped;
    };
    // Against a 100x50 frame, the first rectangle loses the 10 pixels left of and above the origin
    // and ends at 20. The ones starting at x = 100 or ending at x = 0 only touch an edge, which
    // counts as no overlap.
    const Clamp clamps[] = {
        {{-10, -10, 30, 30}, {0, 0, 20, 20}}, {{90, 40, 50, 50}, {90, 40, 10, 10}},
        {{100, 0, 5, 5}, {0, 0, 0, 0}},       {{-5, 10, 5, 5}, {0, 0, 0, 0}},
        {{3, 4, 5, 6}, {3, 4, 5, 6}},
    };
    for (const auto& c : clamps) {
        EXPECT_EQ(c.rect.clamped(100, 50), c.clamped);
    }
}

TEST(OverlayFrameGeometryTest, LogicalSizeRoundsHalvesAwayFromZero) {
    OverlayFrameGeometry geometry;
    geometry.width = 2881;
    geometry.height = 1621;
    geometry.pixelScale = 1.5;
    EXPECT_EQ(geometry.logicalWidth(), 1921);   // 1920.67
    EXPECT_EQ(geometry.logicalHeight(), 1081);  // 1080.67
    geometry.width = 3;
    geometry.pixelScale = 2.0;
    EXPECT_EQ(geometry.logicalWidth(), 2);  // 1.5 rounds up
}

TEST(OverlayFrameChannelTest, DefaultLocationIsTheRuntimeFolder) {
    EXPECT_EQ(fc::defaultURL().filename(), "overlay.frame");
    // Two 3840x2160 frames at 4 bytes per pixel take 2 * 33,177,600 = 66,355,200 bytes, which
    // leaves 4096 bytes of the file besides the pixels.
    EXPECT_EQ(fc::fileSize, 66'359'296u);
    // Thousandths are rounded to a whole scale, halves upward, but the result is not allowed below
    // 1: 499 would round to 0 and still gives 1.
    EXPECT_EQ(fc::scaleForMilli(499), 1u);
    EXPECT_EQ(fc::scaleForMilli(1499), 1u);
    EXPECT_EQ(fc::scaleForMilli(1500), 2u);
}

// Tests pass times explicitly or read this manual clock, which stands still unless advanced, so
// limits can be tested to the microsecond without sleeping.
class FrameChannelTest : public ::testing::Test {
  protected:
    std::filesystem::path path() const { return folder / "channel" / "overlay.frame"; }

    // A solid frame of the writer's size.
    static std::vector<std::uint8_t> solid(const OverlayFrameWriter& writer, std::uint8_t value) {
        // Sized from the writer's current row length and height, so it stays right after a
        // reshape.
        return std::vector<std::uint8_t>(
            static_cast<std::size_t>(writer.bytesPerRow() * writer.height()), value);
    }
    // Each byte of a frame carries the same value, so a byte found later in a buffer tells which
    // publish last copied it. Leaving out the dirty rectangle means the whole frame changed.
    static void publishSolid(OverlayFrameWriter& writer, std::uint8_t value,
                             std::optional<OverlayPixelRect> dirty = std::nullopt) {
        const auto pixels = solid(writer, value);
        writer.publish(pixels.data(), static_cast<std::size_t>(writer.bytesPerRow()), dirty);
    }

    ChannelTestFolder folder;
    platform::ManualClock clock;
};

TEST_F(FrameChannelTest, WriterLaysOutThePrivateFileAndHeader) {
    OverlayFrameWriter writer(path(), 640, 360, 1500, clock);
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 66'359'296);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A separate mapping of the header checks the bytes another process would see, not the
    // writer's own idea of them.
    RawMapping raw(path(), fc::headerSize);
    EXPECT_EQ(std::memcmp(raw.data(), "VOCC", 4), 0);
    EXPECT_EQ(raw.u32(off::version), 2u);
    EXPECT_EQ(raw.u32(off::width), 640u);
    EXPECT_EQ(raw.u32(off::height), 360u);
    EXPECT_EQ(raw.u32(off::bytesPerRow), 2560u);
    // The whole-number scale is the rounded form of the thousandths beside it: 1500 becomes 2.
    EXPECT_EQ(raw.u32(off::scale), 2u);
    EXPECT_EQ(raw.u32(off::scaleMilli), 1500u);
    EXPECT_EQ(raw.u32(off::writerPid), static_cast<std::uint32_t>(::getpid()));
    // Zero stands for no heartbeat so far; creating the file does not count as a sign of life, the
    // first publish does.
    EXPECT_EQ(raw.u64(off::heartbeat), 0u);
    EXPECT_TRUE(writer.shouldKeepRunning());
}

// The camera height is announced through the control, not by the writer, so a restarted writer
// must keep it. The shutdown flag has to go, or the new writer would be told to stop at once, and
// the sequence numbers restart at 0 because no frame is valid yet.
TEST_F(FrameChannelTest, ReinitialisingKeepsCameraHeightAndClearsTheRest) {
    {
        OverlayFrameWriter first(path(), 64, 32, 1000, clock);
        publishSolid(first, 7);
        OverlayChannelControl(path()).announceCameraHeight(720, clock.now());
        OverlayChannelControl(path()).requestShutdown();
        EXPECT_FALSE(first.shouldKeepRunning());
    }
    OverlayFrameWriter second(path(), 64, 32, 0, clock);
    RawMapping raw(path(), fc::headerSize);
    EXPECT_EQ(raw.u32(off::cameraHeight), 720u);
    // Stamps in the header are milliseconds, hence the factor on the clock's start value.
    EXPECT_EQ(raw.u64(off::cameraHeightStamp),
              static_cast<std::uint64_t>(platform::ManualClock::defaultStart.count()) * 1000u);
    EXPECT_EQ(raw.u32(off::flags), 0u);
    EXPECT_EQ(raw.u32(off::seq0), 0u);
    EXPECT_EQ(raw.u32(off::seq1), 0u);
    EXPECT_EQ(raw.u32(off::scaleMilli), 1u);  // below 2 becomes 1
    EXPECT_EQ(raw.u32(off::scale), 1u);
    EXPECT_TRUE(second.shouldKeepRunning());
}

// Width and height are limited separately, not just by their product: 7680x1080 needs the same
// 33,177,600 bytes as 3840x2160 and is still refused.
TEST_F(FrameChannelTest, RefusesFramesBeyondTheLargestSize) {
    struct Case {
        std::int64_t width, height;
        bool accepted;
    };
    const Case cases[] = {
        {3840, 2160, true}, {3840, 2161, false},
        {3841, 100, false}, {7680, 1080, false},  // fits the buffer but no reader accepts it
        {0, 10, false},     {10, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        if (c.accepted) {
            EXPECT_NO_THROW(OverlayFrameWriter(path(), c.width, c.height, 1000, clock));
        } else {
            // Caught by hand because both the kind and the error number are part of the contract.
            try {
                OverlayFrameWriter writer(path(), c.width, c.height, 1000, clock);
                ADD_FAILURE() << "accepted";
            } catch (const OverlayFrameChannelError& error) {
                EXPECT_EQ(error.kind(), OverlayFrameChannelError::Kind::openFailed);
                EXPECT_EQ(error.errorNumber(), EINVAL);
            }
        }
    }
    OverlayFrameWriter writer(path(), 100, 100, 1000, clock);
    // Unlike the constructor, reshape reports a bad size by returning false. The two refusals
    // leave the accepted size in force, as the height of 2160 shows.
    EXPECT_TRUE(writer.reshape(3840, 2160, 1000));
    EXPECT_FALSE(writer.reshape(3840, 2161, 1000));
    EXPECT_FALSE(writer.reshape(0, 5, 1000));
    EXPECT_EQ(writer.height(), 2160);
}

TEST_F(FrameChannelTest, RefusesFoldersAndFilesOfOthersAndLinks) {
    std::filesystem::create_directories(folder / "links");
    std::ofstream(folder / "target") << "x";
    std::filesystem::create_symlink(folder / "target", folder / "links" / "overlay.frame");
    try {
        OverlayFrameWriter writer(folder / "links" / "overlay.frame", 8, 8, 1000, clock);
        ADD_FAILURE() << "followed a link";
    } catch (const OverlayFrameChannelError& error) {
        // ELOOP is what open reports for a symbolic link as the last path component when told not
        // to follow it.
        EXPECT_EQ(error.errorNumber(), ELOOP);
    }
    // The link checks above have already run by now; skipping leaves out just the ownership part.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing owners needs root";
    }
    { OverlayFrameWriter writer(path(), 8, 8, 1000, clock); }
    // Root can open the file whatever its mode, so the refusals below have to come from a look at
    // the owner, not from file permissions.
    ASSERT_EQ(::chown(path().c_str(), 65534, 65534), 0);
    EXPECT_THROW(OverlayFrameWriter(path(), 8, 8, 1000, clock), OverlayFrameChannelError);
    OverlayFrameReader reader(path());
    EXPECT_FALSE(reader.latest(clock.now()));
    EXPECT_FALSE(OverlayChannelControl(path()).writerPid());
}

// Follows five frames through both buffers. Frame n gets sequence number 2n, and a damage record
// holds x, y, width and height as four words, then at +16 the sequence number of the frame the
// rectangle is relative to, with 0 for no such frame.
TEST_F(FrameChannelTest, PublishingAlternatesBuffersAndRecordsDamage) {
    OverlayFrameWriter writer(path(), 100, 50, 1000, clock);
    RawMapping raw(path(), fc::fileSize);
    // The second buffer starts right behind the pixels of the first at the current frame size, not
    // at a fixed place for the largest frame.
    const std::size_t buffer = 100 * 4 * 50;
    auto pixelOf = [&](int index, std::int64_t x, std::int64_t y) {
        return raw.data()[fc::headerSize + index * buffer + (y * 100 + x) * 4];
    };

    publishSolid(writer, 1);  // frame 1 into buffer 1, whole
    EXPECT_EQ(raw.u32(off::front), 1u);
    EXPECT_EQ(raw.u32(off::seq1), 2u);
    EXPECT_EQ(raw.u32(off::damage1 + 16), 0u);
    EXPECT_EQ(raw.u64(off::heartbeat),
              static_cast<std::uint64_t>(platform::ManualClock::defaultStart.count()) * 1000u);

    // Buffer 0 has not held a frame yet, so all of it must be copied although the caller names a
    // small rectangle; the far corner pixel proves it. The damage still records the small
    // rectangle against frame 1, since that is what changed for a reader.
    publishSolid(writer, 2, OverlayPixelRect{10, 10, 5, 5});  // frame 2, still whole
    EXPECT_EQ(raw.u32(off::front), 0u);
    EXPECT_EQ(raw.u32(off::seq0), 4u);
    EXPECT_EQ(pixelOf(0, 99, 49), 2);
    EXPECT_EQ(raw.u32(off::damage0 + 0), 10u);
    EXPECT_EQ(raw.u32(off::damage0 + 8), 5u);
    EXPECT_EQ(raw.u32(off::damage0 + 16), 2u);

    // Frame 3 copies only its own and the previous dirty rectangle into buffer 1.
    publishSolid(writer, 3, OverlayPixelRect{60, 30, 10, 10});
    // Buffer 1 last held frame 1, so it lacks the changes of frame 2 as well. Copying just the new
    // rectangle would leave old pixels at 10..14; copying the two rectangles brings it up to date.
    EXPECT_EQ(raw.u32(off::front), 1u);
    EXPECT_EQ(raw.u32(off::seq1), 6u);
    // The base is frame 2 (sequence 4), the frame shown just before, not frame 1 that this buffer
    // held.
    EXPECT_EQ(raw.u32(off::damage1 + 16), 4u);
    EXPECT_EQ(pixelOf(1, 12, 12), 3);  // previous rectangle
    EXPECT_EQ(pixelOf(1, 65, 35), 3);  // own rectangle
    EXPECT_EQ(pixelOf(1, 0, 0), 1);    // untouched: still frame 1
    EXPECT_EQ(pixelOf(1, 80, 45), 1);

    // A rectangle outside the frame records empty damage and copies only the last one.
    publishSolid(writer, 4, OverlayPixelRect{500, 500, 10, 10});
    EXPECT_EQ(raw.u32(off::front), 0u);
    for (int word = 0; word < 4; ++word) {
        EXPECT_EQ(raw.u32(off::damage0 + 4 * word), 0u);
    }
    // Empty damage with a valid base says that nothing changed since sequence 6, which differs
    // from a base of 0. Buffer 0 still had to catch up on frame 3's rectangle, so that area now
    // reads 4 while frame 2's area keeps 2.
    EXPECT_EQ(raw.u32(off::damage0 + 16), 6u);
    EXPECT_EQ(pixelOf(0, 65, 35), 4);
    EXPECT_EQ(pixelOf(0, 12, 12), 2);

    // A zero-sized dirty rectangle means the whole frame.
    publishSolid(writer, 5, OverlayPixelRect{1, 1, 0, 0});
    EXPECT_EQ(raw.u32(off::damage1 + 8), 100u);
    EXPECT_EQ(raw.u32(off::damage1 + 12), 50u);
}

TEST_F(FrameChannelTest, ReaderCopiesTheNewestFrameAndKeepsItUntilItChanges) {
    OverlayFrameWriter writer(path(), 64, 32, 2000, clock);
    OverlayFrameReader reader(path());
    EXPECT_FALSE(reader.latest(clock.now()));  // mapped, but nothing published yet

    publishSolid(writer, 9);
    const auto first = reader.latest(clock.now());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 64);
    EXPECT_EQ(first->bytesPerRow, 256);
    EXPECT_EQ(first->seq, 2u);
    EXPECT_EQ(first->scale, 2);
    EXPECT_EQ(first->pixelScale, 2.0);
    EXPECT_EQ(first->logicalWidth(), 32);
    EXPECT_EQ(first->writerPid, static_cast<std::uint32_t>(::getpid()));
    ASSERT_EQ(first->data->size(), 64u * 32u * 4u);
    EXPECT_EQ((*first->data)[100], 9);

    const auto again = reader.latest(clock.now());
    EXPECT_EQ(again->data, first->data);  // no new copy while the frame is the same

    publishSolid(writer, 10, OverlayPixelRect{0, 0, 4, 4});
    // The closure gets the geometry and pixels of one frame, and its result comes back wrapped in
    // an outcome: read, torn or none. The value may be taken only after a read.
    auto damage = reader.withLatestPixels(
        clock.now(), [](const OverlayFrameGeometry& geometry, const std::uint8_t* pixels) {
            return std::make_pair(geometry.damage, pixels[0]);
        });
    ASSERT_TRUE(damage.isRead());
    ASSERT_TRUE(damage.value().first);
    // A consumer that already holds sequence 2 needs to refresh just this rectangle; one holding
    // any other frame can't rely on it.
    EXPECT_EQ(damage.value().first->baseSeq, 2u);
    EXPECT_EQ(damage.value().first->rect, (OverlayPixelRect{0, 0, 4, 4}));
    EXPECT_EQ(damage.value().second, 10);
}

// The limit works in both directions: a stamp less than 3000 ms from the reader's time counts as
// alive, and one exactly 3000 ms away does not.
TEST_F(FrameChannelTest, HeartbeatGoesStaleAtExactlyThreeSeconds) {
    OverlayFrameWriter writer(path(), 16, 16, 1000, clock);
    publishSolid(writer, 1);
    OverlayFrameReader reader(path());
    const auto stamp = clock.now();
    EXPECT_TRUE(reader.latest(stamp + 2999ms));
    // Guards against rounding: 2999.999 ms must not be turned into 3000.
    EXPECT_TRUE(reader.latest(stamp + 2999999us));
    EXPECT_FALSE(reader.latest(stamp + 3000ms));
    // A writer clock a little ahead of ours is fresh; a stamp seconds ahead is no sign of life.
    EXPECT_TRUE(reader.latest(stamp - 2999ms));
    EXPECT_FALSE(reader.latest(stamp - 3000ms));
    EXPECT_FALSE(reader.latest(stamp - 10s));
    // A heartbeat alone, with no new publish, makes the same frame available again, so a writer
    // with nothing new to draw can stay alive this way.
    writer.heartbeat(stamp + 3s);
    EXPECT_TRUE(reader.latest(stamp + 3s));

    const OverlayChannelControl control(path());
    ASSERT_TRUE(control.heartbeatAge(stamp + 4500ms));
    // Ages are in seconds and keep their sign: 4.5 - 3 = 1.5, and 2 - 3 = -1 for a stamp ahead of
    // the given time.
    EXPECT_DOUBLE_EQ(*control.heartbeatAge(stamp + 4500ms), 1.5);
    EXPECT_DOUBLE_EQ(*control.heartbeatAge(stamp + 2s), -1.0);
}

TEST_F(FrameChannelTest, ReshapeTearsUntilTheNextWholePublish) {
    OverlayFrameWriter writer(path(), 32, 32, 1000, clock);
    OverlayFrameReader reader(path());
    // Two publishes, so that both buffers hold a finished frame of the old size before the
    // reshape.
    publishSolid(writer, 1);
    publishSolid(writer, 2);
    ASSERT_TRUE(reader.latest(clock.now()));

    // With buffers packed by frame size, buffer 1 moves from 32 * 32 * 4 = 4096 to 48 * 16 * 4 =
    // 3072 bytes behind the header. Old pixels no longer fit the new geometry, so neither buffer
    // may be read until a frame is published.
    ASSERT_TRUE(writer.reshape(48, 16, 1000));
    auto read = reader.withLatestPixels(
        clock.now(), [](const OverlayFrameGeometry&, const std::uint8_t*) { return 0; });
    EXPECT_TRUE(read.isTorn());
    EXPECT_EQ(reader.latest(clock.now())->width, 32);  // the last good copy

    // The tiny rectangle must not limit the copy here, as the rest of the buffer holds nothing
    // usable at the new size.
    publishSolid(writer, 3, OverlayPixelRect{0, 0, 1, 1});
    RawMapping raw(path(), fc::headerSize);
    const std::uint32_t front = raw.u32(off::front);
    EXPECT_EQ(raw.u32(fc::damageOffset(front) + 16), 0u);  // no usable base after a reshape
    const auto frame = reader.latest(clock.now());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 48);
    EXPECT_EQ(frame->height, 16);
    EXPECT_EQ(frame->data->back(), 3);  // the whole frame was copied
}

TEST_F(FrameChannelTest, AFrameBeingWrittenIsTornAndLatestKeepsTheLastGoodCopy) {
    OverlayFrameWriter writer(path(), 16, 16, 1000, clock);
    OverlayFrameReader reader(path());
    publishSolid(writer, 5);
    ASSERT_TRUE(reader.latest(clock.now()));
    RawMapping raw(path(), fc::headerSize);
    const std::size_t seq = fc::seqOffset(raw.u32(off::front));
    // An odd sequence number marks a buffer in the middle of a write. The closure must not run at
    // all then, and latest falls back on the copy it made of sequence 2.
    raw.setU32(seq, 3);
    int calls = 0;
    auto read = reader.withLatestPixels(
        clock.now(), [&](const OverlayFrameGeometry&, const std::uint8_t*) { return ++calls; });
    EXPECT_TRUE(read.isTorn());
    EXPECT_EQ(calls, 0);
    const auto kept = reader.latest(clock.now());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->seq, 2u);
}

// The sequence number is compared again after the closure returns, and a change discards the
// result and starts over, up to three attempts. Closures therefore have to tolerate being run more
// than once on pixels that may change under them.
TEST_F(FrameChannelTest, AChangeDuringTheReadIsRetriedThenTorn) {
    OverlayFrameWriter writer(path(), 16, 16, 1000, clock);
    OverlayFrameReader reader(path());
    publishSolid(writer, 5);
    RawMapping raw(path(), fc::headerSize);
    const std::size_t seq = fc::seqOffset(raw.u32(off::front));

    int calls = 0;
    auto once = reader.withLatestPixels(
        clock.now(), [&](const OverlayFrameGeometry& geometry, const std::uint8_t*) {
            // The first call moves the number from 2 to 6, so its result is dropped. The second
            // call sees 6 before and after, and its value 2 is returned.
            if (++calls == 1) {
                raw.setU32(seq, geometry.seq + 4);  // as if the buffer was reused meanwhile
            }
            return calls;
        });
    ASSERT_TRUE(once.isRead());
    EXPECT_EQ(once.value(), 2);

    calls = 0;
    auto never = reader.withLatestPixels(
        clock.now(), [&](const OverlayFrameGeometry& geometry, const std::uint8_t*) {
            ++calls;
            // Adding 2 keeps the number even, so each attempt may begin, yet each one finds a
            // change at its end.
            raw.setU32(seq, geometry.seq + 2);
            return calls;
        });
    EXPECT_TRUE(never.isTorn());
    EXPECT_EQ(calls, 3);

    // The number is now even and at rest, so the closure runs; its exception must reach the caller
    // and not be turned into an outcome.
    auto thrown = [&] {
        (void)reader.withLatestPixels(clock.now(),
                                      [](const OverlayFrameGeometry&, const std::uint8_t*) -> int {
                                          throw std::runtime_error("closure");
                                      });
    };
    EXPECT_THROW(thrown(), std::runtime_error);
}

// Every header field a reader relies on, corrupted one at a time: no frame, never a crash.
TEST_F(FrameChannelTest, ImpossibleHeadersMeanNoFrame) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
    };
    // Each value sits just outside what is allowed or plainly beyond it: rows must be exactly
    // width * 4 = 64 bytes, so 68 is refused, and the front can be only 0 or 1.
    const Case cases[] = {
        {"magic", off::magic, 0x41414141},
        {"version", off::version, 3},
        {"width 0", off::width, 0},
        {"width too large", off::width, 3841},
        {"height too large", off::height, 100000},
        {"bytesPerRow", off::bytesPerRow, 16 * 4 + 4},
        {"front", off::front, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening a new writer rewrites the header, which also undoes the damage of the previous
        // case.
        OverlayFrameWriter writer(path(), 16, 16, 1000, clock);
        publishSolid(writer, 1);
        {
            RawMapping raw(path(), fc::headerSize);
            raw.setU32(c.offset, c.value);
        }
        // A new reader has no earlier good copy to fall back on, so an empty answer really comes
        // from the header. The outcome is none, not torn: waiting for the writer to finish would
        // not help.
        OverlayFrameReader reader(path());
        EXPECT_FALSE(reader.latest(clock.now()));
        auto read = reader.withLatestPixels(
            clock.now(), [](const OverlayFrameGeometry&, const std::uint8_t*) { return 0; });
        EXPECT_TRUE(read.isNone());
    }
}

TEST_F(FrameChannelTest, ShortAndForeignFilesAreNoChannel) {
    // No writer is opened in this test, so the folder is made by hand.
    std::filesystem::create_directories(path().parent_path());
    struct Case {
        const char* name;
        std::size_t size;
        bool validHeader;
    };
    const Case cases[] = {
        {"empty", 0, false},
        {"short", 100, false},
        {"zeros", fc::fileSize, false},
        {"header only, claiming 1920x1080", fc::headerSize, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path());
        {
            std::ofstream file(path(), std::ios::binary);
            std::vector<char> bytes(c.size, 0);
            if (c.validHeader) {
                const std::uint32_t words[] = {fc::magic, fc::version, 1920, 1080, 7680, 0, 2};
                std::memcpy(bytes.data(), words, sizeof words);
                // The heartbeat is current, so staleness can't be what gets this file refused. Its
                // header promises 1920 * 1080 * 4 = 8,294,400 bytes per buffer, and the file ends
                // with the header.
                const std::uint64_t heartbeat = clock.now().time_since_epoch() / 1ms;
                std::memcpy(bytes.data() + off::heartbeat, &heartbeat, 8);
            }
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        ::chmod(path().c_str(), 0600);
        OverlayFrameReader reader(path());
        EXPECT_FALSE(reader.latest(clock.now()));
        const OverlayChannelControl control(path());
        control.announceCameraHeight(720, clock.now());
        if (!c.validHeader) {
            EXPECT_FALSE(control.heartbeatAge(clock.now()));
            EXPECT_FALSE(control.hasPublishedFrame());
            EXPECT_FALSE(control.writerPid());
            // Announcing a height to something that is not a channel must neither grow nor cut the
            // file.
            EXPECT_EQ(std::filesystem::file_size(path()), c.size);
        }
        if (c.size == fc::fileSize) {
            RawMapping raw(path(), fc::headerSize);
            EXPECT_EQ(raw.u32(off::cameraHeight), 0u);  // a zero file is not a channel
        }
    }
    // The control opens what exists and does not create a channel, or asking for a writer would
    // leave files behind.
    EXPECT_FALSE(OverlayChannelControl(folder / "missing").writerPid());
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST_F(FrameChannelTest, ReaderRetriesOpeningAtMostOncePerSecond) {
    OverlayFrameReader reader(path());
    const auto start = clock.now();
    EXPECT_FALSE(reader.latest(start));  // no file yet: one attempt
    OverlayFrameWriter writer(path(), 16, 16, 1000, clock);
    writer.heartbeat(start);
    publishSolid(writer, 1);
    // The frame is there and its heartbeat is under a second old, so this failure can come only
    // from the limit on opening attempts.
    EXPECT_FALSE(reader.latest(start + 999ms));
    EXPECT_TRUE(reader.latest(start + 1s));
}

// Once-per-second limits measure wall time; a clock set back must not block re-opening
// for the length of the jump.
TEST_F(FrameChannelTest, AWallClockSetBackDoesNotBlockReopening) {
    OverlayFrameReader reader(path());
    const auto start = clock.now();
    EXPECT_FALSE(reader.latest(start));
    OverlayFrameWriter writer(path(), 16, 16, 1000, clock);
    publishSolid(writer, 1);
    const auto earlier = start - std::chrono::hours(1);
    // Must follow the publish, which stamps the unchanged clock. Without it the stamp would lie an
    // hour ahead of the reader's time and count as no sign of life, hiding whether the file was
    // reopened.
    writer.heartbeat(earlier);
    EXPECT_TRUE(reader.latest(earlier));
}

TEST_F(FrameChannelTest, ReaderFollowsAReplacedFileWithinASecond) {
    auto writer = std::make_unique<OverlayFrameWriter>(path(), 16, 16, 1000, clock);
    publishSolid(*writer, 1);
    OverlayFrameReader reader(path());
    const auto start = clock.now();
    ASSERT_EQ((*reader.latest(start)->data)[0], 1);
    ASSERT_EQ((*reader.latest(start + 100ms)->data)[0], 1);  // the path still names it

    // A new file renamed over the old one, as a tool replacing the channel would do.
    const auto replacement = folder / "channel" / "replacement.frame";
    // Made in the same folder so that the rename stays within one file system and swaps the path
    // in a single step.
    OverlayFrameWriter second(replacement, 16, 16, 1000, clock);
    publishSolid(second, 2);
    std::filesystem::rename(replacement, path());

    const auto between = reader.latest(start + 600ms);
    ASSERT_TRUE(between);
    EXPECT_EQ((*between->data)[0], 1);  // no path check yet: still the mapped old file
    second.heartbeat(start + 1100ms);
    const auto after = reader.latest(start + 1100ms);
    ASSERT_TRUE(after);
    EXPECT_EQ((*after->data)[0], 2);
}

TEST_F(FrameChannelTest, ControlOperations) {
    OverlayFrameWriter writer(path(), 16, 16, 1000, clock);
    const OverlayChannelControl control(path());
    EXPECT_EQ(control.hasPublishedFrame(), false);
    EXPECT_FALSE(control.heartbeatAge(clock.now()));  // no heartbeat yet
    EXPECT_EQ(control.writerPid(), static_cast<std::uint32_t>(::getpid()));
    publishSolid(writer, 1);
    EXPECT_EQ(control.hasPublishedFrame(), true);

    RawMapping raw(path(), fc::headerSize);
    struct Case {
        std::int64_t height;
        std::uint32_t stored;
        bool stamped;
    };
    // The order matters: 1080 is stored first, so the following 0 has something to clear. Zero and
    // negative heights withdraw the announcement along with its stamp, while 1 is the smallest
    // height that counts.
    const Case cases[] = {{1080, 1080, true}, {0, 0, false}, {-5, 0, false}, {1, 1, true}};
    for (const auto& c : cases) {
        // Moves time on for each case, so a stamp left over from an earlier one can't pass as the
        // new one.
        clock.advance(1s);
        control.announceCameraHeight(c.height, clock.now());
        EXPECT_EQ(raw.u32(off::cameraHeight), c.stored);
        EXPECT_EQ(
            raw.u64(off::cameraHeightStamp),
            c.stamped ? static_cast<std::uint64_t>(clock.now().time_since_epoch() / 1ms) : 0u);
    }

    EXPECT_TRUE(writer.shouldKeepRunning());
    control.requestShutdown();
    EXPECT_EQ(raw.u32(off::flags), 1u);
    EXPECT_FALSE(writer.shouldKeepRunning());
}

// Inotify does not report stores made through a mapping, so a watcher needs a separate signal that
// modifies the file in a way the kernel notices.
TEST_F(FrameChannelTest, DoorbellWakesWatchersOfTheFile) {
    OverlayFrameWriter writer(path(), 16, 16, 1000, clock);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path().c_str(), IN_MODIFY), 0);
    publishSolid(writer, 1);  // stores through the mapping raise nothing
    pollfd descriptor{watch, POLLIN, 0};
    EXPECT_EQ(::poll(&descriptor, 1, 0), 0);
    writer.ringDoorbell();
    writer.ringDoorbell();
    // Poll counts ready descriptors, not events, and equal inotify events may be merged, so the
    // two rings are told apart by the doorbell byte below.
    EXPECT_EQ(::poll(&descriptor, 1, 1000), 1);
    RawMapping raw(path(), fc::headerSize);
    EXPECT_EQ(raw.data()[off::doorbell], 2);
    ::close(watch);
}

// Something waiting on the input ring would not notice a flag set in the frame file, so the
// request also wakes watchers of the ring. It must do so without altering a byte there, or readers
// could take it for input.
TEST_F(FrameChannelTest, AShutdownRequestRingsTheInputRingBesideItAndLeavesTheRingAsItWas) {
    OverlayFrameWriter writer(path(), 16, 16, 1000, clock);
    const std::filesystem::path ring = path().parent_path() / OverlayInputChannel::fileName;
    // No ring yet: the flag alone, and no ring made.
    OverlayChannelControl(path()).requestShutdown();
    EXPECT_FALSE(writer.shouldKeepRunning());
    EXPECT_FALSE(std::filesystem::exists(ring));

    OverlayInputWriter input(ring);
    OverlayInputEvent event;
    event.kind = OverlayInputEvent::Kind::move;
    // Puts an event into the ring, so the comparison at the end covers a ring in use.
    input.publish(event);
    std::ifstream before(ring, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Added after the publish, so the one thing left to wake it is the shutdown request.
    ASSERT_GE(::inotify_add_watch(watch, ring.c_str(), IN_MODIFY), 0);
    OverlayChannelControl(path()).requestShutdown();
    // The renderer's doorbell watch wakes for it.
    pollfd descriptor{watch, POLLIN, 0};
    EXPECT_EQ(::poll(&descriptor, 1, 1000), 1);
    ::close(watch);
    std::ifstream after(ring, std::ios::binary);
    EXPECT_EQ(std::vector<char>((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), bytes);
}

}  // namespace
}  // namespace dorediz::core
