/*
 * Tests how a two-channel transcript is cleared of lines that one channel picked up from the
 * other. The static helpers are checked first: words() cuts text into comparable words, and
 * isEcho() decides whether two lines are copies of one utterance. The later tests feed lines in
 * order through accept(), which judges a new line against the remembered ones, says which copy to
 * drop and updates the memory that kept() returns. Because accept() changes that memory, the order
 * of calls matters and separate scenarios start with a fresh filter.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Calls/CrossTalkFilter.h"

namespace dorediz::agent {
namespace {

using Drop = CrossTalkFilter::Drop;
using Verdict = CrossTalkFilter::Verdict;

// The default length of 2 s feeds into the gap cases below: a line that starts at 0 ends at 2, so
// a partner starting at 5 leaves a gap of 3 s.
TranscriptLine line(std::string id, double start, Speaker who, std::string text,
                    double length = 2) {
    return {std::move(id), start, start + length, who, std::move(text)};
}

std::vector<std::string> ids(const std::vector<TranscriptLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        out.push_back(l.id);
    }
    return out;
}

TEST(CrossTalkFilter, WordsAreLowerCasedLettersAndNumbersInEveryScript) {
    // Lower-casing can itself create a break: U+0130 becomes "i" plus a combining dot, and the dot
    // splits off "stanbul". The byte 0xff can't occur in valid UTF-8 and also acts as a separator.
    // Its literal is in two pieces because "\xffcd" would be read as one long hex escape.
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"Don't stop", {"don", "t", "stop"}},
        {"We should ship it Friday.", {"we", "should", "ship", "it", "friday"}},
        {"  --  ...  ", {}},
        {"", {}},
        {"Room 42b, ½ or ٣!", {"room", "42b", "½", "or", "٣"}},
        {"ÜBER École", {"über", "école"}},
        {"ΑΒΓ ΔΕ", {"αβγ", "δε"}},
        // No case to change and no breaks between letters: one word.
        {"你好世界。再见", {"你好世界", "再见"}},
        // A combining mark is neither a letter nor a number, so it splits the word.
        {"cafe\u0301 ok", {"cafe", "ok"}},
        {"\u0130stanbul", {"i", "stanbul"}},
        {"ab\xff" "cd", {"ab", "cd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CrossTalkFilter::words(c.text), c.words);
    }
}

// The share of common words is measured against the shorter line: "ok so yes" pairs with a
// six-word line because 3 of its 3 words are found there. Repeats count only as often as both
// sides have them, so "no no no" shares just 1 of 3 words with "no way at all".
TEST(CrossTalkFilter, PairsNeedOtherKnownSpeakersClosenessAndEnoughSharedWords) {
    // Comparisons with NaN are false, so a line without usable times can't be shown to be too far
    // away, and the words alone decide.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        TranscriptLine a;
        TranscriptLine b;
        bool echo;
    } cases[] = {
        {"the same sentence on both channels",
         line("a", 10.0, Speaker::you, "we should ship it friday"),
         line("b", 10.6, Speaker::them, "We should ship it Friday."), true},
        {"one speaker twice", line("a", 10.0, Speaker::you, "we should ship it friday"),
         line("b", 10.6, Speaker::you, "we should ship it friday"), false},
        {"an unknown speaker", line("a", 10.0, Speaker::unknown, "we should ship it friday"),
         line("b", 10.6, Speaker::them, "we should ship it friday"), false},
        {"two words never pair", line("a", 10.0, Speaker::you, "yes indeed"),
         line("b", 10.0, Speaker::them, "yes indeed"), false},
        {"a short line inside a longer one", line("a", 10.0, Speaker::you, "ok so yes"),
         line("b", 10.4, Speaker::them, "ok so yes indeed we agree"), true},
        {"a 3 s gap still pairs", line("a", 0.0, Speaker::you, "ship it on friday", 2.0),
         line("b", 5.0, Speaker::them, "ship it on friday"), true},
        {"a 3.5 s gap does not", line("a", 0.0, Speaker::you, "ship it on friday", 2.0),
         line("b", 5.5, Speaker::them, "ship it on friday"), false},
        {"7 of 10 words is enough",
         line("a", 1, Speaker::you, "one two three four five six seven eight nine ten"),
         line("b", 1, Speaker::them, "one two three four five six seven x y z"), true},
        {"6 of 10 words is not",
         line("a", 1, Speaker::you, "one two three four five six seven eight nine ten"),
         line("b", 1, Speaker::them, "one two three four five six x y z w"), false},
        {"each word matches once", line("a", 1, Speaker::you, "no no no"),
         line("b", 1, Speaker::them, "no way at all"), false},
        {"case and punctuation differ", line("a", 1, Speaker::you, "WE SHOULD, ship\u2014it"),
         line("b", 1, Speaker::them, "we should ship it"), true},
        {"a NaN time does not rule out a pair",
         TranscriptLine("a", nan, nan, Speaker::you, "we should ship it"),
         line("b", 1, Speaker::them, "we should ship it"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CrossTalkFilter::isEcho(c.a, c.b), c.echo);
        // The answer must not depend on which line arrived first, so the swapped pair has to
        // agree.
        EXPECT_EQ(CrossTalkFilter::isEcho(c.b, c.a), c.echo);
    }
}

// The sign and size of the far side's start minus the microphone's start pick the copy to drop. At
// 10.5 - 10.0 = 0.5 the far-side line goes; at 10.0 - 10.1 = -0.1 the microphone line goes.
TEST(CrossTalkFilter, TheCopyThatStartedTooLateIsTheEcho) {
    const auto you10 = line("you-10", 10.0, Speaker::you, "we should ship it friday");
    const auto them106 = line("them-10.6", 10.6, Speaker::them, "We should ship it Friday.");
    const auto them10 = line("them-10", 10.0, Speaker::them, "We should ship it Friday.");
    const auto you101 = line("you-10.1", 10.1, Speaker::you, "we should ship it friday");
    const auto them105 = line("them-10.5", 10.5, Speaker::them, "we should ship it friday");
    const auto them11 = line("them-11", 11.0, Speaker::them, "we should ship it friday");
    const auto you103 = line("you-10.3", 10.3, Speaker::you, "we should ship it friday");
    const auto them102 = line("them-10.2", 10.2, Speaker::them, "we should ship it friday");
    // These two lie close enough in time to pair with the others, so only their different words
    // keep them out.
    const auto otherYou = line("other-you", 9.0, Speaker::you, "completely different words here");
    const auto otherThem = line("other-them", 9.5, Speaker::them, "nothing alike at all");
    const auto unknown = line("unknown", 10.0, Speaker::unknown, "we should ship it friday");

    struct Case {
        const char* what;
        std::vector<TranscriptLine> earlier;
        TranscriptLine next;
        // In order: whether the new line is kept, the ids of remembered lines it displaces, and
        // the dropped lines with their gaps. Expected gaps are written as subtractions because
        // 10.6 - 10.0 isn't exactly 0.6 in floating point.
        Verdict verdict;
        // The remembered lines after the call, oldest first. When the new line loses to one
        // partner, nothing is displaced: you-10.3 would beat them-11 (gap 0.7) but loses to
        // them-10.2 (gap -0.1), so both far-side lines stay.
        std::vector<std::string> kept;
    } cases[] = {
        {"the far side's copy of the user, new", {you10}, them106,
         {false, {}, {Drop{them106, 10.6 - 10.0}}}, {"you-10"}},
        {"the microphone's copy of the far side, new", {them10}, you101,
         {false, {}, {Drop{you101, 10.0 - 10.1}}}, {"them-10"}},
        {"the microphone line arrives after its late far-side copy", {them105}, you10,
         {true, {"them-10.5"}, {Drop{them105, 10.5 - 10.0}}}, {"you-10"}},
        {"two remembered echoes, the others keep their order",
         {otherYou, them105, otherThem, them11}, you10,
         {true,
          {"them-10.5", "them-11"},
          {Drop{them105, 10.5 - 10.0}, Drop{them11, 11.0 - 10.0}}},
         {"other-you", "other-them", "you-10"}},
        {"a remembered echo and then a partner that wins", {them11, them102}, you103,
         {false, {}, {Drop{you103, 10.2 - 10.3}}}, {"them-11", "them-10.2"}},
        {"no partner", {otherYou}, them106, {true, {}, {}}, {"other-you", "them-10.6"}},
        {"an unknown speaker is kept and not remembered", {you10}, unknown, {true, {}, {}},
         {"you-10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CrossTalkFilter filter;
        for (const auto& l : c.earlier) {
            // The setup lines must not pair with one another, or the memory would differ from the
            // list in the case.
            ASSERT_TRUE(filter.accept(l).keep);
        }
        EXPECT_EQ(filter.accept(c.next), c.verdict);
        EXPECT_EQ(ids(filter.kept()), c.kept);
    }
}

TEST(CrossTalkFilter, ARejectedLineNeverMakesALaterLineAnEcho) {
    CrossTalkFilter filter;
    ASSERT_TRUE(filter.accept(line("them", 10.0, Speaker::them, "we should ship it")).keep);
    // The gap is 10.0 - 10.1 = -0.1, so the microphone line is the copy and must leave no trace in
    // the memory.
    ASSERT_FALSE(filter.accept(line("you", 10.1, Speaker::you, "we should ship it")).keep);
    // This copy would lose against the dropped microphone line, but only the far-side line
    // is remembered: same speaker, no pair.
    const auto verdict = filter.accept(line("them-again", 10.6, Speaker::them,
                                            "we should ship it"));
    EXPECT_EQ(verdict, (Verdict{true, {}, {}}));
    EXPECT_EQ(ids(filter.kept()), (std::vector<std::string>{"them", "them-again"}));
}

TEST(CrossTalkFilter, OnlyTheLast24LinesAreRemembered) {
    CrossTalkFilter filter;
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        const auto id = fmt::format("line-{}", i);
        // Neighbouring lines have different speakers and share 4 of 5 words, enough to pair. The
        // 10 s spacing prevents it: a line ends after 2 s, which leaves a gap of 8 s, so only the
        // size limit can remove lines.
        filter.accept(line(id, i * 10.0, i % 2 ? Speaker::you : Speaker::them,
                           fmt::format("words of line {} alone", i)));
        if (i >= 6) {
            expected.push_back(id);
        }
    }
    EXPECT_EQ(ids(filter.kept()), expected);
}

TEST(CrossTalkFilter, VeryLongLinesAreComparedInOnePass) {
    // A recogniser that never ends an utterance: 200,000 words on each side.
    std::string text;
    for (int i = 0; i < 200'000; ++i) {
        // The 5000 distinct words come up 40 times each, so repeats have to be counted on a large
        // scale too. Comparing every word with every other would take up to 40 billion steps.
        text += fmt::format("w{} ", i % 5000);
    }
    CrossTalkFilter filter;
    ASSERT_TRUE(filter.accept(TranscriptLine("mic", 0, 600, Speaker::you, text)).keep);
    // The far side started within the round trip: the microphone copy is the echo.
    const auto verdict = filter.accept(TranscriptLine("far", 0.1, 600, Speaker::them, text));
    EXPECT_TRUE(verdict.keep);
    EXPECT_EQ(verdict.echoes, std::vector<std::string>{"mic"});
}

}  // namespace
}  // namespace dorediz::agent
