// The call reminders on the manual clock: when a reminder is due, when the next check runs,
// what each action does to the card and to telemetry, the switch and its stored value, and the
// rechecks on the model's wake (logind on the test's private bus) and on a change of the wall
// clock.
#include "dorediz/Calls/tests/CallReminderTesting.h"

#include <algorithm>

#include "dorediz/Listening/tests/LogindStandin.h"
#include "dorediz/Model/ClockChangeWatch.h"
#include "dorediz/Model/LogindWake.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::calls::testing {
namespace {

using platform::testing::settle;

TEST_F(ReminderTest, ACallIsDueFromAMinuteBeforeUntilThreeMinutesAfterAndChecksLandOnBothEdges) {
    calls = {callAt("a", at(10, 0))};
    CallReminder& r = make();
    r.check();
    EXPECT_TRUE(r.due().empty());
    EXPECT_EQ(r.nextCheck(), at(9, 59));

    advanceTo(at(9, 58, 59));
    EXPECT_TRUE(r.due().empty());
    advanceTo(at(9, 59));
    EXPECT_EQ(dueIDs(), std::vector<std::string>{"a"});
    EXPECT_EQ(r.nextCheck(), at(10, 3));
    EXPECT_EQ(log, (std::vector<std::string>{"dock 1268,758", "settle", "present"}))
        << "docked 12 inside the screen's top-right corner";

    advanceTo(at(10, 2, 59));
    EXPECT_EQ(dueIDs(), std::vector<std::string>{"a"});
    advanceTo(at(10, 3));
    EXPECT_TRUE(r.due().empty()) << "not due at exactly three minutes after the start";
    EXPECT_EQ(log.back(), "dismiss");
    EXPECT_EQ(r.nextCheck(), at(10, 3) + 900s) << "no window opens or closes any more";
    EXPECT_EQ(reports, (std::vector<Report>{{"shown", false}}));
}

TEST_F(ReminderTest, WithoutCallsTheNextCheckIsNineHundredSecondsAwayAndEveryCheckAsksTheOwnerFirst) {
    CallReminder& r = make();
    std::vector<int> checksSeen;
    r.calls = [&] {
        checksSeen.push_back(checks);
        return std::vector<UpcomingCall>{};
    };
    r.check();
    EXPECT_EQ(r.nextCheck(), at(9, 50) + 900s);
    clock.advance(900s);
    EXPECT_EQ(r.nextCheck(), at(9, 50) + 1800s);
    EXPECT_EQ(checksSeen, (std::vector<int>{1, 2})) << "onCheck runs before the calls are read";
    EXPECT_TRUE(log.empty());
}

TEST_F(ReminderTest, TwoDueCallsShowTogetherAndClosingOneKeepsTheOtherAndTheCard) {
    calls = {callAt("a", at(10, 0)), callAt("b", at(10, 1))};
    clock.setNow(at(10, 0, 30));
    CallReminder& r = make();
    r.check();
    EXPECT_EQ(dueIDs(), (std::vector<std::string>{"a", "b"}));
    log.clear();

    r.close(calls[0]);
    EXPECT_EQ(dueIDs(), std::vector<std::string>{"b"});
    EXPECT_EQ(log, std::vector<std::string>{"present"}) << "the card stays and is only brought forward";
    EXPECT_EQ(r.answered(), std::set<std::string>{agent::CallReminders::key(calls[0])});
    EXPECT_EQ(reports, (std::vector<Report>{{"shown", false}, {"shown", false}, {"closed", false}}));

    r.close(calls[1]);
    EXPECT_TRUE(r.due().empty());
    EXPECT_EQ(log.back(), "dismiss");
}

TEST_F(ReminderTest, ACallMovedAfterItWasClosedIsRemindedAgain) {
    calls = {callAt("a", at(10, 0))};
    clock.setNow(at(9, 59, 30));
    CallReminder& r = make();
    r.check();
    r.close(calls[0]);
    EXPECT_TRUE(r.due().empty());

    calls[0].start = at(10, 0, 30);  // the calendar moved it by half a minute
    r.check();
    EXPECT_EQ(dueIDs(), std::vector<std::string>{"a"});
    EXPECT_EQ(reports, (std::vector<Report>{{"shown", false}, {"closed", false}, {"shown", false}}));
}

TEST_F(ReminderTest, ACallDueAcrossSeveralChecksIsReportedShownOnce) {
    calls = {callAt("a", at(10, 0))};
    readyFor = "a";
    clock.setNow(at(9, 59, 10));
    CallReminder& r = make();
    for (int i = 0; i < 4; ++i) {
        r.check();
        clock.advance(20s);
    }
    EXPECT_EQ(reports, (std::vector<Report>{{"shown", true}}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "present"), 4) << "each check brings the card forward";
    EXPECT_EQ(std::count(log.begin(), log.end(), "settle"), 1) << "docked once, while the card was not up";
}

TEST_F(ReminderTest, WithoutAScreenTheCardIsPresentedWhereThePanelPutsIt) {
    calls = {callAt("a", at(10, 0))};
    clock.setNow(at(10, 0));
    CallReminder& r = make();
    panel->screen.reset();
    r.check();
    EXPECT_EQ(log, std::vector<std::string>{"present"});
}

TEST_F(ReminderTest, SwitchingOffClosesTheCardAtOnceAndTheSwitchIsStored) {
    calls = {callAt("a", at(10, 0))};
    clock.setNow(at(10, 1));
    CallReminder& r = make();
    r.check();
    ASSERT_EQ(dueIDs(), std::vector<std::string>{"a"});

    r.setOn(false);
    EXPECT_TRUE(r.due().empty());
    EXPECT_EQ(log.back(), "dismiss");
    EXPECT_EQ(defaults->getBool(CallReminder::onKey), false);
    EXPECT_EQ(reports, (std::vector<Report>{{"shown", false}, {"off", std::nullopt}}));

    const int before = checks;
    r.setOn(false);
    EXPECT_EQ(checks, before) << "the current value changes nothing";
    EXPECT_EQ(reports.size(), 2u);

    r.setOn(true);
    EXPECT_EQ(dueIDs(), std::vector<std::string>{"a"});
    EXPECT_EQ(defaults->getBool(CallReminder::onKey), true);
    EXPECT_EQ(reports.back(), (Report{"shown", false}));
    EXPECT_EQ(reports.at(2), (Report{"on", std::nullopt}));
}

TEST_F(ReminderTest, TheSwitchStartsFromTheStoredValueAndAnythingButABooleanReadsOn) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> stored;
        bool on;
    };
    const Case cases[] = {
        {"absent", std::nullopt, true},
        {"false", nlohmann::json(false), false},
        {"true", nlohmann::json(true), true},
        {"a text", nlohmann::json("no"), true},
        {"a number", nlohmann::json(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            defaults->set(CallReminder::onKey, *c.stored);
        } else {
            defaults->remove(CallReminder::onKey);
        }
        EXPECT_EQ(make().isOn(), c.on);
    }
}

TEST_F(ReminderTest, ACallStartAnswersEveryDueReminderAndDoesNothingWhenNoneIsDue) {
    calls = {callAt("a", at(10, 0)), callAt("b", at(10, 2))};
    clock.setNow(at(9, 55));
    CallReminder& r = make();
    r.check();
    const int before = checks;
    r.callStarted();
    EXPECT_EQ(checks, before) << "nothing due: no check";
    EXPECT_TRUE(r.answered().empty());

    advanceTo(at(10, 1, 30));
    ASSERT_EQ(dueIDs(), (std::vector<std::string>{"a", "b"}));
    r.callStarted();
    EXPECT_TRUE(r.due().empty());
    EXPECT_EQ(log.back(), "dismiss");
    EXPECT_EQ(r.answered().size(), 2u);
    EXPECT_EQ(reports.size(), 2u) << "a call start reports nothing of its own";
}

TEST_F(ReminderTest, JoinOpensOnlyAnHttpsLinkAnswersTheCallAndTellsTheOwner) {
    struct Case {
        const char* name;
        std::optional<std::string> link;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"meeting link", "https://meet.google.com/abc-defg-hij", {"https://meet.google.com/abc-defg-hij"}},
        {"no link", std::nullopt, {}},
        {"plain http", "http://zoom.us/j/1", {}},
        {"a file", "file:///etc/passwd", {}},
        {"another scheme", "smb://server/share", {}},
        {"no host", "https:///path", {}},
        {"not an address", "https://exa mple.com/", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls = {callAt("a", at(10, 0), c.link)};
        clock.setNow(at(10, 0));
        readyFor = "a";
        reports.clear();
        opener.opened.clear();
        log.clear();
        CallReminder& r = make();
        r.check();
        EXPECT_EQ(CallReminder::joinLink(calls[0]).has_value(), !c.opened.empty());
        r.join(calls[0]);
        EXPECT_EQ(opener.opened, c.opened);
        EXPECT_TRUE(r.due().empty());
        EXPECT_EQ(log, (std::vector<std::string>{"dock 1268,758", "settle", "present", "dismiss", "joined a"}));
        EXPECT_EQ(reports, (std::vector<Report>{{"shown", true}, {"joined", true}}));
    }
}

TEST_F(ReminderTest, OpenAnswersTheCallAndTellsTheOwnerAfterTheCheck) {
    calls = {callAt("a", at(10, 0))};
    clock.setNow(at(9, 59, 30));
    CallReminder& r = make();
    r.check();
    r.open(calls[0]);
    EXPECT_TRUE(r.due().empty());
    EXPECT_EQ(log, (std::vector<std::string>{"dock 1268,758", "settle", "present", "dismiss", "opened a"}));
    EXPECT_EQ(reports, (std::vector<Report>{{"shown", false}, {"opened", false}}));
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(ReminderTest, AWakeFromLogindChecksAtOnce) {
    listening::testing::LogindStandin logind;
    ASSERT_TRUE(logind.owned());
    QDBusConnection bus = logind.bus();
    calls = {callAt("a", at(10, 0))};
    model::LogindWake wake(bus);
    ASSERT_TRUE(wake.listening());
    // The wake is the model's: whoever listened before is told as well.
    int earlierTold = 0;
    wake.addListener([&] { ++earlierTold; });
    CallReminder& r = make();
    r.start(&wake);
    EXPECT_TRUE(r.due().empty());

    // Slept through the minute before the call: the uptime timer has not fired.
    clock.setNow(at(10, 1));
    ASSERT_TRUE(logind.send("PrepareForSleep", false));
    EXPECT_TRUE(platform::testing::spinUntil([&] { return !r.due().empty(); }));
    EXPECT_EQ(dueIDs(), std::vector<std::string>{"a"});
    EXPECT_EQ(r.nextCheck(), at(10, 3));
    EXPECT_EQ(earlierTold, 1);

    clock.setNow(at(10, 4));
    ASSERT_TRUE(logind.send("PrepareForSleep", false));
    EXPECT_TRUE(platform::testing::spinUntil([&] { return r.due().empty(); }));
    EXPECT_EQ(log.back(), "dismiss");
}

TEST_F(ReminderTest, AChangeOfTheWallClockReschedulesAtOnce) {
    calls = {callAt("a", at(10, 0))};
    clock.setNow(at(9, 0));
    CallReminder& r = make();
    r.start(nullptr);
    EXPECT_TRUE(r.clockWatch()->listening());
    EXPECT_EQ(r.nextCheck(), at(9, 15));

    // The clock is set forward to just before the reminder; the old timer would wait 15 minutes.
    clock.setNow(at(9, 58, 30));
    r.clockWatch()->changed();
    settle();
    EXPECT_EQ(r.nextCheck(), at(9, 59));
    clock.advance(30s);
    EXPECT_EQ(dueIDs(), std::vector<std::string>{"a"});
}

TEST_F(ReminderTest, TheWatchesHoldTheReminderWeakly) {
    calls = {callAt("a", at(10, 0))};
    CallReminder& r = make();
    bool panelGone = false;
    panel->gone = &panelGone;
    r.onCheck = [&] {
        ++checks;
        EXPECT_FALSE(panelGone) << "a check ran on a reminder that is gone";
    };
    // A wake without a bus: its listeners are told by hand.
    model::LogindWake wake(QDBusConnection("no bus"));
    r.start(&wake);
    ASSERT_NE(r.clockWatch(), nullptr);
    std::function<void()> notice = r.clockWatch()->onChange;
    ASSERT_TRUE(notice);
    const int checked = checks;
    wake.onWake();
    settle();
    ASSERT_EQ(checks, checked + 1) << "a wake checks while the reminder lives";

    const std::vector<std::string> before = log;
    reminder.reset();
    EXPECT_TRUE(panelGone) << "the reminder went with its owner";
    notice();
    wake.onWake();
    settle();  // the posted checks find the reminder gone
    EXPECT_EQ(checks, checked + 1) << "no check after the reminder is gone";
    EXPECT_EQ(log, before);
    EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace dorediz::calls::testing
