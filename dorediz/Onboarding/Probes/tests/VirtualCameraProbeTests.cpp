// The virtual-camera probe against the real camera service over the synthetic camera, on a
// private PipeWire daemon and WirePlumber.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "camera-extension/tests/PipeWireRig.h"
#include "dorediz/Onboarding/Probes/VirtualCameraProbe.h"

namespace dorediz::onboarding {
namespace {

using camera::testing::ChildProcess;
using camera::testing::eventually;
using camera::testing::PipeWireRig;
using Kind = VirtualCameraProbe::StartResult::Kind;

// Gives each test its own daemon and folders. The camera service is not started in SetUp(), so a
// test can also look at a system without it.
class VirtualCameraProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PipeWireRig::available()) {
            GTEST_SKIP() << "pipewire, wireplumber or pw-cli is not installed";
        }
        // The process id keeps test processes running side by side apart; remove_all() then clears
        // what an earlier process with the same id left.
        folder_ = std::filesystem::temp_directory_path() /
                  ("dorediz-vcam-probe-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "control");
        std::filesystem::create_directories(folder_ / "runtime");
        std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
        rig_.emplace(folder_ / "pw");
        // The probe runs in this process and finds the private daemon through
        // PIPEWIRE_RUNTIME_DIR, set below. An inherited PIPEWIRE_REMOTE could name another daemon,
        // so it is removed.
        ASSERT_TRUE(rig_->start()) << "the PipeWire daemon did not come up";
        ::setenv("PIPEWIRE_RUNTIME_DIR", rig_->folder().c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
    }
    // GoogleTest calls this after a skipped or failed SetUp() too, hence the checks. The service
    // is a client of the daemon and goes first.
    void TearDown() override {
        if (service_.running()) {
            service_.stop(SIGTERM);
        }
        if (rig_) {
            rig_->stop();
        }
        // With an error code, a folder that can't be removed doesn't throw out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    void startCameraService() {
        auto env = rig_->env();
        env["DOREDIZ_CONTROL_FOLDER"] = (folder_ / "control").string();
        env["DOREDIZ_RUNTIME_FOLDER"] = (folder_ / "runtime").string();
        // Set only in the child's environment: the test process itself has no synthetic camera.
        env["DOREDIZ_SYNTHETIC_CAMERAS"] = "synthetic:pattern";
        service_ = ChildProcess({DOREDIZ_CAMERA_EXECUTABLE}, env, folder_ / "service.log");
        // Returns once the node is listed; a probe started earlier could find no device. On a
        // timeout the service's own output is printed.
        ASSERT_TRUE(eventually(
            [&] {
                return rig_->nodes(folder_).find("node.name = \"dorediz-camera\"") !=
                       std::string::npos;
            },
            std::chrono::seconds(10)))
            << service_.output();
    }

    std::filesystem::path folder_;
    std::optional<PipeWireRig> rig_;
    ChildProcess service_;
};

TEST_F(VirtualCameraProbeTest, TheCameraServicesNodeIsFoundAndPicturesComeAtMostAboutEightASecond) {
    startCameraService();
    const auto device = VirtualCameraProbe::device();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->node, "dorediz-camera");
    // An empty path marks a camera found as a PipeWire node; a loopback device carries its path
    // instead.
    EXPECT_TRUE(device->path.empty());

    VirtualCameraProbe probe;
    // Atomic because pictures arrive on another thread: they are counted even while this one
    // sleeps.
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    probe.onFrame = [&](const QImage& picture) {
        // Stored before the count goes up, so whoever sees frames above 0 also sees a width.
        width = picture.width();
        ++frames;
    };
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(probe.start().kind, Kind::started);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("VirtualCameraProbe: started on Dorediz Camera"), std::string::npos) << log;

    ASSERT_TRUE(eventually([&] { return frames > 0; }, std::chrono::seconds(10))) << service_.output();
    // Counting starts after the first picture, which keeps the start-up time out of the rate.
    const int before = frames;
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the window the rate is counted in
    const int counted = frames - before;
    probe.stop();
    EXPECT_GE(counted, 6) << "the synthetic camera streams at 30 frames a second";
    // 3 s / 0.12 s is 25 pictures, plus one for the edge of the window. Unthrottled, 30 a second
    // would give about 90 and fail here.
    EXPECT_LE(counted, 26) << "at most one picture per 0.12 s";
    EXPECT_GT(width, 0) << "a picture of the camera's own size";
}

TEST_F(VirtualCameraProbeTest, StoppingAProbeThatNeverRanDoesNothing) {
    // The service runs so that a camera is there to be found: the start below must give failed,
    // not noDevice.
    startCameraService();
    VirtualCameraProbe probe;
    int frames = 0;
    probe.onFrame = [&](const QImage&) { ++frames; };
    probe.stop();
    probe.stop();
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(probe.start().kind, Kind::failed) << "a stopped probe is never started again";
}

TEST_F(VirtualCameraProbeTest, WithoutTheCameraServiceItFindsNoDeviceAndLogsNothing) {
    // The private daemon hides only PipeWire cameras. A kernel loopback device belongs to the
    // machine and would still be found.
    if (VirtualCameraProbe::loopbackDevice()) {
        GTEST_SKIP() << "this machine has a loopback device named Dorediz Camera";
    }
    VirtualCameraProbe probe;
    ::testing::internal::CaptureStderr();
    const auto result = probe.start();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, (VirtualCameraProbe::StartResult{Kind::noDevice, {}}));
    EXPECT_EQ(log.find("VirtualCameraProbe"), std::string::npos) << log;
}

TEST_F(VirtualCameraProbeTest, TheLoopbackDeviceIsFoundWhenOnlyItExists) {
    const auto path = VirtualCameraProbe::loopbackDevice();
    if (!path) {
        GTEST_SKIP() << "no v4l2loopback device with the card \"Dorediz Camera\" on this machine";
    }
    // No camera service is started in this test, so the private daemon has no dorediz-camera node
    // and device() has to come up with the loopback path.
    const auto device = VirtualCameraProbe::device();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->path, *path);
}

}  // namespace
}  // namespace dorediz::onboarding
