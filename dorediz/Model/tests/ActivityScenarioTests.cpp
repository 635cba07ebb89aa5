// One call with a camera service that freezes, dies and comes back, played twice: with the
// real fake camera service under the fake user manager and the real camera helper on real
// time, and with a virtual service on ManualClock. Both give the one golden event log.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "dorediz/Model/tests/ActivityTesting.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/tests/Eventually.h"
#include "platform/system/tests/TestFolder.h"

extern char** environ;

namespace dorediz::model {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::LoopWorld;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers make the same work a few times slower.
constexpr auto virtualScenarioLimit = 3s;
#else
constexpr auto virtualScenarioLimit = 1s;
#endif

const EventLog golden = {
    "widget shown folded auto",
    "recorder call started app=us.zoom.Zoom",
    R"(telemetry call_started consumer="us.zoom.Zoom" listening=true listening_from="call_app")",
    "widget pulse",
    "widget offer us.zoom.Zoom",
    "listening start",
    // SIGSTOP: alive but stale; a hand-off and a kick through the helper.
    R"(telemetry extension_unhealthy reason="heartbeat_stale" process_alive=true)",
    "widget hidden",
    "helper restart",
    R"(camera-update restart 1: hand-off timeout, kick back)",
    // SIGCONT: answering again, recovered five seconds later.
    "widget shown folded auto",
    R"(telemetry camera_frozen outcome="recovered" restarts=1 handoff="timeout" kick="back" consumer="Zoom")",
    // Killed: kicks on the schedule, none of which brings it back, then the give-up.
    R"(telemetry extension_unhealthy reason="heartbeat_stale" process_alive=false)",
    "widget hidden",
    "helper kick",
    "camera-update kick 1: timeout",
    "helper kick",
    "camera-update kick 2: timeout",
    "helper kick",
    "camera-update kick 3: timeout",
    "helper kick",
    "camera-update kick 4: timeout",
    "helper kick",
    "camera-update kick 5: timeout",
    R"(telemetry extension_not_running outcome="gave_up" attempts=5 found_alive=false result="timeout" helper_failures=0)",
    "camera needs restart",
    // A new process of the same build; the last one seen alive was streaming.
    R"(telemetry camera_restarted version="1" was_streaming=true after_kick=false)",
    R"(telemetry extension_not_running outcome="recovered" attempts=5 found_alive=true helper_failures=0)",
    "camera restart no longer needed",
    "widget shown folded auto",
    // The call application lets the camera go and goes quiet.
    "widget hidden",
    "listening stop",
    R"(telemetry call_ended consumer="us.zoom.Zoom" listening=true setup=false own_seconds=0 real=false lines=0)",
    R"(recorder finish {"lines":{},"ownSeconds":0,"real":false,"setup":false})",
};

// What the scenario does to the camera service, and how it waits.
class Stage {
  public:
    virtual ~Stage() = default;
    virtual void setClient(const std::string& identity) = 0;  // "" for none
    virtual void startService() = 0;
    virtual void stopService() = 0;      // SIGSTOP
    virtual void continueService() = 0;  // SIGCONT
    virtual void holdStarts() = 0;       // a start leaves it down from now on
    virtual void killService() = 0;
    virtual void startNewService() = 0;
    virtual bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) = 0;
};

void playScenario(Stage& stage, LoopWorld& world, AppModel& model) {
    stage.setClient("us.zoom.Zoom");
    world.audio->on = true;
    stage.startService();
    model.startActivityLoop();
    ASSERT_TRUE(stage.waitFor([&] { return world.saw("listening start"); }, 40s));

    stage.stopService();
    ASSERT_TRUE(stage.waitFor([&] { return world.saw("camera-update restart 1:"); }, 40s));
    stage.continueService();
    ASSERT_TRUE(stage.waitFor([&] { return world.saw("telemetry camera_frozen"); }, 30s));

    stage.holdStarts();
    stage.killService();
    ASSERT_TRUE(stage.waitFor([&] { return world.saw("camera needs restart"); }, 150s));
    stage.startNewService();
    ASSERT_TRUE(stage.waitFor([&] { return world.saw("camera restart no longer needed"); }, 20s));
    ASSERT_TRUE(stage.waitFor([&] { return world.log.back() == "widget shown folded auto"; }, 20s));

    stage.setClient("");
    world.audio->on = false;
    ASSERT_TRUE(stage.waitFor([&] { return world.saw("recorder finish"); }, 40s));
    auto stopped = model.stopActivityLoop();
    ASSERT_TRUE(stage.waitFor([&] { return stopped.isReady(); }, 5s));
    EXPECT_FALSE(model.activityLoopRunning());
}

class ScenarioTest : public testing::ModelFixture {
  protected:
    std::filesystem::path activityPath() const { return root / "control" / "activity.json"; }
};

// --- Virtual time.

class VirtualStage final : public Stage {
  public:
    VirtualStage(platform::ManualClock& clock, std::filesystem::path activity, LoopWorld& world)
        : clock_(clock), activity_(std::move(activity)), world_(world) {
        arm();
    }
    ~VirtualStage() override { clock_.cancel(timer_); }

    void setClient(const std::string& identity) override { identity_ = identity; }
    void startService() override { launch(4100); }
    void stopService() override { writing_ = false; }
    void continueService() override { writing_ = true; }
    void holdStarts() override {}
    void killService() override {
        writing_ = false;
        world_.gone[pid_] = true;
    }
    void startNewService() override { launch(4200); }
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) override {
        for (auto waited = 0ms; !condition(); waited += 100ms) {
            if (waited > limit) {
                return false;
            }
            clock_.advance(100ms);
        }
        return true;
    }

  private:
    void launch(std::int32_t pid) {
        pid_ = pid;
        launchedAt_ = clock_.now();
        world_.gone[pid] = false;
        writing_ = true;
        write();
    }
    // Once a second, like the service's heartbeat.
    void arm() {
        timer_ = clock_.scheduleAfter(1s, [this] {
            write();
            arm();
        });
    }
    void write() {
        if (!writing_) {
            return;
        }
        core::ActivityDocument document;
        if (!identity_.empty()) {
            document.clients = {{1, identity_}};
        }
        document.active = !document.clients.empty();
        document.clientCount = static_cast<int>(document.clients.size());
        if (document.active) {
            document.streamStatus = "live";
        }
        document.updatedAt = document.heartbeatAt = clock_.now();
        document.presence = core::ExtensionPresence{"1", pid_, launchedAt_};
        ASSERT_FALSE(document.write(activity_));
    }

    platform::ManualClock& clock_;
    std::filesystem::path activity_;
    LoopWorld& world_;
    std::string identity_;
    std::int32_t pid_ = 0;
    platform::Clock::WallTime launchedAt_;
    bool writing_ = false;
    platform::Clock::TimerId timer_ = 0;
};

TEST_F(ScenarioTest, UnderVirtualTimeTheScenarioGivesTheGoldenLogInUnderASecond) {
    const auto started = std::chrono::steady_clock::now();
    LoopWorld world;
    AppModel::Environment env = environment();
    world.fill(env, std::make_shared<testing::ScriptedRepair>(&clock), /*virtualProcesses=*/true);
    AppModel& m = make(std::move(env));
    world.attach(m);
    VirtualStage stage(clock, activityPath(), world);
    playScenario(stage, world, m);
    EXPECT_EQ(world.log, golden);
    EXPECT_LT(std::chrono::steady_clock::now() - started, virtualScenarioLimit);
}

// --- Real processes on real time.

class RealStage final : public Stage {
  public:
    RealStage(std::filesystem::path control, LoopWorld& world)
        : control_(std::move(control)),
          world_(world),
          systemctl_("DOREDIZ_SYSTEMCTL", std::string(FAKE_SYSTEMCTL)),
          state_("DOREDIZ_FAKE_SYSTEMCTL_STATE", folder_.path().string()) {}
    ~RealStage() override {
        for (pid_t pid : {newPid_, statePid("SupervisorPID"), statePid("MainPID")}) {
            if (pid > 0) {
                ::kill(pid, SIGCONT);
                ::kill(pid, SIGKILL);
            }
        }
        if (newPid_ > 0) {
            int status = 0;
            ::waitpid(newPid_, &status, 0);
        }
    }

    void setClient(const std::string& identity) override {
        ASSERT_FALSE(platform::AtomicFile::write(clients(), identity.empty() ? "" : "1 " + identity + "\n"));
    }
    void startService() override {
        std::ofstream(conf()) << "ignore-term=1\nexec=" << command() << "\n";
        platform::ChildProcess::run({FAKE_SYSTEMCTL, "--user", "start", "dorediz-camera.service"});
        ASSERT_TRUE(platform::testing::eventually([&] { return statePid("MainPID") > 0; }, 5s));
        pid_ = statePid("MainPID");
    }
    void stopService() override { ::kill(pid_, SIGSTOP); }
    void continueService() override { ::kill(pid_, SIGCONT); }
    void holdStarts() override {
        std::ofstream(conf(), std::ios::app) << "start-ready=never\n";
    }
    // The unit's main process now: a restart during the freeze may have replaced the first.
    void killService() override {
        for (const pid_t pid : {pid_, statePid("MainPID")}) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
            }
        }
    }
    void startNewService() override {
        std::vector<std::string> words = {FAKE_EXTENSION, "--clients", clients().string(), "--folder",
                                          control_.string()};
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&newPid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) override {
        return platform::testing::eventually(
            [&] {
                testing::drainEvents();
                return condition();
            },
            limit, 20ms);
    }

  private:
    std::filesystem::path conf() const { return folder_.path() / "dorediz-camera.service.conf"; }
    std::filesystem::path clients() const { return folder_.path() / "clients"; }
    std::string command() const {
        return std::string(FAKE_EXTENSION) + " --clients " + clients().string() + " --folder " + control_.string();
    }
    pid_t statePid(const std::string& key) const {
        std::ifstream in(folder_.path() / "dorediz-camera.service.state");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(key + "=", 0) == 0) {
                return static_cast<pid_t>(std::atol(line.c_str() + key.size() + 1));
            }
        }
        return 0;
    }

    platform::testing::TestFolder folder_;
    std::filesystem::path control_;
    LoopWorld& world_;
    platform::testing::ScopedEnv systemctl_;
    platform::testing::ScopedEnv state_;
    pid_t pid_ = 0;
    pid_t newPid_ = 0;
};

TEST_F(ScenarioTest, WithRealProcessesTheScenarioGivesTheSameGoldenLog) {
    LoopWorld world;
    AppModel::Environment env = environment();
    env.clock = &platform::Clock::system();
    env.accountEnvironment.clock = &platform::Clock::system();
    CameraHelper::Options options;
    options.controlFolder = root / "control";
    options.helper = CAMERA_HELPER_EXECUTABLE;
    world.fill(env, std::make_shared<HelperCameraRepair>(CameraHelper(options)), /*virtualProcesses=*/false);
    AppModel& m = make(std::move(env));
    world.attach(m);
    RealStage stage(root / "control", world);
    playScenario(stage, world, m);
    EXPECT_EQ(world.log, golden);
}

}  // namespace
}  // namespace dorediz::model
