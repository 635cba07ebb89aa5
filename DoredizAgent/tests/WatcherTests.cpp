/*
 * Runs the watcher from end to end with a real workspace on disk and a local server in place of
 * the model and the gate. A test queues the answers, adds transcript lines, moves a manual clock
 * and calls consider(); it then looks at the requests sent, the events reported through the
 * callbacks and the files left behind. Lines pass through two counts, those checked and those seen
 * by a tick, and much of what follows is about when the two move apart. Order matters: answers
 * have to be queued before the check that will use them.
 */
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/Chat/ConversationLog.h"
#include "DoredizAgent/Live/Watcher.h"
#include "DoredizAgent/Transport/BackendGate.h"
#include "DoredizAgent/Transport/BackendTransport.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using nlohmann::json;
using platform::CancelToken;
using platform::Task;
using platform::testing::TestFolder;

// The model and the gate on one stand-in server: "/turn" answers model steps and "/gate"
// gate checks, each from its own queue; an empty queue answers 501.
class StandIn {
  public:
    // The handler holds a pointer to this object, so the object must stay where it is; its mutex
    // already rules out copying and moving.
    StandIn() {
        server.respondWith([this](const RecordedRequest& request) {
            // Guards the two queues, because the server may ask for an answer while a test is
            // adding one.
            std::lock_guard hold(mutex_);
            // Any path other than "/gate" draws from the model's queue.
            auto& queue = request.path == "/gate" ? gate_ : model_;
            if (queue.empty()) {
                return ScriptedAnswer::json(R"({"error": "nothing scripted"})", 501);
            }
            ScriptedAnswer answer = queue.front();
            queue.pop_front();
            return answer;
        });
    }
    void model(ScriptedAnswer answer) {
        std::lock_guard hold(mutex_);
        model_.push_back(std::move(answer));
    }
    void gate(ScriptedAnswer answer) {
        std::lock_guard hold(mutex_);
        gate_.push_back(std::move(answer));
    }
    // Keeps the order of arrival within a path, so an index here is the number of the step or
    // check on that path.
    std::vector<RecordedRequest> requests(const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (auto& r : server.requests()) {
            if (r.path == path) {
                out.push_back(r);
            }
        }
        return out;
    }

    ScriptedModelServer server;

  private:
    std::mutex mutex_;
    std::deque<ScriptedAnswer> model_, gate_;
};

// The arguments travel as a string that itself holds JSON, not as a nested object, hence the
// dump().
json functionCall(const std::string& id, const std::string& name, const json& arguments) {
    return {{"type", "function_call"}, {"call_id", id}, {"name", name},
            {"arguments", arguments.dump()}};
}
json message(const std::string& text) {
    return {{"type", "message"},
            {"role", "assistant"},
            {"content", json::array({{{"type", "output_text"}, {"text", text}}})}};
}
// Always says skip, whatever the probability, so a test can use the number merely to recognise
// which answer was recorded.
ScriptedAnswer skipGate(double p) {
    return ScriptedAnswer::json(R"({"probabilities": {"agenda": )" + std::to_string(p) +
                                R"(}, "skip": true})");
}

BackendTransport::TokenProvider token() {
    return [](CancelToken) -> Task<std::string> { co_return std::string("tok"); };
}

// Holds one workspace with three cues, of which two can be followed: "card" has no task and so
// does not appear among the live cues sent to the model.
class WatcherTest : public ::testing::Test {
  protected:
    WatcherTest() : workspace(folder.path(), clock) {
        workspace.prepare();
        addCue("agenda", "Agenda", "Tick agenda items as they are covered", true,
               R"({"items": [{"text": "Intro", "done": false}, {"text": "Budget", "done": false}]})");
        addCue("asks", "Open asks", "Keep the open asks of the other side", true, R"({"asks": []})");
        addCue("card", "Card", std::nullopt, true, R"({})");
    }

    void addCue(const std::string& id, const std::string& name, std::optional<std::string> task,
                bool visible, const char* data) {
        workspace.writeCue(CueRecord(id, name, "", 64, 144, visible, std::nullopt, std::move(task),
                                     clock.now(), clock.now()),
                           "<h1 style=\"font-size:32px\">" + name + "</h1>", JSONValue::parse(data));
        // Moves on a second per cue, so no two cues share the same times.
        clock.advance(1s);
    }

    // Builds a watcher on the fixture's workspace and clock, with a gate on request. The callbacks
    // write into the fixture, so the watcher must not outlive it. Calling this twice gives a
    // second watcher that shares just what is on disk, which is how one test checks that notes are
    // read back.
    std::unique_ptr<Watcher> make(bool gated = false) {
        auto transport = std::make_shared<BackendTransport>(
            QUrl(QString::fromStdString(standIn.server.url("/turn"))), false, false, std::nullopt,
            token());
        // The transport, the gate and the watcher need the same clock; with one of them on real
        // time, moving the manual clock would not reach its limits.
        transport->clock = &clock;
        auto watcher = std::make_unique<Watcher>(
            workspace, ConversationLog(workspace.conversationURL()), transport,
            WatcherToolExecutor(workspace));
        if (gated) {
            auto gate = std::make_shared<BackendGate>(
                QUrl(QString::fromStdString(standIn.server.url("/gate"))), token());
            gate->clock = &clock;
            watcher->gate = gate;
        }
        watcher->clock = &clock;
        watcher->onTickCompleted = [this](const TurnSummary& s) { summaries.push_back(s); };
        watcher->onEntry = [this](const ConversationEntry& e) { entries.push_back(e); };
        watcher->onWorkspaceChanged = [this] { ++workspaceChanges; };
        watcher->onStatus = [this](const std::optional<std::string>& s) { statuses.push_back(s); };
        return watcher;
    }

    void say(int count) {
        for (int i = 0; i < count; ++i) {
            const double at = static_cast<double>(lines++) * 4;
            store.append(TranscriptLine("l" + std::to_string(lines), at, at + 3, Speaker::them,
                                        "line " + std::to_string(lines)));
        }
    }

    // Runs one check to its end. A check that was not due succeeds as well, so this shows only
    // that there was no error. The ASSERT leaves this helper and not the calling test.
    void consider(Watcher& watcher) {
        auto out = finish(watcher.consider(store, clock.now()));
        ASSERT_TRUE(out->value) << out->errorText();
    }

    // The transcript message of a model request (its third input item).
    static std::string transcript(const RecordedRequest& request) {
        return request.json->at("input").at(2).at("content").get<std::string>();
    }

    // The folder and the clock are declared before the workspace because members are made in this
    // order and the workspace is built from both.
    TestFolder folder;
    platform::ManualClock clock;
    Workspace workspace;
    TranscriptStore store;
    StandIn standIn;
    int lines = 0;
    std::vector<TurnSummary> summaries;
    std::vector<ConversationEntry> entries;
    // An empty entry means that the status was cleared.
    std::vector<std::optional<std::string>> statuses;
    int workspaceChanges = 0;
};

// Before the first check only the count of lines matters, as there is no earlier check to measure
// from. Afterwards either three new lines or fifteen seconds with at least one new line will do.
TEST_F(WatcherTest, ChecksAtThreeLinesOrFifteenSecondsAfterTheLastCheck) {
    auto watcher = make();
    say(1);
    clock.advance(10min);
    consider(*watcher);  // no check yet: one line waits however long ago it came
    EXPECT_EQ(standIn.server.requestCount(), 0u);

    standIn.model(ScriptedAnswer::responsesText("first"));
    say(2);
    consider(*watcher);  // three new lines: at once
    ASSERT_EQ(standIn.server.requestCount(), 1u);

    // The waits add up from the last check: two lines after 10 s do nothing, and 5 s more makes 15
    // and a tick. That tick restarts the count, so the next two lines must wait until a third
    // joins them.
    const struct {
        const char* what;
        int lines;
        platform::Clock::Duration wait;
        std::size_t requests;
    } steps[] = {
        {"two lines 10 s after the check", 2, 10s, 1},
        {"the same two lines at 15 s", 0, 5s, 2},
        {"two lines at once", 2, 0s, 2},
        {"one more makes three", 1, 0s, 3},
    };
    std::size_t before = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // An answer is queued only for a step that should tick. Its text becomes the watcher's
        // notes, which the following request must then carry.
        if (step.requests > before) {
            standIn.model(ScriptedAnswer::responsesText(step.what));
        }
        before = step.requests;
        say(step.lines);
        clock.advance(step.wait);
        consider(*watcher);
        EXPECT_EQ(standIn.server.requestCount(), step.requests);
    }
    const auto requests = standIn.requests("/turn");
    ASSERT_EQ(requests.size(), 3u);
    // Each tick shows its new lines, with up to four before them again for context.
    EXPECT_EQ(transcript(requests[1]),
              "Transcript, 0:19 into the call.\nAlready seen last tick:\n[0:00] them: line 1\n"
              "[0:04] them: line 2\n[0:08] them: line 3\nNew:\n[0:12] them: line 4\n"
              "[0:16] them: line 5");
    EXPECT_EQ(requests[2].json->at("input").at(0).at("content"),
              "Notes from your last tick:\nthe same two lines at 15 s");
    EXPECT_EQ(requests[0].json->at("agent"), "watcher");
    EXPECT_EQ(requests[0].json->at("input").at(1).at("content"),
              "Live cues:\n### agenda \"Agenda\"\nTask: Tick agenda items as they are covered\n"
              "Data: {\"items\":[{\"done\":false,\"text\":\"Intro\"},{\"done\":false,\"text\":"
              "\"Budget\"}]}\n### asks \"Open asks\"\nTask: Keep the open asks of the other side\n"
              "Data: {\"asks\":[]}");
    // Three, two, two and one lines were added, and the last tick took in the remaining three.
    EXPECT_EQ(watcher->seenLines(), 8u);
    EXPECT_EQ(watcher->notes(), "one more makes three");
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].outcome, TurnSummary::Outcome::answered);
    EXPECT_EQ(summaries[0].steps, 1);
    // Six checks were made but three were due; the others leave the status alone.
    EXPECT_EQ(statuses, (std::vector<std::optional<std::string>>{
                            "Watching…", std::nullopt, "Watching…", std::nullopt, "Watching…",
                            std::nullopt}));
}

TEST_F(WatcherTest, AGateSkipHoldsTheLinesUntilATickIsForcedSixtySecondsLater) {
    auto watcher = make(/*gated=*/true);
    standIn.gate(skipGate(0.25));
    standIn.gate(skipGate(0.5));
    standIn.model(ScriptedAnswer::responsesText("forced"));

    say(3);
    consider(*watcher);
    ASSERT_EQ(standIn.requests("/gate").size(), 1u);
    EXPECT_EQ(watcher->pendingSince(), clock.now());
    const auto firstSkip = clock.now();

    clock.advance(20s);
    say(1);
    consider(*watcher);  // one line, due by time: the gate sees only that line as new
    const auto gates = standIn.requests("/gate");
    ASSERT_EQ(gates.size(), 2u);
    const std::string state = gates[1].json->at("states").at(0).at("state").get<std::string>();
    EXPECT_NE(state.find("New:\n[0:12] them: line 4"), std::string::npos) << state;
    EXPECT_EQ(state.find("New:\n[0:00]"), std::string::npos) << state;
    // The second skip does not restart the sixty seconds. Otherwise steady skips could put off the
    // forced tick for good.
    EXPECT_EQ(watcher->pendingSince(), firstSkip);
    EXPECT_EQ(standIn.requests("/turn").size(), 0u);

    // At 59 s there is no new line since the last check, so nothing is due; one second later the
    // age of the held lines alone is enough.
    clock.advance(39s);
    consider(*watcher);  // 59 s: nothing new and not yet forced
    EXPECT_EQ(standIn.server.requestCount(), 2u);
    clock.advance(1s);
    consider(*watcher);
    EXPECT_EQ(standIn.requests("/gate").size(), 2u);  // a forced tick never asks the gate
    const auto turns = standIn.requests("/turn");
    ASSERT_EQ(turns.size(), 1u);
    // The forced tick shows every line since the last tick as new.
    EXPECT_NE(transcript(turns[0]).find("New:\n[0:00] them: line 1"), std::string::npos);

    ASSERT_EQ(summaries.size(), 3u);
    // Compared as a whole with a fresh summary that has two fields set, which shows that a skipped
    // tick reports no steps, tools or errors.
    TurnSummary skip(AgentKind::watcher);
    skip.outcome = TurnSummary::Outcome::skipped;
    skip.gate = 0.25;
    EXPECT_EQ(summaries[0], skip);
    EXPECT_EQ(summaries[1].gate, 0.5);
    EXPECT_TRUE(summaries[2].gateForced);
    EXPECT_FALSE(summaries[2].gate);
    EXPECT_EQ(summaries[2].outcome, TurnSummary::Outcome::answered);
    // The tick has shown the held lines, so the wait is over and a later skip starts a new one.
    EXPECT_FALSE(watcher->pendingSince());
}

// A broken gate must not silence the watcher. The three checks cover an answer in favour, one that
// never comes and one that does not parse; each is followed by a model step, and the summary
// records either the probability or the kind of error.
TEST_F(WatcherTest, AGateThatFailsOrAnswersLateLetsTheTickRunWithItsErrorKind) {
    auto watcher = make(/*gated=*/true);
    standIn.gate(ScriptedAnswer::json(R"({"probabilities": {"agenda": 0.75}})"));
    standIn.gate(ScriptedAnswer::held());
    standIn.gate(ScriptedAnswer::json("[]"));
    for (int i = 0; i < 3; ++i) {
        standIn.model(ScriptedAnswer::responsesText("ok"));
    }

    say(3);
    consider(*watcher);
    say(3);
    auto late = launch(detail::asValue(watcher->consider(store, clock.now())));
    // The first check made two requests, gate and model, so the third is the gate request now
    // being held.
    ASSERT_TRUE(spinUntil([&] { return standIn.server.requestCount() == 3; }));
    settle();
    EXPECT_FALSE(late->done);
    // This second call returns without a request, because the first is still under way. Were it to
    // wait instead, the test would hang, as the clock is moved only afterwards.
    consider(*watcher);  // busy with the gate: returns at once
    clock.advance(BackendGate::timeout);
    ASSERT_TRUE(spinUntil([&] { return late->done; }));
    // Lets go of the held answer once the gate has given up on it, so the server is free for the
    // next check.
    standIn.server.release();
    say(3);
    consider(*watcher);

    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].gate, 0.75);
    EXPECT_FALSE(summaries[0].gateError);
    EXPECT_EQ(summaries[1].gateError, "network_-1001");
    EXPECT_EQ(summaries[2].gateError, "malformed");
    for (const auto& s : summaries) {
        EXPECT_EQ(s.outcome, TurnSummary::Outcome::answered);
    }
    EXPECT_EQ(standIn.requests("/turn").size(), 3u);
}

TEST_F(WatcherTest, ANoteAndAnUpdateOfOneCueMakeOneEntryAndTheNotesAreStored) {
    // Written before the watcher is made, since the notes are there as soon as it exists. The
    // other fields are set to unusual values to show later that saving the notes leaves them
    // alone.
    spit(workspace.stateURL(),
         R"({"callOpen": true, "composeVersion": 3, "historyAnchor": 7, "watcherNotes": "old"})");
    auto watcher = make();
    EXPECT_EQ(watcher->notes(), "old");
    watcher->callMeta = [] { return RequestMeta::Call(true, true, "meet"); };
    // Four calls in one response: a change to a cue, a note on that same cue, a note on none, and
    // a tool that does not exist. The first two share one entry, with the note as its text and the
    // change as its undo. The unknown tool gives an error text to the model and does not stop the
    // tick.
    standIn.model(ScriptedAnswer::responses(json::array({
        functionCall("c1", "update_data",
                     {{"id", "agenda"}, {"data", R"({"items": [{"text": "Intro", "done": true}]})"}}),
        functionCall("c2", "note", {{"text", "Intro is done"}, {"cue_id", "agenda"}}),
        functionCall("c3", "note", {{"text", "They sound keen"}, {"cue_id", nullptr}}),
        functionCall("c4", "zap", json::object()),
    })));
    standIn.model(ScriptedAnswer::responses(json::array({message(std::string(1300, 'n'))})));
    say(3);
    consider(*watcher);

    const auto turns = standIn.requests("/turn");
    ASSERT_EQ(turns.size(), 2u);
    // The sequence number rises with each step while the turn id stays, so the two requests can be
    // told to belong together.
    EXPECT_EQ(turns[0].json->at("meta").at("seq"), 1);
    EXPECT_EQ(turns[1].json->at("meta").at("seq"), 2);
    EXPECT_EQ(turns[0].json->at("meta").at("turn"), turns[1].json->at("meta").at("turn"));
    for (const auto& turn : turns) {
        EXPECT_EQ(turn.json->at("meta").at("call"),
                  json({{"consumer", "meet"}, {"listening", true}, {"live", true}}));
        EXPECT_EQ(turn.json->at("meta").at("traces"), true);
    }
    const json& input = turns[1].json->at("input");
    // Three messages, four calls and their four outputs make eleven items. The outputs therefore
    // start at index 7 and follow the order of the calls.
    ASSERT_EQ(input.size(), 3u + 4 + 4);
    EXPECT_EQ(input.at(7), json({{"type", "function_call_output"}, {"call_id", "c1"}, {"output", "ok"}}));
    EXPECT_EQ(input.at(10), json({{"type", "function_call_output"}, {"call_id", "c4"},
                                  {"output", "Error: Unknown tool 'zap'."}}));

    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "Intro is done");
    EXPECT_EQ(entries[0].cueID, "agenda");
    ASSERT_TRUE(entries[0].undo);
    EXPECT_TRUE(workspace.canRestore(*entries[0].undo));
    EXPECT_EQ(entries[1].text, "They sound keen");
    EXPECT_FALSE(entries[1].cueID);
    EXPECT_FALSE(entries[1].undo);
    for (const auto& e : entries) {
        EXPECT_EQ(e.kind, ConversationEntry::Kind::event);
        EXPECT_EQ(e.source, "watcher");
    }
    // A newly opened log reads the file, so the entries were written as well as reported.
    auto logged = ConversationLog(workspace.conversationURL()).entries();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].id, entries[0].id);
    EXPECT_EQ(workspaceChanges, 1);
    EXPECT_EQ(summaries.at(0).tools,
              (std::vector<std::string>{"update_data", "note", "note", "zap"}));
    EXPECT_EQ(summaries[0].toolErrors, 1);
    EXPECT_EQ(summaries[0].steps, 2);

    // The answer had 1300 characters; the notes keep 1200, both in memory and on disk.
    EXPECT_EQ(watcher->notes(), std::string(1200, 'n'));
    Workspace::State kept;
    kept.historyAnchor = 7;
    kept.composeVersion = 3;
    kept.callOpen = true;
    kept.watcherNotes = std::string(1200, 'n');
    EXPECT_EQ(workspace.state(), kept);
    EXPECT_EQ(make()->notes(), std::string(1200, 'n'));  // a new watcher reads them back
}

// Five answers are ready, so a fifth request would succeed if it were made, and the count of four
// is the watcher's own limit. The tools of the last response still run. As no closing text ever
// came, the notes stay as they were.
TEST_F(WatcherTest, AFourthRoundOfToolsEndsExhaustedWithoutAFifthCall) {
    auto watcher = make();
    for (int i = 0; i < 5; ++i) {
        standIn.model(ScriptedAnswer::responses(json::array(
            {functionCall("c" + std::to_string(i), "note", {{"text", "n" + std::to_string(i)}})})));
    }
    say(3);
    consider(*watcher);
    EXPECT_EQ(standIn.requests("/turn").size(), 4u);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].outcome, TurnSummary::Outcome::exhausted);
    EXPECT_EQ(summaries[0].steps, 4);
    EXPECT_EQ(entries.size(), 4u);  // the fourth response's note ran
    EXPECT_EQ(watcher->notes(), "");
    EXPECT_EQ(workspace.state().watcherNotes, "");
    EXPECT_EQ(workspaceChanges, 0);
}

// The first step succeeds and the second gets a 502, which leaves a tick half done. The change is
// not rolled back, the old notes stay, and the failed request counts as a step. One entry tells
// the user what went wrong.
TEST_F(WatcherTest, ATransportFailureWritesOneErrorEntryAndKeepsTheNotes) {
    spit(workspace.stateURL(), R"({"watcherNotes": "kept"})");
    auto watcher = make();
    standIn.model(ScriptedAnswer::responses(json::array({functionCall(
        "c1", "update_data", {{"id", "asks"}, {"data", R"({"asks": ["a price"]})"}})})));
    standIn.model(ScriptedAnswer::text("down", 502));
    say(3);
    consider(*watcher);

    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "Watcher: The agent endpoint answered 502: down");
    EXPECT_EQ(entries[0].source, "error");
    EXPECT_FALSE(entries[0].cueID);
    EXPECT_EQ(ConversationLog(workspace.conversationURL()).entries(), entries);
    // The first step's change stays on disk, unlogged.
    EXPECT_EQ(workspace.cueData("asks"), JSONValue::parse(R"({"asks": ["a price"]})"));
    // The file did change, but this callback goes with a tick that completes, so it is not called
    // here.
    EXPECT_EQ(workspaceChanges, 0);
    EXPECT_EQ(watcher->notes(), "kept");
    EXPECT_EQ(workspace.state().watcherNotes, "kept");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].outcome, TurnSummary::Outcome::error);
    EXPECT_EQ(summaries[0].errorKind, "http_502");
    EXPECT_EQ(summaries[0].steps, 2);
    EXPECT_EQ(summaries[0].tools, std::vector<std::string>{"update_data"});
    // The failure path has to clear both the busy flag and the status; a watcher left busy would
    // return at once from all later checks.
    EXPECT_FALSE(watcher->isBusy());
    EXPECT_EQ(statuses.back(), std::nullopt);

    // The next due check starts a new tick.
    standIn.model(ScriptedAnswer::responsesText("back"));
    say(3);
    consider(*watcher);
    EXPECT_EQ(watcher->notes(), "back");
}

// With the cues hidden and the third without a task, nobody would use the lines, so they are
// counted as both checked and seen without a request. Keeping them back would flood the first tick
// after a cue returns with old talk.
TEST_F(WatcherTest, WithoutLiveCuesOnCameraTheLinesCountAsSeen) {
    for (const char* id : {"agenda", "asks"}) {
        CueRecord hidden = *workspace.cue(id);
        hidden.visible = false;
        workspace.updateCue(hidden);
    }
    // A live cue whose data does not read is not followed either.
    addCue("broken", "Broken", "Follow it", true, R"({})");
    testing::spit(workspace.cueFolderURL("broken") / "data.json", "{not json");
    auto watcher = make();
    EXPECT_TRUE(watcher->liveCues().empty());
    say(5);
    consider(*watcher);
    EXPECT_EQ(standIn.server.requestCount(), 0u);
    EXPECT_EQ(watcher->seenLines(), 5u);
    EXPECT_EQ(watcher->checkedLines(), 5u);
    // The time is moved on as though a tick had run, although no summary is reported.
    EXPECT_EQ(watcher->lastTick(), clock.now());
    EXPECT_TRUE(summaries.empty());

    // Once a cue is live again only the later lines are new.
    testing::spit(workspace.cueFolderURL("broken") / "data.json", R"({"n": 1})");
    standIn.model(ScriptedAnswer::responsesText("ok"));
    say(3);
    consider(*watcher);
    const auto turns = standIn.requests("/turn");
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_NE(transcript(turns[0]).find("New:\n[0:20] them: line 6"), std::string::npos);
}

// The text lacks its closing brace, so nothing in it can be used. The watcher starts empty, and
// its first save replaces the file with defaults plus the new notes.
TEST_F(WatcherTest, UnreadableStateStartsWithoutNotesAndResetRewritesItWithDefaults) {
    testing::spit(workspace.stateURL(), "{\"watcherNotes\": 5");
    auto watcher = make();
    EXPECT_EQ(watcher->notes(), "");
    standIn.model(ScriptedAnswer::responsesText("noted"));
    say(3);
    consider(*watcher);
    EXPECT_EQ(workspace.state(), Workspace::State({0, 0, "noted", false}));

    // Changes another field first, to show that reset() clears the notes but leaves the rest of
    // the state, here the anchor of 4.
    workspace.updateState([](Workspace::State& s) { s.historyAnchor = 4; });
    watcher->reset();
    EXPECT_EQ(watcher->notes(), "");
    EXPECT_EQ(watcher->seenLines(), 0u);
    // Without a last check the fifteen-second rule does not apply, so after a reset it again takes
    // three lines to start.
    EXPECT_FALSE(watcher->lastCheck());
    EXPECT_EQ(workspace.state(), Workspace::State({4, 0, "", false}));
}

// Six lines were counted and the next store has three, so the old count cannot belong to it. The
// watcher starts from zero: all three lines are new, none is shown as already seen, and the count
// ends at 3 rather than 9.
TEST_F(WatcherTest, AStoreShorterThanTheCountedLinesIsReadFromItsStart) {
    auto watcher = make();
    standIn.model(ScriptedAnswer::responsesText("one"));
    standIn.model(ScriptedAnswer::responsesText("two"));
    say(6);
    consider(*watcher);
    TranscriptStore next;
    for (int i = 0; i < 3; ++i) {
        next.append(TranscriptLine("n" + std::to_string(i), i, i + 1, Speaker::you, "next"));
    }
    auto out = finish(watcher->consider(next, clock.now()));
    ASSERT_TRUE(out->value) << out->errorText();
    const auto turns = standIn.requests("/turn");
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(transcript(turns[1]),
              "Transcript, 0:03 into the call.\nNew:\n[0:00] you: next\n[0:01] you: next\n"
              "[0:02] you: next");
    EXPECT_EQ(watcher->seenLines(), 3u);
}

// The limit of fifteen seconds is inclusive: 14999 ms is too early and 15 s is enough. Zero or
// fewer lines never tick, even after an hour, and the count is signed so that a negative
// difference is not taken for a huge one.
TEST(WatcherRules, ShouldTick) {
    const struct {
        std::ptrdiff_t lines;
        std::optional<platform::Clock::Duration> since;
        bool tick;
    } cases[] = {
        {0, 1h, false}, {-2, 1h, false}, {3, std::nullopt, true}, {1, std::nullopt, false},
        {2, 14999ms, false}, {2, 15s, true}, {1, 1h, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(Watcher::shouldTick(c.lines, c.since), c.tick);
    }
}

}  // namespace
}  // namespace dorediz::agent
