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
};

TEST(RuleAgentTurn, EachMessageBecomesACardOfItsWordsWhereItSaysAndOneReplyLine) {
    const std::vector<Case> cases = {
        {"Three numbers, side by side", "three-numbers-side-by", std::nullopt, std::nullopt,
         {"Three numbers, side by side"}, {}, {}, "Put your words on a card."},
        {"Budget is 4M & rising in the top right corner", "budget-is-4m-rising", 1296, 64,
         {"Budget is 4M &amp; rising"}, {"corner", "top right"}, {}, "Put your words on a card at the top right corner."},
        {"Remember the demo, at the bottom of the screen", "remember-the-demo", 680, 888,
         {"Remember the demo,"}, {"screen", "bottom"}, {}, "Put your words on a card at the bottom edge."},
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
        EXPECT_EQ(h.summaries[0].steps, 2);
    }
}

}  // namespace
}  // namespace dorediz::agent
