/*
 * Drives an activity store on virtual time and checks which calls make it write its JSON document,
 * when, and with which fields. The fixture gives the store a recorder, so a test calls the store,
 * moves the clock if needed, and takes the documents written since it last looked. Both helpers
 * flush the store's queue, which makes the counts exact and lets a test assert that nothing was
 * written. The tests go through launch, streaming with its heartbeat, reports made while idle, a
 * failed write and stopping.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "camera-extension/Extension/ActivityStore.h"
#include "camera-extension/tests/CameraTestSupport.h"
#include "platform/system/ManualClock.h"

namespace dorediz::camera {
namespace {

using namespace std::chrono_literals;
using core::ActivityDocument;

class ActivityStoreTest : public ::testing::Test {
  protected:
    ActivityStoreTest()
        : store_(ActivityStore::Options{folder_.path() / "activity.json", "412", 4242,
                                        [this] { return std::string_view(route_); },
                                        written_.recorder()},
                 clock_) {}

    // Moves virtual time and lets the store's queue run what fell due.
    void advance(platform::Clock::Duration by) {
        clock_.advance(by);
        store_.flush();
    }
    std::vector<ActivityDocument> written() {
        // Without the flush, a write still in the queue would be missed here and counted against
        // the next step of the test.
        store_.flush();
        return written_.take();
    }

    testing::TempFolder folder_;
    platform::ManualClock clock_;
    testing::WrittenDocuments written_;
    std::string route_ = "unused";
    // Declared last because its options and clock draw on the members above: they must be built
    // before it and outlive it. The route callback returns a view into route_, so a test changes
    // the word by assigning that string.
    ActivityStore store_;
};

TEST_F(ActivityStoreTest, NoClientEverWritesAtLaunchFiveAndTwelveSeconds) {
    core::CameraAccessReport access{"R-1", "authorized", "412"};
    store_.setCameraAccess(access);
    // Also takes the access document away, so that only launch writes are counted from here on.
    ASSERT_EQ(written().size(), 1u);

    // One document comes at once, one at 5 s and one at 5 + 7 = 12 s. Each wait first stops 1 ms
    // short, so an early write fails the test as surely as a late one.
    store_.announceLaunch();
    auto documents = written();
    ASSERT_EQ(documents.size(), 1u);
    advance(4999ms);
    EXPECT_TRUE(written().empty());
    advance(1ms);
    auto more = written();
    ASSERT_EQ(more.size(), 1u);
    documents.push_back(more[0]);
    advance(6999ms);
    EXPECT_TRUE(written().empty());
    advance(1ms);
    more = written();
    ASSERT_EQ(more.size(), 1u);
    documents.push_back(more[0]);
    advance(60s);
    EXPECT_TRUE(written().empty());

    // No client has come yet, so the optional stream fields stay unset, while pid and version come
    // from the options and the access report set before the launch is carried along.
    for (const ActivityDocument& document : documents) {
        EXPECT_FALSE(document.active);
        EXPECT_EQ(document.clientCount, 0);
        EXPECT_TRUE(document.clients.empty());
        EXPECT_FALSE(document.streamStatus);
        EXPECT_FALSE(document.overlay);
        EXPECT_FALSE(document.format);
        ASSERT_TRUE(document.presence);
        EXPECT_EQ(document.presence->pid, 4242);
        EXPECT_EQ(document.presence->version, "412");
        EXPECT_EQ(document.cameraAccess, access);
    }
    // The file holds the last document.
    std::ifstream file(folder_.path() / "activity.json");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(text, documents.back().encoded());
}

TEST_F(ActivityStoreTest, StreamingWritesEverySecondWithEveryField) {
    // Registering the two providers writes nothing: the three documents below are the two
    // markActive calls and the one new status.
    store_.setStreamingClientsProvider([] {
        return std::vector<core::ActivityClient>{{501, "/usr/bin/app"}};
    });
    store_.setFormatProvider([] { return ActivityDocument::StreamFormat{1280, 720}; });
    store_.markActive(0);  // still one client
    store_.markActive(1);  // the heartbeat is not doubled
    store_.setStreamStatus(std::string("live"));
    store_.setStreamStatus(std::string("live"));  // same status: no write
    auto documents = written();
    ASSERT_EQ(documents.size(), 3u);
    const ActivityDocument& last = documents.back();
    EXPECT_TRUE(last.active);
    EXPECT_EQ(last.clientCount, 1);
    EXPECT_EQ(last.clients, (std::vector<core::ActivityClient>{{501, "/usr/bin/app"}}));
    EXPECT_EQ(last.streamStatus, "live");
    EXPECT_EQ(last.format, (ActivityDocument::StreamFormat{1280, 720}));

    for (int second = 0; second < 5; ++second) {
        advance(1s);
        auto beat = written();
        // A second timer started by the second markActive would show up here as two documents in
        // one second.
        ASSERT_EQ(beat.size(), 1u) << "second " << second;
        EXPECT_TRUE(beat[0].active);
        EXPECT_EQ(beat[0].heartbeatAt, clock_.now());
    }

    // The last client leaving costs one write, which drops the status and the format although the
    // format provider is still set. The heartbeat ends with it.
    store_.markInactive();
    documents = written();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_FALSE(documents[0].active);
    EXPECT_FALSE(documents[0].streamStatus);
    EXPECT_FALSE(documents[0].format);
    advance(5s);
    EXPECT_TRUE(written().empty());
}

TEST_F(ActivityStoreTest, AfterTheLastClientFormatAndOverlayDoNotWrite) {
    store_.markActive(2);
    // The first report gives {true, false}: reported, not yet visible. One visible report makes it
    // {true, true}, and a later false neither takes that back nor writes. With markActive that
    // makes three documents from five calls.
    store_.noteOverlay(false);
    store_.noteOverlay(false);  // already reported, nothing visible: nothing new
    store_.noteOverlay(true);
    store_.noteOverlay(false);  // visible stays
    auto documents = written();
    ASSERT_EQ(documents.size(), 3u);
    EXPECT_EQ(documents[1].overlay, (ActivityDocument::OverlayReport{true, false}));
    EXPECT_EQ(documents[2].overlay, (ActivityDocument::OverlayReport{true, true}));

    store_.markInactive();
    ASSERT_EQ(written().size(), 1u);
    store_.formatChanged();
    store_.noteOverlay(true);
    store_.setStreamStatus(std::string("no-camera"));
    EXPECT_TRUE(written().empty());

    // The overlay seen while idle went into the store and shows once streaming again.
    store_.markActive(1);
    documents = written();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].overlay, (ActivityDocument::OverlayReport{true, true}));
    // The status set while idle was kept as well, without a write of its own.
    EXPECT_EQ(documents[0].streamStatus, "no-camera");
}

TEST_F(ActivityStoreTest, BackgroundReportsCarryTheRouteWord) {
    core::BackgroundReport report;
    report.model = "b0";
    report.state = core::BackgroundReport::State::ready;
    store_.setBackground(report);
    auto documents = written();
    ASSERT_EQ(documents.size(), 1u);
    ASSERT_TRUE(documents[0].background);
    // The test never fills in the cache word; the store takes it from the route callback.
    EXPECT_EQ(documents[0].background->cache, "unused");

    store_.setBackground(report);  // equal: nothing
    EXPECT_TRUE(written().empty());

    route_ = "resolved";  // only the route word changed
    // The report equals the previous one and is still written, because the store's check for a
    // change takes in the route word as it stands at this call.
    store_.setBackground(report);
    documents = written();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].background->cache, "resolved");

    store_.setBackground(std::nullopt);
    documents = written();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_FALSE(documents[0].background);
    store_.setBackground(std::nullopt);
    EXPECT_TRUE(written().empty());
}

TEST_F(ActivityStoreTest, CameraAccessWritesOnlyOnChange) {
    core::CameraAccessReport asking{"R-1", "asking", std::nullopt};
    store_.setCameraAccess(asking);
    store_.setCameraAccess(asking);
    // Three calls give two writes: "asking" once, its repeat dropped, then "denied".
    store_.setCameraAccess({"R-1", "denied", std::nullopt});
    EXPECT_EQ(written().size(), 2u);
}

TEST(ActivityStoreFailureTest, AFailedWriteIsRetriedByTheNextOne) {
    testing::TempFolder folder;
    // A plain file where the control folder should be: every write fails.
    const auto blocked = folder.path() / "blocked";
    { std::ofstream(blocked) << "x"; }
    platform::ManualClock clock;
    std::vector<std::error_code> errors;
    // Guards errors, since the recorder may be called from the store's queue. Both are declared
    // before the store, so the store is destroyed first and its callback cannot reach dead locals.
    std::mutex mutex;
    ActivityStore store(ActivityStore::Options{blocked / "activity.json", "1", 1, nullptr,
                                               [&](const ActivityDocument&, std::error_code e) {
                                                   std::lock_guard lock(mutex);
                                                   errors.push_back(e);
                                               }},
                        clock);
    store.markActive(1);
    store.flush();
    // With the plain file gone, the heartbeat due after 1 s is the next write, and it creates the
    // missing folder itself.
    std::filesystem::remove(blocked);
    clock.advance(1s);
    store.flush();
    // Taken only after the last flush: held during one, it could block the recorder that the flush
    // is waiting for.
    std::lock_guard lock(mutex);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0]);
    EXPECT_FALSE(errors[1]);
    EXPECT_TRUE(std::filesystem::exists(blocked / "activity.json"));
}

// Stopping while a client streams: the last document says inactive, and what the streams
// report while they are taken down afterwards writes nothing.
TEST_F(ActivityStoreTest, StoppingWhileStreamingLeavesTheDocumentInactiveForGood) {
    store_.markActive(2);
    store_.setStreamStatus("streaming");
    ASSERT_FALSE(written().empty());
    store_.stop();
    auto documents = written();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_FALSE(documents[0].active);
    EXPECT_EQ(documents[0].clientCount, 0);
    EXPECT_FALSE(documents[0].streamStatus);

    // While running, markActive writes at once and starts the heartbeat. After stop() it does
    // neither, so even 60 s bring no document.
    store_.markActive(1);
    store_.setStreamStatus("late");
    store_.markInactive();
    advance(60s);  // neither a heartbeat nor a launch rewrite
    EXPECT_TRUE(written().empty());
}

}  // namespace
}  // namespace dorediz::camera
