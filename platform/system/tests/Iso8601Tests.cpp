#include <gtest/gtest.h>

#include "platform/system/Iso8601.h"

using namespace dorediz::platform;
using namespace std::chrono_literals;

namespace {

Clock::WallTime at(long long epochSeconds) {
    return Clock::WallTime{std::chrono::seconds(epochSeconds)};
}

struct Valid {
    const char* text;
    long long epochSeconds;
};

}  // namespace

TEST(Iso8601, FormatsUtcWholeSeconds) {
    EXPECT_EQ(formatInternetDateTime(at(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(formatInternetDateTime(at(1797872684)), "2026-12-21T17:04:44Z");
    EXPECT_EQ(formatInternetDateTime(at(951782400)), "2000-02-29T00:00:00Z");
    // The fraction is dropped, never rounded up.
    EXPECT_EQ(formatInternetDateTime(at(1797872684) + 999ms), "2026-12-21T17:04:44Z");
    EXPECT_EQ(formatInternetDateTime(at(-1) + 500ms), "1969-12-31T23:59:59Z");
}

TEST(Iso8601, ParsesValidTexts) {
    const Valid table[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-21T17:04:44Z", 1797872684},
        {"2000-02-29T23:59:59Z", 951868799},
        {"2024-02-29T12:00:00Z", 1709208000},
        {"1969-12-31T23:59:59Z", -1},
        {"2026-12-21T19:04:44+02:00", 1797872684},
        {"2026-12-21T12:34:44-04:30", 1797872684},
        {"2026-12-21T17:04:44+00:00", 1797872684},
        {"2200-01-01T00:00:00Z", 7258118400},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        auto parsed = parseInternetDateTime(row.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, at(row.epochSeconds));
    }
}

TEST(Iso8601, RoundTrips) {
    for (long long seconds : {0LL, 1LL, 86399LL, 1797872684LL, 4102444800LL}) {
        EXPECT_EQ(parseInternetDateTime(formatInternetDateTime(at(seconds))), at(seconds));
    }
}

TEST(Iso8601, RejectsInvalidTexts) {
    const char* table[] = {
        "",
        "2026-12-21",
        "2026-12-21T17:04:44",       // no zone
        "2026-12-21T17:04:44.123Z",  // fraction
        "2026-12-21T17:04:44.5+01:00",
        "2026-12-21 17:04:44Z",  // space for T
        "2026-12-21t17:04:44Z",
        "2026-12-21T17:04:44z",
        "2026-12-21T17:04Z",
        "2026-12-21T170444Z",
        "20261221T170444Z",
        "2026-13-01T00:00:00Z",
        "2026-00-01T00:00:00Z",
        "2026-02-29T00:00:00Z",  // not a leap year
        "1900-02-29T00:00:00Z",
        "2026-04-31T00:00:00Z",
        "2026-12-00T00:00:00Z",
        "2026-12-21T24:00:00Z",
        "2026-12-21T23:60:00Z",
        "2026-12-21T23:59:60Z",
        "2026-12-21T17:04:44+0200",
        "2026-12-21T17:04:44+02",
        "2026-12-21T17:04:44+24:00",
        "2026-12-21T17:04:44+02:60",
        "2026-12-21T17:04:44ZZ",
        "2026-12-21T17:04:44Z ",
        " 2026-12-21T17:04:44Z",
        "+2026-12-21T17:04:44Z",
        "202a-12-21T17:04:44Z",
        "2026-1-21T17:04:44Z",
        "9999-12-31T23:59:59Z",  // beyond what the wall clock can hold
        "1000-01-01T00:00:00Z",
    };
    for (const char* text : table) {
        EXPECT_FALSE(parseInternetDateTime(text).has_value()) << text;
    }
}

TEST(Iso8601, ClampedReadingHoldsDatesBeyondTheWallClockAtItsEdges) {
    const auto first = parseInternetDateTimeClamped("1000-01-01T00:00:00Z");
    const auto last = parseInternetDateTimeClamped("2300-01-01T00:00:00Z");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(last.has_value());
    EXPECT_LT(*first, *parseInternetDateTime("1700-01-01T00:00:00Z"));
    EXPECT_GT(*last, *parseInternetDateTime("2262-01-01T00:00:00Z"));
    EXPECT_EQ(parseInternetDateTimeClamped("9999-12-31T23:59:59Z"), last);
    EXPECT_EQ(parseInternetDateTimeClamped("0000-01-01T00:00:00+23:59"), first);
    // Each edge is a whole second that formats and reads back, strictly, as itself.
    for (const auto edge : {*first, *last}) {
        SCOPED_TRACE(formatInternetDateTime(edge));
        EXPECT_EQ(parseInternetDateTime(formatInternetDateTime(edge)), edge);
    }
    // Dates the clock holds read as they do strictly; texts in other forms still read as none.
    EXPECT_EQ(parseInternetDateTimeClamped("2026-12-21T17:04:44Z"), at(1797872684));
    for (const char* text : {"2300-13-01T00:00:00Z", "1000-01-01T00:00:00.5Z", "2300-01-01"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseInternetDateTimeClamped(text).has_value());
    }
}

TEST(Iso8601, AFractionOfASecondIsReadOnlyWhereOneIsGiven) {
    struct Case {
        const char* text;
        std::optional<Clock::Duration> sinceWhole;  // after 2026-03-05T10:00:00Z
    };
    const Case cases[] = {
        {"2026-03-05T10:00:00.123Z", 123ms},
        {"2026-03-05T10:00:00.5Z", 500ms},
        {"2026-03-05T10:00:00.123456789Z", 123456789ns},
        {"2026-03-05T11:00:00.25+01:00", 250ms},
        {"2026-03-05T10:00:00Z", std::nullopt},  // no fraction
        {"2026-03-05T10:00:00.Z", std::nullopt},
        {"2026-03-05T10:00:00.12", std::nullopt},  // no zone
        {"2026-13-45T99:99:99.1Z", std::nullopt},
        {"2026-03-05", std::nullopt},
        {"", std::nullopt},
    };
    const Clock::WallTime whole = *parseInternetDateTime("2026-03-05T10:00:00Z");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = parseInternetDateTimeWithFraction(c.text);
        ASSERT_EQ(read.has_value(), c.sinceWhole.has_value());
        if (read) {
            EXPECT_EQ(*read - whole, *c.sinceWhole);
        }
    }
    EXPECT_FALSE(parseInternetDateTimeWithFraction("2300-01-01T00:00:00.5Z").has_value());
    EXPECT_TRUE(parseInternetDateTimeWithFraction("2300-01-01T00:00:00.5Z", /*clamping=*/true).has_value());
}
