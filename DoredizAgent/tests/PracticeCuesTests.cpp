/*
 * Checks the canned cues of the practice call and the logic that steps their agenda, first as
 * plain values and then through a real workspace. AgendaMove works in three stages that feed each
 * other: items() reads the texts out of the data, index() picks a target from a script item's
 * words and position, and moved() returns new data or nothing. The fixture near the end writes
 * cues into a temporary workspace, has the composer build the page and reads the cards back from
 * its manifest. A card therefore shows a change only after another compose().
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Calls/AgendaMove.h"
#include "DoredizAgent/Calls/PracticeCues.h"
#include "DoredizAgent/Calls/PracticeScript.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using Texts = std::vector<std::string>;

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

// The item states of agenda data, in order.
Texts states(const JSONValue& data) {
    Texts out;
    for (const JSONValue& item : *data.member("items")->array()) {
        // Every item must hold a string state, since the result is dereferenced without a check.
        // Use this on data that has already passed AgendaMove or comes from a literal here.
        out.push_back(*item.stringMember("state"));
    }
    return out;
}

// Returns a reference into the canned agenda, so it is valid for as long as the object behind
// PracticeCues::agenda() lives. Dereferencing liveTask requires the agenda to have one.
const std::string& agendaTask() {
    return *PracticeCues::agenda().liveTask;
}

TEST(PracticeCues, TheAgendaIsTheCannedLiveCue) {
    const auto& agenda = PracticeCues::agenda();
    EXPECT_EQ(agenda.id, "practice-agenda");
    EXPECT_EQ(agenda.name, "Agenda");
    EXPECT_EQ(agenda.width, 440);
    EXPECT_EQ(agenda.summary, "Live agenda for the setup call with Vuda: Intros, Your first cue, "
                              "Your next call, Next steps.");
    EXPECT_EQ(*agenda.data, json(R"({"items": [{"text": "Intros", "state": "todo"},
        {"text": "Your first cue", "state": "todo"}, {"text": "Your next call", "state": "todo"},
        {"text": "Next steps", "state": "todo"}]})"));
    EXPECT_EQ(agendaTask(),
              "Items are in data.items with state todo, active or done. When the conversation "
              "clearly moves onto an item, set it active and the previous active one done. Only "
              "one active at a time. Do not reorder, rename or add items. Wait until a topic is "
              "clearly under way; a passing mention is not a move.");

    const std::string& html = agenda.html;
    // The markup is pinned by samples instead of a full copy: its line count, its first 42
    // characters, the line that turns an item's state into a class, and its end. Adding or
    // removing a line of the card means changing the 21 here.
    EXPECT_EQ(std::count(html.begin(), html.end(), '\n'), 21);
    EXPECT_EQ(html.substr(0, 42), "<div class=\"card enter\">\n  <style>\n    #cu");
    EXPECT_NE(html.find("\n        row.className = 'item' + (item.state === 'active' ? ' active' "
                        ": item.state === 'done' ? ' done' : '');\n"),
              std::string::npos);
    EXPECT_NE(html.find("\n    });\n  </script>\n</div>"), std::string::npos);
    // The text ends on the closing tag, with no newline after it.
    EXPECT_EQ(html.back(), '>');
    // These texts are what AgendaMove::index searches further down, so rewording an item can
    // change which one a script move finds.
    EXPECT_EQ(PracticeCues::agendaItems(),
              (Texts{"Intros", "Your first cue", "Your next call", "Next steps"}));
}

TEST(PracticeCues, TheNameTagEscapesTheNameOnce) {
    // The name mixes raw markup characters with an entity that is already written out. In the html
    // that entity becomes &amp;amp;, which shows that the input is taken as plain text and escaped
    // exactly once, while the summary keeps the name as typed.
    const auto tag = PracticeCues::nameTag("Ana & <Bo> \"B\" &amp;");
    EXPECT_EQ(tag.id, "practice-name-tag");
    EXPECT_EQ(tag.name, "Name tag");
    EXPECT_EQ(tag.summary, "Name tag: Ana & <Bo> \"B\" &amp;");
    EXPECT_EQ(tag.width, 420);
    // Without data and a live task the tag is a fixed card, which is why its record is not live in
    // the next test.
    EXPECT_EQ(tag.data, std::nullopt);
    EXPECT_EQ(tag.liveTask, std::nullopt);
    EXPECT_EQ(tag.html,
              "<div class=\"card pill enter\">\n  <style>\n    #cue-practice-name-tag .card { "
              "width: 420px; }\n  </style>\n  <div class=\"title\">Ana &amp; &lt;Bo&gt; "
              "&quot;B&quot; &amp;amp;</div>\n</div>");
    // Two tags built separately from the same name compare equal, so equality goes by content. One
    // missing letter is enough to make them differ.
    EXPECT_EQ(PracticeCues::nameTag("Vuda") == PracticeCues::nameTag("Vuda"), true);
    EXPECT_NE(PracticeCues::nameTag("Vuda"), PracticeCues::nameTag("Vud"));
}

TEST(PracticeCues, RecordsComeFromTheOnboarding) {
    // The manual clock stands still unless a test moves it, so both times in the record can be
    // compared with clock.now() exactly.
    platform::ManualClock clock;
    const CueRecord record = PracticeCues::agenda().record(60, 64, clock);
    EXPECT_EQ(record, CueRecord("practice-agenda", "Agenda", PracticeCues::agenda().summary, 60,
                                64, true, "onboarding's practice call", agendaTask(),
                                clock.now(), clock.now()));
    // The canned width of 440 does not travel into the record. A fresh record thus counts as
    // unmeasured, a case that position() has to handle.
    EXPECT_EQ(record.width, std::nullopt);
    EXPECT_EQ(record.scale, std::nullopt);
    EXPECT_TRUE(record.isLive());
    EXPECT_FALSE(PracticeCues::nameTag("Ana").record(1, 2, clock).isLive());
}

TEST(PracticeCues, TheNameTagSitsOppositeTheAgenda) {
    // Builds an agenda record at a given x, with a measured width or none. No clock is passed
    // because the record's times play no part in the position.
    const auto at = [](std::int64_t x, std::optional<std::int64_t> width) {
        CueRecord agenda = PracticeCues::agenda().record(x, 64);
        agenda.width = width;
        return std::optional(agenda);
    };
    // The side depends on the agenda's centre, x plus half the width, against 960. With x 720, a
    // width of 479 gives 959.5 and counts as left, while 480 gives exactly 960 and does not. An
    // unmeasured agenda is taken as 480 wide: 1400 + 240 = 1640, and 719 + 240 = 959 is still
    // left. A left agenda sends the tag to x 1440, otherwise it goes to 60, as it does with no
    // agenda.
    struct Case {
        const char* name;
        std::optional<CueRecord> agenda;
        std::pair<std::int64_t, std::int64_t> position;
    } cases[] = {
        {"no agenda", std::nullopt, {60, 64}},
        {"agenda left, centre 280", at(60, 440), {1440, 64}},
        {"agenda right, unmeasured, centre 1640", at(1400, std::nullopt), {60, 64}},
        {"centre 959 is left", at(720, 479), {1440, 64}},
        {"centre 960 is not", at(720, 480), {60, 64}},
        {"unmeasured at 719 is left", at(719, std::nullopt), {1440, 64}},
    };
    const auto tag = PracticeCues::nameTag("Ana");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PracticeCues::position(tag, c.agenda), c.position);
    }
}

// A list counts as an agenda when it has at least two items, all of them objects with a string
// state, and "active" turns up either in the task or as an item's state. One bad item rejects the
// whole list instead of being skipped, so the indexes of the result match those of the data.
TEST(AgendaMove, ItemsReadOnlyAgendasWithStates) {
    const std::optional<std::string> task = agendaTask();
    // An item whose text is no string is still listed, by its compact JSON, as with the text 7.
    // When the data holds several arrays, the one named in the task is read: "data.steps" leads
    // past the member "a".
    struct Case {
        const char* name;
        const char* data;
        std::optional<std::string> task;
        std::optional<Texts> items;
    } cases[] = {
        {"the practice agenda", R"({"items": [{"text": "A", "state": "todo"},
            {"text": "B", "state": "todo"}]})", task, Texts{"A", "B"}},
        {"active item without a task", R"({"items": [{"text": "A", "state": "active"},
            {"state": "todo", "text": 7}]})", std::nullopt, Texts{"A", R"({"state":"todo","text":7})"}},
        {"a single item", R"({"items": [{"text": "A", "state": "todo"}]})", task, std::nullopt},
        {"an item without state", R"({"items": [{"text": "A", "state": "todo"}, {"text": "B"}]})",
         task, std::nullopt},
        {"a state that is no string", R"({"items": [{"text": "A", "state": "todo"},
            {"text": "B", "state": 1}]})", task, std::nullopt},
        {"a string item", R"({"items": [{"text": "A", "state": "todo"}, "B"]})", task,
         std::nullopt},
        {"not an agenda (no active anywhere)", R"({"items": [{"text": "A", "state": "todo"},
            {"text": "B", "state": "todo"}]})", "Tick items off.", std::nullopt},
        {"no item list", R"({"title": "x"})", task, std::nullopt},
        {"not an object", R"([{"text": "A", "state": "active"}, {"text": "B", "state": "todo"}])",
         task, std::nullopt},
        {"the list the task names", R"({"a": [1], "steps": [{"text": "S", "state": "active"},
            {"text": "T", "state": "todo"}]})", "active items in data.steps", Texts{"S", "T"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgendaMove::items(json(c.data), c.task), c.items);
    }
}

// A word matches when an item contains it, whatever the case. The position is a fallback for when
// no word matches, clamped to the list: 7 becomes 3 for four items and -2 becomes 0. An empty list
// gives 0, which is not a valid index, so the caller still needs the range check in moved().
TEST(AgendaMove, IndexPrefersEarlierItemsThenClampsThePosition) {
    const Texts& agenda = PracticeCues::agendaItems();
    using Item = PracticeScript::Item;
    // With the words "call" and "cue" the answer is 1, since "Your first cue" comes before "Your
    // next call". Looping over the words first would have found "call" and given 2.
    struct Case {
        const char* name;
        Texts words;
        std::int64_t position;
        Texts items;
        std::int64_t index;
    } cases[] = {
        {"next call", Item::nextCall().words, 9, agenda, 2},
        {"first cue", Item::firstCue().words, 0, agenda, 1},
        {"next steps", Item::nextSteps().words, 0, agenda, 3},
        {"intros", Item::intros().words, 3, agenda, 0},
        {"items are the outer loop", {"call", "cue"}, 0, agenda, 1},
        {"without case", {"NEXT STEP"}, 0, {"a", "Next Steps"}, 1},
        {"no match: position clamped high", {"lunch"}, 7, agenda, 3},
        {"no match: position clamped low", {"lunch"}, -2, agenda, 0},
        {"no match: position kept", {"lunch"}, 2, agenda, 2},
        {"renamed by the user", Item::nextCall().words, 2, {"Hi", "Demo", "Later", "Bye"}, 2},
        {"no items", {"x"}, 5, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgendaMove::index(c.words, c.position, c.items), c.index);
    }
}

// Items before the target become done, the target becomes active and later ones keep their state.
// There is no result when the target is out of range or when the data would stay the same, so a
// caller can skip the write.
TEST(AgendaMove, MovedMarksEarlierItemsDoneAndLeavesLaterOnes) {
    const std::optional<std::string> task = agendaTask();
    const JSONValue& initial = *PracticeCues::agenda().data;
    // Copies the canned items and replaces only their states. The list passed in must have a state
    // for each of the four items, as it is indexed without a check.
    const auto withStates = [&](Texts s) {
        JSONValue::Array items = *initial.member("items")->array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto object = *items[i].object();
            object["state"] = s[i];
            items[i] = std::move(object);
        }
        return JSONValue(JSONValue::Object{{"items", std::move(items)}});
    };
    struct Case {
        const char* name;
        JSONValue data;
        std::int64_t to;
        std::optional<Texts> states;
    } cases[] = {
        {"from all todo to the third", initial, 2, Texts{"done", "done", "active", "todo"}},
        {"to the first", initial, 0, Texts{"active", "todo", "todo", "todo"}},
        {"already there", withStates({"done", "done", "active", "todo"}), 2, std::nullopt},
        {"backwards leaves the later active", withStates({"done", "done", "done", "active"}), 1,
         Texts{"done", "active", "done", "active"}},
        {"past the end", initial, 4, std::nullopt},
        {"negative", initial, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto moved = AgendaMove::moved(c.data, task, c.to);
        // Fatal, so that c.states is dereferenced below only when it holds a value.
        ASSERT_EQ(moved.has_value(), c.states.has_value());
        if (moved) {
            EXPECT_EQ(states(*moved), *c.states);
        }
    }
    // Everything but the states stays, members of the items and of the data alike.
    const JSONValue edited = json(R"({"items": [{"text": "Hi", "state": "todo", "owner": "me"},
        {"text": "Bye", "state": "todo"}], "title": "Mine"})");
    // The comparison covers the whole document, so a dropped "owner" or "title" would fail it.
    // Moving to 1 marks "Hi" done and makes "Bye" active.
    EXPECT_EQ(AgendaMove::moved(edited, task, 1),
              json(R"({"items": [{"text": "Hi", "state": "done", "owner": "me"},
                  {"text": "Bye", "state": "active"}], "title": "Mine"})"));
    // Data the user broke is left alone.
    EXPECT_EQ(AgendaMove::moved(json(R"({"items": [{"text": "Hi", "state": "todo"}, "Bye"]})"),
                                task, 0),
              std::nullopt);
}

// The practice cues in a real workspace, composed onto the overlay page.
class PracticeCuesOnThePage : public ::testing::Test {
  protected:
    PracticeCuesOnThePage()
        : workspace(folder.path() / "workspace", clock),
          composer(workspace, folder.path() / "page", "body{}",
                   [](std::string_view) { return std::optional<std::string>("/* preset */"); }) {
        workspace.prepare();
    }

    void write(const PracticeCues::Canned& cue, std::int64_t x, std::int64_t y) {
        workspace.writeCue(cue.record(x, y, clock), cue.html, cue.data);
    }
    // The composed card of a cue in "cues.json".
    JSONValue card(const std::string& id) const {
        // Parsed again on every call, so the card reflects the latest compose() and not an earlier
        // one.
        const JSONValue manifest = JSONValue::parse(testing::slurp(composer.manifestURL()));
        for (const JSONValue& card : *manifest.member("cues")->array()) {
            if (*card.stringMember("id") == id) {
                return card;
            }
        }
        // A method that returns a value cannot use the fatal assertions, which need a void return
        // type. The failure is recorded and an empty value returned.
        ADD_FAILURE() << id << " is not on the page";
        return {};
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The workspace needs the folder and the clock, and the composer needs the workspace
    // and the folder.
    TestFolder folder;
    platform::ManualClock clock;
    Workspace workspace;
    OverlayComposer composer;
};

TEST_F(PracticeCuesOnThePage, TheCannedCuesPassTheStoresChecksAndCompose) {
    const auto& agenda = PracticeCues::agenda();
    write(agenda, 60, 64);
    // A letter outside ASCII and markup characters take the name through the store and the
    // manifest, where the html must come out unchanged.
    const auto tag = PracticeCues::nameTag("Zoë <Admin> & Co");
    // The position is worked out from the record read back from the workspace, so the agenda has
    // to be written first. At x 60 its centre lies left of 960, which puts the tag at 1440.
    const auto [x, y] = PracticeCues::position(tag, workspace.cue(agenda.id));
    write(tag, x, y);

    composer.compose(std::nullopt, std::nullopt, false);
    const JSONValue agendaCard = card(agenda.id);
    EXPECT_EQ(*agendaCard.stringMember("html"), agenda.html);
    EXPECT_EQ(*agendaCard.member("data"), *agenda.data);
    EXPECT_EQ(agendaCard.member("x")->integer(), 60);
    const JSONValue tagCard = card(tag.id);
    EXPECT_EQ(*tagCard.stringMember("html"), tag.html);
    EXPECT_EQ(tagCard.member("x")->integer(), 1440);
    EXPECT_EQ(tagCard.member("y")->integer(), 64);
    EXPECT_EQ(workspace.cue(tag.id)->source, "onboarding's practice call");
}

TEST_F(PracticeCuesOnThePage, TheScriptsMovesStepTheAgendaOnThePage) {
    const auto& agenda = PracticeCues::agenda();
    write(agenda, 60, 64);
    composer.compose(std::nullopt, std::nullopt, false);
    EXPECT_EQ(states(*card(agenda.id).member("data")), (Texts{"todo", "todo", "todo", "todo"}));

    // As the agent session does for each move: items, index, moved, then the new data.
    const Texts expected[] = {{"active", "todo", "todo", "todo"},
                              {"done", "active", "todo", "todo"},
                              {"done", "done", "active", "todo"},
                              {"done", "done", "done", "active"}};
    // Counts the moves made, not the steps, since most steps of the script have no move. It is
    // also the row of the expected table.
    std::size_t moves = 0;
    for (const auto& step : PracticeScript::steps()) {
        if (!step.move) {
            continue;
        }
        // Stops the test before a fifth move could read past the end of the table. The check after
        // the loop catches the opposite, too few moves.
        ASSERT_LT(moves, std::size(expected));
        SCOPED_TRACE("move " + std::to_string(moves + 1));
        // Record and data are read again for each move, so every move builds on what the previous
        // one stored.
        const auto record = *workspace.cue(agenda.id);
        const JSONValue data = *workspace.cueData(agenda.id);
        const auto items = AgendaMove::items(data, record.liveTask);
        ASSERT_TRUE(items);
        const auto to = AgendaMove::index(step.move->item.words, step.move->item.position, *items);
        const auto moved = AgendaMove::moved(data, record.liveTask, to);
        ASSERT_TRUE(moved);
        // Stores the new states as progress on the cue, apart from the baseline that is compared
        // at the end.
        workspace.writeCueProgress(agenda.id, *moved);
        // The same move again changes nothing.
        EXPECT_EQ(AgendaMove::moved(*moved, record.liveTask, to), std::nullopt);

        composer.compose(std::nullopt, std::nullopt, false);
        EXPECT_EQ(states(*card(agenda.id).member("data")), expected[moves]);
        ++moves;
    }
    EXPECT_EQ(moves, std::size(expected));
    // The baseline stays the canned agenda, so the cue can be reset after the practice.
    EXPECT_EQ(*workspace.cueBaseline(agenda.id), *agenda.data);
}

TEST_F(PracticeCuesOnThePage, AnAgendaTheUserEditedMovesOnlyAsItsDataAllows) {
    const auto& agenda = PracticeCues::agenda();
    write(agenda, 60, 64);
    const auto record = *workspace.cue(agenda.id);
    const auto& nextCall = PracticeScript::Item::nextCall();

    // Renamed and reordered items: found by their words where they now are.
    const JSONValue reordered = json(R"({"items": [{"text": "Hello", "state": "todo"},
        {"text": "The call after this", "state": "todo"}, {"text": "Demo", "state": "todo"}]})");
    auto items = AgendaMove::items(reordered, record.liveTask);
    ASSERT_TRUE(items);
    // "Hello" contains none of the words, while "The call after this" contains "call", so the
    // answer is 1 and the scripted position is not consulted.
    const auto to = AgendaMove::index(nextCall.words, nextCall.position, *items);
    EXPECT_EQ(to, 1);
    EXPECT_EQ(states(*AgendaMove::moved(reordered, record.liveTask, to)),
              (Texts{"done", "active", "todo"}));

    // Cut down to one item, or an item added without a state: no move at all.
    for (const char* data : {R"({"items": [{"text": "Only", "state": "todo"}]})",
                             R"({"items": [{"text": "A", "state": "todo"}, {"text": "New"}]})"}) {
        SCOPED_TRACE(data);
        EXPECT_EQ(AgendaMove::items(json(data), record.liveTask), std::nullopt);
        // moved() makes the same check on its own: it refuses even index 0, which is in range for
        // both lists.
        EXPECT_EQ(AgendaMove::moved(json(data), record.liveTask, 0), std::nullopt);
    }
}

}  // namespace
}  // namespace dorediz::agent
