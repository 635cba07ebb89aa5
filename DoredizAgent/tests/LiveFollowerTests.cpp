/*
 * Drives a LiveFollower through lines of talk and checks what it asks, what it writes to the cues
 * and what it leaves alone. In the usual path a line goes in through say(), the fake transport
 * answers the config fetch, the shape read and the ask, and the test reads the cue's data, the log
 * and the reported changes. The shape decides whether a cue is handled as an agenda, a checklist
 * or free-form data. Other tests call commit(), write() or the state builders directly. A manual
 * clock and a gate on the answers place resets, edits and timeouts at a chosen point.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "DoredizAgent/Workspace/Deck.h"

#include "DoredizAgent/tests/LiveFollowerTesting.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using testing::FollowerScratch;
using testing::latestIndex;

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

// The shape has no allow_return, so a done item is no candidate for a move; the test of returning
// brings its own shape.
const char* const agendaShape =
    R"({"shape": "agenda", "states": ["todo", "active", "done"], "active_state": "active",
        "done_state": "done", "initial_state": "todo"})";
const char* const checklistShape =
    R"({"shape": "checklist", "states": ["open", "doing", "done"], "initial_state": "open"})";

// Answers shape reads from a table by cue id; other writes from `data`.
struct Shapes {
    std::map<std::string, JSONValue> byID;
    std::function<JSONValue(const JSONValue&)> data;
    // The returned function holds this, so the Shapes object must outlive the follower's last
    // write.
    std::function<JSONValue(LiveWrite, const JSONValue&)> writer() {
        return [this](LiveWrite kind, const JSONValue& content) -> JSONValue {
            if (kind == LiveWrite::shape) {
                JSONValue::Array cues;
                for (const auto& cue : *content.member("cues")->array()) {
                    const std::string id = *cue.stringMember("id");
                    if (auto found = byID.find(id); found != byID.end()) {
                        JSONValue::Object shape = *found->second.object();
                        // One reply can cover several cues, so each shape carries its id to be
                        // matched by.
                        shape["id"] = JSONValue(id);
                        cues.emplace_back(std::move(shape));
                    }
                }
                return JSONValue(JSONValue::Object{{"cues", JSONValue(std::move(cues))}});
            }
            return data ? data(content) : JSONValue(JSONValue::Object{});
        };
    }
};

// An "ask" answer choosing `key` with probability `p` and every per-item question at `sure`.
JSONValue choose(const JSONValue& questions, const std::string& key, double p, double sure) {
    JSONValue::Object answers;
    for (const auto& [id, question] : *questions.object()) {
        // "now" is the agenda's choice question and takes a key with its probability; the others,
        // such as "on_2", take a single number. A test can thus let the pick pass and the item's
        // own question fail, or the reverse.
        if (id == "now") {
            answers[id] = JSONValue(JSONValue::Object{
                {"choice", key},
                {"probabilities", JSONValue(JSONValue::Object{{key, p}})}});
        } else {
            answers[id] = JSONValue(JSONValue::Object{{"noul", sure}});
        }
    }
    return JSONValue(std::move(answers));
}

// Answer keys count from zero: "i0" is Budget, "i1" Hiring, "i2" Roadmap.
const char* const threeItems = R"({"items": [{"text": "Budget", "state": "todo"},
    {"text": "Hiring", "state": "todo"}, {"text": "Roadmap", "state": "todo"}]})";

std::vector<std::string> states(const JSONValue& data) {
    std::vector<std::string> out;
    for (const auto& item : *data.member("items")->array()) {
        const std::string* s = item.stringMember("state");
        out.push_back(s ? *s : "-");
    }
    return out;
}

// ---- Intake

TEST(LiveFollower, TakesInNewLinesOnceAndReplacesRevisedOnesWithoutHandlingThemAgain) {
    // A change confidence of 0 stays below the threshold, so nothing is written and the count of
    // asks equals the count of lines handled: two lines give 2, and two more from the next
    // transcript give 4.
    FollowerScratch s;
    Shapes shapes;
    shapes.byID["notes"] = json(R"({"shape": "other"})");
    s.live->onWrite = shapes.writer();
    s.live->onAsk = [](const JSONValue&, const JSONValue&) {
        return json(R"({"change": {"noul": 0}})");
    };
    s.addCue("notes", "Notes", "Keep the notes current", json(R"({"summary": ""})"));

    s.say("first line");
    s.say("second line");
    s.settleIdle();
    EXPECT_EQ(s.live->count("ask"), 2u);

    // The revision keeps the id "l0", and the follower is shown the same store again: the text is
    // replaced in place, and no ask goes out for it.
    s.store.revise("l0", "first line, revised", std::nullopt);
    s.follower->consider(s.store, s.clock.now());
    s.settleIdle();
    EXPECT_EQ(s.live->count("ask"), 2u) << "a revised line is not handled again";
    ASSERT_EQ(s.follower->lines().size(), 2u);
    EXPECT_EQ(s.follower->lines()[0].text, "first line, revised");

    // A new transcript as long as the old one: recognised by the store, not by its length.
    TranscriptStore next;
    next.append(TranscriptLine("n0", 0, 2, Speaker::you, "after the break"));
    next.append(TranscriptLine("n1", 2, 4, Speaker::them, "and more"));
    s.follower->consider(next, s.clock.now());
    s.settleIdle();
    EXPECT_EQ(s.live->count("ask"), 4u);
    ASSERT_EQ(s.follower->lines().size(), 2u);
    EXPECT_EQ(s.follower->lines()[0].id, "n0");
    EXPECT_EQ(s.follower->delivered().size(), 2u);
}

TEST(LiveFollower, EchoLinesStartNoPerCueRequest) {
    FollowerScratch s;
    Shapes shapes;
    s.live->onWrite = shapes.writer();
    s.live->onAsk = [](const JSONValue&, const JSONValue&) { return json("{}"); };
    s.addCue("notes", "Notes", "Keep the notes current", json(R"({"summary": ""})"));
    s.store.append(TranscriptLine("e0", 0, 1, Speaker::you, "heard through the speaker"));
    s.store.markEcho("e0");
    s.follower->consider(s.store, s.clock.now());
    s.settleIdle();
    EXPECT_EQ(s.live->count("ask"), 0u);
    EXPECT_EQ(s.follower->echoes().count("e0"), 1u);
    s.say("a real line");
    s.settleIdle();
    ASSERT_EQ(s.live->count("ask"), 1u);
    // The transcript holds the lines before the latest one. The one earlier line here is the echo,
    // so the array is empty, not missing.
    const JSONValue& state = s.live->calls.back().first;
    EXPECT_EQ(state.member("transcript")->array()->size(), 0u) << "the echo stays out";
}

TEST(LiveFollower, TwoQuickLinesOfOneCueShareOneConfigurationFetchAndOneShapeRead) {
    FollowerScratch s;
    Shapes shapes;
    shapes.byID["plan"] = json(agendaShape);
    s.live->onWrite = shapes.writer();
    s.live->onAsk = [](const JSONValue&, const JSONValue& q) { return choose(q, "none", 1, 0); };
    s.addCue("plan", "Plan", "Follow the agenda", json(threeItems));
    // The gate stops the config fetch, so the second line arrives while the first still waits for
    // it. Both must join the same fetch and then the same shape read; just the asks go out per
    // line.
    s.live->hold();
    s.say("one");
    s.say("two");
    testing::settle();
    s.live->release();
    s.settleIdle();
    EXPECT_EQ(s.live->count("config"), 1u);
    EXPECT_EQ(s.live->count("shape"), 1u);
    EXPECT_EQ(s.live->count("ask"), 2u);
    EXPECT_TRUE(s.logged().empty());
}

TEST(LiveFollower, AFailedFetchIsRetriedOnlyAfterThirtySecondsAndNeverWrites) {
    FollowerScratch s;
    // The fetch itself succeeds, but "thresholds" is an array, so LiveConfig::fromJSON refuses the
    // document and it counts as a failed fetch.
    s.live->configAnswer = json(R"({"questions": {}, "thresholds": []})");
    Shapes shapes;
    s.live->onWrite = shapes.writer();
    s.addCue("notes", "Notes", "Keep the notes current", json(R"({"summary": ""})"));
    s.say("one");
    s.settleIdle();
    EXPECT_EQ(s.live->count("config"), 1u);
    s.clock.advance(10s);
    s.say("two");
    s.settleIdle();
    EXPECT_EQ(s.live->count("config"), 1u) << "within 30 s nothing is asked";
    // 10 s and 21 s make 31 s since the first try, just past the 30 s pause, so this line may
    // fetch again. The answer is still unusable, and without a configuration no ask follows.
    s.clock.advance(21s);
    s.say("three");
    s.settleIdle();
    EXPECT_EQ(s.live->count("config"), 2u);
    EXPECT_EQ(s.live->count("ask"), 0u);
    EXPECT_EQ(s.data("notes"), json(R"({"summary": ""})"));
}

// Two fetches are out at once here: reset() gives up the first while it waits at the gate, and
// prepare() must then start one of its own and not join the old one. The count of two config calls
// shows that.
TEST(LiveFollower, AFetchStartedBeforeAResetNeverBecomesTheNextCallsConfiguration) {
    FollowerScratch s;
    s.live->hold();
    s.follower->prepare();
    testing::settle();
    s.follower->reset();
    s.live->configAnswer = json(R"({"questions": {"new": "call"}, "thresholds": {}})");
    s.follower->prepare();  // the next call's own fetch
    testing::settle();
    s.live->release();
    s.settleIdle();
    EXPECT_EQ(s.live->count("config"), 2u);
    ASSERT_TRUE(s.follower->config());
    EXPECT_EQ(s.follower->config()->question("new"), "call");
}

TEST(LiveFollower, AResetWhileAnAskIsHeldWritesNothingAfterwards) {
    FollowerScratch s;
    Shapes shapes;
    shapes.byID["plan"] = json(agendaShape);
    s.live->onWrite = shapes.writer();
    s.live->onAsk = [](const JSONValue&, const JSONValue& q) { return choose(q, "i1", 1, 1); };
    s.addCue("plan", "Plan", "Follow the agenda", json(threeItems));
    // Config and shape are read before the gate closes, so that the ask is the call the gate
    // holds.
    s.follower->prepare();
    s.settleIdle();
    s.live->hold();
    s.say("hiring next");
    // The fake records a call before it waits, so a count of 1 means the ask is out and unanswered
    // when reset() comes.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return s.live->count("ask") == 1; }));
    s.follower->reset();
    s.live->release();
    s.settleIdle();
    EXPECT_EQ(s.data("plan"), json(threeItems));
    EXPECT_TRUE(s.logged().empty());
    EXPECT_TRUE(s.changes.empty());
}

TEST(LiveFollower, ResumedRebasesTrackerIndexes) {
    FollowerScratch s;
    Shapes shapes;
    s.live->onWrite = shapes.writer();
    s.live->onAsk = [](const JSONValue&, const JSONValue&) { return json("{}"); };
    s.addCue("notes", "Notes", "Keep the notes current", json(R"({"summary": ""})"));
    for (int i = 0; i < 3; ++i) {
        s.say("line");
    }
    s.settleIdle();
    const int before = s.follower->generation();
    s.follower->resumed();
    EXPECT_GT(s.follower->generation(), before);
    const auto& tracker = *s.follower->trackers().at("notes");
    EXPECT_EQ(tracker.seen, -1);
    EXPECT_EQ(tracker.from, -3);
    EXPECT_TRUE(s.follower->lines().empty());
    TranscriptStore next;
    next.append(TranscriptLine("n0", 0, 1, Speaker::you, "back again"));
    s.follower->consider(next, s.clock.now());
    s.settleIdle();
    EXPECT_EQ(s.follower->trackers().at("notes")->from, -3) << "the run continues";
}

TEST(LiveFollower, IdleReturnsAtOnceAndAskWithoutQuestionsSendsNothing) {
    FollowerScratch s;
    auto idle = testing::finish(s.follower->idle());
    EXPECT_TRUE(idle->done);
    auto asked = testing::finish(s.follower->ask({}, {}));
    // The outer value says the task finished without throwing; the inner one is empty because
    // there was nothing to ask.
    ASSERT_TRUE(asked->value);
    EXPECT_FALSE(*asked->value);
    EXPECT_TRUE(s.live->calls.empty());
}

TEST(LiveFollower, AFailedAskLogsTheErrorKindButNeverTheReplyBody) {
    FollowerScratch s;
    // The fake's failure echoes the state it was sent, transcript text included.
    ::testing::internal::CaptureStderr();
    auto asked = testing::finish(s.follower->ask(
        {{"latest_line", JSONValue("#0 [0:00] them: the secret plan")}},
        {{"change", json(R"({"type": "noul", "instructions": "Change?"})")}}));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(asked->value);
    EXPECT_FALSE(*asked->value);
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    if (!logged.empty()) {  // empty when the journal takes the log
        EXPECT_NE(logged.find("LiveFollower: ask failed: HTTP status 500"), std::string::npos)
            << logged;
    }
}

TEST(LiveFollower, CuesOffCameraWithoutTaskOrWithBadDataAreNotLive) {
    FollowerScratch s;
    s.addCue("live", "Live", "Follow", json(R"({"a": 1})"));
    s.addCue("hidden", "Hidden", "Follow", json(R"({"a": 1})"), false);
    s.addCue("still", "Still", std::nullopt, json(R"({"a": 1})"));
    s.addCue("blank", "Blank", "", json(R"({"a": 1})"));
    s.addCue("scalar", "Scalar", "Follow", json(R"({"a": 1})"));
    s.addCue("broken", "Broken", "Follow", json(R"({"a": 1})"));
    // The plain number 3 is still readable JSON, so "scalar" stays live, while "broken" cannot be
    // parsed and drops out. The bytes go in behind the workspace's back, after addCue has written
    // valid data.
    s.spit("scalar", "3");
    s.spit("broken", "{not json");
    const auto cues = s.follower->liveCues();
    std::vector<std::string> ids;
    for (const auto& c : cues) {
        ids.push_back(c.record.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"live", "scalar"}));
}

TEST(LiveFollower, LiveCuesFollowTheSlideOnCameraLikeTheWorkspace) {
    FollowerScratch s;
    const JSONValue data = json(R"({"a": 1})");
    s.addCue("title", "Title", "Follow", data);
    s.addCue("chart", "Chart", "Follow", data);  // visible, but a card of another slide
    s.addCue("loose", "Loose", "Follow", data);
    s.addCue("logo", "Logo", "Follow", data, false);   // the deck's always-on cue
    s.addCue("stray", "Stray", "Follow", data, false);  // a card no slide shows now
    // Slides are numbered from 0 and show title, stray and chart in turn; loose belongs to no
    // slide, and logo is always on.
    s.workspace.writeDeck(Deck::fromContent(
        "pitch", json(R"({"name": "Pitch", "alwaysOn": ["logo"], "slides": [
        {"cues": [{"id": "title"}]}, {"cues": [{"id": "stray"}]}, {"cues": [{"id": "chart"}]}]})"),
        s.clock.now(), s.clock.now()));
    const auto ids = [&] {
        std::set<std::string> out;
        for (const auto& cue : s.follower->liveCues()) {
            out.insert(cue.record.id);
        }
        return out;
    };
    // Before a slide is shown the two sets must already agree; the checks against onCamera() hold
    // the follower to the workspace's own rule. The cues here have a task and readable data, so
    // neither of those can set the two apart.
    EXPECT_EQ(ids(), s.workspace.onCamera());
    s.workspace.showSlide(0, *s.workspace.deck("pitch"));
    // Slide 0 brings title, the deck brings logo although its own flag is off, and loose stays
    // because it was switched on and is in no deck. chart has its flag on but is a card of slide
    // 2, so it goes.
    EXPECT_EQ(ids(), (std::set<std::string>{"logo", "loose", "title"}));
    EXPECT_EQ(ids(), s.workspace.onCamera());
    EXPECT_TRUE(s.workspace.setOnCamera("chart", true));
    EXPECT_EQ(ids(), s.workspace.onCamera());
}

// ---- Agenda

TEST(LiveFollower, AgendaMovesOnlyOnConfidentAnswersForARealCandidate) {
    // p is the probability of the pick and sure the answer to the item's own question. A move
    // needs both to clear the 0.5 of fullConfig: 0.4 in either leaves the data alone, even with 1
    // in the other.
    struct Case {
        const char* name;
        const char* data;
        const char* shape;
        const char* choice;
        double p, sure;
        std::vector<std::string> expected;  // empty: unchanged
    } cases[] = {
        {"no item active, confident pick", threeItems, agendaShape, "i1", 0.9, 0.9,
         {"todo", "active", "todo"}},
        {"none", threeItems, agendaShape, "none", 1, 1, {}},
        {"an item that does not exist", threeItems, agendaShape, "i9", 1, 1, {}},
        {"not a number", threeItems, agendaShape, "i1x", 1, 1, {}},
        {"pick below threshold", threeItems, agendaShape, "i1", 0.4, 1, {}},
        {"item confidence below threshold", threeItems, agendaShape, "i1", 1, 0.4, {}},
        {"the item already active",
         R"({"items": [{"text": "A", "state": "active"}, {"text": "B", "state": "todo"}]})",
         agendaShape, "i0", 1, 1, {}},
        {"a done item without return",
         R"({"items": [{"text": "A", "state": "done"}, {"text": "B", "state": "active"}]})",
         agendaShape, "i0", 1, 1, {}},
        {"a done item with return",
         R"({"items": [{"text": "A", "state": "done"}, {"text": "B", "state": "active"}]})",
         R"({"shape": "agenda", "states": ["todo", "active", "done"], "active_state": "active",
             "done_state": "done", "allow_return": true})",
         "i0", 1, 1, {"active", "done"}},
    };
    // The key must be "i" and a whole number inside the list, so "i9" and "i1x" move nothing. A
    // done item is a candidate just with allow_return; then A goes to active and B, active until
    // now, to done.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FollowerScratch s;
        Shapes shapes;
        shapes.byID["plan"] = json(c.shape);
        s.live->onWrite = shapes.writer();
        const std::string choice = c.choice;
        s.live->onAsk = [&](const JSONValue&, const JSONValue& q) {
            return choose(q, choice, c.p, c.sure);
        };
        s.addCue("plan", "Plan", "Follow the agenda", json(c.data));
        s.say("let us talk about it");
        s.settleIdle();
        if (c.expected.empty()) {
            EXPECT_EQ(s.data("plan"), json(c.data));
            EXPECT_TRUE(s.logged().empty());
        } else {
            EXPECT_EQ(states(s.data("plan")), c.expected);
            // One entry stands for the whole move, even in the last case, where two items change.
            ASSERT_EQ(s.logged().size(), 1u);
        }
    }
}

TEST(LiveFollower, AgendaRequestNamesEveryItemAndAsksOnlyAboutCandidates) {
    FollowerScratch s;
    Shapes shapes;
    shapes.byID["plan"] = json(agendaShape);
    s.live->onWrite = shapes.writer();
    s.live->onAsk = [](const JSONValue&, const JSONValue& q) { return choose(q, "none", 1, 0); };
    s.addCue("plan", "Plan", "Follow the agenda",
             json(R"({"items": [{"text": "A", "state": "done"}, {"text": "B", "state": "active"},
                                "C"]})"));
    s.say("hello");
    s.settleIdle();
    ASSERT_EQ(s.live->count("ask"), 1u);
    const auto& call = s.live->calls.back();
    EXPECT_EQ(*call.first.member("active_item"), JSONValue("B"));
    EXPECT_EQ(*call.first.member("agenda"), json(R"(["A", "B", "C"])"));
    EXPECT_EQ(*call.first.member("task"), JSONValue("Follow the agenda"));
    EXPECT_EQ(*call.second.member("now"),
              json(R"({"type": "choice", "instructions": "Which item is being discussed?",
                       "criteria": {"i0": "A", "i1": "B", "i2": "C",
                                    "none": "No item has started yet"}})"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : *call.second.object()) {
        keys.push_back(k);
    }
    // The choice lists the whole agenda, but the extra questions go to the items a move could
    // reach. A is done with no return allowed and B is already active, which leaves index 2, so
    // "on_2".
    EXPECT_EQ(keys, (std::vector<std::string>{"now", "on_2"}));
    EXPECT_EQ(*call.second.member("on_2"),
              json(R"({"type": "noul", "instructions": {"agenda_item": "C",
                       "question": "Is this item on?"}})"));
}

TEST(LiveFollower, AMoveWithinTwoLinesPutsThePreviousItemBackInsteadOfDone) {
    struct Case {
        long long secondMove;
        std::vector<std::string> expected;
    } cases[] = {
        {12, {"todo", "todo", "todo", "active"}},
        {13, {"todo", "todo", "done", "active"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondMove);
        FollowerScratch s;
        Shapes shapes;
        shapes.byID["plan"] = json(agendaShape);
        s.live->onWrite = shapes.writer();
        s.live->onAsk = [&](const JSONValue& state, const JSONValue& q) {
            const auto at = latestIndex(state);
            return choose(q, at == 10 ? "i2" : at == c.secondMove ? "i3" : "none", 1, 1);
        };
        s.addCue("plan", "Plan", "Follow the agenda",
                 json(R"({"items": [{"text": "A", "state": "todo"}, {"text": "B", "state": "todo"},
                         {"text": "C", "state": "todo"}, {"text": "D", "state": "todo"}]})"));
        for (int i = 0; i <= 14; ++i) {
            s.say("line " + std::to_string(i));
        }
        s.settleIdle();
        EXPECT_EQ(states(s.data("plan")), c.expected);
        ASSERT_EQ(s.changes.size(), 2u);
        EXPECT_EQ(s.changes[1].text, "Plan: now on D");
        EXPECT_EQ(s.changes[1].lineID, "l" + std::to_string(c.secondMove));
    }
}

TEST(LiveFollower, ACueEditedWhileItsQuestionIsOutStaysAsItWas) {
    FollowerScratch s;
    Shapes shapes;
    shapes.byID["plan"] = json(agendaShape);
    s.live->onWrite = shapes.writer();
    s.live->onAsk = [](const JSONValue&, const JSONValue& q) { return choose(q, "i1", 1, 1); };
    s.addCue("plan", "Plan", "Follow the agenda", json(threeItems));
    s.follower->prepare();
    s.settleIdle();
    // This is threeItems with a fourth entry. "i1" still points at Hiring in it, so the answer
    // would fit; it is dropped because the data is no longer what was asked about.
    const JSONValue grown = json(R"({"items": [{"text": "Budget", "state": "todo"},
        {"text": "Hiring", "state": "todo"}, {"text": "Roadmap", "state": "todo"}, "Extra"]})");
    struct Case {
        const char* name;
        std::function<void()> edit;
        JSONValue expected;
    } cases[] = {
        {"an extra item", [&] { s.workspace.writeCueProgress("plan", grown); }, grown},
        {"data no longer an object", [&] { s.spit("plan", "[1]"); }, json("[1]")},
        {"live task cleared",
         [&] {
             // The data stays as it was in this case. Picking Hiring would have shown as "active",
             // so unchanged items prove that the missing task alone stops the write.
             auto record = *s.workspace.cue("plan");
             record.liveTask = std::nullopt;
             s.workspace.updateCue(record);
         },
         json(threeItems)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one scratch, and the one before may have left "[1]" as data or no live
        // task, so both are put back first.
        s.workspace.writeCueProgress("plan", json(threeItems));
        auto record = *s.workspace.cue("plan");
        record.liveTask = "Follow the agenda";
        s.workspace.updateCue(record);
        s.live->hold();
        s.say("hiring please");
        const auto asks = s.live->count("ask");
        ASSERT_TRUE(platform::testing::spinUntil([&] { return s.live->count("ask") == asks; }));
        testing::settle();
        c.edit();
        s.live->release();
        s.settleIdle();
        EXPECT_EQ(s.data("plan"), c.expected);
        EXPECT_TRUE(s.logged().empty());
    }
}

// What the follower wrote itself it need not read again, but a change by anyone else right
// after, in place, is what the next line starts from.
TEST(LiveFollower, AnEditInPlaceRightAfterACommitIsWhatTheNextLineSees) {
    const JSONValue four = json(R"({"items": [{"text": "Budget", "state": "todo"},
        {"text": "Hiring", "state": "active"}, {"text": "Roadmap", "state": "todo"},
        {"text": "Launch", "state": "todo"}]})");
    struct Case {
        const char* name;
        std::function<void(FollowerScratch&)> edit;
        std::vector<std::string> expected;
        std::size_t changes;
    } cases[] = {
        {"an item added to the data",
         [&](FollowerScratch& s) { s.spit("plan", four.text()); },
         {"todo", "todo", "todo", "active"}, 2},
        {"the live task taken off the record",
         [](FollowerScratch& s) {
             // Written straight to cue.json and not through a workspace call; the follower has to
             // notice the change on disk and then treat the cue as not live.
             auto record = *s.workspace.cue("plan");
             record.liveTask = std::nullopt;
             std::ofstream(s.workspace.cueFolderURL("plan") / "cue.json", std::ios::trunc)
                 << Workspace::encodeRecord(record);
         },
         {"todo", "active", "todo"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FollowerScratch s;
        Shapes shapes;
        shapes.byID["plan"] = json(agendaShape);
        s.live->onWrite = shapes.writer();
        s.live->onAsk = [](const JSONValue& state, const JSONValue& q) {
            return choose(q, latestIndex(state) == 0 ? "i1" : "i3", 1, 1);
        };
        s.addCue("plan", "Plan", "Follow the agenda", json(threeItems));
        s.say("let us talk about hiring");
        s.settleIdle();
        ASSERT_EQ(s.changes.size(), 1u);
        c.edit(s);
        s.say("and now the launch");
        s.settleIdle();
        EXPECT_EQ(states(s.data("plan")), c.expected);
        EXPECT_EQ(s.changes.size(), c.changes);
    }
}

// ---- Checklist

TEST(LiveFollower, ChecklistItemsMoveForwardToTheFurthestConfirmedState) {
    FollowerScratch s;
    Shapes shapes;
    shapes.byID["release"] = json(checklistShape);
    s.live->onWrite = shapes.writer();
    // Item 0 clears 0.5 for "doing" but not for "done" and stops at "doing". Item 1 clears both
    // and takes the further one, "done". "st_3_done" answers a question that was not put, about an
    // item whose state is not in the shape, and must change nothing.
    s.live->onAsk = [](const JSONValue&, const JSONValue&) {
        return json(R"({"st_0_doing": {"noul": 0.9}, "st_0_done": {"noul": 0.2},
                        "st_1_doing": {"noul": 0.9}, "st_1_done": {"noul": 0.8},
                        "st_3_done": {"noul": 0.9}})");
    };
    // The list is called "steps" in the data but goes into the request as "items", so the follower
    // has to find the list by itself and write back under the old name.
    s.addCue("release", "Release plan", "Tick the steps",
             json(R"({"steps": [{"text": "Write the memo", "state": "open"},
                                {"text": "Book the room", "state": "open"},
                                {"text": "Ship", "state": "done"},
                                {"text": "Odd", "state": "unknown"}, "Plain"]})"));
    s.say("memo is being written and the room is booked");
    s.settleIdle();
    ASSERT_EQ(s.live->count("ask"), 1u);
    const auto& call = s.live->calls.back();
    std::vector<std::string> keys;
    for (const auto& [k, v] : *call.second.object()) {
        keys.push_back(k);
    }
    // A question goes out for each state after the item's current one. Ship is already at the last
    // state, "unknown" has no place in the order and the bare string has no state, so three of the
    // five items raise none.
    EXPECT_EQ(keys, (std::vector<std::string>{"st_0_doing", "st_0_done", "st_1_doing",
                                              "st_1_done"}));
    // The shape gives no rule, so the general itemStateRule fills in, with {state} replaced.
    EXPECT_EQ(*call.second.member("st_0_done"),
              json(R"({"type": "noul", "instructions": {"item": "Write the memo",
                       "rule": "It is done when said.", "question": "Has it reached done?"}})"));
    EXPECT_EQ(*call.first.member("items"),
              json(R"([{"text": "Write the memo", "state": "open"},
                       {"text": "Book the room", "state": "open"}, {"text": "Ship", "state": "done"},
                       {"text": "Odd", "state": "unknown"}, {"text": "Plain", "state": null}])"));
    // Just the two state values differ from the data written above; "Plain" stays a string
    // although the request showed it as an object.
    EXPECT_EQ(s.data("release"),
              json(R"({"steps": [{"text": "Write the memo", "state": "doing"},
                                 {"text": "Book the room", "state": "done"},
                                 {"text": "Ship", "state": "done"},
                                 {"text": "Odd", "state": "unknown"}, "Plain"]})"));
    ASSERT_EQ(s.changes.size(), 1u);
    EXPECT_EQ(s.changes[0].text, "Release plan: Write the memo doing, Book the room done");
    EXPECT_EQ(s.changes[0].kind, "state");
}

TEST(LiveFollower, AFinishedChecklistAsksNothing) {
    // The same cue with one step still open is asked about: the quiet case is not a dispatch
    // that never happens.
    const struct {
        const char* name;
        const char* data;
        bool asks;
    } cases[] = {{"finished", R"({"steps": [{"text": "Ship", "state": "done"}]})", false},
                 {"one step open", R"({"steps": [{"text": "Ship", "state": "open"}]})", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FollowerScratch s;
        Shapes shapes;
        shapes.byID["release"] = json(checklistShape);
        s.live->onWrite = shapes.writer();
        s.live->onAsk = [](const JSONValue&, const JSONValue&) { return json("{}"); };
        s.addCue("release", "Release plan", "Tick the steps", json(c.data));
        s.say("all shipped");
        s.settleIdle();
        EXPECT_EQ(s.live->count("ask"), c.asks ? 1u : 0u);
    }
}

// ---- Free-form cues

TEST(LiveFollower, AFreeFormCueIsRewrittenOnlyByANewObjectOnUnchangedData) {
    // The ask decides whether a line matters, then a data write fetches the new content. In the
    // reply "data" is a string holding JSON, which has to be parsed a second time: "[1]" parses
    // but is not an object, so it is refused.
    struct Case {
        const char* name;
        const char* reply;
        double confidence;
        bool edited;
        const char* expected;
    } cases[] = {
        {"rewritten", R"({"change": true, "data": "{\"summary\": \"ship Friday\"}"})", 0.9,
         false, R"({"summary": "ship Friday"})"},
        {"low confidence", R"({"change": true, "data": "{\"summary\": \"x\"}"})", 0.1, false,
         R"({"summary": ""})"},
        {"same data", R"({"change": true, "data": "{\"summary\": \"\"}"})", 0.9, false,
         R"({"summary": ""})"},
        {"not an object", R"({"change": true, "data": "[1]"})", 0.9, false,
         R"({"summary": ""})"},
        {"no change", R"({"change": false, "data": "{\"summary\": \"x\"}"})", 0.9, false,
         R"({"summary": ""})"},
        {"edited meanwhile", R"({"change": true, "data": "{\"summary\": \"x\"}"})", 0.9, true,
         R"({"summary": "by hand"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FollowerScratch s;
        Shapes shapes;
        shapes.byID["notes"] = json(R"({"shape": "other"})");
        // The flagged line goes to the writer on its own, with the lines before it as context and
        // without index or clock.
        shapes.data = [&](const JSONValue& content) {
            EXPECT_EQ(*content.member("flagged"), JSONValue("them: we ship on Friday"));
            EXPECT_EQ(*content.member("context"), json(R"(["them: hello"])"));
            if (c.edited) {
                // The edit lands while the reply is being made, after the follower has taken the
                // data the reply is based on. The hand edit must survive and the reply be dropped.
                s.workspace.writeCueProgress("notes", json(R"({"summary": "by hand"})"));
            }
            return json(c.reply);
        };
        s.live->onWrite = shapes.writer();
        s.live->onAsk = [&](const JSONValue& state, const JSONValue&) {
            return JSONValue(JSONValue::Object{
                {"change", JSONValue(JSONValue::Object{
                               {"noul", latestIndex(state) == 1 ? c.confidence : 0.0}})}});
        };
        s.addCue("notes", "Notes", "Keep the summary", json(R"({"summary": ""})"));
        s.say("hello");
        s.say("we ship on Friday");
        s.settleIdle();
        EXPECT_EQ(s.data("notes"), json(c.expected));
        const bool written = std::string(c.name) == "rewritten";
        EXPECT_EQ(s.logged().size(), written ? 1u : 0u);
    }
}

// ---- Writes

TEST(LiveFollower, ACommitSnapshotsLogsAsTheWatcherAndReportsTheChange) {
    FollowerScratch s;
    s.addCue("notes", "Notes", "Keep the summary", json(R"({"summary": ""})"));
    double listening = 10;
    s.follower->sessionClock = [&] { return std::optional<double>(listening); };
    int changed = 0;
    s.follower->onWorkspaceChanged = [&] { ++changed; };
    s.say("hello");  // ends at 3 s
    s.settleIdle();
    // This wait becomes the change's 1.5 seconds, counted from when the line was taken in. The 7.0
    // beside it is the session clock minus the line's end: 10 - 3.
    s.clock.advance(1500ms);
    s.follower->commit(*s.workspace.cue("notes"), json(R"({"summary": "new"})"), "Updated Notes",
                       "data", 0);
    EXPECT_EQ(s.data("notes"), json(R"({"summary": "new"})"));
    EXPECT_EQ(s.workspace.cueBaseline("notes"), json(R"({"summary": ""})"));
    const auto logged = s.logged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].source, "watcher");
    EXPECT_EQ(logged[0].kind, ConversationEntry::Kind::event);
    EXPECT_EQ(logged[0].cueID, "notes");
    ASSERT_TRUE(logged[0].undo);
    EXPECT_TRUE(s.workspace.canRestore(*logged[0].undo));
    EXPECT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(s.changes.size(), 1u);
    EXPECT_EQ(s.changes[0], (LiveChange{"data", 1.5, 7.0, "notes", "Updated Notes", "l0"}));

    listening = 1;  // earlier than the line's end
    EXPECT_EQ(s.follower->spokenSeconds(0), 0.0);
    EXPECT_EQ(s.follower->spokenSeconds(5), std::nullopt);

    // A change beyond the known lines, then one for a cue no longer live.
    s.follower->commit(*s.workspace.cue("notes"), json(R"({"summary": "later"})"), "Later",
                       "data", 9);
    // Index 9 has no line, yet the commit goes through; the report just lacks a line id and has 0
    // seconds.
    EXPECT_EQ(s.changes.back().lineID, std::nullopt);
    EXPECT_EQ(s.changes.back().seconds, 0);
    auto record = *s.workspace.cue("notes");
    record.liveTask = "";
    s.workspace.updateCue(record);
    s.follower->commit(record, json(R"({"summary": "never"})"), "Never", "data", 0);
    EXPECT_EQ(s.data("notes"), json(R"({"summary": "later"})"));
    EXPECT_EQ(s.logged().size(), 2u);

    // Data the store refuses is refused before the snapshot: the history stays as it was.
    record.liveTask = "Keep the summary";
    s.workspace.updateCue(record);
    const auto history = s.workspace.snapshotIDs();
    s.follower->commit(record,
                       JSONValue(JSONValue::Object{{"summary", std::string(16001, 'x')}}),
                       "Too long", "data", 0);
    EXPECT_EQ(s.data("notes"), json(R"({"summary": "later"})"));
    EXPECT_EQ(s.workspace.snapshotIDs(), history);
    EXPECT_EQ(s.logged().size(), 2u);
}

TEST(LiveFollower, EachCommitToACueIsUndoneByItsOwnEntry) {
    FollowerScratch s;
    s.addCue("notes", "Notes", "Keep the summary", json(R"({"summary": ""})"));
    s.say("hello");
    s.settleIdle();
    for (const char* summary : {"one", "two", "three"}) {
        JSONValue::Object next = *s.data("notes").object();
        next["summary"] = JSONValue(std::string(summary));
        s.follower->commit(*s.workspace.cue("notes"), JSONValue(std::move(next)), summary,
                           "data", 0);
        // The next change starts from what this one wrote.
        EXPECT_EQ(*s.data("notes").stringMember("summary"), summary);
    }
    const auto logged = s.logged();
    ASSERT_EQ(logged.size(), 3u);
    // Newest first, each token puts back what was there before its own change.
    for (const auto& [entry, before] : std::vector<std::pair<std::size_t, const char*>>{
             {2, "two"}, {1, "one"}, {0, ""}}) {
        SCOPED_TRACE(entry);
        ASSERT_TRUE(logged[entry].undo);
        // Restoring goes back one commit at a time: "three" to "two", then "one", then "". The cue
        // must stay live through it, or later lines would pass it by.
        s.workspace.restore(*logged[entry].undo);
        EXPECT_EQ(*s.data("notes").stringMember("summary"), before);
        EXPECT_TRUE(s.workspace.cue("notes")->isLive());
    }
}

TEST(LiveFollower, TheCommitsOfALineAreMadeDurableTogetherWhenTheLineEnds) {
    FollowerScratch s;
    Shapes shapes;
    shapes.byID["plan"] = json(agendaShape);
    shapes.byID["road"] = json(agendaShape);
    s.live->onWrite = shapes.writer();
    s.live->onAsk = [](const JSONValue&, const JSONValue& q) { return choose(q, "i1", 1, 1); };
    s.addCue("plan", "Plan", "Follow the agenda", json(threeItems));
    s.addCue("road", "Road", "Follow the agenda", json(threeItems));
    // What waits for the sync as each change is reported, while its line is still running.
    std::vector<std::vector<std::filesystem::path>> pending;
    s.follower->onChange = [&](const LiveChange&) { pending.push_back(s.follower->unsynced()); };
    s.say("let us talk about hiring");
    s.settleIdle();
    // One line moves both cues. The first report sees one folder waiting and the second sees two,
    // so no sync happens between the commits; once the line is over the list is empty.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].size(), 1u);
    EXPECT_EQ(pending[1].size(), 2u);
    EXPECT_TRUE(s.follower->unsynced().empty());
    // The files are whole and new once the line is done.
    for (const char* id : {"plan", "road"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(states(s.data(id)), (std::vector<std::string>{"todo", "active", "todo"}));
        ASSERT_TRUE(s.workspace.cue(id));
        EXPECT_TRUE(s.workspace.cue(id)->isLive());
    }

    // A commit outside any line waits for the reset at the latest.
    s.follower->commit(*s.workspace.cue("plan"), json(threeItems), "Back", "data", 0);
    // No line is running that could end and sync this folder, so it stays listed. reset() clears
    // the list and keeps the data just written.
    EXPECT_EQ(s.follower->unsynced(), (std::vector<std::filesystem::path>{
                                          s.workspace.cueFolderURL("plan")}));
    s.follower->reset();
    EXPECT_TRUE(s.follower->unsynced().empty());
    EXPECT_EQ(s.data("plan"), json(threeItems));
}

// Calls the follower's item write directly, past the ask that would normally lead to it. tracker
// and candidate belong to the test, so it can see the candidate leave the pending list and read
// what landed.
struct WriteRun {
    FollowerScratch s;
    std::shared_ptr<LiveFollower::Tracker> tracker = std::make_shared<LiveFollower::Tracker>();
    std::shared_ptr<LiveFollower::Pending> candidate = std::make_shared<LiveFollower::Pending>();

    WriteRun(const char* data, const char* config) {
        s.live->configAnswer = json(config);
        s.addCue("questions", "Questions", "Collect the questions", json(data));
        s.say("when do we ship?");
        // Neither onAsk nor onWrite is set at this point, so the line said during setup cannot
        // write to the cue; a test sets its writer afterwards.
        s.settleIdle();
        candidate->text = "When do we ship?";
        // Listed as pending first, because the write has to take it off again whatever the
        // outcome.
        tracker->pending.push_back(candidate);
    }
    // Starts the write and returns while it may still be waiting. The cue, its data and the
    // generation are taken at this moment, so a reset() after start() makes the write outdated.
    // "Ana" is the owner used when the writer names none.
    std::shared_ptr<testing::Outcome<bool>> start() {
        CueShape shape;
        shape.kind = CueShape::Kind::collector;
        shape.fields = {"text", "owner", "state", "due"};
        return testing::launch(testing::detail::asValue(s.follower->write(
            candidate, LiveCue{*s.workspace.cue("questions"), s.data("questions")}, "items",
            shape, *LiveConfig::fromJSON(*s.live->configAnswer), tracker, "Ana", {}, 0,
            s.follower->generation())));
    }
};

TEST(LiveFollower, AnItemWriteLandsTheWritersWordingOrTheCandidateAndNeverADuplicate) {
    const char* const config = R"({"questions": {}, "thresholds": {}})";
    struct Case {
        const char* name;
        const char* data;
        std::optional<const char*> answer;  // nothing: the writer fails
        std::optional<const char*> landed;
    } cases[] = {
        {"worded", R"({"items": []})",
         R"({"add": true, "item": {"text": "Ship date?", "owner": "Bo", "due": 3, "state": "x"}})",
         R"({"text": "Ship date?", "owner": "Bo", "state": "open", "due": 3})"},
        {"add without item", R"({"items": []})", R"({"add": true})",
         R"({"text": "When do we ship?", "owner": "Ana", "state": "open", "due": ""})"},
        {"empty text", R"({"items": []})", R"({"add": true, "item": {"text": ""}})",
         R"({"text": "When do we ship?", "owner": "Ana", "state": "open", "due": ""})"},
        {"writer failed", R"({"items": []})", std::nullopt,
         R"({"text": "When do we ship?", "owner": "Ana", "state": "open", "due": ""})"},
        {"declined", R"({"items": []})", R"({"add": false})", std::nullopt},
        {"nonsense", R"({"items": []})", R"([true])", std::nullopt},
        {"duplicate string", R"({"items": ["When do we ship?"]})", R"({"add": true})",
         std::nullopt},
        {"duplicate object", R"({"items": [{"text": "When do we ship?"}]})", R"({"add": true})",
         std::nullopt},
        {"no list", R"({"other": 1})", R"({"add": true})", std::nullopt},
    };
    // The writer's text, owner and due are used when given, and due keeps its type, the number 3.
    // The state "x" is not taken over: a new item starts as "open". Without a usable item the
    // candidate's text lands, with owner "Ana" and due "". A failed writer still lands the
    // candidate, while a decline or a reply that is no object lands nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRun run(c.data, config);
        if (c.answer) {
            const JSONValue answer = json(*c.answer);
            run.s.live->onWrite = [answer](LiveWrite, const JSONValue&) { return answer; };
        }
        auto out = run.start();
        ASSERT_TRUE(platform::testing::spinUntil([&] { return out->done; }));
        // Checked for every case, landed or not: a finished write leaves no candidate pending.
        EXPECT_TRUE(run.tracker->pending.empty());
        const JSONValue data = run.s.data("questions");
        const JSONValue* items = data.member("items");
        if (c.landed) {
            ASSERT_TRUE(items && items->array());
            EXPECT_EQ(items->array()->back(), json(*c.landed));
            EXPECT_EQ(run.candidate->landed, json(*c.landed));
            ASSERT_EQ(run.s.changes.size(), 1u);
            EXPECT_EQ(run.s.changes[0].kind, "add");
        } else {
            // Duplicates are found by text in a list of strings as well as of objects. Without an
            // "items" array there is nowhere to add, and none is created.
            EXPECT_EQ(run.s.data("questions"), json(c.data));
            EXPECT_TRUE(run.s.logged().empty());
        }
    }
}

TEST(LiveFollower, ASlowItemWriterLosesToWriteWaitOnTheClock) {
    WriteRun run(R"({"items": []})", R"({"questions": {}, "thresholds": {}, "writeWait": 2})");
    run.s.live->holdItems = true;
    // The writer would answer "add": false and so drop the candidate, but it sleeps for an hour of
    // clock time; the candidate landing proves that the limit of 2 s decided.
    run.s.live->onWrite = [](LiveWrite, const JSONValue&) { return json(R"({"add": false})"); };
    auto out = run.start();
    // Both timers must be set before the clock moves, or a late one would start counting from the
    // later time.
    ASSERT_TRUE(testing::waitForTimers(run.s.clock, 2));  // the limit and the writer's wait
    run.s.clock.advance(1999ms);
    testing::settle();
    EXPECT_FALSE(out->done);
    run.s.clock.advance(1ms);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return out->done; }));
    EXPECT_EQ(*run.s.data("questions").member("items"),
              json(R"([{"text": "When do we ship?", "owner": "Ana", "state": "open", "due": ""}])"));
}

TEST(LiveFollower, AnItemWriteAnsweredAfterAResetIsDropped) {
    WriteRun run(R"({"items": []})", R"({"questions": {}, "thresholds": {}})");
    run.s.live->onWrite = [](LiveWrite, const JSONValue&) { return json(R"({"add": true})"); };
    run.s.live->hold();
    auto out = run.start();
    testing::settle();
    run.s.follower->reset();
    run.s.live->release();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return out->done; }));
    // The outdated reply says "add": true, yet just the pending list changes: the candidate is
    // cleared and the data stays as it was.
    EXPECT_TRUE(run.tracker->pending.empty());
    EXPECT_EQ(run.s.data("questions"), json(R"({"items": []})"));
}

// ---- State context

TEST(LiveFollower, NumberedLinesShowIndexClockAndSpeaker) {
    struct Case {
        double start;
        long long index;
        const char* expected;
    } cases[] = {
        {187.9, 12, "#12 [3:07] them (Ana): we can ship on Friday"},
        {-0.4, 0, "#0 [0:00] them (Ana): we can ship on Friday"},
        {61, 3, "#3 [1:01] them (Ana): we can ship on Friday"},
        {4503, 7, "#7 [75:03] them (Ana): we can ship on Friday"},
    };
    // Seconds are cut, not rounded: 187.9 is 3 min 7 s. A start before 0 shows as 0:00, and
    // minutes run on past the hour, so 4503 s is 75:03.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(LiveFollower::numbered(TranscriptLine("x", c.start, c.start + 1, Speaker::them,
                                                        "we can ship on Friday", "Ana"),
                                         c.index),
                  c.expected);
    }
}

TEST(LiveFollower, TheStateContextWindowsTheTranscriptAndAddsMemoryWhenItIsNeeded) {
    FollowerScratch s;
    // The echo takes index 0, so in the loop line i gets index i and starts at 4i seconds.
    s.store.append(TranscriptLine("e", 0, 1, Speaker::you, "echo"));
    s.store.markEcho("e");
    s.follower->consider(s.store, s.clock.now());
    for (int i = 1; i < 100; ++i) {
        s.say("line " + std::to_string(i), Speaker::you);
    }
    s.settleIdle();
    const auto config = [](const char* extra) {
        return *LiveConfig::fromJSON(JSONValue::parse(
            std::string(R"({"questions": {}, "thresholds": {}, "speakers": "{user} and a guest")") +
            extra + "}"));
    };
    s.follower->userName = [] { return std::string("Ana"); };
    auto early = s.follower->baseState(5, config(""), 0);
    EXPECT_EQ(*early.at("speakers").string(), "Ana and a guest");
    EXPECT_FALSE(early.count("memory_of_earlier_lines"));
    ASSERT_EQ(early.at("transcript").array()->size(), 4u) << "lines 1 to 4; the echo left out";
    EXPECT_EQ((*early.at("transcript").array())[0], JSONValue("#1 [0:04] you: line 1"));
    EXPECT_EQ(early.at("latest_line"), JSONValue("#5 [0:20] you: line 5"));

    s.follower->memory = "earlier talk";
    s.follower->memoryCovered = 40;
    s.follower->memoryStart = 10;
    auto late = s.follower->baseState(99, config(""), 0);
    EXPECT_EQ(late.at("memory_of_earlier_lines"), JSONValue("earlier talk"));
    EXPECT_EQ(late.at("transcript").array()->size(), 60u);
    EXPECT_EQ((*late.at("transcript").array())[0], JSONValue("#39 [2:36] you: line 39"));
    auto ownRun = s.follower->baseState(99, config(""), 50);
    EXPECT_FALSE(ownRun.count("memory_of_earlier_lines")) << "the run starts after the memory";
    EXPECT_EQ(ownRun.at("transcript").array()->size(), 49u);

    s.follower->memory.clear();
    auto tight = s.follower->baseState(9, config(R"(, "maxContextLines": 0)"), 0);
    EXPECT_EQ(*tight.at("transcript").array(), json(R"(["#8 [0:32] you: line 8"])"));

    EXPECT_EQ(s.follower->context(3, 8), json(R"(["you: line 1", "you: line 2"])"));
}

TEST(LiveFollower, AStateQuestionUsesTheShapesRuleUnlessItIsEmpty) {
    const auto config = *LiveConfig::fromJSON(
        json(R"({"questions": {"itemStateRule": "Reached {state} when said"}, "thresholds": {}})"));
    CueShape shape;
    // An empty rule counts as none: "done" uses its own text as it stands, while "doing" falls
    // back to itemStateRule with {state} filled in. The question's {state} is filled in for both.
    shape.rules = {{"done", "When it shipped"}, {"doing", ""}};
    EXPECT_EQ(LiveFollower::stateQuestion("Ship", "done", shape, config, "At {state}?"),
              json(R"({"type": "noul", "instructions": {"item": "Ship",
                       "rule": "When it shipped", "question": "At done?"}})"));
    EXPECT_EQ(LiveFollower::stateQuestion("Ship", "doing", shape, config, "At {state}?"),
              json(R"({"type": "noul", "instructions": {"item": "Ship",
                       "rule": "Reached doing when said", "question": "At doing?"}})"));
}

}  // namespace
}  // namespace dorediz::agent
