// A model's card list checked against the words and figures of the file it comes
// from, and the card cues rendered in the file's look.
#include <gtest/gtest.h>

#include "DoredizAgent/Decks/DeckCards.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"

namespace dorediz::agent {
namespace {

// Runs the card checks and the card markup on decks built in memory, with no renderer and no deck
// file. The small builders at the top make slides, pictures and specs; the check tests feed these
// to DeckCards::check or checkCard and compare the refusals word for word and in order. Tests for
// figures, tokens and pruning pin down the helpers those checks rest on. The HTML tests compare
// markup and style text, then pass it to Workspace::validateHTML, the workspace's own gate for a
// cue.
DeckExtract::Element textElement(std::int64_t id, std::vector<std::string> paragraphs,
                                 DeckExtract::Box box = {100, 100, 800, 100}) {
    std::vector<DeckExtract::Paragraph> ps;
    for (std::string& p : paragraphs) {
        DeckExtract::Run run;
        run.text = std::move(p);
        ps.push_back({{std::move(run)}});
    }
    return {id, box, std::move(ps)};
}

// The id an expectation uses is built from the slide's number and this one: pictureElement(3) on
// slide 2 is s2e3.
DeckExtract::Element pictureElement(std::int64_t id, std::string path,
                                    DeckExtract::Box box = {1200, 100, 64, 64},
                                    std::string description = {}) {
    return {id, box, DeckExtract::Element::Picture{std::move(path), std::move(description)}};
}

// Empty notes matter here: a card made from such a slide has to bring drafted notes of its own,
// unless it is hidden.
DeckExtract::Slide slide(std::int64_t number, std::vector<DeckExtract::Element> elements,
                         std::string notes = {}) {
    DeckExtract::Slide s;
    s.number = number;
    s.elements = std::move(elements);
    s.notes = std::move(notes);
    return s;
}

// Slide 1: revenue figures; slide 2: a team with photos and icons; slide 3: German;
// slide 4: Japanese; slide 5: notes in the file; slide 6: nothing but a title.
DeckExtract fixtureDeck() {
    // The cases quote these words, figures and ids, so an edit here can turn an accepted card into
    // a refused one. Slide 5 is the one with notes in the file, which lets a card made from it
    // carry notes that are not drafted.
    DeckExtract deck;
    deck.slides = {
        slide(1, {textElement(2, {"Revenue grew to 4,180,000 in Q3", "Growth and margin up 12%"}),
          pictureElement(3, "ppt/media/chart.png", {900, 300, 400, 300}, "Revenue chart")},
         ""),
        slide(2, {textElement(2, {"Our team: Ana Lima, CEO", "Ben Okafor, CTO"}),
          pictureElement(3, "ppt/media/ana.jpg"), pictureElement(4, "ppt/media/ben.jpg")},
         ""),
        slide(3, {textElement(2, {"Umsatz wächst um 2 500 Stück", "Größere Märkte"})}, ""),
        slide(4, {textElement(2, {"売上高は増加", "新しい市場"})}, ""),
        slide(5, {textElement(2, {"Roadmap for next year"})}, "Say the roadmap."),
        slide(6, {textElement(2, {"Thanks"})}, ""),
    };
    return deck;
}

// "Draft." counts as the first word, so the loop starts at 1: draft(40) is "Draft." and 39 times
// "word", exactly the minimum. For 0 the result is still "Draft.". It holds no digits, so a case
// gets no refusal about figures from it.
std::string draft(std::size_t words) {
    std::string out = "Draft.";
    for (std::size_t i = 1; i < words; ++i) {
        out += " word";
    }
    return out;
}

JSONValue json(std::string_view text) { return JSONValue::parse(text); }

// The slides are pasted in unquoted, so a case can hand over an array or a JSON string. `extra`
// goes in front and has to end in a comma, as in "logo": "s9e9", .
JSONValue specWith(const std::string& slides, const std::string& extra = "") {
    return json("{" + extra + "\"slides\": " + slides + "}");
}

// One slide made from slide 1 with fine notes; `card` is its card's JSON.
std::string oneSlide(const std::string& card, const std::string& more = "") {
    // `more` lands right behind the card, inside the slide's object.
    return R"([{"from": [1], "title": "Revenue", "notes": ")" + draft(40) + R"(", "card": )" +
           card + more + "}]";
}

TEST(DeckCardsCheck, RefusalsAreTheModelFacingSentences) {
    const DeckExtract deck = fixtureDeck();
    // Passes the card checks against slide 1, so a case that uses it is refused for what surrounds
    // the card.
    const std::string fine = R"({"type": "statement", "title": "Revenue grew"})";
    const std::string notes40 = draft(40);
    struct Case {
        std::string name;
        JSONValue spec;
        // Compared as a whole list, so a refusal that is missing, added or out of order fails the
        // case.
        std::vector<std::string> refusals;
    };
    // With a wrong `from` the empty card is not checked at all, just the notes. Marks do not count
    // towards a length: the long title is 75 characters without its "[[". Items over the limit are
    // not read, so "bogus" in the fourth number goes unreported. In the notes, 4.1M is 80,000 away
    // from 4,180,000, more than the 45,980 allowed, while 4.15M is 30,000 away and passes; 99% is
    // left alone because it stands in brackets. A slide without a title is named by its number
    // alone.
    const std::vector<Case> cases = {
        {"no slides", json(R"({"logo": "s2e3"})"),
         {"slides lists the deck's slides, each with its card."}},
        {"slides text that is not JSON", specWith(R"("[{oops")"),
         {"slides lists the deck's slides, each with its card."}},
        {"empty slides", specWith("[]"), {"slides lists the deck's slides, each with its card."}},
        {"unknown logo", specWith(oneSlide(fine), R"("logo": "s9e9", )"),
         {"logo: no picture s9e9 in the brief."}},
        {"a logo is looked up as given", specWith(oneSlide(fine), R"("logo": " s2e3", )"),
         {"logo: no picture  s2e3 in the brief."}},
        {"from outside the file", specWith(R"([{"from": [7], "title": "X", "card": {}}])"),
         {"slide 1 (X): from names the file's slides this card comes from, 1 to 6.",
          "slide 1 (X): notes start \"Draft.\": the founder's talking points, a minute spoken."}},
        {"card type with a capital", specWith(oneSlide(R"({"type": "Rows", "title": "x"})")),
         {"slide 1 (Revenue): card type is one of statement, rows, steps, people, numbers, "
          "picture, quotes."}},
        {"title missing and text not text",
         specWith(oneSlide(R"({"type": "statement", "kicker": 4})")),
         {"slide 1 (Revenue): statement needs title.", "slide 1 (Revenue): kicker is text."}},
        {"title too long, unclosed and invented",
         specWith(oneSlide(
             R"({"type": "statement", "title": "[[Revenue grew and grew and grew and grew and grew and grew and grew and grew"})")),
         {"slide 1 (Revenue): title is 75 characters, at most 70: cut words.",
          "slide 1 (Revenue): title has an unclosed [[ ]] or __ __."}},
        {"template text", specWith(oneSlide(R"({"type": "statement", "title": "Lorem ipsum"})")),
         {"slide 1 (Revenue): title has template text (Lorem ipsum); it never goes on camera.",
          "slide 1 (Revenue): title has words that are not on the file's slide 1: ipsum, lorem. "
          "Copy the file's words and shorten by deleting."}},
        {"empty brackets", specWith(oneSlide(R"({"type": "statement", "title": "Revenue [ ]"})")),
         {"slide 1 (Revenue): title has template text (Revenue [ ]); it never goes on camera."}},
        {"foreign words", specWith(oneSlide(R"({"type": "statement", "title": "Revenue doubled"})")),
         {"slide 1 (Revenue): title has words that are not on the file's slide 1: doubled. Copy "
          "the file's words and shorten by deleting."}},
        {"picture card without picture",
         specWith(oneSlide(R"({"type": "picture", "title": "Revenue"})")),
         {"slide 1 (Revenue): picture needs picture."}},
        {"picture of another slide and an unknown one",
         specWith(oneSlide(R"({"type": "statement", "title": "Revenue", "picture": "s2e3"})") +
                  "", ""),
         {"slide 1 (Revenue): s2e3 is on the file's slide 2, not on this card's slides."}},
        {"a text element is no picture",
         specWith(oneSlide(R"({"type": "picture", "title": "Revenue", "picture": "s1e2"})")),
         {"slide 1 (Revenue): no picture s1e2 in the brief."}},
        {"empty list", specWith(oneSlide(R"({"type": "rows", "title": "Revenue", "rows": []})")),
         {"slide 1 (Revenue): rows needs rows."}},
        {"four numbers, only three checked",
         specWith(oneSlide(
             R"({"type": "numbers", "title": "Revenue", "numbers": [{"value": "12%", "label": "margin"}, {"value": "4,180,000", "label": "revenue"}, {"value": "Q3"}, {"value": "bogus", "label": "x"}]})")),
         {"slide 1 (Revenue): 4 numbers, at most 3: keep the ones the story needs and name the "
          "rest in the notes.",
          "slide 1 (Revenue): numbers needs label."}},
        {"people need photos",
         json(R"({"slides": [{"from": 2, "title": "Team", "notes": ")" + notes40 +
              R"(", "card": {"type": "people", "title": "Our team", "people": [{"name": "Ana Lima", "role": "CEO", "photo": "s2e3"}, {"name": "Ben Okafor"}]}}]})"),
         {"slide 1 (Team): people needs photo."}},
        {"quote too long",
         specWith(oneSlide(R"({"type": "quotes", "title": "Revenue", "quotes": [{"text": ")" +
                           std::string(151, 'a') + R"("}]})")),
         {"slide 1 (Revenue): text is 151 characters, at most 150: cut words.",
          "slide 1 (Revenue): text has words that are not on the file's slide 1: " +
              std::string(151, 'a') + ". Copy the file's words and shorten by deleting."}},
        {"drafted notes one word short",
         json(R"({"slides": [{"from": [1], "title": "R", "notes": ")" + draft(39) +
              R"(", "card": )" + fine + "}]}"),
         {"slide 1 (R): notes are 39 words, at least 40: about a minute spoken."}},
        {"notes that are not drafted",
         json(R"({"slides": [{"from": [1], "title": "R", "notes": "Say hi", "card": )" + fine +
              "}]}"),
         {"slide 1 (R): notes start \"Draft.\": the founder's talking points, a minute spoken."}},
        {"figures the deck lacks",
         json(R"({"slides": [{"from": [1], "title": "R", "notes": ")" + notes40 +
              R"( 4.1M and 7 and [99%] and 4.15M, 12 or Q3", "card": )" + fine + "}]}"),
         {"slide 1 (R): the notes say 4.1M, 7, which the deck does not: use the deck's "
          "numbers, or put the founder's in [brackets]."}},
        {"five backups, two from one slide",
         json(R"({"slides": [)"
              R"({"from": [6], "title": "T", "notes": ")" + notes40 + R"(", "card": {"type": "statement", "title": "Thanks"}},)"
              R"({"from": [1], "hidden": true, "card": {"type": "statement", "title": "Revenue"}},)"
              R"({"from": [1], "hidden": true, "card": {"type": "statement", "title": "Revenue"}},)"
              R"({"from": [2], "hidden": true, "card": {"type": "statement", "title": "Our team"}},)"
              R"({"from": [3], "hidden": true, "card": {"type": "statement", "title": "Umsatz"}},)"
              R"({"from": [4], "hidden": true, "card": {"type": "statement", "title": "新しい市場"}}]})"),
         {"5 backups, at most 4: keep what investors will ask about; say a trimmed list in the "
          "notes.",
          "2 backups from the file's slide 1: one backup per slide of the file."}},
        {"every slide a backup",
         json(R"({"slides": [{"from": [1], "hidden": true, "card": {"type": "statement", "title": "Lorem"}}]})"),
         {"slide 1: title has template text (Lorem); it never goes on camera.",
          "slide 1: title has words that are not on the file's slide 1: lorem. Copy the file's "
          "words and shorten by deleting.",
          "Every slide is a backup: put the slides the user talks to on camera."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a DeckText the words come from the deck's elements alone.
        const DeckCards::Checked checked = DeckCards::check(c.spec, deck, nullptr);
        // One refusal is enough to withhold the whole spec; a caller gets a spec or reasons, not a
        // partly accepted list.
        EXPECT_FALSE(checked.spec);
        EXPECT_EQ(checked.refusals, c.refusals);
    }
}

TEST(DeckCardsCheck, AnAcceptedSpecKeepsTheSlidesPrunedAndInOrder) {
    const DeckExtract deck = fixtureDeck();
    // The extract knows just "Thanks" on slide 6. The title "Thanks for listening" passes because
    // the words of this second reading of the file count as well.
    DeckText text;
    DeckText::Slide plain;
    plain.number = 6;
    plain.lines = {"Thanks for listening, friends"};
    text.slides = {plain};
    // JSON packed into strings twice over: `slides` is a string that holds the array, and the
    // first slide's `card` is a string inside that string. Both have to be unpacked before
    // checking. The last slide's "Say it" is no draft, but it is accepted because the file's slide
    // 5 has notes.
    const JSONValue spec = json(R"({"logo": "s2e3", "slides": ")" +
                                std::string(R"([{\"from\": [1, 2.9], \"title\": \"[[Q3]] results\", \"notes\": \")") +
                                draft(40) +
                                R"(\", \"card\": \"{\\\"type\\\": \\\"rows\\\", \\\"title\\\": \\\"Revenue grew\\\", \\\"kicker\\\": \\\"  \\\", \\\"rows\\\": [{\\\"text\\\": \\\"Ana Lima, CEO\\\", \\\"icon\\\": \\\"s2e3\\\"}]}\"}, {\"from\": 6, \"hidden\": true, \"card\": {\"type\": \"statement\", \"title\": \"Thanks for listening\", \"foot\": []}}, {\"from\": [5], \"title\": \"Roadmap\", \"notes\": \"Say it\", \"card\": {\"type\": \"statement\", \"title\": \"Roadmap\"}}])"
                                R"("})");
    const DeckCards::Checked checked = DeckCards::check(spec, deck, &text);
    // On failure the first refusal is printed; the test for an empty list keeps the message itself
    // from reading past the end.
    ASSERT_TRUE(checked.spec) << (checked.refusals.empty() ? "" : checked.refusals[0]);
    EXPECT_TRUE(checked.refusals.empty());
    EXPECT_EQ(checked.spec->logo, "s2e3");
    ASSERT_EQ(checked.spec->slides.size(), 3u);
    const DeckCards::Slide& first = checked.spec->slides[0];
    // The fraction in 2.9 is cut off, not rounded, which gives slide 2. The icon s2e3 and the name
    // Ana Lima are then allowed, since both are on that slide.
    EXPECT_EQ(first.from, (std::vector<std::int64_t>{1, 2}));
    // The marks are taken out of the slide's title. Its word "results" is not in the file, and
    // that is accepted: the rule about copied words applies to the text on the card.
    EXPECT_EQ(first.title, "Q3 results");
    EXPECT_EQ(first.type(), "rows");
    // The kicker of two spaces is gone, so a renderer does not have to tell a blank field from a
    // missing one. On the next slide the empty `foot` list goes the same way.
    EXPECT_EQ(first.card, json(R"({"type": "rows", "title": "Revenue grew", "rows": [{"text": "Ana Lima, CEO", "icon": "s2e3"}]})"));
    EXPECT_EQ(checked.spec->slides[1].card, json(R"({"type": "statement", "title": "Thanks for listening"})"));
    EXPECT_EQ(checked.spec->onCamera().size(), 2u);
    ASSERT_EQ(checked.spec->backups().size(), 1u);
    // A bare 6 in `from` is read like [6]. The hidden slide counts as a backup, so the two others
    // make up the slides on camera.
    EXPECT_EQ(checked.spec->backups()[0].from, (std::vector<std::int64_t>{6}));
}

TEST(DeckCardsCheck, WordsOfGermanAndJapaneseSlidesPassWhenCopied) {
    const DeckExtract deck = fixtureDeck();
    struct Case {
        std::int64_t from;
        std::string title;
        std::vector<std::string> problems;
    };
    // Words are compared without regard to case or to how thousands are grouped, so 2500 matches
    // "2 500" and "4 180 000" matches 4,180,000. A figure written differently is no copy: 4.18M is
    // refused although its value is the same. "&" and "vs" pass although slide 1 has neither.
    const std::vector<Case> cases = {
        {3, "Umsatz wächst um 2500 Stück", {}},
        {3, "UMSATZ WÄCHST", {}},
        {3, "Größere Märkte wachsen",
         {"p: title has words that are not on the file's slide 3: wachsen. Copy the file's words "
          "and shorten by deleting."}},
        {4, "売上高は増加", {}},
        {4, "新しい市場", {}},
        {4, "売上高は減少",
         {"p: title has words that are not on the file's slide 4: 売上高は減少. Copy the file's "
          "words and shorten by deleting."}},
        {1, "Revenue grew 4.18M", {"p: title has words that are not on the file's slide 1: "
                                   "4.18m. Copy the file's words and shorten by deleting."}},
        {1, "Revenue grew to 4 180 000", {}},
        {1, "Growth & margin vs revenue", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Built as a value instead of parsed text, so a title needs no JSON escaping.
        const JSONValue card = JSONValue(JSONValue::Object{{"type", "statement"}, {"title", c.title}});
        EXPECT_EQ(DeckCards::checkCard(card, "p", {c.from}, deck, nullptr), c.problems);
    }
}

TEST(DeckCardsFigures, NumbersWithSeparatorsAndUnits) {
    struct Case {
        std::string text;
        std::vector<DeckCards::Figure> figures;
    };
    // A comma before three digits groups thousands, before one digit it is a decimal point:
    // "4,180,000" is 4180000 and "1,5 k" is 1500. No-break and narrow spaces group as well. Units
    // multiply, up to "2g" as 2e9. A percent sign is left out of the figure, so "12%" and "12" are
    // equal.
    const std::vector<Case> cases = {
        {"4.2M users", {{"4.2M", 4.2e6}}},
        {"4,180,000 and 1,5 k", {{"4,180,000", 4180000}, {"1,5 k", 1500}}},
        {"2\u00A0500 and 3\u202F141.5", {{"2 500", 2500}, {"3 141.5", 3141.5}}},
        {"12% in 2024", {{"12", 12}, {"2024", 2024}}},
        {"3 billion, 7 thousand, 2g", {{"3 billion", 3e9}, {"7 thousand", 7000}, {"2g", 2e9}}},
        // Grouped thousands with a fraction read as "1.000.5", which is no number.
        {"1,000.5 is not read", {}},
        {"no figures here", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DeckCards::values(c.text), c.figures);
    }
}

TEST(DeckCardsFigures, ToleranceIsOnePointOnePercentOfTheFilesFigure) {
    DeckExtract deck;
    // The file's notes spare this slide the drafted notes, so a refusal can come just from the
    // figure.
    deck.slides = {slide(1, {textElement(1, {"Revenue 4,180,000"})}, "notes")};
    DeckExtract other = deck;
    other.slides[0].elements = {textElement(1, {"Revenue 4,150,000"})};
    const JSONValue spec = json(
        R"({"slides": [{"from": [1], "notes": "We reach 4.2M", "card": {"type": "statement", "title": "Revenue"}}]})");
    // 4.2M is 20,000 away from 4,180,000, within 1.1% of it (45,980). It is 50,000 away from
    // 4,150,000, where 1.1% is 45,650, so the second deck refuses it.
    EXPECT_TRUE(DeckCards::check(spec, deck, nullptr).spec);
    EXPECT_EQ(DeckCards::check(spec, other, nullptr).refusals,
              std::vector<std::string>{"slide 1: the notes say 4.2M, which the deck does not: use "
                                       "the deck's numbers, or put the founder's in [brackets]."});
}

TEST(DeckCardsTokens, NormalisedWords) {
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    };
    // Both sides of a comparison are brought to one form: lower case, straight apostrophes,
    // ligatures split into letters, and dashes and brackets that stand around words dropped. A
    // point before three digits is taken as grouping, so "3.141" becomes 3141, while "12.5%" keeps
    // its point. The dollar sign becomes a token of its own, the number sign disappears, and a
    // slash or hyphen inside a word stays.
    const std::vector<Case> cases = {
        {"It\u2019s Q3’s 1,000 users", {"it's", "q3's", "1000", "users"}},
        {"ﬁnance – 12.5% (EBIT)", {"finance", "12.5%", "ebit"}},
        {"$5 and #1 a/b c-d", {"$", "5", "and", "1", "a/b", "c-d"}},
        {"3.141 and 2 500", {"3141", "and", "2500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DeckCards::tokens(c.text), c.tokens);
    }
    // Counts runs of text between white space, whether spaces, tabs or line breaks, so blanks at
    // the ends add nothing.
    EXPECT_EQ(DeckCards::words("  Draft.\tone\n two  "), 3u);
    EXPECT_EQ(DeckCards::words(""), 0u);
}

TEST(DeckCardsCheck, HostileRunsAreRefusedNotHung) {
    const DeckExtract deck = fixtureDeck();
    // These signs can be part of a word or a number, so a long run of them is hard on the code
    // that splits text. At 40,000 characters, work that grows with the square of the length would
    // take 1.6 billion steps and show as a test that does not end in reasonable time.
    for (const char c : std::string("'.%")) {
        SCOPED_TRACE(std::string(1, c));
        const std::string run = "a" + std::string(40000, c);
        const JSONValue card =
            JSONValue(JSONValue::Object{{"type", "statement"}, {"title", run}});
        const auto problems = DeckCards::checkCard(card, "p", {1}, deck, nullptr);
        ASSERT_FALSE(problems.empty());
        // The leading "a" makes it 40,001 characters. The length is reported first, ahead of any
        // problem with the words.
        EXPECT_EQ(problems[0], "p: title is 40001 characters, at most 70: cut words.");
        // The same run in the notes, with a digit at its end, goes through the search for figures
        // instead. The first 40 words satisfy the rules on notes, and the card itself is fine.
        const JSONValue spec = JSONValue(JSONValue::Object{
            {"slides", JSONValue::Array{JSONValue::Object{
                           {"from", 1}, {"notes", draft(40) + " " + std::string(40000, c) + "7"},
                           {"card", JSONValue::Object{{"type", "statement"}, {"title", "Revenue"}}}}}}});
        const auto checked = DeckCards::check(spec, deck, nullptr);
        EXPECT_FALSE(checked.spec);
    }
}

TEST(DeckCardsPruning, BlankMembersGoEmptyObjectsAndNullsStay) {
    // Within an object, blank strings and empty lists are removed. "c" loses its member and stays
    // as an empty object, since that is not counted as blank, and null stays too. List items keep
    // their places, even blank ones, and kept text is not trimmed: " x " comes back with its
    // spaces.
    EXPECT_EQ(DeckCards::pruned(json(R"({"a": " \n", "b": [], "c": {"d": ""}, "e": null, "f": [" ", {}], "g": " x "})")),
              json(R"({"c": {}, "e": null, "f": [" ", {}], "g": " x "})"));
    // A value that is no object passes through unchanged.
    EXPECT_EQ(DeckCards::pruned(json("3")), json("3"));
}

// ---- Card HTML

const DeckExtract::Look lightLook{"#FFFFFF", "#1E1E24", "#5A5A66", "#E4572E", "Inter"};
// Without a font of the file's, the font list begins with the system font.
const DeckExtract::Look darkLook{"#1E1E24", "#F2F2F2", "#B8B8C2", "#FFC857", std::nullopt};

// s1e3 has a space and an ampersand in its file name, so a card that uses it shows whether the
// path is escaped in the src attribute. An id not listed here, such as s9e9, stands for a picture
// that has no file.
std::optional<std::string> files(const std::string& id) {
    if (id == "s2e3") return "q3-s2e3.png";
    if (id == "s2e4") return "q3-s2e4.jpg";
    if (id == "s1e3") return "q3 chart&.png";
    return std::nullopt;
}

TEST(DeckCardsHTML, RichTextEscapesAndMarks) {
    struct Case {
        std::string text;
        std::string html;
    };
    // Marks nest, with [[ ]] outside __ __. A mark that is unclosed, runs over a line break or has
    // nothing inside stays as typed. Double quotes are escaped but apostrophes are not.
    const std::vector<Case> cases = {
        {"A & B <c> \"d\" it's", "A &amp; B &lt;c&gt; &quot;d&quot; it's"},
        {"[[Q3]] and [[growth]]", R"(<span class="em">Q3</span> and <span class="em">growth</span>)"},
        {"__new__ markets", R"(<span class="u">new</span> markets)"},
        {"[[__both__]]", R"(<span class="em"><span class="u">both</span></span>)"},
        {"a lone [[ stays", "a lone [[ stays"},
        {"[[across\nlines]]", "[[across\nlines]]"},
        {"[[]] empty", "[[]] empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DeckCards::rich(&c.text), c.html);
    }
    // A null pointer stands for a field the card does not have and gives empty text.
    EXPECT_EQ(DeckCards::rich(nullptr), "");
}

TEST(DeckCardsHTML, BodiesByType) {
    // A picture from the dark set gets a chip behind it on a dark surface, one from the light set
    // on a light surface, as it would hardly show otherwise. So s2e3 has a chip with darkLook and
    // s2e4 has one with lightLook.
    const std::set<std::string> dark{"s2e3"};
    const std::set<std::string> light{"s2e4"};
    struct Case {
        std::string name;
        std::string card;
        const DeckExtract::Look* look;
        std::string body;
    };
    // One icon that has a file is enough for all rows to keep an icon cell, empty where there is
    // none, so their texts line up; without icons the rows are `bare`. A missing picture drops out
    // of a statement, but a picture card keeps its empty frame. A list item that is no object
    // becomes a blank row. Fields a type does not show are left out, such as the foot of quotes or
    // the kicker of steps. Rendering does not rely on the checks: numbers past the third are
    // dropped here too.
    const std::vector<Case> cases = {
        {"no type is a statement", R"({"title": "Hi", "foot": "F"})", &lightLook,
         R"(<h2 class="title">Hi</h2>)"},
        {"unknown type and no title", R"({"type": "chart"})", &lightLook,
         R"(<h2 class="title"></h2>)"},
        {"statement with a picture without file", R"({"type": "statement", "title": "T", "kicker": "K", "line": "L", "picture": "s9e9"})",
         &lightLook, R"(<p class="kick">K</p><h2 class="title">T</h2><p class="line">L</p>)"},
        {"statement with a picture", R"({"type": "statement", "title": "T", "picture": "s1e3"})",
         &lightLook, R"(<h2 class="title">T</h2><div class="hero"><img src="files/q3 chart&amp;.png" alt=""></div>)"},
        {"picture card keeps its empty frame", R"({"type": "picture", "title": "T", "kicker": "K", "foot": "F", "picture": "s9e9", "line": "L"})",
         &lightLook, R"(<h2 class="title">T</h2><div class="shot"></div><p class="line">L</p>)"},
        {"rows with one icon", R"({"type": "rows", "title": "T", "foot": "F", "rows": [{"text": "a", "icon": "s2e3"}, {"text": "b", "icon": "s9e9"}, {"text": "c"}]})",
         &darkLook,
         R"(<h2 class="title">T</h2><ul class="rows"><li class="row"><span class="tile chip"><img src="files/q3-s2e3.png" alt=""></span><span>a</span></li><li class="row"><span></span><span>b</span></li><li class="row"><span></span><span>c</span></li></ul><p class="foot">F</p>)"},
        {"rows without icons, chip from the light set", R"({"type": "rows", "title": "T", "rows": [{"text": "a"}, "junk"]})",
         &lightLook,
         R"(<h2 class="title">T</h2><ul class="rows"><li class="row bare"><span>a</span></li><li class="row bare"><span></span></li></ul>)"},
        {"steps numbered, no kicker", R"({"type": "steps", "title": "T", "kicker": "K", "steps": [{"label": "One", "text": "first", "icon": "s2e4"}, {"label": "Two"}]})",
         &lightLook,
         R"(<h2 class="title">T</h2><ul class="rows steps"><li class="row"><span class="n">1</span><span class="tile chip"><img src="files/q3-s2e4.jpg" alt=""></span><span><b>One</b><br><span class="sub">first</span></span></li><li class="row"><span class="n">2</span><span></span><span><b>Two</b></span></li></ul>)"},
        {"people", R"({"type": "people", "title": "T", "people": [{"name": "Ana", "role": "CEO", "text": "[[x]]", "photo": "s2e3"}]})",
         &lightLook,
         R"(<h2 class="title">T</h2><ul class="rows"><li class="row person"><span class="face"><img src="files/q3-s2e3.png" alt=""></span><span><b>Ana</b> <span class="em">CEO</span><br><span class="sub"><span class="em">x</span></span></span></li></ul>)"},
        {"five numbers render three", R"({"type": "numbers", "title": "T", "kicker": "K", "numbers": [{"value": "1", "label": "a"}, {"value": "2", "label": "b"}, {"value": "3", "label": "c"}, {"value": "4", "label": "d"}, {"value": "5", "label": "e"}]})",
         &lightLook,
         R"(<p class="kick">K</p><h2 class="title">T</h2><ul class="nums"><li><span class="big em">1</span><span class="lab">a</span></li><li><span class="big em">2</span><span class="lab">b</span></li><li><span class="big em">3</span><span class="lab">c</span></li></ul>)"},
        {"quotes, no foot", R"({"type": "quotes", "title": "T", "foot": "F", "quotes": [{"text": "Yes", "who": "Ana"}, {"text": "No"}]})",
         &lightLook,
         R"(<h2 class="title">T</h2><ul class="quotes"><li><q>Yes</q><span class="who">Ana</span></li><li><q>No</q></li></ul>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html =
            DeckCards::html(json(c.card), "q3-1-card", *c.look, dark, light, files);
        // The style comes from the same function the card uses, so a case compares the body and
        // the wrapper; the style's own text is pinned by the golden test.
        const std::string expected = "<div class=\"card\">\n" +
                                     DeckCards::style("q3-1-card", *c.look) + "\n" + c.body +
                                     "\n</div>\n";
        EXPECT_EQ(html, expected);
    }
}

TEST(DeckCardsHTML, SurfaceDecidesDarkness) {
    // For greys the border lies between 169 and 170 of 255, about two thirds of full brightness,
    // so a mid grey still counts as dark.
    EXPECT_TRUE(DeckCards::isDark("#1E1E24"));
    EXPECT_TRUE(DeckCards::isDark("#A9A9A9"));
    EXPECT_FALSE(DeckCards::isDark("#AAAAAA"));
    EXPECT_FALSE(DeckCards::isDark("#FFFFFF"));
}

TEST(DeckCardsHTML, GoldenLightAndDarkCardsPassTheWorkspaceChecks) {
    const JSONValue card = json(
        R"({"type": "rows", "title": "[[Q3]] revenue", "kicker": "Results", "foot": "__Up__ 12%", "rows": [{"text": "Revenue 4,180,000", "icon": "s2e3"}, {"text": "Margin up"}]})");
    // s2e3 is in the dark set but the surface is light, so the golden below shows its tile without
    // a chip. The second row has no icon and gets an empty cell.
    const std::string light = DeckCards::html(card, "q3-2-card", lightLook, {"s2e3"}, {}, files);
    EXPECT_EQ(light, R"(<div class="card">
<style>
#cue-q3-2-card .card { --surface: #FFFFFF; --ink: #1E1E24; --ink-2: #5A5A66; --accent: #E4572E; --fill: rgba(0, 0, 0, 0.06); --font: "Inter", -apple-system, "Helvetica Neue", sans-serif; }
#cue-q3-2-card .card { --font-display: var(--font); --rim: none; --radius: 20px; --radius-inner: 12px; --weight-title: 600; --weight-body: 500;
  width: 640px; max-width: 640px; padding: 36px 40px 44px; font-family: var(--font); font-weight: 500; text-shadow: none; box-shadow: 0 18px 48px rgba(0, 0, 0, 0.35); }
#cue-q3-2-card .card::after { content: ""; position: absolute; left: 40px; bottom: 20px; width: 96px; height: 6px; background: var(--accent); border-radius: 3px; }
#cue-q3-2-card .title { margin: 0; font-size: 46px; line-height: 1.12; font-weight: 600; }
#cue-q3-2-card .em { color: var(--accent); }
#cue-q3-2-card .u { text-decoration: underline var(--accent) 4px; text-underline-offset: 8px; }
#cue-q3-2-card .kick { margin: 0 0 10px; font-size: 24px; font-weight: 700; color: var(--ink-2); }
#cue-q3-2-card .line { margin: 22px 0 0; font-size: 30px; line-height: 1.25; }
#cue-q3-2-card .foot { margin: 22px 0 0; font-size: 24px; font-weight: 700; color: var(--ink-2); }
#cue-q3-2-card .rows { list-style: none; margin: 26px 0 0; padding: 0; display: flex; flex-direction: column; gap: 18px; }
#cue-q3-2-card .row { display: grid; grid-template-columns: 76px 1fr; gap: 18px; align-items: center; font-size: 28px; line-height: 1.22; }
#cue-q3-2-card .row.bare { grid-template-columns: 1fr; }
#cue-q3-2-card .steps .row { grid-template-columns: 34px 76px 1fr; }
#cue-q3-2-card .steps .row.bare { grid-template-columns: 34px 1fr; }
#cue-q3-2-card .n { font-size: 34px; font-weight: 700; color: var(--accent); }
#cue-q3-2-card .sub { font-size: 24px; font-weight: 700; color: var(--ink-2); }
#cue-q3-2-card .tile { width: 76px; height: 76px; border-radius: var(--radius-inner); background: var(--fill); display: grid; place-items: center; }
#cue-q3-2-card .tile.chip { background: var(--ink); }
#cue-q3-2-card .tile img { width: 54px; height: 54px; object-fit: contain; }
#cue-q3-2-card .person { grid-template-columns: 96px 1fr; }
#cue-q3-2-card .face img { width: 96px; height: 96px; object-fit: cover; object-position: top; border-radius: 50%; background: var(--fill); }
#cue-q3-2-card .nums { list-style: none; margin: 26px 0 0; padding: 0; display: flex; flex-direction: column; gap: 14px; }
#cue-q3-2-card .nums li { display: flex; flex-direction: column; }
#cue-q3-2-card .big { font-size: 58px; font-weight: 700; line-height: 1.05; }
#cue-q3-2-card .lab { font-size: 26px; font-weight: 700; color: var(--ink-2); }
#cue-q3-2-card .hero img { max-height: 220px; margin: 24px 0 0; }
#cue-q3-2-card .shot { margin: 24px 0 0; border-radius: var(--radius-inner); overflow: hidden; background: #FFFFFF; }
#cue-q3-2-card .shot img { width: 100%; max-height: 420px; object-fit: contain; }
#cue-q3-2-card .quotes { list-style: none; margin: 24px 0 0; padding: 0; display: flex; flex-direction: column; gap: 20px; }
#cue-q3-2-card q { display: block; font-size: 26px; font-weight: 700; font-style: italic; line-height: 1.3; }
#cue-q3-2-card .who { display: block; margin-top: 6px; font-size: 24px; font-weight: 700; color: var(--ink-2); }
</style>
<p class="kick">Results</p><h2 class="title"><span class="em">Q3</span> revenue</h2><ul class="rows"><li class="row"><span class="tile"><img src="files/q3-s2e3.png" alt=""></span><span>Revenue 4,180,000</span></li><li class="row"><span></span><span>Margin up</span></li></ul><p class="foot"><span class="u">Up</span> 12%</p>
</div>
)");
    const std::string dark = DeckCards::html(card, "q3-2-card", darkLook, {"s2e3"}, {}, files);
    const std::string darkStyle = DeckCards::style("q3-2-card", darkLook);
    // The parts that change with a dark surface: the fill is stronger, 0.18 where the light card
    // has 0.06, and with no font given the list opens with the system font.
    EXPECT_NE(darkStyle.find("#cue-q3-2-card .card { --surface: #1E1E24; --ink: #F2F2F2; --ink-2: "
                             "#B8B8C2; --accent: #FFC857; --fill: rgba(0, 0, 0, 0.18); --font: "
                             "-apple-system, \"Helvetica Neue\", sans-serif; }\n"),
              std::string::npos);
    // On a dark surface the chip's colour is written out as the ink's hex value, not as a
    // variable.
    EXPECT_NE(darkStyle.find("#cue-q3-2-card .tile.chip { background: #F2F2F2; }\n"),
              std::string::npos);
    EXPECT_NE(dark.find(R"(<span class="tile chip">)"), std::string::npos);
    for (const std::string* html : {&light, &dark}) {
        EXPECT_NO_THROW(Workspace::validateHTML(*html, "q3-2-card", 1.0));
    }
    // The selectors carry the cue's id, so markup made for q3-2-card is rejected under another id.
    // A card has to be rendered for the very id it is stored under.
    EXPECT_THROW(Workspace::validateHTML(light, "q3-3-card", 1.0), WorkspaceError);

    // The logo does not use the cards' shared style; it brings two rules of its own, under its own
    // id. The height is fixed at 48px and the width follows, so a wide logo keeps its proportions.
    const std::string logo = DeckCards::logoHTML("q3-logo", "q3-s1e5.png", darkLook);
    EXPECT_EQ(logo, "<div class=\"card pill\">\n<style>\n#cue-q3-logo .card { --surface: #1E1E24; "
                    "--rim: none; padding: 12px 22px; min-width: 0; box-shadow: 0 10px 30px "
                    "rgba(0, 0, 0, 0.3); }\n#cue-q3-logo img { height: 48px; width: auto; "
                    "}\n</style>\n<img src=\"files/q3-s1e5.png\" alt=\"\">\n</div>\n");
    EXPECT_NO_THROW(Workspace::validateHTML(logo, "q3-logo", 1.0));
}

TEST(DeckCardsHTML, ACraftedFontNameStaysInsideTheScope) {
    DeckExtract::Look look = lightLook;
    // Holds the signs that would end the string, the rule or the style block. They are dropped one
    // by one while the spaces around them stay, which is why the expected name has double spaces;
    // spaces at the end are trimmed.
    look.font = "Evil\"}\n* { display: none; } body { x: <y> \\ ;";
    const std::string style = DeckCards::style("q3-1-card", look);
    EXPECT_NE(style.find("--font: \"Evil  display none  body  x y\", -apple-system"),
              std::string::npos);
    std::size_t lines = 0;
    for (const char c : style) lines += c == '\n' ? 1 : 0;
    // "<style>", 31 rules (the second spans two lines), each ending in a line break.
    EXPECT_EQ(lines, 33u);
    // One opening brace per rule: a higher count would mean that the font name had started a rule
    // of its own.
    std::size_t opens = 0;
    for (const char c : style) opens += c == '{' ? 1 : 0;
    EXPECT_EQ(opens, 31u);
    EXPECT_NO_THROW(Workspace::validateHTML(
        DeckCards::html(json(R"({"type": "statement", "title": "T"})"), "q3-1-card", look, {}, {},
                        files),
        "q3-1-card", 1.0));
}

// Every character that could end or change the string, the declaration, the rule or the
// style element, or that the workspace's checks read as a scope, a size or a remote file.
TEST(DeckCardsHTML, FontNamesFromTheFileNeverBreakTheCardsChecks) {
    // Signs are dropped and not replaced, so what stood on either side closes up: "A{b}c" becomes
    // "Abc". Letters of other scripts, digits, spaces and ( ) , & . + _ - ! are kept. Tabs, line
    // breaks and control characters go, U+0085 and U+2028 among them. Without its colon,
    // "font-size:1px" no longer reads as a size. Blanks at the ends are trimmed, and a name made
    // up of dropped signs ends up empty.
    const struct {
        std::string font;
        std::string kept;  // empty: no font of the file's in the list
    } cases[] = {
        {"Calibri Light", "Calibri Light"},
        {"Noto Sans CJK JP", "Noto Sans CJK JP"},
        {"ＭＳ Ｐゴシック", "ＭＳ Ｐゴシック"},
        {"Arial (Body), Bold & Co. +1_x-y!", "Arial (Body), Bold & Co. +1_x-y!"},
        {"Font#1", "Font1"},
        {"#cue-other", "cue-other"},
        {"A{b}c", "Abc"},
        {"A;b", "Ab"},
        {"A\"b'c`d", "Abcd"},
        {"A\\22 b", "A22 b"},
        {"A</style><script>x</script>", "Astylescriptxscript"},
        {"A/*b*/c", "Abc"},
        {"font-size:1px", "font-size1px"},
        {"font-size=1px", "font-size1px"},
        {"font: 2px/1 a", "font 2px1 a"},
        {"font-weight: 100", "font-weight 100"},
        {"url(//example.com/f.woff)", "url(example.comf.woff)"},
        {"@import url(https://e.com)", "import url(httpse.com)"},
        {"A:hover [x=y] > b ~ c | d % e ^ f $ g ? h", "Ahover xy  b  c  d  e  f  g  h"},
        {"A\tb\nc\rd\x7f\u0085e\u2028f", "Abcdef"},
        {"  Spaced  ", "Spaced"},
        {"###", ""},
        {"\";}{<>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.font);
        DeckExtract::Look look = lightLook;
        look.font = c.font;
        // The cleaned name is checked by itself first, then in the style, where the next lines
        // look for it in quotes.
        EXPECT_EQ(DeckCards::safeFontName(c.font), c.kept);
        const std::string style = DeckCards::style("q3-1-card", look);
        // An empty name has to leave the list altogether; an empty pair of quotes in front of the
        // system font would fail here.
        const std::string list = c.kept.empty() ? "--font: -apple-system"
                                                : "--font: \"" + c.kept + "\", -apple-system";
        EXPECT_NE(style.find(list), std::string::npos);
        std::size_t opens = 0;
        for (const char ch : style) opens += ch == '{' ? 1 : 0;
        EXPECT_EQ(opens, 31u);
        const std::string html = DeckCards::html(
            json(R"({"type": "statement", "title": "T", "lines": ["Revenue grew"]})"),
            "q3-1-card", look, {}, {}, files);
        // Last, the whole card goes through the workspace's checks, which is what a font name
        // taken from a file must not be able to upset.
        EXPECT_NO_THROW(Workspace::validateHTML(html, "q3-1-card", 1.0));
    }
}

}  // namespace
}  // namespace dorediz::agent
