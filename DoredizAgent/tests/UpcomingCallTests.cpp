/*
 * Pins down how UpcomingCall behaves as a plain value: how one is made by hand, how a meeting link
 * is found in free text, which start is suggested for a new call, and how calls are written and
 * read back. Most cases are tables, where a row pairs an input with the result it must give and is
 * named in the trace when it fails. The start times depend on the process's time zone, so a guard
 * swaps TZ around a row and puts it back. The storage test works in a folder of its own under the
 * temporary directory and deletes it at the end.
 */
#include "DoredizAgent/Calls/UpcomingCall.h"

#include <gtest/gtest.h>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/system/Defaults.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {
namespace {

using Date = UpcomingCall::Date;
using namespace std::chrono_literals;

// Unwraps the parse result at once, so a literal passed here has to be a well-formed date with its
// offset.
Date at(std::string_view text) {
    return platform::parseInternetDateTime(text).value();
}

// Runs with the process's TZ set to `zone`, put back afterwards.
class ZoneScope {
  public:
    // TZ belongs to the whole process. Nested scopes must end in reverse order, and no other
    // thread should read the environment or convert local times while one is being set up or torn
    // down.
    explicit ZoneScope(const char* zone) {
        // The text is copied into a string because the pointer from getenv may stop being valid
        // once setenv changes the variable.
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; without it, local time conversions could go on using
        // the former zone.
        tzset();
    }
    ~ZoneScope() {
        // A variable that was not set is removed again rather than set to an empty text, since a
        // program can tell the two apart.
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty text.
    std::optional<std::string> old_;
};

// A title of nothing but white space falls back to the default one, while "  Weekly sync\n" loses
// its white space at both ends. The end is the start plus 3600 seconds in both cases, as no length
// is passed in.
TEST(UpcomingCallTest, ACallAddedByHandIsAnHourLongWithATrimmedTitle) {
    const Date start = at("2026-03-02T14:00:00Z");
    const UpcomingCall blank = UpcomingCall::added("   \n ", start);
    EXPECT_EQ(blank.title, "My next call");
    EXPECT_TRUE(blank.people.empty());
    EXPECT_EQ(blank.end, start + 3600s);
    EXPECT_FALSE(blank.link);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It is an ASSERT because the lines below cut off the prefix's eight characters, and substr
    // would throw on a shorter id.
    ASSERT_EQ(blank.id.rfind("by-hand-", 0), 0u);
    EXPECT_TRUE(platform::isUuidText(blank.id.substr(8)));
    for (const char c : blank.id.substr(8)) {
        EXPECT_FALSE(c >= 'a' && c <= 'f') << "upper-case hexadecimal";
    }
    EXPECT_TRUE(blank.isByHand());

    const UpcomingCall named =
        UpcomingCall::added("  Weekly sync\n", start, std::string("https://meet.google.com/abc"));
    EXPECT_EQ(named.title, "Weekly sync");
    EXPECT_EQ(named.link, "https://meet.google.com/abc");
    // Ids must differ between two calls with the same start, so the id cannot be derived from the
    // time alone.
    EXPECT_NE(named.id, blank.id);

    // A copy with another id shows that the id alone decides isByHand(): title, times and link
    // stay as they were. The second id contains the prefix one character in, which must not count.
    UpcomingCall calendar = named;
    calendar.id = "7f3kq0c9";
    EXPECT_FALSE(calendar.isByHand());
    calendar.id = "xby-hand-1";
    EXPECT_FALSE(calendar.isByHand());
}

// The rules behind the rows: the scheme may be missing or http, and the result has https either
// way; the host matches in any case but keeps its spelling; "&amp;" becomes "&"; quotes, brackets
// and spaces end a link, whereas a full stop or comma stays in it. When a text holds two links,
// the first one is returned.
TEST(UpcomingCallTest, TheFinderKnowsTheFiveCallServices) {
    const struct {
        std::string text;
        std::optional<std::string> link;
    } cases[] = {
        {"Join https://zoom.us/j/123456789?pwd=abc&amp;uname=x now",
         "https://zoom.us/j/123456789?pwd=abc&uname=x"},
        {"http://us02web.zoom.us/w/99", "https://us02web.zoom.us/w/99"},
        {"ZOOM: https://Acme-Corp.Zoom.US/my/room", "https://Acme-Corp.Zoom.US/my/room"},
        {"https://zoom.us/s/1 and https://zoom.us/wc/2", "https://zoom.us/s/1"},
        {"https://a.b.zoom.us/j/1", std::nullopt},            // two labels
        {"https://zoom.us/x/1", std::nullopt},                // not a meeting path
        {"https://zoom.us/j/", std::nullopt},                 // nothing after the path
        {"mail me@zoom.us/j/1", std::nullopt},                // after "@"
        {"xzoom.us/j/1", std::nullopt},                       // after a letter
        {"-zoom.us/j/1", std::nullopt},                       // after "-"
        {"meet.google.com/abc-defg-hij", "https://meet.google.com/abc-defg-hij"},
        {"https://meet.google.com/", std::nullopt},           // nothing after "/"
        {"https://meet.google.com", std::nullopt},
        {"(https://meet.google.com/abc-defg-hij)", "https://meet.google.com/abc-defg-hij"},
        {"See meet.google.com/abc. Then", "https://meet.google.com/abc."},
        {"meet.google.com/abc, ok", "https://meet.google.com/abc,"},
        {"<a href=\"https://meet.google.com/abc\">x</a>", "https://meet.google.com/abc"},
        {"'meet.google.com/abc'", "https://meet.google.com/abc"},
        {"[meet.google.com/abc]", "https://meet.google.com/abc"},
        {"https://teams.microsoft.com/l/meetup-join/19%3ameeting_X%40thread.v2/0?context=%7b%7d",
         "https://teams.microsoft.com/l/meetup-join/19%3ameeting_X%40thread.v2/0?context=%7b%7d"},
        {"https://teams.microsoft.com/meet/123?p=x", "https://teams.microsoft.com/meet/123?p=x"},
        {"https://teams.microsoft.com/l/channel/1", std::nullopt},
        {"https://teams.live.com/meet/9312", "https://teams.live.com/meet/9312"},
        {"https://teams.live.com/l/meetup-join/1", std::nullopt},
        {"https://acme.webex.com/meet/pat", "https://acme.webex.com/meet/pat"},
        {"https://webex.com/x", "https://webex.com/x"},
        {"https://a.b.webex.com/x", std::nullopt},
        {"https://example.com/j/1", std::nullopt},
        {"meet.google.com/abc%zz", std::nullopt},  // not a valid URL
        {"HTTP://MEET.GOOGLE.COM/Abc-Def", "https://MEET.GOOGLE.COM/Abc-Def"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UpcomingCall::linkIn(c.text), c.link);
    }
}

// Naming a host replaces the built-in one instead of adding to it, so the usual Meet address is no
// longer found.
TEST(UpcomingCallTest, TheFinderUsesTheHostsItIsGiven) {
    CallLinkHosts hosts;
    hosts.meet = "meet.example.test";
    EXPECT_EQ(UpcomingCall::linkIn("meet.example.test/room", hosts), "https://meet.example.test/room");
    EXPECT_FALSE(UpcomingCall::linkIn("meet.google.com/room", hosts));
    // Dots in a host are literal.
    EXPECT_FALSE(UpcomingCall::linkIn("meetxexample.test/room", hosts));
}

// The repeated piece is made of near misses: a Zoom path that is not for meetings, a Meet host
// without a path, a host with too many labels. It ends in a space, so the link added last does not
// touch a letter before it and must still be found after more than 1,048,576 characters.
TEST(UpcomingCallTest, AMegabyteWithoutALinkHasNone) {
    std::string text;
    while (text.size() < (1u << 20)) {
        text += "zoom.us/q meet.google.com zoom-us.j a.b.c.zoom.us/ &amp; ";
    }
    EXPECT_FALSE(UpcomingCall::linkIn(text));
    text += "zoom.us/j/42";
    EXPECT_EQ(UpcomingCall::linkIn(text), "https://zoom.us/j/42");
}

// With inDays 0 the result is the next whole hour, strictly later than now, unless that falls on
// the next day; then it is now itself. With 1 or more it is 10:00 on that day by the wall clock:
// 09:00Z in Berlin's winter, 08:00Z in its summer. Adding fixed spans of 24 hours would miss by an
// hour over a clock change. On 25 October 00:30Z is the first 02:30, and the next new hour on the
// wall is 03:00 CET, 02:00Z, ninety minutes on.
TEST(UpcomingCallTest, TheSuggestedStartFollowsTheWallClockAcrossDaylightSavingChanges) {
    const struct {
        const char* zone;
        Date now;
        int inDays;
        Date expected;
    } cases[] = {
        // 14:00 CET: the next whole hour.
        {"Europe/Berlin", at("2026-03-02T13:00:00Z"), 0, at("2026-03-02T14:00:00Z")},
        {"Europe/Berlin", at("2026-03-02T13:00:00Z") + 500ms, 0, at("2026-03-02T14:00:00Z")},
        // 23:20: the next whole hour is tomorrow, so now itself.
        {"Europe/Berlin", at("2026-03-02T22:20:00Z"), 0, at("2026-03-02T22:20:00Z")},
        {"Europe/Berlin", at("2026-03-02T13:00:00Z"), 1, at("2026-03-03T09:00:00Z")},
        {"Europe/Berlin", at("2026-03-02T13:00:00Z"), 2, at("2026-03-04T09:00:00Z")},
        // Spring forward, 2026-03-29: 02:00 CET does not exist, 03:00 CEST follows 01:59.
        {"Europe/Berlin", at("2026-03-29T00:30:00Z"), 0, at("2026-03-29T01:00:00Z")},
        {"Europe/Berlin", at("2026-03-29T01:20:00Z"), 0, at("2026-03-29T02:00:00Z")},
        {"Europe/Berlin", at("2026-03-29T21:20:00Z"), 0, at("2026-03-29T21:20:00Z")},  // 23:20 CEST
        {"Europe/Berlin", at("2026-03-28T12:00:00Z"), 1, at("2026-03-29T08:00:00Z")},
        {"Europe/Berlin", at("2026-03-29T12:00:00Z"), 1, at("2026-03-30T08:00:00Z")},
        // Fall back, 2026-10-25: 02:00 to 03:00 comes twice; 02:00 means the first.
        {"Europe/Berlin", at("2026-10-24T23:30:00Z"), 0, at("2026-10-25T00:00:00Z")},
        {"Europe/Berlin", at("2026-10-25T00:30:00Z"), 0, at("2026-10-25T02:00:00Z")},
        {"Europe/Berlin", at("2026-10-25T01:30:00Z"), 0, at("2026-10-25T02:00:00Z")},
        {"Europe/Berlin", at("2026-10-25T22:20:00Z"), 0, at("2026-10-25T22:20:00Z")},
        {"Europe/Berlin", at("2026-10-24T12:00:00Z"), 1, at("2026-10-25T09:00:00Z")},
        {"Europe/Berlin", at("2026-10-24T12:00:00Z"), 2, at("2026-10-26T09:00:00Z")},
        {"UTC", at("2026-03-02T14:00:00Z"), 0, at("2026-03-02T15:00:00Z")},
        // Whole hours of the wall clock in a half-hour zone: 14:10 IST gives 15:00 IST.
        {"Asia/Kolkata", at("2026-03-02T08:40:00Z"), 0, at("2026-03-02T09:30:00Z")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + platform::formatInternetDateTime(c.now) + " +" +
                     std::to_string(c.inDays));
        // Must come before the calendar is made and live until the comparison is over, because the
        // expected instants hold for this zone alone.
        ZoneScope zone(c.zone);
        const auto calendar = UpcomingCall::currentCalendar();
        EXPECT_EQ(UpcomingCall::suggestedStart(c.inDays, c.now, *calendar), c.expected);
    }
}

// Fractions of a second survive: one minute and 250 ms past the start of 2001 is 60.25, which a
// double holds exactly, so plain equality works. The end lies 25 years later, 9131 days with six
// leap days, and 9131 * 86400 = 788918400.
TEST(UpcomingCallTest, TheStoredFormCountsSecondsFrom2001) {
    UpcomingCall call;
    call.id = "evt1";
    call.title = "Review";
    call.start = at("2001-01-01T00:01:00Z") + 250ms;
    call.end = at("2026-01-01T00:00:00Z");
    call.people = {"Ana", "Bo"};
    const JSONValue json = call.json();
    EXPECT_EQ(json.member("start")->number(), 60.25);
    EXPECT_EQ(json.member("end")->number(), 788918400.0);
    // A call without a link leaves the key out rather than writing null, though reading accepts
    // both.
    EXPECT_FALSE(json.member("link"));
    EXPECT_EQ(UpcomingCall::fromJSON(json), call);

    call.link = "https://meet.google.com/abc";
    EXPECT_EQ(*call.json().stringMember("link"), "https://meet.google.com/abc");
    EXPECT_EQ(UpcomingCall::fromJSON(call.json()), call);

    const JSONValue good = call.json();
    // Builds a variant of the good record with one key changed. An empty optional removes the key,
    // while JSONValue() stores a null under it, so the table can try both. The object is a copy,
    // so no row affects another.
    auto with = [&](std::string key, std::optional<JSONValue> value) {
        JSONValue::Object object = *good.object();
        if (value) {
            object[key] = *value;
        } else {
            object.erase(key);
        }
        return JSONValue(object);
    };
    // Just the link may be absent or null; the other rows break one field at a time, so a failure
    // points at that field's check. A start of 1e300 is a valid JSON number but far outside what
    // the clock's type can hold, so it has to be refused before conversion.
    const struct {
        const char* what;
        JSONValue value;
        bool decodes;
    } cases[] = {
        {"no link", with("link", std::nullopt), true},
        {"null link", with("link", JSONValue()), true},
        {"no id", with("id", std::nullopt), false},
        {"numeric title", with("title", 3), false},
        {"text start", with("start", "0"), false},
        {"no end", with("end", std::nullopt), false},
        {"people not a list", with("people", "Ana"), false},
        {"a person not text", with("people", JSONValue::Array{"Ana", 1}), false},
        {"link not a URL", with("link", "not a url"), false},
        {"start beyond the clock", with("start", 1e300), false},
        {"an array", JSONValue::Array{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UpcomingCall::fromJSON(c.value).has_value(), c.decodes);
    }
    // One bad record fails the list.
    EXPECT_EQ(UpcomingCall::list(UpcomingCall::listJSON({call, call}))->size(), 2u);
    EXPECT_FALSE(UpcomingCall::list(JSONValue::Array{good, with("id", std::nullopt)}));
}

// The random part of the folder's name keeps runs side by side from reading each other's file.
TEST(UpcomingCallTest, HandAddedCallsLiveInTheUserDefaults) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("upcoming-defaults-" + platform::makeUuid());
    std::filesystem::create_directories(folder);
    {
        platform::Defaults defaults("com.revudizer.dorediz", folder);
        const UpcomingCall one = UpcomingCall::added("One", at("2026-05-01T10:00:00Z"));
        const UpcomingCall two =
            UpcomingCall::added("Two", at("2026-05-02T10:00:00Z"), std::string("https://zoom.us/j/1"));
        UpcomingCall::save(defaults, {one, two});
        EXPECT_TRUE(defaults.getJson("nextCall.added")->is_array());
        EXPECT_EQ(UpcomingCall::load(defaults), (std::vector<UpcomingCall>{one, two}));
        // A second object on the same folder has no values in memory from the first, so equality
        // here shows that save() reached the disk.
        platform::Defaults reread("com.revudizer.dorediz", folder);
        EXPECT_EQ(UpcomingCall::load(reread), (std::vector<UpcomingCall>{one, two}));

        // Saving an empty list removes the key instead of storing an empty array.
        UpcomingCall::save(defaults, {});
        EXPECT_FALSE(defaults.contains("nextCall.added"));

        // The list holds one good record and one with nothing but an id. Loading gives no calls at
        // all, not the good one alone, and does not throw.
        nlohmann::json broken = UpcomingCall::listJSON({one}).anyValue();
        broken.push_back({{"id", "x"}});
        defaults.set("nextCall.added", broken);
        EXPECT_TRUE(UpcomingCall::load(defaults).empty());
    }
    // Both Defaults objects ended with the block above, so neither still works in the folder when
    // it goes.
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace dorediz::agent
