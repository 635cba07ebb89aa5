/*
 * Asks Google Calendar for events and turns them into calls the user can join. A list request goes
 * from eventsURL through getJSON to calls, which filters each event with call and sorts what is
 * left; a look-up asks for one event per id and puts it through the same call filter. The rules
 * read only the JSON and the time they are given, while the two coroutines at the top do the
 * network work. Both coroutines hold their own copy of the client.
 */
#include "DoredizAgent/Google/GoogleCalendar.h"

#include <algorithm>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "platform/system/Iso8601.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

namespace {

// A null pointer, an empty optional and false all count as not true, so a lookup for a missing
// member can be passed straight in.
bool isTrue(const JSONValue* value) {
    return value && value->boolean() == std::optional<bool>(true);
}

// Spaces and tabs, not line breaks.
bool isHorizontalSpace(char32_t cp) {
    // Vertical tab (0x0B) and form feed (0x0C) are shut out by hand, next to the newline test; the
    // tab is accepted outright.
    return cp == '\t' || (text::isWhitespace(cp) && !text::isNewline(cp) && cp != 0x0B &&
                          cp != 0x0C);
}

// Works forwards only, because UTF-8 is decoded from the front. The second loop moves end past
// each code point that is not a space, so inner spaces survive: for " Ann B " begin is 1, end
// stops at 6, and "Ann B" remains. Undecodable input counts as text. The result is a view into the
// argument and must not outlive it.
std::string_view trimmedHorizontally(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const auto cp = text::nextCodePoint(text, next);
        if (!cp || !isHorizontalSpace(*cp)) {
            break;
        }
        begin = next;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        const auto cp = text::nextCodePoint(text, at);
        if (!cp || !isHorizontalSpace(*cp)) {
            end = at;
        }
    }
    return text.substr(begin, end - begin);
}

Task<std::vector<UpcomingCall>> upcomingWith(GoogleClient client, UpcomingCall::Date now,
                                             CancelToken cancel) {
    // The same now bounds the request and filters the answer. Nothing is caught here, so a failed
    // request reaches the awaiting caller, unlike in lookUpWith.
    const JSONValue answer = co_await client.getJSON(GoogleCalendar::eventsURL(now, client.hosts),
                                                     "calendar", std::move(cancel));
    co_return GoogleCalendar::calls(answer, now);
}

// Asks for the ids one after another. Each id ends as a call, in off, or in neither when its
// answer could not be used, so a caller must read an id missing from both as unknown, not as gone.
// A repeated id is asked for again and can appear twice in calls.
Task<GoogleCalendar::LookUp> lookUpWith(GoogleClient client, std::vector<std::string> ids,
                                        CancelToken cancel) {
    GoogleCalendar::LookUp found;
    for (const std::string& id : ids) {
        GoogleResponse answer;
        try {
            // The token is copied, not moved, since the next round needs it again. Catching inside
            // the loop keeps what earlier ids have already found.
            answer = co_await client.send(GoogleCalendar::eventURL(id, client.hosts), true, cancel);
        } catch (const std::exception&) {
            continue;  // left as it was, neither refreshed nor off
        }
        // An error answer proves nothing about the event, so the id is not put in off.
        if (GoogleClient::error(answer.status, answer.body, id)) {
            continue;
        }
        const auto event = JSONValue::tryParse(answer.body);
        if (!event || !event->object()) {
            continue;
        }
        // Only an answer that names the requested id may decide about it; otherwise the insert
        // into off below could write off an event the body does not describe.
        const std::string* answeredID = event->stringMember("id");
        if (!answeredID || *answeredID != id) {
            continue;
        }
        // Any time counts: a call that already ended is still that call.
        if (auto call = GoogleCalendar::call(*event, Deck::distantPast())) {
            found.calls.push_back(std::move(*call));
        } else {
            // This covers every refusal in call except the ended one: cancelled or declined, but
            // also turned into an all-day event, or left without people, link and conference.
            found.off.insert(id);
        }
    }
    co_return found;
}

}  // namespace

namespace GoogleCalendar {

// The window is 604800 seconds, which is 7 × 24 × 3600. Calendar accepts orderBy=startTime only
// together with singleEvents=true, so those two pairs belong together. The field list is wrapped
// in items(...) because a list answer nests its events there. Values are encoded; the keys are
// plain literals.
std::string eventsURL(UpcomingCall::Date now, const GoogleHosts& hosts) {
    const std::pair<std::string_view, std::string> pairs[] = {
        {"timeMin", platform::formatInternetDateTime(now)},
        {"timeMax", platform::formatInternetDateTime(now + std::chrono::seconds(604800))},
        {"singleEvents", "true"},
        {"orderBy", "startTime"},
        {"maxResults", std::to_string(maxResults)},
        {"fields", "items(" + std::string(fields) + ")"},
    };
    std::string query;
    for (const auto& [key, value] : pairs) {
        if (!query.empty()) {
            query += '&';
        }
        query += key;
        query += '=';
        query += GoogleClient::encoded(value);
    }
    return hosts.calendar + "/calendar/v3/calendars/primary/events?" + query;
}

// The answer is the event itself, so the field list goes in without the items(...) wrapper. The id
// is encoded because it becomes part of the path.
std::string eventURL(std::string_view id, const GoogleHosts& hosts) {
    return hosts.calendar + "/calendar/v3/calendars/primary/events/" + GoogleClient::encoded(id) +
           "?fields=" + GoogleClient::encoded(fields);
}

std::vector<UpcomingCall> calls(const JSONValue& answer, UpcomingCall::Date now) {
    std::vector<UpcomingCall> out;
    const JSONValue* items = answer.object() ? answer.member("items") : nullptr;
    if (!items || !items->array()) {
        return out;
    }
    for (const JSONValue& event : *items->array()) {
        if (auto found = call(event, now)) {
            out.push_back(std::move(*found));
        }
    }
    // Sorting here makes the order hold whatever order the answer came in.
    std::stable_sort(out.begin(), out.end(), [](const UpcomingCall& a, const UpcomingCall& b) {
        return a.start < b.start;
    });
    return out;
}

std::optional<UpcomingCall::Date> time(const JSONValue* edge) {
    if (!edge || !edge->object()) {
        return std::nullopt;
    }
    const std::string* text = edge->stringMember("dateTime");
    if (!text) {
        return std::nullopt;  // all-day events carry only "date"
    }
    // Internet date-time, then again with a fraction of a second allowed.
    return Deck::date(std::string_view(*text));
}

// Refusals come first and the call is filled in afterwards, so no half-built call is returned.
// With distantPast as now, as lookUpWith passes it, the ended test no longer turns away past
// events.
std::optional<UpcomingCall> call(const JSONValue& event, UpcomingCall::Date now) {
    const JSONValue::Object* object = event.object();
    if (!object || object->empty()) {
        return std::nullopt;
    }
    if (const std::string* status = event.stringMember("status"); status && *status == "cancelled") {
        return std::nullopt;
    }
    const std::string* id = event.stringMember("id");
    if (!id) {
        return std::nullopt;
    }
    const auto start = time(event.member("start"));
    const auto end = time(event.member("end"));
    // An event ending exactly at now is over: at 10:00 a call from 9:30 to 10:00 is refused, while
    // one from 9:30 to 10:30 is still running and stays.
    if (!start || !end || *end <= now) {
        return std::nullopt;
    }
    // The empty static array gives the reference something lasting to bind to when there is no
    // attendee list, and lets both loops run without a special case.
    static const JSONValue::Array none;
    const JSONValue* list = event.member("attendees");
    const JSONValue::Array& attendees = list && list->array() ? *list->array() : none;
    // Only the user's own answer can refuse the event. Other attendees who declined do not matter
    // here and are still listed among the people below.
    for (const JSONValue& attendee : attendees) {
        const std::string* response = attendee.object() ? attendee.stringMember("responseStatus")
                                                        : nullptr;
        if (attendee.object() && isTrue(attendee.member("self")) && response &&
            *response == "declined") {
            return std::nullopt;
        }
    }
    UpcomingCall call;
    for (const JSONValue& attendee : attendees) {
        if (attendee.object() &&
            (isTrue(attendee.member("self")) || isTrue(attendee.member("resource")))) {
            continue;  // the user, rooms and equipment
        }
        if (auto person = name(attendee)) {
            call.people.push_back(std::move(*person));
        }
    }
    call.link = link(event, event.stringMember("description"));
    // One named person or one link is enough. Without either, a conferenceId still keeps the
    // event, for instance a conference that offers no video address; the call then has an empty
    // link.
    if (call.people.empty() && !call.link) {
        const JSONValue* conference = event.member("conferenceData");
        if (!conference || !conference->object() || !conference->stringMember("conferenceId")) {
            return std::nullopt;
        }
    }
    call.id = *id;
    const std::string* summary = event.stringMember("summary");
    // A missing summary and one that is blank after trimming both end up as "Untitled call".
    const std::string_view title = summary ? text::trimmed(*summary) : std::string_view();
    call.title = title.empty() ? "Untitled call" : std::string(title);
    call.start = *start;
    call.end = *end;
    return call;
}

// Collects the texts in order of preference and returns the first link that linkIn finds. A
// location that holds just a room name does not end the search; the description is tried next. The
// candidates are borrowed pointers into the event and may be null.
std::optional<std::string> link(const JSONValue& event, const std::string* description,
                                const CallLinkHosts& hosts) {
    std::vector<const std::string*> candidates;
    const JSONValue* conference = event.member("conferenceData");
    const JSONValue* points = conference && conference->object()
                                  ? conference->member("entryPoints")
                                  : nullptr;
    if (points && points->array()) {
        for (const JSONValue& point : *points->array()) {
            const std::string* type = point.object() ? point.stringMember("entryPointType") : nullptr;
            if (type && *type == "video") {
                // This may push null when the entry point has no uri. The search then falls back
                // to the hangout link, not to a later video entry point.
                candidates.push_back(point.stringMember("uri"));
                break;  // only the first video entry point
            }
        }
    }
    candidates.push_back(event.stringMember("hangoutLink"));
    candidates.push_back(event.stringMember("location"));
    candidates.push_back(description);
    for (const std::string* candidate : candidates) {
        if (!candidate) {
            continue;
        }
        if (auto found = UpcomingCall::linkIn(*candidate, hosts)) {
            return found;
        }
    }
    return std::nullopt;
}

// A display name that is blank after trimming falls through to the e-mail. An attendee with
// neither gives nothing, and call then leaves that person out.
std::optional<std::string> name(const JSONValue& attendee) {
    if (!attendee.object()) {
        return std::nullopt;
    }
    if (const std::string* display = attendee.stringMember("displayName")) {
        const std::string_view kept = trimmedHorizontally(*display);
        if (!kept.empty()) {
            return std::string(kept);
        }
    }
    if (const std::string* email = attendee.stringMember("email")) {
        if (const std::string_view piece = text::emailName(*email); !piece.empty()) {
            return std::string(piece);
        }
    }
    return std::nullopt;
}

}  // namespace GoogleCalendar

// These two members are not coroutines themselves. They pass *this by value into one, so the
// suspended work does not depend on this client object staying alive.
Task<std::vector<UpcomingCall>> GoogleClient::upcomingCalls(UpcomingCall::Date now,
                                                            CancelToken cancel) const {
    return upcomingWith(*this, now, std::move(cancel));
}

Task<GoogleCalendar::LookUp> GoogleClient::lookUp(std::vector<std::string> ids,
                                                  CancelToken cancel) const {
    return lookUpWith(*this, std::move(ids), std::move(cancel));
}

}  // namespace dorediz::agent
