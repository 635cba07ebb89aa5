#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>

#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/Extension/CameraProviderSource.h"
#include "camera-extension/Extension/CameraSystemWithLoopback.h"
#include "camera-extension/Extension/ExtensionServices.h"
#include "camera-extension/Extension/LoopbackCameraSink.h"
#include "camera-extension/tests/CameraTestSupport.h"
#include "camera-extension/tests/PipeWireRig.h"
#include "camera-extension/tests/ScriptedCameraSystem.h"
#include "platform/system/ManualClock.h"
#include "platform/video/ScriptedV4l2Device.h"

namespace dorediz::camera {
namespace {

using namespace std::chrono_literals;
using core::ActivityClient;
using testing::eventually;

struct CountedFrames final : StreamFrameSource {
    explicit CountedFrames(std::atomic<int>& running) : running_(running) {}
    void start() override { ++running_; }
    void stop() override { --running_; }
    void outputDidChange() override {}
    std::atomic<int>& running_;
};

// The service's provider on a scripted PipeWire side and a scripted loopback device, in
// virtual time. Reader news crosses the loopback output's own thread, so the tests wait for
// it to arrive.
class LoopbackFixture : public ::testing::Test {
  protected:
    static constexpr std::int32_t selfPid = 1;

    static void SetUpTestSuite() { ::setenv("DOREDIZ_LOG_STDERR", "1", 1); }

    LoopbackFixture()
        : activity_(ActivityStore::Options{folder_.path() / "activity.json", "412", 7, nullptr,
                                           written_.recorder()},
                    clock_),
          services_(
              folder_.path() / "config.json", activity_, std::string("412"),
              [] { return core::CameraAccessResponder::Authorization::authorized; },
              [](std::function<void(bool)> done) { done(true); }, clock_) {}

    ~LoopbackFixture() override {
        provider_.reset();
        system_.reset();
        sink_.reset();
    }

    void start(platform::ScriptedV4l2Device::Script script =
                   platform::ScriptedV4l2Device::loopbackDevice(),
               bool present = true) {
        device_ = std::make_unique<platform::ScriptedV4l2Device>(script, clock_);
        if (present) {
            plugIn();
        }
        LoopbackCameraSink::Options options;
        options.io = device_.get();
        options.sysfsClass = folder_.path() / "sys";
        options.holders = [this](const std::string& path) {
            EXPECT_EQ(path, "/dev/video7");
            std::lock_guard lock(mutex_);
            return holders_;
        };
        options.identity = [](std::int32_t pid) {
            return std::optional<std::string>("/usr/bin/reader-" + std::to_string(pid));
        };
        options.selfPid = selfPid;
        sink_ = std::make_unique<LoopbackCameraSink>(std::move(options), clock_);
        system_ = std::make_unique<CameraSystemWithLoopback>(node_, *sink_);
        provider_ = std::make_unique<CameraProviderSource>(
            *system_, services_, activity_,
            [this](CameraStreamSource&) { return std::make_unique<CountedFrames>(running_); },
            clock_);
        sink_->start();
        settle();
    }
    void plugIn() {
        std::filesystem::create_directories(folder_.path() / "sys" / "video7");
        std::ofstream(folder_.path() / "sys" / "video7" / "name") << "Dorediz Camera\n";
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            sink_->flush();
            provider_->clientQueue().sync([] {});
            activity_.flush();
        }
    }
    void advance(platform::Clock::Duration by) {
        clock_.advance(by);
        settle();
    }
    void holders(std::vector<std::int32_t> pids) {
        std::lock_guard lock(mutex_);
        holders_ = std::move(pids);
    }
    // Waits for the streaming count the device source reaches once the news has arrived.
    // The news may land after a settling and before the count is looked at, so what the
    // count's change sets off (the activity document) is settled again before returning.
    bool streaming(int count) {
        const bool reached = eventually(
            [&] {
                settle();
                return provider_->deviceSource().streamingCounter() == count;
            },
            10s);
        settle();
        return reached;
    }
    core::ActivityDocument lastDocument() {
        auto documents = written_.take();
        EXPECT_FALSE(documents.empty());
        return documents.empty() ? core::ActivityDocument{} : documents.back();
    }

    testing::TempFolder folder_;
    platform::ManualClock clock_;
    testing::WrittenDocuments written_;
    ActivityStore activity_;
    ExtensionServices services_;
    testing::ScriptedCameraSystem node_;
    std::unique_ptr<platform::ScriptedV4l2Device> device_;
    std::mutex mutex_;
    std::vector<std::int32_t> holders_;
    std::atomic<int> running_{0};
    std::unique_ptr<LoopbackCameraSink> sink_;
    std::unique_ptr<CameraSystemWithLoopback> system_;
    std::unique_ptr<CameraProviderSource> provider_;
};

using LoopbackSinkTest = LoopbackFixture;

TEST_F(LoopbackSinkTest, AReaderStreamsLikeAnyClientAndTheNextOneStartsFromBlack) {
    start();
    ASSERT_EQ(sink_->devicePath(), "/dev/video7");
    written_.take();

    holders({selfPid, 4242});
    device_->setReaders(1);
    ASSERT_TRUE(streaming(1));
    EXPECT_EQ(running_, 1);
    auto document = lastDocument();
    EXPECT_TRUE(document.active);
    EXPECT_EQ(document.clientCount, 1);
    EXPECT_EQ(document.clients,
              (std::vector<ActivityClient>{{4242, std::string("/usr/bin/reader-4242")}}));

    // Frames reach the device while it is read.
    auto frame = core::PixelBuffer::create(1920, 1080);
    ASSERT_TRUE(frame);
    std::fill(frame->data(), frame->data() + frame->byteCount(), std::uint8_t(255));
    const std::uint64_t before = device_->output().writes;
    EXPECT_FALSE(system_->send(*frame, 0));
    EXPECT_EQ(device_->output().writes, before + 1);
    EXPECT_NEAR(device_->output().lastFrame.front(), 235, 3);  // white, after scaling

    holders({selfPid});
    device_->setReaders(0);
    ASSERT_TRUE(streaming(0));
    EXPECT_EQ(running_, 0);
    document = lastDocument();
    EXPECT_FALSE(document.active);
    EXPECT_TRUE(document.clients.empty());
    EXPECT_EQ(device_->output().lastFrame.front(), 16) << "the last picture must not linger";
    EXPECT_EQ(system_->send(*frame, 0), std::errc::resource_unavailable_try_again);
}

TEST_F(LoopbackSinkTest, NodeClientsAndReadersCountTogetherAndReadersOutliveTheDaemon) {
    start();
    node_.setClients({{7, 300, std::string("/usr/bin/browser")}});
    ASSERT_TRUE(streaming(1));
    holders({4242});
    device_->setReaders(1);
    ASSERT_TRUE(streaming(2));
    EXPECT_EQ(running_, 1) << "one frame source for the whole period";
    auto document = lastDocument();
    EXPECT_EQ(document.clientCount, 2);
    EXPECT_EQ(document.clients,
              (std::vector<ActivityClient>{{300, std::string("/usr/bin/browser")},
                                           {4242, std::string("/usr/bin/reader-4242")}}));

    // The PipeWire daemon goes away: its client has stopped, the reader still reads.
    node_.loseDevice();
    ASSERT_TRUE(streaming(1));
    EXPECT_EQ(running_, 1);
    document = lastDocument();
    EXPECT_EQ(document.clients,
              (std::vector<ActivityClient>{{4242, std::string("/usr/bin/reader-4242")}}));

    // A reader change after the loss does not bring the lost client back.
    holders({4242, 4343});
    device_->setReaders(2);
    ASSERT_TRUE(streaming(2));
    EXPECT_EQ(lastDocument().clients.size(), 2u);
    holders({});
    device_->setReaders(0);
    ASSERT_TRUE(streaming(0));
    EXPECT_EQ(running_, 0);
}

TEST_F(LoopbackSinkTest, ReadersTheDriverCountsButNoDescriptorShowsStillCount) {
    start();
    holders({selfPid, 4242});
    device_->setReaders(3);
    ASSERT_TRUE(streaming(3));
    const auto clients = lastDocument().clients;
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[0].pid, 4242);
    for (std::size_t i = 1; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i].pid, 0);
        EXPECT_FALSE(clients[i].signingID);
    }
}

TEST_F(LoopbackSinkTest, WithoutADeviceTheNodeWorksAloneUntilOneAppears) {
    start(platform::ScriptedV4l2Device::loopbackDevice(), false);
    EXPECT_FALSE(sink_->devicePath());
    node_.setClients({{7, 300, std::nullopt}});
    ASSERT_TRUE(streaming(1));
    auto frame = core::PixelBuffer::create(1280, 720);
    EXPECT_FALSE(system_->send(*frame, 0));
    EXPECT_EQ(node_.sent(), 1);
    EXPECT_EQ(device_->output().writes, 0u);

    plugIn();
    advance(LoopbackCameraSink::searchInterval - 1ms);
    EXPECT_FALSE(sink_->devicePath());
    advance(1ms);
    EXPECT_EQ(sink_->devicePath(), "/dev/video7");
    EXPECT_EQ(provider_->deviceSource().streamingCounter(), 1);
}

TEST_F(LoopbackSinkTest, AnOlderDriversReadersAreTheProcessesHoldingTheDevice) {
    auto script = platform::ScriptedV4l2Device::loopbackDevice();
    script.usageEvents = false;
    start(script);
    ASSERT_EQ(sink_->devicePath(), "/dev/video7");
    EXPECT_EQ(provider_->deviceSource().streamingCounter(), 0);

    holders({selfPid, 77});
    advance(LoopbackCameraSink::holdersInterval);
    EXPECT_EQ(provider_->deviceSource().streamingCounter(), 1);
    EXPECT_EQ(lastDocument().clients,
              (std::vector<ActivityClient>{{77, std::string("/usr/bin/reader-77")}}));
    holders({});
    advance(LoopbackCameraSink::holdersInterval);
    EXPECT_EQ(provider_->deviceSource().streamingCounter(), 0);
}

TEST_F(LoopbackSinkTest, AnUnpluggedDeviceTakesItsReadersAndIsLookedForAgain) {
    start();
    holders({4242});
    device_->setReaders(1);
    ASSERT_TRUE(streaming(1));
    ::testing::internal::CaptureStderr();
    device_->unplug();
    ASSERT_TRUE(streaming(0));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Lost loopback device /dev/video7"), std::string::npos) << log;
    EXPECT_FALSE(sink_->devicePath());
    EXPECT_EQ(running_, 0);
}

TEST_F(LoopbackSinkTest, FramesGoToEverySinkSomeoneReads) {
    start();
    auto frame = core::PixelBuffer::create(1280, 720);
    ASSERT_TRUE(frame);
    const std::error_code nobody = std::make_error_code(std::errc::resource_unavailable_try_again);
    const std::error_code broken = std::make_error_code(std::errc::io_error);
    struct Case {
        const char* what;
        bool nodeClient;
        bool reader;
        std::error_code nodeResult;
        std::error_code expected;
        int nodeSends;
        int loopbackWrites;
    };
    const Case cases[] = {
        {"nobody", false, false, {}, nobody, 0, 0},
        {"node only", true, false, {}, {}, 1, 0},
        {"reader only: the node is not asked", false, true, broken, {}, 0, 1},
        {"both, the node's consumer is slow", true, true, nobody, {}, 1, 1},
        {"both, the node fails", true, true, broken, broken, 1, 1},
    };
    for (const Case& c : cases) {
        node_.setClients(c.nodeClient ? std::vector<VirtualCameraSystem::Client>{{7, 300, {}}}
                                      : std::vector<VirtualCameraSystem::Client>{});
        holders({4242});
        device_->setReaders(c.reader ? 1 : 0);
        ASSERT_TRUE(streaming(int(c.nodeClient) + int(c.reader))) << c.what;
        node_.setSendResult(c.nodeResult);
        const int sends = node_.sent();
        const std::uint64_t writes = device_->output().writes;
        EXPECT_EQ(system_->send(*frame, 0), c.expected) << c.what;
        EXPECT_EQ(node_.sent() - sends, c.nodeSends) << c.what;
        EXPECT_EQ(device_->output().writes - writes, std::uint64_t(c.loopbackWrites)) << c.what;
    }
}

}  // namespace
}  // namespace dorediz::camera
