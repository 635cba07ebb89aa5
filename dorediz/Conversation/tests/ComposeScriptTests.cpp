// The typing script's schedule and frames: durations by length, the pause after a clause, a
// single character, an empty text, the attachment phase, reduce motion, and texts counted as
// the user sees them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dorediz/Conversation/ComposeScript.h"

namespace dorediz::conversation {
namespace {

using Frame = ComposeScript::Frame;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which searches the namespace around
// ComposeScript but not an unnamed namespace inside it. That is why the unnamed namespace is
// closed above and opened again below.
void PrintTo(const ComposeScript::Frame& f, std::ostream* os) {
    *os << "{attachPressed " << f.attachPressed << ", attached " << f.attached << ", typed " << f.typed
        << ", sent " << f.sent << "}";
}

namespace {

// The first moment (to a microsecond) at which `ready` holds, scanning from `from`.
template <typename Ready>
double firstMoment(const ComposeScript& script, double from, Ready ready) {
    // Walks in steps of a microsecond with reduce motion off, so the result can be late by about
    // one step. A condition that does not hold before 10 s gives -1.
    for (double t = from; t < 10; t += 1e-6) {
        if (ready(script.frame(t, false))) {
            return t;
        }
    }
    return -1;
}

TEST(ComposeScript, TheTypingTimeFollowsTheLengthBetweenItsBounds) {
    struct Case {
        std::size_t length;
        double duration;
    };
    // The rows fit 0.02 s a character, held between 0.7 and 1.5: 50 characters take 1.0 s, 1
    // character would take 0.02 and is raised to 0.7, and 5,000 would take 100 and are cut to 1.5.
    // Lengths 35 and 75 sit exactly on the bounds.
    const Case cases[] = {{0, 0.7}, {1, 0.7}, {35, 0.7}, {50, 1.0}, {75, 1.5}, {5000, 1.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const ComposeScript script(std::string(c.length, 'a'));
        EXPECT_DOUBLE_EQ(script.typingDuration(), c.duration);
        // An empty text has no last character to land; the timeline test below covers when it
        // sends.
        if (c.length == 0) {
            continue;
        }
        // The last character lands exactly when typing ends, not a moment before.
        const double end = script.typingStart() + c.duration;
        // The extra nanosecond absorbs rounding in the sum of start and duration.
        EXPECT_EQ(script.frame(end + 1e-9, false).typed, c.length);
        // A single character lands at 0.55 of the typing time, so it is already shown just before
        // the end and cannot take this check.
        if (c.length > 1) {
            EXPECT_LT(script.frame(end - 1e-4, false).typed, c.length);
        }
        // Send is pressed 0.3 s later and stays pressed.
        EXPECT_FALSE(script.frame(end + 0.3 - 1e-6, false).sent);
        EXPECT_TRUE(script.frame(end + 0.3 + 1e-9, false).sent);
        EXPECT_TRUE(script.frame(end + 60, false).sent);
    }
}

TEST(ComposeScript, ASpaceAfterAClauseWaitsLongerThanAnyOtherCharacter) {
    // The gaps before scaling: the first character's landing was 0.55 before it.
    const std::string text = "Show the agenda, then: the plan. Go now and then some more words here";
    const ComposeScript script(text);
    const std::vector<double>& landings = script.landings();
    // The text is plain ASCII, so its size in bytes is also its number of characters, and text[i]
    // belongs to landings[i].
    ASSERT_EQ(landings.size(), text.size());
    EXPECT_DOUBLE_EQ(landings.back(), 1.0);
    // Landings are scaled so that the last one is 1. If the unscaled gaps add up to T, the first
    // landing is 0.55 / T and unit is 1 / T, so dividing by unit gives the unscaled gaps back.
    const double unit = landings[0] / 0.55;
    double longestOther = 0;
    double shortestPause = 1e9;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const double gap = (landings[i] - landings[i - 1]) / unit;
        // Only the space after the mark counts as a pause, not the mark itself. The sample has
        // three: after "agenda,", "then:" and "plan.".
        const bool pause = text[i] == ' ' && (text[i - 1] == ',' || text[i - 1] == ':' || text[i - 1] == '.');
        if (pause) {
            shortestPause = std::min(shortestPause, gap);
        } else {
            longestOther = std::max(longestOther, gap);
            // The limits fit together: an ordinary character takes 0.55 to 1.45, a space 1.3 times
            // that, so at most 1.885, and a space after a clause 4 more than the shortest space,
            // 0.715 + 4 = 4.715.
            EXPECT_LE(gap, text[i] == ' ' ? 1.885 + 1e-9 : 1.45 + 1e-9) << i;
            EXPECT_GE(gap, 0.55 - 1e-9) << i;
        }
    }
    EXPECT_GE(shortestPause, 4.715 - 1e-9);
    EXPECT_GT(shortestPause, longestOther);
}

TEST(ComposeScript, TheFramesOfTheTimeline) {
    struct Case {
        const char* name;
        ComposeScript script;
        double at;
        bool reduceMotion;
        Frame frame;
    };
    const ComposeScript attached("Make a timer", std::string("agenda.pdf"));
    const ComposeScript plain("Make a timer");
    // Typing starts at 1.1 with an attachment and at 0.3 without. Twelve characters take the
    // minimum of 0.7 s, so the attached script is fully typed at 1.8 and sends at 2.1, while the
    // plain one is done at 1.0. Under reduce motion the text and the chip are there from the first
    // moment, and neither button is pressed, even at 5 s.
    const Case cases[] = {
        {"start with an attachment", attached, 0, false, {false, false, 0, false}},
        {"attach pressed", attached, 0.3, false, {true, false, 0, false}},
        {"chip shown while still pressed", attached, 0.496, false, {true, true, 0, false}},
        {"press released", attached, 0.58, false, {false, true, 0, false}},
        {"nothing typed when typing starts", attached, 1.1, false, {false, true, 0, false}},
        {"all typed", attached, 1.81, false, {false, true, 12, false}},
        {"sent", attached, 2.1, false, {false, true, 12, true}},
        {"no press and no chip without an attachment", plain, 0.3, false, {false, false, 0, false}},
        {"typing from 0.3 without an attachment", plain, 1.01, false, {false, false, 12, false}},
        {"reduce motion: the end state at once", attached, 0, true, {false, true, 12, false}},
        {"reduce motion: never pressed", attached, 0.35, true, {false, true, 12, false}},
        {"reduce motion without attachment", plain, 5, true, {false, false, 12, false}},
        {"an empty text never types", ComposeScript(""), 0.99, false, {false, false, 0, false}},
        {"an empty text still sends at S + 1.0", ComposeScript(""), 1.3, false, {false, false, 0, true}},
        {"before the start", attached, -1, false, {false, false, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.script.frame(c.at, c.reduceMotion), c.frame);
    }
    // With the row at 1.3 above, this pins the send press of an empty text to within a nanosecond.
    EXPECT_FALSE(ComposeScript("").frame(1.3 - 1e-9, false).sent);
}

TEST(ComposeScript, OneCharacterShowsOnceProgressReachesItsLanding) {
    const ComposeScript script("K");
    // A lone character keeps its landing of 0.55 and is not scaled up to 1 as the last character
    // of a longer text is.
    ASSERT_EQ(script.landings(), std::vector<double>{0.55});
    const double at = firstMoment(script, 0, [](const Frame& f) { return f.typed == 1; });
    // Typing starts at 0.3 and lasts 0.7, so the character shows at 0.3 + 0.385 = 0.685. The
    // tolerance is two steps of the scan.
    EXPECT_NEAR(at, 0.3 + 0.55 * 0.7, 2e-6);
    // A lone space lands later.
    ASSERT_EQ(ComposeScript(" ").landings().size(), 1u);
    // The same 1.3 times that a space takes inside a longer text: 0.55 * 1.3.
    EXPECT_DOUBLE_EQ(ComposeScript(" ").landings()[0], 0.715);
}

TEST(ComposeScript, CharactersAreWhatTheUserSees) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t characters;
    };
    // The literal in the last row is split because a hex escape takes in every hex digit that
    // follows, and "b" is one. The stray byte counts as a character of its own, and prefix must
    // give it back unchanged.
    const Case cases[] = {
        {"one family emoji", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
        {"a flag and an accent", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 e\xCC\x81", 3},
        {"ill-formed bytes", "a\xFF" "b", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComposeScript script(c.text);
        EXPECT_EQ(script.characterCount(), c.characters);
        // 5 s is past the end of typing for any length, since typing takes at most 1.5 s.
        EXPECT_EQ(script.frame(5, false).typed, c.characters);
        EXPECT_EQ(script.prefix(c.characters), c.text);
        EXPECT_EQ(script.prefix(0), "");
    }
    const ComposeScript family(cases[0].text);
    // Counted as one character, the emoji appears whole at the moment a single letter would.
    EXPECT_EQ(family.frame(0.3 + 0.55 * 0.7, false).typed, 1u);
    // The accent is a code point of its own, yet a prefix must not cut it from its letter.
    EXPECT_EQ(ComposeScript("e\xCC\x81x").prefix(1), "e\xCC\x81");
}

TEST(ComposeScript, EqualityTakesAllThreeFields) {
    // Each unequal script below differs from this one in a single field, so a comparison that
    // skipped a field would fail on its line.
    const ComposeScript a("Hi there", std::string("a.pdf"), std::string("there"));
    EXPECT_EQ(a, ComposeScript("Hi there", std::string("a.pdf"), std::string("there")));
    EXPECT_NE(a, ComposeScript("Hi there!", std::string("a.pdf"), std::string("there")));
    EXPECT_NE(a, ComposeScript("Hi there", std::nullopt, std::string("there")));
    EXPECT_NE(a, ComposeScript("Hi there", std::string("a.pdf"), std::nullopt));
}

TEST(ComposeScript, ALongTextTypesInOrderAndEndsAtOne) {
    std::string text;
    // Whole sentences of 36 characters are added until 5,000 is reached, which gives 139 of them,
    // 5,004 characters.
    while (text.size() < 5000) {
        text += "Put the Q3 numbers, then: the plan. ";
    }
    const ComposeScript script(text);
    const std::vector<double>& landings = script.landings();
    ASSERT_EQ(landings.size(), text.size());
    EXPECT_TRUE(std::is_sorted(landings.begin(), landings.end()));
    EXPECT_DOUBLE_EQ(landings.back(), 1.0);
    std::size_t last = 0;
    // Typing runs from 0.3 to 1.8 here, so the scan covers the wait before it, all of the typing
    // and some time after. The count may stand still between two samples but must not fall.
    for (double t = 0; t < 2.2; t += 0.01) {
        const std::size_t typed = script.frame(t, false).typed;
        EXPECT_GE(typed, last);
        last = typed;
    }
    EXPECT_EQ(last, text.size());
}

}  // namespace
}  // namespace dorediz::conversation
