/*
 * Tests how GoogleCalendar builds its request addresses and turns Google's event JSON into calls,
 * without a server. Most tests take the sample event from event(), change a few members with a
 * JSON patch, and check the call, its people or its link against one fixed `now`. The look-up test
 * adds a GoogleClient that is fed canned answers, so answers and ids must be in matching order.
 */
#include "DoredizAgent/Google/GoogleCalendar.h"

#include <gtest/gtest.h>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/tests/GoogleTesting.h"
#include "platform/system/Iso8601.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Date = UpcomingCall::Date;

// Throws on text that does not parse, so a wrong date in a test cannot pass unnoticed.
Date at(std::string_view text) {
    return platform::parseInternetDateTime(text).value();
}

JSONValue parsed(std::string_view text) {
    return JSONValue::parse(text);
}

// The fixed present for this file. The sample event runs from 10:00 to 11:00 UTC on the same day,
// so it is still ahead.
const Date now = at("2026-03-02T09:00:00Z");

TEST(GoogleCalendarTest, TheEventListAsksForOneWeekOfExpandedEventsByStart) {
    GoogleHosts hosts;
    // The 700 ms are cut off, giving 09:00:00Z in the address, and timeMax is exactly seven days
    // after that. Colons, commas and brackets are percent-encoded.
    EXPECT_EQ(GoogleCalendar::eventsURL(now + 700ms, hosts),
              "https://www.googleapis.com/calendar/v3/calendars/primary/events"
              "?timeMin=2026-03-02T09%3A00%3A00Z&timeMax=2026-03-09T09%3A00%3A00Z"
              "&singleEvents=true&orderBy=startTime&maxResults=250"
              "&fields=items%28id%2Cstatus%2Csummary%2Cdescription%2Clocation%2Cstart%2Cend%2C"
              "hangoutLink%2CconferenceData%28conferenceId%2CentryPoints%28entryPointType%2Curi"
              "%29%29%2Cattendees%28displayName%2Cemail%2Cself%2Cresource%2CresponseStatus%29%29");
    // The slash and the space in the id become %2F and %20. Left as it is, the slash would split
    // the id into two path segments and ask for something else.
    EXPECT_EQ(GoogleCalendar::eventURL("abc_20260302T090000Z/x y", hosts),
              "https://www.googleapis.com/calendar/v3/calendars/primary/events/"
              "abc_20260302T090000Z%2Fx%20y?fields=id%2Cstatus%2Csummary%2Cdescription%2C"
              "location%2Cstart%2Cend%2ChangoutLink%2CconferenceData%28conferenceId%2C"
              "entryPoints%28entryPointType%2Curi%29%29%2Cattendees%28displayName%2Cemail%2C"
              "self%2Cresource%2CresponseStatus%29");
}

// An event from 10:00 to 11:00 UTC with one other attendee, changed by `patch`.
JSONValue event(std::string_view patch = "{}") {
    // The start is written as 11:00 at +01:00 and the end in UTC, so comparing the texts would
    // make them look equal. The title has spaces and a line break around it for the trimming
    // check.
    JSONValue::Object base = *parsed(R"({
        "id": "e1", "status": "confirmed", "summary": " Design review \n",
        "start": {"dateTime": "2026-03-02T11:00:00+01:00", "timeZone": "Europe/Berlin"},
        "end": {"dateTime": "2026-03-02T11:00:00Z"},
        "attendees": [{"email": "me@example.com", "self": true, "responseStatus": "accepted"},
                      {"displayName": "Ana Lima", "email": "ana@example.com"}]
    })").object();
    const JSONValue changes = parsed(patch);
    for (const auto& [key, value] : *changes.object()) {
        // null in a patch removes the member, which a plain merge could not express. Other values
        // replace the member as a whole: a patched `start` loses its timeZone as well.
        if (value.isNull()) {
            base.erase(key);
        } else {
            base[key] = value;
        }
    }
    return base;
}

// An event needs a text id, a start with a clock time and a zone, and an end later than now; it
// must be neither cancelled nor declined by the user. It also needs another person, a known
// meeting link or a conference id. An end at exactly 09:00:00 is already over, while a start an
// hour ago does no harm.
TEST(GoogleCalendarTest, AnEventIsACallByTheseRules) {
    const struct {
        const char* what;
        std::string patch;
        bool isCall;
    } cases[] = {
        {"a plain meeting", "{}", true},
        {"cancelled", R"({"status": "cancelled"})", false},
        {"tentative", R"({"status": "tentative"})", true},
        {"no id", R"({"id": null})", false},
        {"numeric id", R"({"id": 7})", false},
        {"all day", R"({"start": {"date": "2026-03-02"}, "end": {"date": "2026-03-03"}})", false},
        {"no start", R"({"start": null})", false},
        {"unparsable start", R"({"start": {"dateTime": "tomorrow at ten"}})", false},
        {"start without a zone", R"({"start": {"dateTime": "2026-03-02T10:00:00"}})", false},
        {"fractional seconds", R"({"start": {"dateTime": "2026-03-02T10:00:00.250Z"}})", true},
        {"ended a second before now", R"({"end": {"dateTime": "2026-03-02T08:59:59Z"}})", false},
        {"ends at now", R"({"end": {"dateTime": "2026-03-02T09:00:00Z"}})", false},
        {"began an hour ago", R"({"start": {"dateTime": "2026-03-02T08:00:00Z"}})", true},
        {"declined by the user",
         R"({"attendees": [{"self": true, "responseStatus": "declined"}, {"email": "a@b.c"}]})", false},
        {"declined by someone else",
         R"({"attendees": [{"email": "a@b.c", "responseStatus": "declined"}]})", true},
        {"only the user", R"({"attendees": [{"self": true, "email": "me@x.y"}]})", false},
        {"only a room", R"({"attendees": [{"resource": true, "displayName": "Room 1"}]})", false},
        {"nobody but a meet link", R"({"attendees": null, "hangoutLink": "https://meet.google.com/abc-defg-hij"})", true},
        {"nobody, a link of another service", R"({"attendees": null, "hangoutLink": "https://example.com/j/1"})", false},
        {"nobody, only a conference", R"({"attendees": null, "conferenceData": {"conferenceId": "abc"}})", true},
        {"nobody, a conference without id", R"({"attendees": null, "conferenceData": {"entryPoints": []}})", false},
        {"attendees not a list", R"({"attendees": {"a": 1}})", false},
        {"names of white space only", R"({"attendees": [{"displayName": " \t "}]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each patch changes one aspect of an event that is otherwise a call, so a failing row
        // points to the rule that broke.
        EXPECT_EQ(GoogleCalendar::call(event(c.patch), now).has_value(), c.isCall);
    }
    // An object without members and a list in place of an object both give no call, and neither
    // throws.
    EXPECT_FALSE(GoogleCalendar::call(parsed("{}"), now));
    EXPECT_FALSE(GoogleCalendar::call(parsed("[1]"), now));
}

TEST(GoogleCalendarTest, ACallTakesTitlePeopleAndTimesFromTheEvent) {
    // The list mixes good entries with ones of the wrong type, to show that a bad entry is skipped
    // without losing the event.
    const auto call = GoogleCalendar::call(event(R"({"attendees": [
        {"email": "me@example.com", "self": true},
        {"displayName": "\t Ana Lima  ", "email": "ana@example.com"},
        {"displayName": "Room 4", "resource": true, "email": "room@resource.calendar.google.com"},
        {"email": "bo.berg@example.com"},
        {"displayName": "   ", "email": "@@cy@example.com"},
        {"displayName": 5},
        "not an object"
    ]})"), now);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, "e1");
    EXPECT_EQ(call->title, "Design review");
    // 11:00 at +01:00 is 10:00 in UTC: times are compared as instants, whatever offset they were
    // written with.
    EXPECT_EQ(call->start, at("2026-03-02T10:00:00Z"));
    EXPECT_EQ(call->end, at("2026-03-02T11:00:00Z"));
    EXPECT_EQ(call->people, (std::vector<std::string>{"Ana Lima", "bo.berg", "cy"}));
    EXPECT_FALSE(call->link);

    // Blank, missing and non-text titles share one replacement, so a call has a title to show in
    // each of these cases.
    for (const std::string summary : {R"({"summary": "  \n "})", R"({"summary": null})", R"({"summary": 3})"}) {
        SCOPED_TRACE(summary);
        EXPECT_EQ(GoogleCalendar::call(event(summary), now)->title, "Untitled call");
    }
}

// The places are tried in the order video entry point, hangout link, location, description, and a
// link to an unknown service counts as none. Among entry points the first of type video is the
// only one tried: a known link in the second is not used, even when nothing else has one.
TEST(GoogleCalendarTest, TheLinkComesFromTheFirstPlaceThatHasOne) {
    const struct {
        const char* what;
        std::string patch;
        std::optional<std::string> link;
    } cases[] = {
        {"video entry point first",
         R"({"conferenceData": {"entryPoints": [{"entryPointType": "phone", "uri": "tel:+1"},
             {"entryPointType": "video", "uri": "https://meet.google.com/aaa-bbbb-ccc"}]},
             "hangoutLink": "https://meet.google.com/zzz", "description": "https://zoom.us/j/1"})",
         "https://meet.google.com/aaa-bbbb-ccc"},
        {"only the first video entry point counts",
         R"({"conferenceData": {"entryPoints": [{"entryPointType": "video", "uri": "https://example.com/v"},
             {"entryPointType": "video", "uri": "https://meet.google.com/second"}]}})",
         std::nullopt},
        {"an unknown video service falls through to the hangout link",
         R"({"conferenceData": {"entryPoints": [{"entryPointType": "video", "uri": "https://example.com/v"}]},
             "hangoutLink": "https://meet.google.com/hang"})",
         "https://meet.google.com/hang"},
        {"location before description",
         R"({"location": "Room 1 / https://acme.webex.com/meet/pat", "description": "https://zoom.us/j/1"})",
         "https://acme.webex.com/meet/pat"},
        {"description with entities",
         R"({"description": "<a href=\"https://us02web.zoom.us/j/8?pwd=x&amp;from=addon\">Join</a>"})",
         "https://us02web.zoom.us/j/8?pwd=x&from=addon"},
        {"description not text", R"({"description": 12})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const JSONValue e = event(c.patch);
        // link() gets the description separately from the event. For the row where it is the
        // number 12, stringMember finds no text, and the result is no link.
        EXPECT_EQ(GoogleCalendar::link(e, e.stringMember("description")), c.link);
        // The same answer must come through call(). The patches leave the attendees alone, so each
        // event remains a call and can be dereferenced here.
        EXPECT_EQ(GoogleCalendar::call(e, now)->link, c.link);
    }
    // A megabyte of description without a link: no link, and still a call with people.
    const std::string big(1 << 20, 'x');
    // Goes through JSONValue to build the patch, so the serialiser does the quoting of the
    // 1,048,576 characters.
    const auto e = event(JSONValue(JSONValue::Object{{"description", big}}).text());
    EXPECT_FALSE(GoogleCalendar::call(e, now)->link);
}

TEST(GoogleCalendarTest, TheListIsSortedByStartKeepingTheAnswersOrderForTies) {
    // tie1 is written as 12:00 at +02:00 and tie2 as 10:00Z, which are the same instant. They must
    // keep the order of the answer, so the sort has to be stable and to compare instants, not
    // texts. The all-day event and "junk" drop out without disturbing the rest.
    const JSONValue answer = parsed(R"({"items": [
        {"id": "late", "start": {"dateTime": "2026-03-03T10:00:00Z"}, "end": {"dateTime": "2026-03-03T11:00:00Z"}, "attendees": [{"email": "a@x"}]},
        {"id": "tie1", "start": {"dateTime": "2026-03-02T12:00:00+02:00"}, "end": {"dateTime": "2026-03-02T11:00:00Z"}, "attendees": [{"email": "a@x"}]},
        {"id": "allday", "start": {"date": "2026-03-02"}, "end": {"date": "2026-03-03"}},
        {"id": "tie2", "start": {"dateTime": "2026-03-02T10:00:00Z"}, "end": {"dateTime": "2026-03-02T11:00:00Z"}, "attendees": [{"email": "b@x"}]},
        "junk",
        {"id": "early", "start": {"dateTime": "2026-03-02T09:30:00Z"}, "end": {"dateTime": "2026-03-02T10:00:00Z"}, "attendees": [{"email": "c@x"}]}
    ]})");
    std::vector<std::string> ids;
    for (const auto& call : GoogleCalendar::calls(answer, now)) {
        ids.push_back(call.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"early", "tie1", "tie2", "late"}));
    // A missing `items` and one that is not a list both count as an empty week.
    EXPECT_TRUE(GoogleCalendar::calls(parsed(R"({"kind": "calendar#events"})"), now).empty());
    EXPECT_TRUE(GoogleCalendar::calls(parsed(R"({"items": {}})"), now).empty());
}

TEST(GoogleCalendarTest, ALookUpSkipsWhatItCannotReadAndMarksWhatIsNoLongerACall) {
    // The answers are handed out in the order they are queued, one for each id in the look-up
    // below. Adding or moving one shifts those after it.
    CannedFetch canned;
    canned.answer(404, R"({"error": {"code": 404, "message": "Not Found"}})");
    canned.answer(200, event(R"({"id": "other"})").text());
    canned.answer(200, event(R"({"id": "c", "status": "cancelled"})").text());
    canned.answer(200, event(R"({"id": "y", "start": {"dateTime": "2026-03-01T10:00:00Z"},
                                  "end": {"dateTime": "2026-03-01T11:00:00Z"}})").text());
    canned.answer(200, "not json");
    canned.answer(500, "");
    canned.answer(200, event(R"({"id": "ok"})").text());
    GoogleClient client("t", canned.fetch());
    auto out = finish(client.lookUp({"gone", "changed", "c", "y", "bad", "broken", "ok"}));
    ASSERT_TRUE(out->value);
    std::vector<std::string> ids;
    for (const auto& call : out->value->calls) {
        ids.push_back(call.id);
    }
    // "y" ended the day before `now` and still comes back, since lookUp is given no time to
    // compare with. The last id is read too, although a bad body and a 500 came just before it.
    EXPECT_EQ(ids, (std::vector<std::string>{"y", "ok"}));
    // The cancelled event alone is marked off. A 404, an answer with another id, unreadable text
    // and a server error leave their ids out of both results.
    EXPECT_EQ(out->value->off, (std::set<std::string>{"c"}));
    // Seven ids and seven requests: no failure ends the look-up early, and none is tried again.
    ASSERT_EQ(canned.state->requests.size(), 7u);
    // Index 2 is the third id, "c". The address must equal what eventURL builds, so the look-up
    // asks for the same fields as the address test above.
    EXPECT_EQ(canned.state->requests[2].url.toString().toStdString(),
              GoogleCalendar::eventURL("c", client.hosts));
    EXPECT_EQ(canned.state->requests[2].header("Authorization"), "Bearer t");
}

}  // namespace
}  // namespace dorediz::agent
