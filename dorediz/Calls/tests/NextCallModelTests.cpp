/*
 * Checks how a next-call model loads, lists, offers and marks prepared material, and how a call's
 * time and people are put into words. The model tests fill the added and prepared lists directly,
 * then drive the model with calls such as offerForCall, showOffer, closeOffer and callTick.
 * Results are read back from the model's properties, the stored defaults, the agent session and
 * the telemetry events. Setting a list directly does not store it, so a test that needs stored
 * data saves it itself or goes through a model call that does. A second makeNext within a test
 * stands for a relaunch that reads the same defaults.
 */
#include <gtest/gtest.h>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>

#include "dorediz/Calls/CallWords.h"
#include "dorediz/Calls/tests/NextCallTesting.h"
#include "DoredizCore/Control/ControlConfigWriter.h"

namespace dorediz::calls::testing {
namespace {

using Kind = PreparedCall::Kind;

// Keeps list order and repeats, so comparing the result checks the order of the records as well as
// which ones are left.
std::vector<std::string> itemIDs(const std::vector<PreparedCall>& list) {
    std::vector<std::string> out;
    for (const PreparedCall& r : list) {
        out.push_back(r.itemID);
    }
    return out;
}

TEST_F(NextCallTest, ALaunchKeepsOnlyTheReadyEntriesAndHandAddedCallsStillOfUse) {
    makeNext();
    const auto now = clock.now();
    UpcomingCall yesterday = callIn("yesterday", -24h);
    UpcomingCall tomorrow = callIn("tomorrow", 24h);
    // Each record stands for one rule at load: a record whose call is over goes, a record without
    // a call goes once it was shown, and an unshown one or one with a call still ahead stays.
    PreparedCall::save(*defaults, {record(Kind::deck, "ended", yesterday, now - 48h),
                                   record(Kind::cue, "loose-shown", std::nullopt, now - 1h, true),
                                   record(Kind::cue, "loose", std::nullopt, now - 1h),
                                   record(Kind::deck, "coming", tomorrow, now - 1h)});
    // Hand-added calls are filtered on their own, by time: the one from three hours ago goes and
    // the one three hours ahead stays.
    UpcomingCall pastByHand = UpcomingCall::added("Old", now - 3h);
    UpcomingCall comingByHand = UpcomingCall::added("New", now + 3h);
    UpcomingCall::save(*defaults, {pastByHand, comingByHand});
    // Copied before the relaunch, so the last check can tell whether loading the filtered list
    // also rewrote the stored one, which still has four records.
    const nlohmann::json storedReady = *defaults->getJson(PreparedCall::readyKey);

    makeNext();
    EXPECT_EQ(itemIDs(next->prepared()), (std::vector<std::string>{"loose", "coming"}));
    ASSERT_EQ(next->added().size(), 1u);
    EXPECT_EQ(next->added()[0], comingByHand);
    // Not written back until the next store.
    EXPECT_EQ(*defaults->getJson(PreparedCall::readyKey), storedReady);
}

// An empty list is stored as no key at all, while a value that can't be read counts as empty but
// is left where it is.
TEST_F(NextCallTest, AnEmptyListRemovesItsKeyAndAMissingOrDamagedKeyReadsEmptyAndStays) {
    makeNext();
    writeCue("c1", "Numbers");
    const PreparedCall loose = record(Kind::cue, "c1", std::nullopt, clock.now());
    next->prepared.set({loose});
    // The list was only set in memory, so it is drop that touches the store here; with its last
    // record gone the key must be absent, not an empty array.
    next->drop(loose);
    EXPECT_FALSE(defaults->getJson(PreparedCall::readyKey));
    EXPECT_TRUE(next->prepared().empty());

    // Two kinds of damage: a plain string where a list belongs, and a list whose single entry has
    // a kind but none of the other fields.
    defaults->set(std::string(UpcomingCall::addedKey), std::string("not a list"));
    defaults->set(std::string(PreparedCall::readyKey), nlohmann::json::array({{{"kind", "deck"}}}));
    makeNext();
    EXPECT_TRUE(next->added().empty());
    EXPECT_TRUE(next->prepared().empty());
    // Loading must not erase what it could not read; both stored values outlive the launch.
    EXPECT_EQ(defaults->getString(std::string(UpcomingCall::addedKey)), "not a list");
    EXPECT_TRUE(defaults->getJson(PreparedCall::readyKey));
}

TEST_F(NextCallTest, RowsLeaveOutEntriesWhoseDeckOrCueWasDeleted) {
    makeNext();
    writeCue("c1", "Numbers");
    writeDeck("d1", "Roadmap", 1);
    const UpcomingCall soon = UpcomingCall::added("Soon", clock.now() + 2h);
    next->added.set({soon});
    next->prepared.set({record(Kind::cue, "c1", std::nullopt, clock.now()), record(Kind::deck, "d1", soon, clock.now()),
                        record(Kind::cue, "gone", std::nullopt, clock.now())});
    // Three records and one call give two rows. The record without a call gets a row of its own
    // under "item-" plus its item ID, the deck's record joins the row of its call, and the record
    // for "gone" gives no row because no such cue exists.
    std::vector<agent::CallList::Row> rows = next->rows(clock.now());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id(), "item-c1");
    EXPECT_EQ(rows[1].id(), soon.id);
    ASSERT_TRUE(rows[1].prepared);

    // The call was added in its own right, so its row survives the deck and only loses the
    // prepared material.
    agentSession->deleteDeck("d1");
    rows = next->rows(clock.now());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].id(), soon.id);
    EXPECT_FALSE(rows[1].prepared);
}

TEST_F(NextCallTest, SettingACallTiesTheMaterialToANewHandAddedCallAndReportsTheHoursAhead) {
    makeNext();
    writeCue("c1", "Numbers");
    struct Case {
        const char* name;
        std::string itemID;
        std::chrono::seconds startIn;
        std::string title;
        std::int64_t hours;
    };
    // The title comes from the material's name, or is "My next call" when the material can't be
    // found. Hours are whole and not negative: 9000 s is 2.5 hours and reports 2, while a start
    // 600 s ago reports 0.
    const std::vector<Case> cases = {
        {"material in the library, 2.5 hours ahead", "c1", 9000s, "Numbers", 2},
        {"deleted material, in the past", "gone", -600s, "My next call", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Events and both lists carry over between cases, so they are reset here for the counts of
        // one below to hold.
        telemetry->events.clear();
        const PreparedCall loose = record(Kind::cue, c.itemID, std::nullopt, clock.now());
        next->prepared.set({loose});
        next->added.set({});
        next->setCall(clock.now() + c.startIn, "https://meet.google.com/abc-defg-hij", loose);

        ASSERT_EQ(next->added().size(), 1u);
        const UpcomingCall made = next->added()[0];
        EXPECT_TRUE(made.isByHand());
        EXPECT_EQ(made.title, c.title);
        EXPECT_EQ(made.link, "https://meet.google.com/abc-defg-hij");
        // The record is tied to the new call in place: there is still one record, not a loose one
        // beside a tied one.
        ASSERT_EQ(next->prepared().size(), 1u);
        EXPECT_EQ(next->prepared()[0].call, made);
        // Setting a call stores both lists at once, so a relaunch would find the call and its
        // material still tied together.
        EXPECT_EQ(UpcomingCall::load(*defaults), next->added());
        EXPECT_EQ(PreparedCall::load(*defaults), next->prepared());
        const std::vector<nlohmann::json> picked = events("next_call_picked");
        ASSERT_EQ(picked.size(), 1u);
        EXPECT_EQ(picked[0], (nlohmann::json{{"choice", "by_hand"}, {"calls", 0}, {"hours_ahead", c.hours}, {"from", "ready"}}));
    }
}

TEST_F(NextCallTest, RemovingAHandAddedCallDropsOnlyItsReadyRecord) {
    makeNext();
    writeCue("c1", "Numbers");
    writeCue("c2", "Agenda");
    const UpcomingCall mine = UpcomingCall::added("Mine", clock.now() + 1h);
    const UpcomingCall other = UpcomingCall::added("Other", clock.now() + 2h);
    next->added.set({mine, other});
    // Cue c1 is prepared twice, once for the call to be removed and once without a call, to show
    // that records are matched by their call and not by their item ID.
    next->prepared.set({record(Kind::cue, "c1", mine, clock.now()), record(Kind::cue, "c2", other, clock.now()),
                        record(Kind::cue, "c1", std::nullopt, clock.now())});
    // Removing the call takes the first record only; the other two keep their order, and the
    // shortened list is stored.
    next->removeAdded(mine);
    EXPECT_EQ(next->added(), std::vector<UpcomingCall>{other});
    EXPECT_EQ(itemIDs(next->prepared()), (std::vector<std::string>{"c2", "c1"}));
    EXPECT_EQ(PreparedCall::load(*defaults), next->prepared());
    EXPECT_EQ(agentSession->published.cues().size(), 2u);  // the material stays
}

TEST_F(NextCallTest, ClearingEmptiesBothListsOnDiskAndWithdrawsTheOffer) {
    makeNext();
    writeCue("c1", "Numbers");
    const UpcomingCall soon = UpcomingCall::added("Soon", clock.now() + 5min);
    next->added.set({soon});
    next->prepared.set({record(Kind::cue, "c1", soon, clock.now())});
    // Both lists are saved by hand because setting them stores nothing; without this the missing
    // keys below would prove nothing about clear.
    UpcomingCall::save(*defaults, next->added());
    PreparedCall::save(*defaults, next->prepared());
    next->practiceAnswer.set("kept words");
    next->isOpen.set(true);
    // The call is five minutes away, near enough for an offer, so clear has an open offer and a
    // running timer to end.
    ASSERT_TRUE(next->offerForCall(std::nullopt));

    next->clear();
    EXPECT_FALSE(defaults->getJson(UpcomingCall::addedKey));
    EXPECT_FALSE(defaults->getJson(PreparedCall::readyKey));
    EXPECT_FALSE(next->offer());
    EXPECT_FALSE(next->offerTimerPending());
    EXPECT_FALSE(next->practiceAnswer());
    EXPECT_FALSE(next->isOpen());
    EXPECT_TRUE(next->added().empty());
    EXPECT_TRUE(next->prepared().empty());
}

TEST_F(NextCallTest, TheReminderAsksForTheRowsCallsAndTheNameOfWhatIsReady) {
    makeNext();
    writeCue("c1", "Numbers");
    const UpcomingCall soon = UpcomingCall::added("Soon", clock.now() + 30s);
    const UpcomingCall later = UpcomingCall::added("Later", clock.now() + 2h);
    next->added.set({later, soon});
    // Both calls have a record, but the one for the later call names a cue that doesn't exist, so
    // it yields no name to show.
    next->prepared.set({record(Kind::cue, "c1", soon, clock.now()), record(Kind::cue, "gone", later, clock.now())});
    // Only the call 30 seconds ahead is due at this check; the one two hours ahead is not, though
    // it comes first in the list.
    next->callReminder().check();
    EXPECT_EQ(next->callReminder().due(), std::vector<UpcomingCall>{soon});
    EXPECT_EQ(next->callReminder().readyName(soon), "Numbers");
    EXPECT_EQ(next->callReminder().readyName(later), std::nullopt);
}

// --- Display words.

TEST(CallWordsTest, WithWhomNamesOneOrTwoPeopleAndCountsTheRest) {
    struct Case {
        std::vector<std::string> people;
        std::optional<std::string> words;
    };
    // No people gives no words at all instead of an empty string. With four people the first two
    // are named and the rest counted: 4 - 2 = 2 more.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"Ann"}, "with Ann"},
        {{"Ann", "Bo"}, "with Ann, Bo"},
        {{"Ann", "Bo", "Cy", "Di"}, "with Ann, Bo and 2 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.people.size());
        UpcomingCall call;
        call.people = c.people;
        EXPECT_EQ(CallWords::withWhom(call), c.words);
    }
}

TEST(CallWordsTest, WhenAndDayFollowTheCalendarDayAndSwitchToTheDateAfterSixDays) {
    // ICU calls do nothing when handed a failed status, so it has to start out as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone it is given, while getGMT returns a shared one that
    // must not be deleted, hence the clone. A fixed zone and locale keep the expected words the
    // same on every machine.
    icu::GregorianCalendar utc(icu::TimeZone::getGMT()->clone(), icu::Locale::getUS(), status);
    ASSERT_TRUE(U_SUCCESS(status));
    // Thursday 2026-01-01 at 09:00 UTC.
    const auto now = Date{platform::ManualClock::defaultStart} + 9h;
    struct Case {
        const char* name;
        platform::Clock::Duration in;
        std::string when;
        std::string day;
    };
    // Now is a Thursday. Six days ahead is Wednesday, still a clear weekday name; seven days ahead
    // is Thursday again, which could be taken for today, so the date is used. A call that has
    // begun reads "Now", but its day is still "Today".
    const std::vector<Case> cases = {
        {"started a minute ago", -1min, "Now", "Today"},
        {"later today", 6h, "Today at 3:00\u202fPM", "Today"},
        {"tomorrow morning", 24h, "Tomorrow at 9:00\u202fAM", "Tomorrow"},
        {"in two days", 48h, "Saturday at 9:00\u202fAM", "Saturday"},
        {"exactly six days ahead", 144h, "Wednesday at 9:00\u202fAM", "Wednesday"},
        {"seven days ahead", 168h, "Jan 8 at 9:00\u202fAM", "Jan 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpcomingCall call;
        call.start = now + c.in;
        // The end lies 30 minutes after the start, so the call that started a minute ago is still
        // running.
        call.end = call.start + 30min;
        call.people = {"Ann"};
        // ICU's English short time carries a narrow no-break space before AM and PM.
        EXPECT_EQ(CallWords::when(call, now, utc, icu::Locale::getUS()), c.when);
        EXPECT_EQ(CallWords::day(call, now, utc, icu::Locale::getUS()), c.day);
        EXPECT_EQ(CallWords::whenAndWho(call, now, utc, icu::Locale::getUS()), c.when + ", with Ann");
    }
}

// --- The call-start offer.

TEST_F(NextCallTest, TheOfferPicksUnshownMaterialForTheCallAboutToStartOrUnderWay) {
    makeNext();
    for (const char* id : {"a", "b", "loose"}) {
        writeCue(id, std::string("Cue ") + id);
    }
    const auto now = clock.now();
    struct Case {
        const char* name;
        std::vector<PreparedCall> prepared;
        std::optional<std::string> offered;
    };
    // A call 9 minutes ahead counts and one 11 minutes ahead does not. Among calls that count,
    // distance from now decides, in either direction: 3 minutes ahead beats 8 minutes ago, and at
    // 4 against 4 the list order decides. A record without a call is used only when no record
    // belongs to a current call; if those were all shown already, nothing is offered.
    const std::vector<Case> cases = {
        {"a call in 9 minutes", {record(Kind::cue, "a", callIn("c", 9min), now)}, "a"},
        {"a call in 11 minutes", {record(Kind::cue, "a", callIn("c", 11min), now)}, std::nullopt},
        {"a running call beats a loose record",
         {record(Kind::cue, "loose", std::nullopt, now), record(Kind::cue, "a", callIn("c", -5min), now)},
         "a"},
        {"the nearer of two calls",
         {record(Kind::cue, "a", callIn("c1", -8min), now), record(Kind::cue, "b", callIn("c2", 3min), now)},
         "b"},
        {"a tie: the earlier listed",
         {record(Kind::cue, "a", callIn("c1", -4min), now), record(Kind::cue, "b", callIn("c2", 4min), now)},
         "a"},
        {"all current records shown, with a loose one",
         {record(Kind::cue, "a", callIn("c", 2min), now, true), record(Kind::cue, "loose", std::nullopt, now)},
         std::nullopt},
        {"only a loose record", {record(Kind::cue, "loose", std::nullopt, now)}, "loose"},
        {"the record's material is gone", {record(Kind::cue, "deleted", callIn("c", 1min), now)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An open offer blocks the next one, so the offer of the previous case has to end first.
        next->endOffer();
        telemetry->events.clear();
        next->prepared.set(c.prepared);
        EXPECT_EQ(next->offerForCall("Mirror advice"), c.offered.has_value());
        if (c.offered) {
            ASSERT_TRUE(next->offer());
            EXPECT_EQ(next->offer()->item.itemID, *c.offered);
            EXPECT_EQ(next->offer()->name, "Cue " + *c.offered);
            EXPECT_EQ(next->offer()->mirroring, "Mirror advice");
            const std::vector<nlohmann::json> shown = events("next_call_offer");
            ASSERT_EQ(shown.size(), 1u);
            // The for_call field tells the two sources apart: true for a record tied to a call,
            // false for the loose one.
            EXPECT_EQ(shown[0], (nlohmann::json{{"step", "shown"}, {"source", "google_slides"}, {"kind", "cue"},
                                                {"for_call", next->offer()->item.call.has_value()}}));
        } else {
            EXPECT_FALSE(next->offer());
            EXPECT_TRUE(events("next_call_offer").empty());
        }
    }
}

TEST_F(NextCallTest, MaterialAlreadyOnCameraIsNotOffered) {
    makeNext();
    writeCue("a", "Numbers");
    // The cue would otherwise qualify, with its call a minute away and its record unshown; being
    // on camera is the only thing that rules it out.
    agentSession->setVisible("a", true);
    next->prepared.set({record(Kind::cue, "a", callIn("c", 1min), clock.now())});
    EXPECT_FALSE(next->offerForCall(std::nullopt));
    EXPECT_FALSE(next->offer());
}

TEST_F(NextCallTest, ASecondCallStartKeepsTheFirstOfferWhichGoesByItselfAfterFiveMinutes) {
    makeNext();
    writeCue("a", "Numbers");
    writeCue("b", "Agenda");
    next->prepared.set({record(Kind::cue, "a", callIn("c1", 2min), clock.now())});
    ASSERT_TRUE(next->offerForCall(std::nullopt));
    const std::optional<model::NextCall::Offer> first = next->offer();
    // The second call is nearer, 1 minute against 2, and would win a fresh choice, yet the open
    // offer stays and offerForCall returns false.
    next->prepared.set({record(Kind::cue, "b", callIn("c2", 1min), clock.now())});
    EXPECT_FALSE(next->offerForCall("advice"));
    EXPECT_EQ(next->offer(), first);

    // 299 s leaves the offer standing and one more second makes the full 300 s, which pins the
    // limit from both sides.
    clock.advance(299s);
    platform::testing::settle();
    EXPECT_TRUE(next->offer());
    clock.advance(1s);
    platform::testing::settle();
    EXPECT_FALSE(next->offer());
    EXPECT_FALSE(next->offerTimerPending());
}

TEST_F(NextCallTest, ShowingACueTurnsTheOverlayOnOnceAndPutsTheCueOnCamera) {
    makeNext();
    writeCue("a", "Numbers");
    model->setOverlayEnabled(false);
    // Lets the save of the switched-off overlay finish, so that a pending save seen later can only
    // come from showing the offer.
    clock.advance(1s);
    platform::testing::settle();
    ASSERT_FALSE(model->savePending());
    const core::ControlConfigWriter& writer = model->configWriter();
    ASSERT_EQ(writer.read().value_or(core::ControlConfig::defaults()).overlayEnabled, false);

    next->prepared.set({record(Kind::cue, "a", callIn("c", 1min), clock.now())});
    ASSERT_TRUE(next->offerForCall(std::nullopt));
    // Showing ends the offer, switches the overlay on in the configuration and puts the cue on
    // camera at once; the configuration is written a little later, so a save is still pending at
    // this point.
    next->showOffer();
    EXPECT_FALSE(next->offer());
    EXPECT_TRUE(model->config().overlayEnabled);
    EXPECT_TRUE(model->savePending());
    EXPECT_TRUE(agentSession->published.onCamera().count("a"));
    EXPECT_EQ(offerSteps(), (std::vector<std::string>{"shown", "showed"}));
    clock.advance(1s);
    platform::testing::settle();
    EXPECT_FALSE(model->savePending());
    EXPECT_FALSE(model->isDirty());
    EXPECT_TRUE(writer.read()->overlayEnabled);

    // With the overlay already on nothing more is saved.
    agentSession->setVisible("a", false);
    // The same record can be offered again because showing an offer does not mark it as shown; the
    // cue only had to leave the camera first.
    ASSERT_TRUE(next->offerForCall(std::nullopt));
    next->showOffer();
    EXPECT_FALSE(model->savePending());
}

TEST_F(NextCallTest, ShowingADeckOpensItOnItsFirstVisibleSlideAndUnfoldsTheWidgetOnlyForSeveralSlides) {
    makeNext();
    writeDeck("one", "Solo", 1);
    // With the first of three slides hidden, the deck has to open on index 1 and not 0, and two
    // visible slides remain to move between.
    writeDeck("three", "Trio", 3, /*hiddenFirst=*/1);
    struct Case {
        const char* deck;
        std::int64_t slide;
        bool unfolds;
    };
    for (const Case& c : {Case{"one", 0, false}, Case{"three", 1, true}}) {
        SCOPED_TRACE(c.deck);
        telemetry->events.clear();
        // Clears the slide left by the previous case. The widget is then set showing but folded,
        // so that any unfolding comes from showOffer.
        agentSession->takeSlideOff();
        model->widgetShowing.set(true);
        model->widgetFolded.set(true);
        next->prepared.set({record(Kind::deck, c.deck, callIn("c", 1min), clock.now())});
        ASSERT_TRUE(next->offerForCall(std::nullopt));
        next->showOffer();
        EXPECT_EQ(agentSession->openDeckID(), std::string(c.deck));
        ASSERT_TRUE(agentSession->published.slide());
        EXPECT_EQ(agentSession->published.slide()->deck, c.deck);
        EXPECT_EQ(agentSession->slideOnCamera(), c.slide);
        EXPECT_EQ(model->widgetFolded(), !c.unfolds);
        // The opening is reported only when the widget really unfolds; for a single slide it stays
        // folded and no event is sent.
        const std::vector<nlohmann::json> opened = events("widget_opened");
        if (c.unfolds) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].at("source"), "offer");
        } else {
            EXPECT_TRUE(opened.empty());
        }
    }
}

TEST_F(NextCallTest, ShowingOrClosingAnOfferWhoseMaterialWentOnlyWithdrawsIt) {
    makeNext();
    writeCue("a", "Numbers");
    next->prepared.set({record(Kind::cue, "a", callIn("c", 1min), clock.now())});
    ASSERT_TRUE(next->offerForCall(std::nullopt));
    // The cue goes while its offer is open. Showing then just ends the offer: no "showed" step is
    // reported, since nothing reached the camera.
    agentSession->deleteCue("a");
    next->showOffer();
    EXPECT_FALSE(next->offer());
    EXPECT_EQ(offerSteps(), std::vector<std::string>{"shown"});

    writeCue("b", "Agenda");
    next->prepared.set({record(Kind::cue, "b", callIn("c", 1min), clock.now())});
    ASSERT_TRUE(next->offerForCall(std::nullopt));
    next->closeOffer();
    EXPECT_FALSE(next->offer());
    EXPECT_FALSE(agentSession->published.onCamera().count("b"));
    // Events pile up over both halves of the test: one "shown" for the deleted cue, then "shown"
    // and "closed" for the second.
    EXPECT_EQ(offerSteps(), (std::vector<std::string>{"shown", "shown", "closed"}));
}

// --- The call tick.

TEST_F(NextCallTest, MaterialSeenOnCameraIsMarkedShownOnlyOnceTheCallIsReal) {
    makeNext();
    writeCue("a", "Numbers");
    writeCue("b", "Agenda");
    const auto start = clock.now();
    // The records date from before this step and the call from after it. The call starts 1 h 59
    // min after the material was prepared, so the 2 hours reported below are counted up to the
    // tick and not to the call's start.
    clock.advance(2h);
    const UpcomingCall call = callIn("c", -1min);
    next->prepared.set({record(Kind::cue, "a", call, start), record(Kind::cue, "b", std::nullopt, start)});
    agentSession->setVisible("a", true);

    // While the call is not yet real, ticks only collect what is on camera in seenInCall; no
    // record is marked and nothing is stored, however many ticks pass.
    for (int tick = 0; tick < 5; ++tick) {
        next->callTick(call.start, /*real=*/false);
    }
    ASSERT_TRUE(next->seenInCall());
    EXPECT_EQ(next->seenInCall()->items, std::set<std::string>{"a"});
    EXPECT_FALSE(next->prepared()[0].shown);
    EXPECT_FALSE(defaults->getJson(PreparedCall::readyKey));

    // The cue leaves the camera before the call turns real, so marking it must rest on what
    // earlier ticks collected.
    agentSession->setVisible("a", false);
    next->callTick(call.start, /*real=*/true);
    // A repeated real tick must not report the material again; exactly one event is expected
    // below.
    next->callTick(call.start, /*real=*/true);
    EXPECT_TRUE(next->prepared()[0].shown);
    // Cue b was prepared too but was not on camera during the call, so it stays unshown.
    EXPECT_FALSE(next->prepared()[1].shown);
    EXPECT_EQ(PreparedCall::load(*defaults), next->prepared());
    const std::vector<nlohmann::json> shown = events("next_call_shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (nlohmann::json{{"source", "google_slides"}, {"kind", "cue"}, {"for_call", true},
                                        {"hours_since_prepared", 2}}));
}

TEST_F(NextCallTest, ACallThatNeverBecomesRealLeavesItsMaterialUnshownAndANewCallForgetsWhatWasSeen) {
    makeNext();
    writeDeck("d", "Roadmap", 2);
    const UpcomingCall call = callIn("c", -1min);
    next->prepared.set({record(Kind::deck, "d", call, clock.now())});
    agentSession->toggleDeck("d");
    agentSession->goToSlide(0, model::AgentSession::SlideVia::click);
    next->callTick(call.start, false);
    EXPECT_EQ(next->seenInCall()->items, std::set<std::string>{"d"});
    // The deck has to be off camera before the second call starts, or that call's own tick would
    // see it and mark it.
    agentSession->takeSlideOff();

    const auto secondStart = clock.now() + 1h;
    // A call is told apart by its start time. The new start empties the set collected for the
    // first call, so even a real tick finds nothing to mark.
    next->callTick(secondStart, true);
    EXPECT_EQ(next->seenInCall()->call, secondStart);
    EXPECT_TRUE(next->seenInCall()->items.empty());
    EXPECT_FALSE(next->prepared()[0].shown);
    EXPECT_TRUE(events("next_call_shown").empty());
}

TEST_F(NextCallTest, TheTickWithdrawsAnOfferWhoseMaterialCameOnCameraOrWent) {
    makeNext();
    writeCue("a", "Numbers");
    // The cue is written once and deleted in the last round, so "deleted" has to come after "on
    // camera".
    for (const char* how : {"on camera", "deleted"}) {
        SCOPED_TRACE(how);
        next->prepared.set({record(Kind::cue, "a", callIn("c", 1min), clock.now())});
        ASSERT_TRUE(next->offerForCall(std::nullopt));
        // With the cue still there and off camera, a tick leaves the offer alone; this shows that
        // the change below is what ends it.
        next->callTick(clock.now(), false);
        EXPECT_TRUE(next->offer());
        if (std::string(how) == "on camera") {
            agentSession->setVisible("a", true);
        } else {
            agentSession->deleteCue("a");
        }
        next->callTick(clock.now(), false);
        EXPECT_FALSE(next->offer());
        agentSession->setVisible("a", false);
    }
}

TEST_F(NextCallTest, TwoTicksOfOneCallTellTheReminderOnce) {
    makeNext();
    const UpcomingCall first = UpcomingCall::added("First", clock.now() + 30s);
    next->added.set({first});
    next->callReminder().check();
    ASSERT_EQ(next->callReminder().due().size(), 1u);
    // Taken once and passed to both ticks, because an equal start time is what makes them ticks of
    // the same call.
    const auto callStart = clock.now();
    // The first tick of a call clears the reminders due at that moment.
    next->callTick(callStart, false);
    EXPECT_TRUE(next->callReminder().due().empty());

    // A reminder due after the call began is left to the person.
    const UpcomingCall second = UpcomingCall::added("Second", clock.now() + 40s);
    // The first call stays in the list but does not become due again at the next check, so only
    // the second is due.
    next->added.set({first, second});
    next->callReminder().check();
    ASSERT_EQ(next->callReminder().due(), std::vector<UpcomingCall>{second});
    // The start time is the same as before, so the reminder is not told again and the second call
    // stays due.
    next->callTick(callStart, false);
    EXPECT_EQ(next->callReminder().due(), std::vector<UpcomingCall>{second});
    // A start just one second later counts as another call, and its first tick clears what is due
    // once more.
    next->callTick(callStart + 1s, false);
    EXPECT_TRUE(next->callReminder().due().empty());
}

}  // namespace
}  // namespace dorediz::calls::testing
