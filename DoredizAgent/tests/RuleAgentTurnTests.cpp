// The local backend's agent: the scripted model server answering by its rules, through the real
// chat turn and tool executor into a workspace, so every card it writes passes the workspace's
// own checks.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/tests/ChatAgentTesting.h"

namespace dorediz::agent {
namespace {

using namespace testing;
using Kind = ConversationEntry::Kind;

struct Case {
    const char* message;
    const char* id;
    std::optional<int> x, y;             // nothing: the default place
    std::vector<std::string> holds;      // in the cue's HTML
    std::vector<std::string> leavesOut;  // not in it
    std::vector<std::string> items;      // a live list's items, in order
    const char* reply;
    int steps = 2;                       // a third moves a card the render check found off the picture
};

TEST(RuleAgentTurn, EachMessageBecomesACardOfItsWordsWhereItSaysAndOneReplyLine) {
    const std::vector<Case> cases = {
        {"Three numbers, side by side", "three-numbers-side-by", std::nullopt, std::nullopt,
         {"Three numbers, side by side"}, {}, {}, "Put your words on a card."},
        {"Budget is 4M & rising in the top right corner", "budget-is-4m-rising", 1296, 64,
         {"Budget is 4M &amp; rising"}, {"corner", "top right"}, {}, "Put your words on a card at the top right corner."},
        // The test render draws every cue 600×200: written 128 high, it would run off the bottom.
        {"Remember the demo, at the bottom of the screen", "remember-the-demo", 660, 816,
         {"Remember the demo,"}, {"screen", "bottom"}, {}, "Put your words on a card at the bottom edge.", 3},
        {"Put <b>this</b> on the left", "put-bthisb", 64, 476, {"Put &lt;b&gt;this&lt;/b&gt;"}, {"<b>"}, {},
         "Put your words on a card at the left edge."},
        {"Add an agenda: Welcome, Budget and Hiring plan", "agenda", std::nullopt, std::nullopt,
         {"Welcome", "Hiring plan"}, {}, {"Welcome", "Budget", "Hiring plan"}, "Added an agenda with 3 items."},
        {"A checklist in the bottom left with press release, demo video and pricing page", "checklist", 64, 740,
         {"pricing page"}, {"bottom left"}, {"press release", "demo video", "pricing page"},
         "Added a checklist with 3 items."},
        {"Make an agenda", "make-an-agenda", std::nullopt, std::nullopt, {"Make an agenda"}, {}, {},
         "Put your words on a card."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ChatAgentHarness h(Shape::backend);
        h.server.setRules(true);
        ASSERT_TRUE(h.send(c.message)->done);

        const std::optional<CueRecord> cue = h.workspace.cue(c.id);
        ASSERT_TRUE(cue) << "no cue " << c.id;
        EXPECT_TRUE(cue->visible);
        EXPECT_EQ(cue->x, c.x.value_or(64));
        EXPECT_EQ(cue->y, c.y.value_or(64));
        const std::string html = h.workspace.cueHTML(c.id).value_or("");
        for (const std::string& part : c.holds) {
            EXPECT_NE(html.find(part), std::string::npos) << part << " in " << html;
        }
        for (const std::string& part : c.leavesOut) {
            EXPECT_EQ(html.find(part), std::string::npos) << part << " in " << html;
        }
        const std::optional<JSONValue> data = h.workspace.cueData(c.id);
        if (c.items.empty()) {
            EXPECT_FALSE(data);
        } else {
            ASSERT_TRUE(data);
            const nlohmann::json items = nlohmann::json::parse(data->text())["items"];
            ASSERT_EQ(items.size(), c.items.size()) << items.dump();
            for (std::size_t i = 0; i < items.size(); ++i) {
                EXPECT_EQ(items[i]["text"], c.items[i]);
            }
            EXPECT_TRUE(cue->liveTask);
        }
        const auto replies = h.ofKind(Kind::agent);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].text, c.reply);
        ASSERT_EQ(h.summaries.size(), 1u);
        EXPECT_EQ(h.summaries[0].toolErrors, 0);
        EXPECT_EQ(h.summaries[0].steps, c.steps);
    }
}

// Cues already on camera: a card is written where none of them is, inside the picture, and the
// reply says what was done, a rewrite included.
TEST(RuleAgentTurn, ACardLiesInsideThePictureOverNoVisibleCueAndTheReplySaysWhatWasDone) {
    struct Placed {
        const char* id;
        int x, y;
        bool visible;
    };
    struct Scene {
        const char* message;
        std::vector<Placed> before;
        const char* id;
        int x, y;
        const char* reply;
        int steps;
    };
    const std::vector<Scene> scenes = {
        // The sample agenda sits near the right edge, where a wider card would run off.
        {"Add an agenda: Offsite dates, Travel budget, Venue shortlist from Priya, Open questions",
         {{"welcome", 64, 64, true}, {"agenda", 1400, 80, true}}, "agenda", 1296, 64,
         "Updated the agenda with 4 items.", 2},
        {"Budget is 4M in the top left corner", {{"welcome", 64, 64, true}}, "budget-is-4m", 1296, 64,
         "Put your words on a card at the top right corner. The top left corner was taken.", 2},
        // A hidden cue takes no room.
        {"Budget is 4M in the top left corner", {{"welcome", 64, 64, false}}, "budget-is-4m", 64, 64,
         "Put your words on a card at the top left corner.", 2},
        // Not measured yet, the cue at 640 seemed clear of a card at the left; the render check
        // shows them overlapping, and the card moves.
        {"Ship the beta", {{"wide", 640, 64, true}}, "ship-the-beta", 1256, 64,
         "Put your words on a card at the top right corner.", 3},
    };
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.message);
        ChatAgentHarness h(Shape::backend);
        h.server.setRules(true);
        for (const Placed& cue : scene.before) {
            h.workspace.writeCue(CueRecord(cue.id, cue.id, "", cue.x, cue.y, cue.visible, std::nullopt,
                                           std::nullopt, h.clock.now(), h.clock.now()),
                                 ChatAgentHarness::headingHTML(cue.id, 40), std::nullopt);
        }
        ASSERT_TRUE(h.send(scene.message)->done);

        const std::optional<CueRecord> cue = h.workspace.cue(scene.id);
        ASSERT_TRUE(cue) << "no cue " << scene.id;
        EXPECT_EQ(cue->x, scene.x);
        EXPECT_EQ(cue->y, scene.y);
        const auto replies = h.ofKind(Kind::agent);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].text, scene.reply);
        ASSERT_EQ(h.summaries.size(), 1u);
        EXPECT_EQ(h.summaries[0].toolErrors, 0);
        EXPECT_EQ(h.summaries[0].steps, scene.steps);
    }
}

// Names cut from the message's first words read whole.
TEST(RuleAgentTurn, ACardsNameEndsOnAWholeWordOrPhrase) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Reminder: ask Priya about the budget before Friday", "Reminder: ask Priya about the budget"},
        {"Reminder: ask Priya about the new venue shortlist", "Reminder: ask Priya"},
        {"Launch is on track. Two hires start next month", "Launch is on track"},
        {"Three numbers, side by side", "Three numbers, side by side"},
    };
    for (const auto& [message, name] : cases) {
        SCOPED_TRACE(message);
        ChatAgentHarness h(Shape::backend);
        h.server.setRules(true);
        ASSERT_TRUE(h.send(message)->done);
        const std::vector<CueRecord> cues = h.workspace.cues();
        ASSERT_EQ(cues.size(), 1u);
        EXPECT_EQ(cues[0].name, name);
    }
}

}  // namespace
}  // namespace dorediz::agent
