/*
 * Checks what a chat turn does with the look of a cue after the model has changed it. Some tests
 * script write calls and compare the recorded renders with the request bodies, to see which
 * renders reach the model and when they stop. Others send compact edits, where the text sizes
 * before and after a write decide whether it stands or is taken back. One test draws with a real
 * browser and moves the renderer's clock by hand while it runs the Qt event loop; the rest use the
 * harness's own rendering. The guard, the size measuring and the deck lines are also called
 * directly, for inputs a scripted turn would not easily produce.
 */
#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Canvas/CueRenderer.h"

#include "DoredizAgent/tests/ChatAgentTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"

namespace dorediz::agent {
namespace {

using namespace testing;
using nlohmann::json;
using Kind = ConversationEntry::Kind;
using TurnOutcome = TurnSummary::Outcome;

// The size is the part that matters: the HTML comes from the harness's heading helper, so writing
// a cue again with another px changes its drawn text size.
json cardWrite(const std::string& id, double px) {
    return {{"id", id}, {"name", id}, {"html", ChatAgentHarness::headingHTML(id, px)},
            {"x", 64},  {"y", 144},   {"visible", true}};
}

// Holds one harness per test. Tests that loop over cases make a new one for each case, so that
// counts of renders and requests start from zero.
class ChatRenderCheckTest : public ::testing::Test {
  protected:
    ChatRenderCheckTest() : h(Shape::backend) {}
    ChatAgentHarness h;
};

// Makes four writes in one turn. The first three renders go back to the model, the third with a
// line saying it is the last; the fourth is drawn but kept from it.
TEST_F(ChatRenderCheckTest, ThreeRendersAreFedBackTheThirdWithTheLastRenderLine) {
    struct Case {
        const char* name;
        bool preparing, quick;
        std::string_view line;
    };
    // The short line is used only while preparing a call without a quick edit; with both flags set
    // the usual line is expected again.
    const std::vector<Case> cases = {
        {"an ordinary message", false, false, ChatAgent::lastRenderLine},
        {"while preparing a call", true, false, ChatAgent::shortLastRenderLine},
        {"a quick edit while preparing a call", true, true, ChatAgent::lastRenderLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatAgentHarness run(Shape::backend);
        run.addCue("card", "card", 40);
        std::vector<ScriptedAnswer> script;
        // The sizes go 40, 41, 42, 43, so each step is a real change with its own call id.
        for (int i = 0; i < 4; ++i) {
            script.push_back(run.answers.calls(
                {{"w" + std::to_string(i), "write_cue", cardWrite("card", 40 + i)}}));
        }
        script.push_back(run.answers.text("Done."));
        run.server.play(script);
        CallState call;
        call.preparingCall = c.preparing;
        run.send("Polish the card", call, std::string("card"), c.quick, false);

        ASSERT_EQ(run.renderCalls.size(), 4u);
        EXPECT_TRUE(run.renderCalls[0].shown);
        EXPECT_TRUE(run.renderCalls[1].shown);
        EXPECT_TRUE(run.renderCalls[2].shown);
        EXPECT_FALSE(run.renderCalls[3].shown) << "the fourth is measured but not fed back";
        ASSERT_EQ(run.server.requestCount(), 5u);
        const auto requests = run.server.requests();
        // Taken as JSON so that escapes match the request body. substr(1, 60) drops the opening
        // quote and compares the next 60 characters.
        const json line(std::string{c.line});
        // requests[3] is the fourth request, sent after the third write, so it is the first that
        // can carry the third render.
        EXPECT_EQ(occurrences(requests[3].body, line.dump().substr(1, 60)), 1u)
            << "the third render carries the line";
        EXPECT_EQ(occurrences(requests[2].body, line.dump().substr(1, 60)), 0u);
        // A request repeats the turn so far. The fifth therefore holds the three renders that were
        // fed back and would show a fourth if one had been.
        EXPECT_EQ(occurrences(requests[4].body, "the render after your changes"), 3u);
        EXPECT_EQ(run.summaries.at(0).outcome, TurnOutcome::answered);
    }
}

// A message queued during the turn starts the allowance of three again, without starting a new
// turn.
TEST_F(ChatRenderCheckTest, AFoldedInSteerAllowsThreeMoreRenders) {
    h.addCue("card", "card", 40);
    h.server.respondWith([&](const RecordedRequest&) {
        // The count already includes the request being answered, so steps start at 1: steps 1 to 7
        // write the card and step 8 ends the turn.
        const std::size_t step = h.server.requestCount();
        if (step == 8) {
            return h.answers.text("Done.");
        }
        ScriptedAnswer answer = h.answers.calls(
            {{"w" + std::to_string(step), "write_cue", cardWrite("card", 40 + double(step))}});
        // Holding the fourth answer keeps the turn open until the new message is in the queue.
        // Without it the turn could run on and take the message in at a later step.
        answer.hold = step == 4;  // until the steer is queued
        return answer;
    });
    auto out = start(h.agent->send("Polish the card", {}, {}, std::nullopt, false, false));
    ASSERT_TRUE(spinUntil([&] { return h.server.requestCount() == 4; }));
    ASSERT_TRUE(h.agent->enqueue("Bigger still", {}, {}, std::nullopt, false, false));
    h.server.release();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));

    std::vector<bool> shown;
    for (const RenderCall& call : h.renderCalls) {
        shown.push_back(call.shown);
    }
    // Steps 1 to 3 use up the first allowance and step 4 is hidden. The message is then folded in,
    // and steps 5 to 7 are shown again.
    EXPECT_EQ(shown, (std::vector<bool>{true, true, true, false, true, true, true}));
    EXPECT_EQ(h.summaries.at(0).steered, 1);
    EXPECT_EQ(h.summaries.at(0).outcome, TurnOutcome::answered);
}

// The deck uses an existing cue but leaves the cue itself as it was. The owner is told of a
// change, yet there is nothing new to draw.
TEST_F(ChatRenderCheckTest, AStepThatChangedOnlyADeckRendersNothing) {
    h.addCue("card", "card", 40);
    const json deck = {{"id", "pitch"},
                       {"name", "Pitch"},
                       {"slides", json::array({{{"cues", json::array({"card"})}}})}};
    h.server.play({h.answers.calls({{"d1", "write_deck", deck}}), h.answers.text("Done.")});
    h.send("Make a deck");
    // On failure this prints the tool's output from the second request, which says why the write
    // was turned down.
    ASSERT_FALSE(h.ofKind(Kind::event).empty()) << callOutputs(h.requestItems()[1]).begin()->second;
    EXPECT_TRUE(h.ofKind(Kind::event).at(0).deckID);
    EXPECT_EQ(h.workspaceChanges, 1);
    EXPECT_TRUE(h.renderCalls.empty());
}

TEST_F(ChatRenderCheckTest, AChangeThatNamesNoCueRendersEveryCue) {
    h.addCue("card", "card", 40);
    // The current style is written back as it stands, so the call is accepted and counts as a
    // change that belongs to no single cue.
    const std::string style = slurp(h.workspace.styleURL());
    h.server.play(
        {h.answers.calls({{"s1", "write_style", {{"style_md", style}}}}), h.answers.text("Done.")});
    h.send("Restyle");
    ASSERT_EQ(h.ofKind(Kind::event).size(), 1u) << callOutputs(h.requestItems()[1]).at("s1");
    ASSERT_EQ(h.renderCalls.size(), 1u);
    // No focus means the render covers all cues.
    EXPECT_EQ(h.renderCalls[0].focus, std::nullopt);
    EXPECT_TRUE(h.renderCalls[0].shown);
}

TEST_F(ChatRenderCheckTest, DeckLinesNameEachStoredDeckAndSkipMissingOnes) {
    h.addCue("a", "a", 40);
    h.addCue("b", "b", 40);
    h.addCue("c", "c", 40);
    for (const char* id : {"a", "b", "c"}) {
        // Sizes are recorded by hand because nothing is drawn in this test and the overlap check
        // needs to know how much room a cue takes.
        h.workspace.recordSize(id, 600, 200);
    }
    for (const char* deck :
         {R"({"id": "pitch", "name": "Pitch", "slides": [{"cues": ["a", "b"]}]})",
          R"({"id": "solo", "name": "Solo", "slides": [{"cues": ["c"]}]})"}) {
        // Goes straight to the executor, since only the stored decks matter here and not a turn.
        const ToolResult written =
            h.agent->executor.execute(FunctionCall("d", "write_deck", JSONValue::parse(deck)));
        ASSERT_FALSE(written.isError) << written.output;
    }
    // The expected text is built from these lines, so the test fixes how deckLines joins and
    // frames them, not how one overlap is worded.
    const auto overlaps = h.workspace.slideOverlaps(*h.workspace.deck("pitch"));
    ASSERT_FALSE(overlaps.lines.empty()) << "the two cues share a place on the slide";
    std::string lines;
    for (const std::string& line : overlaps.lines) {
        lines += (lines.empty() ? "" : "; ") + line;
    }
    // The id with no deck adds nothing, not even an empty line, and the others keep the order they
    // were given in.
    EXPECT_EQ(ChatAgent::deckLines({"pitch", "missing", "solo"}, h.workspace),
              "\nThe deck Pitch, cues on one slide that overlap; move one or split the slide: " +
                  lines + ".\nThe deck Solo: no slide has cues overlapping on camera.");
    EXPECT_EQ(ChatAgent::deckLines({}, h.workspace), "");
}

// The heading goes from 48 to 32, so the write is undone as if it had not happened: the old HTML
// is back, its snapshot and event are gone, and the model gets an error instead of "ok".
TEST_F(ChatRenderCheckTest, ACompactEditThatShrinksTheHeadingIsTakenBack) {
    h.addCue("card", "card", 48);
    const std::string before = *h.workspace.cueHTML("card");
    const std::size_t snapshotsBefore = h.workspace.snapshotIDs().size();
    h.server.play({h.answers.calls({{"c1", "write_cue", cardWrite("card", 32)}}),
                   h.answers.text("Made it smaller.")});
    h.send("Make it fit", {}, std::string("card"), true, true);

    EXPECT_EQ(*h.workspace.cueHTML("card"), before);
    EXPECT_EQ(h.workspace.snapshotIDs().size(), snapshotsBefore)
        << "the write's snapshot folder is gone";
    const std::string output = callOutputs(h.requestItems()[1]).at("c1");
    // Rebuilds the runs the guard should have measured, so the error is compared with the guard's
    // own wording for 48 becoming 32.
    const std::vector<CanvasRender::TextRun> was{{48, "card", "h1"}};
    const std::vector<CanvasRender::TextRun> now{{32, "card", "h1"}};
    EXPECT_EQ(output, "Error: " + CompactGuard::refusal(CompactGuard::shrinks(was, now), was));
    EXPECT_TRUE(h.ofKind(Kind::event).empty()) << "the write's events are dropped";
    EXPECT_EQ(h.summaries.at(0).toolErrors, 1);
    EXPECT_EQ(h.workspaceChanges, 0);
    // A write that was taken back leaves nothing new to look at, so no render follows it.
    EXPECT_TRUE(h.renderCalls.empty());
}

TEST_F(ChatRenderCheckTest, TheCompactGuardJudgesTheSizesTheRealCanvasDraws) {
    using namespace std::chrono_literals;
    // Sizes only the drawn page knows: a style rule over the inline size, a transform.
    const std::string heading = "Quarterly revenue";
    // The inline size stays at 48px in every case. Reading the markup alone would show no change;
    // only the drawn page tells the cases apart.
    const auto html = [&](const std::string& style, const std::string& cardStyle = "") {
        return style + "<div class=\"card\" style=\"" + cardStyle +
               "\"><h1 style=\"font-size:48px\">" + heading + "</h1></div>";
    };
    struct Case {
        const char* name;
        std::string written;
        bool takenBack;
    };
    // The first rule wins over the inline size through !important and draws 30px. The scale of 0.5
    // draws 48px as 24px. Wider letters change the width but not the size, so that edit must
    // stand.
    const std::vector<Case> cases = {
        {"a style rule that makes the heading smaller",
         html("<style>#cue-card h1 { font-size: 30px !important; }</style>"), true},
        {"a transform that draws the card at half size",
         html("", "transform:scale(0.5);transform-origin:0 0"), true},
        {"wider letters at the same size", html("<style>#cue-card h1 { letter-spacing: 2px; }</style>"),
         false},
    };
    // Time for the renderer moves only when the loop below advances it.
    platform::ManualClock renderClock;
    CueRendererOptions options;
    options.clock = &renderClock;
    // The variable picks the browser to run; unset or empty leaves the renderer's default.
    if (const char* chosen = std::getenv("DOREDIZ_CHROMIUM"); chosen && *chosen) {
        options.executable = chosen;
    }
    CueRenderer renderer("", {}, options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatAgentHarness run(Shape::backend);
        // Replaces the harness's rendering with the real one. The lambda refers to this case's
        // harness, so it must not be called once the case is over.
        run.agent->executor.services.renderOnly = [&renderer, &run](std::vector<std::string> ids,
                                                                   std::set<std::string> pictures) {
            return renderer.render(run.workspace, std::move(pictures), std::move(ids));
        };
        run.addCue("card", heading, 48);
        const std::string before = *run.workspace.cueHTML("card");
        json write = cardWrite("card", 48);
        write["name"] = heading;
        write["html"] = c.written;
        run.server.play({run.answers.calls({{"c1", "write_cue", write}}),
                         run.answers.text("Done.")});
        const auto out = start(run.agent->send("Make it fit", {}, {}, std::string("card"), true,
                                               true, std::nullopt));
        // The settle after each load passes on the renderer's clock.
        const auto end = std::chrono::steady_clock::now() + 90s;
        while (!out->done && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const auto next = renderClock.nextDeadline();
            // Jumps to the next deadline only when it is at most 250ms away. A settle of 100ms,
            // say, passes at once, while a timeout many seconds off is not set off before the
            // browser has answered. The check against max() comes first, since that value means
            // nothing is waiting.
            if (next != platform::Clock::TimePoint::max() &&
                next - renderClock.uptime() <= 250ms) {
                renderClock.advance(next - renderClock.uptime());
            }
        }
        ASSERT_TRUE(out->done) << "the turn did not end";
        ASSERT_GE(run.requestItems().size(), 2u);
        const std::string output = callOutputs(run.requestItems()[1]).at("c1");
        if (c.takenBack) {
            // rfind with position 0 can match only at the start, so a result of 0 means the output
            // begins with this text.
            EXPECT_EQ(output.rfind("Error: ", 0), 0u) << output;
            EXPECT_NE(output.find(heading), std::string::npos) << output;
            EXPECT_EQ(*run.workspace.cueHTML("card"), before);
        } else {
            EXPECT_EQ(output.rfind("ok", 0), 0u) << output;
            EXPECT_EQ(*run.workspace.cueHTML("card"), c.written);
        }
    }
}

// Growing from 48 to 56 is no loss of legibility, so the compact edit is kept with its event. The
// quick flag is off here, unlike in the test where the edit is taken back.
TEST_F(ChatRenderCheckTest, ACompactEditThatGrowsTheTextStands) {
    h.addCue("card", "card", 48);
    h.server.play(
        {h.answers.calls({{"c1", "write_cue", cardWrite("card", 56)}}), h.answers.text("Done.")});
    h.send("Make it fit", {}, std::string("card"), false, true);
    const std::string output = callOutputs(h.requestItems()[1]).at("c1");
    EXPECT_EQ(output.rfind("ok", 0), 0u) << output;
    EXPECT_EQ(*h.workspace.cueHTML("card"), ChatAgentHarness::headingHTML("card", 56));
    EXPECT_EQ(h.ofKind(Kind::event).size(), 1u);
}

TEST_F(ChatRenderCheckTest, TheTextSizeGuardPassesResultsAboutOtherCuesOrWithoutChanges) {
    h.addCue("card", "card", 48);
    h.addCue("note", "note", 30);
    // Taken before the rewrite to 36, so restoring it would bring back the heading of 30. The
    // check at the end would notice that.
    const UndoToken noteToken = h.workspace.snapshotCue("note");
    h.workspace.writeCueHTML("note", ChatAgentHarness::headingHTML("note", 36));
    const UndoToken cardToken = h.workspace.snapshotCue("card");
    // Far larger than the card's real 48. If the guard did compare sizes in one of these cases, it
    // would see a shrink and change the result.
    const std::vector<CanvasRender::TextRun> before{{200, "card", "h1"}};
    struct Case {
        const char* name;
        ToolResult result;
    };
    // Each case breaks a single condition for taking a write back: the event's cue, a successful
    // result, a change, or a token to restore from.
    const std::vector<Case> cases = {
        {"another cue only",
         ToolResult("ok", false, {ToolEvent("Rewrote note", "note", noteToken, {})}, {}, {}, true)},
        {"an error", ToolResult("Error: x", true,
                                {ToolEvent("Rewrote card", "card", cardToken, {})}, {}, {}, true)},
        {"no change", ToolResult("ok", false, {ToolEvent("Rewrote card", "card", cardToken, {})},
                                 {}, {}, false)},
        {"no token",
         ToolResult("ok", false, {ToolEvent("Rewrote card", "card", {}, {})}, {}, {}, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = finish(h.agent->keepTextSizes(c.result, "card", before));
        ASSERT_TRUE(out->value);
        EXPECT_EQ(*out->value, c.result);
    }
    EXPECT_EQ(*h.workspace.cueHTML("note"), ChatAgentHarness::headingHTML("note", 36));
    // The token still works, so no case has used it up or dropped its snapshot.
    EXPECT_TRUE(h.workspace.canRestore(cardToken));
}

// The measured size must be the one on camera: a 40px heading in a cue scaled by 1.5 counts as 60.
TEST_F(ChatRenderCheckTest, DrawnTextsScaleTheRunsAndFailOpen) {
    h.addCue("card", "card", 40);
    CueRecord scaled = *h.workspace.cue("card");
    scaled.scale = 1.5;
    h.workspace.updateCue(scaled);
    auto runs = finish(h.agent->drawnTexts(std::string("card")));
    // Two levels are checked: the outer value says the call finished, the inner one that there was
    // something to measure.
    ASSERT_TRUE(runs->value && *runs->value);
    ASSERT_EQ((*runs->value)->size(), 1u);
    EXPECT_DOUBLE_EQ((**runs->value)[0].px, 60);

    struct Case {
        const char* name;
        std::optional<std::string> id;
    };
    for (const Case& c : std::vector<Case>{
             {"no cue", std::nullopt}, {"an invalid id", "../x"}, {"a missing cue", "ghost"}}) {
        SCOPED_TRACE(c.name);
        auto none = finish(h.agent->drawnTexts(c.id));
        ASSERT_TRUE(none->value);
        // The call finishes normally with an empty inner value, so a cue that cannot be measured
        // is no error and does not block an edit.
        EXPECT_FALSE(*none->value);
    }
    h.workspace.writeCueHTML("card", "<p>no heading</p>");
    auto bare = finish(h.agent->drawnTexts(std::string("card")));
    EXPECT_FALSE(*bare->value) << "a cue drawn without text runs cannot be measured";
}

}  // namespace
}  // namespace dorediz::agent
