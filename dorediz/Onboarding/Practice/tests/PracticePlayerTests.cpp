// The real clip player on the bundled clips: missing clips, clips in a row, a fresh idle loop
// after a stop, failures that belong to one clip only; and once the whole engine on it, its
// sound recorded from a PipeWire null sink, the captions following the clip's own time and
// a clip cut in half reported once. Real time: the media framework plays on its own clock.

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>

#include <glib.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "dorediz/Onboarding/Practice/PracticePlayer.h"
#include "dorediz/Model/tests/desktop/GstLaunch.h"
#include "dorediz/Onboarding/Practice/tests/PracticeTesting.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::practice::testing {
namespace {

using namespace std::chrono_literals;
using platform::testing::spinUntil;

// A copy of a built clip with only its first half, and its captions beside it.
void writeHalfClip(const fs::path& folder, const std::string& from, const std::string& to) {
    std::ifstream in(builtClips() / (from + ".mp4"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1000u);
    std::ofstream(folder / (to + ".mp4"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    fs::copy_file(builtClips() / (from + ".vtt"), folder / (to + ".vtt"), fs::copy_options::overwrite_existing);
}

class PracticePlayerTest : public PracticeFixture {
  protected:
    void SetUp() override {
        PracticeFixture::SetUp();
        if (!fs::exists(builtClips() / "vuda-2-intros.mp4")) {
            GTEST_SKIP() << "the practice clips were not made (ffmpeg and espeak-ng)";
        }
    }
    std::unique_ptr<PracticePlayer> makePlayer(const fs::path& folder) {
        return std::make_unique<PracticePlayer>(folder, platform::Clock::system(),
                                                [this](const std::string& l) { logLines.push_back(l); });
    }
    // The clip's length as play() gave it; -1 when it never answered.
    static std::optional<double> played(PracticePlayer& p, const std::string& name) {
        std::optional<std::optional<double>> out;
        auto playing = [&]() -> platform::Task<void> {
            auto task = p.play(name);
            out = co_await std::move(task);
        };
        platform::Task<void> task = playing();
        if (!spinUntil([&] { return out.has_value(); }, 10s)) {
            return -1.0;
        }
        return *out;
    }
};

// GLib's criticals and warnings from any library of the process, as the app's log would get them.
std::mutex troublesLock;
std::vector<std::string> troubles;
GLogWriterOutput keepTrouble(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
        for (gsize i = 0; i < count; ++i) {
            if (std::string_view(fields[i].key) == "MESSAGE" && fields[i].value != nullptr) {
                const std::lock_guard<std::mutex> hold(troublesLock);
                troubles.emplace_back(static_cast<const char*>(fields[i].value));
            }
        }
    }
    return G_LOG_WRITER_HANDLED;
}

using dorediz::testing::GstLaunch;

// Whether PipeWire has a node of that name now.
bool pipeWireHas(const QString& node) {
    QProcess dump;
    dump.start(QStringLiteral("pw-dump"), {});
    dump.waitForFinished(10000);
    return QString::fromUtf8(dump.readAllStandardOutput()).contains("\"node.name\": \"" + node + "\"");
}

// With the player's Qt Multimedia running all along, as it does from the practice call on, a
// camera's readers come and go (as call apps do on Dorediz Camera) and no library of the
// process asserts or warns; the clips' sound still has the default output.
TEST_F(PracticePlayerTest, ReadersOfACameraComeAndGoWithNoCriticalFromTheMediaLibraries) {
    if (QStandardPaths::findExecutable("gst-launch-1.0").isEmpty() || QStandardPaths::findExecutable("pw-dump").isEmpty()) {
        GTEST_SKIP() << "needs GStreamer's and PipeWire's tools";
    }
    g_log_set_writer_func(keepTrouble, nullptr, nullptr);
    GstLaunch camera({"videotestsrc", "is-live=true", "!", "video/x-raw,format=BGRx,width=320,height=240,framerate=30/1",
                     "!", "pipewiresink", "mode=provide",
                     "stream-properties=props,media.class=Video/Source,media.role=Camera,node.name=practice-test-camera"});
    ASSERT_TRUE(spinUntil([] { return pipeWireHas("practice-test-camera"); }, 20s));
    std::unique_ptr<PracticePlayer> player = makePlayer(clips);
    EXPECT_FALSE(QMediaDevices::defaultAudioOutput().isNull()) << "the clips' sound has no output";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            // The reader's stream shows in PipeWire within its first second or so.
            GstLaunch reader({"pipewiresrc", "target-object=practice-test-camera", "!", "fakesink"});
            spinUntil([] { return false; }, 2s);
        }
        // Its stream goes, and the monitor's messages reach the main loop on its next turns.
        spinUntil([] { return false; }, 1500ms);
    }
    const std::lock_guard<std::mutex> hold(troublesLock);
    std::string said;
    for (const std::string& line : troubles) {
        said += "\n  " + line;
    }
    EXPECT_TRUE(troubles.empty()) << "the libraries said:" << said;
}

TEST_F(PracticePlayerTest, AMissingClipLeavesSpeakingOffAndOnlyItIsLogged) {
    std::unique_ptr<PracticePlayer> p = makePlayer(clips);
    p->prepare();
    EXPECT_FALSE(p->looping()) << "no idle clip: no loop";
    EXPECT_TRUE(logLines.empty()) << "and no word of it";
    EXPECT_EQ(played(*p, "vuda-9-none"), std::nullopt);
    EXPECT_FALSE(p->speaking());
    EXPECT_EQ(logLines, (std::vector<std::string>{
                            "PracticePlayer: vuda-9-none.mp4 is not bundled; playing its captions alone"}));
    EXPECT_EQ(p->itemStatus(), PracticePlayback::ItemStatus::none);
}

TEST_F(PracticePlayerTest, TwoClipsInARowKeepSpeakingOnAndAStopThenPrepareLoopsAfresh) {
    std::unique_ptr<PracticePlayer> p = makePlayer(builtClips());
    p->prepare();
    ASSERT_TRUE(p->looping());
    ASSERT_TRUE(spinUntil([&] { return p->idle().playbackState() == QMediaPlayer::PlayingState; }));
    EXPECT_TRUE(p->idle().loops() == QMediaPlayer::Infinite);
    std::vector<bool> speaking;
    platform::Subscription watch = p->speaking.subscribe([&](const bool& on) { speaking.push_back(on); });
    const std::optional<double> first = played(*p, "vuda-3-ask");
    ASSERT_TRUE(first);
    EXPECT_GT(*first, 1.0);
    ASSERT_TRUE(spinUntil([&] { return p->currentTime() > 0.2; }));
    const std::optional<double> second = played(*p, "vuda-3-like");
    ASSERT_TRUE(second);
    EXPECT_EQ(speaking, (std::vector<bool>{false, true, true})) << "no fade between the two";
    EXPECT_TRUE(p->speech().source().toLocalFile().endsWith("vuda-3-like.mp4"));
    ASSERT_TRUE(spinUntil([&] { return p->currentTime() > 0.2; }));

    p->stop();
    EXPECT_FALSE(p->speaking());
    EXPECT_FALSE(p->looping());
    EXPECT_EQ(p->idle().playbackState(), QMediaPlayer::StoppedState);
    EXPECT_TRUE(p->speech().source().isEmpty());
    EXPECT_EQ(p->itemStatus(), PracticePlayback::ItemStatus::none);
    p->prepare();
    EXPECT_TRUE(p->looping());
    EXPECT_TRUE(spinUntil([&] { return p->idle().playbackState() == QMediaPlayer::PlayingState; }));
}

TEST_F(PracticePlayerTest, AnEarlierClipsFailureNeverMarksALaterOne) {
    writeHalfClip(clips, "vuda-3-ask", "cut");
    fs::copy_file(builtClips() / "vuda-3-like.mp4", clips / "whole.mp4");
    std::unique_ptr<PracticePlayer> p = makePlayer(clips);
    const std::optional<double> cut = played(*p, "cut");
    ASSERT_TRUE(cut) << "the cut clip still tells its whole length";
    ASSERT_TRUE(spinUntil([&] { return p->failedMidway(); }, 15s)) << "its early end is a failure";
    ASSERT_TRUE(played(*p, "whole"));
    EXPECT_FALSE(p->failedMidway());
    ASSERT_TRUE(spinUntil([&] { return p->currentTime() > 1.0; }));
    EXPECT_FALSE(p->failedMidway());
    EXPECT_EQ(p->itemStatus(), PracticePlayback::ItemStatus::playing);
}

// A null sink on the test's PipeWire and the player's sound sent to it.
class NullSink {
  public:
    static constexpr const char* name = "practice-test-sink";
    bool make() {
        const int made = QProcess::execute(
            "pw-cli", {"create-node", "adapter",
                       QString("{ factory.name=support.null-audio-sink node.name=%1 media.class=Audio/Sink "
                               "object.linger=true audio.position=[FL FR] }")
                           .arg(name)});
        if (made != 0) {
            return false;
        }
        return spinUntil([] {
            for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
                if (device.id() == name) {
                    return true;
                }
            }
            return false;
        }, 5s);
    }
    static void route(PracticePlayer& player) {
        for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
            if (device.id() == name) {
                player.speechAudio().setDevice(device);
            }
        }
    }
    // Records the sink's monitor into `file` until stopped.
    void record(const fs::path& file) {
        recorder_.start("pw-record", {"--target", name, "-P", "{ stream.capture.sink=true }", "--rate", "48000",
                                      "--channels", "2", QString::fromStdString(file.string())});
        recorder_.waitForStarted(5000);
    }
    void stopRecording() {
        recorder_.terminate();
        recorder_.waitForFinished(5000);
    }
    // sox's RMS amplitude of the file, or -1.
    static double rms(const fs::path& file) {
        QProcess sox;
        sox.start("sox", {QString::fromStdString(file.string()), "-n", "stat"});
        sox.waitForFinished(10000);
        const QString out = QString::fromUtf8(sox.readAllStandardError());
        const QRegularExpressionMatch match = QRegularExpression("RMS\\s+amplitude:\\s+([0-9.eE+-]+)").match(out);
        return match.hasMatch() ? match.captured(1).toDouble() : -1;
    }

  private:
    QProcess recorder_;
};

TEST_F(PracticePlayerTest, TheEnginePlaysARealClipAloudWithCaptionsOnItsTimeAndReportsACutClipOnce) {
    if (qEnvironmentVariableIsEmpty("PIPEWIRE_RUNTIME_DIR") && !fs::exists(fs::path(qgetenv("XDG_RUNTIME_DIR").toStdString()) / "pipewire-0")) {
        GTEST_SKIP() << "no PipeWire (run inside scripts/with-services)";
    }
    NullSink sink;
    ASSERT_TRUE(sink.make()) << "a null sink on PipeWire, seen through its PulseAudio service";
    makeApp(&platform::Clock::system());
    writeCues();
    const std::string movedCoach = "Look at your agenda. It moved to Intros on its own: dorediz follows the call.";
    const std::vector<Script::Step> steps{Script::Step{Script::Beat::intros, Script::Clip{"vuda-2-intros"}, std::nullopt,
                                                       std::nullopt, std::nullopt,
                                                       Script::Move{Script::Item::intros(), "quick intros", movedCoach}}};

    // The noise floor: the sink's monitor with nothing playing.
    sink.record(root / "silence.wav");
    spinUntil([] { return false; }, 1500ms);
    sink.stopRecording();
    const double floor = NullSink::rms(root / "silence.wav");
    ASSERT_GE(floor, 0);

    PracticeCallModel& c = makeCall(ownCueID, steps, builtClips(), /*real=*/true);
    auto& real = dynamic_cast<PracticePlayer&>(c.player());
    NullSink::route(real);
    struct Seen {
        std::string caption;
        double clipTime;
        std::string coach;
    };
    std::vector<Seen> seen;
    platform::Subscription watch = c.caption.subscribe(
        [&](const std::string& text) { seen.push_back({text, real.currentTime(), c.coach()}); });
    sink.record(root / "clip.wav");
    c.start(false);
    ASSERT_TRUE(spinUntil([&] { return c.phase() == PracticeCallModel::Phase::ended; }, 40s));
    sink.stopRecording();
    const double loud = NullSink::rms(root / "clip.wav");
    EXPECT_GT(loud, std::max(0.003, floor * 10)) << "floor " << floor;
    EXPECT_TRUE(failures().empty());

    // Each caption's words show first within its own span of the clip's time.
    const std::vector<agent::PracticeCaption> caps =
        agent::PracticeCaptions::parse(agent::Workspace::readText(builtClips() / "vuda-2-intros.vtt").value_or(""));
    ASSERT_EQ(caps.size(), 3u);
    for (const agent::PracticeCaption& cap : caps) {
        SCOPED_TRACE(cap.text);
        const auto first = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) {
            return !s.caption.empty() && cap.text.rfind(s.caption, 0) == 0;
        });
        ASSERT_NE(first, seen.end());
        EXPECT_GE(first->clipTime, cap.start - 0.05);
        EXPECT_LT(first->clipTime, cap.end);
    }
    // The agenda moved, and its line came, once "quick intros" had been said.
    const auto said = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.caption == caps[0].text; });
    ASSERT_NE(said, seen.end());
    EXPECT_NE(said->coach, movedCoach) << "not before the sentence was finished";
    EXPECT_EQ(c.coach(), std::string(Script::closingCoach));
    const std::vector<std::string> entries = entryTexts();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.find("(practice call)") != std::string::npos; }),
              1);
    std::vector<std::string> coaches;
    for (const Seen& s : seen) {
        if (coaches.empty() || coaches.back() != s.coach) {
            coaches.push_back(s.coach);
        }
    }
    EXPECT_NE(std::find(coaches.begin(), coaches.end(), movedCoach), coaches.end());

    // The same clip cut in half: one failure, "play".
    call.reset();
    writeHalfClip(clips, "vuda-2-intros", "vuda-2-intros");
    PracticeCallModel& cut = makeCall(ownCueID, steps, clips, /*real=*/true);
    NullSink::route(dynamic_cast<PracticePlayer&>(cut.player()));
    cut.start(false);
    ASSERT_TRUE(spinUntil([&] { return cut.phase() == PracticeCallModel::Phase::ended; }, 40s));
    ASSERT_EQ(failures().size(), 1u);
    EXPECT_EQ(failures()[0]["reason"], "play");
    EXPECT_EQ(failures()[0]["beat"], "intros");
}

}  // namespace
}  // namespace dorediz::practice::testing
