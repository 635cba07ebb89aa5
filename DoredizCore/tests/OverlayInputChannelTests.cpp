/*
 * Exercises the ring file that carries overlay input events from an OverlayInputWriter to an
 * OverlayInputReader, and the packing of draw commands into such events. In the ring tests the
 * reader drains once to adopt the writer's position; what is published afterwards comes out of the
 * next drain. A raw mapping of the same file serves to check the bytes or to damage them between
 * publish and drain. The event tests need no file: they check how clickCount carries a draw
 * command and x its argument.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

#include "DoredizCore/Channels/OverlayInputChannel.h"
#include "DoredizCore/Channels/OverlayInputEvent.h"
#include "DoredizCore/Channels/OverlayInputReader.h"
#include "DoredizCore/Channels/OverlayInputWriter.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "platform/system/Clock.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using testing::ChannelTestFolder;
using testing::RawMapping;
using Event = OverlayInputEvent;
namespace ic = OverlayInputChannel;

class InputChannelTest : public ::testing::Test {
  protected:
    std::filesystem::path path() const { return folder / "overlay.input"; }

    // A move event numbered by clickCount, stamped with the manual clock.
    Event numbered(std::uint32_t number) const {
        Event event;
        event.kind = Event::Kind::move;
        event.clickCount = number;
        event.x = static_cast<float>(number);
        // Drain judges age by this stamp, so it comes from the clock that the tests pass to drain.
        // That clock stands still unless advanced, so two calls with one number give equal events.
        event.timestampMs = static_cast<std::uint64_t>(clock.now().time_since_epoch() / 1ms);
        return event;
    }
    void publishNumbered(OverlayInputWriter& writer, std::uint32_t from, std::uint32_t count) {
        for (std::uint32_t k = 0; k < count; ++k) {
            writer.publish(numbered(from + k));
        }
    }
    static std::vector<std::uint32_t> numbers(const std::vector<Event>& events) {
        std::vector<std::uint32_t> result;
        for (const auto& event : events) {
            result.push_back(event.clickCount);
        }
        return result;
    }

    ChannelTestFolder folder;
    platform::ManualClock clock;
};

TEST_F(InputChannelTest, WriterLaysOutThePrivateRing) {
    OverlayInputWriter writer(path());
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 14'336);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    RawMapping raw(path(), ic::fileSize);
    EXPECT_EQ(std::memcmp(raw.data(), "NICC", 4), 0);
    EXPECT_EQ(raw.u32(ic::Offset::version), 1u);
    EXPECT_EQ(raw.u32(ic::Offset::writerPid), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(raw.u32(ic::Offset::head), 0u);
    EXPECT_EQ(raw.u32(ic::Offset::generation), writer.generation());

    Event event{Event::Kind::wheel,
                Event::Button::right,
                Event::Modifiers::shift | Event::Modifiers::rightButton,
                2,
                10.5f,
                20.25f,
                -3.0f,
                4.5f,
                1234567890123};
    writer.publish(event);
    EXPECT_EQ(raw.u32(ic::Offset::head), 1u);
    const std::uint8_t* slot = raw.data() + ic::headerSize;
    // A slot starts with four 32-bit words: kind, button, modifiers and clickCount. Modifiers are
    // bits, so the two flags together read 64 + 1 = 65.
    EXPECT_EQ(raw.u32(ic::headerSize + 0), 4u);
    EXPECT_EQ(raw.u32(ic::headerSize + 4), 2u);
    EXPECT_EQ(raw.u32(ic::headerSize + 8), 65u);
    EXPECT_EQ(raw.u32(ic::headerSize + 12), 2u);
    float y;
    std::memcpy(&y, slot + 20, 4);
    EXPECT_EQ(y, 20.25f);
    EXPECT_EQ(raw.u64(ic::headerSize + 32), 1234567890123u);
    EXPECT_EQ(raw.data()[ic::Offset::doorbell], 1);
}

TEST(OverlayInputGenerationTest, NeverZeroNeverThePrevious) {
    std::set<std::uint32_t> seen;
    // 0xFFFFFFFF is the input for which a plain increment would wrap round to the forbidden 0.
    for (std::uint32_t previous : {0u, 1u, 0xFFFFFFFFu, 12345u}) {
        for (int k = 0; k < 200; ++k) {
            const std::uint32_t next = nextOverlayInputGeneration(previous);
            EXPECT_NE(next, 0u);
            EXPECT_NE(next, previous);
            seen.insert(next);
        }
    }
    // 4 × 200 = 800 draws. A result computed from `previous` alone would give at most 4 distinct
    // values, while 800 random 32-bit numbers hardly ever repeat.
    EXPECT_GT(seen.size(), 700u);  // random, not a counter
}

TEST_F(InputChannelTest, EventsPublishedBeforeTheReaderSawTheWriterAreNeverDelivered) {
    OverlayInputWriter writer(path());
    publishNumbered(writer, 0, 10);
    OverlayInputReader reader(path());
    // Ten events are in the ring, yet the first drain returns nothing: it only takes the writer's
    // current head as its starting point. Event 10 is the first one after that point.
    EXPECT_TRUE(reader.drain(clock.now()).empty());
    publishNumbered(writer, 10, 1);
    const auto events = reader.drain(clock.now());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], numbered(10));
    EXPECT_TRUE(reader.drain(clock.now()).empty());
}

TEST_F(InputChannelTest, LagBeyondTheRingDeliversTheNewest255) {
    struct Case {
        std::uint32_t lag;
        std::size_t delivered;
    };
    const Case cases[] = {{1, 1}, {255, 255}, {256, 255}, {300, 255}, {1000, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lag);
        OverlayInputWriter writer(path());
        OverlayInputReader reader(path());
        // Each round puts a new writer on the same path, so this drain must come before the
        // publishing; otherwise the events would count as a backlog and be skipped.
        ASSERT_TRUE(reader.drain(clock.now()).empty());
        publishNumbered(writer, 0, c.lag);
        const auto got = numbers(reader.drain(clock.now()));
        ASSERT_EQ(got.size(), c.delivered);
        // The oldest events are the ones lost: a lag of 300 leaves 45 to 299, a lag of 256 leaves
        // 1 to 255.
        EXPECT_EQ(got.front(), c.lag - c.delivered);
        EXPECT_EQ(got.back(), c.lag - 1);
    }
}

TEST_F(InputChannelTest, EventsOlderThanThreeSecondsAreDropped) {
    OverlayInputWriter writer(path());
    OverlayInputReader reader(path());
    const auto now = clock.now();
    const auto nowMs = static_cast<std::uint64_t>(now.time_since_epoch() / 1ms);
    ASSERT_TRUE(reader.drain(now).empty());
    // An age of 3000 ms is still accepted and 3001 ms is not; a stamp in the future is kept. The
    // subtraction is unsigned, so the clock must stand more than 3001 ms past the epoch, or the
    // first stamp would wrap into the far future.
    const std::uint64_t stamps[] = {nowMs - 3001, nowMs - 3000, nowMs, nowMs + 5000, 0};
    std::uint32_t number = 0;
    for (const auto stamp : stamps) {
        Event event = numbered(number++);
        event.timestampMs = stamp;
        writer.publish(event);
    }
    EXPECT_EQ(numbers(reader.drain(now)), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(InputChannelTest, SlotsWithUnknownKindOrButtonAreSkipped) {
    OverlayInputWriter writer(path());
    OverlayInputReader reader(path());
    ASSERT_TRUE(reader.drain(clock.now()).empty());
    publishNumbered(writer, 0, 5);
    {
        RawMapping raw(path(), ic::fileSize);
        // The ring was empty, so events 0 to 4 sit in slots 0 to 4. A bad slot costs only its own
        // event: the reader goes on and still delivers 2 and 4.
        raw.setU32(ic::slotOffset(0) + ic::SlotOffset::kind, 0);
        raw.setU32(ic::slotOffset(1) + ic::SlotOffset::kind, 7);
        raw.setU32(ic::slotOffset(3) + ic::SlotOffset::button, 3);
    }
    EXPECT_EQ(numbers(reader.drain(clock.now())), (std::vector<std::uint32_t>{2, 4}));
}

TEST_F(InputChannelTest, ANewWriterStartsANewGeneration) {
    auto writer = std::make_unique<OverlayInputWriter>(path());
    OverlayInputReader reader(path());
    ASSERT_TRUE(reader.drain(clock.now()).empty());
    publishNumbered(*writer, 0, 3);
    EXPECT_EQ(reader.drain(clock.now()).size(), 3u);

    const std::uint32_t old = writer->generation();
    // The new writer is constructed before the assignment destroys the old one, so for a moment
    // both exist on the same path.
    writer = std::make_unique<OverlayInputWriter>(path());  // the app restarted
    EXPECT_NE(writer->generation(), old);
    publishNumbered(*writer, 100, 2);
    EXPECT_TRUE(reader.drain(clock.now()).empty());  // adopts, skips what it finds
    publishNumbered(*writer, 200, 1);
    EXPECT_EQ(numbers(reader.drain(clock.now())), (std::vector<std::uint32_t>{200}));

    {
        RawMapping raw(path(), ic::fileSize);
        // With the magic gone the reader no longer accepts the file as a ring, and event 300 stays
        // undelivered although it was published.
        raw.setU32(ic::Offset::magic, 0);
    }
    publishNumbered(*writer, 300, 1);
    EXPECT_TRUE(reader.drain(clock.now()).empty());
}

TEST_F(InputChannelTest, ReaderCreatesAMissingRingAndWaitsForAWriter) {
    OverlayInputReader reader(path());
    EXPECT_TRUE(reader.drain(clock.now()).empty());
    // The reader gives the file its full size itself, so either side may start first. The writer
    // that follows still has to be adopted by a drain before its events count.
    EXPECT_EQ(std::filesystem::file_size(path()), ic::fileSize);
    OverlayInputWriter writer(path());
    EXPECT_TRUE(reader.drain(clock.now()).empty());
    publishNumbered(writer, 0, 2);
    EXPECT_EQ(reader.drain(clock.now()).size(), 2u);
}

TEST_F(InputChannelTest, DoorbellWakesTheReader) {
    OverlayInputWriter writer(path());
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Inotify does not report changes made through a memory mapping, so publish must also modify
    // the file by a call such as write. The watch is added after the writer is built, so that
    // creating the file does not count as a ring.
    ASSERT_GE(::inotify_add_watch(watch, path().c_str(), IN_MODIFY), 0);
    pollfd descriptor{watch, POLLIN, 0};
    EXPECT_EQ(::poll(&descriptor, 1, 0), 0);
    writer.publish(numbered(0));
    EXPECT_EQ(::poll(&descriptor, 1, 1000), 1);
    ::close(watch);
}

TEST(OverlayInputEventTest, PreviewKeys) {
    struct Case {
        const char* text;
        std::uint32_t key;
    };
    // The keys listed here are below 2^24 = 16,777,216, so a float such as x holds them exactly.
    const Case cases[] = {
        {"", 1'875'268},
        {"abc", 4'712'721},
        {"\xC3\xA9", 748'584},            // é: one UTF-16 unit
        {"\xF0\x9F\x98\x80", 3'261'555},  // an emoji: a surrogate pair
        {"cue-4F1B", 8'408'412},
        {"\xFF", 11'443'807},  // malformed UTF-8 counts as U+FFFD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Event::previewKey(c.text), c.key);
    }
}

TEST(OverlayInputEventTest, DrawCommandsAndTheirArguments) {
    platform::ManualClock clock;
    const auto stamp = static_cast<std::uint64_t>(clock.now().time_since_epoch() / 1ms);

    const Event begin = Event::draw(Event::DrawCommand::begin, Event::DrawTool::ellipse, clock);
    EXPECT_EQ(begin.kind, Event::Kind::draw);
    EXPECT_EQ(begin.button, Event::Button::left);
    EXPECT_EQ(begin.clickCount, 1u);
    // For begin, x holds the tool's number. Without a tool, or with a command other than begin,
    // drawTool gives nothing.
    EXPECT_EQ(begin.x, 3.0f);
    EXPECT_EQ(begin.timestampMs, stamp);
    EXPECT_EQ(begin.drawTool(), Event::DrawTool::ellipse);
    EXPECT_FALSE(Event::draw(Event::DrawCommand::begin, std::nullopt, clock).drawTool());
    for (const auto tool : Event::allDrawTools) {
        EXPECT_EQ(Event::draw(Event::DrawCommand::begin, tool, clock).drawTool(), tool);
    }
    EXPECT_FALSE(Event::draw(Event::DrawCommand::end, Event::DrawTool::pen, clock).drawTool());

    // The scale preview takes three events, in the order cue, origin, scale. The origin packs two
    // coordinates as first × 2048 + second, each limited to 0 to 2047: -5 becomes 0 and 5000
    // becomes 2047, which gives 0 × 2048 + 2047.
    const auto preview = Event::scalePreview("abc", -5, 5000, 0.75, clock);
    EXPECT_EQ(preview[0].drawCommand(), Event::DrawCommand::previewCue);
    EXPECT_EQ(preview[0].x, 4'712'721.0f);
    EXPECT_EQ(preview[1].drawCommand(), Event::DrawCommand::previewOrigin);
    EXPECT_EQ(preview[1].x, 2047.0f);
    EXPECT_EQ(preview[2].drawCommand(), Event::DrawCommand::previewScale);
    EXPECT_EQ(preview[2].x, 750.0f);
    EXPECT_EQ(Event::scalePreview("abc", 3, 4, 1.0005, clock)[1].x, 3.0f * 2048 + 4);
    // The scale travels in rounded thousandths: 1.0005 is sent as 1001, and NaN as 0.
    EXPECT_EQ(Event::scalePreview("abc", 3, 4, 1.0005, clock)[2].x, 1001.0f);
    EXPECT_EQ(Event::scalePreview("abc", 0, 0, NAN, clock)[2].x, 0.0f);
    const Event clear = Event::clearScalePreview(clock);
    EXPECT_EQ(clear.drawCommand(), Event::DrawCommand::previewClear);
    EXPECT_EQ(clear.x, 0.0f);

    Event notDraw;
    notDraw.clickCount = 5;
    EXPECT_FALSE(notDraw.drawCommand());
    // A draw event whose clickCount matches no command, here 10, is reported as no command.
    Event unknown = Event::draw(Event::DrawCommand::end, std::nullopt, clock);
    unknown.clickCount = 10;
    EXPECT_FALSE(unknown.drawCommand());
}

TEST(OverlayInputEventTest, InkDecoding) {
    platform::ManualClock clock;
    const Event accent = Event::draw(Event::DrawInk::accent(), clock);
    EXPECT_EQ(accent.drawCommand(), Event::DrawCommand::color);
    // The accent ink is 2^24, one above the largest RGB value 0xFFFFFF, so it cannot be mistaken
    // for a colour. RGB inks keep only their low 24 bits.
    EXPECT_EQ(accent.x, 16'777'216.0f);
    EXPECT_EQ(accent.drawInk(), Event::DrawInk::accent());
    EXPECT_EQ(Event::draw(Event::DrawInk::rgb(0x12FF8040), clock).x, static_cast<float>(0xFF8040));

    struct Case {
        float x;
        std::optional<Event::DrawInk> ink;
    };
    // Values outside 0 to 2^24 and NaN give no ink; a fraction is brought to a whole number, so
    // 255.4 reads as 255.
    const Case cases[] = {
        {-1.0f, std::nullopt},
        {20'000'000.0f, std::nullopt},
        {NAN, std::nullopt},
        {255.4f, Event::DrawInk::rgb(255)},
        {0.0f, Event::DrawInk::rgb(0)},
        {16'777'215.0f, Event::DrawInk::rgb(0xFFFFFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        Event event = Event::draw(Event::DrawCommand::color, std::nullopt, clock);
        event.x = c.x;
        EXPECT_EQ(event.drawInk(), c.ink);
    }
    // The same x means ink only in a color command, so a begin event with 255 has none.
    Event begin = Event::draw(Event::DrawCommand::begin, std::nullopt, clock);
    begin.x = 255.0f;
    EXPECT_FALSE(begin.drawInk());
}

}  // namespace
}  // namespace dorediz::core
