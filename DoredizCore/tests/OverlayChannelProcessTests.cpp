// Channels between real processes: the peer helper writes or reads from a process of its own.
// These run in real time because they measure what crosses between processes (the
// heartbeat of a killed writer); every wait is bounded.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "DoredizCore/Channels/OverlayInputReader.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using testing::ChannelTestFolder;
using testing::PeerProcess;

// The one helper program behind the peers in these tests; its first argument picks the role:
// frame-writer, frame-reader or input-writer.
const std::string peer = OVERLAY_CHANNEL_PEER;

// Milliseconds of the system clock, which the processes share, so the lostMs a reader prints can
// be set against the moment this process killed the writer.
std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "seen=1 bad=0 …" → {seen: 1, bad: 0, …}
std::map<std::string, std::int64_t> parseSummary(const std::string& line) {
    // Words without "=" are skipped, and a value that does not start with a number makes
    // std::stoll throw. A key the line lacks reads as 0 when a test looks it up, since operator[]
    // inserts it.
    std::map<std::string, std::int64_t> values;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals != std::string::npos) {
            values[word.substr(0, equals)] = std::stoll(word.substr(equals + 1));
        }
    }
    return values;
}

// Returns once the peer has printed its "ready" line, so a caller may open the channel or start
// readers straight away. If the line does not come within 10 s a failure is recorded, and the peer
// is returned all the same. Tests that pass 0 seconds kill the writer or leave it running; those
// that pass a positive time wait for its "done" line.
std::unique_ptr<PeerProcess> startWriter(const std::filesystem::path& path, int width, int height,
                                         int fps, double seconds, int rectWidth, int rectHeight) {
    auto writer = std::make_unique<PeerProcess>(std::vector<std::string>{
        peer, "frame-writer", path.string(), std::to_string(width), std::to_string(height),
        std::to_string(fps), std::to_string(seconds), std::to_string(rectWidth),
        std::to_string(rectHeight)});
    const auto ready = writer->readLine(10s);
    EXPECT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("(nothing)");
    return writer;
}

// Unlike startWriter, this waits for no line: the readers run for the given seconds on their own,
// and the caller collects one summary line from each afterwards.
std::vector<std::unique_ptr<PeerProcess>> startReaders(const std::filesystem::path& path, int count,
                                                       double seconds, int rectWidth,
                                                       int rectHeight, bool inPlace = false) {
    std::vector<std::unique_ptr<PeerProcess>> readers;
    for (int k = 0; k < count; ++k) {
        std::vector<std::string> arguments{peer,
                                           "frame-reader",
                                           path.string(),
                                           std::to_string(seconds),
                                           std::to_string(rectWidth),
                                           std::to_string(rectHeight)};
        if (inPlace) {
            arguments.push_back("in-place");
        }
        readers.push_back(std::make_unique<PeerProcess>(std::move(arguments)));
    }
    return readers;
}

// Three readers follow a 1080p writer at 60 fps for 10 s, patching their copies by damage;
// then the writer is killed, and later a new writer takes the file over.
TEST(OverlayChannelProcessTest, ReadersFollowAWriterItsDeathAndItsSuccessor) {
    ChannelTestFolder folder;
    const auto path = folder / "overlay.frame";
    auto writer = startWriter(path, 1920, 1080, 60, 0, 640, 360);
    // 17 s has to outlast the whole script: 10 s of the first writer, a 3.5 s gap and 2 s of the
    // successor make 15.5 s, and the processes need time to start.
    auto readers = startReaders(path, 3, 17.0, 640, 360);

    std::this_thread::sleep_for(10s);
    // Read before the signal goes out, so the delay computed below counts from the last moment the
    // writer could still beat.
    const std::int64_t killedAt = wallMs();
    writer->kill(SIGKILL);
    ASSERT_TRUE(writer->wait(5s));

    // The gap must be longer than the 3 s after which readers report that no writer is alive; a
    // successor arriving sooner would hide the loss this test measures.
    std::this_thread::sleep_for(3500ms);
    auto successor = startWriter(path, 1920, 1080, 60, 2.0, 640, 360);
    const auto done = successor->readLine(10s);
    EXPECT_TRUE(done && done->rfind("done ", 0) == 0) << done.value_or("(nothing)");

    for (auto& reader : readers) {
        const auto line = reader->readLine(15s);
        ASSERT_TRUE(line) << "a reader printed nothing";
        SCOPED_TRACE(*line);
        auto summary = parseSummary(*line);
        EXPECT_EQ(summary["bad"], 0) << "torn frames accepted";
        // Published are (10 s + 2 s) × 60 fps = 720 frames; asking for fewer than half of them
        // leaves room for a busy machine.
        EXPECT_GE(summary["seen"], 300);   // of about 720 published
        EXPECT_GT(summary["patched"], 0);  // damage rectangles were used
        EXPECT_EQ(summary["pids"], 2);     // the successor's frames arrived
        const double lostAfter = (summary["lostMs"] - killedAt) / 1000.0;
        EXPECT_NEAR(lostAfter, 3.0, 0.1) << "no live writer reported " << lostAfter << " s after";
        EXPECT_TRUE(reader->wait(5s));
    }
}

// A writer publishing as fast as it can, readers checking each frame slowly in place: the
// writer reuses buffers during reads all the time, and not one such read may be accepted.
TEST(OverlayChannelProcessTest, NoTornFrameIsEverAccepted) {
    ChannelTestFolder folder;
    const auto path = folder / "overlay.frame";
    auto writer = startWriter(path, 640, 360, 0, 0, 600, 340);
    auto readers = startReaders(path, 3, 3.0, 600, 340, true);
    std::int64_t seen = 0;
    std::int64_t discarded = 0;
    for (auto& reader : readers) {
        const auto line = reader->readLine(15s);
        ASSERT_TRUE(line);
        SCOPED_TRACE(*line);
        auto summary = parseSummary(*line);
        EXPECT_EQ(summary["bad"], 0) << "torn frames accepted";
        // Summed over the three readers, because one of them may accept few frames or discard none
        // without the test losing its point. Torn frames are counted for each reader alone.
        seen += summary["seen"];
        discarded += summary["discarded"];
    }
    EXPECT_GT(seen, 100);
    EXPECT_GT(discarded, 0) << "no read overlapped a write: the test proved nothing";
}

TEST(OverlayChannelProcessTest, ASecondWriterTakesTheChannelOver) {
    ChannelTestFolder folder;
    const auto path = folder / "overlay.frame";
    OverlayFrameWriter own(path, 64, 64, 1000);
    const std::vector<std::uint8_t> pixels(64 * 64 * 4, 1);
    // 256 is the row stride in bytes: 64 pixels of 4 bytes.
    own.publish(pixels.data(), 256);
    OverlayFrameReader reader(path);
    const auto before = reader.latest(std::chrono::system_clock::now());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->writerPid, static_cast<std::uint32_t>(::getpid()));

    auto other = startWriter(path, 64, 64, 30, 0, 8, 8);
    // This can be asked at once because startWriter returned only after the new writer was ready;
    // from then on the old one has lost the channel.
    EXPECT_FALSE(own.shouldKeepRunning());
    std::optional<OverlayFrame> after;
    // For a moment the reader may still return the old writer's frame, or none, so it is polled
    // for up to 200 × 10 ms = 2 s. If the pid does not change in that time, the last answer stays
    // in after and the checks below fail on it.
    for (int attempt = 0; attempt < 200; ++attempt) {
        after = reader.latest(std::chrono::system_clock::now());
        if (after && after->writerPid == static_cast<std::uint32_t>(other->pid())) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(after->writerPid, static_cast<std::uint32_t>(other->pid()));
}

// Anyone who may write a channel file can truncate it. A shrunk file is a torn or dead
// channel to every process mapping it, never a crash: the writer, two reader processes and
// this process's reader all carry on through repeated truncation, and frames flow after it.
TEST(OverlayChannelProcessTest, TruncatingTheFrameFileKillsNobody) {
    ChannelTestFolder folder;
    const auto path = folder / "overlay.frame";
    auto writer = startWriter(path, 1280, 720, 60, 5.0, 320, 180);
    auto readers = startReaders(path, 2, 5.5, 320, 180);
    OverlayFrameReader reader(path);

    // An empty file, the header alone, a cut at 1,004,096 bytes, which is no multiple of 4096, and
    // half the file. truncate also lengthens a file, so a size larger than the current one brings
    // bytes back as zeros: readers meet blank content as well as missing pages.
    const off_t sizes[] = {0, static_cast<off_t>(OverlayFrameChannel::headerSize), 4096 + 1'000'000,
                           static_cast<off_t>(OverlayFrameChannel::fileSize / 2)};
    const auto start = std::chrono::steady_clock::now();
    // Cuts go on for 3 s, one about every 20 ms (ten reads, 2 ms apart), so they fall at different
    // points of the writer's work. The writer runs for 5 s, which leaves it about 2 s to publish
    // undisturbed.
    for (int round = 0; std::chrono::steady_clock::now() - start < 3s; ++round) {
        ASSERT_EQ(::truncate(path.c_str(), sizes[round % 4]), 0);
        for (int poll = 0; poll < 10; ++poll) {
            (void)reader.latest(std::chrono::system_clock::now());
            std::this_thread::sleep_for(2ms);
        }
    }
    bool framesAfter = false;
    for (int attempt = 0; attempt < 300 && !framesAfter; ++attempt) {
        framesAfter = reader.latest(std::chrono::system_clock::now()).has_value();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(framesAfter) << "no frame read once the truncation stopped";

    const auto done = writer->readLine(15s);
    EXPECT_TRUE(done && done->rfind("done ", 0) == 0) << done.value_or("(the writer died)");
    for (auto& peerReader : readers) {
        const auto line = peerReader->readLine(15s);
        ASSERT_TRUE(line) << "a reader died";
        SCOPED_TRACE(*line);
        auto summary = parseSummary(*line);
        EXPECT_EQ(summary["bad"], 0) << "torn frames accepted";
        EXPECT_GT(summary["seen"], 0);
        const auto status = peerReader->wait(5s);
        // Touching a mapped page past the end of its file raises SIGBUS. A process killed by that
        // signal fails WIFEXITED, so a normal exit with code 0 is asked for as well as the
        // summary.
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
}

// The same for the input ring: its writer in another process, its reader here.
TEST(OverlayChannelProcessTest, TruncatingTheInputRingKillsNobody) {
    ChannelTestFolder folder;
    const auto path = folder / "overlay.input";
    PeerProcess writer({peer, "input-writer", path.string()});
    // The peer's first line is awaited before the reader opens the path, so the ring is there to
    // be found.
    ASSERT_TRUE(writer.readLine(10s));
    OverlayInputReader reader(path);
    (void)reader.drain(std::chrono::system_clock::now());
    // Each round cuts the ring, lets the writer publish into it, and drains once without looking
    // at the result. Only the next three events are counted, as the reader has found its place
    // again by then.
    for (const off_t size : {off_t{0}, off_t{64}, off_t{4096}}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
        writer.writeLine("publish 20 0");
        ASSERT_TRUE(writer.readLine(10s)) << "the writer died";
        (void)reader.drain(std::chrono::system_clock::now());  // joins the new generation
        writer.writeLine("publish 3 0");
        ASSERT_TRUE(writer.readLine(10s));
        EXPECT_EQ(reader.drain(std::chrono::system_clock::now()).size(), 3u);
    }
    writer.writeLine("quit");
    EXPECT_TRUE(writer.wait(5s));
}

// The input ring between processes: lag, age and the doorbell's wake-up.
TEST(OverlayChannelProcessTest, InputRingAcrossProcesses) {
    ChannelTestFolder folder;
    const auto path = folder / "overlay.input";
    PeerProcess writer({peer, "input-writer", path.string()});
    ASSERT_TRUE(writer.readLine(10s));
    OverlayInputReader reader(path);
    ASSERT_TRUE(reader.drain(std::chrono::system_clock::now()).empty());  // adopts the writer

    // The watch has to exist before the writer publishes, or the change would go unseen. inotify
    // reports no stores made through a memory mapping, so a wake-up here shows that the writer
    // also changed the file by a system call.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_MODIFY), 0);

    writer.writeLine("publish 300 0");
    ASSERT_EQ(writer.readLine(10s), "published 300");
    pollfd descriptor{watch, POLLIN, 0};
    EXPECT_EQ(::poll(&descriptor, 1, 1000), 1);
    auto events = reader.drain(std::chrono::system_clock::now());
    // A reader that has fallen too far behind gets the newest 255 events. The writer numbers them
    // from 0 in clickCount, so of 300 the first 45 are lost and 45 … 299 remain.
    ASSERT_EQ(events.size(), 255u);
    EXPECT_EQ(events.front().clickCount, 45u);
    EXPECT_EQ(events.back().clickCount, 299u);

    // One reading of the clock serves both the event times and the drain below, so the ages are
    // exactly 3001 ms and 3000 ms however long the processes take.
    const std::int64_t now = wallMs();
    writer.writeLine("publish 1 " + std::to_string(now - 3001));
    ASSERT_TRUE(writer.readLine(10s));
    writer.writeLine("publish 1 " + std::to_string(now - 3000));
    ASSERT_TRUE(writer.readLine(10s));
    events = reader.drain(std::chrono::system_clock::time_point(std::chrono::milliseconds(now)));
    ASSERT_EQ(events.size(), 1u);
    // The numbering goes on from 299: event 300, 3001 ms old, is dropped, while event 301, at
    // exactly 3000 ms, still counts as recent.
    EXPECT_EQ(events[0].clickCount, 301u);

    writer.writeLine("quit");
    EXPECT_TRUE(writer.wait(5s));
    ::close(watch);
}

}  // namespace
}  // namespace dorediz::core
