// The "more compact" guard: which texts became smaller, and the refusal the model reads.

#include <gtest/gtest.h>

#include "DoredizAgent/Chat/CompactGuard.h"

namespace dorediz::agent {
namespace {

using TextRun = CanvasRender::TextRun;
using Shrink = CompactGuard::Shrink;

TEST(CompactGuard, ShrinksFollowTheToleranceAndTheMatching) {
    // With one size of 48 the limit lies at 47.5, so 47.6 passes and 47.4 is reported.
    const std::vector<TextRun> heading{{48, "Quarterly results", "h1"}};
    // Text that matches no earlier run is judged against these sizes as a set: 18.3 is close
    // enough to 18, 40 exceeds them all, 20 lies between them and is reported without an earlier
    // size, and 16 is reported against the smallest, 18.
    const std::vector<TextRun> sizes{{32, "Revenue by region", "h2"}, {18, "Europe grew fastest", "p"}};
    struct Case {
        const char* name;
        std::vector<TextRun> before;
        std::vector<TextRun> after;
        // A reported run carries the text and element of the after run, then the earlier size and
        // the new one. The earlier size is empty where no matching run was found and the new size
        // falls between existing ones.
        std::vector<Shrink> expected;
    } cases[] = {
        {"no before runs", {}, {{10, "x", "p"}}, {}},
        {"before runs all of size 0", {{0, "Title", "h1"}}, {{10, "Title", "h1"}}, {}},
        {"within half a pixel", heading, {{47.6, "Quarterly results", "h1"}}, {}},
        {"beyond half a pixel", heading, {{47.4, "Quarterly results", "h1"},},
         {{"Quarterly results", "h1", 48, 47.4}}},
        {"punctuation and case", {{20, "Next steps:", "div.title"}}, {{16, "next steps", "div"}},
         {{"next steps", "div", 20, 16}}},
        {"half the words shared", {{30, "Revenue grew in March", "p"}, {18, "Other", "p"}},
         {{20, "Revenue grew fast", "p"}}, {{"Revenue grew fast", "p", 30, 20}}},
        {"fewer words shared", {{30, "Revenue grew in every region", "p"}, {18, "x", "p"}},
         {{20, "Revenue fell", "p"}}, {{"Revenue fell", "p", std::nullopt, 20}}},
        {"new text between sizes", sizes, {{20, "A new line", "p"}},
         {{"A new line", "p", std::nullopt, 20}}},
        {"new text near a size", sizes, {{18.3, "A new line", "p"}}, {}},
        {"new text below every size", sizes, {{16, "A new line", "p"}},
         {{"A new line", "p", 18, 16}}},
        {"new text larger than every size", sizes, {{40, "Huge", "h1"}}, {}},
        {"duplicates once", heading,
         {{30, "Quarterly results", "h1"}, {30, "Quarterly results", "div"}},
         {{"Quarterly results", "h1", 48, 30}}},
        {"after run of size 0 ignored", heading, {{0, "Quarterly results", "h1"}}, {}},
        {"smallest matched size counts", {{40, "Total", "h2"}, {20, "Total", "td"}},
         {{19.8, "Total", "td"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompactGuard::shrinks(c.before, c.after), c.expected);
    }
}

TEST(CompactGuard, NormalisingAndMatching) {
    // Punctuation goes and the spaces around it collapse into one, so the dash leaves no double
    // space.
    EXPECT_EQ(CompactGuard::normalized("Q3 — Revenue!"), "q3 revenue");
    // Lower-casing has to cover accented letters, not just ASCII.
    EXPECT_EQ(CompactGuard::normalized("  ÉTÉ, année  "), "été année");
    EXPECT_EQ(CompactGuard::normalized("—!"), "");
    // The first two runs differ only in case, spacing and punctuation, so both count as the same
    // text and both are returned.
    const std::vector<TextRun> runs{{10, "Next steps", "a"}, {12, "next   STEPS.", "b"}, {9, "Plan", "c"}};
    const auto exact = CompactGuard::matches("next steps", runs);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 2u);
    // The text normalises to nothing, and an empty text must not match every run.
    EXPECT_FALSE(CompactGuard::matches("!!", runs));
    // Single letters are no words; a lone digit is one.
    EXPECT_FALSE(CompactGuard::matches("a b", runs));
    // Plan and 3 are two of the four words in the run, which is just enough for a match.
    const auto digit = CompactGuard::matches("Plan 3", {{10, "Plan 3 of 4", "p"}, {10, "x", "p"}});
    ASSERT_TRUE(digit);
    EXPECT_EQ(digit->front().text, "Plan 3 of 4");
}

TEST(CompactGuard, SizeTextsAndRefusal) {
    // One decimal at most, with a trailing zero dropped, so 11.96 becomes 12. Halves go away from
    // zero: -2.25 gives -2.3, where printf would give -2.2.
    struct Case {
        double value;
        const char* text;
    } sizes[] = {{14, "14"}, {13.5, "13.5"}, {13.45, "13.5"}, {47.4, "47.4"}, {11.96, "12"},
                 {0.05, "0.1"}, {-2.25, "-2.3"}};
    for (const Case& c : sizes) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CompactGuard::px(c.value), c.text);
    }

    // The sizes are unsorted and 18 occurs twice; the refusal lists each size once, largest first.
    const std::vector<TextRun> before{{18, "b", "p"}, {32, "a", "h2"}, {18, "c", "p"}};
    // With an empty element the sentence starts at the quoted text.
    const std::vector<Shrink> one{{"A new line", "", std::nullopt, 20}};
    EXPECT_EQ(CompactGuard::refusal(one, before),
              "Refused, and the cue is back as it was before this call: More compact keeps every "
              "text size, and this made text smaller. \u201CA new line\u201D is 20 px, a size "
              "between the ones the cue had (32, 18 px). Keep each font-size as it was; cut words "
              "or spacing instead (padding, margins, gaps, a shorter title, fewer rows).");

    // Four shrinks are spelled out and the rest are counted, so six end in "and 2 more".
    std::vector<Shrink> six;
    for (int i = 0; i < 6; ++i) {
        six.push_back({"t" + std::to_string(i), "h1", 48, 47.4});
    }
    const std::string many = CompactGuard::refusal(six, before);
    EXPECT_NE(many.find("smaller. h1 \u201Ct0\u201D was 48 px, now 47.4 px; h1 \u201Ct1\u201D was "
                        "48 px, now 47.4 px; h1 \u201Ct2\u201D was 48 px, now 47.4 px; h1 "
                        "\u201Ct3\u201D was 48 px, now 47.4 px; and 2 more. Keep"),
              std::string::npos)
        << many;
}

}  // namespace
}  // namespace dorediz::agent
