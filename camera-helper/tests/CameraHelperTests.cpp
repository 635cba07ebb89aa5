/*
 * Runs the hand-off and kick operations of the camera helper against a fake service manager whose
 * unit is a real process, and checks the two functions that turn results into text. A test writes
 * the unit's behaviour into the fake's configuration, takes a Systemctl from it and gives that to
 * a helper. The helper's clock and its pause must be of the same kind, both real or both virtual,
 * because a wait ends either when the process changes or when that clock reaches the deadline. The
 * tool itself runs in real time in both setups.
 */
#include <gtest/gtest.h>

#include <thread>

#include "camera-helper/Helper/CameraHelper.h"
#include "camera-helper/tests/FakeManager.h"
#include "platform/system/ManualClock.h"

namespace dorediz::camerahelper {
namespace {

using namespace std::chrono_literals;
using core::CameraHelperRequest;
using Outcome = core::CameraHelperResult::Outcome;
using Op = CameraHelperRequest::Op;
using testing::FakeManager;

// The third member stays empty in both requests: the operations are called directly here and have
// to answer without it.
const CameraHelperRequest handoffRequest{"R-1", Op::handoff, {}};
const CameraHelperRequest kickRequest{"R-2", Op::kick, {}};

// Outcomes that only end when the deadline passes run on virtual time: every pause moves the
// manual clock instead of waiting.
struct OnManualClock {
    platform::ManualClock clock;
    // The pause callback keeps a pointer to this object, so the object must outlive every helper
    // made from it.
    CameraHelper helper(const Systemctl& systemctl) {
        return CameraHelper(systemctl, clock,
                            [this](platform::Clock::Duration d) { clock.advance(d); });
    }
};

// Outcomes that end when a real process has changed run on real time; they end in
// milliseconds.
CameraHelper onRealClock(const Systemctl& systemctl) {
    return CameraHelper(systemctl, platform::Clock::system(),
                        [](platform::Clock::Duration d) { std::this_thread::sleep_for(d); });
}

TEST(CameraHelperHandOff, NoJobWithoutRunningTheStop) {
    FakeManager manager;
    // Both passes share one manager, so its call log covers the unknown unit and the stopped one,
    // and a single look at the log after the loop is enough.
    for (const bool installed : {false, true}) {
        if (installed) {
            manager.install();  // known but not running
        }
        const Systemctl systemctl = manager.systemctl();
        const auto result = onRealClock(systemctl).handOff(handoffRequest);
        EXPECT_EQ(result, testing::bare("R-1", Op::handoff, Outcome::noJob));
    }
    EXPECT_EQ(manager.calls().find("stop"), std::string::npos) << manager.calls();
}

TEST(CameraHelperHandOff, GoneOnceTheMainProcessHasExited) {
    struct Case {
        const char* config;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {"", std::nullopt},
        // A stop that reports a failure but works all the same still ends as gone, with the
        // stop's answer kept.
        {"stop-exit=1\nstop-message=Warning: the unit file changed on disk\nstop-anyway=1\n",
         "bootout 1: Warning: the unit file changed on disk"},
    };
    for (const auto& c : cases) {
        FakeManager manager;
        manager.install(c.config);
        const pid_t pid = manager.startUnit();
        // startUnit gives -1 when no main process appears. Going on with that value would turn the
        // later kill(pid, 0) into a question about every process the user may signal.
        ASSERT_GT(pid, 0);
        const Systemctl systemctl = manager.systemctl();
        const auto result = onRealClock(systemctl).handOff(handoffRequest);
        EXPECT_EQ(result.outcome, Outcome::gone) << c.config;
        EXPECT_EQ(result.pid, pid);
        EXPECT_EQ(result.detail, c.detail);
        ASSERT_TRUE(result.bootoutMs && result.goneMs);
        // The stop must have answered by the time the process is reported gone, so its time can
        // equal the other but not exceed it.
        EXPECT_LE(*result.bootoutMs, *result.goneMs);
        // 3000 ms is what a hand-off reports when it runs into its deadline, so a smaller number
        // shows that the wait ended because the process went away.
        EXPECT_LT(*result.goneMs, 3000);
        EXPECT_EQ(result.backMs, std::nullopt);
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH is checked as
        // well because kill also fails, with EPERM, for a process that exists but belongs to
        // someone else.
        EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
    }
}

TEST(CameraHelperHandOff, StillRunningAtTheDeadline) {
    struct Case {
        const char* config;
        Outcome outcome;
        std::string detail;
    };
    // Both cases reach the deadline with the process alive, and the stop's exit status tells them
    // apart: 0 ends as timeout, 4 as refused. The second message also shows the trimming: its two
    // leading spaces and the tab and newline at its end are missing from the detail.
    const Case cases[] = {
        // The stop was accepted, the process ignores it: the empty answer leaves "bootout 0: ".
        {"ignore-term=1\n", Outcome::timeout, "bootout 0: "},
        {"stop-exit=4\nstop-message=  Failed to stop dorediz-camera.service: Access denied\t\n",
         Outcome::refused, "bootout 4: Failed to stop dorediz-camera.service: Access denied"},
    };
    for (const auto& c : cases) {
        FakeManager manager;
        manager.install(c.config);
        const pid_t pid = manager.startUnit();
        ASSERT_GT(pid, 0);
        OnManualClock time;
        const Systemctl systemctl = manager.systemctl();
        const auto start = time.clock.uptime();
        const auto result = time.helper(systemctl).handOff(handoffRequest);
        EXPECT_EQ(result.outcome, c.outcome) << c.config;
        EXPECT_EQ(result.detail, c.detail);
        EXPECT_EQ(result.pid, pid);
        // The process never went away, yet the field is filled: at the deadline it holds the time
        // waited.
        EXPECT_EQ(result.goneMs, 3000);
        // The manual clock moves only by the pauses, so their sum must be exactly 3 s. A last
        // pause that ran past the deadline would show up here.
        EXPECT_EQ(time.clock.uptime() - start, 3s);
        EXPECT_EQ(::kill(pid, 0), 0) << "the process must still run";
    }
}

TEST(CameraHelperHandOff, AManagerThatDoesNotAnswerIsNotAMissingJob) {
    FakeManager manager;
    manager.install("hang=show\n");
    // The limit of a tool run counts real time, which the manual clock does not shorten, so a
    // small one keeps the test quick.
    const Systemctl systemctl = manager.systemctl(100ms);
    OnManualClock time;
    const auto result = time.helper(systemctl).handOff(handoffRequest);
    // An unanswered query says nothing about the unit, which may well be running. Reporting noJob
    // would claim that there is nothing to hand off.
    EXPECT_EQ(result.outcome, Outcome::refused);
    EXPECT_EQ(result.detail, "show: timeout: no answer within 100 ms");
    EXPECT_EQ(manager.calls().find("stop"), std::string::npos);
}

TEST(CameraHelperKick, BackWhenTheUnitHasAMainProcess) {
    FakeManager manager;
    manager.install();
    const Systemctl systemctl = manager.systemctl();
    const auto result = onRealClock(systemctl).kick(kickRequest);
    ASSERT_EQ(result.outcome, Outcome::back) << result.detail.value_or("");
    EXPECT_EQ(result.pid, manager.mainPid());
    ASSERT_TRUE(result.backMs);
    EXPECT_LT(*result.backMs, 3000);
    EXPECT_EQ(result.bootoutMs, std::nullopt);
    EXPECT_EQ(result.goneMs, std::nullopt);
    EXPECT_EQ(result.detail, std::nullopt);
    EXPECT_EQ(result.id, "R-2");
    EXPECT_EQ(result.op, Op::kick);
}

TEST(CameraHelperKick, RefusedWhenTheStartFails) {
    struct Case {
        // An empty string would still install the unit, with default behaviour, so only nullopt
        // can stand for a missing one.
        std::optional<std::string> config;  // none: the unit is not installed
        std::string detail;
    };
    const Case cases[] = {
        {"start-exit=1\nstart-message=Failed to start dorediz-camera.service: Access denied\n",
         "bootstrap 1: Failed to start dorediz-camera.service: Access denied"},
        {std::nullopt,
         "bootstrap 5: Failed to start dorediz-camera.service: Unit dorediz-camera.service not "
         "found."},
    };
    for (const auto& c : cases) {
        FakeManager manager;
        if (c.config) {
            manager.install(*c.config);
        }
        const Systemctl systemctl = manager.systemctl();
        const auto result = onRealClock(systemctl).kick(kickRequest);
        // The expected result has no pid and no times, so comparing whole results also demands
        // that a refused kick reports no wait.
        EXPECT_EQ(result, testing::bare("R-2", Op::kick, Outcome::refused, c.detail));
    }
}

TEST(CameraHelperKick, TimeoutWhileTheUnitHasNoProcess) {
    FakeManager manager;
    // The start command succeeds but no main process ever appears, so only the deadline can end
    // the wait.
    manager.install("start-ready=never\n");
    const Systemctl systemctl = manager.systemctl();
    OnManualClock time;
    const auto result = time.helper(systemctl).kick(kickRequest);
    EXPECT_EQ(result.outcome, Outcome::timeout);
    EXPECT_EQ(result.backMs, 3000);
    EXPECT_EQ(result.pid, std::nullopt);
    // A hand-off that times out keeps the stop's answer as "bootout 0: ", while a kick that times
    // out has no detail.
    EXPECT_EQ(result.detail, std::nullopt);
}

TEST(CameraHelperOperations, AToolThatCannotStart) {
    const Systemctl missing("/nonexistent/systemctl");
    OnManualClock time;
    const CameraHelper helper = time.helper(missing);
    // A tool that cannot be started counts as no job for a hand-off, unlike one that starts and
    // gives no answer, which is refused. A kick is refused in this case, with the run's status -1
    // in its detail.
    EXPECT_EQ(helper.handOff(handoffRequest), testing::bare("R-1", Op::handoff, Outcome::noJob));
    const auto kicked = helper.kick(kickRequest);
    EXPECT_EQ(kicked.outcome, Outcome::refused);
    EXPECT_EQ(kicked.detail, "bootstrap -1: spawn: No such file or directory");
}

TEST(CameraHelperText, Summary) {
    // The summary is the first line that is not empty, cut to 120 characters and then trimmed. The
    // order shows in the case of 119 spaces and "ab": the cut keeps the spaces and "a", and
    // trimming leaves "a", whereas trimming first would give "ab". In the last case the 120
    // characters take 121 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"\n\n", ""},
        {"\n\n  first line \t\nsecond\n", "first line"},
        {"Failed to stop x.service: Access denied.", "Failed to stop x.service: Access denied."},
        {std::string(130, 'x'), std::string(120, 'x')},
        {std::string(119, ' ') + "ab", "a"},
        // Characters, not bytes.
        {std::string(119, 'x') + "\xC3\xA9\xC3\xA9", std::string(119, 'x') + "\xC3\xA9"},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(summary(output), expected) << output;
    }
}

TEST(CameraHelperText, SummaryLine) {
    using core::CameraHelperResult;
    // Numbers that are missing print as "-". The detail comes last after a space, so a result
    // without one ends in a space, and the log checks of the whole helper rely on that. The id is
    // not part of the line.
    const std::pair<CameraHelperResult, std::string> cases[] = {
        {testing::bare("A", Op::handoff, Outcome::noJob),
         "handoff no_job pid - bootout - ms gone - ms back - ms "},
        {{"A", Op::handoff, Outcome::timeout, 41, 12, 3000, std::nullopt, "bootout 0: "},
         "handoff timeout pid 41 bootout 12 ms gone 3000 ms back - ms bootout 0: "},
        {{"A", Op::kick, Outcome::back, 77, std::nullopt, std::nullopt, 230, std::nullopt},
         "kick back pid 77 bootout - ms gone - ms back 230 ms "},
    };
    for (const auto& [result, expected] : cases) {
        EXPECT_EQ(summaryLine(result), expected);
    }
}

}  // namespace
}  // namespace dorediz::camerahelper
