/*
 * Checks how a deck is built from JSON, how it is written back, and how the slide shown on camera
 * is tracked against it. Most tests go through `make`, which parses a JSON literal into a `Deck`
 * with a fixed id and fixed dates; `refusal` wraps it and turns a thrown error into its message,
 * so acceptance and rejection share one table. Small generators produce lists that sit right at a
 * limit or one past it. The later tests feed such decks to `SlideOnCamera`, whose stored
 * differences have meaning only together with the deck they belong to, and then to
 * `SlideAfterCall`, which remembers a slide between calls.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/Deck.h"
#include "DoredizAgent/Workspace/SlideOnCamera.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Iso8601.h"

namespace dorediz::agent {
namespace {

using testing::failure;

// Dereferenced without a check while globals are initialised, so the literal has to remain a valid
// internet date-time. It serves as both the created and the updated date.
const Deck::Date when = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");

// The id is fixed to "d", which is why the camera tests below use "d" as the matching deck and
// "other" as the foreign one. Errors from `fromContent` pass through to the caller.
Deck make(const std::string& json) {
    return Deck::fromContent("d", JSONValue::parse(json), when, when);
}

// The bad-deck message for `json`, or "" when the deck builds.
std::string refusal(const std::string& json) {
    // The result is empty when nothing was thrown, and that is how an accepted deck becomes "" in
    // the table of cases.
    auto e = failure([&] { make(json); });
    if (!e) {
        return "";
    }
    // A non-fatal check: the message is still returned if the kind is wrong, so the failing row
    // reports both.
    EXPECT_EQ(e->kind(), WorkspaceError::Case::badDeck);
    return e->errorDescription();
}

// Builds a JSON array by repeating one element: a count of 2 gives `[{},{}]` and 0 gives `[]`.
// Passing another `slide` fills the list with elements that are themselves invalid.
std::string slidesOf(int count, const std::string& slide = "{}") {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += (i ? "," : "") + slide;
    }
    return out + "]";
}

// A count of 2 gives `[{"id": "c0"},{"id": "c1"}]`. The numbered ids keep the list free of
// repeats, so a refusal can come from the count and not from a duplicate.
std::string cuesOf(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        // The middle piece must be a std::string, since two character pointers cannot be added.
        out += (i ? "," : "") + std::string(R"({"id": "c)") + std::to_string(i) + "\"}";
    }
    return out + "]";
}

// Like `cuesOf`, but with plain strings, as `alwaysOn` takes them: 2 gives `["a0","a1"]`.
std::string idsOf(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += (i ? "," : "") + std::string("\"a") + std::to_string(i) + "\"";
    }
    return out + "]";
}

TEST(Deck, EveryValidationMessage) {
    // Exactly at the name limit; the next row appends one more letter to reach 201.
    const std::string name200(200, 'n');
    // 100 emoji are 100 code points, 400 UTF-8 bytes and 200 UTF-16 units. They are accepted, and
    // one extra "a" is reported as 201, which pins the name limit to UTF-16 units.
    std::string emoji100;
    for (int i = 0; i < 100; ++i) {
        emoji100 += "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units each
    }
    // Notes are measured in bytes, unlike names. 3999 letters plus a two-byte é make 4000
    // characters but 4001 bytes, and that row is refused.
    const std::string notes4000(4000, 'x');
    struct Case {
        std::string json;
        std::string message;
    };
    // An empty message means the deck must build. Null counts as absent for the optional keys
    // tried here. Slide numbers in messages start at 1, so a bad second element is "Slide 2".
    // Values that are not strings are quoted as compact JSON, such as `4` or `{"name":"x"}`. The
    // 151 slides are all the number 1, yet the count is what gets reported, so the size check has
    // to come before the element checks.
    const Case cases[] = {
        {"[1]", "A deck must be an object."},
        {R"("deck")", "A deck must be an object."},
        {"{}", "A deck needs a name."},
        {R"({"name": 3})", "A deck needs a name."},
        {R"({"name": " \n\t "})", "A deck needs a name."},
        {R"({"name": ")" + name200 + R"("})", ""},
        {R"({"name": ")" + name200 + R"(n"})",
         "The deck's name is 201 characters; the limit is 200."},
        {R"({"name": ")" + emoji100 + R"("})", ""},
        {R"({"name": ")" + emoji100 + R"(a"})",
         "The deck's name is 201 characters; the limit is 200."},
        {R"({"name": "P", "alwaysOn": null})", ""},
        {R"({"name": "P", "alwaysOn": "logo"})", "alwaysOn must be a list of cue ids."},
        {R"({"name": "P", "alwaysOn": )" + idsOf(16) + "}", ""},
        // Too many fails before any element is looked at.
        {R"({"name": "P", "alwaysOn": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]})",
         "alwaysOn names 17 cues; a deck keeps at most 16 always on."},
        {R"({"name": "P", "alwaysOn": [true]})", "alwaysOn names 'true', which is not a cue id."},
        {R"({"name": "P", "alwaysOn": ["Logo"]})", "alwaysOn names 'Logo', which is not a cue id."},
        {R"({"name": "P", "alwaysOn": ["logo", "logo"]})", "alwaysOn names logo twice."},
        {R"({"name": "P", "slides": null})", ""},
        {R"({"name": "P", "slides": {}})", "slides must be a list."},
        {R"({"name": "P", "slides": )" + slidesOf(150) + "}", ""},
        {R"({"name": "P", "slides": )" + slidesOf(151, "1") + "}",
         "The deck has 151 slides; the limit is 150."},
        {R"({"name": "P", "slides": [{}, 7]})", "Slide 2 must be an object."},
        {R"({"name": "P", "slides": [{"cues": "a"}]})", "Slide 1's cues must be a list."},
        {R"({"name": "P", "slides": [{"cues": )" + cuesOf(16) + "}]}", ""},
        {R"({"name": "P", "slides": [{"cues": )" + cuesOf(17) + "}]}",
         "Slide 1 has 17 cues; a slide holds at most 16."},
        {R"({"name": "P", "slides": [{"cues": ["agenda"]}]})",
         "Slide 1 names 'agenda', which is not a cue id."},
        {R"({"name": "P", "slides": [{"cues": [{"id": 4}]}]})",
         "Slide 1 names '4', which is not a cue id."},
        {R"({"name": "P", "slides": [{"cues": [{"name": "x"}]}]})",
         R"(Slide 1 names '{"name":"x"}', which is not a cue id.)"},
        {R"({"name": "P", "slides": [{}, {"cues": [{"id": "a"}, {"id": "a"}]}]})",
         "Slide 2 names a twice."},
        {R"({"name": "P", "slides": [{"notes": 5}]})", "Slide 1's notes must be text."},
        {R"({"name": "P", "slides": [{"notes": ")" + notes4000 + R"("}]})", ""},
        {R"({"name": "P", "slides": [{"notes": ")" + notes4000 + R"(x"}]})",
         "Slide 1's notes are 4001 bytes; the limit is 4000."},
        {R"({"name": "P", "slides": [{"notes": ")" + std::string(3999, 'x') + "\xC3\xA9" +
             R"("}]})",
         "Slide 1's notes are 4001 bytes; the limit is 4000."},
        {R"({"name": "P", "slides": [{"hidden": "yes"}]})",
         "Slide 1's hidden must be true or false."},
        {R"({"name": "P", "slides": [{"original": ""}]})", ""},
        {R"({"name": "P", "slides": [{"original": "Q3"}]})",
         "Slide 1's original names 'Q3', which is not a cue id."},
        {R"({"name": "P", "slides": [{"original": 2}]})",
         "Slide 1's original names '2', which is not a cue id."},
        {R"({"name": "P", "slides": [{"layout": "Strip"}]})",
         "Slide 1's layout is 'Strip'; it is camera or strip."},
        {R"({"name": "P", "slides": [{"layout": null, "notes": null, "hidden": null}]})", ""},
    };
    for (const auto& c : cases) {
        // Some rows hold thousands of characters, so the trace keeps just the first 120, enough to
        // recognise the row.
        SCOPED_TRACE(c.json.substr(0, 120));
        EXPECT_EQ(refusal(c.json), c.message);
    }
}

TEST(Deck, FieldsExtraKeysAndContentRoundTrip) {
    const Deck d = make(R"({
        "name": " Q3 review ", "theme": {"a": 1}, "id": "x", "rev": 3, "deleted": false,
        "author": "me", "createdAt": "2020-01-01T00:00:00Z", "updatedAt": "y",
        "alwaysOn": ["logo"],
        "slides": [
            {"cues": [{"id": "title", "pin": true}, {"id": "chart"}], "notes": "n",
             "hidden": true, "original": "q3-s1", "layout": "strip", "mark": 2},
            {"original": "", "hidden": false}
        ]})");
    // Surrounding spaces survive, although a name made of nothing but whitespace is refused.
    EXPECT_EQ(d.name, " Q3 review ");
    EXPECT_EQ(d.alwaysOn, std::vector<std::string>{"logo"});
    ASSERT_EQ(d.slides.size(), 2u);
    // `theme` alone is kept as extra. `id`, `rev`, `deleted`, `author`, `createdAt` and
    // `updatedAt` are dropped, so stale copies of them in the content cannot come back out through
    // `content()`.
    EXPECT_EQ(d.extra.size(), 1u);
    EXPECT_EQ(d.extra.at("theme"), JSONValue::parse(R"({"a": 1})"));
    const Deck::Slide& s = d.slides[0];
    EXPECT_EQ(s.cues[0].id, "title");
    EXPECT_EQ(s.cues[0].extra.at("pin"), JSONValue(true));
    EXPECT_TRUE(s.hidden);
    EXPECT_EQ(s.original, "q3-s1");
    EXPECT_EQ(s.layout, Deck::Layout::strip);
    EXPECT_EQ(s.extra.at("mark"), JSONValue(2));
    // An empty `original` is read as no original at all, and a missing layout below falls back to
    // camera.
    EXPECT_FALSE(d.slides[1].original);
    EXPECT_EQ(d.slides[1].layout, Deck::Layout::camera);

    // Pins the written form: keys are sorted, and extra keys return to the level they came from.
    // The second slide shows the defaults: empty `cues` and `notes` are still written, while
    // `hidden` false, the camera layout and an absent `original` are left out.
    EXPECT_EQ(
        d.content().text(),
        R"({"alwaysOn":["logo"],"name":" Q3 review ","slides":[{"cues":[{"id":"title","pin":true},{"id":"chart"}],"hidden":true,"layout":"strip","mark":2,"notes":"n","original":"q3-s1"},{"cues":[],"notes":""}],"theme":{"a":1}})");
    // Id and dates are not part of the content, so they must be handed over separately for the
    // copy to compare equal.
    EXPECT_EQ(Deck::fromContent(d.id, d.content(), d.createdAt, d.updatedAt), d);
}

TEST(Deck, Dates) {
    EXPECT_EQ(Deck::date(nullptr), std::nullopt);
    EXPECT_EQ(Deck::date("2024-05-01T09:30:00Z"),
              platform::parseInternetDateTime("2024-05-01T09:30:00Z"));
    const auto fraction = Deck::date("2024-05-01T09:30:00.250Z");
    ASSERT_TRUE(fraction);
    // The fraction must be kept: .250 is 250 milliseconds past the whole second, not rounded away.
    EXPECT_EQ(*fraction - *platform::parseInternetDateTime("2024-05-01T09:30:00Z"),
              std::chrono::milliseconds(250));
    // The refused forms are an empty text, a word, a date without a time, a dot without digits,
    // and a fraction without a time zone.
    for (const char* bad :
         {"", "yesterday", "2024-05-01", "2024-05-01T09:30:00.Z", "2024-05-01T09:30:00.25"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Deck::date(bad), std::nullopt);
    }
    EXPECT_EQ(platform::formatInternetDateTime(Deck::distantPast()), "1700-01-01T00:00:00Z");
}

TEST(Deck, ViewsOverCueIds) {
    // "a" is used by two slides and is also an original, "n" is both always on and on a slide, and
    // "o1" is an original twice, so each list below has repeats to remove.
    const Deck d = make(R"({"name": "P", "alwaysOn": ["n"], "slides": [
        {"cues": [{"id": "a"}, {"id": "n"}], "original": "o1"},
        {"cues": [{"id": "b"}, {"id": "a"}], "original": "a"},
        {"cues": [], "original": "o1"}]})");
    // Always-on ids come first, then slide cues in the order they are first met. `cardIDs` leaves
    // out the always-on "n", and `referencedIDs` appends originals not already listed, here just
    // "o1".
    EXPECT_EQ(d.cueIDs(), (std::vector<std::string>{"n", "a", "b"}));
    EXPECT_EQ(d.cardIDs(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(d.referencedIDs(), (std::vector<std::string>{"n", "a", "b", "o1"}));
    EXPECT_EQ(d.cameraCues(0), (std::vector<std::string>{"n", "a"}));
    // A slide without cues still shows the always-on ones, whereas an index outside the deck gives
    // an empty list.
    EXPECT_EQ(d.cameraCues(2), (std::vector<std::string>{"n"}));
    EXPECT_TRUE(d.cameraCues(3).empty());
    EXPECT_TRUE(d.cameraCues(-1).empty());
}

TEST(Deck, SizeWordsAndStepping) {
    struct Case {
        std::string slides;
        std::string words;
        std::int64_t first, last;
    };
    // The third row is spliced together: the opening bracket, three hidden slides, then nine plain
    // ones without their own bracket, so the first open slide is index 3 and the last is 11. When
    // all slides are hidden the range falls back to the whole deck, 0 to 2, and an empty deck
    // gives 0 and 0.
    const Case cases[] = {
        {"[{}]", "1 slide", 0, 0},
        {"[]", "0 slides", 0, 0},
        {slidesOf(12).substr(0, 1) + R"({"hidden": true},{"hidden": true},{"hidden": true},)" +
             slidesOf(9).substr(1),
         "12 slides, 3 of them backups", 3, 11},
        {R"([{"hidden": true}, {}, {"hidden": true}])", "3 slides, 2 of them backups", 1, 1},
        {R"([{"hidden": true}, {"hidden": true}, {"hidden": true}])", "3 slides, 3 of them backups",
         0, 2},
        {R"([{}, {}, {}, {}, {"hidden": true}])", "5 slides, 1 of them backup", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slides);
        const Deck d = make(R"({"name": "P", "slides": )" + c.slides + "}");
        EXPECT_EQ(d.sizeWords(), c.words);
        EXPECT_EQ(d.firstSlide(), c.first);
        EXPECT_EQ(d.lastSlide(), c.last);
    }
    // Slides 1 and 3 are open. Stepping skips hidden ones, and the starting index may lie outside
    // the deck: after -5 comes 1, before 40 comes 3.
    const Deck d = make(R"({"name": "P", "slides": [{"hidden": true}, {}, {"hidden": true}, {}]})");
    EXPECT_EQ(d.slideAfter(1), 3);
    EXPECT_EQ(d.slideAfter(3), std::nullopt);
    EXPECT_EQ(d.slideAfter(-5), 1);
    EXPECT_EQ(d.slideBefore(3), 1);
    EXPECT_EQ(d.slideBefore(1), std::nullopt);
    EXPECT_EQ(d.slideBefore(40), 3);
    const Deck middle =
        make(R"({"name": "P", "slides": [{"hidden": true}, {}, {"hidden": true}]})");
    EXPECT_EQ(middle.slideAfter(1), std::nullopt);
    EXPECT_EQ(middle.slideBefore(1), std::nullopt);
}

TEST(Deck, OneCueSteps) {
    // Counts neighbouring slides whose cue sets differ by a single cue: a to a,b adds one, a,b to
    // a,b,c adds one, and a,b,c to b,c removes one, which makes 3. In the second deck a to b is
    // one removal plus one addition, so it does not count.
    EXPECT_EQ(make(R"({"name": "P", "slides": [
        {"cues": [{"id": "a"}]}, {"cues": [{"id": "a"}, {"id": "b"}]},
        {"cues": [{"id": "a"}, {"id": "b"}, {"id": "c"}]}, {"cues": [{"id": "b"}, {"id": "c"}]}]})")
                  .oneCueSteps(),
              3);
    EXPECT_EQ(make(R"({"name": "P", "slides": [{"cues": [{"id": "a"}]}, {"cues": [{"id": "b"}]}]})")
                  .oneCueSteps(),
              0);
}

TEST(SlideOnCamera, CameraSetAndChangesByHand) {
    const Deck d = make(R"({"name": "P", "alwaysOn": ["n"], "slides": [
        {"cues": [{"id": "a"}, {"id": "b"}]}, {}, {}, {}, {}]})");
    // The set is the slide's cues plus always-on plus `shown`, minus `hidden`: a, b, n and x
    // without b.
    const SlideOnCamera s{"d", 0, {"x"}, {"b"}};
    EXPECT_EQ(s.camera(d), (std::set<std::string>{"a", "n", "x"}));
    EXPECT_EQ((SlideOnCamera{"other", 0, {}, {}}).camera(d), std::nullopt);
    EXPECT_EQ((SlideOnCamera{"d", 5, {}, {}}).camera(d), std::nullopt);
    EXPECT_EQ((SlideOnCamera{"d", -1, {}, {}}).camera(d), std::nullopt);
    // An empty set differs from nullopt: this slide exists and shows nothing, while a foreign deck
    // id or an index outside 0 to 4 has no answer.
    EXPECT_EQ((SlideOnCamera{"d", 1, {}, {}}).camera(make(R"({"name": "Q", "slides": [{}, {}]})")),
              std::set<std::string>{});

    struct Step {
        const char* cue;
        bool on;
        std::vector<std::string> shown, hidden;
    };
    // The rows build on each other, since each result is the next row's input; reordering them
    // changes the expected lists.
    const Step steps[] = {
        {"a", false, {}, {"a"}},  // a card of the slide comes off: hidden
        {"a", true, {}, {}},      // and back on: out of hidden, not shown
        {"x", true, {"x"}, {}},   // another cue: shown
        {"x", false, {}, {}},     // and off again: out of shown, not hidden
        {"b", false, {}, {"b"}},  // lists stay sorted
        {"a", false, {}, {"a", "b"}},
        {"n", false, {}, {"a", "b", "n"}},  // always-on counts as the slide's
    };
    SlideOnCamera state{"d", 0, {}, {}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.cue) + (step.on ? " on" : " off"));
        // `with` returns a new value, so the result must be assigned back. Deck and index have to
        // come through unchanged.
        state = state.with(step.cue, step.on, d);
        EXPECT_EQ(state.shown, step.shown);
        EXPECT_EQ(state.hidden, step.hidden);
        EXPECT_EQ(state.deck, "d");
        EXPECT_EQ(state.index, 0);
    }
}

TEST(SlideOnCamera, StrictJSON) {
    const SlideOnCamera s{"pitch", 2, {"a"}, {}};
    EXPECT_EQ(s.json().text(), R"({"deck":"pitch","hidden":[],"index":2,"shown":["a"]})");
    EXPECT_EQ(SlideOnCamera::fromJSON(s.json()), s);
    // Strict about the four known keys, yet an unknown key is ignored.
    EXPECT_EQ(SlideOnCamera::fromJSON(
                  JSONValue::parse(R"({"deck":"p","index":1,"shown":[],"hidden":[],"extra":1})")),
              (SlideOnCamera{"p", 1, {}, {}}));
    // One fault per row: a missing list, a fractional index, an index as text, a numeric deck, a
    // non-text id, a null list, and an array in place of the object.
    for (const char* bad : {R"({"deck":"p","index":1,"hidden":[]})",
                            R"({"deck":"p","index":1.5,"shown":[],"hidden":[]})",
                            R"({"deck":"p","index":"1","shown":[],"hidden":[]})",
                            R"({"deck":3,"index":1,"shown":[],"hidden":[]})",
                            R"({"deck":"p","index":1,"shown":[2],"hidden":[]})",
                            R"({"deck":"p","index":1,"shown":null,"hidden":[]})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SlideOnCamera::fromJSON(JSONValue::parse(bad)), std::nullopt);
    }
}

TEST(SlideAfterCall, ComesOffOnlyForTheSameSlide) {
    SlideAfterCall after;
    EXPECT_FALSE(after.comesOff(SlideOnCamera{"p", 1, {}, {}}));
    after.released(SlideOnCamera{"p", 1, {}, {}});
    EXPECT_FALSE(after.comesOff(std::nullopt));
    EXPECT_FALSE(after.comesOff(SlideOnCamera{"p", 2, {}, {}}));
    EXPECT_FALSE(after.comesOff(SlideOnCamera{"q", 1, {}, {}}));
    // Deck and index decide the match; different `shown` and `hidden` lists do not matter.
    EXPECT_TRUE(after.comesOff(SlideOnCamera{"p", 1, {"x"}, {"y"}}));
    after.forget();
    EXPECT_EQ(after, SlideAfterCall{});
    // Releasing with no slide leaves nothing to match, just like the fresh object at the start.
    after.released(std::nullopt);
    EXPECT_FALSE(after.comesOff(SlideOnCamera{"p", 1, {}, {}}));
}

}  // namespace
}  // namespace dorediz::agent
