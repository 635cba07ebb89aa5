// The live capture against a real PipeWire daemon and WirePlumber: a virtual microphone fed with
// espeak-ng's speech and a null sink playing the far side's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dorediz/Listening/LiveAudioCapture.h"
#include "dorediz/Listening/LiveAudioCaptureError.h"
#include "dorediz/Listening/tests/AudioRig.h"
#include "dorediz/Listening/tests/CaptureReceived.h"
#include "dorediz/Listening/tests/LiveAudioCaptureTesting.h"
#include "platform/runtime/tests/TaskOutcome.h"

namespace dorediz::listening {
namespace {

using testing::AudioRig;
using testing::Folder;
using testing::Received;
using testing::eventually;

// The tests here run in real time against other processes, so they poll with eventually() up to a
// deadline. Frame counts from Received serve as their clock: 16000 frames are one second of audio.
class LiveAudioCapturePipeWire : public testing::CaptureRigTest {
  protected:
    // The file is written only once the base SetUp has run and ready() says that the rig can be
    // used.
    void SetUp() override {
        CaptureRigTest::SetUp();
        if (ready()) {
            std::ofstream(file_) << "earlier";  // what the file held before stays in front
        }
    }

    // The nodes are added before they are named as defaults. A failed ASSERT_TRUE ends only this
    // helper, and the calling test carries on.
    void addMicAndSink() {
        rig_->addMicrophone("test-mic");
        rig_->addSink("test-sink");
        ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultInput, "test-mic"));
        ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultOutput, "test-sink"));
    }

    // Starts `capture` and waits for the start to end; the error text, empty on success.
    std::string start(LiveAudioCapture& capture, const std::filesystem::path& file) {
        auto outcome = platform::testing::finish(capture.start(file));
        platform::testing::settle();
        // An error comes back as text, so a caller can compare with "" for success or search for
        // part of a message.
        return outcome->error ? outcome->errorText() : std::string();
    }

};

TEST_F(LiveAudioCapturePipeWire, HearsTheFarSideOnSystemAndTheUserOnMicAndWritesTheMix) {
    addMicAndSink();
    // The number returned is used further down as the length of the speech in seconds.
    const double them = rig_->speak("Thanks for joining, can everyone see my screen now?", "en+f3",
                                    folder_.path() / "them.wav");
    const double you = rig_->speak("Yes, I can see it clearly, please go ahead.", "en",
                                   folder_.path() / "you.wav");
    // Taken before the start, so that the 7 bytes already in the file are left out when the
    // written audio is measured.
    const auto before = std::filesystem::file_size(file_);

    // True asks for the system audio tap beside the microphone; with false the capture opens one
    // stream and is labelled "mic only".
    LiveAudioCapture capture(true);
    Received received;
    received.attach(capture);
    ASSERT_EQ(start(capture, file_), "");
    EXPECT_EQ(received.steps, (std::vector<std::string>{"microphone", "graph", "observers"}));
    EXPECT_TRUE(received.notes.empty());

    // Both streams carry this build's UUID.
    EXPECT_TRUE(
        eventually([&] { return rig_->listeningStreams().size() == 2; }, std::chrono::seconds(10)));
    const auto streams = rig_->listeningStreams();
    // The wait above is only an EXPECT, so the size is asserted before the two elements are read.
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].substr(0, 65), streams[1].substr(0, 65));

    // More than 8000 frames is over half a second of audio, which shows that the system side
    // delivers even while nothing plays.
    ASSERT_TRUE(eventually([&] { return received.frames(AudioChannel::system) > 8000; },
                           std::chrono::seconds(10)))
        << "no system audio arrived";
    // A sink that plays nothing gives the tap nothing to hear.
    EXPECT_FALSE(LiveAudioCaptureTesting::tapHeard(capture));
    // Frames received so far, turned into a position in seconds: 24000 frames give 1.5. It is read
    // before playback is asked for, so the later search for the onset starts ahead of the speech.
    const double themAt = static_cast<double>(received.frames(AudioChannel::system)) / 16000;
    rig_->playToSpeakers(folder_.path() / "them.wav");
    const double themPlayed = static_cast<double>(received.frames(AudioChannel::system)) / 16000;
    // Lets 0.6 s more arrive after the play call returns, so that the end of the speech is in.
    // With 80000 frames at that point (5 s), the wait ends above 89600.
    eventually([&] { return received.frames(AudioChannel::system) > (themPlayed + 0.6) * 16000; },
               std::chrono::seconds(10));
    // The user speaks only after the far side has been played. The voices must not overlap, or the
    // silence checks on the opposite channel would mean nothing.
    const double youAt = static_cast<double>(received.frames(AudioChannel::mic)) / 16000;
    rig_->playIntoMicrophone(folder_.path() / "you.wav", "test-mic");
    const double youPlayed = static_cast<double>(received.frames(AudioChannel::mic)) / 16000;
    eventually([&] { return received.frames(AudioChannel::mic) > (youPlayed + 0.6) * 16000; },
               std::chrono::seconds(10));
    // This was false before anything was played, so it was the far side's speech that turned it
    // on.
    EXPECT_TRUE(LiveAudioCaptureTesting::tapHeard(capture));
    capture.stop();
    platform::testing::settle();

    const LiveAudioCaptureStats stats = LiveAudioCaptureTesting::stats(capture);
    EXPECT_EQ(stats.label, "mic + system");
    EXPECT_TRUE(stats.separated);
    EXPECT_EQ(stats.sampleRate, 48000);
    EXPECT_GT(stats.callbacks, 100);
    // The file grows by 32000 bytes for each second written, which is 2 bytes for each of 16000
    // frames: 2.5 s make 80000 bytes.
    EXPECT_EQ(std::filesystem::file_size(file_) - before,
              static_cast<std::uintmax_t>(std::llround(stats.secondsWritten * 32000)));
    // Seven bytes are the length of "earlier"; finding them at the front shows that the capture
    // appended and did not truncate.
    std::ifstream in(file_, std::ios::binary);
    std::string head(7, '\0');
    in.read(head.data(), 7);
    EXPECT_EQ(head, "earlier");

    // Speech where it was spoken, silence around it; each side hears only its own voice. A
    // player starts some time after it is asked to, the more so on a busy machine: the speech is
    // timed from where it is first heard.
    const double loud = 300;
    // Speech must exceed 300 and silence stay under 30, so a level between the two fails whichever
    // check it meets.
    const double quiet = 30;
    const double themFrom = received.onset(AudioChannel::system, themAt, loud);
    const double youFrom = received.onset(AudioChannel::mic, youAt, loud);
    // A negative onset means that no speech was found; it is ruled out before the onsets are used
    // to place the windows below.
    ASSERT_GE(themFrom, 0) << "the far side's speech was not heard";
    ASSERT_GE(youFrom, 0) << "the user's speech was not heard";
    EXPECT_LT(themFrom - themAt, 5);
    EXPECT_LT(youFrom - youAt, 5);
    // The window ends 0.8 s before the nominal end of the speech, and the silence check starts 0.4
    // s after it. With an onset at 4.0 and a length of 3.0, speech is judged from 4.0 to 6.2 and
    // silence from 7.4.
    EXPECT_GT(received.level(AudioChannel::system, themFrom, themFrom + them - 0.8), loud);
    // This silence reaches to the end of the user's speech, so a microphone voice leaking into the
    // system channel would raise it. Positions of the two channels are compared as one timeline.
    EXPECT_LT(received.level(AudioChannel::system, themFrom + them + 0.4, youFrom + you), quiet);
    EXPECT_LT(received.level(AudioChannel::mic, themAt, youFrom - 0.1), quiet);
    EXPECT_GT(received.level(AudioChannel::mic, youFrom, youFrom + you - 0.8), loud);
    // The daemon drops the streams once it reads that their connection closed.
    EXPECT_TRUE(
        eventually([&] { return rig_->listeningStreams().empty(); }, std::chrono::seconds(5)));
}

TEST_F(LiveAudioCapturePipeWire, WithoutADefaultSinkItCapturesTheMicrophoneOnlyAfterOneNote) {
    rig_->addMicrophone("test-mic");
    ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultInput, "test-mic"));
    LiveAudioCapture capture(true);
    Received received;
    received.attach(capture);
    // A missing tap is no start error: the text is empty, and the loss is told by the note checked
    // below.
    ASSERT_EQ(start(capture, file_), "");
    ASSERT_TRUE(eventually([&] { return received.frames(AudioChannel::mic) > 8000; },
                           std::chrono::seconds(10)));
    capture.stop();
    platform::testing::settle();
    // The whole list is compared, so a second note would fail this too.
    EXPECT_EQ(received.notes,
              (std::vector<std::string>{
                  "System audio capture unavailable (-2) — capturing the microphone only. Check "
                  "that an output device is available."}));
    EXPECT_EQ(LiveAudioCaptureTesting::stats(capture).label, "mic only");
    EXPECT_EQ(received.frames(AudioChannel::system), 0u);
}

TEST_F(LiveAudioCapturePipeWire, AMicOnlyCaptureMakesNoTapAndEveryBuildNamesItsStreamsAfresh) {
    addMicAndSink();
    std::vector<std::string> names;
    // Each turn has its own capture, destroyed before the next is made, while the rig and the file
    // stay the same.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        LiveAudioCapture capture(false);
        Received received;
        received.attach(capture);
        ASSERT_EQ(start(capture, file_), "");
        EXPECT_TRUE(eventually([&] { return !rig_->listeningStreams().empty(); },
                               std::chrono::seconds(10)));
        const auto streams = rig_->listeningStreams();
        ASSERT_EQ(streams.size(), 1u);
        names.push_back(streams[0]);
        // 1600 frames are a tenth of a second, enough to show that audio flows.
        ASSERT_TRUE(eventually([&] { return received.frames(AudioChannel::mic) > 1600; },
                               std::chrono::seconds(10)));
        EXPECT_NE(LiveAudioCaptureTesting::describeGraph(capture).find("taps 0"),
                  std::string::npos);
        capture.stop();
        capture.stop();  // harmless
        platform::testing::settle();
        EXPECT_TRUE(received.notes.empty());
        EXPECT_EQ(LiveAudioCaptureTesting::stats(capture).label, "mic only");
        EXPECT_EQ(received.frames(AudioChannel::system), 0u);
        EXPECT_EQ(LiveAudioCaptureTesting::describeGraph(capture), "no aggregate");
    }
    // Both entries exist here, because an ASSERT that fails inside the loop returns from the test.
    EXPECT_NE(names[0], names[1]);
}

TEST_F(LiveAudioCapturePipeWire, AStartThatCannotCaptureThrowsAndLeavesNothingRunning) {
    // `setUp` prepares the devices, `file` turns the usable path into the one to try, and `error`
    // is a part of the expected message.
    struct Case {
        std::string name;
        std::function<void(AudioRig&)> setUp;
        std::function<std::filesystem::path(const std::filesystem::path&)> file;
        std::string error;
    };
    // The two cases with a bad file have no devices either, yet they expect the file's error: it
    // must be reported ahead of the missing input.
    const std::vector<Case> cases{
        // (With a sink present the session manager names its monitor the default source.)
        {"no default source", [](AudioRig&) {},
         [](const std::filesystem::path& file) { return file; }, "No default input device."},
        {"a rate beyond any device",
         [](AudioRig& rig) {
             rig.addMicrophone("wild-mic", "10000000");
             rig.makeDefault(LiveAudioCapture::defaultInput, "wild-mic");
         },
         [](const std::filesystem::path& file) { return file; }, "converter failed (-1)."},
        {"a folder as the session file", [](AudioRig&) {},
         [](const std::filesystem::path& file) { return file.parent_path(); }, "Is a directory"},
        {"a session file that does not exist", [](AudioRig&) {},
         [](const std::filesystem::path& file) { return file.parent_path() / "gone.pcm"; },
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh folder and rig, so no device is left over from the case before.
        // The capture is declared after the rig and is therefore destroyed first.
        Folder folder;
        AudioRig rig(folder.path() / "rig");
        ASSERT_TRUE(rig.start());
        c.setUp(rig);
        LiveAudioCapture capture(true);
        Received received;
        received.attach(capture);
        const std::string error = start(capture, c.file(file_));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_FALSE(LiveAudioCaptureTesting::fileOpen(capture));
        EXPECT_TRUE(rig.listeningStreams().empty());
        capture.stop();  // after a failed start: harmless
        capture.stop();
    }
}

TEST_F(LiveAudioCapturePipeWire, WithoutADaemonTheFirstLookupFailsWithTheSocketsError) {
    // PipeWire looks for its socket in PIPEWIRE_RUNTIME_DIR. An empty folder has none, so
    // connecting fails; the variable must be set before the start.
    Folder empty;
    ::setenv("PIPEWIRE_RUNTIME_DIR", empty.path().c_str(), 1);
    LiveAudioCapture capture(true);
    const std::string error = start(capture, file_);
    // rfind with position 0 matches only at the beginning of the text. The number after the minus
    // sign is left open.
    EXPECT_EQ(error.rfind("default device failed (-", 0), 0u) << error;
    EXPECT_FALSE(LiveAudioCaptureTesting::fileOpen(capture));
    capture.stop();
}

TEST_F(LiveAudioCapturePipeWire, ASourceWhoseRateReadsZeroIsCapturedAt48kHz) {
    rig_->addMicrophone("zero-mic", "0");
    ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultInput, "zero-mic"));
    LiveAudioCapture capture(false);
    Received received;
    received.attach(capture);
    ASSERT_EQ(start(capture, file_), "");
    // A rate of zero cannot be captured at, so 48000 takes its place and the start succeeds.
    EXPECT_EQ(LiveAudioCaptureTesting::stats(capture).sampleRate, 48000);
    capture.stop();
}

TEST_F(LiveAudioCapturePipeWire, ADaemonThatGoesAwayMidCaptureLeavesAStopThatStillReturns) {
    addMicAndSink();
    LiveAudioCapture capture(true);
    Received received;
    received.attach(capture);
    ASSERT_EQ(start(capture, file_), "");
    // Audio must already flow, so that the daemon is lost during a capture and not during its
    // start.
    ASSERT_TRUE(eventually([&] { return received.frames(AudioChannel::mic) > 1600; },
                           std::chrono::seconds(10)));
    rig_->stopDaemon();
    // Read once the daemon has been stopped; audio already on its way may still raise the count.
    const std::size_t after = received.frames(AudioChannel::mic);
    EXPECT_TRUE(eventually(
        [&] {
            // The streams stop, or the lost daemon already had the graph torn down.
            const std::string graph = LiveAudioCaptureTesting::describeGraph(capture);
            return graph.find("aggregate running no/no") != std::string::npos ||
                   graph == "no aggregate";
        },
        std::chrono::seconds(10)))
        << LiveAudioCaptureTesting::describeGraph(capture);
    capture.stop();
    // Allows one second of late audio: with 4000 frames at the stop of the daemon, up to 20000
    // pass. More would mean that the capture kept producing.
    EXPECT_LE(received.frames(AudioChannel::mic), after + 16000);
    EXPECT_FALSE(LiveAudioCaptureTesting::fileOpen(capture));
}

}  // namespace
}  // namespace dorediz::listening
