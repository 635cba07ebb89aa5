// An update arrives during a call and goes in after it, for real: the update stand-in's feed
// over HTTPS, the fake user manager with fake-extension as the camera service at build 41, the
// real camera helper, a "zoom" with an X11 window on Xvfb, the analytics stand-in, and the
// update model on real time with a policy interval of one second.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <list>

#include "DoredizCore/Control/ActivityReader.h"
#include "DoredizCore/Control/CameraJob.h"
#include "dorediz/Model/DesktopRunningApps.h"
#include "dorediz/Telemetry/InstalledCamera.h"
#include "dorediz/Telemetry/TelemetryClient.h"
#include "dorediz/Telemetry/UpdateRelaunch.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "dorediz/Upkeep/SystemctlRequests.h"
#include "dorediz/Upkeep/UpdateArchive.h"
#include "dorediz/Upkeep/UpdaterModel.h"
#include "dorediz/Upkeep/tests/CameraServiceTesting.h"
#include "dorediz/Upkeep/tests/UpdateTesting.h"
#include "platform/desktop/WindowList.h"
#include "platform/desktop/tests/x11/TestWindow.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/tests/Eventually.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/analytics-standin/AnalyticsStandin.h"
#include "tools/update-standin/UpdateStandin.h"

namespace dorediz::upkeep {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Steady = std::chrono::steady_clock;

// The model's telemetry over the real client.
struct ClientTelemetry final : model::Telemetry {
    ::dorediz::Telemetry::TelemetryClient& client;
    explicit ClientTelemetry(::dorediz::Telemetry::TelemetryClient& c) : client(c) {}
    bool started() const override { return client.started(); }
    void send(const std::string& name, const model::Properties& properties) override {
        client.report(name, properties);
    }
    bool isOrphanHelperCrash(const model::Properties&) const override { return false; }
    void captureHostCrash(const model::Properties&) override {}
};

// One run of the app: its telemetry, camera-service manager and update model, wired as the app
// model's launch wires them.
struct AppRun {
    // Each later member may hold a raw pointer or reference to an earlier one: telemetry refers to
    // *client, updater is lent telemetry.get(), and the hooks of manager and updater point at each
    // other.
    std::unique_ptr<::dorediz::Telemetry::TelemetryClient> client;
    std::unique_ptr<ClientTelemetry> telemetry;
    std::unique_ptr<SystemExtensionManager> manager;
    std::unique_ptr<UpdaterModel> updater;
    std::vector<platform::Subscription> subscriptions;
    std::vector<std::string> log;
    // Empty until the updater asks for a relaunch. The hook set in launch() only records the path
    // here and starts nothing, so a test plays the restart itself by clearing runs_ and calling
    // launch() again.
    std::optional<fs::path> relaunched;

    // Subscriptions go first because the cameraWaiting handler holds a raw updater pointer.
    // Resetting updater here, in the body, also means that log and relaunched still exist while it
    // shuts down. Left to implicit destruction, those two would go before it, and its callbacks
    // write to both.
    ~AppRun() {
        subscriptions.clear();
        updater.reset();
        manager.reset();
        telemetry.reset();
        client.reset();
    }
};

class UpdateMilestone : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X display with a window manager (DOREDIZ_SERVICES=\"xvfb wm\")";
        }
        windows_ = std::make_unique<platform::WindowList>();
        if (!windows_->connected()) {
            GTEST_SKIP() << "no X display answers";
        }
        platform::RunningApplications::Options options;
        options.windows = windows_.get();
        // Nothing in the fixture creates this folder, so desktop entries installed on the machine
        // have no part in the result.
        options.entryFolders = {root() / "no-entries"};
        apps_ = std::make_unique<model::DesktopRunningApps>(options);
        fs::create_directories(root() / "manager");
        fs::create_directories(root() / "config");
        fs::create_directories(control());
        // These must be set before the first launch(), so that camera service jobs go to the fake
        // manager, with its state under the test folder, and not to the user's own.
        env_.emplace_back("DOREDIZ_SYSTEMCTL", std::string(FAKE_SYSTEMCTL));
        env_.emplace_back("DOREDIZ_FAKE_SYSTEMCTL_STATE", (root() / "manager").string());
        env_.emplace_back("XDG_CONFIG_HOME", (root() / "config").string());
        env_.emplace_back("DOREDIZ_CONTROL_FOLDER", control().string());
        defaults_ = std::make_unique<platform::Defaults>("com.revudizer.dorediz", root() / "defaults");
        // Seeds zoom as an application that has used the camera. Without it an open zoom window
        // would have no reason to count in callAppOpen(), on which both tests wait.
        defaults_->set(UpdaterModel::usedCallAppsKey, json::array({"zoom"}));
    }
    void TearDown() override {
        runs_.clear();
        UpdateRelaunch::useDefaults(nullptr, std::nullopt);
        ::dorediz::Telemetry::AnalyticsClient::tearDownShared();
        // The camera service is not owned by an AppRun and keeps running after runs_ is cleared,
        // so it needs a stop of its own. The variables in env_ are still in place at this point.
        // The result is discarded, so a stop that fails does not fail the test.
        const platform::ChildProcess::Result stopped =
            platform::ChildProcess::run({FAKE_SYSTEMCTL, "--user", "stop", std::string(core::CameraJob::unit)});
        (void)stopped;
    }

    fs::path root() const { return folder_.path(); }
    fs::path control() const { return root() / "control"; }
    fs::path apps() const { return root() / "app"; }

    // A tree of `version` whose camera service is fake-extension at `build`, reading its
    // streaming clients from clients.txt.
    void makeTree(const fs::path& tree, const std::string& build) {
        // The build is also handed to the service as --version. That is why runningCamera(), which
        // reads presence->version, can be compared with a build such as "41".
        testing::makeTree(tree, build,
                          std::string(FAKE_EXTENSION) + " --version " + build + " --folder " + control().string() +
                              " --clients " + (root() / "clients.txt").string());
    }

    // The current link must already point at a tree, because canonical() throws when it is
    // missing. The returned reference stays valid while runs_ grows, since each AppRun is
    // allocated separately, and the hooks below rely on that when they capture &r. It dangles
    // after runs_.clear().
    AppRun& launch(const std::string& version) {
        auto run = std::make_unique<AppRun>();
        AppRun& r = *run;
        runs_.push_back(std::move(run));
        // Resolved once, so the run keeps the tree it started from. When the update moves current
        // from 1.0.0 to 2.0.0, the lambdas of the old run still read the documents of 1.0.0.
        const fs::path tree = fs::canonical(apps() / "current");
        UpdateRelaunch::useDefaults(defaults_.get(), version);

        ::dorediz::Telemetry::TelemetryClient::Environment telemetry;
        telemetry.defaults = defaults_.get();
        telemetry.analytics.projectToken = analytics_.token();
        telemetry.analytics.host = analytics_.origin();
        telemetry.analytics.storageRoot = root() / "data";
        telemetry.analytics.extraCaPEM = analytics_.caPEM();
        telemetry.appVersion = version;
        telemetry.appBuild = version;
        telemetry.root = root() / "system";
        // This is how one run learns what the previous one did. The 1.0.0 run leaves its record in
        // the shared defaults_, with how set to "quiet" in the first test, and the 2.0.0 run takes
        // it and reports update_installed.
        telemetry.relaunchRecord = [this, version] { return UpdateRelaunch::take(*defaults_, version); };
        telemetry.cameraVersion = [tree] {
            return InstalledCamera::textOf(InstalledCamera::infoAt(tree / "share" / "dorediz" / "camera-service.json"),
                                           "version");
        };
        r.client = std::make_unique<::dorediz::Telemetry::TelemetryClient>(std::move(telemetry));
        r.telemetry = std::make_unique<ClientTelemetry>(*r.client);

        SystemExtensionManager::Environment camera;
        camera.defaults = defaults_.get();
        camera.installTree = tree;
        camera.resources = tree / "share" / "dorediz";
        // The tree lies in the test folder, so the location is stated here instead of being worked
        // out from the path.
        camera.location = [] { return InstallLocation::applications; };
        camera.controlFolder = control();
        camera.helper = CAMERA_HELPER_EXECUTABLE;
        camera.cameraUpdateLog = [](const std::string&) {};
        r.manager = std::make_unique<SystemExtensionManager>(std::move(camera));

        UpdaterModel::Environment updates;
        updates.defaults = defaults_.get();
        updates.activity = control() / "activity.json";
        // keepRunning(1500ms) in the tests is chosen against this value: it spans at least one
        // whole interval. Raise one and the other must follow, or the checks that nothing was
        // swapped prove nothing.
        updates.policyInterval = 1s;
        // The app counts as inactive and without a main window in both tests, which leaves the
        // camera and the call application as the things that vary.
        updates.appActive = [] { return false; };
        updates.runningApps = apps_.get();
        updates.mainWindowOpen = [] { return false; };
        updates.frontmost = [this] { return windows_->frontmost(); };
        // Describes the camera that this run's tree carries, not the one running. In the 2.0.0 run
        // it gives 42 while runningCamera() still says 41.
        updates.installedCamera = [tree] {
            return InstalledCamera::textOf(InstalledCamera::infoAt(tree / "share" / "dorediz" / "camera-service.json"),
                                           "build");
        };
        updates.appVersion = version;
        updates.framework.feed = QUrl(QString::fromStdString(updates_.feedURL()));
        updates.framework.publicKeyPEM = updates_.publicKeyPEM();
        updates.framework.extraCaPEM = updates_.caPEM();
        updates.framework.downloads = root() / "cache" / "updates";
        updates.framework.appsRoot = apps();
        updates.framework.relaunch = [&r](const fs::path& executable) { r.relaunched = executable; };
        updates.framework.log = [&r](const std::string& line) { r.log.push_back(line); };
        updates.log = [&r](const std::string& line) { r.log.push_back(line); };
        r.updater = std::make_unique<UpdaterModel>(std::move(updates));
        r.updater->lend(r.telemetry.get());
        // One source feeds isBusy, isCallActive and holdWork. The tests steer all three through
        // setClients(): the fake service reads clients.txt, and its activity file is read here
        // against the current time.
        core::ActivityReader activity(control() / "activity.json");
        const auto cameraActive = [activity] { return activity.read(platform::Clock::system().now()).active; };
        r.updater->isBusy = cameraActive;
        r.updater->isCallActive = cameraActive;
        r.updater->holdWork = [cameraActive] { return core::UpdateHold::Work{.inCall = cameraActive()}; };
        // Raw pointers, because the two objects call each other: the manager reports a waiting
        // camera to the updater, the updater asks for the swap through swapCamera, and the manager
        // answers with cameraWentIn. Both belong to the same AppRun, which takes them down
        // together.
        SystemExtensionManager* manager = r.manager.get();
        UpdaterModel* updater = r.updater.get();
        r.updater->swapCamera = [manager] { manager->installWaitingCamera(); };
        // A camera in use or a busy app holds the swap in any case, while an open call application
        // holds it only if the new camera is not required. With zoom open but not streaming, the
        // first test gives false, false, (true and not true), so the swap goes ahead. The second
        // gives (true and not false), so it waits.
        r.manager->holdsCameraSwap = [updater] {
            const core::UpdatePolicy::Moment moment = updater->moment(0);
            return moment.cameraInUse || moment.busy || (moment.callAppOpen && !updater->cameraRequired());
        };
        r.manager->cameraWentIn = [updater] { updater->cameraWentIn(); };
        r.subscriptions.push_back(r.manager->cameraWaiting.subscribe(
            [updater](const std::optional<std::string>& waiting) { updater->setCameraWaiting(waiting); }));
        r.client->start();
        return r;
    }

    // Each line is a process id and a name, such as "1234 zoom", and empty text means that nobody
    // streams. The temporary stream closes at the end of its statement, so the file is complete
    // before the rename puts it in place in one step. The polling service cannot read half a line.
    void setClients(const std::string& text) {
        std::ofstream(root() / "clients.txt.part") << text;
        fs::rename(root() / "clients.txt.part", root() / "clients.txt");
    }
    bool cameraActive() const {
        return core::ActivityReader(control() / "activity.json").read(platform::Clock::system().now()).active;
    }
    // Empty when the activity file shows no service present, so a comparison with "41" is simply
    // false until the service has reported itself.
    std::optional<std::string> runningCamera() const {
        const auto presence = core::ActivityReader(control() / "activity.json").read(platform::Clock::system().now()).presence;
        return presence ? std::optional<std::string>(presence->version) : std::nullopt;
    }

    // A process named "zoom" with a window of its own on the display.
    std::unique_ptr<platform::testing::TestWindow> openZoom() {
        // Copying the window program to a file called zoom gives its process that name, which
        // matches the entry seeded in usedCallAppsKey.
        const fs::path zoom = root() / "zoom" / "zoom";
        fs::create_directories(zoom.parent_path());
        fs::copy_file(DOREDIZ_X11_WINDOW, zoom, fs::copy_options::overwrite_existing);
        auto window = std::make_unique<platform::testing::TestWindow>(QStringList{"--size", "300x200"},
                                                                      QString::fromStdString(zoom.string()));
        // ASSERT_NE returns without a value and does not compile in a function that returns a
        // window. The callers therefore repeat the check as an ASSERT.
        EXPECT_NE(window->id(), 0u);
        return window;
    }
    // Real time passing with the main thread's work running: a swap that wrongly went ahead
    // would have started by then.
    static void keepRunning(std::chrono::milliseconds span) {
        const Steady::time_point start = Steady::now();
        while (Steady::now() - start < span) {
            testing::drainEvents();
            ::usleep(20000);
        }
    }

    // Events are drained before each look at the condition, because the model's work runs on this
    // thread and would stand still in a plain wait. The condition runs many times, so it must bear
    // repetition.
    bool until(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
        return platform::testing::eventually(
            [&] {
                testing::drainEvents();
                return condition();
            },
            limit, 10ms);
    }

    // The events that reached the analytics stand-in, by name.
    std::vector<json> arrived(AppRun& run, const std::string& name) {
        run.client->analytics()->waitForWrites();
        run.client->analytics()->sendQueued();
        std::vector<json> found;
        for (const json& event : analytics_.events()) {
            if (event.value("event", "") == name) {
                found.push_back(event["properties"]);
            }
        }
        return found;
    }

    // Members are destroyed in reverse order, so the folder outlives everything that keeps files
    // in it, and windows_ outlives apps_, which holds a raw pointer to it.
    platform::testing::TestFolder folder_;
    tools::AnalyticsStandin analytics_;
    tools::UpdateStandin updates_;
    std::unique_ptr<platform::WindowList> windows_;
    std::unique_ptr<model::DesktopRunningApps> apps_;
    std::unique_ptr<platform::Defaults> defaults_;
    // A list builds each entry in place and does not move it when more are added.
    std::list<platform::testing::ScopedEnv> env_;
    std::vector<std::unique_ptr<AppRun>> runs_;
};

TEST_F(UpdateMilestone, AnUpdateArrivingDuringACallGoesInAfterItAndItsCameraFollowsWhenZoomStopsStreaming) {
    // Version 1.0.0 runs from app/1.0.0 with its camera service at build 41.
    makeTree(apps() / "1.0.0", "41");
    ASSERT_EQ(UpdateArchive::switchCurrent(apps(), "1.0.0"), std::nullopt);
    // Built outside app/, so a 2.0.0 folder there can only have come out of the downloaded
    // archive.
    makeTree(root() / "tree-2.0.0", "42");
    testing::packTree(root() / "tree-2.0.0", root() / "2.0.0.tar");

    AppRun* run = &launch("1.0.0");
    run->manager->install();
    ASSERT_TRUE(until([&] { return runningCamera() == "41"; })) << "the camera service did not start";

    // Zoom streams from the camera; the update is published and found by a check of the user's.
    setClients(std::to_string(::getpid()) + " zoom\n");
    // The client is the test's own process id and no zoom window is open yet, so the call shows
    // through the activity file alone.
    ASSERT_TRUE(until([&] { return cameraActive(); }));
    updates_.publish({"2.0.0", root() / "2.0.0.tar", true, "42"});
    // Taken just before the background check, so that equality afterwards shows the feed was not
    // read. The check the user asks for next is let through during the call, but what it finds is
    // held.
    const std::size_t feedReads = updates_.count("/feed.json");
    run->updater->controller().updater().checkForUpdatesInBackground();
    EXPECT_EQ(updates_.count("/feed.json"), feedReads) << "a scheduled check waits for the call";
    run->updater->controller().checkForUpdates();
    ASSERT_TRUE(until([&] { return run->updater->pending().has_value(); })) << ::testing::PrintToString(run->log);
    EXPECT_EQ(run->updater->pending()->kind, core::UpdatePolicy::Kind::required);
    EXPECT_EQ(defaults_->getString(UpdaterModel::requiredCameraKey), "42");
    std::vector<json> blocked = arrived(*run, "update_blocked");
    ASSERT_FALSE(blocked.empty());
    EXPECT_EQ(blocked[0]["reason"], "camera_held");
    EXPECT_EQ(blocked[0]["to"], "2.0.0");
    EXPECT_FALSE(run->relaunched);

    // The client leaves: the update installs quietly and the app comes back as 2.0.0.
    const Steady::time_point left = Steady::now();
    setClients("");
    ASSERT_TRUE(until([&] { return run->relaunched.has_value(); })) << ::testing::PrintToString(run->log);
    EXPECT_EQ(*run->relaunched, apps() / "2.0.0" / "bin" / "dorediz");
    // The link holds the bare folder name relative to app/, not a full path.
    EXPECT_EQ(fs::read_symlink(apps() / "current"), "2.0.0");
    EXPECT_TRUE(fs::exists(apps() / "1.0.0" / "bin" / "dorediz-camera")) << "the previous version stays";
    EXPECT_EQ(defaults_->getJson(UpdateRelaunch::key)->value("how", ""), "quiet");
    EXPECT_EQ(runningCamera(), "41") << "switching current swaps no camera";

    // Zoom, with a window of its own, streams again when the new version comes up.
    auto window = openZoom();
    ASSERT_NE(window->id(), 0u);
    ASSERT_TRUE(until([&] { return run->updater->callAppOpen(); }));
    setClients(std::to_string(window->pid()) + " zoom\n");
    ASSERT_TRUE(until([&] { return cameraActive(); }));
    // Empties the old run's queue while its client still exists, so that its events are not left
    // for the next run, which uses the same storage folder.
    run->client->analytics()->waitForWrites();
    run->client->analytics()->sendQueued();
    runs_.clear();  // the old version has stopped

    // The clear above destroyed the AppRun that run pointed to, so it must be set anew before any
    // further use.
    run = &launch("2.0.0");
    std::vector<json> installed = arrived(*run, "update_installed");
    std::printf("from the client leaving to the new version's first event: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - left).count()));
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0]["from"], "1.0.0");
    EXPECT_EQ(installed[0]["to"], "2.0.0");
    EXPECT_EQ(installed[0]["how"], "quiet");
    EXPECT_EQ(installed[0]["camera"], "42");

    // The camera in use keeps 41 running while 42 waits...
    run->manager->submitProbe(SystemExtensionManager::ProbeIntent::activate);
    // cameraWaiting() names the build that is still running and due to be replaced, hence 41 and
    // not 42.
    ASSERT_TRUE(until([&] { return run->manager->cameraWaiting() == std::optional<std::string>("41"); }));
    std::vector<json> held = arrived(*run, "camera_update_held");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]["from"], "41");
    EXPECT_EQ(held[0]["to"], "42");
    keepRunning(1500ms);
    EXPECT_EQ(runningCamera(), "41");
    EXPECT_EQ(run->updater->swapHow(), std::nullopt);

    // ...and goes in at the next evaluation once zoom stops streaming. 2.0.0 requires camera 42,
    // so zoom's open window does not hold it (only a camera that is not required waits for the
    // call applications that used it to close).
    EXPECT_TRUE(run->updater->cameraRequired());
    setClients("");
    // Both halves are needed: the new service can report itself before the manager has cleared its
    // waiting state.
    ASSERT_TRUE(until([&] { return runningCamera() == "42" && !run->manager->cameraWaiting(); }, 40s))
        << ::testing::PrintToString(run->log);
    EXPECT_TRUE(run->updater->callAppOpen()) << "zoom's window is still open";
    std::vector<json> swapped;
    // The event may arrive later than the camera itself, so each poll fetches again and leaves the
    // last result in swapped for the checks below.
    ASSERT_TRUE(until([&] { return !(swapped = arrived(*run, "camera_update_installed")).empty(); }));
    EXPECT_EQ(swapped[0]["from"], "41");
    EXPECT_EQ(swapped[0]["to"], "42");
    EXPECT_EQ(swapped[0]["how"], "required");
    window.reset();

    // A second publish with a wrong signature leaves 2.0.0 running and nothing unpacked.
    makeTree(root() / "tree-2.1.0", "43");
    testing::packTree(root() / "tree-2.1.0", root() / "2.1.0.tar");
    updates_.publish({"2.1.0", root() / "2.1.0.tar", true, "43", tools::UpdateStandin::Fault::wrongSignature});
    const std::size_t fetched = updates_.count("/archives/2.1.0.tar");
    run->updater->controller().checkForUpdates();
    // The download count must have risen as well. canCheckForUpdates() on its own could already be
    // true before the check has begun, and the checks below would then pass without the archive
    // having been fetched.
    ASSERT_TRUE(until([&] { return updates_.count("/archives/2.1.0.tar") > fetched && run->updater->canCheckForUpdates(); }));
    EXPECT_FALSE(fs::exists(apps() / "2.1.0"));
    EXPECT_EQ(fs::read_symlink(apps() / "current"), "2.0.0");
    // pending() may be empty or hold another version. The first operand also keeps an empty
    // optional from being dereferenced.
    EXPECT_FALSE(run->updater->pending() && run->updater->pending()->version == "2.1.0");
    EXPECT_FALSE(fs::exists(root() / "cache" / "updates" / "2.1.0.tar"));
    EXPECT_EQ(runningCamera(), "42");
}

TEST_F(UpdateMilestone, AWaitingCameraThatIsNotRequiredWaitsForZoomsWindowToClose) {
    // Version 1.0.0 left camera 41 running; 2.0.0, installed without being required, carries 42.
    makeTree(apps() / "1.0.0", "41");
    makeTree(apps() / "2.0.0", "42");
    ASSERT_EQ(UpdateArchive::switchCurrent(apps(), "1.0.0"), std::nullopt);
    launch("1.0.0").manager->install();
    ASSERT_TRUE(until([&] { return runningCamera() == "41"; })) << "the camera service did not start";
    // Stops the app but not the service, so 41 is still running when 2.0.0 starts.
    runs_.clear();
    // Switching by hand goes round the updater, so nothing records 42 as required and
    // cameraRequired() stays false. It has to happen between the runs, because launch() reads the
    // link.
    ASSERT_EQ(UpdateArchive::switchCurrent(apps(), "2.0.0"), std::nullopt);

    auto window = openZoom();
    ASSERT_NE(window->id(), 0u);
    AppRun& run = launch("2.0.0");
    ASSERT_TRUE(until([&] { return run.updater->callAppOpen(); }));
    EXPECT_FALSE(run.updater->cameraRequired());
    run.manager->submitProbe(SystemExtensionManager::ProbeIntent::activate);
    ASSERT_TRUE(until([&] { return run.manager->cameraWaiting() == std::optional<std::string>("41"); }));
    const std::vector<json> held = arrived(run, "camera_update_held");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]["from"], "41");
    EXPECT_EQ(held[0]["to"], "42");
    keepRunning(1500ms);
    EXPECT_EQ(runningCamera(), "41") << "zoom's open window holds the swap";
    // This test has no streaming client at all, which leaves zoom's window as the only thing that
    // can hold the swap.
    EXPECT_FALSE(cameraActive());

    window.reset();
    ASSERT_TRUE(until([&] { return runningCamera() == "42" && !run.manager->cameraWaiting(); }, 40s))
        << ::testing::PrintToString(run.log);
    std::vector<json> swapped;
    ASSERT_TRUE(until([&] { return !(swapped = arrived(run, "camera_update_installed")).empty(); }));
    EXPECT_EQ(swapped[0]["from"], "41");
    EXPECT_EQ(swapped[0]["to"], "42");
    // The reason differs from the "required" of the first test: here the swap was allowed because
    // the last call application had closed.
    EXPECT_EQ(swapped[0]["how"], "no_call_app");
}

}  // namespace
}  // namespace dorediz::upkeep
