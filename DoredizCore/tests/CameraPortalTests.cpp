// The camera portal client against a portal of our own on a private D-Bus daemon.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DoredizCore/Control/CameraPortal.h"
#include "DoredizCore/tests/CameraPortalTesting.h"
#include "DoredizCore/tests/ControlTestSupport.h"
#include "platform/system/ManualClock.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using Authorization = CameraAccessResponder::Authorization;
using portaltesting::FakePortal;
using portaltesting::PrivateBus;

// Collects the one completion a request gives.
class Completion {
  public:
    // The returned function keeps a plain pointer to this object, so the object has to exist
    // whenever the client may still call it.
    std::function<void(bool)> function() {
        return [this](bool granted) {
            std::lock_guard lock(mutex_);
            granted_ = granted;
            changed_.notify_all();
        };
    }
    // Returns empty when the limit passes without an answer. The predicate also covers an answer
    // stored before the wait began, so none is missed, and a limit of 0s just reads the present
    // state. The limit is real time, not the manual clock.
    std::optional<bool> wait(std::chrono::seconds limit = 10s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return granted_.has_value(); });
        return granted_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<bool> granted_;
};

// No camera nodes in the device folder: the devices alone cannot decide.
CameraDeviceAuthorization noDevices(const testing::TempFolder& folder) {
    return CameraDeviceAuthorization(folder.path());
}

class CameraPortalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty address means there is no daemon to talk to. Skipping in SetUp keeps the test
        // body from running.
        if (bus.address().empty()) {
            GTEST_SKIP() << "dbus-daemon is not available";
        }
    }
    PrivateBus bus;
    testing::TempFolder devices;
    platform::ManualClock clock;
};

TEST_F(CameraPortalTest, PortalAnswersBecomeTheOutcome) {
    // Response 0 grants, 1 and 2 both refuse. Each row gets its own portal and client, so no
    // earlier answer can decide a later row.
    const std::pair<std::uint32_t, bool> cases[] = {{0, true}, {1, false}, {2, false}};
    for (const auto& [response, granted] : cases) {
        FakePortal portal(bus.address());
        portal.response = response;
        portal.start();
        CameraPortal client(noDevices(devices), bus.address(), clock);
        // With an empty device folder and a running portal nothing is decided yet, so the request
        // below has to reach the portal; the count of one question confirms that it did.
        EXPECT_EQ(client.authorization(), Authorization::notDetermined);
        Completion completion;
        client.requestAccess(completion.function());
        EXPECT_EQ(completion.wait(), granted) << "response " << response;
        EXPECT_EQ(portal.questions(), 1);
    }
}

TEST_F(CameraPortalTest, AnswerFromAnotherPeerIsIgnored) {
    FakePortal portal(bus.address());
    portal.impostorGrantsFirst = true;
    // The real portal refuses while the impostor grants, so a result of false can come only from
    // the real answer. Taking the first reply would give true.
    portal.response = 1;
    portal.start();
    CameraPortal client(noDevices(devices), bus.address(), clock);
    Completion completion;
    client.requestAccess(completion.function());
    EXPECT_EQ(completion.wait(), false);
}

TEST_F(CameraPortalTest, NoAnswerWithinTheLimitIsARefusal) {
    FakePortal portal(bus.address());
    // Without a response the portal still counts the question but leaves it open.
    portal.response.reset();
    portal.start();
    CameraPortal client(noDevices(devices), bus.address(), clock, 60s);
    Completion completion;
    client.requestAccess(completion.function());
    // The question must have reached the portal before the clock moves, so that the time limit is
    // tested against an open question.
    while (portal.questions() == 0) {
        std::this_thread::sleep_for(5ms);  // waits for the other thread's bus traffic only
    }
    EXPECT_EQ(completion.wait(0s), std::nullopt);
    // 61 s is just past the 60 s given to the constructor. The limit follows the manual clock, so
    // no real minute passes.
    clock.advance(61s);
    EXPECT_EQ(completion.wait(), false);
}

TEST_F(CameraPortalTest, WithoutAPortalOrACameraTheDevicesDecide) {
    // The first round has no portal on the bus, the second has one that reports no camera. Both
    // must give the same result without a question.
    for (const bool portalRunsWithoutCamera : {false, true}) {
        FakePortal portal(bus.address());
        portal.cameraPresent = false;
        if (portalRunsWithoutCamera) {
            portal.start();
        }
        testing::writeText(devices / "video0", "");
        CameraPortal client(
            CameraDeviceAuthorization(devices.path(), [](const auto&) { return 0; }), bus.address(),
            clock);
        EXPECT_EQ(client.authorization(), Authorization::authorized);
        Completion completion;
        client.requestAccess(completion.function());
        EXPECT_EQ(completion.wait(), true);
        EXPECT_EQ(portal.questions(), 0);
    }
}

TEST_F(CameraPortalTest, DrivesTheResponder) {
    FakePortal portal(bus.address());
    portal.start();
    CameraPortal client(noDevices(devices), bus.address(), clock);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> statuses;
    CameraAccessResponder responder(
        "7", client.authorizationFunction(), client.requestAccessFunction(),
        [&](const CameraAccessReport& report) {
            std::lock_guard lock(mutex);
            statuses.push_back(report.status);
            changed.notify_all();
        },
        clock);
    responder.handle(CameraAccessRequest{"R", clock.now()});
    // Locked after handle() returns: a report made on this thread inside handle() would otherwise
    // lock the same non-recursive mutex twice.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return statuses.size() == 2; });
    EXPECT_EQ(statuses, (std::vector<std::string>{"asking", "authorized"}));
}

TEST_F(CameraPortalTest, DestroyingWithAQuestionOpenDoesNotComplete) {
    FakePortal portal(bus.address());
    portal.response.reset();
    portal.start();
    Completion completion;
    {
        // The inner scope ends the client's life while the completion lives on, so a call made
        // during destruction would be stored and seen below.
        CameraPortal client(noDevices(devices), bus.address(), clock);
        client.requestAccess(completion.function());
        while (portal.questions() == 0) {
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_EQ(completion.wait(0s), std::nullopt);
}

}  // namespace
}  // namespace dorediz::core
