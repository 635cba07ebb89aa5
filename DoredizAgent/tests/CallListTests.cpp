/*
 * Checks, without a real clock or calendar, how prepared material is matched to calls, when a
 * reminder is due and which item is offered. Fixed UTC times on one day go in as plain arguments,
 * so each result depends on nothing but the inputs written in the test. Small builders make the
 * calls and prepared entries, and the tests compare whole lists, so order and duplicates count as
 * much as content. Many cases sit one second either side of a limit, which pins down whether that
 * limit is inclusive.
 */
#include "DoredizAgent/Calls/CallList.h"

#include <gtest/gtest.h>

#include "platform/system/Iso8601.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using Date = UpcomingCall::Date;

Date at(std::string_view text) {
    return platform::parseInternetDateTime(text).value();
}
// A time of 2026-03-02 in UTC, "hh:mm" or "hh:mm:ss".
Date t(std::string_view time) {
    // Five characters mean "hh:mm", so "10:00" becomes "2026-03-02T10:00:00Z", while "08:30:00"
    // only gains the "Z".
    return at("2026-03-02T" + std::string(time) + (time.size() == 5 ? ":00Z" : "Z"));
}

UpcomingCall call(std::string id, Date start, Date end, std::string title = "Call") {
    UpcomingCall c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.start = start;
    c.end = end;
    return c;
}
// Leaving out the end gives a call of one hour: "10:00" runs until 11:00. Several tests rely on
// that implied end.
UpcomingCall call(std::string id, std::string_view start, std::string_view end = "") {
    return call(std::move(id), t(start), end.empty() ? t(start) + 1h : t(end));
}

// Passing std::nullopt for the call makes loose material, an item tied to no call.
PreparedCall prepared(std::string item, std::optional<UpcomingCall> forCall, bool shown = false,
                      PreparedCall::Kind kind = PreparedCall::Kind::deck) {
    PreparedCall p;
    p.kind = kind;
    p.itemID = std::move(item);
    p.call = std::move(forCall);
    p.shown = shown;
    return p;
}

// Flattens each row to its id, plus "+" and the item when material is attached. "item-loose+loose"
// is therefore a row without a call whose id comes from the item "loose", and "by-hand-1" is a
// call with nothing prepared.
std::vector<std::string> ids(const std::vector<CallList::Row>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        out.push_back(row.id() + (row.prepared ? "+" + row.prepared->itemID : ""));
    }
    return out;
}

TEST(CallListTest, RowsPutLooseMaterialFirstThenCallsByStartEachOnce) {
    const auto calendar = call("cal", "10:00");
    // Shares its id with the calendar's call but has another start and title. The calendar's
    // version must win, which the title check on the second row confirms.
    auto handCopy = call("cal", "09:00");
    handCopy.title = "stale copy";
    const auto hand = call("by-hand-1", "10:00");
    const auto gone = call("gone", "10:00");  // no longer in the calendar
    const auto ended = call("ended", "07:00", "08:00");
    const Date now = t("08:30:00");
    // Two entries belong to "cal". The row takes the first, "deck-cal", and "second-cal" gets no
    // row of its own. The entry for "ended" is dropped because that call finished at 08:00, half
    // an hour before now.
    const std::vector<PreparedCall> list{
        prepared("deck-cal", calendar),        prepared("loose", std::nullopt),
        prepared("deck-gone", gone),           prepared("deck-ended", ended),
        prepared("shown-loose", std::nullopt, true), prepared("second-cal", calendar),
    };
    const auto rows = CallList::rows({calendar}, {handCopy, hand}, list, now);
    // Equal starts keep calendar, hand-added, prepared.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"item-loose+loose", "cal+deck-cal",
                                                   "by-hand-1", "gone+deck-gone"}));
    EXPECT_EQ(rows[1].call->title, "Call");
    EXPECT_EQ(CallList::Row{}.id(), "item-");

    // Once the gone call ends it has no row; shown loose material is gone too.
    EXPECT_EQ(ids(CallList::rows({}, {}, list, t("11:00:00"))),
              (std::vector<std::string>{"item-loose+loose"}));
    EXPECT_TRUE(CallList::rows({}, {}, {}, now).empty());
}

TEST(CallListTest, FollowingTheCalendarMovesDropsAndKeepsEntries) {
    const Date now = t("08:00:00");
    const auto original = call("ev", "10:00");
    auto moved = call("ev", "11:30");
    moved.title = "Moved";
    const auto hand = call("by-hand-2", "10:00");
    const auto ended = call("old", "06:00", "07:00");
    const std::vector<PreparedCall> list{
        prepared("a", original), prepared("b", hand),           prepared("c", std::nullopt),
        prepared("d", ended),    prepared("e", call("off", "12:00")), prepared("f", call("other", "12:00")),
    };
    // Of the six entries only "e" goes: its call is named in the set of ids that are off, and it
    // is neither added by hand nor over. The drop shifts what follows, which is why the last
    // result is compared with list[5].
    const auto followed =
        CallList::follow(list, {moved}, {"off", "by-hand-2", "old"}, now);
    ASSERT_EQ(followed.size(), 5u);
    EXPECT_EQ(followed[0].call, moved);
    EXPECT_EQ(followed[0].itemID, "a");
    // The builder sets nothing but id, title and times, so the "by-hand-" start of the id is what
    // tells a hand-added call from a calendar one.
    EXPECT_EQ(followed[1], list[1]);  // hand-added: untouched even when named in off
    EXPECT_EQ(followed[2], list[2]);
    EXPECT_EQ(followed[3], list[3]);  // over: untouched
    EXPECT_EQ(followed[4], list[5]);  // not listed: kept as it was
}

TEST(CallListTest, MissingNamesPreparedCalendarCallsOfTheWeekTheListingLacks) {
    // The span reaches seven days (604800 seconds) from now and leaves out its far end: "soon"
    // starts one second inside and is named, "week" starts exactly on the limit and is not. A call
    // that starts inside but ends beyond still counts.
    const Date now = t("08:00:00");
    const auto listed = call("listed", "10:00");
    const std::vector<PreparedCall> list{
        prepared("a", call("lost", "10:00")),
        prepared("b", call("week", now + 604800s, now + 604800s + 1h)),
        prepared("c", call("by-hand-3", "10:00")),
        prepared("d", call("ended", "06:00", "07:00")),
        prepared("e", listed),
        prepared("f", call("soon", now + 604799s, now + 604800s + 1h)),
        prepared("g", call("lost", "10:00")),
        prepared("h", std::nullopt),
    };
    // "lost" appears twice because two entries prepare it; the result follows the entries in order
    // and does not merge ids.
    EXPECT_EQ(CallList::missing(list, {listed}, now),
              (std::vector<std::string>{"lost", "soon", "lost"}));
}

TEST(CallListTest, AddingReplacesTheEntryForTheSameCallOrTheSameLooseItem) {
    const auto ev = call("ev", "10:00");
    const std::vector<PreparedCall> list{
        prepared("agenda", ev, false, PreparedCall::Kind::cue),
        prepared("talk", std::nullopt),
        prepared("talk", call("other", "11:00")),
        prepared("notes", std::nullopt),
    };
    const auto forCall = prepared("talk", ev);
    // The entry for "ev" is replaced although its item and kind differ, since the call alone
    // decides. The other two "talk" entries stay, one loose and one for another call. The new
    // entry goes to the end and does not take the old one's place.
    EXPECT_EQ(CallList::adding(forCall, list),
              (std::vector<PreparedCall>{list[1], list[2], list[3], forCall}));
    const auto loose = prepared("talk", std::nullopt, false);
    // For loose material the item decides, and only among loose entries, so "talk" prepared for
    // the call "other" survives.
    EXPECT_EQ(CallList::adding(loose, list),
              (std::vector<PreparedCall>{list[0], list[2], list[3], loose}));
    EXPECT_EQ(CallList::adding(loose, {}), std::vector<PreparedCall>{loose});
}

TEST(CallRemindersTest, ACallIsDueFromAMinuteBeforeToThreeMinutesAfterItsStart) {
    const auto ten = call("ev", "10:00");
    const std::set<std::string> none;
    // The key joins the id with the start in whole seconds since 1970. Fractions are cut off, not
    // rounded: a start 900 ms later still gives the same key.
    EXPECT_EQ(CallReminders::key(ten), "ev@" + std::to_string(1772445600));
    auto fractional = ten;
    fractional.start += 900ms;
    EXPECT_EQ(CallReminders::key(fractional), CallReminders::key(ten));

    // The window includes 09:59:00 and excludes 10:03:00. The next change is the first edge
    // strictly after now, so at 09:59:00 itself it is already 10:03:00, and once the window has
    // closed there is none.
    const struct {
        const char* now;
        bool due;
        std::optional<const char*> next;
    } timeline[] = {
        {"09:58:00", false, "09:59:00"}, {"09:58:59", false, "09:59:00"},
        {"09:59:00", true, "10:03:00"},  {"09:59:30", true, "10:03:00"},
        {"10:02:59", true, "10:03:00"},  {"10:03:00", false, std::nullopt},
    };
    for (const auto& step : timeline) {
        SCOPED_TRACE(step.now);
        EXPECT_EQ(CallReminders::due({ten}, none, t(step.now)).size(), step.due ? 1u : 0u);
        const auto next = CallReminders::nextChange({ten}, t(step.now));
        EXPECT_EQ(next, step.next ? std::optional<Date>(t(*step.next)) : std::nullopt);
    }
    // Answered: not due inside the window; moved to 10:30 it is due again.
    const std::set<std::string> answered{CallReminders::key(ten)};
    // An answer is stored under id and start together. Moving the call to 10:30 changes its key to
    // "ev@1772447400", so the old answer no longer silences it.
    EXPECT_TRUE(CallReminders::due({ten}, answered, t("10:00:00")).empty());
    const auto moved = call("ev", "10:30");
    EXPECT_EQ(CallReminders::due({moved}, answered, t("10:29:30")), std::vector<UpcomingCall>{moved});
    // Several calls keep their order; the earliest change wins.
    const auto eleven = call("b", "10:01");
    EXPECT_EQ(CallReminders::due({eleven, ten}, none, t("10:00:30")),
              (std::vector<UpcomingCall>{eleven, ten}));
    // The 10:00 call next changes at 10:03:00, but the 10:01 call becomes due at 10:00:00, which
    // comes first although its own start is later.
    EXPECT_EQ(CallReminders::nextChange({eleven, ten}, t("09:59:30")), t("10:00:00"));
    EXPECT_FALSE(CallReminders::nextChange({}, t("09:00:00")));
}

TEST(CallOfferTest, TheOfferPicksMaterialForTheCallClosestToNow) {
    const auto ten = call("ten", "10:00", "11:00");
    const auto twenty = call("twenty", "10:20", "11:00");
    // A call is soon from ten minutes before its start until just before its end. At 10:12 the
    // 10:00 call is 12 minutes away and the 10:20 call 8, so "b" wins; in the tie both starts are
    // 5 minutes off and list order decides. While any call with an entry is soon, loose material
    // is held back, even if that entry was shown. Otherwise the last unshown loose entry is
    // picked.
    const struct {
        const char* what;
        std::vector<PreparedCall> list;
        const char* now;
        std::optional<std::string> item;
    } cases[] = {
        {"ten minutes early", {prepared("a", ten)}, "09:50:00", "a"},
        {"a second earlier", {prepared("a", ten)}, "09:49:59", std::nullopt},
        {"during the call", {prepared("a", ten)}, "10:45:00", "a"},
        {"at its end", {prepared("a", ten)}, "11:00:00", std::nullopt},
        {"closer start wins", {prepared("a", ten), prepared("b", twenty)}, "10:12:00", "b"},
        {"tie: earlier entry", {prepared("a", call("x", "10:05")), prepared("b", call("y", "09:55"))}, "10:00:00", "a"},
        {"only soon entry shown, fresh loose material waits",
         {prepared("loose", std::nullopt), prepared("a", ten, true)}, "10:00:00", std::nullopt},
        {"shown soon entry skipped", {prepared("a", ten, true), prepared("b", twenty)}, "10:12:00", "b"},
        {"the other call not soon yet", {prepared("a", ten, true), prepared("b", twenty)}, "10:09:59", std::nullopt},
        {"no soon call: newest unshown loose material",
         {prepared("old", std::nullopt), prepared("new", std::nullopt), prepared("shown", std::nullopt, true),
          prepared("later", call("z", "15:00"))},
         "10:00:00", "new"},
        {"nothing", {}, "10:00:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto picked = CallOffer::pick(c.list, t(c.now));
        EXPECT_EQ(picked ? std::optional<std::string>(picked->itemID) : std::nullopt, c.item);
    }
}

}  // namespace
}  // namespace dorediz::agent
