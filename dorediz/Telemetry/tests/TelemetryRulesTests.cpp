#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "DoredizAgent/Text/Unicode.h"
#include "dorediz/Telemetry/TelemetryProperties.h"

namespace dorediz::Telemetry {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(TelemetryRules, RoundingTakesHalvesAwayFromZeroAsWrittenInDecimal) {
    struct Case {
        double value;
        int decimals;
        double expected;
    };
    const Case cases[] = {
        {12.25, 1, 12.3},  {12.35, 1, 12.4},  {-12.35, 1, -12.4}, {12.34, 1, 12.3},
        {0.125, 2, 0.13},  {1.005, 2, 1.01},  {0.755, 2, 0.76},   {99.95, 1, 100.0},
        {-99.95, 1, -100}, {2.5, 0, 3},       {-2.5, 0, -3},      {3.0, 2, 3.0},
        {1e20, 1, 1e20},   {5e-324, 1, 0},    {nan, 1, 0},        {-inf, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " to " << c.decimals);
        EXPECT_EQ(rounded(c.value, c.decimals), c.expected);
    }
    // A value that rounds to zero is sent as 0, never as "-0.0".
    EXPECT_FALSE(std::signbit(rounded(-0.04, 1)));
}

TEST(TelemetryRules, WholeUnitsRoundOrTruncateAndStayInRange) {
    struct Case {
        double value;
        std::int64_t rounded;
        std::int64_t truncated;
    };
    const Case cases[] = {
        {2.5, 3, 2},
        {-2.5, -3, -2},
        {59.99, 60, 59},
        {-0.4, 0, 0},
        {1e300, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
        {nan, 0, 0},
        {inf, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(wholeRounded(c.value), c.rounded);
        EXPECT_EQ(wholeTruncated(c.value), c.truncated);
    }
}

TEST(TelemetryRules, ANumberThatIsNotFiniteIsSentAsZero) {
    Properties p;
    p.add("seconds", nan);
    p.add("hours", -inf);
    p.add("fine", 0.5);
    EXPECT_EQ(p.dump(), R"({"seconds":0.0,"hours":0.0,"fine":0.5})");
}

TEST(TelemetryRules, CutsCountUserPerceivedCharactersAndNeverSplitOne) {
    const std::string accented = "e\xCC\x81";                                         // e + combining acute
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // man ZWJ woman ZWJ girl
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";                        // regional D + E
    struct Case {
        const char* label;
        std::string text;
        std::size_t count;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"shorter than the cut", "abc", 5, "abc"},
        {"exactly the cut", "abcde", 5, "abcde"},
        {"one past the cut", "abcdef", 5, "abcde"},
        {"nothing kept", "abc", 0, ""},
        {"combining marks stay with their letter", accented + accented + accented, 2, accented + accented},
        {"a family emoji is one character", family + "x" + family, 2, family + "x"},
        {"flags are pairs", flag + flag + flag, 1, flag},
        {"ill-formed bytes are repaired", "a\xFF" "b\xC3", 3, "a\xEF\xBF\xBD" "b"},
        {"a lone continuation byte", "\x80\x80", 1, "\xEF\xBF\xBD"},
        {"CR LF is one character", "ab\r\ncd", 3, "ab\r\n"},
        {"a mark right after the cut joins the last letter", "abc" + accented.substr(1), 3, "abc" + accented.substr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(firstCharacters(c.text, c.count), c.expected);
    }
}

TEST(TelemetryRules, HostileTextsNearAndPastTheCutStayWhole) {
    // 200 "é" written with combining accents, then one more: the cut keeps exactly the 200.
    std::string accents;
    for (int i = 0; i < 201; ++i) {
        accents += "e\xCC\x81";
    }
    const std::string cut = firstCharacters(accents, 200);
    EXPECT_EQ(cut.size(), 600u);
    EXPECT_EQ(text::characterCount(cut), 200u);
    // One letter carrying 100,000 marks is still one character: kept whole, not split.
    std::string zalgo = "a";
    for (int i = 0; i < 100000; ++i) {
        zalgo += "\xCC\x81";
    }
    EXPECT_EQ(firstCharacters(zalgo + "b", 1), zalgo);
    // A megabyte of ill-formed bytes repairs to U+FFFD characters, 200 of them kept.
    const std::string bad(1 << 20, '\xFF');
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        expected += "\xEF\xBF\xBD";
    }
    EXPECT_EQ(firstCharacters(bad, 200), expected);
}

TEST(TelemetryRules, PropertiesKeepTheirOrderAndEscapeWhatJsonNeeds) {
    Properties p;
    p.add("b", 1);
    p.add("a", "x");
    p.add("b", 2);  // replaced in place, the order kept
    p.add("speakers", std::map<std::string, std::int64_t>{{"them \"Bo\"\n", 2}, {"you\\", 1}});
    p.add("bad", std::string("ok\xFF"));
    EXPECT_EQ(p.dump(), R"({"b":2,"a":"x","speakers":{"them \"Bo\"\n":2,"you\\":1},"bad":"ok)"
                        "\xEF\xBF\xBD"
                        R"("})");
    ASSERT_NE(p.find("a"), nullptr);
    EXPECT_EQ(std::get<std::string>(*p.find("a")), "x");
    EXPECT_EQ(p.find("c"), nullptr);
}

TEST(TelemetryRules, AJsonMapBecomesPropertiesWithoutNulls) {
    const nlohmann::json map = {{"code", 1},
                                {"gone", nullptr},
                                {"ms", 2.5},
                                {"alive", false},
                                {"names", {"a", "b"}},
                                {"counts", {{"x", 1}}},
                                {"nested", {{"deep", {{"k", "v"}}}}},
                                {"mixed", {1, "a"}},
                                {"detail", "text"},
                                {"huge", std::numeric_limits<std::uint64_t>::max()}};
    const Properties p = Properties::fromJson(map);
    EXPECT_EQ(p.find("gone"), nullptr);
    EXPECT_EQ(p.plainJson(), nlohmann::json({{"code", 1},
                                             {"ms", 2.5},
                                             {"alive", false},
                                             {"names", {"a", "b"}},
                                             {"counts", {{"x", 1}}},
                                             {"nested", R"({"deep":{"k":"v"}})"},
                                             {"mixed", R"([1,"a"])"},
                                             {"detail", "text"},
                                             {"huge", std::numeric_limits<std::int64_t>::max()}}));
    EXPECT_TRUE(Properties::fromJson(nlohmann::json::array()).empty());
}

}  // namespace
}  // namespace dorediz::Telemetry
