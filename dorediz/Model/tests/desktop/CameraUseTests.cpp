// Which cameras run elsewhere: PipeWire video sources made by GStreamer and by our own camera
// node, consumed by real PipeWire clients; the snapshot's renewal in virtual time.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <atomic>
#include <memory>

#include "dorediz/Model/CameraUse.h"
#include "dorediz/Model/tests/desktop/GstLaunch.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/Eventually.h"
#include "platform/video/PipeWireCamera.h"

namespace dorediz::model {
namespace {

using platform::testing::eventually;

using dorediz::testing::GstLaunch;

// With mode=provide the sink offers a node of its own for others to link to. The node name given
// here is the one the tests look for, with "pipewire:" in front.
QStringList source(const QString& name) {
    return {"videotestsrc", "is-live=true", "!",
            "video/x-raw,format=BGRx,width=320,height=240,framerate=30/1", "!", "pipewiresink",
            "mode=provide",
            "stream-properties=props,media.class=Video/Source,media.role=Camera,node.name=" + name +
                ",node.description=" + name};
}

// The caps have to fit what the target offers, 320x240 for source() and 640x480 for our own node,
// or the pipeline doesn't negotiate and the camera is never consumed.
QStringList consumer(const QString& target, int width, int height) {
    return {"pipewiresrc", "target-object=" + target, "!",
            QStringLiteral("video/x-raw,width=%1,height=%2").arg(width).arg(height), "!",
            "fakesink"};
}

// A fresh scan at each call, with no snapshot in between; this process's pid is passed along so
// that its own part can be told from that of other processes.
std::set<std::string> heldNow() {
    return CameraUse::busy(CameraUse::devices(), "/proc", std::int32_t(::getpid()));
}

bool listed(const std::string& uid) {
    const auto devices = CameraUse::devices();
    return std::any_of(devices.begin(), devices.end(),
                       [&](const CameraDevice& d) { return d.uid == uid; });
}

class CameraUseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the cases below can count on
        // the daemon's socket and gst-launch-1.0.
        if (QStandardPaths::findExecutable("gst-launch-1.0").isEmpty() ||
            !std::getenv("XDG_RUNTIME_DIR") ||
            !std::filesystem::exists(std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) /
                                     "pipewire-0")) {
            GTEST_SKIP() << "needs a PipeWire daemon and GStreamer";
        }
    }
};

TEST_F(CameraUseTest, HoldsASourceOnlyWhileAnotherProcessConsumesIt) {
    GstLaunch camera(source("test-camera"));
    // The node shows up some time after gst-launch has started. Without this wait the check below
    // would pass merely because the camera isn't there yet.
    ASSERT_TRUE(eventually([] { return listed("pipewire:test-camera"); }));
    EXPECT_FALSE(heldNow().count("pipewire:test-camera"));
    {
        GstLaunch reader(consumer("test-camera", 320, 240));
        EXPECT_TRUE(eventually([] { return heldNow().count("pipewire:test-camera") == 1; }));
    }
    // The reader's destructor has stopped its process by now, while the camera itself still runs:
    // what has to go is the hold, not the device.
    EXPECT_TRUE(eventually([] { return heldNow().count("pipewire:test-camera") == 0; }));
}

TEST_F(CameraUseTest, NeverHoldsOurOwnCamera) {
    platform::PipeWireCamera::Description description;
    description.nodeName = "dorediz-camera";
    description.description = "Dorediz Camera";
    description.vendor = "Revudizer";
    description.deviceID = "7C1E2B3A-4F5D-4E6A-9B8C-0D1E2F3A4B5C";
    description.streamID = "test";
    description.sizes = {{640, 480}};
    std::atomic<bool> streaming{false};
    platform::PipeWireCamera::Events events;
    events.clientsChanged = [&](const auto& clients) { streaming = !clients.empty(); };
    platform::PipeWireCamera ours(description, events);
    ASSERT_FALSE(ours.connect());
    ASSERT_FALSE(ours.addStream());
    GstLaunch reader(consumer("dorediz-camera", 640, 480));
    // These two conditions give the empty set below its meaning: a foreign process really is
    // reading the node, and the node really is among the devices.
    ASSERT_TRUE(eventually([&] { return streaming.load(); }));
    ASSERT_TRUE(listed("pipewire:dorediz-camera"));
    // Asks for the whole set to be empty, so a camera in use elsewhere on the machine during the
    // run fails this too.
    EXPECT_TRUE(heldNow().empty());
}

TEST_F(CameraUseTest, OpenedWhenASecondCameraStartsWhileTheSettingsAreOpen) {
    GstLaunch a(source("camera-a"));
    GstLaunch b(source("camera-b"));
    ASSERT_TRUE(eventually([] { return listed("pipewire:camera-a") && listed("pipewire:camera-b"); }));
    auto readerA = std::make_unique<GstLaunch>(consumer("camera-a", 320, 240));
    ASSERT_TRUE(eventually([] { return heldNow().count("pipewire:camera-a") == 1; }));
    CameraUse use;
    // The first call with the settings open only records what is held. Camera A was already
    // running, so it doesn't count as opened.
    EXPECT_FALSE(use.openedSinceSettings(true, heldNow()));
    {
        GstLaunch readerB(consumer("camera-b", 320, 240));
        ASSERT_TRUE(eventually([] { return heldNow().count("pipewire:camera-b") == 1; }));
        EXPECT_TRUE(use.openedSinceSettings(true, heldNow()));
    }
    ASSERT_TRUE(eventually([] { return heldNow().count("pipewire:camera-b") == 0; }));
    // With B gone only A is left, which was there from the start, so the answer falls back to
    // false.
    EXPECT_FALSE(use.openedSinceSettings(true, heldNow()));
    // A stops and starts again while the settings stay open.
    readerA.reset();
    ASSERT_TRUE(eventually([] { return heldNow().empty(); }));
    // This call matters for the next step: it lets the object see the empty set, and so A counts
    // as newly opened when it comes back.
    EXPECT_FALSE(use.openedSinceSettings(true, heldNow()));
    readerA = std::make_unique<GstLaunch>(consumer("camera-a", 320, 240));
    ASSERT_TRUE(eventually([] { return heldNow().count("pipewire:camera-a") == 1; }));
    EXPECT_TRUE(use.openedSinceSettings(true, heldNow()));
    // Closing resets.
    EXPECT_FALSE(use.openedSinceSettings(false, heldNow()));
    // After the call with false, this one records afresh: A is held at this moment and is again no
    // news.
    EXPECT_FALSE(use.openedSinceSettings(true, heldNow()));
}

TEST(CameraUseScanner, RenewsTheSnapshotEveryHalfSecondWhileAsked) {
    platform::ManualClock clock;
    std::atomic<int> scans{0};
    std::atomic<int> busy{0};
    CameraUseScanner scanner(
        [&] {
            ++scans;
            return busy.load() ? std::set<std::string>{"A"} : std::set<std::string>{};
        },
        clock);
    // The first ask scans at once.
    EXPECT_TRUE(scanner.held().empty());
    EXPECT_EQ(scans.load(), 1);
    busy = 1;
    EXPECT_TRUE(scanner.held().empty()) << "answers from the snapshot";
    EXPECT_EQ(scans.load(), 1);
    // One millisecond short of the half second nothing may be scanned; the next millisecond
    // completes it.
    clock.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(scans.load(), 1);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return scans.load() == 2; }));
    // Polled apart from the count, because the scan function raises the count before it returns
    // its result. These calls are also the last asks, at 500 ms of virtual time.
    ASSERT_TRUE(eventually([&] { return scanner.held() == std::set<std::string>{"A"}; }));
    // Four more renewals reach two seconds past the last ask; then the renewal stops and the
    // next ask starts afresh.
    for (int i = 0; i < 4; ++i) {
        const int before = scans.load();
        clock.advance(std::chrono::milliseconds(500));
        // Each renewal must have run before the clock moves on. The four fall at 1000, 1500, 2000
        // and 2500 ms, the last one two seconds after the last ask at 500 ms.
        ASSERT_TRUE(eventually([&] { return scans.load() == before + 1; }));
    }
    const int stopped = scans.load();
    // Five seconds would hold ten more renewals if the scanner were still at work.
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(scans.load(), stopped);
    busy = 0;
    // The last snapshot still said "A", so an empty answer proves that the ask after a pause scans
    // first and doesn't hand out the old result.
    EXPECT_TRUE(scanner.held().empty()) << "a fresh scan after the pause";
    EXPECT_EQ(scans.load(), stopped + 1);
}

}  // namespace
}  // namespace dorediz::model
