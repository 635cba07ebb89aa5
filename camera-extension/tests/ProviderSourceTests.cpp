/*
 * Tests how the camera provider registers its device and stream, retries after failures, and
 * tracks formats and streaming clients. Each fixture test scripts failures or clients on a fake
 * camera system, lets the queues run through settle() or moves virtual time with advance(), and
 * then checks call counts, announcements, captured log text or written activity documents. start()
 * builds the provider, so it has to come before any of the other helpers. Both fixture names are
 * aliases of one class, so provider and device tests share the same setup.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "DoredizCore/Control/ControlConfig.h"
#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/Extension/CameraProviderSource.h"
#include "camera-extension/Extension/ExtensionServices.h"
#include "camera-extension/tests/CameraTestSupport.h"
#include "camera-extension/tests/ScriptedCameraSystem.h"
#include "platform/system/ManualClock.h"

namespace dorediz::camera {
namespace {

using namespace std::chrono_literals;
using core::ActivityDocument;

// A frame source that only counts what the device does with it.
struct CountingFrameSource final : StreamFrameSource {
    // Both counters belong to the fixture, so they outlive the frame source and can be read after
    // the device has dropped it.
    explicit CountingFrameSource(std::atomic<int>& created, std::atomic<int>& stopped)
        : stopped_(stopped) {
        ++created;
    }
    void start() override {}
    void stop() override { ++stopped_; }
    void outputDidChange() override { ++outputChanges; }
    std::atomic<int>& stopped_;
    std::atomic<int> outputChanges{0};
};

// The provider with its device and stream, on a scripted system and virtual time.
class ProviderFixture : public ::testing::Test {
  protected:
    // The log tests read messages through gtest's stderr capture, so the variable is set before
    // the suite's first fixture is built.
    static void SetUpTestSuite() { ::setenv("DOREDIZ_LOG_STDERR", "1", 1); }

    // Both camera access callbacks answer on the spot, the first with authorized and the second
    // with true, so no test waits for a user's decision.
    ProviderFixture()
        : activity_(ActivityStore::Options{folder_.path() / "activity.json", "412", 7, nullptr,
                                           written_.recorder()},
                    clock_),
          services_(
              folder_.path() / "config.json", activity_, std::string("412"),
              [] { return core::CameraAccessResponder::Authorization::authorized; },
              [](std::function<void(bool)> done) { done(true); }, clock_) {}

    // The failures are scripted before the provider is built, because building it is what sets off
    // the first attempt to add the device.
    void start(int deviceFailures = 0) {
        system_.failDevice(deviceFailures);
        provider_ = std::make_unique<CameraProviderSource>(
            system_, services_, activity_,
            [this](CameraStreamSource&) {
                return std::make_unique<CountingFrameSource>(created_, stopped_);
            },
            clock_);
    }
    // Lets the client queue and the store run what is queued, twice over for work that
    // queues more work.
    void settle() {
        // An empty sync returns after the work queued ahead of it. Further rounds catch work that
        // one stage hands to a stage already passed, such as a client change that leads to another
        // document. Needs a provider, so start() must have run.
        for (int i = 0; i < 3; ++i) {
            provider_->retryQueue().sync([] {});
            provider_->clientQueue().sync([] {});
            activity_.flush();
        }
    }
    // Moves the clock first and then drains the queues, so that whatever became due has run by the
    // time the caller checks.
    void advance(platform::Clock::Duration by) {
        clock_.advance(by);
        settle();
    }
    CameraDeviceSource& device() { return provider_->deviceSource(); }
    CameraStreamSource& stream() { return device().streamSource(); }

    // Declaration order matters here. activity_ and services_ are built from the folder, clock and
    // recorder above them, and provider_ comes last so that it is destroyed first, while the
    // system, the services and the counters its frame sources refer to still exist.
    testing::TempFolder folder_;
    platform::ManualClock clock_;
    testing::WrittenDocuments written_;
    ActivityStore activity_;
    ExtensionServices services_;
    testing::ScriptedCameraSystem system_;
    std::atomic<int> created_{0};
    std::atomic<int> stopped_{0};
    std::unique_ptr<CameraProviderSource> provider_;
};

// The delay is two to the power of the attempt, in seconds: attempt 5 gives 32, while attempt 6
// would give 64 and is held at 60. The 40 checks that a large exponent stays at the cap, and the
// -1 that a negative attempt counts as the first.
TEST(RetryDelayTest, DoublesUpToSixtySeconds) {
    const std::pair<std::int64_t, int> cases[] = {{0, 1},  {1, 2},  {2, 4},  {3, 8},   {4, 16},
                                                  {5, 32}, {6, 60}, {7, 60}, {40, 60}, {-1, 1}};
    for (auto [attempt, seconds] : cases) {
        EXPECT_EQ(CameraProviderSource::retryDelay(attempt), std::chrono::seconds(seconds))
            << attempt;
    }
}

using ProviderSourceTest = ProviderFixture;

TEST_F(ProviderSourceTest, DeviceAddedAtOnceLogsNothing) {
    ::testing::internal::CaptureStderr();
    // The capture is already on, since building the provider may log. Success at the first try is
    // silent; the message about an added device is expected only after retries.
    start();
    settle();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(system_.addDeviceCalls(), 1);
    EXPECT_EQ(log.find("device"), std::string::npos) << log;
    EXPECT_EQ(system_.addStreamCalls(), 1);
    EXPECT_TRUE(device().streamRegistered());
}

TEST_F(ProviderSourceTest, ThreeFailuresThenSuccess) {
    ::testing::internal::CaptureStderr();
    // Call 1 fails at time zero, calls 2 and 3 fail after 1 s and 2 s more, and call 4 succeeds
    // after another 4 s, at 7 s in total.
    start(3);
    settle();
    for (auto [wait, calls] : {std::pair{1s, 2}, {2s, 3}, {4s, 4}}) {
        // Stopping one millisecond short proves that the retry isn't early; the last millisecond
        // proves that it isn't late.
        advance(wait - 1ms);
        EXPECT_EQ(system_.addDeviceCalls(), calls - 1) << "retried early";
        advance(1ms);
        ASSERT_EQ(system_.addDeviceCalls(), calls);
    }
    settle();
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (const char* line : {"Failed to add device (retrying in 1 s): Connection refused",
                             "Failed to add device (retrying in 2 s): Connection refused",
                             "Failed to add device (retrying in 4 s): Connection refused",
                             "Added device after 3 retries"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_NE(log.find("[com.revudizer.dorediz.Extension:camera]"), std::string::npos);
    // The stream follows the device.
    EXPECT_TRUE(device().streamRegistered());
}

TEST_F(ProviderSourceTest, FromTheSeventhFailureEveryRetryWaitsSixtySeconds) {
    // A hundred scripted failures are more than the test uses up, so no attempt succeeds.
    start(100);
    settle();
    // These waits add up to 63 s and bring the calls from 1 to 7. The seventh failure is the first
    // to be followed by the capped delay.
    for (int seconds : {1, 2, 4, 8, 16, 32}) {
        const int calls = system_.addDeviceCalls();
        advance(std::chrono::seconds(seconds));
        ASSERT_EQ(system_.addDeviceCalls(), calls + 1);
    }
    for (int i = 0; i < 3; ++i) {
        const int calls = system_.addDeviceCalls();
        advance(59s);
        EXPECT_EQ(system_.addDeviceCalls(), calls);
        advance(1s);
        ASSERT_EQ(system_.addDeviceCalls(), calls + 1);
    }
}

TEST_F(ProviderSourceTest, ALostDeviceIsAddedAgainAndItsClientsStop) {
    start();
    settle();
    system_.setClients({{1, 100, std::nullopt}});
    settle();
    EXPECT_EQ(device().streamingCounter(), 1);

    // Scripted before the loss, so that the immediate second attempt fails and the state without a
    // device can be observed.
    system_.failDevice(1);
    system_.loseDevice();
    settle();
    // No time has passed: the first attempt after a loss is made at once, and only its failure
    // starts the delays, again from 1 s.
    ASSERT_EQ(system_.addDeviceCalls(), 2);
    EXPECT_EQ(device().streamingCounter(), 0);
    EXPECT_EQ(stopped_, 1);
    EXPECT_FALSE(device().streamRegistered());
    advance(1s);
    ASSERT_EQ(system_.addDeviceCalls(), 3);
    EXPECT_TRUE(device().streamRegistered());
    // One stream registration per device that was added; the failed attempt in between led to
    // none.
    EXPECT_EQ(system_.addStreamCalls(), 2);
}

TEST_F(ProviderSourceTest, PropertiesOfProviderDeviceAndStream) {
    // No settle() here: the properties have to be available without waiting for the registration
    // to finish.
    start();
    EXPECT_EQ(provider_->providerProperties({CameraProperty::providerManufacturer}).manufacturer,
              "Revudizer");
    // Only the properties asked for are filled in, so an empty request leaves the manufacturer
    // unset. The transport type below is checked the same way.
    EXPECT_FALSE(provider_->providerProperties({}).manufacturer);
    EXPECT_EQ(provider_->availableProperties(),
              CameraPropertySet{CameraProperty::providerManufacturer});
    EXPECT_TRUE(provider_->connect(1));

    const auto all = device().deviceProperties(device().availableProperties());
    EXPECT_EQ(all.transportType, "virtual");
    EXPECT_EQ(all.model, "Dorediz Camera");
    EXPECT_FALSE(device().deviceProperties({CameraProperty::deviceModel}).transportType);

    EXPECT_EQ(stream().name(), "Dorediz Camera.Video");
    const auto props = stream().streamProperties(stream().availableProperties());
    EXPECT_EQ(props.activeFormatIndex, 0);
    EXPECT_EQ(props.frameDuration, (MediaTime{1, 30}));
    EXPECT_EQ(props.maxFrameDuration, (MediaTime{1, 1}));
}

using DeviceSourceTest = ProviderFixture;

// Walks through a refused index, a change of format alone, a change of rate alone and a repeat of
// that rate. Whatever a request leaves out keeps its current value: format 2 stays at 30 fps, and
// the later rate applies to format 2.
TEST_F(DeviceSourceTest, FormatRequests) {
    start();
    settle();
    ::testing::internal::CaptureStderr();
    // Outside the catalogue: refused, nothing changes, nothing is recorded.
    auto error = stream().setStreamProperties({4, std::nullopt, std::nullopt});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Invalid active format index 4.");
    EXPECT_EQ(stream().currentChoice().index, 0);
    EXPECT_FALSE(device().ledger().pending());

    EXPECT_FALSE(stream().setStreamProperties({2, std::nullopt, std::nullopt}));
    OutputSelection selection = stream().outputSelection();
    EXPECT_EQ(selection.width, 960);
    EXPECT_EQ(selection.height, 540);
    EXPECT_EQ(selection.frameDuration, (MediaTime{1, 30}));

    EXPECT_FALSE(stream().setStreamProperties({std::nullopt, MediaTime{1, 15}, std::nullopt}));
    EXPECT_FALSE(stream().setStreamProperties({std::nullopt, MediaTime{1, 15}, std::nullopt}));
    // The capture also spans the refused request, so the check for Invalid below shows that a
    // refusal is reported through the returned error and not in the log.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(
        log.find("Format request: format 2 960x540 at - fps -> active 960x540@30.00 (changed)."),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Format request: rate only at 15.0 fps -> active 960x540@15.00 (changed)."),
              std::string::npos);
    EXPECT_NE(
        log.find("Format request: rate only at 15.0 fps -> active 960x540@15.00 (unchanged)."),
        std::string::npos);
    EXPECT_EQ(log.find("Invalid"), std::string::npos);

    selection = stream().outputSelection();
    // The requested 1/15 comes back with both parts multiplied by a million. It is the same
    // duration, but a comparison of the raw fields has to expect the scaled numbers.
    EXPECT_EQ(selection.frameDuration.value, 1'000'000);
    EXPECT_EQ(selection.frameDuration.timescale, 15'000'000);
    EXPECT_DOUBLE_EQ(selection.fps, 15.0);
    // Two changes announced, the repeat not; the repeat still counts as pending.
    EXPECT_EQ(system_.announcements().size(), 2u);
    ASSERT_TRUE(device().ledger().pending());
    // The last requests named only a rate, yet the pending entry holds the full format that
    // resulted, index 2.
    EXPECT_EQ(device().ledger().pending()->format.index, 2);
}

TEST_F(DeviceSourceTest, StreamingPeriodFollowsTheFirstStartAndTheLastStop) {
    start();
    settle();
    // Discards what starting up wrote, so that the documents checked next come from the client
    // changes.
    written_.take();
    system_.setClients({{1, 100, "/usr/bin/a"}});
    settle();
    EXPECT_EQ(created_, 1);
    system_.setClients({{1, 100, "/usr/bin/a"}, {2, 200, "/usr/bin/b"}});
    settle();
    EXPECT_EQ(created_, 1) << "a second client must not recreate the frame source";
    EXPECT_EQ(device().streamingCounter(), 2);
    auto documents = written_.take();
    ASSERT_FALSE(documents.empty());
    // Only the newest document is compared, since one change may write several on the way to the
    // final state.
    EXPECT_EQ(documents.back().clientCount, 2);
    EXPECT_EQ(documents.back().clients.size(), 2u);
    EXPECT_EQ(documents.back().format, (ActivityDocument::StreamFormat{1920, 1080}));

    // The client that started the streaming leaves first. The frame source has to survive this,
    // because its life depends on the count of clients and not on who came first.
    system_.setClients({{2, 200, "/usr/bin/b"}});
    settle();
    EXPECT_EQ(stopped_, 0);
    EXPECT_TRUE(device().hasFrameSource());
    documents = written_.take();
    ASSERT_FALSE(documents.empty());
    EXPECT_EQ(documents.back().clientCount, 1);

    system_.setClients({});
    settle();
    EXPECT_EQ(stopped_, 1);
    EXPECT_FALSE(device().hasFrameSource());
    documents = written_.take();
    ASSERT_FALSE(documents.empty());
    EXPECT_FALSE(documents.back().active);

    device().stopStreaming();  // more stops than starts: ignored
    EXPECT_EQ(device().streamingCounter(), 0);

    // Also shows that the surplus stop left no debt: at -1, this start would only bring the
    // counter back to 0 and would not count as a first start.
    system_.setClients({{3, 300, std::nullopt}});
    settle();
    EXPECT_EQ(created_, 2) << "a later start makes a new frame source";
}

// Client 1 runs format 1 at 30 fps, then client 2 switches the shared stream to format 3 at 15
// fps. When client 2 leaves, both format and rate have to return to what client 1 had asked for.
TEST_F(DeviceSourceTest, TheLeavingClientsFormatIsUndone) {
    start();
    settle();
    // Each request comes before the client list that contains its client, because the ledger holds
    // it as pending until a new client turns up to own it.
    system_.requestFormat(1, MediaTime{1, 30});
    system_.setClients({{1, 100, std::nullopt}});
    settle();
    system_.requestFormat(3, MediaTime{1, 15});
    system_.setClients({{1, 100, std::nullopt}, {2, 200, std::nullopt}});
    settle();
    EXPECT_EQ(stream().outputSelection().width, 640);

    ::testing::internal::CaptureStderr();
    system_.setClients({{1, 100, std::nullopt}});
    settle();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("A client left; restoring format 1 for the clients still streaming."),
              std::string::npos)
        << log;
    const OutputSelection selection = stream().outputSelection();
    EXPECT_EQ(selection.width, 1280);
    EXPECT_EQ(selection.frameDuration, (MediaTime{1, 30}));
    // The clients still streaming have to be told of the restored format as well, so it is
    // announced like a requested one.
    EXPECT_EQ(system_.announcements().back().index, 1);
}

TEST_F(DeviceSourceTest, IdlePollRetriesTheStreamAndAnswersCameraAccess) {
    // Attempts 1 to 3 fail and attempt 4 succeeds, which is why the loop below runs until calls
    // reaches 4.
    system_.failStream(3);
    start();
    settle();
    // The device's own first try and the one after adding the device may both have run.
    int calls = system_.addStreamCalls();
    ASSERT_GE(calls, 1);
    EXPECT_FALSE(device().streamRegistered());

    // The request is stamped with virtual time, like everything else here. The file stream sits in
    // a scope of its own so that it is closed, and the text on disk, before the next poll reads
    // it.
    core::ControlConfig config;
    config.cameraAccessRequest = core::CameraAccessRequest{"REQ-1", clock_.now()};
    { std::ofstream(folder_.path() / "config.json") << config.encoded(clock_.now()); }
    // Works for either starting count: from 1 it takes three polls, from 2 it takes two. The
    // stream must still be unregistered before each poll.
    while (calls < 4) {
        EXPECT_FALSE(device().streamRegistered());
        advance(500ms);
        ASSERT_EQ(system_.addStreamCalls(), ++calls) << "one try per poll";
    }
    EXPECT_TRUE(device().streamRegistered());
    // Two more seconds of polling must not add a registration once the stream is in place.
    for (int i = 0; i < 4; ++i) {
        advance(500ms);
    }
    EXPECT_EQ(system_.addStreamCalls(), 4);

    // Idle all along, the answer still reached the activity document.
    bool answered = false;
    // Searches all the documents, because the answer may have been written at any of the polls.
    // Requiring an inactive document proves that no streaming client was needed.
    for (const ActivityDocument& document : written_.take()) {
        answered =
            answered || (document.cameraAccess && document.cameraAccess->requestID == "REQ-1" &&
                         document.cameraAccess->status == "authorized" && !document.active);
    }
    EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace dorediz::camera
