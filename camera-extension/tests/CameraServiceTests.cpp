#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "camera-extension/tests/CameraTestSupport.h"
#include "camera-extension/tests/PipeWireRig.h"

namespace dorediz::camera {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;

// The service itself, run against a private PipeWire daemon and consumed by real clients.
class CameraServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::PipeWireRig::available()) {
            GTEST_SKIP() << "pipewire, wireplumber or pw-cli is not installed";
        }
        rig_.emplace(folder_.path() / "pw");
        env_ = rig_->env();
        env_["DOREDIZ_CONTROL_FOLDER"] = (folder_.path() / "control").string();
        // The service's own runtime folder: its instance lock is per folder.
        env_["DOREDIZ_RUNTIME_FOLDER"] = (folder_.path() / "runtime").string();
        env_["DOREDIZ_LOG_STDERR"] = "1";
        // The service streams the camera: a synthetic one with a moving pattern.
        if (namesSyntheticCameras()) {
            env_["DOREDIZ_SYNTHETIC_CAMERAS"] = "synthetic:pattern";
        } else {
            env_.erase("DOREDIZ_SYNTHETIC_CAMERAS");
        }
        if (daemonFirst()) {
            ASSERT_TRUE(rig_->start()) << "the PipeWire daemon did not come up";
        }
        prepareService();
        if (HasFatalFailure()) {
            return;
        }
        service_ = ChildProcess({DOREDIZ_CAMERA_EXECUTABLE}, env_, folder_.path() / "service.log");
        ASSERT_TRUE(service_.running());
    }
    virtual bool daemonFirst() const { return true; }
    // Last words on the service's environment before it starts.
    virtual void prepareService() {}
    virtual bool namesSyntheticCameras() const { return true; }
    void TearDown() override {
        if (service_.running()) {
            EXPECT_EQ(service_.stop(SIGTERM), 0) << "the service must stop cleanly";
        }
        if (rig_) {
            rig_->stop();
        }
    }

    bool nodeListed() {
        return rig_->nodes(folder_.path()).find("node.name = \"dorediz-camera\"") !=
               std::string::npos;
    }
    std::optional<nlohmann::json> activity() {
        std::ifstream in(folder_.path() / "control" / "activity.json");
        if (!in) {
            return std::nullopt;
        }
        nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
        if (document.is_discarded()) {
            return std::nullopt;
        }
        return document;
    }
    // The first document that satisfies `wanted` within `limit`.
    template <typename Wanted>
    std::optional<nlohmann::json> awaitActivity(Wanted wanted, std::chrono::milliseconds limit) {
        std::optional<nlohmann::json> found;
        eventually(
            [&] {
                auto document = activity();
                if (document && wanted(*document)) {
                    found = std::move(document);
                    return true;
                }
                return false;
            },
            limit);
        return found;
    }
    ChildProcess consumer(int width, int height, int frames, const std::string& name) {
        return ChildProcess(
            {"gst-launch-1.0", "-v", "pipewiresrc", "target-object=dorediz-camera",
             "num-buffers=" + std::to_string(frames), "!",
             "video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height),
             "!", "fakesink", "silent=false"},
            env_, folder_.path() / (name + ".log"));
    }
    static int buffersOf(const std::string& log, std::size_t bytes) {
        const std::string mark = "(" + std::to_string(bytes) + " bytes";
        int count = 0;
        for (std::size_t at = log.find(mark); at != std::string::npos;
             at = log.find(mark, at + 1)) {
            ++count;
        }
        return count;
    }

    testing::TempFolder folder_;
    std::optional<testing::PipeWireRig> rig_;
    std::map<std::string, std::string> env_;
    ChildProcess service_;
};

TEST_F(CameraServiceTest, TheNodeIsListedWithItsNameAndRole) {
    ASSERT_TRUE(eventually([&] { return nodeListed(); }, 10s));
    const std::string nodes = rig_->nodes(folder_.path());
    for (const char* property : {"node.description = \"Dorediz Camera\"",
                                 "media.class = \"Video/Source\"", "media.role = \"Camera\""}) {
        EXPECT_NE(nodes.find(property), std::string::npos) << property << "\n" << nodes;
    }
    // The full properties carry the fixed device identifier and the vendor.
    const auto dump = nlohmann::json::parse(
        testing::runCommand({"pw-dump"}, rig_->env(), folder_.path()), nullptr, false);
    ASSERT_TRUE(dump.is_array());
    bool found = false;
    for (const auto& object : dump) {
        const auto props =
            object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
        if (props.value("node.name", "") == "dorediz-camera") {
            found = true;
            EXPECT_EQ(props.value("dorediz.device.id", ""), "7C1E2B3A-4F5D-4E6A-9B8C-0D1E2F3A4B5C");
            EXPECT_EQ(props.value("device.vendor.name", ""), "Revudizer");
        }
    }
    EXPECT_TRUE(found);
    // Launched and idle: the document says so, with the service's identity.
    const auto document = awaitActivity([](const nlohmann::json&) { return true; }, 5s);
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["active"], false);
    EXPECT_EQ((*document)["extension"]["pid"], service_.pid());
}

TEST_F(CameraServiceTest, AConsumerGetsSixtyFramesAndTheDocumentFollowsIt) {
    ASSERT_TRUE(eventually([&] { return nodeListed(); }, 10s));
    ChildProcess gst = consumer(1280, 720, 60, "gst");
    ASSERT_TRUE(gst.running());

    auto active =
        awaitActivity([](const nlohmann::json& d) { return d.value("active", false); }, 10s);
    ASSERT_TRUE(active) << gst.output();
    nlohmann::json document = *active;
    EXPECT_EQ(document["clientCount"], 1);
    ASSERT_EQ(document["clients"].size(), 1u);
    EXPECT_EQ(document["clients"][0]["pid"], gst.pid());
    EXPECT_NE(document["clients"][0].value("signingID", "").find("gst-launch-1.0"),
              std::string::npos);
    EXPECT_EQ(document["format"], (nlohmann::json{{"width", 1280}, {"height", 720}}));

    ASSERT_EQ(gst.wait(20s), 0) << gst.output();
    const auto exited = std::chrono::steady_clock::now();
    EXPECT_EQ(buffersOf(gst.output(), 1280u * 720u * 4u), 60) << gst.output();

    const auto inactive =
        awaitActivity([](const nlohmann::json& d) { return !d.value("active", true); }, 5s);
    ASSERT_TRUE(inactive);
    EXPECT_LE(std::chrono::steady_clock::now() - exited, 2s);
    document = *inactive;
    EXPECT_EQ(document["clientCount"], 0);
    EXPECT_TRUE(document["clients"].empty());
    EXPECT_FALSE(document.contains("format"));
}

// A consumer that asks no format (no caps, no converter) gets the camera's default one, the
// first size at its default rate, at once. It names its media type: a stream without formats
// is otherwise classed as unknown media, and the session manager links no such stream to a
// video node before the camera is ever asked.
TEST_F(CameraServiceTest, AConsumerThatLeavesTheFormatOpenGetsTheDefaultFormat) {
    ASSERT_TRUE(eventually([&] { return nodeListed(); }, 10s));
    ChildProcess gst({"gst-launch-1.0", "-v", "pipewiresrc", "target-object=dorediz-camera",
                      "num-buffers=10", "stream-properties=props,media.type=Video", "!",
                      "fakesink", "silent=false"},
                     env_, folder_.path() / "open.log");
    ASSERT_EQ(gst.wait(20s), 0) << gst.output();
    EXPECT_NE(gst.output().find("width=(int)1920, height=(int)1080, framerate=(fraction)30/1"),
              std::string::npos)
        << gst.output();
    EXPECT_EQ(buffersOf(gst.output(), 1920u * 1080u * 4u), 10) << gst.output();
}

// A stop while a client streams: the document says inactive, with no clients, and stays so.
TEST_F(CameraServiceTest, StoppingWhileAClientStreamsLeavesTheDocumentInactive) {
    ASSERT_TRUE(eventually([&] { return nodeListed(); }, 10s));
    ChildProcess gst = consumer(640, 360, 100000, "gst");
    ASSERT_TRUE(awaitActivity(
        [](const nlohmann::json& d) { return d.value("active", false) && d["clientCount"] == 1; },
        10s))
        << gst.output();
    EXPECT_EQ(service_.stop(SIGTERM), 0) << "the service must stop cleanly";
    const auto document = activity();
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["active"], false) << document->dump();
    EXPECT_EQ((*document)["clientCount"], 0);
    EXPECT_TRUE((*document).value("clients", nlohmann::json::array()).empty());
}

// A second service of the same user is refused before it publishes or writes anything.
TEST_F(CameraServiceTest, ASecondServiceIsRefusedAndTheFirstStreamsOn) {
    ASSERT_TRUE(eventually([&] { return nodeListed(); }, 10s));
    ChildProcess gst = consumer(640, 360, 100000, "gst");
    ASSERT_TRUE(
        awaitActivity([](const nlohmann::json& d) { return d.value("active", false); }, 10s))
        << gst.output();
    ChildProcess second({DOREDIZ_CAMERA_EXECUTABLE}, env_, folder_.path() / "second.log");
    EXPECT_EQ(second.wait(10s), 1);
    EXPECT_NE(second.output().find("another camera service is already running (pid " +
                                   std::to_string(service_.pid()) + ")"),
              std::string::npos)
        << second.output();
    const std::string nodes = rig_->nodes(folder_.path());
    std::size_t count = 0;
    for (auto at = nodes.find("node.name = \"dorediz-camera\""); at != std::string::npos;
         at = nodes.find("node.name = \"dorediz-camera\"", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << nodes;
    const auto document = activity();
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["active"], true);
    EXPECT_EQ((*document)["extension"]["pid"], service_.pid());
}

// A PipeWire node has one format for all its links (0.3 has no video scaler in the daemon), so
// a consumer that wants another size scales on its side, as GStreamer's videoscale does; one
// that insists on another size is refused, and the others stream on.
TEST_F(CameraServiceTest, TwoConsumersAtDifferentSizesAtOnceAndOneInsistingIsRefused) {
    if (testing::runCommand({"gst-inspect-1.0", "videoscale"}, env_, folder_.path())
            .find("Factory Details") == std::string::npos) {
        GTEST_SKIP() << "GStreamer's videoscale (gstreamer1.0-plugins-base) is not installed";
    }
    ASSERT_TRUE(eventually([&] { return nodeListed(); }, 10s));
    ChildProcess gst = consumer(1280, 720, 150, "gst");
    ASSERT_TRUE(eventually(
        [&] {
            const auto document = activity();
            return document && (*document)["active"] == true;
        },
        10s));
    ChildProcess ours({DOREDIZ_CAMERA_CONSUMER, "--size", "1280x720", "--frames", "30"}, env_,
                      folder_.path() / "ours.log");
    nlohmann::json both;
    ASSERT_TRUE(eventually(
        [&] {
            const auto document = activity();
            if (document && (*document)["clientCount"] == 2) {
                both = *document;
                return true;
            }
            return false;
        },
        10s));
    std::vector<int> pids;
    for (const auto& client : both["clients"]) {
        pids.push_back(client["pid"]);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<int> expected{gst.pid(), ours.pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pids, expected) << both.dump();

    ChildProcess small({"gst-launch-1.0", "-v", "pipewiresrc", "target-object=dorediz-camera",
                        "num-buffers=20", "!", "videoscale", "!",
                        "video/x-raw,width=640,height=360", "!", "fakesink", "silent=false"},
                       env_, folder_.path() / "small.log");
    ASSERT_EQ(small.wait(20s), 0) << small.output();
    EXPECT_EQ(buffersOf(small.output(), 640u * 360u * 4u), 20) << small.output();

    ChildProcess insisting = consumer(640, 360, 10, "insisting");
    EXPECT_NE(insisting.wait(20s), 0) << insisting.output();
    EXPECT_NE(insisting.output().find("not-negotiated"), std::string::npos) << insisting.output();

    ASSERT_EQ(ours.wait(20s), 0) << ours.output();
    // The camera's moving pattern changes nearly every frame; the pacer may repeat a few.
    const std::string summary = ours.output();
    const auto at = summary.find("size=1280x720 rate=30/1 frames=30 changed=");
    ASSERT_NE(at, std::string::npos) << summary;
    const int changed =
        std::atoi(summary.c_str() + at + std::strlen("size=1280x720 rate=30/1 frames=30 changed="));
    EXPECT_GE(changed, 20) << summary;
    EXPECT_NE(summary.find("bytes=110592000"), std::string::npos) << summary;
    ASSERT_EQ(gst.wait(20s), 0) << gst.output();
    EXPECT_EQ(buffersOf(gst.output(), 1280u * 720u * 4u), 150);
}

TEST_F(CameraServiceTest, SurvivesTheDaemonRestarting) {
    ASSERT_TRUE(eventually([&] { return nodeListed(); }, 10s));
    rig_->stop();
    std::this_thread::sleep_for(300ms);  // the daemon stays away for a moment
    ASSERT_TRUE(rig_->start());
    ASSERT_TRUE(eventually([&] { return nodeListed(); }, 20s)) << service_.output();
    EXPECT_FALSE(service_.wait(0ms)) << "the service must still run";

    ChildProcess gst = consumer(640, 360, 10, "after-restart");
    ASSERT_EQ(gst.wait(20s), 0) << gst.output();
    EXPECT_EQ(buffersOf(gst.output(), 640u * 360u * 4u), 10);

    const std::string log = service_.output();
    EXPECT_NE(log.find("Lost device"), std::string::npos) << log;
}

// The machine's own cameras, as the service would see them: without DOREDIZ_SYNTHETIC_CAMERAS.
class CameraServiceWithoutNamedCamerasTest : public CameraServiceTest {
  protected:
    void SetUp() override {
        if (std::getenv("DOREDIZ_SYNTHETIC_CAMERAS") != nullptr) {
            GTEST_SKIP() << "DOREDIZ_SYNTHETIC_CAMERAS is set in the test's environment";
        }
        CameraServiceTest::SetUp();
    }
    bool namesSyntheticCameras() const override { return false; }
};

TEST_F(CameraServiceWithoutNamedCamerasTest, AMachineWithNoCameraStreamsTheTestPattern) {
    if (std::filesystem::exists("/dev/video0")) {
        GTEST_SKIP() << "this machine has a camera";
    }
    ASSERT_TRUE(eventually([&] { return nodeListed(); }, 10s));
    ChildProcess ours({DOREDIZ_CAMERA_CONSUMER, "--size", "1280x720", "--frames", "30"}, env_,
                      folder_.path() / "ours.log");
    ASSERT_EQ(ours.wait(20s), 0) << ours.output();
    // A moving picture, not the still "no camera" frame.
    const std::string summary = ours.output();
    const std::size_t at = summary.find("size=1280x720 rate=30/1 frames=30 changed=");
    ASSERT_NE(at, std::string::npos) << summary;
    EXPECT_GE(
        std::atoi(summary.c_str() + at + std::strlen("size=1280x720 rate=30/1 frames=30 changed=")),
        20)
        << summary;
    const std::string log = service_.output();
    EXPECT_NE(log.find("No camera found: streaming the test pattern until one is plugged in."),
              std::string::npos)
        << log;
}

class CameraServiceBeforeTheDaemonTest : public CameraServiceTest {
  protected:
    bool daemonFirst() const override { return false; }
};

TEST_F(CameraServiceBeforeTheDaemonTest, AddsTheDeviceOnceTheDaemonAnswers) {
    // Without a daemon the service keeps trying, and keeps its document meanwhile.
    ASSERT_TRUE(eventually(
        [&] {
            return service_.output().find("Failed to add device (retrying in 2 s)") !=
                   std::string::npos;
        },
        10s))
        << service_.output();
    const auto launched = awaitActivity([](const nlohmann::json&) { return true; }, 5s);
    ASSERT_TRUE(launched);
    EXPECT_EQ((*launched)["active"], false);

    ASSERT_TRUE(rig_->start());
    ASSERT_TRUE(eventually([&] { return nodeListed(); }, 15s)) << service_.output();
    const std::string log = service_.output();
    EXPECT_NE(log.find("Failed to add device (retrying in 1 s)"), std::string::npos) << log;
    EXPECT_NE(log.find("Added device after "), std::string::npos) << log;

    ChildProcess ours({DOREDIZ_CAMERA_CONSUMER, "--size", "960x540", "--frames", "15"}, env_,
                      folder_.path() / "ours.log");
    ASSERT_EQ(ours.wait(20s), 0) << ours.output();
    EXPECT_NE(ours.output().find("size=960x540 rate=30/1 frames=15"), std::string::npos)
        << ours.output();
}

}  // namespace
}  // namespace dorediz::camera

namespace dorediz::camera {
namespace {

// The background model on a share that stalls: a lease the test holds on the model file makes
// the service's open of it wait, as a read from a hung network share does, until the test
// lets go (or the kernel breaks the lease, 45 s on).
class CameraServiceOnAStalledModelTest : public CameraServiceTest {
  protected:
    void prepareService() override {
        namespace fs = std::filesystem;
        const fs::path installed =
            fs::path(DOREDIZ_CAMERA_EXECUTABLE).parent_path().parent_path() / "share" / "dorediz" / "models";
        const fs::path models = folder_.path() / "resources" / "models";
        fs::create_directories(models);
        for (const char* name : {"BackgroundB0.tflite", "BackgroundRun3.tflite"}) {
            fs::copy_file(installed / name, models / name);
        }
        env_["DOREDIZ_RESOURCES"] = (folder_.path() / "resources").string();
        // No compile marker yet: the service loads B0 as it starts.
        env_["DOREDIZ_CACHES_FOLDER"] = (folder_.path() / "caches").string();
        // The kernel tells the lease's holder of the open with SIGIO, which would end the test.
        std::signal(SIGIO, SIG_IGN);
        lease_ = ::open((models / "BackgroundB0.tflite").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(lease_, 0);
        ASSERT_EQ(::fcntl(lease_, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
    }
    void TearDown() override {
        CameraServiceTest::TearDown();
        if (lease_ >= 0) {
            ::close(lease_);
        }
    }
    // The service waits in its open of the model: the lease is being broken.
    bool openWaits() const { return ::fcntl(lease_, F_GETLEASE) != F_WRLCK; }

    int lease_ = -1;
};

TEST_F(CameraServiceOnAStalledModelTest, AStopEndsTheServiceWhileTheModelsReadHangs) {
    ASSERT_TRUE(eventually([&] { return openWaits(); }, 20s)) << service_.output();
    ::kill(service_.pid(), SIGTERM);
    // The exit's bounded wait for the load, with room for a slow teardown; the read still hangs.
    const std::optional<int> status = service_.wait(15s);
    ASSERT_TRUE(status) << "still running 15 s after SIGTERM: " << service_.output();
    EXPECT_EQ(*status, 0) << service_.output();
    EXPECT_TRUE(openWaits());
    const std::string log = service_.output();
    EXPECT_NE(log.find("still running 2000 ms into exit"), std::string::npos) << log;
}

}  // namespace
}  // namespace dorediz::camera
