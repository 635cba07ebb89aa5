#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/tests/GoogleTesting.h"
#include "platform/system/Iso8601.h"
#include "tools/google-standin/CalendarStandin.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using tools::CalendarStandin;
using tools::StandinEvent;
using Date = UpcomingCall::Date;
using Json = nlohmann::json;

// value() throws on text that does not parse, so a mistyped date in a test stops it instead of
// giving a wrong time.
Date at(std::string_view text) {
    return platform::parseInternetDateTime(text).value();
}

// The user's own attendee entry. `self` marks it, so it does not count as another person in the
// call.
const Json me = {{"email", "me@example.com"}, {"self", true}, {"responseStatus", "accepted"}};

class GoogleCalendarStandinTest : public GoogleStandinTest {
  protected:
    // Connects the calendar to the server before a test body runs, so events may still be added
    // later in the test.
    GoogleCalendarStandinTest() { standin.route(calendar.route()); }

    // A meeting with one other person, changed by the caller.
    static StandinEvent meeting(std::string id, Date start, std::string other = "Ana Lima") {
        StandinEvent e;
        e.id = std::move(id);
        e.summary = "Meeting " + e.id;
        e.start = start;
        e.end = start + 30min;
        // The user comes first in the list. The declined case below changes attendees[0] and
        // depends on this order.
        e.attendees = Json::array({me, {{"displayName", other}, {"email", "ana@example.com"}}});
        return e;
    }

    // A fixed time, so that the expected addresses and instance ids can be written out in full.
    const Date now = at("2026-03-02T08:00:00Z");
    CalendarStandin calendar;
};

// 300 events in the coming week, ten kinds in turn; the listing holds the 270 that are not
// cancelled, of which Google sends the first 250.
TEST_F(GoogleCalendarStandinTest, AWeekOfThreeHundredEventsGivesTheCallsOfTheFirstPage) {
    // The expected calls are built beside the events in the same loop. listedStarts also records
    // events that are listed but are not calls, because those use up places on the page too.
    std::vector<UpcomingCall> golden;
    std::vector<Date> listedStarts;
    for (int i = 0; i < 300; ++i) {
        const std::string id = fmt::format("ev{:03}", i);
        // Half-hour steps from 07:45 put the last event, i = 299, at 13:15 on 8 March, still
        // inside the week. Event 0 ends at 08:15, so it has begun but is not over and must be
        // kept.
        const Date start = now - 15min + 30min * i;  // the first began a quarter-hour ago
        StandinEvent e = meeting(id, start);
        UpcomingCall expected{id, "Meeting " + id, start, start + 30min, {"Ana Lima"}, std::nullopt};
        bool isCall = true;
        // Kinds 0, 5, 6, 7 and 8 are calls; 1, 2, 3, 4 and 9 are not.
        switch (i % 10) {
            case 0:
                e.hangoutLink = "https://meet.google.com/abc-" + id;
                e.conferenceData = {{"conferenceId", "abc-" + id},
                                    {"entryPoints", Json::array({{{"entryPointType", "video"},
                                                                   {"uri", "https://meet.google.com/abc-" + id}}})}};
                expected.link = "https://meet.google.com/abc-" + id;
                break;
            case 1:
                e.status = "cancelled";
                isCall = false;
                break;
            case 2:
                e.attendees[0]["responseStatus"] = "declined";
                isCall = false;
                break;
            case 3:
                e.allDay = true;
                isCall = false;
                break;
            case 4:
                // A room is marked as a resource and is not a person, so the user is alone in this
                // event.
                e.attendees = Json::array({me, {{"displayName", "Room 4"}, {"resource", true},
                                                {"email", "room@resource.calendar.google.com"}}});
                isCall = false;
                break;
            case 5:
                // The link stands behind 2000 other characters, so a search that stops early would
                // miss it. The text is HTML, and its &amp; must come out as a plain & in the link.
                e.description = std::string(2000, 'x') + " Join: https://us02web.zoom.us/j/" + id +
                                "?pwd=a&amp;uname=b\n";
                // Writes the times with an offset from UTC. The expected start is unchanged,
                // because it is the same instant.
                e.offsetMinutes = 60;
                expected.link = "https://us02web.zoom.us/j/" + id + "?pwd=a&uname=b";
                break;
            case 6:
                // With nobody invited, the conference id alone makes this a call. A phone entry
                // point gives no link, so `link` stays empty.
                e.attendees = Json::array();
                e.conferenceData = {{"conferenceId", "conf-" + id},
                                    {"entryPoints", Json::array({{{"entryPointType", "phone"},
                                                                   {"uri", "tel:+1-555"}}})}};
                expected.people.clear();
                break;
            case 7:
                // Three things at once: times with fractional seconds must parse, a title of
                // spaces counts as missing, and a location without an address gives no link.
                e.fraction = true;
                e.summary = "  ";
                e.location = "Room 2";
                expected.title = "Untitled call";
                break;
            case 8:
                // A person without a display name is called by the part of the mail address before
                // the @. An entry with neither a mail address nor a visible name is dropped.
                e.attendees = Json::array({me, {{"email", "bo.berg@example.com"}}, {{"displayName", " \t"}}});
                expected.people = {"bo.berg"};
                break;
            case 9:
                // Without other people, a link or a conference, a description does not make an
                // event a call.
                e.attendees = Json::array();
                e.description = "Agenda only";
                isCall = false;
                break;
        }
        calendar.add(e);
        // Cancelled events do not reach the listing, so they must not be counted towards its first
        // 250.
        if (e.status == "cancelled") {
            continue;
        }
        listedStarts.push_back(start);
        // The limit counts listed events, not calls, so the check comes after the push. A call in
        // place 251 is left out of the expected list.
        if (isCall && listedStarts.size() <= 250) {
            golden.push_back(expected);
        }
    }
    // The event that ended a minute ago is not in the week at all.
    calendar.add(meeting("ended", now - 61min));

    auto out = run(client.upcomingCalls(now));
    ASSERT_TRUE(out->value) << (out->error ? "failed" : "no value");
    EXPECT_EQ(*out->value, golden);
    // 27 whole rounds of 9 listed events with 5 calls each, then 7 listed with 4 calls.
    EXPECT_EQ(out->value->size(), 139u);
    // The 250 listed events end with event 277. listedStarts[250] is event 278, itself a call, so
    // its absence shows that nothing was taken from beyond the first page.
    EXPECT_LT(out->value->back().start, listedStarts[250]);

    const auto requests = standin.requests();
    // One request for the whole list: the client does not go on to a second page.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].line,
              "GET /calendar/v3/calendars/primary/events?timeMin=2026-03-02T08%3A00%3A00Z"
              "&timeMax=2026-03-09T08%3A00%3A00Z&singleEvents=true&orderBy=startTime"
              "&maxResults=250&fields=items%28id%2Cstatus%2Csummary%2Cdescription%2Clocation%2C"
              "start%2Cend%2ChangoutLink%2CconferenceData%28conferenceId%2CentryPoints%28"
              "entryPointType%2Curi%29%29%2Cattendees%28displayName%2Cemail%2Cself%2Cresource%2C"
              "responseStatus%29%29 HTTP/1.1");
    // The token travels in the header, and the full request line above shows that it is not in the
    // address.
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + token);
}

// The five ids end in three ways. "yesterday" and "fine" come back as calls, "cancelled" is marked
// off, and "missing" and "changed" are in neither result, so a caller can tell "off" from "not
// known".
TEST_F(GoogleCalendarStandinTest, ALookUpOfFiveEventsRefreshesTwoAndMarksOneOff) {
    calendar.add(meeting("fine", now + 2h, "Bo"));
    auto cancelled = meeting("cancelled", now + 3h);
    cancelled.status = "cancelled";
    calendar.add(cancelled);
    // Already over, and still returned: unlike the listing, a look-up does not drop events that
    // have ended.
    calendar.add(meeting("yesterday", now - 24h));
    calendar.add(meeting("other", now + 4h));
    // Asking for "changed" returns the event whose id is "other". The client must notice that the
    // id differs and not use the answer.
    calendar.answerWith("changed", "other");

    auto out = run(client.lookUp({"missing", "changed", "cancelled", "yesterday", "fine"}));
    ASSERT_TRUE(out->value);
    const std::vector<UpcomingCall> calls{
        {"yesterday", "Meeting yesterday", now - 24h, now - 24h + 30min, {"Ana Lima"}, std::nullopt},
        {"fine", "Meeting fine", now + 2h, now + 2h + 30min, {"Bo"}, std::nullopt},
    };
    EXPECT_EQ(out->value->calls, calls);
    EXPECT_EQ(out->value->off, std::set<std::string>{"cancelled"});
    const auto lines = standin.requestLines();
    ASSERT_EQ(lines.size(), 5u);
    const std::string mask = "?fields=" + GoogleClient::encoded(GoogleCalendar::fields) + " HTTP/1.1";
    // One request for each id, in the order given. Failed or unusable answers do not stop the ids
    // after them.
    for (std::size_t i = 0; const char* id : {"missing", "changed", "cancelled", "yesterday", "fine"}) {
        EXPECT_EQ(lines[i++], "GET /calendar/v3/calendars/primary/events/" + std::string(id) + mask);
    }
}

TEST_F(GoogleCalendarStandinTest, QuotaAndTokenAnswersSurfaceAsTheClientsErrors) {
    calendar.add(meeting("a", now + 1h));
    // The budget allows one request and then answers 403. The first listing uses it up and the
    // second meets the limit. Google may report a limit as 403 or 429, and both must become the
    // same error.
    standin.setBudget(token, 1, 403);
    EXPECT_TRUE(run(client.upcomingCalls(now))->value);
    EXPECT_EQ(googleError(run(client.upcomingCalls(now))), GoogleAPIError::rateLimited());
    standin.setBudget(token, 0, 429);
    EXPECT_EQ(googleError(run(client.upcomingCalls(now))), GoogleAPIError::rateLimited());
    // A look-up through the limit keeps everything as it was.
    auto limited = run(client.lookUp({"a"}));
    // A look-up does not pass the limit on as an error. It succeeds with no calls and nothing off,
    // so no event is wrongly marked as cancelled.
    ASSERT_TRUE(limited->value);
    EXPECT_EQ(*limited->value, GoogleCalendar::LookUp{});
    // The budget is raised first; with it still at zero, the limit could answer in place of the
    // expired token.
    standin.setBudget(token, 100);
    standin.expireToken(token);
    EXPECT_EQ(googleError(run(client.upcomingCalls(now))), GoogleAPIError::unauthorized());
    standin.addToken(token);
    // Scripted answers are used up one for each request, so the three checks below must keep this
    // order. The second is valid JSON but a list, not an object. The third is an object without
    // `items`, which means no events and not an error.
    standin.script({StandinAnswer::googleError(404, "Not Found", {"notFound"}),
                    StandinAnswer{200, "[]", "application/json", {}, {}},
                    StandinAnswer{200, R"({"kind": "calendar#events"})", "application/json", {}, {}}});
    EXPECT_EQ(googleError(run(client.upcomingCalls(now))), GoogleAPIError::noAccess("calendar"));
    EXPECT_EQ(googleError(run(client.upcomingCalls(now))), GoogleAPIError::badResponse("a JSON object"));
    auto empty = run(client.upcomingCalls(now));
    ASSERT_TRUE(empty->value);
    EXPECT_TRUE(empty->value->empty());
}

// The stand-in itself: Google's paging, recurring series, the field mask and unknown ids.
TEST_F(GoogleCalendarStandinTest, TheStandInPagesExpandsSeriesAndMasksFields) {
    auto series = meeting("daily", now + 1h);
    // The series gives instances at 09:00 on 2, 3 and 4 March, and the single meeting at 09:30 on
    // 2 March falls between the first two.
    series.repeatDaily = 3;
    calendar.add(series);
    calendar.add(meeting("single", now + 90min));
    const std::string base = standin.apiOrigin() + "/calendar/v3/calendars/primary/events";
    auto page = [&](const std::string& query) {
        auto out = run(client.send(base + query, true));
        EXPECT_TRUE(out->value);
        // A failed request gives a null Json, so the test does not read a value that is not there.
        return out->value ? Json::parse(out->value->body) : Json();
    };
    // Four events sorted by start and two on a page: the first page holds the first daily instance
    // and "single", the second the other two instances and no further token.
    const Json first = page("?singleEvents=true&orderBy=startTime&maxResults=2");
    ASSERT_EQ(first["items"].size(), 2u);
    EXPECT_EQ(first["items"][0]["id"], "daily_20260302T090000Z");
    EXPECT_EQ(first["items"][0]["recurringEventId"], "daily");
    EXPECT_EQ(first["items"][1]["id"], "single");
    ASSERT_TRUE(first.contains("nextPageToken"));
    const Json second = page("?singleEvents=true&orderBy=startTime&maxResults=2&pageToken=" +
                             first["nextPageToken"].get<std::string>());
    ASSERT_EQ(second["items"].size(), 2u);
    EXPECT_EQ(second["items"][1]["id"], "daily_20260304T090000Z");
    EXPECT_FALSE(second.contains("nextPageToken"));

    // Without singleEvents the series stays one item that carries its repeat rule, so there are
    // two items in place of four.
    const Json unexpanded = page("");
    ASSERT_EQ(unexpanded["items"].size(), 2u);
    EXPECT_EQ(unexpanded["items"][0]["recurrence"][0], "RRULE:FREQ=DAILY;COUNT=3");
    // A slash in the mask picks a field inside an object, so `start` keeps dateTime and nothing
    // else. The page token survives because the mask names it.
    const Json masked = page("?fields=items(id,start/dateTime),nextPageToken&maxResults=1");
    EXPECT_EQ(masked, Json::parse(R"({"items": [{"id": "daily", "start": {"dateTime": "2026-03-02T09:00:00Z"}}],
                                      "nextPageToken": "page-1"})"));

    // An instance is addressed by the series id, an underscore and its start in UTC, and it has
    // the start of its own day, not of the series.
    const auto instance = run(client.send(base + "/daily_20260303T090000Z", true));
    EXPECT_EQ(Json::parse(instance->value->body)["start"]["dateTime"], "2026-03-03T09:00:00Z");
    EXPECT_EQ(run(client.send(base + "/nope", true))->value->status, 404);
    // Any calendar other than "primary" is unknown here, just like an unknown event id.
    EXPECT_EQ(run(client.send(standin.apiOrigin() + "/calendar/v3/calendars/other/events", true))
                  ->value->status,
              404);
    // Sorting by start is refused unless series are expanded, because a series as a whole has no
    // single start to sort by.
    EXPECT_EQ(run(client.send(base + "?orderBy=startTime", true))->value->status, 400);
    EXPECT_EQ(run(client.send(base + "?timeMin=yesterday", true))->value->status, 400);
}

}  // namespace
}  // namespace dorediz::agent
