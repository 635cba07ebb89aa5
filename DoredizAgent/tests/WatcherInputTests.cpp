/*
 * Fixes the exact wording of what the watcher sends: the three input messages of a tick and the
 * shorter state texts for the gate. The same small set of cues and transcript lines feeds the
 * tests, and results are compared as whole strings, so a changed space or line break shows up.
 * Both kinds of text end in the same transcript part, which is also tested by itself.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Context/ContextBuilder.h"
#include "DoredizAgent/Transport/BackendGate.h"

namespace dorediz::agent {
namespace {

using LiveCue = ContextBuilder::LiveCue;

// Builds a cue with its data parsed from text; the fields set to zero or left empty here do not
// appear in the expected texts.
LiveCue live(const char* id, const char* name, std::optional<std::string> task, const char* data) {
    CueRecord record(id, name, "", 0, 0, true, std::nullopt, std::move(task), {}, {});
    return LiveCue{record, JSONValue::parse(data)};
}

// The first cue has its keys written as "text" then "done", while the messages show them sorted.
// The second has quotes in its name, which are printed without escaping, and no task, which leaves
// "Task: " with nothing after it.
const std::vector<LiveCue> cues{
    live("agenda", "Agenda", "Tick items as they are covered",
         R"({"items": [{"text": "Intro", "done": true}], "title": "Plan"})"),
    live("asks", "Open \"asks\"", std::nullopt, R"({})"),
};
const std::vector<TranscriptLine> overlap{
    {"l1", 3, 5, Speaker::you, "Let's start.", std::nullopt},
};
// Seconds become minutes and seconds, so 62 is shown as 1:02. A speaker's label goes in brackets,
// and an empty label is treated like a missing one.
const std::vector<TranscriptLine> fresh{
    {"l2", 62, 64, Speaker::them, "Intro done.", "A"},
    {"l3", 70, 71, Speaker::unknown, "Next?", ""},
};

// Turns the items into JSON text, so that a mismatch prints readably and the key order is compared
// too.
std::vector<std::string> texts(const std::vector<JSONValue>& items) {
    std::vector<std::string> out;
    for (const JSONValue& item : items) {
        out.push_back(item.text());
    }
    return out;
}

// The notes lose the blank space around them, and the 75 seconds passed in appear as 1:15.
TEST(WatcherInput, ThreeMessagesForOneTick) {
    EXPECT_EQ(
        texts(ContextBuilder::watcherInput("  \nAgenda item 1 ticked.\n\n", cues, overlap, fresh,
                                           75)),
        (std::vector<std::string>{
            R"J({"content":"Notes from your last tick:\nAgenda item 1 ticked.","role":"developer"})J",
            R"J({"content":"Live cues:\n### agenda \"Agenda\"\nTask: Tick items as they are covered\nData: {\"items\":[{\"done\":true,\"text\":\"Intro\"}],\"title\":\"Plan\"}\n### asks \"Open \"asks\"\"\nTask: \nData: {}","role":"developer"})J",
            R"J({"content":"Transcript, 1:15 into the call.\nAlready seen last tick:\n[0:03] you: Let's start.\nNew:\n[1:02] them (A): Intro done.\n[1:10] unknown: Next?","role":"user"})J",
        }));
    // The emptiest input still gives three messages in the same order, so a reader may rely on
    // their positions. Notes of pure white space count as none, and the cue message shrinks to its
    // heading.
    EXPECT_EQ(
        texts(ContextBuilder::watcherInput(" \n\t\n", {}, {}, {}, 0)),
        (std::vector<std::string>{
            R"J({"content":"Notes from your last tick:\n(none: first tick)","role":"developer"})J",
            R"J({"content":"Live cues:","role":"developer"})J",
            R"J({"content":"Transcript, 0:00 into the call.\nNew: nothing.","role":"user"})J",
        }));
}

// A heading is one entry, and the lines under it are a single entry joined by line breaks. Without
// earlier lines their heading disappears, whereas the "New" part stays and says that there is
// nothing.
TEST(WatcherInput, TranscriptPartsWithAndWithoutLines) {
    const struct {
        const char* what;
        std::vector<TranscriptLine> overlap;
        std::vector<TranscriptLine> fresh;
        std::vector<std::string> lines;
    } cases[] = {
        {"both",
         overlap,
         fresh,
         {"Already seen last tick:", "[0:03] you: Let's start.",
          "New:", "[1:02] them (A): Intro done.\n[1:10] unknown: Next?"}},
        {"no overlap", {}, fresh, {"New:", "[1:02] them (A): Intro done.\n[1:10] unknown: Next?"}},
        {"nothing new",
         overlap,
         {},
         {"Already seen last tick:", "[0:03] you: Let's start.", "New: nothing."}},
        {"nothing at all", {}, {}, {"New: nothing."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ContextBuilder::transcriptLines(c.overlap, c.fresh), c.lines);
    }
}

// A state names its cue by id, not by title, and carries the whole transcript part, because each
// is judged without the others. With no cues there are no states, however many lines there are.
TEST(WatcherInput, GateStatesOnePerCue) {
    const auto states = ContextBuilder::gateStates(cues, {}, {});
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0],
              GateState("agenda",
                        "Cue: agenda\nTask: Tick items as they are covered\nCurrent data: "
                        "{\"items\":[{\"done\":true,\"text\":\"Intro\"}],\"title\":\"Plan\"}\n\n"
                        "New: nothing."));
    EXPECT_EQ(states[1], GateState("asks", "Cue: asks\nTask: \nCurrent data: {}\n\nNew: nothing."));
    // The second state has the same transcript as any other would, even though its own data is
    // empty.
    EXPECT_EQ(ContextBuilder::gateStates(cues, overlap, fresh)[1].state,
              "Cue: asks\nTask: \nCurrent data: {}\n\nAlready seen last tick:\n[0:03] you: "
              "Let's start.\nNew:\n[1:02] them (A): Intro done.\n[1:10] unknown: Next?");
    EXPECT_TRUE(ContextBuilder::gateStates({}, overlap, fresh).empty());
    // As the gate request carries them.
    EXPECT_EQ(
        BackendGate::body(ContextBuilder::gateStates({cues[1]}, {}, fresh)).text(),
        R"J({"states":[{"id":"asks","state":"Cue: asks\nTask: \nCurrent data: {}\n\nNew:\n[1:02] them (A): Intro done.\n[1:10] unknown: Next?"}]})J");
}

}  // namespace
}  // namespace dorediz::agent
