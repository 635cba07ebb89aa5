// The camera service added, probed, replaced and removed for real: the fake user manager of
// tools/fake-systemctl, fake-extension as the camera service (its --version the build it
// reports) and the real camera helper, on real time.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <list>
#include <mutex>
#include <sstream>

#include "DoredizCore/Control/ActivityReader.h"
#include "DoredizCore/Control/CameraJob.h"
#include "dorediz/Model/tests/ActivityTesting.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "dorediz/Upkeep/SystemctlRequests.h"
#include "dorediz/Upkeep/tests/CameraServiceTesting.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/tests/Eventually.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::upkeep {
namespace {

using namespace std::chrono_literals;
using Health = model::ExtensionHealth;
using Intent = SystemExtensionManager::ProbeIntent;
namespace fs = std::filesystem;

std::string unitName() {
    return std::string(core::CameraJob::unit);
}

class LifecycleTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        fs::create_directories(managerFolder());
        fs::create_directories(root / "config");
        env_.emplace_back("DOREDIZ_SYSTEMCTL", std::string(FAKE_SYSTEMCTL));
        env_.emplace_back("DOREDIZ_FAKE_SYSTEMCTL_STATE", managerFolder().string());
        env_.emplace_back("XDG_CONFIG_HOME", (root / "config").string());
        env_.emplace_back("DOREDIZ_CONTROL_FOLDER", control().string());
        for (const char* build : {"41", "42"}) {
            testing::makeTree(tree(build), build,
                              std::string(FAKE_EXTENSION) + " --version " + build + " --folder " +
                                  control().string());
        }
    }
    void TearDown() override {
        manager_.reset();
        // Everything the fake manager started, the first camera included.
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
        }
        for (const char* key : {"SupervisorPID", "MainPID"}) {
            if (const long pid = stateKey(key); pid > 0) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
        ModelFixture::TearDown();
    }

    fs::path managerFolder() const { return root / "manager"; }
    fs::path control() const { return root / "control"; }
    fs::path tree(const std::string& build) const { return root / ("tree" + build); }
    fs::path unitFile() const { return root / "config" / "systemd" / "user" / unitName(); }

    SystemExtensionManager& makeManager(fs::path helper = CAMERA_HELPER_EXECUTABLE,
                                        fs::path installTree = {}) {
        if (installTree.empty()) {
            installTree = tree("42");
        }
        SystemExtensionManager::Environment environment;
        environment.defaults = defaults.get();
        environment.installTree = installTree;
        environment.resources = installTree / "share" / "dorediz";
        environment.location = [] { return InstallLocation::applications; };
        environment.controlFolder = control();
        environment.helper = std::move(helper);
        environment.cameraUpdateLog = [this](const std::string& line) {
            std::lock_guard hold(logMutex_);
            logLines_.push_back(line);
        };
        manager_ = std::make_unique<SystemExtensionManager>(std::move(environment));
        manager_->cameraWentIn = [this] { ++wentIn; };
        manager_->onCameraSwap = [this](const CameraSwapReport& report,
                                        const std::optional<std::string>& error) {
            swapped.emplace_back(report, error);
        };
        return *manager_;
    }

    long stateKey(const std::string& key) const {
        std::ifstream in(managerFolder() / (unitName() + ".state"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(key + "=", 0) == 0) {
                return std::atol(line.c_str() + key.size() + 1);
            }
        }
        return 0;
    }

    std::string calls() const {
        std::ifstream in(managerFolder() / "calls.log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::optional<core::ExtensionPresence> presence() const {
        return core::ActivityReader(control() / "activity.json")
            .read(platform::Clock::system().now())
            .presence;
    }

    void setConf(const std::string& text) {
        std::ofstream(managerFolder() / (unitName() + ".conf")) << text;
    }

    // Build 41 installed, enabled and running, as an earlier version of the app left it.
    pid_t runOld() {
        const std::optional<std::string> text =
            SystemctlRequests::unitText(tree("41") / "bin" / "dorediz-camera");
        fs::create_directories(unitFile().parent_path());
        std::ofstream(unitFile()) << *text;
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"--user", "enable", unitName()},
              {"--user", "start", unitName()}}) {
            std::vector<std::string> argv{FAKE_SYSTEMCTL};
            argv.insert(argv.end(), step.begin(), step.end());
            EXPECT_TRUE(platform::ChildProcess::run(argv).exitedCleanly());
        }
        EXPECT_TRUE(platform::testing::eventually(
            [&] { return presence() && presence()->version == "41"; }, 10s));
        const pid_t pid = presence() ? presence()->pid : 0;
        pids_.push_back(pid);
        return pid;
    }

    bool until(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
        return platform::testing::eventually(
            [&] {
                model::testing::drainEvents();
                return condition();
            },
            limit, 10ms);
    }

    std::vector<std::string> logLines() {
        std::lock_guard hold(logMutex_);
        return logLines_;
    }

    int wentIn = 0;
    std::vector<std::pair<CameraSwapReport, std::optional<std::string>>> swapped;

  private:
    std::list<platform::testing::ScopedEnv> env_;
    std::vector<pid_t> pids_;
    std::mutex logMutex_;
    std::vector<std::string> logLines_;
    std::unique_ptr<SystemExtensionManager> manager_;
};

TEST_F(LifecycleTest, WithoutAUnitAnObserveProbeChangesNothingAndAnActivateProbeAsksForIt) {
    SystemExtensionManager& m = makeManager();
    m.submitProbe(Intent::observe);
    ASSERT_TRUE(until([&] { return !m.probing(); }));
    EXPECT_EQ(m.health(), Health::checking);
    m.submitProbe(Intent::activate);
    ASSERT_TRUE(until([&] { return m.health() == Health::needsApproval; }));
    EXPECT_EQ(m.status(), "Dorediz Camera isn’t added yet.");
}

TEST_F(LifecycleTest, InstallWritesEnablesAndStartsTheUnitAndUninstallTakesItAway) {
    SystemExtensionManager& m = makeManager();
    m.install();
    EXPECT_EQ(m.health(), Health::installing);
    ASSERT_TRUE(until([&] { return m.health() == Health::active; }));
    EXPECT_TRUE(m.cameraSince());
    EXPECT_FALSE(m.cameraReplaced());
    EXPECT_EQ(m.activeVersion(), "42");
    ASSERT_TRUE(presence());
    EXPECT_EQ(presence()->version, "42");
    EXPECT_EQ(presence()->pid, stateKey("MainPID"));
    std::ifstream in(unitFile());
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_NE(
        text.str().find("ExecStart=\"" + (tree("42") / "bin" / "dorediz-camera").string() + "\"\n"),
        std::string::npos);
    const std::string log = calls();
    const auto reload = log.find("--user daemon-reload\n");
    const auto enable = log.find("--user enable " + unitName() + "\n");
    const auto start = log.find("--user start --no-block " + unitName() + "\n");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_LT(reload, enable);
    EXPECT_LT(enable, start);
    // A second activation of the same build starts nothing new and leaves the file alone.
    const auto written = fs::last_write_time(unitFile());
    const long pid = stateKey("MainPID");
    m.reprompt();
    ASSERT_TRUE(until([&] { return m.outstandingActivations() == 0; }));
    EXPECT_EQ(stateKey("MainPID"), pid);
    EXPECT_EQ(fs::last_write_time(unitFile()), written);

    // The probe now sees the enabled unit of the embedded build.
    m.health.set(Health::checking);
    m.submitProbe(Intent::observe);
    ASSERT_TRUE(until([&] { return m.health() == Health::active; }));

    m.uninstall();
    ASSERT_TRUE(until([&] { return m.status() == "Dorediz Camera extension removed."; }));
    EXPECT_EQ(m.health(), Health::needsApproval);
    EXPECT_FALSE(fs::exists(unitFile()));
    EXPECT_NE(calls().find("--user disable --now " + unitName() + "\n"), std::string::npos);
    EXPECT_TRUE(until([&] { return stateKey("MainPID") == 0; }, 5s));
}

TEST_F(LifecycleTest, ANewerActivationSupersedesAnOutstandingOneWithoutAFailure) {
    // A camera that takes half a second to report in: the second activation finds it running
    // before it has said which build it is.
    const fs::path slow = root / "slow";
    testing::makeTree(slow, "42", "/bin/true");
    std::ofstream(slow / "bin" / "dorediz-camera", std::ios::trunc)
        << "#!/bin/sh\nsleep 0.5\nexec " << FAKE_EXTENSION << " --version 42 --folder "
        << control().string() << "\n";
    SystemExtensionManager& m = makeManager(CAMERA_HELPER_EXECUTABLE, slow);
    std::vector<Health> seen;
    const model::Subscription watch =
        m.health.subscribe([&](const Health& health) { seen.push_back(health); });
    m.install();
    m.install();
    ASSERT_TRUE(
        until([&] { return m.health() == Health::active && m.outstandingActivations() == 0; }));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Health::failed), 0);
    EXPECT_EQ(m.status(), "Dorediz Camera is running.");
    // The camera the first one started is no old camera: nothing was handed off.
    EXPECT_TRUE(logLines().empty()) << logLines().front();
    EXPECT_EQ(calls().find("restart"), std::string::npos);
    ASSERT_TRUE(presence());
    EXPECT_EQ(presence()->version, "42");
}

TEST_F(LifecycleTest, AHeldOlderCameraWaitsThenIsHandedOffAndReplacedAndTheModelReportsTheSwap) {
    const pid_t old = runOld();
    SystemExtensionManager* m = &makeManager();
    bool held = true;
    m->holdsCameraSwap = [&] { return held; };

    // The model around it, on real time, with its activity loop watching the new camera come up.
    model::testing::LoopWorld world;
    model::AppModel::Environment env = environment();
    env.clock = &platform::Clock::system();
    env.accountEnvironment.clock = &platform::Clock::system();
    model::CameraHelper::Options options;
    options.controlFolder = control();
    options.helper = CAMERA_HELPER_EXECUTABLE;
    world.fill(env, std::make_shared<model::HelperCameraRepair>(model::CameraHelper(options)),
               false);
    world.manager = nullptr;
    model::AppModel& app = make(std::move(env));
    world.attach(app);
    m->onCameraSwap = [&](const CameraSwapReport& report, const std::optional<std::string>& error) {
        swapped.emplace_back(report, error);
        app.cameraSwapped(report, error);
    };

    m->submitProbe(Intent::activate);
    ASSERT_TRUE(until([&] { return !m->probing(); }));
    EXPECT_EQ(m->health(), Health::active);
    EXPECT_EQ(m->cameraWaiting(), "41");
    EXPECT_EQ(m->status(),
              "Dorediz Camera 41 runs; 42 waits for no call app it was used in to be open.");
    m->submitProbe(Intent::retry);
    ASSERT_TRUE(until([&] { return !m->isRechecking(); }));
    EXPECT_EQ(m->activeVersion(), "41");
    EXPECT_EQ(m->status(), "Dorediz Camera is running.");

    held = false;
    m->installWaitingCamera();
    ASSERT_TRUE(until([&] { return !m->swaps().empty() || !swapped.empty(); }));
    EXPECT_NE(m->status().find("Replacing extension 41 with 42."), std::string::npos);
    ASSERT_TRUE(until([&] { return swapped.size() == 1; }));
    const auto& [report, error] = swapped.front();
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(report.from, "41");
    EXPECT_EQ(report.to, "42");
    EXPECT_EQ(report.oldPid, old);
    EXPECT_EQ(report.handoff, "gone");
    ASSERT_TRUE(report.handoffMs);
    EXPECT_LT(*report.handoffMs, 3000);
    EXPECT_TRUE(report.bootoutMs);
    std::printf(
        "hand-off of a running camera: gone after %lld ms, replace answered after %lld ms\n",
        static_cast<long long>(*report.handoffMs), static_cast<long long>(report.waitMs));
    EXPECT_EQ(m->health(), Health::active);
    EXPECT_TRUE(m->cameraReplaced());
    EXPECT_EQ(wentIn, 1);
    EXPECT_EQ(m->cameraWaiting(), std::nullopt);
    EXPECT_EQ(m->activeVersion(), "42");
    ASSERT_TRUE(presence());
    EXPECT_EQ(presence()->version, "42");
    EXPECT_NE(presence()->pid, old);
    EXPECT_EQ(::kill(old, 0), -1);
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        "camera hand-off: the new camera service replaces 41 with 42; clients 0, background none");
    EXPECT_EQ(lines[1].rfind("camera hand-off: gone (gone " + std::to_string(*report.handoffMs) +
                                 " ms, bootout ",
                             0),
              0u)
        << lines[1];

    app.startActivityLoop();
    ASSERT_TRUE(until([&] { return world.saw("telemetry camera_swap"); }, 30s));
    auto stopped = app.stopActivityLoop();
    ASSERT_TRUE(until([&] { return stopped.isReady(); }, 5s));
}

TEST_F(LifecycleTest, TheHandOffReportsAHelperThatIsMissingSilentOrNotObeyed) {
    struct Case {
        const char* name;
        fs::path helper;
        std::string conf;
        std::string handoff;
        std::optional<std::string> detail;
        std::optional<std::string> error;
        bool atLeastFiveSeconds;
    };
    const std::vector<Case> cases = {
        {"missing helper", root / "no-helper", "", "unavailable", "missing", std::nullopt, false},
        {"silent helper", "/bin/true", "", "unavailable", "no_answer", std::nullopt, true},
        {"a camera that ignores SIGTERM", CAMERA_HELPER_EXECUTABLE, "ignore-term=1\n", "timeout",
         std::nullopt, "failed:systemctl:3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        swapped.clear();
        setConf(c.conf);
        const pid_t old = runOld();
        SystemExtensionManager& m = makeManager(c.helper);
        m.install();
        ASSERT_TRUE(until([&] { return swapped.size() == 1; }, 30s));
        const auto& [report, error] = swapped.front();
        EXPECT_EQ(report.handoff, c.handoff);
        if (c.detail) {
            EXPECT_EQ(report.detail, c.detail);
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(report.waitMs >= 5000, c.atLeastFiveSeconds) << report.waitMs;
        if (!c.error) {
            // Replaced all the same.
            EXPECT_EQ(m.health(), Health::active);
            ASSERT_TRUE(presence());
            EXPECT_EQ(presence()->version, "42");
            EXPECT_NE(presence()->pid, old);
        } else {
            EXPECT_EQ(m.health(), Health::failed);
            EXPECT_EQ(m.status(), "The camera service didn’t come up in time. Try again in a moment.");
            ::kill(old, SIGKILL);
        }
        // Next case from no unit at all.
        for (const pid_t pid : {static_cast<pid_t>(stateKey("MainPID")),
                                static_cast<pid_t>(stateKey("SupervisorPID"))}) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
            }
        }
        fs::remove(managerFolder() / (unitName() + ".state"));
        fs::remove(control() / "activity.json");
        // A restart still waiting for the old camera to end starts nothing once reset.
        EXPECT_FALSE(platform::testing::eventually(
            [&] { return fs::exists(managerFolder() / (unitName() + ".state")); }, 300ms));
    }
}

// The fake's start job waiting on a restart reads the unit when it starts, as the manager's
// would: a unit told meanwhile to start nothing stays without a process.
TEST_F(LifecycleTest, AFakeRestartWaitingForTheOldCameraStartsTheUnitAsItIsThen) {
    setConf("ignore-term=1\nexec=" + std::string(FAKE_EXTENSION) + " --folder " + control().string() + "\n");
    const auto systemctl = [](const std::string& verb) {
        return platform::ChildProcess::run({FAKE_SYSTEMCTL, "--user", verb, "--no-block", unitName()});
    };
    systemctl("start");
    ASSERT_TRUE(until([&] { return stateKey("MainPID") > 0; }));
    const pid_t old = static_cast<pid_t>(stateKey("MainPID"));
    systemctl("restart");  // the old camera ignores the stop: the start waits
    std::ofstream(managerFolder() / (unitName() + ".conf"), std::ios::app) << "start-ready=never\n";
    ::kill(old, SIGKILL);
    ASSERT_TRUE(until([&] { return calls().find("restart") != std::string::npos; }));
    // Long enough for the waiting start to have seen the old camera gone.
    EXPECT_FALSE(platform::testing::eventually(
        [&] { return stateKey("MainPID") > 0 && stateKey("MainPID") != old; }, 1500ms))
        << "a camera was started from the unit as it was before";
}

TEST_F(LifecycleTest, AFailingSystemctlOrAMaskedUnitEndsTheActivation) {
    enum class Mask { none, byManager, byLink };
    struct Case {
        const char* name;
        std::string conf;
        Mask mask;
        Health health;
        std::string status;
    };
    const std::string blocked =
        "Dorediz Camera is blocked for your account (systemctl --user unmask dorediz-camera).";
    const std::vector<Case> cases = {
        {"enable refused", "enable-exit=4\nenable-message=Failed to enable unit: Access denied\n",
         Mask::none, Health::failed,
         "Your session wouldn’t start the camera service. Try again; if it keeps failing, the system log says "
         "why."},
        {"masked", "", Mask::byManager, Health::needsApproval, blocked},
        // The person's own mask in their unit folder is never written over.
        {"masked by a link", "", Mask::byLink, Health::needsApproval, blocked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setConf(c.conf);
        if (c.mask == Mask::byManager) {
            ASSERT_TRUE(platform::ChildProcess::run({FAKE_SYSTEMCTL, "--user", "mask", unitName()})
                            .exitedCleanly());
        }
        fs::remove(unitFile());
        if (c.mask == Mask::byLink) {
            fs::create_directories(unitFile().parent_path());
            fs::create_symlink("/dev/null", unitFile());
        }
        SystemExtensionManager& m = makeManager();
        m.install();
        ASSERT_TRUE(until([&] { return m.health() == c.health; }));
        EXPECT_EQ(m.status(), c.status);
        EXPECT_EQ(stateKey("MainPID"), 0);
        if (c.mask == Mask::byLink) {
            EXPECT_TRUE(fs::is_symlink(unitFile()));
            EXPECT_EQ(fs::read_symlink(unitFile()), "/dev/null");
        }
        ASSERT_TRUE(platform::ChildProcess::run({FAKE_SYSTEMCTL, "--user", "unmask", unitName()})
                        .exitedCleanly());
    }
}

TEST_F(LifecycleTest, AnInstallTreeWhosePathHoldsTheUnitSyntaxsSpecialsStartsThatCamera) {
    const fs::path odd = root / "my tree $HOME %h \"q\"";
    testing::makeTree(odd, "42",
                      std::string(FAKE_EXTENSION) + " --version 42 --folder " + control().string());
    SystemExtensionManager& m = makeManager(CAMERA_HELPER_EXECUTABLE, odd);
    m.install();
    ASSERT_TRUE(until([&] { return m.health() == Health::active; }));
    ASSERT_TRUE(presence());
    EXPECT_EQ(presence()->version, "42");
    // The probe finds the unit's executable, and through it the build it carries.
    m.health.set(Health::checking);
    m.submitProbe(Intent::observe);
    ASSERT_TRUE(until([&] { return m.health() == Health::active; }));
    EXPECT_EQ(m.activeVersion(), "42");
}

}  // namespace
}  // namespace dorediz::upkeep
