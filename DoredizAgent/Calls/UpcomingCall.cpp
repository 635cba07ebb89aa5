/*
 * Finds meeting links in text, proposes start times on the wall clock, and converts calls to and
 * from the JSON kept in user defaults. Dates move between three forms: wall-clock time points, ICU
 * milliseconds since 1970 for calendar steps, and seconds since 2001 for storage. Conversions back
 * to a time point check the range and may give nothing; suggestedStart then falls back to a time
 * it already has, and fromJSON rejects the record. The host settings and the last compiled link
 * pattern are shared by the whole process, each behind its own mutex.
 */
#include "DoredizAgent/Calls/UpcomingCall.h"

#include <QUrl>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cctype>
#include <cmath>
#include <mutex>

#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Text/Unicode.h"
#include "platform/system/Defaults.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {

namespace {

// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr double referenceEpoch = 978307200.0;

// A function-local static is built on first use, so the settings also work when called during
// static initialisation elsewhere.
std::mutex& hostsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a bare reference, so a caller must hold hostsMutex() for as long as it uses it.
// current() copies the value out under that lock.
CallLinkHosts& hostSettings() {
    static CallLinkHosts hosts;
    return hosts;
}

// A host name as literal pattern text.
std::string literal(std::string_view host) {
    // Turns "zoom.us" into "zoom\.us", so that the dot matches only a dot. Bytes from 0x80 up stay
    // as they are, which keeps UTF-8 sequences whole.
    std::string out;
    for (const char c : host) {
        // isalnum is undefined for a negative char, hence the unsigned value.
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && u < 0x80) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string finderPattern(const CallLinkHosts& hosts) {
    // Never inside a word, a dotted name or an e-mail address; at most one label in front
    // of the Zoom and Webex domains; the link runs to the first space, bracket or quote.
    const std::string label = R"((?:[\w-]+\.)?)";
    // At least one character must follow the path prefix, so a bare "meet.google.com/" is no link.
    const std::string rest = R"([^\s<>"'\)\]]+)";
    return R"((?<![\w.@-])(?:)" + label + literal(hosts.zoom) + "/(?:j|my|s|w|wc)/" + "|" +
           literal(hosts.meet) + "/" + "|" + literal(hosts.teamsWork) +
           "/(?:l/meetup-join|meet)/" + "|" + literal(hosts.teamsPersonal) + "/meet/" + "|" +
           label + literal(hosts.webex) + "/" + ")" + rest;
}

// The compiled finder for the hosts last asked about.
std::shared_ptr<const text::Regex> finder(const CallLinkHosts& hosts) {
    static std::mutex mutex;
    static std::optional<CallLinkHosts> builtFor;
    static std::shared_ptr<const text::Regex> built;
    // Covers both the comparison and the rebuild, so a pattern is never returned for another
    // caller's hosts. The shared pointer lets a thread go on matching with its pattern after a
    // different one has replaced it here.
    std::lock_guard lock(mutex);
    if (!builtFor || !(*builtFor == hosts)) {
        built = std::make_shared<const text::Regex>(finderPattern(hosts),
                                                    text::Regex::caseInsensitive);
        // Set after the pattern is built: if building throws, the old hosts and the old pattern
        // still belong together.
        builtFor = hosts;
    }
    return built;
}

std::string replacedAmpersands(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        const std::size_t found = text.find("&amp;", at);
        if (found == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, found - at));
        out += '&';
        // Skips the 5 characters of the entity and does not look at the output again, so
        // "&amp;amp;" becomes "&amp;" and only one level is undone.
        at = found + 5;
    }
}

// Strict mode refuses malformed text instead of repairing it. Scheme and host are both required,
// so "zoom.us/j/1" alone fails.
bool isValidURL(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

UDate udate(UpcomingCall::Date date) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(
            date.time_since_epoch())
            .count());
}

std::optional<UpcomingCall::Date> fromUDate(UDate millis) {
    // UDate counts milliseconds, and one of them is 1e6 nanoseconds. The limit of 9.2e18 stays
    // just inside a signed 64-bit integer, about 291 years either side of 1970.
    const double nanos = millis * 1e6;
    if (!std::isfinite(nanos) || std::fabs(nanos) >= 9.2e18) {
        return std::nullopt;
    }
    return UpcomingCall::Date{std::chrono::nanoseconds(std::llround(nanos))};
}

// The month is ICU's own, counted from 0, and goes back to the calendar unchanged.
struct CivilDay {
    int32_t year, month, day;
    bool operator==(const CivilDay&) const = default;
};

// Moves the calendar it is given to `at`, so callers must not rely on the calendar's earlier time.
// ICU calls do nothing once the status has failed, so one check at the end covers them all.
std::optional<CivilDay> dayOf(icu::Calendar& calendar, UDate at) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(at, status);
    const CivilDay day{calendar.get(UCAL_YEAR, status), calendar.get(UCAL_MONTH, status),
                       calendar.get(UCAL_DATE, status)};
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return day;
}

// The time of `day` at hour:00:00.000 under the calendar's wall-time policies.
std::optional<UDate> at(icu::Calendar& calendar, const CivilDay& day, int32_t hour) {
    UErrorCode status = U_ZERO_ERROR;
    // Without this, fields left from the calendar's last use could take part in the new time.
    calendar.clear();
    calendar.set(day.year, day.month, day.day, hour, 0, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    const UDate time = calendar.getTime(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return time;
}

}  // namespace

CallLinkHosts CallLinkHosts::current() {
    std::lock_guard lock(hostsMutex());
    return hostSettings();
}

void CallLinkHosts::setCurrent(CallLinkHosts hosts) {
    std::lock_guard lock(hostsMutex());
    hostSettings() = std::move(hosts);
}

UpcomingCall UpcomingCall::added(std::string_view title, Date at, std::optional<std::string> link) {
    UpcomingCall call;
    // isByHand() recognises such a call by this prefix alone.
    call.id = std::string(byHandPrefix) + platform::makeUuid();
    const std::string_view kept = text::trimmed(title);
    call.title = kept.empty() ? "My next call" : std::string(kept);
    call.start = at;
    call.end = at + std::chrono::seconds(3600);
    call.link = std::move(link);
    return call;
}

std::optional<std::string> UpcomingCall::linkIn(std::string_view text,
                                                const CallLinkHosts& hosts) {
    // Undone before matching, since otherwise a link copied out of HTML would keep "&amp;" between
    // its query parameters. The match refers to positions in `plain`, so the text must be taken
    // from that same string.
    const std::string plain = replacedAmpersands(text);
    std::optional<text::RegexMatch> match;
    try {
        match = finder(hosts)->firstMatch(plain);
    } catch (const text::RegexTimeLimitError&) {
        return std::nullopt;
    }
    if (!match) {
        return std::nullopt;
    }
    std::string url = "https://" + std::string(match->in(plain));
    if (!isValidURL(url)) {
        return std::nullopt;
    }
    return url;
}

UpcomingCall::Date UpcomingCall::suggestedStart(int inDays, Date now,
                                                const icu::Calendar& calendar) {
    // The caller's calendar is const, and the steps below change settings and time, so they work
    // on a clone.
    std::unique_ptr<icu::Calendar> cal(calendar.clone());
    if (!cal) {
        return now;
    }
    // Lenient mode is needed because the hour passed below can be 24, which must roll over to the
    // next day.
    cal->setLenient(true);
    cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    const UDate nowMillis = udate(now);
    const auto today = dayOf(*cal, nowMillis);
    if (!today) {
        return now;
    }
    if (inDays < 1) {
        UErrorCode status = U_ZERO_ERROR;
        cal->setTime(nowMillis, status);
        const int32_t hour = cal->get(UCAL_HOUR_OF_DAY, status);
        if (U_FAILURE(status)) {
            return now;
        }
        // The next whole hour on the wall clock; past midnight it is another day.
        std::optional<UDate> next = at(*cal, *today, hour + 1);
        // At 14:20 this gives 15:00. At 23:40 the hour is 24, which lands on tomorrow, so `now` is
        // returned. The check against `now` matters when clocks go back, as the first of two equal
        // wall times may already have passed.
        if (!next || *next <= nowMillis || dayOf(*cal, *next) != today) {
            return now;
        }
        return fromUDate(*next).value_or(now);
    }
    // The start of today, then whole calendar days on.
    const auto midnight = at(*cal, *today, 0);
    if (!midnight) {
        return now;
    }
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(*midnight, status);
    // Adds calendar days and not blocks of 24 hours, so a day of 23 or 25 hours still counts as
    // one. Two days on from 30 January is 1 February, which the hour is then set on.
    cal->add(UCAL_DATE, inDays, status);
    const UDate dayMillis = cal->getTime(status);
    if (U_FAILURE(status)) {
        return now;
    }
    const auto dayDate = fromUDate(dayMillis);
    if (!dayDate) {
        return now;
    }
    // The day is read back from the calendar because adding days may have changed the month or
    // year. If 10:00 cannot be worked out, the start of that day is the answer.
    const auto later = dayOf(*cal, dayMillis);
    const auto ten = later ? at(*cal, *later, 10) : std::nullopt;
    if (!ten) {
        return *dayDate;
    }
    return fromUDate(*ten).value_or(*dayDate);
}

std::unique_ptr<icu::Calendar> UpcomingCall::currentCalendar() {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the time zone, so it must not be deleted here.
    std::unique_ptr<icu::Calendar> calendar(
        new icu::GregorianCalendar(icu::TimeZone::detectHostTimeZone(), status));
    if (U_FAILURE(status)) {
        // A failed status would make the next constructor give up at once, so it is cleared before
        // the second try, which uses ICU's default zone.
        status = U_ZERO_ERROR;
        calendar.reset(new icu::GregorianCalendar(status));
    }
    return calendar;
}

double UpcomingCall::referenceSeconds(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - referenceEpoch;
}

std::optional<UpcomingCall::Date> UpcomingCall::fromReferenceSeconds(double seconds) {
    if (!std::isfinite(seconds)) {
        return std::nullopt;
    }
    // Whole seconds are scaled as integers, because a double near 1e18 cannot hold single
    // nanoseconds. floor keeps the fraction from being negative: -0.25 splits into -1 and 0.75,
    // giving 978307199 s plus 750000000 ns.
    const double whole = std::floor(seconds);
    const double unix = whole + referenceEpoch;
    // Keeps the multiplication by 1e9 below within 64 bits, with room for the fraction.
    if (std::fabs(unix) >= 9.2e9) {
        return std::nullopt;
    }
    const auto nanos = static_cast<std::int64_t>(unix) * 1000000000LL +
                       std::llround((seconds - whole) * 1e9);
    return Date{std::chrono::nanoseconds(nanos)};
}

JSONValue UpcomingCall::json() const {
    JSONValue::Array names;
    for (const std::string& name : people) {
        names.emplace_back(name);
    }
    JSONValue::Object object{
        {"id", id},
        {"title", title},
        {"start", referenceSeconds(start)},
        {"end", referenceSeconds(end)},
        {"people", std::move(names)},
    };
    if (link) {
        object.emplace("link", *link);
    }
    return object;
}

std::optional<UpcomingCall> UpcomingCall::fromJSON(const JSONValue& value) {
    if (!value.object()) {
        return std::nullopt;
    }
    const std::string* id = value.stringMember("id");
    const std::string* title = value.stringMember("title");
    const JSONValue* start = value.member("start");
    const JSONValue* end = value.member("end");
    const JSONValue* people = value.member("people");
    // Keys beyond those read here are ignored.
    if (!id || !title || !start || !end || !people || !people->array()) {
        return std::nullopt;
    }
    const auto startNumber = start->number();
    const auto endNumber = end->number();
    if (!startNumber || !endNumber) {
        return std::nullopt;
    }
    UpcomingCall call;
    call.id = *id;
    call.title = *title;
    const auto startDate = fromReferenceSeconds(*startNumber);
    const auto endDate = fromReferenceSeconds(*endNumber);
    if (!startDate || !endDate) {
        return std::nullopt;
    }
    call.start = *startDate;
    call.end = *endDate;
    for (const JSONValue& name : *people->array()) {
        // One entry that is not a string rejects the whole call, so a call never loads with a
        // participant left out.
        if (!name.string()) {
            return std::nullopt;
        }
        call.people.push_back(*name.string());
    }
    if (const JSONValue* link = value.member("link"); link && !link->isNull()) {
        // Any scheme and host pass here; the link is not matched against the known call services
        // again.
        if (!link->string() || !isValidURL(*link->string())) {
            return std::nullopt;
        }
        call.link = *link->string();
    }
    return call;
}

JSONValue UpcomingCall::listJSON(const std::vector<UpcomingCall>& calls) {
    JSONValue::Array out;
    out.reserve(calls.size());
    for (const UpcomingCall& call : calls) {
        out.push_back(call.json());
    }
    return out;
}

std::optional<std::vector<UpcomingCall>> UpcomingCall::list(const JSONValue& value) {
    if (!value.array()) {
        return std::nullopt;
    }
    std::vector<UpcomingCall> out;
    // An empty array gives an empty list, which differs from nothing. If one of three records is
    // bad, the two good ones are not returned either.
    for (const JSONValue& element : *value.array()) {
        auto call = fromJSON(element);
        if (!call) {
            return std::nullopt;
        }
        out.push_back(std::move(*call));
    }
    return out;
}

std::vector<UpcomingCall> UpcomingCall::load(const platform::Defaults& defaults,
                                             std::string_view key) {
    const auto stored = defaults.getJson(key);
    if (!stored) {
        return {};
    }
    // A list that does not decode looks the same to the caller as a missing key.
    return list(JSONValue::fromAny(*stored)).value_or(std::vector<UpcomingCall>{});
}

void UpcomingCall::save(platform::Defaults& defaults, const std::vector<UpcomingCall>& calls,
                        std::string_view key) {
    // load gives an empty list for a missing key, so removing it reads back as what was saved.
    if (calls.empty()) {
        defaults.remove(key);
        return;
    }
    defaults.set(key, listJSON(calls).anyValue());
}

}  // namespace dorediz::agent
