// The delegate's launch decision and quit reasons, the power-off announcement from a stand-in
// logind (a connection of the private session bus that owns logind's name, as the system bus
// would), and the focus hand-back on virtual time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Listening/LogindSleep.h"
#include "dorediz/Listening/tests/LogindStandin.h"
#include "dorediz/Shell/AppDelegate.h"
#include "platform/system/Clock.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::shell {
namespace {

using Reason = model::QuitReport::Reason;
// The delegate's own process in these tests. Records that name another application use 7001, so a
// record naming 4100 means the app itself was in front and there is nobody to give the focus back
// to.
constexpr std::int32_t ownPid = 4100;

// Pure table test: decideLaunch is static and gets the login flag, the record and the own pid as
// arguments, so no delegate, bus or clock is needed.
TEST(AppDelegate, TheLaunchDecisionFollowsTheLoginArgumentAndOnlyAQuietRelaunchRecord) {
    struct Case {
        const char* name;
        bool loginItem;
        std::optional<UpdateRelaunch> record;
        // The pair reads: start as a login launch, then the pid that gets the focus back, if there
        // is one.
        AppDelegate::LaunchDecision expected;
    };
    // The two halves are decided apart. A quiet record with the window closed turns a plain launch
    // into a login launch, {true, none}, while login and quiet together give {true, 7001}. A
    // record that is not "quiet" changes nothing: "loud" with a closed window still gives {false,
    // none}. Pids of 0 or below, and 4100 itself, drop only the hand-back.
    const std::vector<Case> cases = {
        {"plain launch", false, std::nullopt, {false, std::nullopt}},
        {"login, no record", true, std::nullopt, {true, std::nullopt}},
        {"quiet, window was open", false, UpdateRelaunch{"quiet", true, 7001}, {false, 7001}},
        {"quiet, window was closed", false, UpdateRelaunch{"quiet", false, 7001}, {true, std::nullopt}},
        {"login and quiet", true, UpdateRelaunch{"quiet", true, 7001}, {true, 7001}},
        {"loud is no record", false, UpdateRelaunch{"loud", false, 7001}, {false, std::nullopt}},
        {"now is no record", true, UpdateRelaunch{"now", true, 7001}, {true, std::nullopt}},
        {"no one in front", false, UpdateRelaunch{"quiet", true, std::nullopt}, {false, std::nullopt}},
        {"the app itself in front", false, UpdateRelaunch{"quiet", true, ownPid}, {false, std::nullopt}},
        {"pid 0", false, UpdateRelaunch{"quiet", true, 0}, {false, std::nullopt}},
        {"negative pid", false, UpdateRelaunch{"quiet", true, -5}, {false, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppDelegate::decideLaunch(c.loginItem, c.record, ownPid), c.expected);
    }
}

TEST(AppDelegate, TheLoginArgumentCountsWhereverItStandsBesideAnAddress) {
    const char* alone[] = {"dorediz", "--at-login"};
    const char* withAddress[] = {"dorediz", "dorediz://auth?token=t&state=s", "--at-login"};
    // The flag must be a whole argument; the same text inside an address's query does not count.
    const char* plain[] = {"dorediz", "dorediz://auth?x=--at-login"};
    EXPECT_TRUE(AppDelegate::launchedAsLoginItem(2, alone));
    EXPECT_TRUE(AppDelegate::launchedAsLoginItem(3, withAddress));
    EXPECT_FALSE(AppDelegate::launchedAsLoginItem(2, plain));
}

// Base environment that each test adjusts before building a delegate: no relaunch record, a log
// that drops its lines, and a clock only for the test that needs virtual time.
AppDelegate::Environment quietEnvironment(platform::Clock* clock = nullptr) {
    AppDelegate::Environment environment;
    // The private session bus takes the system bus's place, so the machine's real logind plays no
    // part.
    environment.systemBus = QDBusConnection::sessionBus();
    environment.clock = clock;
    environment.ownPid = ownPid;
    environment.relaunchRecord = [] { return std::nullopt; };
    environment.log = [](const std::string&) {};
    return environment;
}

// Pins the precedence: powering off, then relaunching, then the end of the session, and only then
// what the request itself says.
TEST(AppDelegate, TheFirstRuleThatAppliesGivesTheQuitReason) {
    struct Case {
        const char* name;
        bool poweringOff;
        bool relaunching;
        bool sessionEnding;
        QuitRequest request;
        Reason::Case expected;
    };
    // Rows with several flags fix the order. With powering off and relaunching both set, a command
    // gives system; with relaunching and the session ending, a session end gives update.
    const std::vector<Case> cases = {
        {"own command", false, false, false, QuitRequest::command, Reason::user},
        {"a signal", false, false, false, QuitRequest::signal, Reason::other},
        {"the session ends", false, false, false, QuitRequest::sessionEnd, Reason::system},
        {"a signal after the logout request", false, false, true, QuitRequest::signal, Reason::system},
        {"a signal while powering off", true, false, false, QuitRequest::signal, Reason::system},
        {"a command while relaunching", false, true, false, QuitRequest::command, Reason::update},
        {"powering off beats relaunching", true, true, false, QuitRequest::command, Reason::system},
        {"relaunching beats the session", false, true, true, QuitRequest::sessionEnd, Reason::update},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new delegate for each row, so a power-off or session end marked in one row cannot leak
        // into the next.
        AppDelegate delegate(quietEnvironment());
        delegate.poweringOff = c.poweringOff;
        // This flag is static and outlives the delegate, so it is cleared after the check. The
        // check is an EXPECT, which does not return early, so the reset runs even when a row
        // fails.
        UpdateRelaunch::relaunching = c.relaunching;
        if (c.sessionEnding) {
            delegate.sessionEnding();
        }
        EXPECT_EQ(delegate.quitReason(c.request).raw(), Reason(c.expected).raw());
        UpdateRelaunch::relaunching = false;
    }
}

TEST(AppDelegate, OnlyLogindsOwnPowerOffAnnouncementMarksThePowerOff) {
    listening::testing::LogindStandin logind;
    ASSERT_TRUE(logind.owned());

    AppDelegate::Environment environment = quietEnvironment();
    environment.systemBus = logind.bus();
    // Shared with the log callback, which moves into the delegate along with the environment,
    // while the test keeps reading the same lines.
    auto lines = std::make_shared<std::vector<std::string>>();
    environment.log = [lines](const std::string& line) { lines->push_back(line); };
    AppDelegate delegate(std::move(environment));
    delegate.applicationWillFinishLaunching();
    // Without a listening observer the checks below that nothing happened would pass for the wrong
    // reason.
    ASSERT_TRUE(delegate.powerOffObserver && delegate.powerOffObserver->listening());

    logind.send("PrepareForShutdown", true, /*fromStranger=*/true);
    // A cancelled power-off from logind itself is no power-off either.
    logind.send("PrepareForShutdown", false);
    // There is no event to wait for when nothing should happen, so a fixed number of rounds
    // handles what has arrived.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_FALSE(delegate.poweringOff);
    EXPECT_EQ(delegate.quitReason(QuitRequest::signal).raw(), "other");

    // The message is evaluated only on failure, when the vector has a first line to read.
    EXPECT_TRUE(lines->empty()) << lines->front();

    // Said once, however often logind announces it.
    logind.send("PrepareForShutdown", true);
    logind.send("PrepareForShutdown", true);
    // The predicate turns the event loop itself, since the bus signal reaches the delegate through
    // it.
    EXPECT_TRUE(platform::testing::eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return delegate.poweringOff;
    }));
    // The wait above ends at the first announcement; these rounds give the second one its turn
    // before the log is compared with exactly one line.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(delegate.quitReason(QuitRequest::signal).raw(), "system");
    EXPECT_EQ(*lines, std::vector<std::string>{"AppDelegate: the system is powering off; a quit now is the system's"});
}

TEST(AppDelegate, TheFocusGoesBackOneSecondAfterLaunchOnlyToAProcessThatStillRuns) {
    struct Case {
        const char* name;
        bool stillRuns;
        std::vector<std::int32_t> activated;
    };
    for (const Case& c : std::vector<Case>{{"still running", true, {7001}}, {"gone meanwhile", false, {}}}) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock;
        AppDelegate::Environment environment = quietEnvironment(&clock);
        environment.relaunchRecord = [] { return UpdateRelaunch{"quiet", true, 7001}; };
        environment.stillRuns = [&c](std::int32_t) { return c.stillRuns; };
        // Declared before the delegate, whose callback refers to it, so it is destroyed after the
        // delegate.
        std::vector<std::int32_t> activated;
        environment.activate = [&activated](std::int32_t pid) {
            activated.push_back(pid);
            return true;
        };
        AppDelegate delegate(std::move(environment));
        delegate.applicationDidFinishLaunching(false);
        // One millisecond short of the second: nothing may be activated yet, but the hand-back
        // must already be pending. The next step of 1 ms reaches 1000 exactly.
        clock.advance(std::chrono::milliseconds(999));
        QCoreApplication::processEvents();
        EXPECT_TRUE(activated.empty());
        EXPECT_TRUE(delegate.handBackPending());
        clock.advance(std::chrono::milliseconds(1));
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(activated, c.activated);
        // The pending state ends in both cases, also when the process is gone and nothing was
        // activated.
        EXPECT_FALSE(delegate.handBackPending());
    }
}

}  // namespace
}  // namespace dorediz::shell
