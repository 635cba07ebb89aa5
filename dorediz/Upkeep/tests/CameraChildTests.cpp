// The camera service as the app's own child, where `systemctl --user` reaches no manager: real
// child processes, restarts and waits on virtual time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "DoredizCore/Control/ActivityReader.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Upkeep/CameraChild.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "dorediz/Upkeep/SystemctlRequests.h"
#include "dorediz/Upkeep/tests/CameraServiceTesting.h"
#include "platform/system/ManualClock.h"
#include "platform/system/ProcessLaunch.h"
#include "platform/system/tests/Eventually.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::upkeep {
namespace {

using namespace std::chrono_literals;
using Health = model::ExtensionHealth;
using Op = core::CameraHelperRequest::Op;
using Outcome = core::CameraHelperResult::Outcome;
namespace fs = std::filesystem;

bool alive(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Ended and waiting to be reaped: what the watch finds at its next look.
bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
}

fs::path cameraIn(const fs::path& tree, const std::string& program) {
    testing::makeTree(tree, "42", program);
    return tree / "bin" / "dorediz-camera";
}

// One look of the watch at an ended process: it is reaped.
bool reaped(CameraChild& child, platform::ManualClock& clock) {
    clock.advance(CameraChild::watchInterval);
    return platform::testing::eventually([&] { return !child.pid(); });
}

TEST(CameraChild, AFailedEndIsStartedAgainAfterTheUnitsTwoSecondsACleanEndIsNot) {
    struct Case {
        const char* name;
        const char* program;
        int killWith;  // 0: it ends by itself
        bool restarts;
    };
    const std::vector<Case> cases = {
        {"killed", "sleep 600", SIGKILL, true},
        {"failed", "sh -c 'exit 3'", 0, true},
        {"crashed", "sh -c 'kill -SEGV $$'", 0, true},
        {"ended cleanly", "true", 0, false},
        {"terminated", "sleep 600", SIGTERM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TestFolder folder;
        platform::ManualClock clock;
        CameraChild child({&clock, [](const std::string&) {}});
        const CameraChild::Started first = child.start(cameraIn(folder.path() / "tree", c.program));
        ASSERT_TRUE(first.pid) << first.error;
        if (c.killWith) {
            ::kill(*first.pid, c.killWith);
        }
        ASSERT_TRUE(platform::testing::eventually([&] { return ended(*first.pid); }));
        ASSERT_TRUE(reaped(child, clock));
        EXPECT_TRUE(child.wanted());
        if (!c.restarts) {
            EXPECT_EQ(clock.pendingTimers(), 0u);
            continue;
        }
        // Only the restart waits, two seconds from the end the watch saw.
        ASSERT_EQ(clock.pendingTimers(), 1u);
        EXPECT_EQ(clock.nextDeadline() - clock.uptime(), CameraChild::restartDelay);
        clock.advance(CameraChild::restartDelay - 1ms);
        EXPECT_FALSE(child.pid());
        clock.advance(1ms);
        ASSERT_TRUE(platform::testing::eventually([&] { return child.pid().has_value(); }));
        EXPECT_NE(*child.pid(), *first.pid);
    }
}

TEST(CameraChild, AStopLeavesItStoppedAndTheOwnersEndTakesEvenAProcessThatIgnoresTerm) {
    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    auto child = std::make_unique<CameraChild>(CameraChild::Options{&clock, [](const std::string&) {}});
    const fs::path camera = cameraIn(folder.path() / "tree", "sleep 600");
    const CameraChild::Started first = child->start(camera);
    ASSERT_TRUE(first.pid);
    const CameraChild::Stopped stopped = child->stop();
    EXPECT_EQ(stopped.pid, first.pid);
    EXPECT_TRUE(stopped.gone);
    EXPECT_FALSE(alive(*first.pid));
    EXPECT_FALSE(child->wanted());
    clock.advance(10s);
    EXPECT_FALSE(child->pid());

    const fs::path stubborn = cameraIn(folder.path() / "stubborn", "sh -c 'trap \"\" TERM; exec sleep 600'");
    const CameraChild::Started second = child->start(stubborn);
    ASSERT_TRUE(second.pid);
    // Past its trap: the shell has become the sleep that ignores SIGTERM.
    ASSERT_TRUE(platform::testing::eventually([&] {
        std::ifstream comm("/proc/" + std::to_string(*second.pid) + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "sleep";
    }));
    const CameraChild::Stopped killed = child->stop(200ms);
    EXPECT_FALSE(killed.gone);
    EXPECT_FALSE(alive(*second.pid));

    const CameraChild::Started third = child->start(camera);
    ASSERT_TRUE(third.pid);
    child.reset();
    EXPECT_FALSE(alive(*third.pid));
}

// The app killed with -9 runs no destructor: the camera must end by itself. The app here is a
// real process forked from the test, the camera its child started from a thread that ends
// first (the one that asked for the start must not take the camera with it).
TEST(CameraChild, ItEndsWhenTheAppIsKilledNotWhenTheThreadThatAskedForItEnds) {
    platform::testing::TestFolder folder;
    const fs::path camera = cameraIn(folder.path() / "tree", "sleep 600");
    // The orphaned camera comes to the test, which reaps it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        ::close(report[0]);
        CameraChild child({nullptr, [](const std::string&) {}});
        pid_t started = 0;
        std::thread([&] { started = child.start(camera).pid.value_or(0); }).join();
        if (::write(report[1], &started, sizeof started) != sizeof started) {
            ::_exit(1);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(report[1]);
    pid_t started = 0;
    const ssize_t got = ::read(report[0], &started, sizeof started);
    ::close(report[0]);
    const auto reap = [](pid_t pid) {
        int status = 0;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    };
    if (got != sizeof started || started <= 0) {
        reap(app);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        FAIL() << "the app started no camera";
    }
    EXPECT_FALSE(platform::awaitProcessEnd(started, 300ms)) << "the camera ended with the thread that asked for it";

    ::kill(app, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    EXPECT_TRUE(platform::awaitProcessEnd(started, 10s)) << "the camera outlived the app";
    reap(started);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(SystemctlRequests, OnlyAToolThatCannotReachTheManagerMeansThereIsNone) {
    struct Case {
        const char* name;
        int status;
        bool timedOut;
        const char* output;
        bool unreachable;
    };
    const std::vector<Case> cases = {
        {"answered", 0, false, "Version=252.33-1~deb12u1\n", false},
        {"no bus", 1, false, "Failed to connect to bus: No medium found\n", true},
        {"no manager on the bus", 1, false,
         "Failed to reload daemon: Process org.freedesktop.systemd1 exited with status 1\n", true},
        {"no tool", -1, false, "spawn: No such file or directory", true},
        // A manager too slow to answer is still a manager.
        {"no answer in time", -1, true, "timeout: no answer within 1500 ms", false},
        {"refused", 1, false, "Access denied\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemctlRequests::unreachable(c.status, c.timedOut, c.output), c.unreachable);
    }
}

// The app model over the real camera-service manager, whose systemctl answers every call as
// Debian's does without a user manager; fake-extension is the camera service.
class NoManagerTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        systemctl_ = root / "systemctl";
        std::ofstream(systemctl_) << "#!/bin/sh\necho \"$*\" >>'" << (root / "calls.log").string()
                                  << "'\necho 'Failed to connect to bus: No medium found' >&2\nexit 1\n";
        ::chmod(systemctl_.c_str(), 0755);
        testing::makeTree(root / "tree", "42",
                          std::string(FAKE_EXTENSION) + " --version 42 --folder " + (root / "control").string());
    }

    SystemExtensionManager& makeModel() {
        SystemctlRequests::Options options;
        options.systemctl = systemctl_;
        options.unitFolder = root / "units";
        options.controlFolder = root / "control";
        options.clock = &clock;
        auto requests = std::make_shared<SystemctlRequests>(std::move(options));
        child_ = requests->child();
        model::AppModel::Environment env = environment();
        auto manager = std::make_unique<SystemExtensionManager>(testing::managerEnvironment(
            root, *defaults, clock, requests, [] { return InstallLocation::applications; }));
        SystemExtensionManager& made = *manager;
        env.services.extensionManager = std::move(manager);
        make(std::move(env));
        return made;
    }

    std::optional<core::ExtensionPresence> presence() const {
        return core::ActivityReader(root / "control" / "activity.json").read(clock.now()).presence;
    }

    // The camera service of `pid`, reporting in.
    bool reporting(std::optional<pid_t> pid) const {
        return pid && presence() && presence()->pid == *pid && presence()->version == "42";
    }

    bool until(const std::function<bool()>& condition) {
        return platform::testing::eventually(
            [&] {
                model::testing::drainEvents();
                clock.advance(100ms);
                return condition();
            },
            20s, 10ms);
    }

    // One helper run as the watchdogs make it, on a worker thread.
    model::CameraHelper::Outcome helperRun(Op op) {
        const model::CameraHelper helper(model::CameraHelper::Options{
            root / "control", root / "no-helper", &clock, model->extensionManager().inProcessHelper()});
        model::CameraHelper::Outcome outcome = model::CameraHelper::Outcome::unavailable("not run");
        std::thread worker([&] { outcome = helper.run(op, 5s); });
        worker.join();
        return outcome;
    }

    std::string calls() const {
        std::ifstream in(root / "calls.log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path systemctl_;
    std::shared_ptr<CameraChild> child_;
};

TEST_F(NoManagerTest, AddingTheCameraRunsItAsTheAppsChildWatchedHandedOffKickedAndEndedWithTheApp) {
    SystemExtensionManager& manager = makeModel();
    manager.install();
    ASSERT_TRUE(until([&] { return manager.health() == Health::active; })) << manager.status();
    EXPECT_EQ(manager.cameraHost(), CameraHost::app);
    const std::optional<pid_t> first = child_->pid();
    ASSERT_TRUE(reporting(first));
    // One question to the tool, and no unit file for a manager that is not there.
    EXPECT_EQ(calls(), "--user show --property=Version\n");
    EXPECT_FALSE(fs::exists(root / "units"));

    // Killed: started again two seconds after the watch saw it go.
    ::kill(*first, SIGKILL);
    ASSERT_TRUE(platform::testing::eventually([&] { return ended(*first); }));
    // The clock goes on in steps: the watch's next look may be set only after a step.
    ASSERT_TRUE(until([&] { return !child_->pid(); }));
    clock.advance(CameraChild::restartDelay / 2);
    EXPECT_FALSE(child_->pid());
    ASSERT_TRUE(until([&] { return reporting(child_->pid()); }));
    const pid_t second = *child_->pid();
    EXPECT_NE(second, *first);

    // The helper's hand-off stops it for good; its kick brings it back.
    const model::CameraHelper::Outcome handOff = helperRun(Op::handoff);
    ASSERT_TRUE(handOff.isDone()) << handOff.reason;
    EXPECT_EQ(handOff.result->outcome, Outcome::gone);
    EXPECT_EQ(handOff.result->pid, second);
    EXPECT_FALSE(alive(second));
    clock.advance(10s);
    EXPECT_FALSE(child_->pid());
    const model::CameraHelper::Outcome kick = helperRun(Op::kick);
    ASSERT_TRUE(kick.isDone()) << kick.reason;
    EXPECT_EQ(kick.result->outcome, Outcome::back);
    ASSERT_TRUE(kick.result->pid);
    EXPECT_EQ(child_->pid(), kick.result->pid);

    // A probe names the running camera; the app's end ends it.
    manager.submitProbe(SystemExtensionManager::ProbeIntent::activate);
    ASSERT_TRUE(until([&] { return !manager.probing(); }));
    EXPECT_EQ(manager.health(), Health::active);
    const pid_t last = *kick.result->pid;
    model.reset();
    EXPECT_FALSE(alive(last));
}

TEST_F(NoManagerTest, AReturningUsersCameraStartsAgainWithTheAppAndAFirstRunWaitsToBeAsked) {
    SystemExtensionManager& manager = makeModel();
    manager.submitProbe(SystemExtensionManager::ProbeIntent::observe);
    ASSERT_TRUE(until([&] { return !manager.probing(); }));
    EXPECT_FALSE(child_->pid());
    EXPECT_EQ(manager.cameraHost(), CameraHost::app);

    // "extension.installedOnce" makes the start-up probe an activating one.
    manager.submitProbe(SystemExtensionManager::ProbeIntent::activate);
    ASSERT_TRUE(until([&] { return manager.health() == Health::active; })) << manager.status();
    EXPECT_TRUE(reporting(child_->pid()));
}

}  // namespace
}  // namespace dorediz::upkeep
