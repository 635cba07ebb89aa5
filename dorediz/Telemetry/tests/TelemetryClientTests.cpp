// The telemetry client against the analytics stand-in on loopback: launches, the reporting
// rule, the person, the quit flush on a manual clock, the queue across a killed process, crash
// capture in a child that dies, overlay host crashes and the sender's answers to faults.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "dorediz/Telemetry/CrashRecorder.h"
#include "dorediz/Telemetry/TelemetryClient.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/Eventually.h"
#include "platform/system/tests/Spawn.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/analytics-standin/AnalyticsStandin.h"

namespace dorediz::Telemetry {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tools::AnalyticsStandin;
using namespace std::chrono_literals;

// Copies the matching events in the order they came, so the result stays valid when the list
// passed in was a temporary. An entry without an event name counts as an empty name instead of
// throwing.
std::vector<json> named(const json& events, const std::string& name) {
    std::vector<json> found;
    for (const auto& event : events) {
        if (event.value("event", "") == name) {
            found.push_back(event);
        }
    }
    return found;
}

// A folder that does not exist yet counts as 0, because the error ends the loop at once; a test
// can therefore poll it before another process has made it. Names that begin with a dot are left
// out.
std::size_t filesIn(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        count += it->path().filename().string().starts_with(".") ? 0 : 1;
    }
    return count;
}

// A client of `standin` keeping its defaults and queue in `folder`, on `clock`.
TelemetryClient::Environment environmentFor(platform::Defaults& defaults, const fs::path& folder,
                                            const AnalyticsStandin& standin, platform::ManualClock& clock,
                                            std::string version) {
    TelemetryClient::Environment env;
    // The environment holds bare pointers to the defaults and the clock, so both have to outlive
    // the client made from it.
    env.defaults = &defaults;
    env.clock = &clock;
    env.analytics.projectToken = standin.token();
    env.analytics.host = standin.origin();
    // The client puts its queue below this folder, in one named by the token; queue() in the
    // fixture builds the same path.
    env.analytics.storageRoot = folder / "data";
    env.analytics.extraCaPEM = standin.caPEM();
    env.appVersion = std::move(version);
    env.appBuild = "42";
    env.root = folder / "root";
    return env;
}

// Keeps the client's writer busy until released (at the latest when it goes), so the events
// reported meanwhile are still on their way to disk.
class HeldWriter {
  public:
    explicit HeldWriter(AnalyticsClient& analytics) {
        // The job given to afterWrites waits on the future, and the writer stays in it until
        // release() sets the value. share() makes the future copyable, and with it the lambda.
        analytics.afterWrites([released = released_.get_future().share()] { released.wait(); });
    }
    ~HeldWriter() { release(); }
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;
    // Called by hand and again by the destructor. A second set_value on a promise throws, so done_
    // lets only the first call through.
    void release() {
        if (!done_) {
            done_ = true;
            released_.set_value();
        }
    }

  private:
    std::promise<void> released_;
    bool done_ = false;
};

class TelemetryClientTest : public ::testing::Test {
  protected:
    TelemetryClientTest() { fs::create_directories(folder / "config"); }

    // The client is made but not started, so a test can act before start(). A second call replaces
    // the client and ends the life of the reference returned before, while the defaults and the
    // queue folder stay, as over a restart of the app.
    TelemetryClient& make(std::string version = "1.2.0") {
        TelemetryClient::Environment env = environmentFor(defaults, folder.path(), standin, clock, std::move(version));
        env.relaunchRecord = [this] { return relaunch; };
        env.cameraVersion = [this] { return camera; };
        client = std::make_unique<TelemetryClient>(std::move(env));
        return *client;
    }

    fs::path queue() const { return folder / "data" / standin.token() / "queue"; }

    // The flush before exit, the clock moved on 50 ms at a time while it waits. Before each step
    // the client's writes (unless held) and sends are done and what they posted is let through,
    // as the app's event loop would in that time.
    void flushBeforeExit(platform::Clock::Duration timeout, bool writerHeld = false) {
        platform::Task<void> flush = client->flushBeforeExit(timeout);
        finish(flush, writerHeld);
    }
    // Drives a flush to its end. The clock moves only after a turn of writes, sends and posted
    // events has left the flush unfinished, so a flush that its own work completes costs no clock
    // time. A limit of 2 s is used up in exactly 40 steps of 50 ms, which is why tests can compare
    // the elapsed time for equality.
    void finish(platform::Task<void>& flush, bool writerHeld = false) {
        while (!flush.isReady()) {
            // With the writer held this wait would never return, since the release comes only
            // after the flush.
            if (!writerHeld) {
                client->analytics()->waitForWrites();
            }
            client->analytics()->waitForSends();
            QCoreApplication::processEvents();
            if (!flush.isReady()) {
                clock.advance(50ms);
            }
        }
    }

    // Everything the client holds, sent now.
    json sendAll() {
        // The wait comes first so that events still on their way to disk are in the queue when it
        // is sent. The returned list also holds the events of earlier sends.
        client->analytics()->waitForWrites();
        EXPECT_TRUE(client->analytics()->sendQueued());
        return standin.events();
    }

    platform::testing::TestFolder folder;
    AnalyticsStandin standin;
    platform::Defaults defaults{"com.revudizer.dorediz", folder / "config"};
    platform::ManualClock clock;
    std::optional<UpdateRelaunch> relaunch;
    std::optional<std::string> camera;
    std::unique_ptr<TelemetryClient> client;
};

TEST_F(TelemetryClientTest, TheFirstLaunchSaysSoOnceWithThePersonAndNoUpdate) {
    make().start();
    EXPECT_TRUE(client->started());
    const json events = sendAll();
    // One event in all: a first launch has no earlier version to compare with, so no update is
    // reported.
    ASSERT_EQ(events.size(), 1u) << events.dump();
    const json& launched = events[0];
    EXPECT_EQ(launched["event"], "app_launched");
    EXPECT_EQ(launched["properties"]["first_launch"], true);
    EXPECT_EQ(launched["properties"]["open_at_login"], false);
    EXPECT_EQ(launched["properties"]["app_version"], "1.2.0");
    EXPECT_EQ(launched["properties"]["app_build"], "42");
    EXPECT_EQ(launched["properties"]["channel"], "release");
    EXPECT_EQ(launched["properties"]["internal"], false);
    for (const char* key : {"os_version", "os_build", "install_class"}) {
        EXPECT_TRUE(launched["properties"].contains(key)) << key;
    }
    const json& person = launched["properties"]["$set"];
    for (const char* key : {"os_version", "os_build", "install_class", "app_version", "cef_version"}) {
        EXPECT_TRUE(person.contains(key)) << key;
    }
    EXPECT_TRUE(defaults.contains(TelemetryClient::firstLaunchKey));
    EXPECT_EQ(defaults.getString(TelemetryClient::lastVersionKey), "1.2.0");
    // The manual clock has not moved since the launch, so the two times can be compared for
    // equality.
    EXPECT_EQ(client->firstLaunchAt(), clock.now());

    // Later events carry no person properties.
    client->report(Event{SlidesImportStarted{}});
    const json later = named(sendAll(), "slides_import_started");
    ASSERT_EQ(later.size(), 1u);
    EXPECT_FALSE(later[0]["properties"].contains("$set"));
}

TEST_F(TelemetryClientTest, LaterLaunchesReportAnUpdateOnlyWhenTheVersionChanged) {
    struct Case {
        const char* name;
        const char* version;
        std::optional<UpdateRelaunch> record;
        std::optional<std::string> camera;
        std::optional<json> update;  // its properties, none when there is none
    };
    // Each case starts from a stored version of 1.0.0. Running 1.0.0 again gives no update; 1.1.0
    // gives one, whose how comes from the relaunch record, or is manual without a record, and
    // whose camera is an empty text, not left out, when there is no camera version.
    const std::vector<Case> cases = {
        {"same version", "1.0.0", std::nullopt, "1.0.0", std::nullopt},
        {"quiet install", "1.1.0", UpdateRelaunch{"quiet", false, std::nullopt}, "1.1.0",
         json{{"from", "1.0.0"}, {"to", "1.1.0"}, {"how", "quiet"}, {"camera", "1.1.0"}}},
        {"no record", "1.1.0", std::nullopt, "1.1.0",
         json{{"from", "1.0.0"}, {"to", "1.1.0"}, {"how", "manual"}, {"camera", "1.1.0"}}},
        {"no camera document", "1.1.0", std::nullopt, std::nullopt,
         json{{"from", "1.0.0"}, {"to", "1.1.0"}, {"how", "manual"}, {"camera", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TestFolder config;
        platform::Defaults caseDefaults("com.revudizer.dorediz", config.path());
        caseDefaults.set(TelemetryClient::firstLaunchKey, "2025-12-01T00:00:00Z");
        caseDefaults.set(TelemetryClient::lastVersionKey, "1.0.0");
        TelemetryClient::Environment env = environmentFor(caseDefaults, config.path(), standin, clock, c.version);
        env.relaunchRecord = [&] { return c.record; };
        env.cameraVersion = [&] { return c.camera; };
        TelemetryClient launch(std::move(env));
        const std::size_t before = standin.events().size();
        launch.start();
        launch.analytics()->waitForWrites();
        ASSERT_TRUE(launch.analytics()->sendQueued());
        const json all = standin.events();
        // Parentheses, not braces: with braces the library could take the vector as the single
        // element of a new array, and events[0] would be the whole list.
        const json events(std::vector<json>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0]["event"], "app_launched");
        EXPECT_EQ(events[0]["properties"]["first_launch"], false);
        const auto updates = named(events, "update_installed");
        if (!c.update) {
            EXPECT_TRUE(updates.empty());
            continue;
        }
        ASSERT_EQ(updates.size(), 1u);
        for (const auto& [key, value] : c.update->items()) {
            EXPECT_EQ(updates[0]["properties"][key], value) << key;
        }
        EXPECT_EQ(caseDefaults.getString(TelemetryClient::lastVersionKey), c.version);
    }
}

TEST_F(TelemetryClientTest, AnEventReportedBeforeStartNeverArrives) {
    make();
    // Both forms of report are dropped before start, not kept for later: once started, the client
    // sends only the launch.
    client->report(Event{SlidesImportStarted{}});
    client->report("overlay_host_launched", json::object());
    client->start();
    const json events = sendAll();
    EXPECT_TRUE(named(events, "slides_import_started").empty());
    EXPECT_TRUE(named(events, "overlay_host_launched").empty());
    EXPECT_EQ(named(events, "app_launched").size(), 1u);
}

TEST_F(TelemetryClientTest, IdentifyBeforeStartKeepsTheInternalFlagForLaterEvents) {
    make();
    // Before start the call stores the internal flag but sends no identity, and start does not
    // make up for it, so the identities are still empty below. The person has to be identified
    // again once the client runs.
    client->identify("uid-ada", "ada@example.com", true);
    EXPECT_EQ(defaults.getBool(TelemetryClient::internalKey), true);
    client->start();
    client->report(Event{SlidesImportStarted{}});
    const json events = sendAll();
    EXPECT_EQ(named(events, "slides_import_started").at(0)["properties"]["internal"], true);
    EXPECT_TRUE(standin.identities().empty());

    // Once started, the person is identified with the identity person properties.
    client->identify("uid-ada", "ada@example.com", false);
    client->report(Event{DriveAttachStarted{}});
    const json after = sendAll();
    const json identities = standin.identities();
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(identities[0]["distinct_id"], "uid-ada");
    EXPECT_EQ(identities[0]["properties"]["$set"]["email"], "ada@example.com");
    EXPECT_EQ(identities[0]["properties"]["$set"]["channel"], "release");
    EXPECT_EQ(named(after, "drive_attach_started").at(0)["properties"]["internal"], false);
    EXPECT_EQ(named(after, "drive_attach_started").at(0)["distinct_id"], "uid-ada");
    EXPECT_EQ(client->analytics()->distinctId(), "uid-ada");
}

TEST_F(TelemetryClientTest, DebugLoggingIsOnOnlyForTheVariableOne) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"1", true}, {"true", false}, {"01", false}, {"", false}, {std::nullopt, false}};
    for (const auto& [value, on] : cases) {
        SCOPED_TRACE(value.value_or("<unset>"));
        // Set before the client is made and started, for this turn of the loop only. An empty
        // value and an unset variable are separate cases, and neither turns logging on.
        platform::testing::ScopedEnv variable(TelemetryClient::debugVariable, value);
        make().start();
        EXPECT_EQ(client->lastConfig().debug, on);
        const AnalyticsConfig& config = client->lastConfig();
        EXPECT_FALSE(config.captureApplicationLifecycleEvents);
        EXPECT_FALSE(config.captureScreenViews);
        EXPECT_FALSE(config.preloadFeatureFlags);
        EXPECT_FALSE(config.sendFeatureFlagEvents);
        EXPECT_EQ(config.personProfiles, "identified_only");
        EXPECT_TRUE(config.errorTracking.autoCapture);
        EXPECT_EQ(config.errorTracking.inAppModules,
                  (std::vector<std::string>{"dorediz", "DoredizAgent", "DoredizCore"}));
    }
}

TEST_F(TelemetryClientTest, FlushBeforeExitReturnsAtOnceWithAnEmptyQueue) {
    make().start();
    client->analytics()->waitForWrites();
    ASSERT_TRUE(client->analytics()->sendQueued());
    // With the queue emptied first, the flush must neither wait nor send: the clock and the number
    // of requests both stay as they were.
    const std::size_t attempts = standin.attempts();
    const auto started = clock.uptime();
    flushBeforeExit(2s);
    EXPECT_EQ(clock.uptime(), started);
    EXPECT_EQ(standin.attempts(), attempts);
}

// The send's end wakes the flush: once it has emptied the queue the flush is over, with no
// interval of the clock to wait out.
TEST_F(TelemetryClientTest, TheQuitFlushEndsAsItsSendEmptiesTheQueue) {
    make().start();
    client->report(Event{AppQuit{QuitReport{}}});
    const auto started = clock.uptime();
    platform::Task<void> flush = client->flushBeforeExit(2s);
    // The clock is not advanced here, so a flush that waited for it would still be unfinished
    // after 20 turns and fail the test instead of looping for ever.
    for (int turn = 0; turn < 20 && !flush.isReady(); ++turn) {
        client->analytics()->waitForWrites();
        client->analytics()->waitForSends();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(flush.isReady());
    EXPECT_EQ(clock.uptime(), started);
    EXPECT_EQ(named(standin.events(), "app_quit").size(), 1u) << standin.events().dump();
    EXPECT_EQ(*client->queuedEventFiles(), 0);
    // If the loop above gave up, this moves the clock until the task ends, so it is not left half
    // done when the client goes.
    finish(flush);
}

TEST_F(TelemetryClientTest, FlushBeforeExitGivesUpAtTheDeadlineWhenNothingGetsThrough) {
    // Shut before start, so not even the launch event gets out and the queue is not empty when the
    // flush begins.
    standin.holdShut(true);
    make().start();
    client->analytics()->waitForWrites();
    const auto started = clock.uptime();
    flushBeforeExit(2s);
    EXPECT_EQ(clock.uptime() - started, 2s);
    // The sender tries what it was asked on its own thread, over the network.
    client->analytics()->waitForSends();
    EXPECT_GE(standin.attempts(), 1u);
    EXPECT_LE(standin.attempts(), 8u);
    EXPECT_GE(*client->queuedEventFiles(), 1);
}

TEST_F(TelemetryClientTest, TheQuitFlushSendsTheQuitEventStillOnItsWayToDisk) {
    make().start();
    // The launch event is sent first, so only the quit event is left to wait for.
    sendAll();
    ASSERT_EQ(*client->queuedEventFiles(), 0);
    AnalyticsClient& analytics = *client->analytics();
    // The writer not yet at the quit event when the flush begins.
    HeldWriter held(analytics);
    client->report(Event{AppQuit{QuitReport{}}});

    const auto started = clock.uptime();
    // The flush starts while the writer is still held before the quit event. A count of the queue
    // files alone would give 0 and end the flush at once, so it has to take pending writes into
    // account too.
    platform::Task<void> flush = client->flushBeforeExit(2s);
    held.release();
    finish(flush);
    EXPECT_LT(clock.uptime() - started, 2s);
    EXPECT_EQ(named(standin.events(), "app_quit").size(), 1u) << standin.events().dump();
    EXPECT_EQ(*client->queuedEventFiles(), 0);
    // Sent once: nothing more goes out afterwards.
    analytics.flush();
    analytics.waitForSends();
    EXPECT_EQ(named(standin.events(), "app_quit").size(), 1u);
}

TEST_F(TelemetryClientTest, TheQuitFlushWaitsForTheDiskNoLongerThanItsLimit) {
    make().start();
    sendAll();
    HeldWriter held(*client->analytics());
    client->report(Event{AppQuit{QuitReport{}}});
    const auto started = clock.uptime();
    flushBeforeExit(2s, true);
    EXPECT_EQ(clock.uptime() - started, 2s);
    // Released before sendAll(), which waits for the writer. The event the flush could not wait
    // for is not lost and arrives once.
    held.release();
    EXPECT_EQ(named(sendAll(), "app_quit").size(), 1u);
}

TEST_F(TelemetryClientTest, EventsQueuedByAKilledProcessArriveOnceAtTheNextStart) {
    {
        // Its end kills it with SIGKILL.
        platform::testing::Child child({"queue", (folder / "data").string(), standin.token(), "5"});
        ASSERT_TRUE(child.started());
        // The child writes at its own pace, so the files are polled. That it has not exited
        // afterwards shows that the kill ends it, with no orderly shutdown.
        ASSERT_TRUE(platform::testing::eventually([&] { return filesIn(queue()) >= 5; }));
        EXPECT_FALSE(child.exited());
    }

    make().start();
    const json events = sendAll();
    EXPECT_EQ(named(events, "child_event").size(), 5u);
    // Sent again (an answer lost): still once each.
    ASSERT_TRUE(client->analytics()->sendQueued());
    EXPECT_EQ(named(standin.events(), "child_event").size(), 5u);
    EXPECT_EQ(*client->queuedEventFiles(), 0);
}

TEST_F(TelemetryClientTest, ACrashedChildIsSentAtTheNextStartAsOneErrorWithItsOwnFrames) {
    platform::testing::Child child({"crash", (folder / "data").string(), standin.token()});
    ASSERT_TRUE(child.started());
    child.wait();
    // The dying child leaves a single file in the queue, and the client started below sends it as
    // an error.
    ASSERT_EQ(filesIn(queue()), 1u);

    make().start();
    sendAll();
    const json errors = standin.errors();
    ASSERT_EQ(errors.size(), 1u) << errors.dump();
    const json& properties = errors[0]["properties"];
    EXPECT_EQ(properties["$exception_type"], "dorediz.crash");
    EXPECT_EQ(properties["$exception_code"], SIGSEGV);
    EXPECT_EQ(properties["signal"], "SIGSEGV");
    // One frame is enough: the stack may also hold frames of system libraries, so the test asks
    // only that some frame is marked in_app and lies in the child's own program.
    bool ownFrame = false;
    for (const auto& frame : properties["frames"]) {
        ownFrame = ownFrame || (frame["in_app"] == true &&
                                frame.value("module", "").ends_with("/dorediz-telemetry-child"));
    }
    EXPECT_TRUE(ownFrame) << properties["frames"].dump();
    bool buildId = false;
    for (const auto& module : properties["modules"]) {
        buildId = buildId || !module["build_id"].get<std::string>().empty();
    }
    EXPECT_TRUE(buildId);
    EXPECT_EQ(*client->queuedEventFiles(), 0);
}

TEST(CrashRecords, OrphanedBrowserProcessesAreNotHostCrashes) {
    struct Case {
        const char* name;
        json record;
        bool orphan;
    };
    // In these cases only a browser process is an orphan, in two ways: its parent has exited, or
    // it got SIGTRAP with a numeric uptime below 100 ms. So 50 counts, 100 does not, and neither
    // does 50 written as text. The host's own programs do not count even with an exited parent,
    // nor does a record without a process name.
    const std::vector<Case> cases = {
        {"exited parent", {{"proc", "chromium"}, {"parent", "exited"}, {"exc_type", "SIGSEGV"}}, true},
        {"immediate trap", {{"proc", "chromium"}, {"parent", "running"}, {"uptime_ms", 50}, {"exc_type", "SIGTRAP"}}, true},
        {"immediate trap of the headless shell",
         {{"proc", "chromium-headless-shell"}, {"parent", "running"}, {"uptime_ms", 50}, {"exc_type", "SIGTRAP"}},
         true},
        {"trap at 100 ms", {{"proc", "chromium"}, {"parent", "running"}, {"uptime_ms", 100}, {"exc_type", "SIGTRAP"}}, false},
        {"trap without uptime", {{"proc", "chromium"}, {"parent", "running"}, {"exc_type", "SIGTRAP"}}, false},
        {"uptime as text", {{"proc", "chromium"}, {"uptime_ms", "50"}, {"exc_type", "SIGTRAP"}}, false},
        {"host with exited parent", {{"proc", "dorediz-overlay"}, {"parent", "exited"}}, false},
        {"renderer with exited parent", {{"proc", "dorediz-overlay-renderer"}, {"parent", "exited"}}, false},
        {"no name", {{"parent", "exited"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TelemetryClient::isOrphanHelperCrash(c.record), c.orphan);
    }
}

TEST(CrashRecords, CrashFilesAreReadOnlyInTheirOwnShapeAndFramesAreBounded) {
    const std::vector<std::string> own = {"dorediz", "DoredizAgent", "DoredizCore"};
    EXPECT_TRUE(CrashRecorder::parse("core dumped\n", own).is_null());
    std::string text = "dorediz-crash 1\nsignal 6\nname SIGABRT\naddress 0x0\n";
    // Of these 10000 frames 256 are kept. Each is at 0x401000, and the module below is loaded at
    // 0x400000, which gives the offset 0x1000.
    for (int i = 0; i < 10000; ++i) {
        text += "frame 0x401000\n";
    }
    text += "module 0x400000 abcd /opt/dorediz/bin/dorediz\nmaps\n";
    text += "00400000-00500000 r-xp 00000000 08:01 12 /opt/dorediz/bin/dorediz\n";
    text += "not a mapping line\nffff-\n";
    const json parsed = CrashRecorder::parse(text, own);
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(parsed["signal"], "SIGABRT");
    ASSERT_EQ(parsed["frames"].size(), 256u);
    EXPECT_EQ(parsed["frames"][0]["in_app"], true);
    EXPECT_EQ(parsed["frames"][0]["offset"], "0x1000");

    // A module's file name may have lib before the name and a dash or a dot after it, but no
    // further letters: libDoredizCore.so.1 matches DoredizCore and dorediz-overlay matches
    // dorediz, while doredizzz matches nothing.
    const std::vector<std::pair<const char*, bool>> modules = {
        {"/opt/dorediz/bin/dorediz", true},        {"/usr/bin/dorediz-overlay", true},
        {"/usr/lib/libDoredizCore.so.1", true},    {"/usr/lib/x86_64-linux-gnu/libc.so.6", false},
        {"/usr/bin/doredizzz", false},             {"/usr/lib/chromium/chromium", false},
    };
    for (const auto& [path, inApp] : modules) {
        SCOPED_TRACE(path);
        EXPECT_EQ(CrashRecorder::isInApp(path, own), inApp);
    }
}

TEST_F(TelemetryClientTest, HostCrashesAreSentAsErrorsOfTheHostOrAHelper) {
    make();
    client->captureHostCrash({{"proc", "dorediz-overlay"}});  // before start: nothing
    client->start();
    // An empty record is still reported, with its gaps filled: the process is dorediz-overlay, the
    // type is crash and the code is 1 for the host. A helper has the code 2, and a known signal is
    // added in brackets. The four calls of this test thus give two errors.
    client->captureHostCrash(json::object());
    client->captureHostCrash({{"proc", "chromium"}, {"exc_type", "coredump"}, {"signal", "SIGABRT"}});
    client->captureHostCrash({{"proc", "chromium"}, {"parent", "exited"}});  // orphan: nothing
    sendAll();
    const json errors = standin.errors();
    ASSERT_EQ(errors.size(), 2u) << errors.dump();
    EXPECT_EQ(errors[0]["properties"]["$exception_type"], "dorediz.overlayHost");
    EXPECT_EQ(errors[0]["properties"]["$exception_code"], 1);
    EXPECT_EQ(errors[0]["properties"]["$exception_message"], "dorediz-overlay crashed: crash");
    EXPECT_EQ(errors[0]["properties"]["process"], "host");
    EXPECT_EQ(errors[1]["properties"]["$exception_code"], 2);
    EXPECT_EQ(errors[1]["properties"]["$exception_message"], "chromium crashed: coredump (SIGABRT)");
    EXPECT_EQ(errors[1]["properties"]["process"], "helper");
    EXPECT_EQ(errors[1]["properties"]["proc"], "chromium");
}

TEST_F(TelemetryClientTest, StepVisitsCountPerStep) {
    make();
    EXPECT_EQ(client->nextStepVisit("camera"), 1);
    EXPECT_EQ(client->nextStepVisit("camera"), 2);
    EXPECT_EQ(client->nextStepVisit("listening"), 1);
    // A damaged dictionary starts again.
    defaults.set(TelemetryClient::stepVisitsKey, json{{"camera", "two"}});
    EXPECT_EQ(client->nextStepVisit("camera"), 1);
}

TEST_F(TelemetryClientTest, TheSenderRetriesWhatMayNotHaveArrivedAndDropsWhatWasRefused) {
    struct Case {
        const char* name;
        AnalyticsStandin::Fault fault;
        // sendQueued's first answer; none where the network layer may send the request again
        // on a fresh connection by itself.
        std::optional<bool> sentFirstTime;
        std::size_t arrived;  // after a second send
    };
    const std::vector<Case> cases = {
        {"server error", AnalyticsStandin::Fault::status500, false, 1},
        {"rate limited", AnalyticsStandin::Fault::status429, false, 1},
        {"dropped before the answer", AnalyticsStandin::Fault::dropBeforeAnswer, std::nullopt, 1},
        {"answer lost", AnalyticsStandin::Fault::dropAfterAnswer, std::nullopt, 1},
        {"slow answer", AnalyticsStandin::Fault::delay, true, 1},
        {"refused", AnalyticsStandin::Fault::status400, true, 0},
    };
    standin.setDelay(300ms);
    make().start();
    sendAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = named(standin.events(), "slides_import_started").size();
        client->report(Event{SlidesImportStarted{}});
        client->analytics()->waitForWrites();
        standin.script({c.fault});
        const bool first = client->analytics()->sendQueued();
        if (c.sentFirstTime) {
            EXPECT_EQ(first, *c.sentFirstTime);
        }
        EXPECT_TRUE(client->analytics()->sendQueued());
        EXPECT_EQ(named(standin.events(), "slides_import_started").size() - before, c.arrived);
        EXPECT_EQ(*client->queuedEventFiles(), 0);
    }
}

TEST_F(TelemetryClientTest, AWrongTokenIsRefusedAndDropped) {
    make();
    AnalyticsConfig config;
    config.projectToken = "dzk_wrong";
    config.host = standin.origin();
    // The same storage folder as the fixture's client, but the queue is kept per token, so the two
    // do not mix.
    config.storageRoot = folder / "data";
    config.extraCaPEM = standin.caPEM();
    AnalyticsClient other(config);
    other.capture("stray", json::object());
    other.waitForWrites();
    // The refusal counts as an answer: the event is given up, not retried, and its file is
    // removed.
    EXPECT_TRUE(other.sendQueued());
    EXPECT_TRUE(standin.events().empty());
    EXPECT_EQ(filesIn(other.queueFolder()), 0u);
}

TEST(AnalyticsClient, SendsOnlyOverHttpsOrToThisMachine) {
    platform::testing::TestFolder folder;
    AnalyticsConfig config;
    config.projectToken = "dzk_plain";
    config.host = "http://analytics.example";
    config.storageRoot = folder.path();
    AnalyticsClient client(config);
    client.capture("kept", json::object());
    client.waitForWrites();
    // The result is not checked; what matters is that the file is still there. An address that may
    // not be used is no refusal of the event, so the event is kept.
    client.sendQueued();
    EXPECT_EQ(filesIn(client.queueFolder()), 1u);
}

TEST(AnalyticsClient, DamagedQueueFilesAreRemovedInsteadOfBlockingTheQueue) {
    platform::testing::TestFolder folder;
    AnalyticsStandin standin;
    AnalyticsConfig config;
    config.projectToken = standin.token();
    config.host = standin.origin();
    config.storageRoot = folder.path();
    config.extraCaPEM = standin.caPEM();
    AnalyticsClient client(config);
    // The queue folder exists once the client is made, so the file can be written straight into
    // it. Its JSON breaks off in the middle.
    std::ofstream(client.queueFolder() / "0000000000000000-broken.json") << "{\"event\": ";
    {
        // Larger than any event: read no further than its bound.
        std::ofstream huge(client.queueFolder() / "0000000000000001-huge.json");
        // The block closes the file before the send. The content is 2 MiB of opening brackets,
        // which a parser without a bound would follow two million levels deep.
        huge << std::string(2 * 1024 * 1024, '[');
    }
    client.capture("after", json::object());
    client.waitForWrites();
    EXPECT_TRUE(client.sendQueued());
    EXPECT_EQ(named(standin.events(), "after").size(), 1u);
    EXPECT_EQ(filesIn(client.queueFolder()), 0u);
}

TEST(SystemVersion, IsReadAsThreeNumbers) {
    struct Case {
        const char* name;
        std::optional<std::string> debianVersion;
        std::optional<std::string> osRelease;
        const char* expected;
    };
    // debian_version wins when it is a number; a code name such as bookworm/sid falls back to
    // VERSION_ID of os-release, with or without quotes. Missing parts become 0, so 12.5 gives
    // 12.5.0, and with neither file the answer is 0.0.0.
    const std::vector<Case> cases = {
        {"debian point release", "12.5\n", "VERSION_ID=\"12\"\n", "12.5.0"},
        {"derivative code name", "bookworm/sid\n", "NAME=x\nVERSION_ID=\"22.04\"\n", "22.04.0"},
        {"three numbers", std::nullopt, "VERSION_ID=1.2.3\n", "1.2.3"},
        {"nothing", std::nullopt, std::nullopt, "0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TestFolder root;
        fs::create_directories(root / "etc");
        if (c.debianVersion) {
            std::ofstream(root / "etc/debian_version") << *c.debianVersion;
        }
        if (c.osRelease) {
            std::ofstream(root / "etc/os-release") << *c.osRelease;
        }
        EXPECT_EQ(TelemetryClient::readOsVersion(root.path()), c.expected);
    }
}

}  // namespace
}  // namespace dorediz::Telemetry
