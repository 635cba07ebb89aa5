// A recorded call's video folder filled by the camera service itself: the frame source of the
// camera service over a synthetic camera, on the same manual clock as the recorder, records
// the clean video while the recorder's lease names the call and publishes its monitor copy,
// which the recorder's feed writes. Both movies are read back with ffprobe.
#include <gtest/gtest.h>

#include "camera-extension/tests/FrameSourceRig.h"
#include "dorediz/Calls/Recording/CallRecorder.h"
#include "platform/media/tests/MovieProbe.h"
#include "platform/system/Defaults.h"

namespace dorediz::calls {
namespace {

namespace fs = std::filesystem;

class RecordedCallTest : public ::testing::Test, protected camera::testing::FrameSourceRig {};

TEST_F(RecordedCallTest, TheCameraServiceWritesTheCleanVideoAndTheFeedIntoTheCallsFolder) {
    platform::SyntheticCamera::Options options;
    options.maxFPS = 15;
    addCamera(options);
    const fs::path base = folder_.path();
    platform::Defaults defaults("com.revudizer.dorediz.tests", base / "defaults");
    defaults.set(CallRecorder::internalKey, true);
    defaults.set(CallRecorder::accountKey, "u1");
    CallRecorder::Environment recording;
    recording.defaults = &defaults;
    recording.clock = &clock_;
    recording.root = base / "dorediz-calls";
    recording.page = base / "page";
    recording.overlayChannel = base / "overlay.frame";
    recording.showFolder = [](const fs::path&) {};
    CallRecorder recorder(std::move(recording));
    recorder.accountChanged("u1");
    ASSERT_TRUE(recorder.isOn());

    recorder.callStarted(model::Properties{{"app", "zoom"}, {"appName", "Zoom"}}, model::Properties::array());
    const fs::path video = recorder.recordFolder().value_or(fs::path{}) / "video";
    ASSERT_TRUE(fs::is_directory(video));
    auto environment = this->environment();
    environment.callsFolder = base / "dorediz-calls";
    environment.monitorDirectory = base / "overlay-monitor";
    start(environment);
    // The monitor writer looks at the request every 3 s; then frames flow for a few seconds.
    // Every writer is done with each step before the next, so none drops a frame for being
    // busy however slow this machine is.
    run(6.0, 0.005, [&] { recorder.flush(); });
    recorder.finish(model::Properties::object());
    recorder.flushFinishedRecord();
    run(0.5, 0.005);
    source_.reset();  // ends the clean segment

    for (const char* movie : {"clean-1.mov", "feed-1.mov"}) {
        SCOPED_TRACE(movie);
        const media_testing::MovieProbe probe = media_testing::probeMovie(video / movie);
        ASSERT_TRUE(probe.ok) << probe.failure;
        EXPECT_EQ(probe.codecName, "hevc");
        EXPECT_GT(probe.decodedFrames, 10);
    }
    const media_testing::MovieProbe feed = media_testing::probeMovie(video / "feed-1.mov");
    EXPECT_LE(std::max(feed.width, feed.height), 480) << "the monitor's reduced copy";
    EXPECT_FALSE(fs::exists(base / "dorediz-calls" / "request.json")) << "the lease ends with the call";
    EXPECT_FALSE(fs::exists(base / "overlay-monitor" / "request.json"));
}

}  // namespace
}  // namespace dorediz::calls
