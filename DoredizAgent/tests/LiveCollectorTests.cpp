/*
 * Drives a live follower with one "questions" collector through spoken lines and checks what it
 * asks, what it saves and which changes it reports. A line leads to one request of keyed
 * questions; the scripted answers decide whether a span becomes a pending item, which then goes
 * through an item write before it lands in the cue's list, and whether open items move to a later
 * state. Tests about overlapping work hold a reply back, wait with spinUntil until the call is
 * really out, and then advance the fake clock or release the reply, so the order of events is
 * fixed.
 */
#include <gtest/gtest.h>

#include <map>

#include "DoredizAgent/Calls/Items.h"
#include "DoredizAgent/tests/LiveFollowerTesting.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using testing::FollowerScratch;

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

// The answers in the tests are picked around these thresholds. {user} and {state} are filled in
// before a question is sent, and an entry that is an object is looked up by what the collector
// collects. In a questions collector questionAnsweredByNow takes the place of itemState for the
// state "answered".
const char* const collectorConfig = R"({
  "questions": {"collectAdd": "New item?", "collectKind": {"questions": "A question?"},
                "collectDup": "Already there?", "collectSpan": {"questions": "Which sentence?"},
                "collectOwner": "Who owns it, {user} or another?", "itemState": "Reached {state}?",
                "questionAnsweredByNow": "Answered by now?"},
  "thresholds": {"add": 0.6, "addFloor": 0.4, "dup": 0.5, "state": 0.5}})";

// The order of later_states matters: when two states score the same, the tests expect the earlier
// one, "answered", to win. Each state also gives its name to a question key, as in st_0_answered.
const char* const questionsShape =
    R"({"shape": "collector", "collects": "questions", "initial_state": "open",
        "later_states": [{"state": "answered", "when": ""}, {"state": "dropped", "when": ""}],
        "fields": ["text", "owner"], "exclude_user_lines": true})";

// A follower with one questions collector whose shape and item writes the test answers.
struct CollectorRun {
    FollowerScratch s;
    // The default reply carries no text or owner, so the new item keeps the cleaned span and an
    // empty owner. A test can swap this function at any time, since onWrite looks it up on each
    // call.
    std::function<JSONValue(const JSONValue&)> itemWriter = [](const JSONValue&) {
        return json(R"({"add": true})");
    };

    explicit CollectorRun(const char* data, const char* shape = questionsShape) {
        s.live->configAnswer = json(collectorConfig);
        const JSONValue shaped = json(shape);
        // The lambda captures `this`, so a CollectorRun must stay where it was built: a copied or
        // moved one would still answer through the old object.
        s.live->onWrite = [this, shaped](LiveWrite kind, const JSONValue& content) -> JSONValue {
            if (kind == LiveWrite::shape) {
                JSONValue::Object one = *shaped.object();
                // Same id as the cue added below, which ties this shape to it.
                one["id"] = JSONValue("qs");
                return JSONValue(JSONValue::Object{{"cues", JSONValue(JSONValue::Array{one})}});
            }
            return itemWriter(content);
        };
        s.addCue("qs", "Questions", "Collect the questions", json(data));
        s.follower->userName = [] { return std::string("Ana Lee"); };
    }
    // Looks at the newest request alone and gives an empty list when nothing was asked. Keys come
    // in the object's own iteration order, which the expected lists follow: add, dup, kind, owner,
    // span, st_0_answered.
    std::vector<std::string> questionKeys() const {
        std::vector<std::string> keys;
        for (auto it = s.live->calls.rbegin(); it != s.live->calls.rend(); ++it) {
            if (it->op == "ask") {
                for (const auto& [k, v] : *it->second.object()) {
                    keys.push_back(k);
                }
                break;
            }
        }
        return keys;
    }
    // Points into the recorded calls themselves; null when nothing was asked.
    const testing::FakeLive::Call* ask() const {
        for (auto it = s.live->calls.rbegin(); it != s.live->calls.rend(); ++it) {
            if (it->op == "ask") {
                return &*it;
            }
        }
        return nullptr;
    }
};

// Answers every question of a request: "noul" questions from `numbers` by key prefix
// (0 when not named), choices from `choices`.
std::function<JSONValue(const JSONValue&, const JSONValue&)> answering(
    std::map<std::string, double> numbers, std::map<std::string, std::string> choices = {}) {
    return [numbers, choices](const JSONValue&, const JSONValue& questions) {
        JSONValue::Object answers;
        // Keys are matched in full, and a choice wins when both maps name the same key. A question
        // named in neither map gets no entry at all in the reply, so the follower also has to cope
        // with missing answers; answering({}) leaves every question open.
        for (const auto& [key, question] : *questions.object()) {
            if (auto c = choices.find(key); c != choices.end()) {
                answers[key] = JSONValue(JSONValue::Object{{"choice", c->second}});
            } else if (auto n = numbers.find(key); n != numbers.end()) {
                answers[key] = JSONValue(JSONValue::Object{{"noul", n->second}});
            }
        }
        return JSONValue(std::move(answers));
    };
}

// "dup" needs a list that isn't empty, "span" needs more than one candidate, and state questions
// go to items that are still open, so "Old", already answered, gets none. A line by the user, or
// one as short as "Yes, sure.", can't hold a new item and leaves just the state questions. The
// full list is still sent along in each case.
TEST(LiveCollector, TheRequestAsksForNewItemsOnlyWhenTheLatestLineCanHoldOne) {
    struct Case {
        const char* name;
        const char* data;
        std::vector<std::pair<std::string, Speaker>> lines;
        std::vector<std::string> keys;
        JSONValue listed;
    } cases[] = {
        {"empty list, one span",
         R"({"items": []})",
         {{"When do we ship it?", Speaker::them}},
         {"add", "kind", "owner"},
         JSONValue("none yet")},
        {"listed and open items, several spans",
         R"({"items": [{"text": "Who pays?", "state": "open"}, {"text": "Old", "state": "answered"}]})",
         {{"Bo said hello there.", Speaker::them}, {"Fine by me. When do we ship it?", Speaker::them}},
         {"add", "dup", "kind", "owner", "span", "st_0_answered", "st_0_dropped"},
         json(R"(["Who pays?", "Old"])")},
        {"the user's own line asks only about open items",
         R"({"items": [{"text": "Who pays?", "state": "open"}]})",
         {{"When do we ship it?", Speaker::you}},
         {"st_0_answered", "st_0_dropped"},
         json(R"(["Who pays?"])")},
        {"two words ask only about open items",
         R"({"items": [{"text": "Who pays?", "state": "open"}]})",
         {{"Yes, sure.", Speaker::them}},
         {"st_0_answered", "st_0_dropped"},
         json(R"(["Who pays?"])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CollectorRun run(c.data);
        run.s.live->onAsk = answering({});
        for (const auto& [text, speaker] : c.lines) {
            run.s.say(text, speaker);
            // Settling after each line gives each its own round, so the request looked at below
            // belongs to the last line.
            run.s.settleIdle();
        }
        const auto* call = run.ask();
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(run.questionKeys(), c.keys);
        EXPECT_EQ(*call->first.member("already_in_the_list"), c.listed);
        EXPECT_EQ(*call->first.member("task"), JSONValue("Collect the questions"));
        const auto& q = *call->second.object();
        if (q.count("add")) {
            EXPECT_EQ(q.at("kind"), json(R"({"type": "noul", "instructions": "A question?"})"));
        }
        if (q.count("span")) {
            // Spans of the newest line come first, in spoken order, followed by those of older
            // lines. The number in the key is the position that a "span" choice such as "s1"
            // picks.
            EXPECT_EQ(*q.at("span").member("criteria"),
                      json(R"({"s0": "Fine by me.", "s1": "When do we ship it?",
                               "s2": "Bo said hello there."})"));
        }
        if (q.count("owner")) {
            EXPECT_EQ(*q.at("owner").member("instructions"),
                      JSONValue("Who owns it, Ana Lee or another?"));
        }
        if (q.count("st_0_answered")) {
            const JSONValue* asked = q.at("st_0_answered").member("instructions");
            ASSERT_NE(asked, nullptr);
            // "answered" uses the question made for it, while "dropped" falls back to itemState
            // with {state} replaced.
            EXPECT_EQ(*asked->stringMember("question"), "Answered by now?");
            EXPECT_EQ(*q.at("st_0_dropped").member("instructions")->stringMember("question"),
                      "Reached dropped?");
        }
    }
}

TEST(LiveCollector, CandidateSpansComeFromTheNewestThreeLinesLeavingOutEchoesAndTheUser) {
    CollectorRun run(R"({"items": []})");
    run.s.live->onAsk = answering({});
    run.s.say("Too old to count.");
    run.s.say("Mine is this one.", Speaker::you);
    run.s.say("Ok. Two words here.");
    run.s.say("Last line now. Ok. Also this sentence.", Speaker::you);
    run.s.settleIdle();
    // Four lines were said, so index 3 is the newest and the first line is out of reach. The
    // one-word "Ok." is no candidate. With true, older lines by the user are skipped, but the
    // newest line is read even though the user said it; with false, "Mine is this one." comes
    // back.
    EXPECT_EQ(run.s.follower->candidateSpans(3, 0, true),
              (std::vector<std::string>{"Last line now.", "Also this sentence.", "Two words here."}));
    EXPECT_EQ(run.s.follower->candidateSpans(3, 0, false),
              (std::vector<std::string>{"Last line now.", "Also this sentence.", "Two words here.",
                                        "Mine is this one."}));
    // The second argument is the earliest line that may be read: at 3 just the newest line is
    // left.
    EXPECT_EQ(run.s.follower->candidateSpans(3, 3, false),
              (std::vector<std::string>{"Last line now.", "Also this sentence."}));
}

TEST(LiveCollector, SpansStopAtFourteen) {
    CollectorRun run(R"({"items": []})");
    run.s.live->onAsk = answering({});
    std::string many;
    for (int i = 0; i < 20; ++i) {
        many += "Point number " + std::to_string(i) + ". ";
    }
    run.s.say(many);
    run.s.settleIdle();
    const auto spans = run.s.follower->candidateSpans(0, 0, false);
    ASSERT_EQ(spans.size(), 14u);
    EXPECT_EQ(spans.front(), "Point number 0.");
    // Numbering starts at s0, so s13 is the fourteenth and last span; the request is cut at the
    // same place as candidateSpans.
    EXPECT_EQ(*run.ask()->second.member("span")->member("criteria")->member("s13"),
              JSONValue("Point number 13."));
}

TEST(LiveCollector, ANewItemIsAddedOnlyAboveEveryThresholdFromThePickedSpan) {
    const std::string first = "Fine by me.";
    const std::string second = "When do we ship it?";
    struct Case {
        const char* name;
        const char* data;
        // Two tests guard "add" and "kind": their average must reach 0.6 and each must reach the
        // floor of 0.4. 0.7 and 0.45 pass the floor but average 0.575; 1.0 and 0.3 average 0.65
        // but 0.3 is under the floor. For "dup" the threshold itself counts as a duplicate: 0.5
        // blocks the item, 0.4 lets it in.
        std::map<std::string, double> numbers;
        // A choice that can't be used, such as s7 with two spans or sx, falls back to the first
        // span instead of dropping the item.
        std::map<std::string, std::string> choices;
        std::optional<std::string> added;  // the span cleaned into the new item
    } cases[] = {
        {"picked span", R"({"items": []})", {{"add", 0.9}, {"kind", 0.9}}, {{"span", "s1"}}, second},
        {"span out of range", R"({"items": []})", {{"add", 0.9}, {"kind", 0.9}}, {{"span", "s7"}}, first},
        {"span not a number", R"({"items": []})", {{"add", 0.9}, {"kind", 0.9}}, {{"span", "sx"}}, first},
        {"average too low", R"({"items": []})", {{"add", 0.7}, {"kind", 0.45}}, {}, std::nullopt},
        {"floor not met", R"({"items": []})", {{"add", 1.0}, {"kind", 0.3}}, {}, std::nullopt},
        {"a duplicate by the model", R"({"items": ["Other"]})",
         {{"add", 0.9}, {"kind", 0.9}, {"dup", 0.5}}, {{"span", "s1"}}, std::nullopt},
        {"not a duplicate by the model", R"({"items": ["Other"]})",
         {{"add", 0.9}, {"kind", 0.9}, {"dup", 0.4}}, {{"span", "s1"}}, second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CollectorRun run(c.data);
        run.s.live->onAsk = answering(c.numbers, c.choices);
        run.s.say("Fine by me. When do we ship it?");
        run.s.settleIdle();
        const JSONValue items = *run.s.data("qs").member("items");
        if (c.added) {
            const std::string text = Items::clean(*c.added, CueShape::Collects::questions);
            // New items go to the end of the list, also behind a plain string such as "Other".
            EXPECT_EQ(items.array()->back(),
                      JSONValue(JSONValue::Object{{"text", text}, {"owner", ""}, {"state", "open"}}));
            EXPECT_EQ(run.s.live->count("item"), 1u);
        } else {
            EXPECT_EQ(items, *json(c.data).member("items"));
            // A refused candidate is stopped before the item write, so no call is spent on it.
            EXPECT_EQ(run.s.live->count("item"), 0u);
        }
        EXPECT_TRUE(run.s.follower->trackers().at("qs")->pending.empty());
    }
}

TEST(LiveCollector, AnExactCopyOfAListedOrPendingTextIsNotAddedButOtherCaseIs) {
    const std::string cleaned = Items::clean("When do we ship it?", CueShape::Collects::questions);
    std::string upper = cleaned;
    for (auto& ch : upper) {
        // toupper is undefined for negative values, hence the cast to unsigned char first.
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    for (const auto& [existing, grows] :
         std::vector<std::pair<std::string, bool>>{{cleaned, false}, {upper, true}}) {
        SCOPED_TRACE(existing);
        CollectorRun run(R"({"items": []})");
        run.s.workspace.writeCueData("qs", JSONValue(JSONValue::Object{
                                               {"items", JSONValue(JSONValue::Array{existing})}}));
        // "dup" is left unanswered, so the comparison of texts decides alone. It is
        // case-sensitive: the upper-case copy doesn't match and the list grows to two.
        run.s.live->onAsk = answering({{"add", 0.9}, {"kind", 0.9}});
        run.s.say("When do we ship it?");
        run.s.settleIdle();
        EXPECT_EQ(run.s.data("qs").member("items")->array()->size(), grows ? 2u : 1u);
    }
    // Two lines in a row naming the same item while the first write is still out.
    CollectorRun run(R"({"items": []})");
    run.s.live->holdItems = true;
    run.s.live->onAsk = answering({{"add", 0.9}, {"kind", 0.9}});
    run.s.say("When do we ship it?");
    // The second line may be said only once the first write is out; otherwise there might be no
    // pending item for it to collide with.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.live->count("item") == 1; }));
    testing::settle();
    run.s.say("When do we ship it?");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.live->count("ask") == 2; }));
    testing::settle();
    // Nothing is saved yet, but the pending item is already shown to the model as part of the
    // list.
    EXPECT_EQ(*run.ask()->first.member("already_in_the_list"),
              JSONValue(JSONValue::Array{cleaned}));
    EXPECT_EQ(run.s.follower->trackers().at("qs")->pending.size(), 1u);
    EXPECT_TRUE(run.s.follower->isBusy());
    run.s.clock.advance(3s);  // past "writeWait": the candidate lands as it is
    run.s.settleIdle();
    EXPECT_EQ(*run.s.data("qs").member("items"),
              JSONValue(JSONValue::Array{JSONValue(JSONValue::Object{
                  {"text", cleaned}, {"owner", ""}, {"state", "open"}})}));
    EXPECT_TRUE(run.s.follower->trackers().at("qs")->pending.empty());
}

TEST(LiveCollector, IdleWaitsForTheBackgroundWrite) {
    CollectorRun run(R"({"items": []})");
    run.s.live->holdItems = true;
    run.s.live->onAsk = answering({{"add", 0.9}, {"kind", 0.9}});
    run.s.say("When do we ship it?");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.live->count("item") == 1; }));
    // Started but not waited for here: idle can't finish until the clock moves, so waiting on it
    // at this point would hang the test.
    auto idle = testing::launch(testing::detail::asValue(run.s.follower->idle()));
    testing::settle();
    EXPECT_FALSE(idle->done);
    EXPECT_EQ(run.s.follower->outstanding(), 1);
    run.s.clock.advance(3s);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return idle->done; }));
    EXPECT_EQ(run.s.data("qs").member("items")->array()->size(), 1u);
}

TEST(LiveCollector, ListedItemsMoveOnlyWhereTheFreshItemStillHasTheSameText) {
    const char* const data = R"({"items": [{"text": "Who pays?", "state": "open"},
        "Plain", {"text": "Where is it?", "state": "open"}]})";
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited while asked" : "unchanged");
        CollectorRun run(data);
        // Getting ready is finished before hold(), so the call that gets held is the ask and not
        // the shape write.
        run.s.follower->prepare();
        run.s.settleIdle();
        run.s.live->hold();
        // The numbers in the keys count open items, not places in the list: "Plain" has no state
        // and is passed over, so st_1 is "Where is it?" in third place. For st_0, 0.2 misses the
        // threshold of 0.5 and "dropped" wins; for st_1 both score 0.9 and "answered" wins as the
        // earlier state.
        run.s.live->onAsk = answering({{"st_0_answered", 0.2}, {"st_0_dropped", 0.9},
                                       {"st_1_answered", 0.9}, {"st_1_dropped", 0.9}});
        run.s.say("Ok.");
        ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.live->count("ask") == 1; }));
        if (edited) {
            // Changes the list between request and reply. Applying the answer by position alone
            // would mark "Renamed" as answered although the question was about another text.
            run.s.workspace.writeCueData("qs", json(R"({"items": [{"text": "Who pays?",
                "state": "open"}, "Plain", {"text": "Renamed", "state": "open"}]})"));
        }
        run.s.live->release();
        run.s.settleIdle();
        if (edited) {
            EXPECT_EQ(run.s.data("qs"), json(R"({"items": [{"text": "Who pays?",
                "state": "dropped"}, "Plain", {"text": "Renamed", "state": "open"}]})"));
            ASSERT_EQ(run.s.changes.size(), 1u);
            EXPECT_EQ(run.s.changes[0].text, "Questions: dropped \u201CWho pays?\u201D");
        } else {
            EXPECT_EQ(run.s.data("qs"), json(R"({"items": [{"text": "Who pays?",
                "state": "dropped"}, "Plain", {"text": "Where is it?", "state": "answered"}]})"));
            // Both moves from one reply are reported as a single change.
            ASSERT_EQ(run.s.changes.size(), 1u);
            EXPECT_EQ(run.s.changes[0].text,
                      "Questions: dropped \u201CWho pays?\u201D, answered \u201CWhere is it?\u201D");
            EXPECT_EQ(run.s.changes[0].kind, "state");
        }
    }
}

TEST(LiveCollector, OnlyTheSixLatestOpenItemsOfTheLastSixtyFourAreAskedAbout) {
    JSONValue::Array items;
    for (int i = 0; i < 70; ++i) {
        // Even numbers are open, odd ones answered, so the open items end in Q58, Q60 and so on up
        // to Q68.
        items.emplace_back(JSONValue::Object{{"text", "Q" + std::to_string(i)},
                                             {"state", i % 2 ? "answered" : "open"}});
    }
    CollectorRun run(R"({"items": []})");
    run.s.workspace.writeCueData("qs", JSONValue(JSONValue::Object{{"items", JSONValue(items)}}));
    run.s.live->onAsk = answering({});
    run.s.say("Ok.");
    run.s.settleIdle();
    const auto* call = run.ask();
    ASSERT_NE(call, nullptr);
    std::vector<std::string> asked;
    for (int i = 0; i < 6; ++i) {
        asked.push_back(*call->second.member("st_" + std::to_string(i) + "_answered")
                             ->member("instructions")
                             ->stringMember("item"));
    }
    // The six newest are chosen but numbered from the oldest: st_0 is Q58 and st_5 is Q68.
    EXPECT_EQ(asked, (std::vector<std::string>{"Q58", "Q60", "Q62", "Q64", "Q66", "Q68"}));
    EXPECT_EQ(call->second.member("st_6_answered"), nullptr);
}

TEST(LiveCollector, APendingItemAnsweredBeforeItLandsLandsInItsNewState) {
    CollectorRun run(R"({"items": []})");
    run.s.live->holdItems = true;
    run.s.live->onAsk = answering({{"add", 0.9}, {"kind", 0.9}});
    run.s.say("When do we ship it?");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.live->count("item") == 1; }));
    testing::settle();
    // The saved list is still empty, so st_0 stands for the pending item. The answers are swapped
    // after the first round has settled, which keeps them from reaching the first request.
    run.s.live->onAsk = answering({{"st_0_answered", 0.9}});
    run.s.say("On Friday.", Speaker::you);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.live->count("ask") == 2; }));
    testing::settle();
    EXPECT_EQ(run.s.follower->trackers().at("qs")->pending.at(0)->state, "answered");
    // Moving a pending item alters it in memory and reports nothing. Later it lands as one "add"
    // that already carries the new state, not as an add followed by a move.
    EXPECT_TRUE(run.s.changes.empty());
    run.s.clock.advance(3s);
    run.s.settleIdle();
    EXPECT_EQ(*run.s.data("qs").member("items")->array()->at(0).stringMember("state"), "answered");
    ASSERT_EQ(run.s.changes.size(), 1u);
    EXPECT_EQ(run.s.changes[0].kind, "add");
}

TEST(LiveCollector, APendingItemThatLandedDuringTheAskIsMovedAndCommittedAtOnce) {
    CollectorRun run(R"({"items": []})");
    run.s.live->holdItems = true;
    run.s.live->onAsk = answering({{"add", 0.9}, {"kind", 0.9}});
    run.s.say("When do we ship it?");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.live->count("item") == 1; }));
    testing::settle();
    run.s.live->onAsk = answering({{"st_0_answered", 0.9}});
    // Set after the item write is out, so it is the second ask that gets stuck. The item can then
    // land as "open" while the question about it is still unanswered.
    run.s.live->hold();
    run.s.say("On Friday.", Speaker::you);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.live->count("ask") == 2; }));
    run.s.clock.advance(3s);  // the write lands while the state question is out
    ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.changes.size() == 1; }));
    run.s.live->release();
    run.s.settleIdle();
    const std::string cleaned = Items::clean("When do we ship it?", CueShape::Collects::questions);
    EXPECT_EQ(*run.s.data("qs").member("items"),
              JSONValue(JSONValue::Array{JSONValue(JSONValue::Object{
                  {"text", cleaned}, {"owner", ""}, {"state", "answered"}})}));
    // By the time the reply comes the item is no longer pending, so the move has to be made in the
    // saved list and is reported as a second change, after the "add".
    ASSERT_EQ(run.s.changes.size(), 2u);
    EXPECT_EQ(run.s.changes[1].text, "Questions: answered \u201C" + cleaned + "\u201D");
    EXPECT_EQ(run.s.changes[1].kind, "state");
}

TEST(LiveCollector, AResetDuringAHeldItemWriteChangesNothing) {
    CollectorRun run(R"({"items": []})");
    run.s.live->onAsk = answering({{"add", 0.9}, {"kind", 0.9}});
    run.itemWriter = [](const JSONValue&) { return json(R"({"add": true})"); };
    run.s.live->holdItems = true;
    run.s.say("When do we ship it?");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return run.s.live->count("item") == 1; }));
    // The write is still out at this point. When its wait runs out afterwards, the result belongs
    // to a run that was reset and must neither reach the list nor be reported.
    run.s.follower->reset();
    run.s.clock.advance(3s);
    run.s.settleIdle();
    EXPECT_EQ(run.s.data("qs"), json(R"({"items": []})"));
    EXPECT_TRUE(run.s.changes.empty());
}

TEST(LiveCollector, AListThatIsNotAnArrayAsksNothing) {
    // The same cue with an array there is asked about: the quiet case is not a dispatch that
    // never happens.
    const struct {
        const char* name;
        const char* data;
        bool asks;
    } cases[] = {{"an object", R"({"items": {"a": 1}})", false},
                 {"an array", R"({"items": []})", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CollectorRun run(c.data);
        // These answers would add an item if asked for, so the scripted replies can't be what
        // keeps the object case quiet.
        run.s.live->onAsk = answering({{"add", 0.9}, {"kind", 0.9}});
        run.s.say("When do we ship it?");
        run.s.settleIdle();
        if (c.asks) {
            EXPECT_GE(run.s.live->count("ask"), 1u);
        } else {
            EXPECT_EQ(run.s.live->count("ask"), 0u);
        }
    }
}

}  // namespace
}  // namespace dorediz::agent
