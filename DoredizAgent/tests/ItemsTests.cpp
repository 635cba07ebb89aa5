/*
 * Checks how Items turns spoken or stored text into list entries: finding the list in a cue's
 * data, reading an item, splitting speech into sentences, collecting people's names and tidying a
 * phrase. The tests are mostly tables of input and exact expected output, and a trace names the
 * row that failed. No state is shared between them, so a rule can be read from its own table. Many
 * rows hold accents, emoji or combining marks, because the rules work on characters and not on
 * bytes.
 */
#include <gtest/gtest.h>

#include "DoredizAgent/Calls/Items.h"

namespace dorediz::agent {
namespace {

using Collects = CueShape::Collects;

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

// A member named in the task wins, written as data.b or in quotes; a bare word such as "the b
// list" does not count. With no such mention the first list by name is taken, so "a" beats "b"
// although "b" is written first. Only lists directly in the object qualify: one nested under "n"
// is not found, and data.title names a string.
TEST(Items, TheItemListMember) {
    struct Case {
        const char* data;
        std::optional<std::string> task;
        std::optional<std::string> key;
    } cases[] = {
        {R"({"items": [], "title": "x"})", std::nullopt, "items"},
        {R"({"b": [1], "a": [2]})", "Keep data.b up to date", "b"},
        {R"({"b": [1], "a": [2]})", "Keep the list current", "a"},
        {R"({"b": [1], "a": [2]})", std::nullopt, "a"},
        {R"({"b": [1], "a": [2]})", R"(Move items of "b" along)", "b"},
        {R"({"b": [1], "a": [2]})", "the b list, data.a too", "a"},
        {R"({"questions": [], "déjà": []})", "data.déjà", "déjà"},
        {R"({"title": "x", "n": {"list": []}})", "data.title", std::nullopt},
        {R"([["a"]])", std::nullopt, std::nullopt},
        {R"("items")", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(Items::key(json(c.data), c.task), c.key);
    }
}

// A string is its own text, and an object gives its "text" member if that is a string. Anything
// else, {"text": 5} included, falls back to compact JSON with its keys in sorted order.
TEST(Items, TheTextOfAnItem) {
    struct Case {
        const char* item;
        const char* text;
    } cases[] = {
        {R"("Budget")", "Budget"},
        {R"({"text": "Hiring", "state": "todo"})", "Hiring"},
        {R"({"title": "x/y", "state": "todo", "n": 2})", R"({"n":2,"state":"todo","title":"x/y"})"},
        {R"({"text": 5})", R"({"text":5})"},
        {"12.5", "12.5"},
        {"null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(Items::text(json(c.item)), c.text);
    }
}

// A sentence ends at a full stop, question mark or exclamation mark followed by one space and then
// a capital letter or an opening quote. So "2.0", "out.Next", a small letter, two spaces or an
// emoji after the mark do not split the text.
TEST(Items, Sentences) {
    using List = std::vector<std::string>;
    struct Case {
        const char* text;
        List sentences;
    } cases[] = {
        {"  We ship Friday. Then we rest!  ", {"We ship Friday.", "Then we rest!"}},
        {"Is it done? yes it is.", {"Is it done? yes it is."}},
        {"He said. \"Fine.\" Ok? “Sure” Übrigens gut. Émile came",
         {"He said.", "\"Fine.\" Ok?", "“Sure” Übrigens gut.", "Émile came"}},
        {"Version 2.0 is out.Next", {"Version 2.0 is out.Next"}},
        {"Done.  Two spaces. 🎉 Party", {"Done.  Two spaces. 🎉 Party"}},
        {"Wait... Really", {"Wait...", "Really"}},
        {"End.", {"End."}},
        {"     ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Items::sentences(c.text), c.sentences);
    }
}

// A name is a capital followed by at least one small letter, so "A", "OK" and "ALEX" are out, and
// so is "Jean-Paul" with its second capital, while "Jean-paul" stays. The user's first name leads
// the list, repeats are dropped, and "So" and "Monday" are known not to be names.
TEST(Items, NamesOfPeople) {
    using List = std::vector<std::string>;
    auto lines = [](std::vector<std::string> texts) {
        std::vector<TranscriptLine> out;
        for (auto& t : texts) {
            out.emplace_back("id", 0, 1, Speaker::them, std::move(t));
        }
        return out;
    };
    struct Case {
        const char* user;
        std::vector<std::string> texts;
        List names;
    } cases[] = {
        {"Maria Lopez", {"Thanks Ana, and Bob too"}, {"Maria", "Ana", "Bob"}},
        {"the user", {"Hello Ana"}, {"Ana"}},
        {" , Zoë Ärnström", {"Zoë met Łukasz and Øyvind"}, {"Zoë", "Łukasz", "Øyvind"}},
        {"", {"So on Monday Ana said OK to Jean-paul"}, {"Ana", "Jean-paul"}},
        {"", {"Jean-Paul, O'Brien and I"}, {}},
        {"", {"A B Al"}, {"Al"}},
        {"", {"Ana🎉Bo said Ana again", "Ana"}, {"Ana", "Bo"}},
        {"", {"Zoe\u0308 came"}, {"Zoe\u0308"}},
        {"", {"ALEX and Sam2 and Mc"}, {"Sam", "Mc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user + (" / " + c.texts.front()));
        const auto l = lines(c.texts);
        EXPECT_EQ(Items::names(c.user, l), c.names);
    }

    // The 25th distinct name is dropped.
    std::string many;
    List expected;
    for (int i = 0; i < 30; ++i) {
        std::string name = "Na";
        // Two letters are needed for 30 distinct names, as one gives only 26: number 0 is "Naaa"
        // and number 26 "Naab".
        name += static_cast<char>('a' + i % 26);
        name += static_cast<char>('a' + i / 26);
        many += name + " ";
        if (expected.size() < 24) {
            expected.push_back(name);
        }
    }
    const auto l = lines({many});
    EXPECT_EQ(Items::names("", l), expected);
    // These sizes change with the word lists, so adding or removing a word means changing the
    // number here too.
    EXPECT_EQ(Items::notNames().size(), 118u);
    EXPECT_EQ(Items::openingWords().size(), 29u);
    EXPECT_EQ(Items::commitmentOpenings().size(), 14u);
}

TEST(Items, CleaningASpokenPhrase) {
    struct Case {
        const char* text;
        Collects kind;
        const char* item;
    } cases[] = {
        {"um, so we need an umbrella", Collects::points, "We need an umbrella"},
        {"the UH,   budget Um is fine", Collects::points, "The budget is fine"},
        {"yum and uhm stay", Collects::points, "Yum and uhm stay"},
        {"okay, so, well. now the plan", Collects::points, "The plan"},
        {"solar panels", Collects::points, "Solar panels"},
        {"okay", Collects::points, "Okay"},
        {"And! Then: the rest", Collects::points, "Then: the rest"},
        {"I'll send the deck?", Collects::commitments, "Send the deck"},
        {"I'll send the deck?", Collects::questions, "I'll send the deck?"},
        {"so can you check the numbers?", Collects::commitments, "Check the numbers"},
        {"someone should call Ana", Collects::commitments, "Call Ana"},
        {"  - ; ship it , -", Collects::points, "Ship it"},
        {"\t ßig deal", Collects::points, "SSig deal"},
        {"éclair time", Collects::points, "Éclair time"},
        {"🎉 party", Collects::points, "🎉 party"},
        {"line one\nline two", Collects::points, "Line one\nline two"},
        {"", Collects::points, ""},
        {"um", Collects::points, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Items::clean(c.text, c.kind), c.item);
    }
}

TEST(Items, ALongPhraseIsCutAtAWordWithinTheCharacterLimit) {
    std::string phrase;
    for (int i = 0; i < 20; ++i) {
        // Each round adds 8 characters and a space. Seventeen rounds take 153 of the 160, leaving
        // 7 for a word of 8, so the 18th goes. Counted in bytes, a round takes 13 and only 12
        // words would fit.
        phrase += "wörd🎉abc ";  // 9 characters each, with a non-ASCII letter and an emoji
    }
    phrase += "end";
    const std::string item = Items::clean(phrase, Collects::points);
    // 160 characters hold 17 whole words and a part of the 18th, which is dropped.
    std::string expected = "Wörd🎉abc";
    for (int i = 1; i < 17; ++i) {
        expected += " wörd🎉abc";
    }
    EXPECT_EQ(item, expected + "…");

    // A run of openings is stripped in one pass and the result is empty.
    std::string openings;
    // Makes 80,000 characters of openings. The plan after them survives whole and without an
    // ellipsis, so the length limit applies to what is left after stripping, not to the raw
    // phrase.
    for (int i = 0; i < 20000; ++i) {
        openings += "ok, ";
    }
    EXPECT_EQ(Items::clean(openings + "the plan", Collects::points), "The plan");
}

}  // namespace
}  // namespace dorediz::agent
