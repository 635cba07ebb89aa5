// How the live capture comes through a broken graph, against a real PipeWire daemon and
// WirePlumber: microphones removed and switched, sleep on a stand-in logind, audio that stops,
// a full disk. Rebuild delays and the watchdog run on a ManualClock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "dorediz/Listening/LiveAudioCapture.h"
#include "dorediz/Listening/LogindSleep.h"
#include "dorediz/Listening/tests/AudioRig.h"
#include "dorediz/Listening/tests/CaptureReceived.h"
#include "dorediz/Listening/tests/LiveAudioCaptureTesting.h"
#include "dorediz/Listening/tests/LogindStandin.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "platform/system/Clock.h"

namespace dorediz::listening {
namespace {

using Reason = core::LiveCaptureHealth::StallReason;
using Status = core::LiveCaptureHealth::Status;
using Kind = LiveAudioCaptureEvent::Kind;
using testing::AudioRig;
using testing::eventually;
using testing::Received;
using namespace std::chrono_literals;

// Standard error (where the capture's log lines go in tests) copied into a file while it lives.
class LogFile {
  public:
    explicit LogFile(std::filesystem::path path) : path_(std::move(path)) {
        // Text still buffered belongs to the old standard error and must leave before descriptor 2
        // is pointed at the file.
        std::fflush(stderr);
        saved_ = ::dup(2);
        // Only this descriptor is closed on exec. The duplicate that dup2 makes as descriptor 2
        // does not inherit the flag, so child processes started meanwhile write into the file too.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~LogFile() {
        // Flushed while descriptor 2 is still the file; otherwise the last lines would come out on
        // the restored standard error.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    std::string text() const {
        // The log is read back while it is still being written, so buffered text is pushed out
        // first. Each call reads the whole file again.
        std::fflush(stderr);
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    int count(const std::string& needle) const {
        const std::string all = text();
        int n = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
            ++n;
        }
        return n;
    }

  private:
    std::filesystem::path path_;
    int saved_ = -1;
};

// Events, notes, frame counts and the log gather over all the captures of one test. A test that
// runs several clears what it looks up by first match, or compares with a count taken earlier.
class LiveAudioCaptureRecovery : public testing::CaptureRigTest {
  protected:
    void SetUp() override {
        CaptureRigTest::SetUp();
        if (ready()) {
            // Creates the session file empty, since a capture will not start on a file that does
            // not exist.
            std::ofstream(file_).close();
            // Opened after the base SetUp, so what that wrote to standard error is not in the log.
            log_ = std::make_unique<LogFile>(folder_.path() / "log.txt");
        }
    }
    // Gives standard error back before the folder with the log goes away. It does nothing if the
    // rig was not ready and no log was made.
    void TearDown() override { log_.reset(); }

    // Two virtual microphones, the first of them the default, and a default sink.
    void addDevices() {
        rig_->addMicrophone("test-mic");
        // The spare microphone gives the session manager another input to name once the first is
        // gone.
        rig_->addMicrophone("test-mic-2");
        rig_->addSink("test-sink");
        ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultInput, "test-mic"));
        ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultOutput, "test-sink"));
    }

    std::unique_ptr<LiveAudioCapture> startCapture(bool withTap, const std::filesystem::path& file) {
        auto capture = std::make_unique<LiveAudioCapture>(withTap, nullptr, clock_, logind_.bus());
        // Attached before the start, so that notes and events raised during it are received too.
        received_.attach(*capture);
        auto outcome = platform::testing::finish(capture->start(file));
        platform::testing::settle();
        // An EXPECT, because gtest's fatal assertions cannot be used in a function that returns a
        // value. The capture is returned even after a failed start.
        EXPECT_FALSE(outcome->error) << outcome->errorText();
        return capture;
    }
    // The two microphones and the sink, and a capture that already hears the first microphone.
    std::unique_ptr<LiveAudioCapture> startHearing(bool withTap) {
        addDevices();
        auto capture = startCapture(withTap, file_);
        EXPECT_TRUE(heardFrom(1600)) << "no audio from the microphone";
        // Failures inside addDevices() and startCapture() do not stop this function, so they are
        // gathered here. Null tells the test to end, which is why callers assert the pointer
        // first.
        return HasFailure() ? nullptr : std::move(capture);
    }
    bool heardFrom(std::size_t frames) {
        // Compares the total received, not what arrived since the call. Tests with several
        // captures therefore pass the present count plus 1600.
        return wait([&] { return received_.frames(AudioChannel::mic) > frames; });
    }

    template <typename Done>
    bool wait(Done done) {
        // A limit in real time: the manual clock does not move while this waits, so no rebuild
        // falls due meanwhile.
        return platform::testing::spinUntil(done, 15s);
    }
    bool waitForLog(const std::string& line) {
        return wait([&] { return log_->text().find(line) != std::string::npos; });
    }
    bool waitForEvent(Kind kind) { return wait([&] { return countEvents(kind) > 0; }); }
    int countEvents(Kind kind) {
        return static_cast<int>(std::count_if(received_.health.begin(), received_.health.end(),
                                              [&](const auto& e) { return e.kind == kind; }));
    }
    const LiveAudioCaptureEvent* event(Kind kind) {
        // Finds the first event of the kind since the list was last cleared, or null. The pointer
        // leads into received_.health, so read from it at once, and only after waitForEvent() has
        // succeeded.
        for (const auto& e : received_.health) {
            if (e.kind == kind) {
                return &e;
            }
        }
        return nullptr;
    }
    // Moves the clock one second at a time, letting the capture queue run after each. The
    // queue runs first too: a line it logged may come just before the timer it then sets.
    void advance(LiveAudioCapture& capture, int seconds) {
        LiveAudioCaptureTesting::sync(capture);
        // Single seconds give the watchdog a turn at every tick: after two seconds a test expects
        // exactly two more stats pushes. One long jump would not show that.
        for (int i = 0; i < seconds; ++i) {
            clock_.advance(1s);
            LiveAudioCaptureTesting::sync(capture);
        }
        // Lets the main thread take what the capture queue posted, so the caller can look at
        // events and notes straight away.
        platform::testing::settle();
    }
    bool hasNote(const std::string& text) {
        // The whole note must match, including its dash and ellipsis.
        return std::find(received_.notes.begin(), received_.notes.end(), text) !=
               received_.notes.end();
    }

    std::unique_ptr<LogFile> log_;
    platform::ManualClock clock_;
    Received received_;
    // The captures listen for sleep here, where only this test's logind speaks.
    testing::LogindStandin logind_;
};

TEST_F(LiveAudioCaptureRecovery, AnUnpluggedMicrophoneIsRebuiltOnTheNewDefaultAndPadsTheGap) {
    auto capture = startHearing(true);
    ASSERT_TRUE(capture);

    rig_->removeNode("test-mic");
    ASSERT_TRUE(waitForLog("LiveAudioCapture: rebuild 1 in 1.0s (tap: true)")) << log_->text();
    // The clock stands still, so the rebuild cannot run yet. Waiting here makes sure that it will
    // find the new default when it does.
    ASSERT_TRUE(wait([&] { return rig_->defaultNode(LiveAudioCapture::defaultInput) == "test-mic-2"; }));
    ASSERT_TRUE(waitForEvent(Kind::stalled));
    const Reason reason = event(Kind::stalled)->reason;
    // The node leaves the registry before the session manager names another default.
    ASSERT_TRUE(reason == Reason::deviceGone || reason == Reason::defaultInputChanged);
    // Either reason may win the race, and the notes before and after the rebuild must both open
    // with the words for the one that did.
    const std::string opening =
        reason == Reason::deviceGone ? "Microphone disconnected" : "Microphone changed";
    EXPECT_TRUE(hasNote(opening + " — reconnecting…"));

    // Counted before the clock moves, so that the silence written by the rebuild falls after it.
    const std::size_t before = received_.frames(AudioChannel::mic);
    advance(*capture, 1);
    ASSERT_TRUE(waitForEvent(Kind::recovered)) << log_->text();
    EXPECT_NE(LiveAudioCaptureTesting::describeGraph(*capture).find("\"test-mic-2\""),
              std::string::npos);
    const auto recovery = event(Kind::recovered)->recovery;
    // The recovery carries the reason of the stall that opened the incident, not one seen later.
    EXPECT_EQ(recovery.reason, reason);
    EXPECT_EQ(recovery.attempts, 1);
    EXPECT_EQ(recovery.status, Status::healthy);
    EXPECT_EQ(recovery.paddingFrames, 16000);  // the one second the rebuild waited
    // The silence goes out through the file's queue, the event straight to the main thread.
    EXPECT_TRUE(wait([&] { return received_.frames(AudioChannel::mic) >= before + 16000; }))
        << received_.frames(AudioChannel::mic) << " frames, " << before << " before the rebuild";
    EXPECT_TRUE(hasNote(opening + " — reconnected."));
    // The second listener found the rebuild pending: one stall line, one incident.
    EXPECT_EQ(log_->count("LiveAudioCapture: stall ("), 1) << log_->text();
    EXPECT_EQ(countEvents(Kind::stalled), 1);
    capture->stop();
}

TEST_F(LiveAudioCaptureRecovery, OnlyADefaultInputThatNamesAnotherNodeRaisesAChange) {
    auto capture = startHearing(true);
    ASSERT_TRUE(capture);

    // The same node, written afresh: nothing.
    rig_->writeDefault("default.configured.audio.source", "{ \"name\": \"test-mic\" }");
    rig_->writeDefault(std::string(LiveAudioCapture::defaultInput), "{ \"name\": \"test-mic\" }");
    // Lets the capture queue run before the real change follows.
    LiveAudioCaptureTesting::sync(*capture);
    ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultInput, "test-mic-2"));
    ASSERT_TRUE(waitForEvent(Kind::stalled));
    EXPECT_EQ(event(Kind::stalled)->reason, Reason::defaultInputChanged);
    EXPECT_TRUE(hasNote("Microphone changed — reconnecting…"));
    EXPECT_EQ(log_->count("LiveAudioCapture: stall (default_input_changed)"), 1) << log_->text();
    capture->stop();
}

TEST_F(LiveAudioCaptureRecovery, ADefaultInputThatIsNotAMicrophoneOrNotJsonCountsAsChanged) {
    // A value that cannot be parsed, or that names something other than a microphone, is treated
    // like a switch to another device and must not be ignored.
    const struct {
        const char* name;
        std::string value;
    } cases[] = {
        {"not JSON", "not json at all"},
        {"a sink", "{\"name\":\"test-sink\"}"},
        {"a missing node", "{\"name\":\"no-such-node\"}"},
    };
    addDevices();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, waitForEvent() would be satisfied by the stall of the case before.
        received_.health.clear();
        auto capture = startCapture(false, file_);
        // The change must reach a capture that is already running, so fresh audio is awaited
        // first.
        ASSERT_TRUE(heardFrom(received_.frames(AudioChannel::mic) + 1600));
        rig_->writeDefault(std::string(LiveAudioCapture::defaultInput), c.value);
        ASSERT_TRUE(waitForEvent(Kind::stalled)) << log_->text();
        EXPECT_EQ(event(Kind::stalled)->reason, Reason::defaultInputChanged);
        capture->stop();
        // Leaves test-mic the default for the next case, by way of the other microphone.
        ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultInput, "test-mic-2"));
        ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultInput, "test-mic"));
    }
}

TEST_F(LiveAudioCaptureRecovery, ABurstOfDefaultChangesIsOneIncident) {
    auto capture = startHearing(true);
    ASSERT_TRUE(capture);
    // Even turns name test-mic-2 and odd ones test-mic, so turn 99 ends on the microphone that was
    // the default at the beginning.
    for (int i = 0; i < 100; ++i) {
        rig_->writeDefault(std::string(LiveAudioCapture::defaultInput),
                           i % 2 == 0 ? "{\"name\":\"test-mic-2\"}" : "{\"name\":\"test-mic\"}");
    }
    ASSERT_TRUE(waitForEvent(Kind::stalled));
    // The event may come after the first few writes; this gives the queue a turn before the
    // incidents are counted.
    LiveAudioCaptureTesting::sync(*capture);
    platform::testing::settle();
    EXPECT_EQ(countEvents(Kind::stalled), 1);
    EXPECT_EQ(log_->count("LiveAudioCapture: rebuild 1 in"), 1);
    EXPECT_EQ(log_->count("LiveAudioCapture: rebuild 2 in"), 0);
    capture->stop();
}

TEST_F(LiveAudioCaptureRecovery, WithNoInputLeftItGivesUpAfterTheLastAttemptOfTheSchedule) {
    // With the tap, five attempts wait 1 + 2 + 4 + 4 + 4 = 15 s, then two more without it wait 1 +
    // 2 = 3 s. A capture without the tap has only the first five, so it gives up after 15 s.
    const struct {
        bool withTap;
        std::vector<std::string> rebuilds;
    } cases[] = {
        {true,
         {"1 in 1.0s (tap: true)", "2 in 2.0s (tap: true)", "3 in 4.0s (tap: true)",
          "4 in 4.0s (tap: true)", "5 in 4.0s (tap: true)", "6 in 1.0s (tap: false)",
          "7 in 2.0s (tap: false)"}},
        {false,
         {"1 in 1.0s (tap: false)", "2 in 2.0s (tap: false)", "3 in 4.0s (tap: false)",
          "4 in 4.0s (tap: false)", "5 in 4.0s (tap: false)"}},
    };
    rig_->addSink("test-sink");
    ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultOutput, "test-sink"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withTap ? "with the tap" : "microphone only");
        received_.health.clear();
        received_.notes.clear();
        // Each case removes its microphone, so the next one brings another under a new name.
        const std::string mic = c.withTap ? "lone-mic" : "lone-mic-2";
        rig_->addMicrophone(mic);
        ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultInput, mic));
        auto capture = startCapture(c.withTap, file_);
        ASSERT_TRUE(heardFrom(received_.frames(AudioChannel::mic) + 1600));
        // The log runs on through both cases, so the earlier count is taken off: the first case
        // leaves 7 such lines, and the second ends at 12, giving its 5.
        const int logged = log_->count("LiveAudioCapture: rebuild failed: No default input device.");

        rig_->removeNode(mic);
        ASSERT_TRUE(waitForEvent(Kind::stalled));
        const Reason reason = event(Kind::stalled)->reason;
        for (std::size_t i = 0; i < c.rebuilds.size(); ++i) {
            ASSERT_TRUE(waitForLog("LiveAudioCapture: rebuild " + c.rebuilds[i])) << log_->text();
            // Takes the delay from the expected line: "3 in 4.0s (tap: true)" is cut to "4.0s
            // (tap: true)", and stod reads 4 and stops at the "s".
            const double delay = std::stod(c.rebuilds[i].substr(c.rebuilds[i].find(" in ") + 4));
            advance(*capture, static_cast<int>(delay));
        }
        ASSERT_TRUE(waitForEvent(Kind::failed)) << log_->text();
        const int attempts = static_cast<int>(c.rebuilds.size());
        // The failure names the reason of the first stall, although every rebuild failed for want
        // of an input, and the number of attempts: 7 with the tap, 5 without.
        EXPECT_EQ(*event(Kind::failed), LiveAudioCaptureEvent::failed(reason, attempts));
        EXPECT_TRUE(hasNote("Audio capture couldn't be restored after " +
                            std::to_string(attempts) + " attempts — stopping."));
        EXPECT_EQ(log_->count("LiveAudioCapture: rebuild failed: No default input device.") -
                      logged,
                  attempts);
        // Given up, the watchdog still tells the session every second.
        const int pushes = received_.statsPushes;
        advance(*capture, 2);
        EXPECT_EQ(received_.statsPushes, pushes + 2);
        EXPECT_EQ(LiveAudioCaptureTesting::describeGraph(*capture), "no aggregate");
        capture->stop();
    }
}

TEST_F(LiveAudioCaptureRecovery, ARebuildThatCannotMakeTheTapAgainRecoversDegraded) {
    auto capture = startHearing(true);
    ASSERT_TRUE(capture);
    rig_->removeNode("test-sink");
    ASSERT_TRUE(wait([&] { return rig_->defaultNode(LiveAudioCapture::defaultOutput).empty(); }));
    // The switch of microphone starts the rebuild. The sink must be gone by then, hence the wait
    // above, or the tap could be made again.
    ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultInput, "test-mic-2"));
    ASSERT_TRUE(waitForLog("LiveAudioCapture: rebuild 1 in 1.0s (tap: true)")) << log_->text();
    advance(*capture, 1);
    ASSERT_TRUE(waitForEvent(Kind::recovered)) << log_->text();
    EXPECT_EQ(event(Kind::recovered)->recovery.status, Status::degraded);
    EXPECT_TRUE(hasNote(
        "Microphone changed — reconnected (microphone only; the system audio tap couldn't be "
        "restored)."));
    // The state stays degraded after the event, so the missing system side can still be read from
    // the health.
    EXPECT_EQ(LiveAudioCaptureTesting::health(*capture).status, Status::degraded);
    capture->stop();
}

TEST(LogindSleep, OnlyTheOwnerOfLogindsNameIsHeard) {
    testing::LogindStandin logind;
    ASSERT_TRUE(logind.owned());
    LogindSleep sleep(logind.bus());
    // D-Bus does not keep signals for later subscribers, so the listener must be in place before
    // the first is sent.
    ASSERT_TRUE(sleep.listening());
    std::vector<std::string> heard;
    sleep.onSleep = [&] { heard.push_back("sleep"); };
    sleep.onWake = [&] { heard.push_back("wake"); };

    // The stranger sends first each time. Were it heard, the list would hold "sleep" twice before
    // any "wake".
    logind.send("PrepareForSleep", true, /*fromStranger=*/true);
    logind.send("PrepareForSleep", true);
    logind.send("PrepareForSleep", false, /*fromStranger=*/true);
    logind.send("PrepareForSleep", false);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return heard.size() >= 2; }));
    // Gives a signal that should have been dropped time to show up; the exact comparison then
    // catches a third entry.
    platform::testing::settle();
    EXPECT_EQ(heard, (std::vector<std::string>{"sleep", "wake"}));
}

TEST_F(LiveAudioCaptureRecovery, SleepRaisesNothingAndAWakeWithoutAudioPadsThirtySecondsAtMost) {
    testing::LogindStandin& logind = logind_;
    ASSERT_TRUE(logind.owned());
    auto capture = startHearing(true);
    ASSERT_TRUE(capture);
    auto health = [&] { return LiveAudioCaptureTesting::health(*capture); };

    // A wake with no sleep before it counts; audio that keeps coming raises nothing.
    logind.send("PrepareForSleep", false);
    // Four seconds go past the 3 s after a wake within which audio has to arrive.
    for (int i = 0; i < 4; ++i) {
        clock_.advance(1s);
        // Each second brings audio before the next.
        const double now = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
        // lastBufferAt is on the manual clock, so a buffer that came after the step reads at least
        // `now`. Without the wait the clock could run ahead of the real audio and make it look
        // silent.
        ASSERT_TRUE(wait([&] { return health().lastBufferAt >= now; }));
    }
    LiveAudioCaptureTesting::sync(*capture);
    platform::testing::settle();
    EXPECT_EQ(countEvents(Kind::stalled), 0);

    // An hour asleep with the microphone quiet: nothing while asleep.
    ASSERT_EQ(LiveAudioCaptureTesting::setMicActive(*capture, false), 0);
    logind.send("PrepareForSleep", true);
    // The sleep must be recorded before the hour passes; otherwise the hour would count as silence
    // while awake.
    ASSERT_TRUE(wait([&] { return health().asleep; }));
    clock_.advance(3600s);
    LiveAudioCaptureTesting::sync(*capture);
    platform::testing::settle();
    EXPECT_EQ(countEvents(Kind::stalled), 0);

    logind.send("PrepareForSleep", false);
    // The 3 s are counted from the wake, so it has to be recorded before the clock moves on.
    ASSERT_TRUE(wait([&] { return !health().asleep; }));
    advance(*capture, 2);
    EXPECT_EQ(countEvents(Kind::stalled), 0);  // within 3 s of the wake
    // The third second without audio raises the stall, and its reason is the wake and not the
    // missing callbacks.
    advance(*capture, 1);
    ASSERT_TRUE(waitForEvent(Kind::stalled));
    EXPECT_EQ(event(Kind::stalled)->reason, Reason::wake);
    EXPECT_TRUE(hasNote("Woke from sleep — reconnecting the audio capture…"));
    advance(*capture, 1);
    ASSERT_TRUE(waitForEvent(Kind::recovered)) << log_->text();
    // The microphone was quiet for 3600 + 2 + 1 + 1 = 3604 s, but the padding stops at 30 s, which
    // is 480000 frames.
    EXPECT_EQ(event(Kind::recovered)->recovery.paddingFrames, 30 * 16000);
    EXPECT_TRUE(hasNote("Woke from sleep — reconnected."));
    capture->stop();
}

TEST_F(LiveAudioCaptureRecovery, AudioThatStopsIsRebuiltAndTheOutagePaddedUpToThirtySeconds) {
    // At 16000 frames a second, 5 s give 80000. The 45 s would give 720000 and are cut to 30 s, or
    // 480000.
    const struct {
        int outage;
        std::int64_t padded;
        double paddedSeconds;
    } cases[] = {{5, 80000, 5}, {45, 480000, 30}};
    addDevices();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.outage) + " s");
        received_.health.clear();
        auto capture = startCapture(true, file_);
        ASSERT_TRUE(heardFrom(received_.frames(AudioChannel::mic) + 1600));
        ASSERT_EQ(LiveAudioCaptureTesting::setMicActive(*capture, false), 0);
        // Audio delivered before the microphone went quiet may still wait to be written. It is
        // drained so that the padding is measured from a settled state.
        LiveAudioCaptureTesting::drainWrites(*capture);
        const double paddedBefore = LiveAudioCaptureTesting::stats(*capture).paddedSeconds;

        // Three seconds without a buffer are what the watchdog takes for a stall; they are part of
        // the outage to be padded.
        advance(*capture, 3);
        ASSERT_TRUE(waitForEvent(Kind::stalled));
        EXPECT_EQ(event(Kind::stalled)->reason, Reason::noCallbacks);
        EXPECT_TRUE(hasNote("Audio stopped arriving — reconnecting…"));
        // One jump: the rebuild falls due a second in, and the graph is built by the end.
        clock_.advance(std::chrono::seconds(c.outage - 3));
        ASSERT_TRUE(waitForEvent(Kind::recovered)) << log_->text();
        const auto recovery = event(Kind::recovered)->recovery;
        EXPECT_EQ(recovery.attempts, 1);
        EXPECT_EQ(recovery.paddingFrames, c.padded);
        EXPECT_TRUE(hasNote("Audio stalled — reconnected."));
        // The padding is written through the file's queue, which may lag behind the recovered
        // event.
        LiveAudioCaptureTesting::drainWrites(*capture);
        EXPECT_DOUBLE_EQ(LiveAudioCaptureTesting::stats(*capture).paddedSeconds - paddedBefore,
                         c.paddedSeconds);
        capture->stop();
    }
}

TEST_F(LiveAudioCaptureRecovery, AFullDiskStopsTheCaptureAtTheFirstFailedWrite) {
    addDevices();
    // On Linux /dev/full can be opened, but every write to it fails with "No space left on
    // device". The start succeeds and the first write fails.
    auto capture = startCapture(true, "/dev/full");
    ASSERT_TRUE(waitForEvent(Kind::failed)) << log_->text();
    // The attempts are 0 because a failed write ends the capture without a rebuild being tried.
    EXPECT_EQ(*event(Kind::failed), LiveAudioCaptureEvent::failed(Reason::diskWriteFailed, 0));
    EXPECT_TRUE(hasNote(
        "Couldn't write the session audio (No space left on device) — stopping the capture."));
    LiveAudioCaptureTesting::drainWrites(*capture);
    // Read after a drain, so that deliveries still under way are not taken for audio that came
    // after the failure.
    const std::size_t delivered = received_.frames(AudioChannel::mic);
    advance(*capture, 5);  // the watchdog raises nothing more
    LiveAudioCaptureTesting::drainWrites(*capture);
    EXPECT_EQ(received_.frames(AudioChannel::mic), delivered);
    EXPECT_EQ(LiveAudioCaptureTesting::describeGraph(*capture), "no aggregate");
    EXPECT_EQ(countEvents(Kind::failed), 1);
    EXPECT_EQ(countEvents(Kind::stalled), 0);
    capture->stop();
}

TEST_F(LiveAudioCaptureRecovery, AStopWhileARebuildIsScheduledLeavesItDoingNothing) {
    auto capture = startHearing(true);
    ASSERT_TRUE(capture);
    rig_->removeNode("test-mic");
    // The stop has to come while the rebuild is pending; the manual clock holds it there.
    ASSERT_TRUE(waitForLog("LiveAudioCapture: rebuild 1 in 1.0s")) << log_->text();
    capture->stop();
    // Counts the graphs built so far, so that a rebuild carried out after the stop would show as
    // one line more.
    const int builds = log_->count("LiveAudioCapture: running at");
    // Listeners and timers after the stop: nothing.
    rig_->makeDefault(LiveAudioCapture::defaultInput, "test-mic-2");
    // Goes well past the 1 s at which the rebuild was due, so a timer that was still live would
    // fire.
    clock_.advance(10s);
    LiveAudioCaptureTesting::sync(*capture);
    platform::testing::settle();
    EXPECT_EQ(log_->count("LiveAudioCapture: running at"), builds);
    EXPECT_EQ(log_->count("LiveAudioCapture: stall ("), 1);
    // The daemon drops the streams once it reads that their connection closed.
    EXPECT_TRUE(
        eventually([&] { return rig_->listeningStreams().empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(countEvents(Kind::recovered), 0);
}

}  // namespace
}  // namespace dorediz::listening
