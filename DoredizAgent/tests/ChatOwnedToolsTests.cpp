// The two tools a chat turn answers itself, from the model's call to the turn's end, against
// the scripted model server: build_deck without "slides" through the staged deck build (the
// oracle plays its stages) on a 30-slide LibreOffice deck, and rebuild_slides through the
// slide rebuild; both stopped with the turn.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/DeckBuild/DeckBuild.h"
#include "DoredizAgent/DeckPipeline/DeckPipeline.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/tests/ChatAgentTesting.h"
#include "DoredizAgent/tests/DeckPipelineTesting.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using nlohmann::json;
using Kind = ConversationEntry::Kind;
using TurnOutcome = TurnSummary::Outcome;

// There is no "slides" key here, and that choice sends build_deck down the staged path. The same
// object gives the scripted call its arguments and the expected status line its text, so the two
// cannot drift apart.
const json talkArguments = {{"id", "talk"}, {"minutes", 20}, {"audience", "the board"}};

// A status line as the owner saw it, with whether a deck build was running then.
struct Seen {
    // Empty when the agent clears its line, which is how a turn ends.
    ChatAgent::Status text;
    bool building = false;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Lets a failed comparison of status lines print the text and the building mark instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << (seen.text ? *seen.text : "(none)") << (seen.building ? " [building]" : "");
}

// Runs a chat agent against the scripted server and records what its owner would be told: each
// status line, each request context asked for and each deck build summary. The sample deck is
// written once for the suite and copied into each test's own workspace by importTalk.
class ChatOwnedTools : public ::testing::Test {
  protected:
    // A failure to write the deck is kept as text instead of thrown. Only importTalk checks it, so
    // the tests on the PDF deck can still run where LibreOffice cannot.
    static void SetUpTestSuite() {
        decks = new TempFolder();
        try {
            writeSampleDeck(decks->path(), "talk.pptx", 30, 5);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete decks;
        decks = nullptr;
    }

    ChatOwnedTools() : h(Shape::backend) {
        // The building flag is read inside the callback, at the moment the line is shown. This
        // lets a test check the order in which the flag and the line change, not just their final
        // values.
        h.agent->onStatus = [this](const ChatAgent::Status& s) {
            seen.push_back({s, h.agent->isBuildingDeck()});
        };
        // Counts how often a context is asked for. A build or rebuild started by the turn asks for
        // its own, so such a turn reaches 2 and a plain one stays at 1.
        h.agent->metaContext = [this] {
            ++contexts;
            return RequestMeta::Context(true, std::nullopt);
        };
        h.agent->executor.services.deckBuilt = [this](const DeckBuildSummary& s) {
            built.push_back(s);
        };
    }

    // The deck "talk" as the import makes it, with a small picture per page.
    void importTalk() {
        ASSERT_EQ(error, "") << "LibreOffice could not write the test deck";
        h.workspace.writeFile("talk.pptx", readFile(decks->path() / "talk.pptx"));
        const auto url = *h.workspace.fileURL("talk.pptx");
        const DeckImport::Source source = DeckImport::source(DeckText::read(url), "talk.pptx");
        DeckImport::Pictures pictures;
        // Pictures are keyed by page number, which starts at 1, not by index into source.pages.
        for (std::int64_t page = 1; page <= static_cast<std::int64_t>(source.pages.size()); ++page)
            pictures[page] = {pagePNG(page), 64, 36, "png", false};
        DeckImport::writeSkeleton(source, "talk", "Talk", pictures, h.workspace);
    }

    // Sends a message and runs the loop until the agent is idle (a staged build takes a while).
    std::shared_ptr<Outcome<bool>> run(const std::string& text) {
        // A timeout is only a non-fatal failure here and the outcome is returned anyway, so
        // callers assert out->done before they look at results.
        auto out = start(h.agent->send(text, {}, {}, std::nullopt, false, false));
        EXPECT_TRUE(platform::testing::spinUntil([&] { return out->done; }, 120s))
            << "the turn did not end";
        return out;
    }

    // Gives the agent name of each logged request. Counting names shows how many requests each
    // stage made without depending on the order in which parallel parts arrived.
    std::vector<std::string> stages() const {
        std::vector<std::string> out;
        for (const auto& entry : h.server.log())
            out.push_back(entry.agent);
        return out;
    }
    // Keeps only the cues whose id marks them as built cards of "talk"; the cues that show the
    // imported pages are left out.
    std::vector<std::string> cardCues() const {
        std::vector<std::string> out;
        for (const auto& cue : h.workspace.cues())
            if (DeckBuild::isCardID("talk", cue.id))
                out.push_back(cue.id);
        return out;
    }
    // The chat turn's own requests, in order.
    std::vector<RecordedRequest> chatRequests() const {
        // Requests without a JSON body are skipped, and a body with no "agent" key reads as an
        // empty name, so neither can throw or be counted as chat.
        std::vector<RecordedRequest> out;
        for (const auto& r : h.server.requests())
            if (r.json && r.json->value("agent", "") == "chat")
                out.push_back(r);
        return out;
    }

    // Shared by the whole suite: set before its first test and freed after its last. Tests only
    // read from this folder.
    static inline TempFolder* decks = nullptr;
    // Empty means the sample deck was written.
    static inline std::string error;
    ChatAgentHarness h;
    std::vector<Seen> seen;
    int contexts = 0;
    std::vector<DeckBuildSummary> built;
};

// Follows one call from the first chat request, through the read, outline and card stages, to the
// second chat request, which carries the build's result back to the model.
TEST_F(ChatOwnedTools, AStagedBuildDeckGoesFromTheTurnThroughThePipelineToTheAnswer) {
    importTalk();
    h.server.setOracle(true);
    // The rule holds the two chat answers in order: first the tool call, then the closing text.
    // The stage requests in between are left to the oracle.
    h.server.addRule({"chat",
                      std::nullopt,
                      std::nullopt,
                      {h.answers.calls({{"c1", "build_deck", talkArguments}}),
                       h.answers.text("Built Talk: 30 cards, and one gap: a closing ask.")}});
    auto out = run("Build my deck: 20 minutes for the board");
    ASSERT_TRUE(out->done);

    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::answered);
    // The two steps are the two chat requests. The pipeline's ten own requests (3 reads, 1
    // outline, 6 parts) do not count as steps of the turn.
    EXPECT_EQ(h.summaries[0].steps, 2);
    EXPECT_EQ(h.summaries[0].tools, std::vector<std::string>{"build_deck"});
    EXPECT_EQ(h.summaries[0].toolErrors, 0);
    EXPECT_FALSE(h.agent->isBuildingDeck());

    // The pipeline's lines come while it runs; its end shows the turn's own line again. Only a
    // deck changed, so there is no look at the canvas.
    std::vector<Seen> expected = {{std::string(ChatAgent::thinking), false},
                                  {ChatToolExecutor::statusLine(FunctionCall(
                                       "c1", "build_deck", JSONValue::fromAny(talkArguments))),
                                   false},
                                  {std::string("Reading the slides…"), true},
                                  {std::string("Planning the deck…"), true},
                                  {std::string("Writing the cards…"), true}};
    // One line for each finished part, 6 in all, matching the 6 deck_build requests below. The
    // count goes up as parts finish, so the lines are the same whichever part is answered first.
    for (int k = 1; k <= 6; ++k)
        expected.push_back({"Writing the cards, " + std::to_string(k) + " of 6 parts done…", true});
    // The thinking line is expected twice: the build puts it back while it still counts as
    // running, then the turn's next step shows it with the flag down. The last entry is the agent
    // clearing its line.
    expected.push_back({std::string(ChatAgent::thinking), true});
    expected.push_back({std::string(ChatAgent::thinking), false});
    expected.push_back({std::nullopt, false});
    EXPECT_EQ(seen, expected);

    const auto log = stages();
    EXPECT_EQ(std::count(log.begin(), log.end(), "chat"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "deck_read"), 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), "deck_outline"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "deck_build"), 6);
    // An upper bound and not an exact number, because how many requests really overlap depends on
    // timing.
    EXPECT_LE(h.server.peakInFlight(), DeckPipeline::requestPermits);
    EXPECT_EQ(contexts, 2) << "one request context for the turn, one for the build";

    // The deck holds its cards; the event can take the build back.
    const auto deck = h.workspace.deck("talk");
    ASSERT_TRUE(deck);
    std::size_t withCards = 0;
    // A slide counts only if it is shown, has cues, and all of them are built cards. The check for
    // no cues is needed because all_of is true on an empty list.
    for (const auto& slide : deck->slides)
        withCards += !slide.hidden && !slide.cues.empty() &&
                     std::all_of(slide.cues.begin(), slide.cues.end(), [](const Deck::CueRef& c) {
                         return DeckBuild::isCardID("talk", c.id);
                     });
    EXPECT_EQ(withCards, 30u);
    // As many card cues as slides with cards: one each, and none left in the workspace outside the
    // deck.
    EXPECT_EQ(cardCues().size(), 30u);
    // The progress file is for carrying on an unfinished build, so a complete one must not leave
    // it behind. The stop test below expects the opposite.
    EXPECT_FALSE(std::filesystem::exists(h.workspace.root() / ".deck-builds" / "talk.json"));
    ASSERT_EQ(built.size(), 1u);
    EXPECT_TRUE(built[0].staged);
    EXPECT_TRUE(built[0].built);

    const auto events = h.ofKind(Kind::event);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Built Talk: 30 cards on camera");
    EXPECT_EQ(events[0].deckID, "talk");
    ASSERT_TRUE(events[0].undo);
    // Having a token is not enough; its snapshot must still be there to restore.
    EXPECT_TRUE(h.workspace.canRestore(*events[0].undo));
    const auto replies = h.ofKind(Kind::agent);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].text, "Built Talk: 30 cards, and one gap: a closing ask.");

    // The model reads the build's answer as the call's output.
    const auto chats = chatRequests();
    // Asserted before chats[1] is read: the call's output travels only in the second chat request.
    ASSERT_EQ(chats.size(), 2u);
    const std::string output = callOutputs(Answers::items(chats[1], h.shape))["c1"];
    EXPECT_TRUE(output.starts_with("Built Talk from talk.pptx: 30 slides on camera")) << output;
    // The entries the owner was given must match those in the stored conversation.
    EXPECT_EQ(h.entries, h.logged());
}

// The mere presence of "slides" decides, even as an empty list: the two chat requests are the only
// ones, and no status line is shown with a build running.
TEST_F(ChatOwnedTools, BuildDeckWithSlidesStillGoesToTheExecutor) {
    importTalk();
    h.server.addRule({"chat",
                      std::nullopt,
                      std::nullopt,
                      {h.answers.calls({{"c1", "build_deck", {{"id", "talk"}, {"slides", "[]"}}}}),
                       h.answers.text("Done.")}});
    auto out = run("Build it with these cards");
    ASSERT_TRUE(out->done);
    EXPECT_EQ(stages(), (std::vector<std::string>{"chat", "chat"}));
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.text.value_or("(none)"));
        EXPECT_FALSE(s.building);
    }
    EXPECT_EQ(contexts, 1);
    // Either no summary is reported or the first one is not marked as staged; both are accepted.
    EXPECT_TRUE(built.empty() || !built[0].staged);
}

// Stops the turn while four of the six parts are still waiting for answers, then checks that the
// finished cards are kept, can be undone and can be built on later.
TEST_F(ChatOwnedTools, StoppingDuringTheCardsEndsTheTurnWithThePartlyBuiltDeckKept) {
    importTalk();
    h.server.addRule(
        {"chat",
         std::nullopt,
         std::nullopt,
         {h.answers.calls({{"c1", "build_deck", talkArguments}}), h.answers.text("never sent")}});
    // The first two parts are answered; the others wait until the turn is stopped.
    h.server.respondWith([](const RecordedRequest& r) {
        // Requests of the other stages get their oracle answer at once, so the build reaches its
        // cards before anything is held.
        auto answer = ScriptedModelServer::oracleAnswer(*r.json);
        // The space after the number is part of the match; without it "Part 1" would also match a
        // "Part 10".
        const bool early = r.body.find("Your section: Part 1 ") != std::string::npos ||
                           r.body.find("Your section: Part 2 ") != std::string::npos;
        if ((*r.json)["agent"] == "deck_build" && !early)
            answer.atGate("held");
        return answer;
    });
    auto out = start(h.agent->send("Build my deck: 20 minutes for the board", {}, {}, std::nullopt,
                                   false, false));
    // Four requests at the gate are the 6 parts less the 2 answered. Each wait is only 1ms, so
    // that spinUntil keeps getting its turn between checks.
    ASSERT_TRUE(
        platform::testing::spinUntil([&] { return h.server.waitAtGate("held", 4, 1ms); }, 60s));
    EXPECT_TRUE(h.agent->isBuildingDeck());
    h.agent->stop();
    // The gate is not opened in this test, so the turn can end in time only if the stop cancels
    // the held requests.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return out->done; }, 10s))
        << "the stop reaches the build's requests in flight";
    EXPECT_FALSE(h.agent->isBuildingDeck());

    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::stopped);
    EXPECT_EQ(chatRequests().size(), 1u) << "no step after the stop";
    const auto events = h.ofKind(Kind::event);
    // The order matters: the build first reports what it kept, then the turn says that it was
    // stopped.
    ASSERT_EQ(events.size(), 2u);
    // 30 slides in 6 parts make 5 cards a part, so the two answered parts give 10. The same 10 is
    // expected below for slides, card cues and progress entries.
    EXPECT_EQ(events[0].text, "Partly built Talk: 10 cards on camera");
    EXPECT_EQ(events[0].deckID, "talk");
    EXPECT_TRUE(events[0].undo);
    EXPECT_EQ(events[1].text, ChatAgent::stoppedLine);
    EXPECT_EQ(events[1].source, "user");
    EXPECT_TRUE(h.ofKind(Kind::agent).empty());
    ASSERT_EQ(built.size(), 1u);
    EXPECT_TRUE(built[0].stopped);

    // Nothing half-written: the cards made are in the deck, the rest show their own page,
    // and the progress file lets the next build_deck carry on.
    const auto deck = h.workspace.deck("talk");
    ASSERT_TRUE(deck);
    std::size_t withCards = 0;
    for (const auto& slide : deck->slides) {
        for (const auto& ref : slide.cues) {
            SCOPED_TRACE(ref.id);
            EXPECT_TRUE(h.workspace.cue(ref.id)) << "every cue of the deck exists";
        }
        // One card at the front is enough to count a slide here. Slides of the held parts still
        // start with the cue of their page and add nothing.
        withCards += !slide.cues.empty() && DeckBuild::isCardID("talk", slide.cues[0].id);
    }
    EXPECT_EQ(withCards, 10u);
    EXPECT_EQ(cardCues().size(), 10u);
    const auto progress = h.workspace.root() / ".deck-builds" / "talk.json";
    ASSERT_TRUE(std::filesystem::exists(progress));
    EXPECT_EQ(JSONValue::parse(readFile(progress)).member("entries")->object()->size(), 10u);
    // Looks through the whole folder, since a write cut off by the stop could leave a file under
    // another name.
    for (const auto& file : std::filesystem::directory_iterator(progress.parent_path())) {
        SCOPED_TRACE(file.path().string());
        EXPECT_EQ(file.path().extension(), ".json") << "no temporary file left behind";
    }
}

// A two-page PDF deck with one original-picture cue per page.
void importPDF(ChatAgentHarness& h) {
    // These texts are both the source of the import and what the PDF text service returns later,
    // so the deck and a rebuild see the same pages.
    const std::vector<std::string> pages = {"Welcome", "Revenue\nUp 12% to 4.1M"};
    h.workspace.writeFile("q3.pdf", "%PDF-1.4 stand-in");
    DeckImport::Pictures pictures;
    for (std::int64_t n = 1; n <= 2; ++n)
        pictures[n] = {"PNG-" + std::to_string(n), 1280, 720, "png", false};
    DeckImport::writeSkeleton(DeckImport::source(pages, "q3.pdf"), "q3", "Q3 Review", pictures,
                              h.workspace);
    // The lambda holds its own copy of the pages because it is called after this function has
    // returned. It ignores the path and gives the same two pages each time.
    h.agent->executor.services.pdfText = [pages](std::filesystem::path) {
        return std::optional<std::vector<std::string>>(pages);
    };
}

// The arguments go in as a string of JSON, not as a nested object, which is the form a function
// call item has in the Responses API.
json functionCall(const std::string& id, const std::string& name, const json& arguments) {
    return {{"type", "function_call"},
            {"call_id", id},
            {"name", name},
            {"arguments", arguments.dump()}};
}

// Follows the slide's own exchange inside the turn: one request answered with write_cue, one with
// the cue ids and notes, and then the turn goes on with its reply.
TEST_F(ChatOwnedTools, RebuildSlidesFromTheTurnRebuildsTheSlideAndTheModelReplies) {
    // The real import stamps its cues with the real time; the rebuild's cues come after.
    h.clock.setNow(platform::Clock::system().now());
    importPDF(h);
    // Moved one second past the import so that the cues of the rebuild get a later time than the
    // imported ones.
    h.clock.setNow(platform::Clock::system().now() + 1s);
    // Asks for a visible cue, yet the stored one is expected to be hidden, so the rebuild must not
    // put a new card on camera whatever the model asked for.
    const json title = {{"id", "q3-2-title"},
                        {"name", "Revenue"},
                        {"html",
                         "<div class=\"card\"><h1 style=\"font-size:40px\">Revenue</h1>"
                         "<p>Up 12% to 4.1M</p></div>"},
                        {"x", 120},
                        {"y", 90},
                        {"visible", true}};
    // Played in request order: answers 1 and 4 go to the chat turn, 2 and 3 to the rebuild. That
    // is why requests[3] below holds the call's output.
    h.server.play({
        h.answers.calls({{"c1", "rebuild_slides", {{"id", "q3"}, {"slides", "2"}}}}),
        // The slide's own exchange: its cue, then the ids and the notes.
        ScriptedAnswer::responses(json::array({functionCall("w1", "write_cue", title)})),
        ScriptedAnswer::responsesText("q3-2-title\nDraft. Revenue is up 12% to 4.1M."),
        h.answers.text("Rebuilt slide 2 as one card."),
    });
    auto out = run("Rebuild slide 2");
    ASSERT_TRUE(out->done);

    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::answered);
    EXPECT_EQ(h.summaries[0].tools, std::vector<std::string>{"rebuild_slides"});
    EXPECT_EQ(h.summaries[0].toolErrors, 0);
    EXPECT_EQ(contexts, 2) << "one request context for the turn, one for the rebuild";
    ASSERT_EQ(h.server.requestCount(), 4u);
    const auto requests = h.server.requests();
    EXPECT_NE((*requests[1].json)["meta"]["turn"], (*requests[0].json)["meta"]["turn"])
        << "the rebuild's exchange is a turn of its own";

    const Deck deck = h.workspace.deck("q3").value();
    // Slides are counted from 0 here and from 1 in the tool call, so slides[1] is slide 2.
    EXPECT_EQ(deck.slides[1].cueIDs(), std::vector<std::string>{"q3-2-title"});
    EXPECT_EQ(deck.slides[1].notes, "Draft. Revenue is up 12% to 4.1M.");
    EXPECT_FALSE(h.workspace.cue("q3-2-title")->visible);
    const auto events = h.ofKind(Kind::event);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Rebuilt 1 slide of Q3 Review");
    EXPECT_EQ(events[0].deckID, "q3");
    EXPECT_TRUE(events[0].undo);
    const auto replies = h.ofKind(Kind::agent);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].text, "Rebuilt slide 2 as one card.");

    const std::string output = callOutputs(Answers::items(requests[3], h.shape))["c1"];
    EXPECT_TRUE(output.starts_with("Rebuilt slides of Q3 Review, in order:\n- slide 2: q3-2-title"))
        << output;
    // The rebuild's own lines are shown while it runs, never an empty one.
    const auto line = std::find(
        seen.begin(), seen.end(),
        Seen{ChatToolExecutor::statusLine(FunctionCall(
                 "c1", "rebuild_slides", JSONValue::fromAny({{"id", "q3"}, {"slides", "2"}}))),
             false});
    ASSERT_NE(line, seen.end());
    // Leaves out the last entry, which is the clearing at the agent's end. The assertion above
    // ensures there is at least one entry to leave out.
    EXPECT_EQ(std::count(seen.begin(), seen.end() - 1, Seen{std::nullopt, false}), 0)
        << "only the agent's end clears the line";
}

// The range covers both slides, but the rebuild's first request is held, so the stop comes before
// any slide is done.
TEST_F(ChatOwnedTools, StoppingARebuildEndsTheTurnWithTheSlidesFromThereKept) {
    h.clock.setNow(platform::Clock::system().now());
    importPDF(h);
    const Deck before = h.workspace.deck("q3").value();
    h.server.play({
        h.answers.calls({{"c1", "rebuild_slides", {{"id", "q3"}, {"slides", "1-2"}}}}),
        ScriptedAnswer::held(),
    });
    auto out = start(h.agent->send("Rebuild the slides", {}, {}, std::nullopt, false, false));
    // The second request is the rebuild's first, which shows that the stop lands inside the
    // rebuild and not in the chat step before it.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return h.server.requestCount() == 2; }, 30s));
    h.agent->stop();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return out->done; }, 10s))
        << "the stop reaches the rebuild's request in flight";
    // Called only after the turn has ended, so that the held answer cannot be what ended it.
    h.server.release();

    ASSERT_EQ(h.summaries.size(), 1u);
    EXPECT_EQ(h.summaries[0].outcome, TurnOutcome::stopped);
    // Still two: the stop leads neither to a request for the next slide nor to another chat step.
    EXPECT_EQ(h.server.requestCount(), 2u);
    EXPECT_EQ(h.logged().back().text, ChatAgent::stoppedLine);
    const Deck after = h.workspace.deck("q3").value();
    ASSERT_EQ(after.slides.size(), before.slides.size());
    for (std::size_t i = 0; i < after.slides.size(); ++i) {
        SCOPED_TRACE(i);
        // Both slides keep the cues they had after the import, since neither was finished.
        EXPECT_EQ(after.slides[i].cueIDs(), before.slides[i].cueIDs());
    }
}

}  // namespace
}  // namespace dorediz::agent
