/*
 * Feeds drawn pictures to a CleanVideoRecorder and checks the numbered movies, the JSON sidecars
 * and the log lines it leaves. Recording needs a live lease, a real video folder for the call and
 * enough free space, and the frame that finds the lease is itself not recorded, so counts often
 * come out one below the frames fed. Two times run apart: now_ travels with the frames and sets
 * off the periodic checks, while clock_ only ages the lease. The last tests run the recorder in a
 * peer process, so that it can be killed or starved of disk space.
 */
#include "DoredizCore/Recording/CleanVideoRecorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "DoredizCore/Control/CallRecordingRequest.h"
#include "DoredizCore/tests/ControlTestSupport.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "platform/media/tests/MovieProbe.h"
#include "platform/system/ManualClock.h"

namespace dorediz::core {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempFolder;
using testing::writeText;

constexpr double fps = 30;
constexpr std::int64_t plenty = 100'000'000'000;

// A calls folder, a lease clock, and a recorder whose log and free space the test holds.
class CleanVideoRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override { makeRecorder(); }

    // Resets first, because a plain assignment would build the new recorder while the old one may
    // still hold files in the same folder. The lambdas look up free_ and the log on each call, so
    // a test can swap free_ without a new recorder, but only while the recorder is idle.
    void makeRecorder() {
        recorder_.reset();
        recorder_ = std::make_unique<CleanVideoRecorder>(
            calls_.path(),
            [this](const fs::path&) -> std::optional<std::int64_t> { return free_(); },
            [this](std::string_view line) {
                std::lock_guard lock(logMutex_);
                logLines_.emplace_back(line);
            },
            clock_, MovieSegment::Encoding{"ultrafast", 2});
    }

    fs::path videoFolder(const std::string& call) const { return calls_ / call / "video"; }
    void makeVideoFolder(const std::string& call) { fs::create_directories(videoFolder(call)); }
    // Stamps the lease with clock_, so advancing that clock makes it old. A failed assertion here
    // leaves only this helper; the test itself runs on.
    void lease(const std::string& call) {
        ASSERT_FALSE(CallRecordingRequest::renew(call, calls_.path(), clock_.now()));
    }

    // Draws each size once and hands the same buffer out again, so no caller may change it. The
    // gradient wraps at 256: column 300 packs 44.
    PixelBufferRef picture(int width, int height) {
        auto& buffer = pictures_[{width, height}];
        if (!buffer) {
            buffer = PixelBuffer::create(width, height);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    buffer->pixelRow(y)[x] =
                        packBGRA(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                 static_cast<std::uint8_t>(x + y));
                }
            }
        }
        return buffer;
    }

    // One frame, waiting for the recorder so that none is dropped.
    void feed(int width, int height) {
        recorder_->noteFrame(*picture(width, height), now_);
        recorder_->waitUntilIdle();
        now_ += 1 / fps;
    }
    void feed(int width, int height, int count) {
        for (int i = 0; i < count; ++i) {
            feed(width, height);
        }
    }

    std::optional<MovieSegment::Info> sidecar(const std::string& call, const std::string& name) {
        return MovieSegment::Info::parse(readText(videoFolder(call) / name));
    }
    std::vector<std::string> filesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        // With an error code, a missing folder yields an empty list instead of an exception; an
        // empty result therefore does not prove that the folder exists.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(logMutex_);
        return logLines_;
    }

    TempFolder calls_;
    platform::ManualClock clock_;
    std::function<std::optional<std::int64_t>()> free_ = [] { return plenty; };
    std::mutex logMutex_;
    std::vector<std::string> logLines_;
    std::map<std::pair<int, int>, PixelBufferRef> pictures_;
    double now_ = 500.0;
    // Declared last so that it is destroyed first: its destructor may still finish a segment, and
    // its lambdas use the log, free_ and the mutex above.
    std::unique_ptr<CleanVideoRecorder> recorder_;
};

TEST_F(CleanVideoRecorderTest, ALeaseAndASizeSwitchGiveTwoPlayableSegmentsWithSidecars) {
    makeVideoFolder("call-1");
    lease("call-1");
    feed(320, 180);  // the first frame finds the lease; recording starts with the next
    const double firstStart = now_;
    feed(320, 180, 300);
    const double secondStart = now_;
    // The new size closes the first segment and opens the second with this very frame, so no frame
    // is lost between them.
    feed(256, 144, 300);

    const auto first = sidecar("call-1", "clean-1.json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->file, "clean-1.mov");
    EXPECT_EQ(first->width, 320);
    EXPECT_EQ(first->height, 180);
    EXPECT_EQ(first->frames, 300);
    EXPECT_EQ(first->dropped, 0);
    EXPECT_DOUBLE_EQ(first->startedAtUptime, firstStart);
    ASSERT_TRUE(first->endedAtUptime);
    // The end is the time of the last frame, one step before the second segment starts. The
    // tolerance covers the rounding from adding 1/30 hundreds of times.
    EXPECT_NEAR(*first->endedAtUptime, secondStart - 1 / fps, 1e-9);
    EXPECT_FALSE(first->error);

    // The sidecar exists from the start of a segment; without an end time it marks one still being
    // written.
    auto second = sidecar("call-1", "clean-2.json");
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->endedAtUptime) << "still open";
    EXPECT_EQ(second->width, 256);

    recorder_->streamStopped();
    recorder_->waitUntilIdle();
    second = sidecar("call-1", "clean-2.json");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->frames, 300);
    EXPECT_DOUBLE_EQ(second->startedAtUptime, secondStart);
    EXPECT_TRUE(second->endedAtUptime);
    EXPECT_EQ(
        filesIn(videoFolder("call-1")),
        (std::vector<std::string>{"clean-1.json", "clean-1.mov", "clean-2.json", "clean-2.mov"}));

    for (const auto& [name, width, height] :
         {std::tuple{"clean-1.mov", 320, 180}, std::tuple{"clean-2.mov", 256, 144}}) {
        const auto probe = media_testing::probeMovie(videoFolder("call-1") / name);
        ASSERT_TRUE(probe.ok) << probe.failure;
        EXPECT_EQ(probe.codecName, "hevc") << name;
        EXPECT_EQ(probe.codecTag, "hvc1") << name;
        // At 1/90000 s per tick one frame at 30 fps lasts exactly 3000 ticks.
        EXPECT_EQ(probe.timeBase, "1/90000") << name;
        EXPECT_EQ(probe.width, width) << name;
        EXPECT_EQ(probe.height, height) << name;
        EXPECT_EQ(probe.hasBFrames, 0) << name;
        EXPECT_EQ(probe.decodedFrames, 300) << name;
        for (const auto& frame : probe.frames) {
            EXPECT_NE(frame.pictType, 'B') << name;
        }
    }
}

TEST_F(CleanVideoRecorderTest, WithoutALeaseNothingIsCopiedOrWritten) {
    makeVideoFolder("call-1");
    feed(320, 180, 40);
    EXPECT_TRUE(filesIn(videoFolder("call-1")).empty());
    EXPECT_TRUE(log().empty());
}

TEST_F(CleanVideoRecorderTest, WaitsSilentlyForTheVideoFolderAndNeverMakesIt) {
    lease("call-1");
    feed(320, 180, 10);
    EXPECT_FALSE(fs::exists(calls_ / "call-1"));
    EXPECT_TRUE(log().empty());
    makeVideoFolder("call-1");
    // One frame is enough: the lease was found earlier and the folder is looked for again without
    // waiting for a periodic check.
    feed(320, 180);
    EXPECT_EQ(filesIn(videoFolder("call-1")),
              (std::vector<std::string>{"clean-1.json", "clean-1.mov"}));
    EXPECT_EQ(testing::modeOf(videoFolder("call-1") / "clean-1.mov"), 0600u);
    EXPECT_EQ(testing::modeOf(videoFolder("call-1") / "clean-1.json"), 0600u);
}

TEST_F(CleanVideoRecorderTest, NumbersAfterSegmentsAlreadyThereAndNeverReusesOne) {
    makeVideoFolder("call-1");
    // Empty files count as well: numbering goes by name, so the next segment is 3.
    writeText(videoFolder("call-1") / "clean-1.mov", "");
    writeText(videoFolder("call-1") / "clean-2.mov", "");
    lease("call-1");
    feed(320, 180, 3);
    recorder_->streamStopped();
    recorder_->waitUntilIdle();
    ASSERT_TRUE(sidecar("call-1", "clean-3.json"));

    // Someone deletes the newest segment mid-call: the next one still gets a new number.
    fs::remove(videoFolder("call-1") / "clean-3.mov");
    fs::remove(videoFolder("call-1") / "clean-3.json");
    // The highest number left on disk is now 2, so 4 can only come from the recorder remembering
    // what it used. The first of these frames checks the lease again, the second opens the
    // segment.
    feed(320, 180, 3);
    recorder_->waitUntilIdle();
    EXPECT_TRUE(fs::exists(videoFolder("call-1") / "clean-4.mov"));
    EXPECT_FALSE(fs::exists(videoFolder("call-1") / "clean-3.mov"));
}

TEST_F(CleanVideoRecorderTest, StopsBelowFiveGigabytesFreeAndRecordsAtExactlyFive) {
    const struct {
        std::int64_t free;
        bool records;
    } cases[] = {{4'999'999'999, false}, {5'000'000'000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        // The old recorder goes before its folder, log and free_ are touched, since it may still
        // use all three.
        recorder_.reset();
        logLines_.clear();
        fs::remove_all(calls_ / "call-1");
        makeVideoFolder("call-1");
        free_ = [&] { return std::optional<std::int64_t>(c.free); };
        makeRecorder();
        lease("call-1");
        feed(320, 180, 5);
        EXPECT_EQ(fs::exists(videoFolder("call-1") / "clean-1.mov"), c.records);
        if (c.records) {
            EXPECT_TRUE(log().empty());
        } else {
            // 4'999'999'999 bytes divide down to 4999 MB, not rounded up to 5000, and five frames
            // give a single line.
            EXPECT_EQ(log(),
                      (std::vector<std::string>{"Clean video: 4999 MB free; not recording"}));
        }
    }
}

TEST_F(CleanVideoRecorderTest, LowSpaceFinishesTheOpenSegmentAndIsNotCheckedAgain) {
    makeVideoFolder("call-1");
    int checks = 0;
    std::int64_t space = plenty;
    free_ = [&] {
        ++checks;
        return std::optional<std::int64_t>(space);
    };
    lease("call-1");
    feed(320, 180, 10);
    space = 1'000'000;
    now_ += CleanVideoRecorder::spaceCheckInterval;
    feed(320, 180, 10);
    EXPECT_EQ(log(), (std::vector<std::string>{"Clean video: 1 MB free; not recording"}));
    const auto info = sidecar("call-1", "clean-1.json");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->endedAtUptime);
    // Ten frames were fed before the jump; the first only found the lease, and the first one after
    // the jump met low space and was not written.
    EXPECT_EQ(info->frames, 9);
    now_ += 2 * CleanVideoRecorder::spaceCheckInterval;
    feed(320, 180, 3);
    // One check at the start and one after the jump. Later frames, two intervals on, ask no more
    // once space ran out.
    EXPECT_EQ(checks, 2);
    EXPECT_FALSE(fs::exists(videoFolder("call-1") / "clean-2.mov"));
}

TEST_F(CleanVideoRecorderTest, AFifthFrameWhileFourArePendingIsDroppedAndCounted) {
    makeVideoFolder("call-1");
    lease("call-1");
    feed(320, 180);  // lease found, space checked
    // The next space check holds the queue, so the frames that follow stay pending.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    // Reports its arrival, then blocks the recorder until the test lets go. Both sides wait on the
    // same condition variable with their own flag, hence notify_all.
    free_ = [&] {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return std::optional<std::int64_t>(plenty);
    };
    now_ += CleanVideoRecorder::spaceCheckInterval;
    for (int i = 0; i < 5; ++i) {
        // Calls noteFrame directly, because feed would wait for a recorder that is blocked.
        recorder_->noteFrame(*picture(320, 180), now_ + i / fps);
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
        release = true;
        changed.notify_all();
    }
    recorder_->streamStopped();
    recorder_->waitUntilIdle();
    const auto info = sidecar("call-1", "clean-1.json");
    ASSERT_TRUE(info);
    // The frame held in the check counts among the four pending, so the fifth is the one dropped.
    EXPECT_EQ(info->frames, 4);
    EXPECT_EQ(info->dropped, 1);
}

TEST_F(CleanVideoRecorderTest, FramesDrawnOnlyInPartAreNeverRecordedButCountAsDropped) {
    EXPECT_FALSE(recorder_->wantsFrames());
    makeVideoFolder("call-1");
    lease("call-1");
    feed(320, 180);  // lease found; this frame was judged before it
    EXPECT_TRUE(recorder_->wantsFrames());
    for (int i = 0; i < 2; ++i) {
        recorder_->noteFrame(*picture(320, 180), now_, false);
        recorder_->waitUntilIdle();
        now_ += 1 / fps;
    }
    feed(320, 180, 2);
    recorder_->streamStopped();
    recorder_->waitUntilIdle();
    const auto info = sidecar("call-1", "clean-1.json");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frames, 2);
    // The partial frames came before the first full one, yet the segment counts them. The frame
    // that found the lease counts as neither.
    EXPECT_EQ(info->dropped, 2);
}

TEST_F(CleanVideoRecorderTest, ThreeFailuresEndRecordingForTheCallUntilAnotherCallComes) {
    makeVideoFolder("call-1");
    lease("call-1");
    feed(321, 181, 6);  // an odd size cannot be encoded: every open fails
    // A burst of frames makes one attempt, not one per frame; then one a second.
    EXPECT_EQ(log().size(), 1u);
    // 70 frames last 2.3 s, room for a second and a third attempt one second apart, and for the
    // end of the attempts to show.
    feed(321, 181, 70);
    const auto lines = log();
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Each failed open tries clean-1.mov again: an attempt that leaves no file uses up no
        // number.
        EXPECT_EQ(lines[i].rfind("Clean video: could not open: clean-1.mov: ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(fmt::format("({} of 3)", i + 1)), std::string::npos) << lines[i];
    }
    feed(320, 180, 3);  // no further attempts for this call
    EXPECT_TRUE(filesIn(videoFolder("call-1")).empty());

    makeVideoFolder("call-2");
    lease("call-2");
    // Moves to the next lease check. The first frame finds call-2, the failures of call-1 no
    // longer count, and the following frames record.
    now_ += CleanVideoRecorder::requestCheckInterval;
    feed(320, 180, 3);
    EXPECT_TRUE(fs::exists(videoFolder("call-2") / "clean-1.mov"));
    EXPECT_EQ(log().size(), 3u);
}

TEST_F(CleanVideoRecorderTest, AVideoFolderThatIsALinkIsNeverFollowed) {
    const fs::path elsewhere = calls_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(videoFolder("call-1").parent_path());
    fs::create_directory_symlink(elsewhere, videoFolder("call-1"));
    lease("call-1");
    feed(320, 180, 10);
    EXPECT_TRUE(filesIn(elsewhere).empty());
    // A link is treated like a missing folder: no file and no log line.
    EXPECT_TRUE(log().empty());
}

TEST_F(CleanVideoRecorderTest, AnExpiredLeaseStopsRecordingAndFinishesTheSegment) {
    makeVideoFolder("call-1");
    lease("call-1");
    // The first frame finds the lease and 30 are recorded, hence the lower bound below.
    feed(320, 180, 31);
    // Ages the lease only; frame times run on without a gap.
    clock_.advance(CallRecordingRequest::lifetime + std::chrono::seconds(1));
    feed(320, 180, 45);  // a check within the next second finds the lease gone
    const auto info = sidecar("call-1", "clean-1.json");
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->endedAtUptime);
    EXPECT_GE(info->frames, 30);
    EXPECT_LT(info->frames, 76);
    feed(320, 180, 45);
    EXPECT_EQ(sidecar("call-1", "clean-1.json"), info);
    EXPECT_EQ(filesIn(videoFolder("call-1")).size(), 2u);

    // Renewed for the same call: a new segment, numbered on.
    lease("call-1");
    feed(320, 180, 31);
    EXPECT_TRUE(fs::exists(videoFolder("call-1") / "clean-2.mov"));
}

TEST_F(CleanVideoRecorderTest, AStreamRestartKeepsTheCallAndChecksTheLeaseAtOnce) {
    makeVideoFolder("call-1");
    lease("call-1");
    feed(320, 180, 5);
    recorder_->streamStopped();
    recorder_->waitUntilIdle();
    ASSERT_TRUE(sidecar("call-1", "clean-1.json")->endedAtUptime);
    feed(320, 180, 2);  // the first frame after the restart checks; the second records
    // Destroying the recorder must finish the open segment without a streamStopped.
    recorder_.reset();  // finishing on the way out
    const auto info = sidecar("call-1", "clean-2.json");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->frames, 1);
    EXPECT_TRUE(info->endedAtUptime);
}

}  // namespace
}  // namespace dorediz::core

namespace dorediz::core {
namespace {

TEST(CleanVideoRecorderCrash, AKilledRecorderLeavesEveryFinishedFragmentPlayable) {
    testing::TempFolder calls;
    const auto video = calls / "call-9" / "video";
    std::filesystem::create_directories(video);
    // 200 frames at 30 fps: 6.7 s, so the first 4 s fragment is complete, the second is not.
    testing::PeerProcess peer(
        {CLEAN_VIDEO_PEER, calls.path().string(), "call-9", "200", "320", "180"});
    const auto line = peer.readLine(std::chrono::seconds(120));
    ASSERT_EQ(line, "fed 200");
    // SIGKILL cannot be caught, so no destructor or handler gets to finish the movie.
    peer.kill(SIGKILL);
    const auto status = peer.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status && WIFSIGNALED(*status));

    const auto info = MovieSegment::Info::parse(testing::readText(video / "clean-1.json"));
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->endedAtUptime) << "a killed segment is never marked finished";
    const auto probe = media_testing::probeMovie(video / "clean-1.mov");
    ASSERT_TRUE(probe.ok) << probe.failure;
    EXPECT_EQ(probe.codecName, "hevc");
    EXPECT_EQ(probe.codecTag, "hvc1");
    // The finished 4 s fragment holds 4 x 30 = 120 frames; more may be readable, but never more
    // than the 200 fed.
    EXPECT_GE(probe.decodedFrames, 120);
    EXPECT_LE(probe.decodedFrames, 200);
}

}  // namespace
}  // namespace dorediz::core

namespace dorediz::core {
namespace {

TEST(CleanVideoRecorderDiskFull, AFileThatStopsTakingFramesCountsUntilRecordingStops) {
    testing::TempFolder calls;
    const auto video = calls / "call-8" / "video";
    std::filesystem::create_directories(video);
    // Every file ends at 64 kB: each segment fails at its first fragment (about 150 kB).
    testing::PeerProcess peer(
        {CLEAN_VIDEO_PEER, calls.path().string(), "call-8", "600", "320", "180", "65536"});
    std::vector<std::string> lines;
    for (;;) {
        const auto line = peer.readLine(std::chrono::seconds(120));
        ASSERT_TRUE(line) << "the peer stopped talking";
        if (*line == "fed 600") {
            break;
        }
        lines.push_back(*line);
    }
    const auto status = peer.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    // Failed writes count up to three just as failed opens do, but here each attempt has made its
    // file and so used up a number.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Clean video: the file stopped taking frames (1 of 3)",
                         "Clean video: the file stopped taking frames (2 of 3)",
                         "Clean video: the file stopped taking frames (3 of 3)",
                     }));
    for (const char* name : {"clean-1.json", "clean-2.json", "clean-3.json"}) {
        const auto info = MovieSegment::Info::parse(testing::readText(video / name));
        ASSERT_TRUE(info) << name;
        EXPECT_TRUE(info->endedAtUptime) << name;
        ASSERT_TRUE(info->error) << name;
        // The system's own text for EFBIG has to reach the sidecar.
        EXPECT_NE(info->error->find("File too large"), std::string::npos) << *info->error;
    }
    EXPECT_FALSE(std::filesystem::exists(video / "clean-4.mov"));
}

// A disk that really fills up (a 512 kB file system of a private mount namespace): the segment
// that hits it keeps a sidecar that counts the frames it took, not the 0 of its start.
TEST(CleanVideoRecorderDiskFull, TheSegmentThatFillsTheDiskCountsItsFramesInItsSidecar) {
    // Tries the namespaces first, since a system may forbid them to ordinary users; -r maps the
    // caller to root inside, which the mount needs.
    if (std::system("unshare -rm true 2>/dev/null") != 0) {
        GTEST_SKIP() << "no private mount namespaces here";
    }
    testing::TempFolder calls;
    const std::string root = calls.path().string();
    // The mount covers the calls folder only inside the new namespace and is gone with it, so the
    // script itself has to print the sidecars, each on one line after the word sidecar and its
    // name. The && chain runs the peer only if the mount and the folder worked.
    const std::string script =
        "mount -t tmpfs -o size=512k tmpfs '" + root + "' && mkdir -p '" + root +
        "/call-9/video' && '" + std::string(CLEAN_VIDEO_PEER) + "' '" + root +
        "' call-9 900 320 180 small-disk && for f in '" + root +
        "'/call-9/video/*.json; do "
        "printf 'sidecar %s ' \"$(basename \"$f\")\"; tr -d '\\n' < \"$f\"; echo; done";
    testing::PeerProcess peer({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script});
    std::vector<std::string> sidecars;
    std::vector<std::string> lines;
    for (;;) {
        const auto line = peer.readLine(std::chrono::seconds(120));
        if (!line) {
            break;
        }
        (line->rfind("sidecar ", 0) == 0 ? sidecars : lines).push_back(*line);
    }
    const auto status = peer.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << ::testing::PrintToString(lines);
    ASSERT_FALSE(sidecars.empty());
    bool sawFull = false;
    for (const std::string& line : sidecars) {
        SCOPED_TRACE(line);
        const auto brace = line.find('{');
        ASSERT_NE(brace, std::string::npos);
        const auto info = MovieSegment::Info::parse(line.substr(brace));
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->endedAtUptime);
        // Only segments stopped by ENOSPC matter; others may have ended without an error or with
        // another one.
        if (info->error && info->error->find("No space") != std::string::npos) {
            sawFull = true;
            EXPECT_GT(info->frames, 0)
                << "the sidecar lost the frames written before the disk filled";
        }
    }
    EXPECT_TRUE(sawFull) << "no segment hit the full disk";
}

}  // namespace
}  // namespace dorediz::core
