/*
 * Pins down the text helpers with literal inputs and expected results, from counting characters
 * and repairing UTF-8 to patterns, digests, numbers, dates and Base64. Strings are UTF-8 bytes, so
 * most text beyond ASCII is written as hex escapes. A length may count bytes, code points or whole
 * clusters, depending on the helper. The tests share no state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Text/DateFormat.h"
#include "DoredizAgent/Text/Numbers.h"
#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Text/Sha256.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::text {
namespace {

// The count is of what a reader sees as one character. The family is three emoji held together by
// two joiners: 18 bytes and five code points, but one character.
TEST(TextCharacters, CountsGraphemeClusters) {
    struct Case {
        const char* text;
        std::size_t count;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\xCC\x81", 1},                         // e + combining acute
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},  // flag DE
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // family
        {"\r\n", 1},
        {"h\xC3\xA9llo", 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(characterCount(c.text), c.count) << c.text;
        // Counting and splitting are separate calls and must agree on where clusters end.
        EXPECT_EQ(characters(c.text).size(), c.count) << c.text;
    }
}

TEST(TextCharacters, PrefixKeepsWholeClusters) {
    const std::string s = "ae\xCC\x81z";
    EXPECT_EQ(prefixCharacters(s, 0), "");
    // Two characters take four bytes here: one for "a" and three for "e" with its accent. Cutting
    // by bytes or code points could leave the accent behind.
    EXPECT_EQ(prefixCharacters(s, 2), "ae\xCC\x81");
    EXPECT_EQ(prefixCharacters(s, 3), s);
    // A count beyond the end returns the whole text.
    EXPECT_EQ(prefixCharacters(s, 99), s);
    EXPECT_EQ(prefixCharacters(std::string(400, 'x'), 300).size(), 300u);
}

TEST(TextProperties, LettersNumbersSpaces) {
    EXPECT_TRUE(isLetter(U'a'));
    EXPECT_TRUE(isLetter(U'\u00E9'));
    EXPECT_TRUE(isLetter(U'\u4E2D'));
    EXPECT_FALSE(isLetter(U'1'));
    EXPECT_TRUE(isNumber(U'7'));
    EXPECT_TRUE(isNumber(U'\u0663'));  // Arabic-Indic three
    // Numbers are more than decimal digits: one half counts too, so isNumber does not promise that
    // a character can be read as a digit.
    EXPECT_TRUE(isNumber(U'\u00BD'));  // one half
    EXPECT_FALSE(isNumber(U'x'));
    EXPECT_TRUE(isWhitespace(U'\u00A0'));
    EXPECT_TRUE(isWhitespace(U'\n'));
    EXPECT_FALSE(isWhitespace(U'_'));
}

TEST(TextCase, MappingFoldingNormalisation) {
    EXPECT_EQ(lowercased("HeLLo \xC3\x89"), "hello \xC3\xA9");
    // The literal is split because a hex escape takes in all hex digits that follow, and "e" is
    // one. The result is longer than the input, six characters to seven, as the sharp s becomes
    // SS.
    EXPECT_EQ(uppercased("stra\xC3\x9F"
                         "e"),
              "STRASSE");
    // Folding turns the sharp s into ss, so both spellings compare equal. Lowercasing alone would
    // keep them apart.
    EXPECT_EQ(caseFolded("Stra\xC3\x9F"
                         "E"),
              caseFolded("STRASSE"));
    EXPECT_EQ(nfkc("\xEF\xAC\x81"), "fi");  // ligature
    EXPECT_EQ(nfkc("\xEF\xBC\xA1"), "A");   // full-width A
    EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
}

TEST(TextTrim, WhitespaceAndLineBreaks) {
    EXPECT_EQ(trimmed("  \n a b \t\n"), "a b");
    // Only the end is trimmed; the spaces at the front stay. A no-break space counts as whitespace
    // too.
    EXPECT_EQ(trimmedEnd("  a\n\n\n"), "  a");
    EXPECT_EQ(trimmedEnd("a\xC2\xA0"), "a");
    EXPECT_EQ(trimmed(" \n "), "");
    EXPECT_EQ(trimmedEnd(""), "");
}

TEST(TextUtf8, ValidityRepairTruncation) {
    EXPECT_TRUE(isValidUtf8("h\xC3\xA9"));
    // In order: a lead byte with nothing after it, an overlong form, a surrogate, a value above
    // U+10FFFF and a byte that UTF-8 does not use.
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
        EXPECT_TRUE(isValidUtf8(repairUtf8(bad)));
    }
    // The bad byte is replaced by U+FFFD, which takes three bytes. Repair can make text longer,
    // here from three bytes to five.
    EXPECT_EQ(repairUtf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    const std::string s = "a\xE2\x82\xAC";  // a€
    EXPECT_EQ(truncateUtf8(s, 4), s);
    // The limit is in bytes. The euro sign fills bytes 2 to 4, so limits of 3 and 2 would cut it
    // and the result falls back to "a".
    EXPECT_EQ(truncateUtf8(s, 3), "a");
    EXPECT_EQ(truncateUtf8(s, 2), "a");
    EXPECT_EQ(truncateUtf8(s, 1), "a");
    EXPECT_EQ(truncateUtf8(s, 0), "");
    EXPECT_EQ(codePointCount(s), 2u);
    std::string out;
    appendUtf8(out, U'\U0001F600');
    // A surrogate is no valid character, so U+FFFD is appended in its place.
    appendUtf8(out, 0xD800);
    EXPECT_EQ(out, "\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST(TextRegex, MatchesWithByteOffsets) {
    const Regex re(R"((\p{L}+)-(\d+)?)");
    const std::string text = "x \xC3\xA9t\xC3\xA9-42 and ab-";
    const auto all = re.allMatches(text);
    ASSERT_EQ(all.size(), 2u);
    // The match is cut from the original bytes, and each accented letter takes two. Offsets
    // counted in characters would cut in the wrong place.
    EXPECT_EQ(all[0].in(text), "\xC3\xA9t\xC3\xA9-42");
    EXPECT_EQ(*all[0].group(text, 1), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(*all[0].group(text, 2), "42");
    EXPECT_EQ(all[1].in(text), "ab-");
    // A group that took no part in the match is nullopt, not an empty string, so it must be
    // checked before use.
    EXPECT_FALSE(all[1].group(text, 2).has_value());
    EXPECT_TRUE(Regex("^(no|undo)\\b", Regex::caseInsensitive).contains("Undo that"));
    // The word boundary stops "no" from matching the start of "nothing".
    EXPECT_FALSE(Regex("^(no|undo)\\b").contains("nothing"));
    EXPECT_TRUE(Regex("a.c", Regex::dotAll).matchesWhole("a\nc"));
    EXPECT_FALSE(Regex("a.c").matchesWhole("a\nc"));
    EXPECT_EQ(Regex(" +\n").replaceAll("Hi  \nthere \n", "\n"), "Hi\nthere\n");
    EXPECT_EQ(Regex("(\\w+)@").replaceAll("me@x", "<$1>"), "<me>x");
}

TEST(TextRegex, BadPatternAndTimeLimit) {
    EXPECT_THROW(Regex("(unclosed"), RegexSyntaxError);
    // The nested plus signs let a backtracking matcher split 40 letters in a huge number of ways
    // before the "!" fails the match. With the limit given here, the search ends in an error and
    // not in false.
    const Regex evil("^(a+)+$", Regex::none, 10);
    const std::string input = std::string(40, 'a') + "!";
    EXPECT_THROW(evil.contains(input), RegexTimeLimitError);
}

TEST(TextSha256, StandardDigests) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::uint8_t bytes[] = {0x00, 0xff};
    // Each byte gives two digits, so the leading zero byte is not lost.
    EXPECT_EQ(hexLower(bytes), "00ff");
}

// The fraction is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. The range is lopsided: -2^63
// fits but 2^63 does not. The rows around it are the nearest doubles on either side, since doubles
// of that size lie 1024 or 2048 apart.
TEST(TextNumbers, CheckedConversion) {
    struct Case {
        double in;
        std::optional<std::int64_t> out;
    } cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {0.0, 0},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {9223372036854774784.0, 9223372036854774784},
        {9223372036854775808.0, std::nullopt},
        {-9223372036854777856.0, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkedInt64(c.in), c.out) << c.in;
    }
    // The fraction goes before the range check: 2147483647.9 still fits, 2147483648.0 does not.
    EXPECT_EQ(checkedInt32(2147483647.9), 2147483647);
    EXPECT_EQ(checkedInt32(2147483648.0), std::nullopt);
    EXPECT_EQ(checkedInt32(-2147483648.9), -2147483648);
    EXPECT_EQ(checkedInt32(-2147483649.0), std::nullopt);
}

TEST(TextDates, FormatInZone) {
    // One instant is shown in several zones. New York is five hours behind UTC, so midnight on 1
    // January becomes 19:00 on the day before.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
    EXPECT_EQ(formatDate(when, "yyyy-MM-dd HH:mm", "UTC"), "2026-01-01 00:00");
    EXPECT_EQ(formatDate(when, "yyyy-MM-dd HH:mm zzz", "America/New_York"), "2025-12-31 19:00 EST");
    EXPECT_EQ(formatDate(when, "EEEE d MMMM", "Europe/Berlin"), "Thursday 1 January");
    // An unknown zone gives nullopt; the time is not quietly shown in another zone.
    EXPECT_EQ(formatDate(when, "HH:mm", "Not/AZone"), std::nullopt);
}

}  // namespace
}  // namespace dorediz::text

namespace dorediz::text {
namespace {

TEST(TextBase64, StrictStandardAlphabet) {
    EXPECT_EQ(encodeBase64(std::string_view("abc")), "YWJj");
    EXPECT_EQ(encodeBase64(std::string_view("ab")), "YWI=");
    const auto ok = decodeBase64("YWI=");
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(ok->begin(), ok->end()), "ab");
    // The decoder does not forgive: a line break, a space, missing padding, the "-" of the URL
    // alphabet and too much padding each make it fail, with no partial result.
    for (const char* bad : {"YWJj\n", "YW I=", "YWI", "Y-I=", "YW==="}) {
        EXPECT_FALSE(decodeBase64(bad)) << bad;
    }
}

}  // namespace
}  // namespace dorediz::text
