// The staged deck build's pure parts: routing, the value types, answer reading, the brief's
// sections and batches, digest lines, the plan's cleaning and text forms, and the limiter.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "DoredizAgent/DeckPipeline/DeckPipeline.h"
#include "DoredizAgent/DeckPipeline/Limiter.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/AtomicFile.h"

namespace dorediz::agent {
namespace {

using Entry = DeckPipeline::Entry;

// The presence of the key decides, not its value: an empty list and even null under slides make
// handles() answer false. Valid JSON that is no object, such as [] or the bare string "slides",
// has no such key and so stays with the staged pipeline.
TEST(DeckPipelineRouting, OnlyAnObjectWithASlidesKeyGoesToTheOneCallBuild) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"id": "q3", "slides": []})", false}, {R"({"slides": null})", false},
        {R"({"id": "q3", "minutes": 10})", true}, {"{}", true},
        {"[]", true},                             {R"("slides")", true},
    };
    for (const auto& [json, handled] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(DeckPipeline::handles(JSONValue::parse(json)), handled);
    }
}

TEST(DeckPipelineTypes, TheTalkLineAndTheJSONFormsKeepEveryField) {
    // With asks empty, line() ends after the audience; the sentence about the presenter's wishes
    // is added only once asks holds text.
    DeckPipeline::Talk talk{12, "the board", ""};
    EXPECT_EQ(talk.line(), "12 minutes to the board.");
    talk.asks = "keep it short";
    EXPECT_EQ(talk.line(),
              "12 minutes to the board. What the presenter asked of the deck: keep it short");
    // The comparison is on exact text, so it also fixes the compact form and the alphabetical
    // order of the keys, whatever order the struct declares its fields in.
    EXPECT_EQ(talk.json().text(), R"({"asks":"keep it short","audience":"the board","minutes":12})");
    // Entry is filled by position here and in the tests below: from, type, point, section,
    // hand-off, hidden. The JSON expected next shows which value lands under which key, so
    // reordering the struct's fields would break these initialisers.
    const DeckPipeline::Outline outline{{Entry{{3, 4}, "rows", "p", "s", "h", false}},
                                        {Entry{{9}, "statement", "b", "talk", "", true}},
                                        {"a gap"}};
    EXPECT_EQ(outline.json().text(),
              R"({"backups":[{"from":[9],"handoff":"","hidden":true,"point":"b","section":"talk",)"
              R"("type":"statement"}],"cards":[{"from":[3,4],"handoff":"h","hidden":false,)"
              R"("point":"p","section":"s","type":"rows"}],"gaps":["a gap"]})");
    // The round trip must give back an equal outline, hidden flag and gaps included, because
    // outlineFrom() is how a stored plan is read again.
    EXPECT_EQ(DeckPipeline::outlineFrom(outline.json()), outline);
}

TEST(DeckPipelineCards, ACardReadsItsSlidesContentTitleAndFlags) {
    struct Case {
        const char* name;
        const char* json;
        // No value here means slide() must turn the whole card down; the title and content of such
        // a case are not looked at.
        std::optional<std::vector<std::int64_t>> from;
        const char* title;
        const char* content;  // the pruned card as text
    };
    // The first case covers most rules at once. In [4.7, "5", 3] the fraction is cut to 4, the
    // text "5" is skipped and the order is kept, giving {4, 3}. The title loses its [[ ]] and __
    // marks. The card arrives as a string holding JSON, is parsed, and loses its blank "empty"
    // member. In the third case 1e30 fits no 64-bit integer, so it is dropped while 2 survives. A
    // list left without one usable number rejects the card.
    const std::vector<Case> cases = {
        {"content given as JSON text", R"({"from": [4.7, "5", 3], "title": "[[Big]] __win__",
            "card": "{\"type\": \"statement\", \"line\": \"x\", \"empty\": \" \"}"})",
         std::vector<std::int64_t>{4, 3}, "Big win", R"({"line":"x","type":"statement"})"},
        {"content text that is not JSON", R"({"from": [1], "card": "not json"})",
         std::vector<std::int64_t>{1}, "", R"("not json")"},
        {"a slide number beyond 64 bits", R"({"from": [1e30, 2], "card": {}})",
         std::vector<std::int64_t>{2}, "", "{}"},
        {"no content", R"({"from": [2]})", std::vector<std::int64_t>{2}, "", "null"},
        {"no slides", R"({"from": ["1"], "card": {}})", std::nullopt, "", ""},
        {"not an object", R"([1])", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto slide = DeckPipeline::slide(JSONValue::parse(c.json));
        // Presence is asserted before the fields are read, so a wrongly rejected card stops the
        // test here and *c.from is reached only when it holds a value.
        ASSERT_EQ(slide.has_value(), c.from.has_value());
        if (!slide) continue;
        EXPECT_EQ(slide->from, *c.from);
        EXPECT_EQ(slide->title, c.title);
        EXPECT_EQ(slide->card.text(), c.content);
        // No case in the table sets hidden, so this pins the default: a card without the flag is
        // shown.
        EXPECT_FALSE(slide->hidden);
    }
    const auto backup = DeckPipeline::slide(
        JSONValue::parse(R"({"from": [2], "hidden": true, "notes": "n", "card": {}})"));
    ASSERT_TRUE(backup);
    EXPECT_TRUE(backup->hidden);
    EXPECT_EQ(backup->notes, "n");
}

// Without a fence the whole text, apart from surrounding white space, must be one object, so prose
// before a bare object fails. Inside a fence, prose around the object is tolerated and the object
// is cut out. In the "} {" case the closing brace comes before the opening one, which leaves
// nothing to cut out and must give no value. Arrays and plain strings are refused with or without
// a fence.
TEST(DeckPipelineAnswers, FencedAndProseWrappedObjectsAreTakenOtherTextsAreNot) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"  {\"a\": 1}\n", R"({"a":1})"},
        {"```json\n{\"a\": {\"b\": 2}}\n```", R"({"a":{"b":2}})"},
        {"```\nHere is the plan: {\"a\": 1} as asked.\n```", R"({"a":1})"},
        {"Here is the plan: {\"a\": 1}", nullptr},
        {"[{\"a\": 1}]", nullptr},
        {"```\n[1, 2]\n```", nullptr},
        {"```\n} {\n```", nullptr},
        {"", nullptr},
        {"\"text\"", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto value = DeckPipeline::json(text);
        // A null expected text marks an input that must give no value at all, as opposed to an
        // empty object.
        ASSERT_EQ(value.has_value(), expected != nullptr);
        if (value) {
            EXPECT_EQ(value->text(), expected);
        }
    }
}

TEST(DeckPipelineReading, TheBriefSplitsIntoItsHeaderAndOneTextPerSlide) {
    // The input mixes good and bad headings. "Slide x" has no number and the twenty-digit one does
    // not fit 64 bits, so neither opens a section. Each stays as text in the section that is open
    // at that point: the first under slide 2, the other under the repeated slide 1.
    const auto sections = DeckPipeline::sections(
        "# talk.pptx\n\nThe deck's logo: s1e4.\n## Slide 1\n- Hello\n\n## Slide 2 (hidden in the "
        "file)\n- Spare\n## Slide x\n## Slide 1\n- Again\n## Slide 99999999999999999999\n- Big");
    // The header is everything before the first readable heading, with the trailing line break
    // removed.
    EXPECT_EQ(sections.header, "# talk.pptx\n\nThe deck's logo: s1e4.");
    // Two sections remain although three readable headings occur, because slide 1 is named twice
    // and its first text, "- Hello", is replaced rather than extended.
    ASSERT_EQ(sections.slides.size(), 2u);
    // A second heading restarts the section; unreadable headings are plain lines.
    EXPECT_EQ(sections.slides.at(1),
              "## Slide 1\n- Again\n## Slide 99999999999999999999\n- Big");
    EXPECT_EQ(sections.slides.at(2), "## Slide 2 (hidden in the file)\n- Spare\n## Slide x");
    // A brief that starts right at a slide heading has an empty header, not a missing one.
    EXPECT_EQ(DeckPipeline::sections("## Slide 3\n- a").header, "");
}

TEST(DeckPipelineReading, BatchesHoldAtMostTwelveSlidesAsEvenAsTheCountAllows) {
    // The sizes follow from two roundings up. For 25 slides, 25 / 12 gives 3 batches and 25 / 3
    // gives 9 per batch, so 9, 9 and the remaining 7. For 150 slides there are 13 batches of up to
    // 12; twelve full ones take 144 and the last gets 6. No slides give no batch, not one empty
    // batch.
    const std::vector<std::pair<int, std::vector<std::size_t>>> cases = {
        {0, {}},
        {1, {1}},
        {12, {12}},
        {13, {7, 6}},
        {25, {9, 9, 7}},
        {30, {10, 10, 10}},
        {150, {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 6}},
    };
    for (const auto& [count, sizes] : cases) {
        SCOPED_TRACE(count);
        std::vector<std::int64_t> numbers;
        for (int n = 1; n <= count; ++n) numbers.push_back(n);
        const auto batches = DeckPipeline::batches(numbers);
        std::vector<std::size_t> got;
        // Sizes alone would not notice a slide that is lost, doubled or moved, so the batches are
        // also joined again and compared with the input.
        std::vector<std::int64_t> joined;
        for (const auto& b : batches) {
            got.push_back(b.size());
            joined.insert(joined.end(), b.begin(), b.end());
        }
        EXPECT_EQ(got, sizes);
        EXPECT_EQ(joined, numbers);
    }
}

TEST(DeckPipelineReading, ADigestLineListsOnlyWhatTheDigestHolds) {
    const std::set<std::int64_t> hidden{7};
    // Parts with nothing to show are left out, but the separator before says is written even when
    // says is empty, hence the lines that end in a dot and a space. Entries of numbers that are no
    // strings are skipped: [1] leaves nothing, so the whole numbers part goes. Slide 7.9 is cut to
    // 7 and then found in the hidden set. A missing slide counts as 0, and a kind that is missing
    // or no string reads as other.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {R"({"slide": 3, "kind": "chart", "says": "Sales rose",
            "numbers": ["12%", 4, "$3m"], "pictures": ["s3e2"], "continues_previous": true})",
         "3. [chart] \u00b7 Sales rose \u00b7 numbers: 12%, $3m \u00b7 pictures: s3e2 \u00b7 "
         "continues the previous slide"},
        {R"({"slide": 7.9, "says": "", "numbers": [1], "continues_previous": false})",
         "7. [other] (hidden in the file) \u00b7 "},
        {R"({"slide": 2})", "2. [other] \u00b7 "},
        {R"({"says": "x", "kind": 5})", "0. [other] \u00b7 x"},
    };
    for (const auto& [json, line] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(DeckPipeline::digestLine(JSONValue::parse(json), hidden), line);
    }
    EXPECT_EQ(DeckPipeline::digestLine(DeckPipeline::fallbackDigest(4), {}),
              "4. [other] \u00b7 (no digest: the reader failed)");
}

TEST(DeckPipelineOutline, CleaningKeepsEachSlideOnceCardsFirstAndAtMostFourBackups) {
    // With 20 slides, [3, 3, 0, 25, 7, 1e40] loses the repeat, the two numbers outside 1 to 20 and
    // the one too large, leaving {3, 7}. The third card then has no slide of its own left and is
    // dropped, and [2, 3, 4] shrinks to {4} because earlier cards took 2 and 3.
    const auto outline = DeckPipeline::clean(JSONValue::parse(R"({
        "cards": [
            {"from": [3, 3, 0, 25, 7, 1e40], "type": "rows", "point": "p", "section": "",
             "handoff": "h"},
            {"from": [5, 2], "type": "Rows"},
            {"from": [3, 7]},
            "not an object",
            {"from": [2, 3, 4], "section": "Close", "hidden": true}
        ],
        "backups": [
            {"from": [2]}, {"from": [8]}, {"from": [9]}, {"from": [10]}, {"from": [11]},
            {"from": [12]}, {"from": [13]}
        ],
        "gaps": ["  no ask \n", "   ", 4, "old numbers"]
    })"),
                                             20);
    ASSERT_EQ(outline.cards.size(), 3u);
    EXPECT_EQ(outline.cards[0], (Entry{{3, 7}, "rows", "p", "talk", "h", false}));
    // The numbers come out sorted, {5, 2} as {2, 5}. Types are matched with their case, so "Rows"
    // is unknown and becomes statement.
    EXPECT_EQ(outline.cards[1], (Entry{{2, 5}, "statement", "", "talk", "", false}));
    // The plan asked for this card to be hidden, but entries under cards always come out shown;
    // hidden belongs to the backups.
    EXPECT_EQ(outline.cards[2], (Entry{{4}, "statement", "", "Close", "", false}));
    // Slide 2 is already on a card, so its backup goes first and does not use up a place. Slides 8
    // to 11 fill the four places, and 12 and 13 are cut.
    ASSERT_EQ(outline.backups.size(), 4u);
    EXPECT_EQ(outline.backups[0].from, std::vector<std::int64_t>{8});
    EXPECT_EQ(outline.backups[3].from, std::vector<std::int64_t>{11});
    EXPECT_TRUE(outline.backups[0].hidden);
    // Gaps are trimmed, and blank ones and those that are no text are dropped.
    EXPECT_EQ(outline.gaps, (std::vector<std::string>{"no ask", "old numbers"}));

    // A slide count of 0 sets no upper bound; otherwise slide 1 would be out of range and the card
    // would be lost.
    EXPECT_EQ(DeckPipeline::clean(JSONValue::parse(R"({"cards": [{"from": [1]}]})"), 0).cards.size(),
              1u);
    // An empty plan and an answer that is no object both give an outline without cards rather than
    // an error, so a caller has to look at cards to tell whether the plan is usable.
    EXPECT_TRUE(DeckPipeline::clean(JSONValue::parse(R"({"cards": []})"), 5).cards.empty());
    EXPECT_TRUE(DeckPipeline::clean(JSONValue::parse("[1]"), 5).cards.empty());
}

TEST(DeckPipelineOutline, AStoredPlanIsReadWithoutCleaningAndNeedsCardsAndBackups) {
    // Both members must be arrays and cards must not be empty, while an empty backups list is
    // fine. Stored plans failing this give no outline at all, unlike clean().
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"cards": [], "backups": []})", false},
        {R"({"cards": [{"from": [1]}]})", false},
        {R"({"cards": {}, "backups": []})", false},
        {R"([])", false},
        {R"({"cards": [{"from": [1]}], "backups": []})", true},
    };
    for (const auto& [json, usable] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(DeckPipeline::outlineFrom(JSONValue::parse(json)).has_value(), usable);
    }
    // Everything clean() would change stays as stored here: slide 99, the order {99, 1}, the type
    // "odd", the empty section and the blanks around the gap.
    const auto stored = DeckPipeline::outlineFrom(JSONValue::parse(
        R"({"cards": [{"from": [99, 1], "section": "", "type": "odd"}, 5], "backups": [],
            "gaps": ["  g ", 3]})"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->cards[0], (Entry{{99, 1}, "odd", "", "", "", false}));
    // The bare 5 is kept as an entry made of defaults, so later cards keep their positions. The
    // default section "talk" applies to a missing section, not to an empty one as in the first
    // card.
    EXPECT_EQ(stored->cards[1], (Entry{{}, "statement", "", "talk", "", false}));
    EXPECT_EQ(stored->gaps, std::vector<std::string>{"  g "});
}

// Holds a pipeline whose plan is set by hand, so the text methods can be checked without running a
// stage. Every test gets a fresh fixture and may change the plan freely.
class PlanText : public ::testing::Test {
  protected:
    PlanText()
        : p(Workspace(std::filesystem::temp_directory_path()), nullptr, ToolServices::none(),
            RequestMeta::Context{}) {
        p.talk = {20, "investors", ""};
        p.outline.cards = {Entry{{1}, "statement", "Why now", "Open", "so", false},
                           Entry{{3, 4}, "rows", "Plan", "Open", "next", false},
                           Entry{{5}, "numbers", "Money", "Close", "end", false}};
    }
    DeckPipeline p;
};

TEST_F(PlanText, TheBuildersSeeThePlanAndEachEntryAsOneLine) {
    // A hand-off is shown on each card here, and the backups heading stays even while there are no
    // backups.
    EXPECT_EQ(p.outlineText(),
              "The talk: 20 minutes to investors.\n\nThe outline, cards on camera in order:\n"
              "1. [Open] from [1], statement: Why now -> hand-off: so\n"
              "2. [Open] from [3, 4], rows: Plan -> hand-off: next\n"
              "3. [Close] from [5], numbers: Money -> hand-off: end\n\n"
              "Backups (hidden, after the talk):");
    p.outline.backups = {Entry{{9}, "statement", "Spare", "talk", "", true}};
    // line() counts from 0 through the cards and then on into the backups: with three cards, index
    // 1 is card 2 and index 3 is the first backup, B1. An empty hand-off drops the arrow as well.
    EXPECT_EQ(p.line(1), "card 2, from [3, 4], rows: Plan -> hand-off: next");
    EXPECT_EQ(p.line(3), "backup B1, from [9], statement: Spare");
    EXPECT_TRUE(p.outlineText().ends_with("Backups (hidden, after the talk):\nB1. from [9], "
                                          "statement: Spare"));
}

TEST_F(PlanText, ThePlannerReadsTheTalkTheCountTheLogoAndOneLinePerDigest) {
    // The logo's id is picked out of this sentence; the text after the id must not end up in the
    // planner's line.
    p.header = "# talk.pptx\n\nThe deck's logo: s1e4. Use it as `logo`.";
    // The hidden mark comes from the heading in the brief, as the digest of slide 2 below says
    // nothing about it.
    p.briefSlides = {{1, "## Slide 1\n- Hi"}, {2, "## Slide 2 (hidden in the file)\n- x"}};
    p.progress["digests"] = JSONValue(JSONValue::Array{
        JSONValue::parse(R"({"slide": 1, "kind": "title", "says": "Hi"})"),
        JSONValue::parse(R"({"slide": 2, "kind": "other", "says": "x"})")});
    // The count of 0 shows that it is taken neither from briefSlides nor from the digests, which
    // both hold two slides here.
    EXPECT_EQ(p.outlinerText(),
              "The talk: 20 minutes to investors.\nThe file has 0 slides; its logo (s1e4) is "
              "always on and left out of the slides.\n\nThe slides:\n1. [title] \u00b7 Hi\n"
              "2. [other] (hidden in the file) \u00b7 x");
    // Without a logo sentence the whole clause about the logo disappears, not just its id.
    p.header = "no logo here";
    EXPECT_TRUE(p.outlinerText().starts_with(
        "The talk: 20 minutes to investors.\nThe file has 0 slides.\n\nThe slides:\n"));
}

// Records its id once it gets a permit and never gives the permit back; the tests call release()
// themselves to control each step. The coroutine holds references, so the limiter and the vector
// must outlive the task.
platform::Task<void> holdPermit(Limiter& limiter, std::vector<int>& order, int id) {
    co_await limiter.acquire();
    order.push_back(id);
}

TEST(DeckPipelineLimiter, WaitersGetPermitsInArrivalOrderAndSpareReleasesRaiseTheCount) {
    Limiter limiter(2);
    std::vector<int> order;
    // The tasks are kept because three of them stay suspended in acquire(). Being declared last,
    // they are destroyed before the limiter and the vector they refer to.
    std::vector<platform::Task<void>> tasks;
    for (int id = 1; id <= 5; ++id) tasks.push_back(holdPermit(limiter, order, id));
    // Checked without running an event loop: a task runs as soon as it is created and stops at
    // acquire() only if no permit is free.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(limiter.waiting(), 3u);
    // The permit goes straight to the longest waiter, which resumes before release() returns; that
    // is why 3 is already in the list on the next line.
    limiter.release();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    limiter.release();
    limiter.release();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
    // Two initial permits and three releases cover exactly the five acquisitions, so none is left
    // over.
    EXPECT_EQ(limiter.free(), 0u);
    // Nobody waits any more, so these two releases raise the count from 0 to 2.
    limiter.release();
    limiter.release();
    EXPECT_EQ(limiter.free(), 2u);

    // The same rules with a single permit: the first release wakes the second task, and the second
    // one finds no waiter and frees the permit.
    Limiter one(1);
    std::vector<int> second;
    auto a = holdPermit(one, second, 1);
    auto b = holdPermit(one, second, 2);
    one.release();
    one.release();
    EXPECT_EQ(second, (std::vector<int>{1, 2}));
    EXPECT_EQ(one.free(), 1u);
}

}  // namespace
}  // namespace dorediz::agent

namespace dorediz::agent {
namespace {

// The answer schemas the stages' roles are given must ask for every member the stages read,
// of the kind they read it as, so a strict model never leaves one out.
TEST(DeckPipelineDefinitions, TheStageSchemasAskForEveryMemberTheStagesRead) {
    // The definitions are read from the source tree, so an edit of the JSON file is checked
    // against the members listed below. Add a row there when a stage starts to read another
    // member.
    const auto text = platform::AtomicFile::read(
        std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "resources/agent/deck-stages.json",
        1 << 20);
    ASSERT_TRUE(text);
    const auto stages = JSONValue::parse(*text);
    struct Case {
        const char* stage;
        const char* list;  // the answer's array of records
        const char* key;
        const char* type;
        const char* items;  // the element type of an array member
    };
    // Backups are asked for neither section nor hand-off, unlike cards. The card of deck_build is
    // a string because the content is passed as JSON text, which slide() parses.
    const std::vector<Case> cases = {
        {"deck_read", "slides", "slide", "integer", nullptr},
        {"deck_read", "slides", "says", "string", nullptr},
        {"deck_read", "slides", "kind", "string", nullptr},
        {"deck_read", "slides", "numbers", "array", "string"},
        {"deck_read", "slides", "pictures", "array", "string"},
        {"deck_read", "slides", "continues_previous", "boolean", nullptr},
        {"deck_outline", "cards", "from", "array", "integer"},
        {"deck_outline", "cards", "type", "string", nullptr},
        {"deck_outline", "cards", "point", "string", nullptr},
        {"deck_outline", "cards", "section", "string", nullptr},
        {"deck_outline", "cards", "handoff", "string", nullptr},
        {"deck_outline", "backups", "from", "array", "integer"},
        {"deck_outline", "backups", "type", "string", nullptr},
        {"deck_outline", "backups", "point", "string", nullptr},
        {"deck_build", "slides", "from", "array", "integer"},
        {"deck_build", "slides", "title", "string", nullptr},
        {"deck_build", "slides", "hidden", "boolean", nullptr},
        {"deck_build", "slides", "notes", "string", nullptr},
        {"deck_build", "slides", "card", "string", nullptr},
    };
    // A missing list counts as not containing the name, so an absent required list fails the
    // expectation instead of dereferencing null.
    const auto has = [](const JSONValue* list, const std::string& name) {
        if (!list || !list->array()) return false;
        return std::any_of(list->array()->begin(), list->array()->end(),
                           [&](const JSONValue& v) { return v.string() && *v.string() == name; });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " " + c.list + "." + c.key);
        const JSONValue* schema = stages.member(c.stage);
        ASSERT_TRUE(schema);
        // Being listed under properties does not make a member mandatory in JSON Schema, so
        // required is checked at both levels: for the list in the answer, and further down for the
        // key in each record.
        EXPECT_TRUE(has(schema->member("required"), c.list));
        const JSONValue* list = schema->member("properties")->member(c.list);
        ASSERT_TRUE(list);
        const JSONValue* record = list->member("items");
        ASSERT_TRUE(record);
        EXPECT_TRUE(has(record->member("required"), c.key));
        const JSONValue* member = record->member("properties")->member(c.key);
        ASSERT_TRUE(member);
        EXPECT_EQ(*member->stringMember("type"), c.type);
        if (c.items) {
            EXPECT_EQ(*member->member("items")->stringMember("type"), c.items);
        }
    }
    // The enum must equal DeckCards::types() in content and in order, for cards and backups alike.
    // A type added on one side only fails here; clean() would turn a type it does not know into
    // statement.
    for (const char* list : {"cards", "backups"}) {
        SCOPED_TRACE(list);
        const JSONValue* types = stages.member("deck_outline")
                                     ->member("properties")
                                     ->member(list)
                                     ->member("items")
                                     ->member("properties")
                                     ->member("type")
                                     ->member("enum");
        ASSERT_TRUE(types && types->array());
        std::vector<std::string> names;
        for (const auto& t : *types->array()) names.push_back(*t.string());
        EXPECT_EQ(names, DeckCards::types());
    }
    // Gaps are plain strings, not records, so they do not fit the table above; clean() drops
    // entries of another kind.
    const JSONValue* gaps = stages.member("deck_outline")->member("properties")->member("gaps");
    ASSERT_TRUE(gaps);
    EXPECT_EQ(*gaps->member("items")->stringMember("type"), "string");
}

}  // namespace
}  // namespace dorediz::agent
