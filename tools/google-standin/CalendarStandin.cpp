/*
 * Answers Calendar v3 GET requests for the "primary" calendar from events held in memory. The
 * route hands a request to State::handle, which checks path, calendar and method, parses the field
 * mask and passes on to the list or the single-event answer. Both expand daily series through
 * instances(), write events with eventJSON and cut the finished body down with masked(). Events,
 * aliases and the mutex guarding them live in one State shared by the CalendarStandin and its
 * routes. handle takes the lock for the whole request, so the functions below it must not lock
 * again.
 */
#include "tools/google-standin/CalendarStandin.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "tools/standin-support/FormText.h"

namespace dorediz::tools {

namespace {

using Time = StandinEvent::Time;
using Json = nlohmann::json;

// A field mask: each name with the mask of its members, or null for the whole member.
struct Mask {
    // Held by pointer because a Mask can't contain itself by value; copying a Mask therefore
    // shares its inner masks.
    std::map<std::string, std::shared_ptr<Mask>> fields;
};

// Google's field syntax: names joined by ",", "a(b,c)" for members, "a/b" for a path.
bool parseMask(std::string_view text, std::size_t& at, Mask& into, int depth) {
    // Bounds the recursion, since both "a(b)" and "a/b" go one level deeper and the text comes
    // from the request.
    if (depth > 16) {
        return false;
    }
    // Reads names until one isn't followed by a comma, then returns true with at on the character
    // that stopped it. The caller decides whether that may be the end of the text or a ')'.
    while (true) {
        std::size_t begin = at;
        while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) ||
                                    text[at] == '_' || text[at] == '*')) {
            ++at;
        }
        // An empty name fails the whole mask, as in "a,,b", "a," or "a()".
        if (at == begin) {
            return false;
        }
        const std::string name(text.substr(begin, at - begin));
        std::shared_ptr<Mask> inner;
        if (at < text.size() && (text[at] == '(' || text[at] == '/')) {
            const bool path = text[at] == '/';
            ++at;
            inner = std::make_shared<Mask>();
            if (path) {
                std::size_t end = at;
                Mask one;
                // The text is cut at the next ',' or ')' so the recursion reads just this path. In
                // "items/id,summary" it sees "items/id", and the comma is left for the loop here,
                // which makes summary a sibling of items. Cutting only the tail keeps positions
                // valid in both texts.
                if (!parseMask(text.substr(0, text.find_first_of(",)", at) == std::string_view::npos
                                                  ? text.size()
                                                  : text.find_first_of(",)", at)),
                               end, one, depth + 1)) {
                    return false;
                }
                *inner = std::move(one);
                at = end;
            } else {
                // The nested list stops at its ')' without consuming it; reaching the end of the
                // text instead means the bracket was never closed.
                if (!parseMask(text, at, *inner, depth + 1) || at >= text.size() || text[at] != ')') {
                    return false;
                }
                ++at;
            }
        }
        auto& slot = into.fields[name];
        // A first mention stores its selection as it is, and a later bare name widens the slot to
        // the whole member. Otherwise members are merged, so "items/id,items/summary" keeps both
        // id and summary.
        if (!slot || !inner) {
            slot = inner;
        } else {
            for (auto& [key, value] : inner->fields) {
                slot->fields[key] = value;
            }
        }
        if (at < text.size() && text[at] == ',') {
            ++at;
            continue;
        }
        return true;
    }
}

Json masked(const Json& value, const Mask& mask) {
    // Arrays are transparent to the mask: "items/id" applies id to each element of items.
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value) {
            out.push_back(masked(element, mask));
        }
        return out;
    }
    if (!value.is_object()) {
        return value;
    }
    Json out = Json::object();
    for (const auto& [name, inner] : mask.fields) {
        // "*" takes the object whole, whatever else the mask names at this level.
        if (name == "*") {
            return value;
        }
        // A selected name the object doesn't have is left out without an error.
        if (auto found = value.find(name); found != value.end()) {
            out[name] = inner ? masked(*found, *inner) : *found;
        }
    }
    return out;
}

// Returns -1 both when the text is too short and when a character isn't a digit. Signs and spaces
// are refused, unlike with strtol.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// RFC 3339: date "T" time, optional fraction, "Z" or an offset.
std::optional<Time> parseTime(std::string_view text) {
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    // The order matters: seconds at 17 and 18 can only be read from a text of at least 19
    // characters, so the separator tests that follow index within the text. A second of 60 is let
    // through for leap seconds.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60 || text[4] != '-' ||
        text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    std::size_t at = 19;
    // Fraction digits are checked but not kept; the result has whole seconds.
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t begin = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        if (at == begin) {
            return std::nullopt;
        }
    }
    long offset = 0;
    // The zone must be all that is left, so a missing zone and trailing text both end in nullopt.
    const std::string_view zone = text.substr(at);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
               digitsAt(zone, 1, 2) >= 0 && digitsAt(zone, 4, 2) >= 0) {
        offset = (digitsAt(zone, 1, 2) * 3600L + digitsAt(zone, 4, 2) * 60L) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC whatever the machine's zone. Local time is ahead of UTC by
    // the offset, so it is subtracted: 09:00:00+01:00 becomes 09:00 less 3600 s, 08:00 UTC.
    return std::chrono::system_clock::from_time_t(timegm(&parts) - offset);
}

std::string formatTime(Time time, int offsetMinutes, bool fraction) {
    // floor rather than a cast, which would round towards zero: 250 ms before 1970 gives second -1
    // and 750 ms, so millis stays within 0 to 999.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds).count();
    // Moves the time by the offset and lets gmtime_r split it, which gives local clock time
    // without any zone data: 08:00 UTC at 60 minutes is written 09:00:00+01:00.
    const std::time_t local = std::chrono::system_clock::to_time_t(seconds) + offsetMinutes * 60L;
    std::tm parts{};
    gmtime_r(&local, &parts);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", parts.tm_year + 1900,
                                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                                  parts.tm_sec);
    if (fraction) {
        out += fmt::format(".{:03}", millis);
    }
    if (offsetMinutes == 0) {
        return out + "Z";
    }
    // The sign is written apart, so hours and minutes come from the absolute value: -90 gives
    // "-01:30".
    const int magnitude = std::abs(offsetMinutes);
    return out + fmt::format("{}{:02}:{:02}", offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                             magnitude % 60);
}

std::string formatDate(Time time) {
    // Takes the UTC day; the event's offsetMinutes plays no part here.
    const std::time_t whole = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&whole, &parts);
    return fmt::format("{:04}-{:02}-{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

// UTC in compact form, such as 20260105T080000Z, so an instance id doesn't change with the offset
// the event is shown in.
std::string instanceSuffix(Time time) {
    const std::time_t whole = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&whole, &parts);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

Json edge(const StandinEvent& event, Time time) {
    if (event.allDay) {
        return {{"date", formatDate(time)}};
    }
    Json out{{"dateTime", formatTime(time, event.offsetMinutes, event.fraction)}};
    // One and two hours are the winter and summer offsets of Europe/Berlin; other offsets go out
    // without a zone name.
    if (event.offsetMinutes == 60 || event.offsetMinutes == 120) {
        out["timeZone"] = "Europe/Berlin";
    }
    return out;
}

// One event or instance as Calendar v3 writes it.
Json eventJSON(const StandinEvent& event, const std::string& id, Time start, Time end,
               std::optional<std::string> series) {
    // Tag and timestamps are constants, so equal events give equal answers. iCalUID is built from
    // event.id and not from id, which makes the instances of a series share it.
    Json out{{"kind", "calendar#event"},
             {"etag", "\"3181159875584000\""},
             {"id", id},
             {"status", event.status},
             {"htmlLink", "https://www.google.com/calendar/event?eid=" + id},
             {"created", "2026-01-05T09:00:00.000Z"},
             {"updated", "2026-01-05T09:00:00.000Z"},
             {"start", edge(event, start)},
             {"end", edge(event, end)},
             {"iCalUID", event.id + "@google.com"},
             {"sequence", 0},
             {"eventType", "default"}};
    if (event.summary) out["summary"] = *event.summary;
    if (event.description) out["description"] = *event.description;
    if (event.location) out["location"] = *event.location;
    if (event.hangoutLink) out["hangoutLink"] = *event.hangoutLink;
    if (!event.conferenceData.is_null()) out["conferenceData"] = event.conferenceData;
    if (!event.attendees.empty()) out["attendees"] = event.attendees;
    // A given series marks an expanded instance, which points back to it. Without one, a repeating
    // event is the series itself and carries the rule instead, so the two never appear together.
    if (series) {
        out["recurringEventId"] = *series;
        out["originalStartTime"] = edge(event, start);
    } else if (event.repeatDaily > 0) {
        out["recurrence"] = Json::array({fmt::format("RRULE:FREQ=DAILY;COUNT={}", event.repeatDaily)});
    }
    return out;
}

struct Instance {
    // Points into State::events, so an Instance is valid only while the lock is held and nothing
    // is added.
    const StandinEvent* event;
    std::string id;
    Time start;
    Time end;
    bool expanded;
};

std::vector<Instance> instances(const std::vector<StandinEvent>& events, bool single) {
    std::vector<Instance> out;
    for (const StandinEvent& event : events) {
        // One-off events yield one entry either way; a series does so only when it isn't to be
        // expanded, and then keeps its own id and times.
        if (event.repeatDaily <= 0 || !single) {
            out.push_back({&event, event.id, event.start, event.end, false});
            continue;
        }
        // A series "a" of 2 starting 2026-01-05 08:00 UTC becomes a_20260105T080000Z and
        // a_20260106T080000Z. Steps are a plain 24 hours, and the end moves along with the start,
        // so the length stays the same.
        for (int i = 0; i < event.repeatDaily; ++i) {
            const auto shift = std::chrono::hours(24 * i);
            out.push_back({&event, event.id + "_" + instanceSuffix(event.start + shift),
                           event.start + shift, event.end + shift, true});
        }
    }
    return out;
}

StandinAnswer answer(const Json& body) {
    StandinAnswer out;
    out.body = body.dump();
    return out;
}

StandinAnswer badRequest(std::string_view message, std::string reason = "badRequest") {
    return StandinAnswer::googleError(400, message, {std::move(reason)});
}

}  // namespace

// handle is the entry point and takes the mutex; list and single rely on it being held.
struct CalendarStandin::State {
    std::mutex mutex;
    std::vector<StandinEvent> events;
    std::map<std::string, std::string> aliases;

    std::optional<StandinAnswer> handle(const StandinRequest& request);
    StandinAnswer list(const StandinRequest& request, const std::optional<Mask>& mask);
    StandinAnswer single(const std::string& id, const std::optional<Mask>& mask);
};

CalendarStandin::CalendarStandin() : state_(std::make_shared<State>()) {}

void CalendarStandin::add(StandinEvent event) {
    std::lock_guard lock(state_->mutex);
    state_->events.push_back(std::move(event));
}

void CalendarStandin::answerWith(std::string id, std::string served) {
    std::lock_guard lock(state_->mutex);
    // Replaces an earlier alias for the same id. The served id isn't checked here but looked up on
    // each request, so its event may be added later.
    state_->aliases[std::move(id)] = std::move(served);
}

GoogleStandin::Route CalendarStandin::route() const {
    // A local copy for the lambda to capture; naming state_ there would capture this and tie the
    // route to the object's lifetime.
    auto state = state_;
    return [state](const StandinRequest& request) { return state->handle(request); };
}

std::optional<StandinAnswer> CalendarStandin::State::handle(const StandinRequest& request) {
    const std::string prefix = "/calendar/v3/calendars/";
    // nullopt says the request isn't for this route. Once the prefix matches, each path gets an
    // answer, if only a 404.
    if (request.origin != "api" || request.path.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex);
    const std::string rest = request.path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    // Split at the slash before decoding, so an encoded slash in the name can't pass for a
    // separator. Without a slash, substr takes the whole rest.
    const std::string calendar = percentDecoded(rest.substr(0, slash));
    const std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
    if (calendar != "primary") {
        return StandinAnswer::googleError(404, "Not Found", {"notFound"});
    }
    if (request.method != "GET") {
        return StandinAnswer::googleError(405, "Method Not Allowed", {"httpMethodNotAllowed"});
    }
    std::optional<Mask> mask;
    if (auto fields = request.query("fields")) {
        Mask parsed;
        std::size_t at = 0;
        // parseMask returns true at a character it doesn't know, so the position must also have
        // reached the end: "id)" is refused here.
        if (!parseMask(*fields, at, parsed, 0) || at != fields->size()) {
            return badRequest("Invalid field selection " + *fields, "invalidParameter");
        }
        mask = std::move(parsed);
    }
    if (tail == "/events") {
        return list(request, mask);
    }
    const std::string eventsPrefix = "/events/";
    // Needs a non-empty id with no further path segment; deeper paths fall through to the 404.
    if (tail.rfind(eventsPrefix, 0) == 0 && tail.size() > eventsPrefix.size() &&
        tail.find('/', eventsPrefix.size()) == std::string::npos) {
        return single(percentDecoded(tail.substr(eventsPrefix.size())), mask);
    }
    return StandinAnswer::googleError(404, "Not Found", {"notFound"});
}

StandinAnswer CalendarStandin::State::list(const StandinRequest& request,
                                           const std::optional<Mask>& mask) {
    std::optional<Time> timeMin, timeMax;
    for (auto [name, slot] : {std::pair{"timeMin", &timeMin}, std::pair{"timeMax", &timeMax}}) {
        if (auto text = request.query(name)) {
            *slot = parseTime(*text);
            if (!*slot) {
                return badRequest("Bad Request");
            }
        }
    }
    // Only the literal "true" switches these on; an absent parameter or another value compares
    // unequal.
    const bool single = request.query("singleEvents") == std::optional<std::string>("true");
    const bool showDeleted = request.query("showDeleted") == std::optional<std::string>("true");
    const auto orderBy = request.query("orderBy");
    if (orderBy && *orderBy != "startTime" && *orderBy != "updated") {
        return badRequest("Invalid value for: " + *orderBy + " is not a valid value",
                          "invalidParameter");
    }
    // An unexpanded series has no single start to sort by, so this order is tied to singleEvents.
    if (orderBy == std::optional<std::string>("startTime") && !single) {
        return badRequest("The requested ordering is not available for the particular query.");
    }
    int maxResults = CalendarStandin::defaultMaxResults;
    if (auto text = request.query("maxResults")) {
        try {
            std::size_t used = 0;
            maxResults = std::stoi(*text, &used);
            // stoi stops quietly at the first non-digit: "50abc" gives 50 with used at 2, which
            // differs from the size of 5. Text without a number, or one too large for int, throws
            // and is answered below.
            if (used != text->size() || maxResults < 1) {
                return badRequest("Invalid value '" + *text + "'. Values must match the following "
                                  "regular expression: '[0-9]+'", "invalidParameter");
            }
        } catch (const std::exception&) {
            return badRequest("Invalid value '" + *text + "'.", "invalidParameter");
        }
        // Too large a value is lowered, not refused: 5000 becomes 2500.
        maxResults = std::min(maxResults, CalendarStandin::maxMaxResults);
    }
    std::size_t offset = 0;
    if (auto token = request.query("pageToken")) {
        // The prefix test comes first so that begin() + 5 is valid. The length limit leaves at
        // most ten digits for stoul, and the last test is needed because all_of accepts an empty
        // range.
        if (token->rfind("page-", 0) != 0 || token->size() > 15 ||
            !std::all_of(token->begin() + 5, token->end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
            token->size() == 5) {
            return badRequest("Invalid page token value.", "invalid");
        }
        offset = std::stoul(token->substr(5));
    }

    std::vector<Instance> found;
    // Filtering comes before paging, so a page token counts matching entries and not stored
    // events.
    for (const Instance& instance : instances(events, single)) {
        if (instance.event->status == "cancelled" && !showDeleted) {
            continue;
        }
        // Overlapping the window: ends after timeMin, starts before timeMax.
        if ((timeMin && instance.end <= *timeMin) || (timeMax && instance.start >= *timeMax)) {
            // Events that only touch the window are left out: one ending at 09:00 is dropped for a
            // timeMin of 09:00.
            continue;
        }
        found.push_back(instance);
    }
    if (orderBy == std::optional<std::string>("startTime")) {
        // Stable, so entries with equal starts keep the order they were added in and don't change
        // places between the requests for two pages. With "updated" or no orderBy, that order
        // stays as it is.
        std::stable_sort(found.begin(), found.end(), [](const Instance& a, const Instance& b) {
            return a.start < b.start;
        });
    }
    Json items = Json::array();
    // An offset beyond the end gives an empty page, not an error.
    for (std::size_t i = offset; i < found.size() && i < offset + static_cast<std::size_t>(maxResults); ++i) {
        const Instance& instance = found[i];
        items.push_back(eventJSON(*instance.event, instance.id, instance.start, instance.end,
                                  instance.expanded ? std::optional(instance.event->id) : std::nullopt));
    }
    Json body{{"kind", "calendar#events"},
              {"etag", "\"p33k9s1h0bvq8o0g\""},
              {"summary", "standin@example.com"},
              {"updated", "2026-01-05T09:00:00.000Z"},
              {"timeZone", "Europe/Berlin"},
              {"accessRole", "owner"},
              {"defaultReminders", Json::array()},
              {"items", items}};
    // With 600 matches and 250 per page, offsets 0 and 250 answer with page-250 and page-500; at
    // 500 the sum of 750 passes the end, so the last page carries the sync token instead.
    if (offset + static_cast<std::size_t>(maxResults) < found.size()) {
        body["nextPageToken"] = "page-" + std::to_string(offset + maxResults);
    } else {
        body["nextSyncToken"] = "CPDAlvWDx70CEPDAlvWDx70CGAU=";
    }
    // The mask covers the whole body, so a selection of "items/id" also drops nextPageToken unless
    // it is named.
    return answer(mask ? masked(body, *mask) : body);
}

StandinAnswer CalendarStandin::State::single(const std::string& requested,
                                             const std::optional<Mask>& mask) {
    const auto alias = aliases.find(requested);
    // Follows one alias step only. The reference into the map stays valid because handle holds the
    // lock.
    const std::string& id = alias == aliases.end() ? requested : alias->second;
    for (const Instance& instance : instances(events, true)) {
        // Searches with series expanded, so both an instance id and the bare series id are found;
        // for the latter the first instance matches. With duplicate ids, the event added first
        // wins. Cancelled events aren't filtered here and go out with their status.
        if (instance.id == id || (instance.expanded && instance.event->id == id)) {
            const bool series = instance.expanded && instance.event->id == id;
            const Json body =
                series ? eventJSON(*instance.event, id, instance.event->start, instance.event->end, std::nullopt)
                       : eventJSON(*instance.event, instance.id, instance.start, instance.end,
                                   instance.expanded ? std::optional(instance.event->id) : std::nullopt);
            return answer(mask ? masked(body, *mask) : body);
        }
    }
    return StandinAnswer::googleError(404, "Not Found", {"notFound"});
}

}  // namespace dorediz::tools
