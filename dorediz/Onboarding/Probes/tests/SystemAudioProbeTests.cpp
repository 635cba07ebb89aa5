// The call-audio check against a private PipeWire daemon and WirePlumber with null sinks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "dorediz/Listening/LiveAudioCapture.h"
#include "dorediz/Listening/tests/AudioRig.h"
#include "dorediz/Onboarding/Probes/tests/ProbeAudioRig.h"
#include "dorediz/Onboarding/Probes/SystemAudioProbe.h"
#include "platform/system/tests/Eventually.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"

namespace dorediz::onboarding {
namespace {

using core::CallAudioOutcome;
using listening::LiveAudioCapture;

// Fixture for the checks against a real daemon: a test adds sinks through rig_, runs the probe to
// its end, and then asks the daemon whether any of the probe's streams outlived it.
class SystemAudioProbePipeWire : public testing::ProbeAudioRig {
  protected:
    SystemAudioProbePipeWire() : ProbeAudioRig("dorediz-audio-probe") {}

    // ASSERT_TRUE here returns from this helper only, so the test body goes on even when test-sink
    // could not be made the default.
    void addDefaultSink() {
        rig_->addSink("test-sink");
        ASSERT_TRUE(rig_->makeDefault(LiveAudioCapture::defaultOutput, "test-sink"));
    }
    CallAudioOutcome run(SystemAudioProbe& probe) {
        auto outcome = platform::testing::finish(probe.run());
        EXPECT_TRUE(outcome->value.has_value()) << outcome->errorText();
        return outcome->value.value_or(CallAudioOutcome::inconclusive("(did not end)"));
    }
    // The probe's streams still in the daemon.
    std::vector<std::string> probeStreams() {
        std::vector<std::string> ours;
        for (const std::string& name : rig_->nodeNames()) {
            // rfind with position 0 is a starts-with test, so streams that add a suffix to this
            // prefix count as well.
            if (name.rfind("com.revudizer.dorediz.call-audio-check", 0) == 0) {
                ours.push_back(name);
            }
        }
        return ours;
    }
    // The daemon drops a destroyed stream's node on its own time, after the probe has gone on.
    bool noProbeStreamLeft() {
        // Polls for up to five seconds; a single look could still see a node the daemon is about
        // to drop.
        return platform::testing::eventually([&] { return probeStreams().empty(); }, std::chrono::seconds(5));
    }

};

TEST_F(SystemAudioProbePipeWire, TheChimeIsHeardOnTheDefaultOutputsMonitorDuringTheFirstChime) {
    addDefaultSink();
    SystemAudioProbe probe;
    ::testing::internal::CaptureStderr();
    const CallAudioOutcome outcome = run(probe);
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(outcome.kind, CallAudioOutcome::Kind::heard) << outcome.reason << "\n" << log;
    // polls holds one entry per chime. This has to be an ASSERT because the next lines read
    // polls[0].
    ASSERT_EQ(probe.report().polls.size(), 1u) << "no second chime once heard";
    EXPECT_GE(probe.report().polls[0], 1);
    EXPECT_LE(probe.report().polls[0], SystemAudioProbe::pollsPerChime);
    EXPECT_NE(log.find("SystemAudioProbe: running on output test-sink"), std::string::npos) << log;
    EXPECT_NE(log.find("SystemAudioProbe: chime 1: cycles "), std::string::npos) << log;
    EXPECT_TRUE(noProbeStreamLeft());
}

TEST_F(SystemAudioProbePipeWire, AnotherSinksMonitorStaysQuietForTwoFullChimesAndGivesSilent) {
    addDefaultSink();
    rig_->addSink("other-sink");
    // The chime still goes to test-sink while the capture listens to other-sink, so the probe has
    // a working stream with nothing in it.
    SystemAudioProbe probe(platform::Clock::system(), {.monitorOf = "other-sink", .captureConnected = {}});
    ::testing::internal::CaptureStderr();
    const CallAudioOutcome outcome = run(probe);
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(outcome.kind, CallAudioOutcome::Kind::silent) << outcome.reason << "\n" << log;
    // Two entries of 18: the first chime used up its polls unheard, and so did the second, before
    // the run settled on silent.
    EXPECT_EQ(probe.report().polls, (std::vector<int>{18, 18}));
    EXPECT_NE(log.find("SystemAudioProbe: chime 2: cycles "), std::string::npos) << log;
    // Nothing plays into other-sink, so its monitor carries exact zeros and not merely quiet
    // samples.
    EXPECT_NE(log.find(", loud samples 0, peak 0"), std::string::npos) << log;
    EXPECT_TRUE(noProbeStreamLeft());
}

TEST_F(SystemAudioProbePipeWire, WithoutAnySinkItSaysNoOutputIsSelectedAndCreatesNothing) {
    SystemAudioProbe probe;
    const CallAudioOutcome outcome = run(probe);

    // The reason is text for the user: finishCallAudioCheck() puts it in front of
    // inconclusiveSuffix.
    EXPECT_EQ(outcome, CallAudioOutcome::inconclusive("This computer has no sound output selected."));
    EXPECT_TRUE(probe.report().polls.empty()) << "no chime without an output";
    EXPECT_TRUE(noProbeStreamLeft());
}

TEST_F(SystemAudioProbePipeWire, ARefusedCaptureGivesTapRefusedWithItsStatusAndLeavesNoStream) {
    addDefaultSink();
    // Two different codes show that the status is passed through unchanged: -EACCES is -13 on
    // Linux and must come back as tapRefused(-13).
    for (const int status : {-1, -EACCES}) {
        SCOPED_TRACE(status);
        // The hook ignores its argument and returns the chosen status, which makes the probe see a
        // refusal although the daemon is willing.
        SystemAudioProbe probe(platform::Clock::system(),
                               {.monitorOf = {}, .captureConnected = [status](int) { return status; }});
        ::testing::internal::CaptureStderr();
        const CallAudioOutcome outcome = run(probe);
        const std::string log = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(outcome, CallAudioOutcome::tapRefused(status));
        EXPECT_NE(log.find("SystemAudioProbe: tap refused (" + std::to_string(status) + ")"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(probe.report().polls.empty()) << "no chime after a refusal";
        EXPECT_TRUE(noProbeStreamLeft());
    }
}

TEST_F(SystemAudioProbePipeWire, CancellingDuringTheFirstPollDecidesAtOnceAndStillTearsDown) {
    addDefaultSink();
    SystemAudioProbe probe;
    platform::CancelSource cancel;
    // Unlike run(), launch() comes back while the task is still waiting, which leaves room to
    // cancel it midway.
    auto outcome = platform::testing::launch(probe.run(cancel.token()));
    // Without this check a run that had already ended would pass the rest of the test without
    // being cancelled at all.
    ASSERT_FALSE(outcome->done) << "the run waits for its first poll";
    cancel.cancel();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return outcome->done; },
                                             std::chrono::seconds(5)));

    ASSERT_TRUE(outcome->value.has_value()) << outcome->errorText();
    // Other kinds are accepted, since runCallAudio() throws away the outcome of a cancelled check
    // anyway.
    EXPECT_NE(outcome->value->kind, CallAudioOutcome::Kind::tapRefused);
    // The single 0 means the first chime had begun but no poll was counted for it.
    EXPECT_EQ(probe.report().polls, (std::vector<int>{0})) << "decided before any poll";
    // Looks once through pw-cli, without the retries of noProbeStreamLeft(), and matches the name
    // anywhere in the listing.
    const std::string listed =
        listening::testing::runCommand({"pw-cli", "ls", "Node"}, {}, folder_);
    EXPECT_EQ(listed.find("call-audio-check"), std::string::npos) << listed;
    EXPECT_TRUE(noProbeStreamLeft());
}

}  // namespace
}  // namespace dorediz::onboarding
