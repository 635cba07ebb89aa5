#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/EarlyLines.h"
#include "platform/system/Clock.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using Edit = EarlyLines::Edit;

const EarlyLines::WallTime t0{platform::ManualClock::defaultStart};

// The appended lines' texts and times, in order; fails on any revise.
struct Published {
    std::string text;
    double start;
    double end;
    friend bool operator==(const Published&, const Published&) = default;
};
std::vector<Published> published(const std::vector<Edit>& edits) {
    std::vector<Published> out;
    for (const auto& e : edits) {
        const auto* a = e.asAppend();
        EXPECT_TRUE(a);
        if (a) {
            EXPECT_TRUE(platform::isUuidText(a->line.id)) << a->line.id;
            out.push_back({a->line.text, a->line.start, a->line.end});
        }
    }
    return out;
}

std::string idOf(const Edit& edit) {
    return edit.asAppend() ? edit.asAppend()->line.id : edit.asRevise()->id;
}

TEST(EarlyLines, WordsSplitAtEveryKindOfWhiteSpaceAndKeepCase) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"  hello   world ", {"hello", "world"}},
        {"", {}},
        {" \t\n ", {}},
        {"One\tTwo\nThree\u00A0Four\u2028Five\u3000Six", {"One", "Two", "Three", "Four", "Five", "Six"}},
        {"Don't-stop, NOW.", {"Don't-stop,", "NOW."}},
        {"ab\xff" "cd ef", {"ab\xff" "cd", "ef"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EarlyLines::words(c.text), c.words);
    }
}

TEST(EarlyLines, PartialsAreCutAtSentenceEndsButNeverAtTheirLastWord) {
    struct Partial {
        std::string text;
        double start;
        double end;
    };
    struct Case {
        const char* what;
        std::vector<Partial> partials;
        std::vector<Published> lines;
        bool waiting;
    } cases[] = {
        {"a sentence and the next one's start",
         {{"We", 0, 0.4}, {"We are done.", 0, 1.2}, {"We are done. Next item is", 0, 2.5}},
         {{"We are done.", 0, 1.2}},
         true},
        {"a sentence end as the last word waits",
         {{"We are", 0, 0.5}, {"We are done.", 0, 1.2}},
         {},
         true},
        {"quotes are stripped before the full stop is seen",
         {{"He said 'yes.' Then", 4, 5}},
         {{"He said 'yes.'", 4, 5}},
         true},
        {"every sentence end and every closer",
         {{"One. Two? Three! Four\u2026 \u201CFive.\u201D (Six.) [Seven!] \"Eight?\" end", 1, 3}},
         {{"One.", 1, 3},
          {"Two?", 3, 3},
          {"Three!", 3, 3},
          {"Four\u2026", 3, 3},
          {"\u201CFive.\u201D", 3, 3},
          {"(Six.)", 3, 3},
          {"[Seven!]", 3, 3},
          {"\"Eight?\"", 3, 3}},
         true},
        {"closers alone and other marks are no sentence end",
         {{"Well \") then; no, 'yes'\u2019 maybe", 0, 2}},
         {},
         true},
        {"a later start than end is heard at the start",
         {{"Yes. and", 7, 6}},
         {{"Yes.", 7, 7}},
         true},
        {"a partial that takes published words back publishes nothing until it grows again",
         {{"One. Two three", 0, 1}, {"", 0, 1.5}, {"One. Two. Three", 0, 2}},
         {{"One.", 0, 1}, {"Two.", 1, 2}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EarlyLines early;
        std::vector<Edit> edits;
        for (const auto& p : c.partials) {
            for (auto& e : early.partial(p.text, p.start, p.end, Speaker::them, t0)) {
                edits.push_back(std::move(e));
            }
        }
        EXPECT_EQ(published(edits), c.lines);
        EXPECT_EQ(early.isWaiting(), c.waiting);
        for (const auto& e : edits) {
            EXPECT_EQ(e.asAppend()->line.speaker, Speaker::them);
            EXPECT_FALSE(e.asAppend()->line.label);
        }
    }
}

TEST(EarlyLines, EachWordPositionKeepsTheTimeItWasFirstHeard) {
    EarlyLines early;
    early.partial("So", 10, 10.3, Speaker::you, t0);
    early.partial("So about", 10, 10.6, Speaker::you, t0);
    early.partial("So about the budget", 10, 11.1, Speaker::you, t0);
    early.partial("So about", 10, 11.4, Speaker::you, t0);
    early.partial("So about this plan", 10, 11.9, Speaker::you, t0);
    const auto& turn = early.turns().at(10);
    EXPECT_EQ(turn.heard, (std::vector<double>{10.3, 10.6, 11.9, 11.9}));
    EXPECT_EQ(turn.words, (std::vector<std::string>{"So", "about", "this", "plan"}));
    EXPECT_EQ(turn.speaker, Speaker::you);
    EXPECT_EQ(early.partialStart(), 10);
}

TEST(EarlyLines, APauseSettlesTheWordsAndARepeatedPartialDoesNotRestartIt) {
    EarlyLines early;
    EXPECT_FALSE(early.isWaiting());
    early.partial("So", 0, 0.3, Speaker::you, t0);
    early.partial("So about the budget", 0, 1.1, Speaker::you, t0 + 300ms);
    early.partial("So about the budget", 0, 1.4, Speaker::you, t0 + 900ms);
    EXPECT_TRUE(early.isWaiting());
    EXPECT_TRUE(early.tick(t0 + 1000ms).empty());  // 0.7 s since the words changed
    const auto edits = early.tick(t0 + 1100ms);
    EXPECT_EQ(published(edits), (std::vector<Published>{{"So about the budget", 0, 1.1}}));
    EXPECT_FALSE(early.isWaiting());
    EXPECT_TRUE(early.tick(t0 + 5s).empty());
    // A clock that went back settles nothing.
    early.partial("So about the budget now", 0, 2, Speaker::you, t0 + 6s);
    EXPECT_TRUE(early.tick(t0 + 2s).empty());
    EXPECT_EQ(published(early.tick(t0 + 6800ms)),
              (std::vector<Published>{{"now", 1.1, 2}}));
}

TEST(EarlyLines, TickSettlesTurnsInOrderOfTheirStart) {
    EarlyLines early;
    early.partial("later words here", 8, 9, Speaker::them, t0);
    early.partial("earlier words", 2, 3, Speaker::them, t0);
    early.partial("still talking", 12, 13, Speaker::them, t0 + 500ms);
    EXPECT_EQ(published(early.tick(t0 + 900ms)),
              (std::vector<Published>{{"earlier words", 2, 3}, {"later words here", 8, 9}}));
    EXPECT_TRUE(early.isWaiting());
}

TEST(EarlyLines, AFinalRevisesTheEarlyLinesWordByWordAndAppendsTheRest) {
    // Early lines of 3 and 4 words.
    auto start = [] {
        EarlyLines early;
        early.partial("one two three. four five six", 5, 6, Speaker::you, t0);
        early.partial("one two three. four five six seven", 5, 7, Speaker::you, t0);
        early.tick(t0 + 1s);
        return early;
    };
    {
        const auto turn = start().turns().at(5);
        ASSERT_EQ(turn.lines.size(), 2u);
        EXPECT_EQ(turn.lines[0].count, 3u);
        EXPECT_EQ(turn.lines[1].count, 4u);
        EXPECT_EQ(turn.next, 7);
    }
    const std::optional<std::string> label = "Ana";
    struct Case {
        std::string text;
        std::vector<std::optional<std::string>> revised;
        std::optional<std::string> rest;
    } cases[] = {
        {"One, two, three. Four five six seven. Eight nine.",
         {"One, two, three.", "Four five six seven."},
         "Eight nine."},
        {"One two three four five", {"One two three", "four five"}, std::nullopt},
        {"One two", {"One two", std::nullopt}, std::nullopt},
        {"  ", {std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto early = start();
        const auto lines = early.turns().at(5).lines;
        // The final names another speaker: the turn's own holds.
        const auto edits = early.final(c.text, 5, 8.5, label, Speaker::them);
        ASSERT_EQ(edits.size(), c.revised.size() + (c.rest ? 1 : 0));
        for (std::size_t i = 0; i < c.revised.size(); ++i) {
            EXPECT_EQ(edits[i], Edit::revise(lines[i].id, c.revised[i], label));
        }
        if (c.rest) {
            const auto* a = edits.back().asAppend();
            ASSERT_TRUE(a);
            EXPECT_TRUE(platform::isUuidText(a->line.id));
            EXPECT_EQ(a->line, TranscriptLine(a->line.id, 7, 8.5, Speaker::you, *c.rest, label));
        }
        EXPECT_TRUE(early.turns().empty());
        EXPECT_FALSE(early.partialStart());
    }
}

TEST(EarlyLines, AFinalWithoutEarlyLinesIsOneLineOrNothing) {
    struct Case {
        const char* what;
        std::string partial;  // "" for none
        std::string text;
        double start;
        double end;
        std::optional<Published> line;
    } cases[] = {
        {"no partials", "", "  hello   world ", 3, 4.5, Published{"hello world", 3, 4.5}},
        {"an end before the start", "", "hello", 3, 2, Published{"hello", 3, 3}},
        {"partials without a published line", "hello wor", "hello world", 3, 4,
         Published{"hello world", 3, 4}},
        {"no words, no partials", "", "   ", 3, 4, std::nullopt},
        {"no words after partials", "hello wor", "", 3, 4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EarlyLines early;
        if (!c.partial.empty()) {
            early.partial(c.partial, 3, 3.5, Speaker::you, t0);
        }
        const auto edits = early.final(c.text, c.start, c.end, "guest", Speaker::them);
        if (!c.line) {
            EXPECT_TRUE(edits.empty());
        } else {
            EXPECT_EQ(published(edits), std::vector<Published>{*c.line});
            ASSERT_EQ(edits.size(), 1u);
            EXPECT_EQ(edits[0].asAppend()->line.speaker, Speaker::them);
            EXPECT_EQ(edits[0].asAppend()->line.label, "guest");
        }
        EXPECT_TRUE(early.turns().empty());
        EXPECT_FALSE(early.isWaiting());
    }
}

TEST(EarlyLines, AFinalFindsItsTurnByItsOwnStartOrByTheLatestPartial) {
    for (const bool follow : {true, false}) {
        SCOPED_TRACE(follow);
        EarlyLines early(follow);
        EXPECT_EQ(early.finalsFollowPartials(), follow);
        const auto first = early.partial("Right. and", 3.0, 4.0, Speaker::them, t0);
        ASSERT_EQ(first.size(), 1u);
        const auto edits = early.final("Right and so", 3.2, 4.5, std::nullopt, Speaker::them);
        if (follow) {
            ASSERT_EQ(edits.size(), 2u);
            EXPECT_EQ(edits[0], Edit::revise(idOf(first[0]), "Right", std::nullopt));
            EXPECT_EQ(published({edits[1]}), (std::vector<Published>{{"and so", 4.0, 4.5}}));
            EXPECT_TRUE(early.turns().empty());
        } else {
            // A new line of the whole utterance; the partials' turn waits for its own final.
            EXPECT_EQ(published(edits), (std::vector<Published>{{"Right and so", 3.2, 4.5}}));
            EXPECT_EQ(early.turns().count(3.0), 1u);
            EXPECT_TRUE(early.isWaiting());
        }
    }
}

TEST(EarlyLines, AFinalAfterAnotherFinalDoesNotFollowAStalePartial) {
    EarlyLines early(/*finalsFollowPartials=*/true);
    const auto first = early.partial("First. one", 1, 2, Speaker::you, t0);
    const auto second = early.partial("Second. two", 6, 7, Speaker::you, t0);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(early.final("Second two", 6, 7, std::nullopt, Speaker::you)[0],
              Edit::revise(idOf(second[0]), "Second", std::nullopt));
    // No partial since: this final goes by its own start.
    EXPECT_EQ(early.final("First one", 1, 2, std::nullopt, Speaker::you)[0],
              Edit::revise(idOf(first[0]), "First", std::nullopt));
    EXPECT_TRUE(early.turns().empty());
}

TEST(EarlyLines, NaNTimesKeepOneTurnAndNeverLeakIntoLineEnds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EarlyLines early;
    early.partial("Broken clock. still", nan, 2.0, Speaker::you, t0);
    early.partial("Broken clock. still here", nan, nan, Speaker::you, t0);
    early.partial("A good one", 1.0, nan, Speaker::you, t0);
    ASSERT_EQ(early.turns().size(), 2u);
    EXPECT_EQ(early.turns().begin()->first, 1.0);  // numbers first
    EXPECT_EQ(early.turns().begin()->second.heard, (std::vector<double>(3, 1.0)));
    const auto edits = early.final("Broken clock still here", nan, 3.0, std::nullopt,
                                   Speaker::you);
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_TRUE(edits[0].asRevise());
    const auto& rest = edits[1].asAppend()->line;
    EXPECT_EQ(rest.text, "still here");
    EXPECT_EQ(rest.start, 2.0);
    EXPECT_EQ(rest.end, 3.0);
    EXPECT_EQ(early.turns().size(), 1u);
}

TEST(EarlyLines, NewLinesGetFreshIdentifiers) {
    EarlyLines early;
    std::set<std::string> ids;
    for (const auto& e : early.partial("A. B. C. D. E", 0, 1, Speaker::you, t0)) {
        ids.insert(idOf(e));
    }
    for (const auto& e : early.final("A B C D E F", 0, 1, std::nullopt, Speaker::you)) {
        ids.insert(idOf(e));
    }
    EXPECT_EQ(ids.size(), 5u);  // four early lines, one appended rest
}

TEST(EarlyLines, APartialWithManySentencesIsCutInOnePass) {
    // A recogniser that hears "no." 20,000 times in one utterance.
    std::string text;
    for (int i = 0; i < 20'000; ++i) {
        text += "no. ";
    }
    text += "yes";
    EarlyLines early;
    const auto edits = early.partial(text, 0, 600, Speaker::them, t0);
    EXPECT_EQ(edits.size(), 20'000u);
    EXPECT_EQ(early.turns().at(0).settled, 20'000u);
    EXPECT_EQ(early.final(text, 0, 600, std::nullopt, Speaker::them).size(), 20'001u);
}

}  // namespace
}  // namespace dorediz::agent
