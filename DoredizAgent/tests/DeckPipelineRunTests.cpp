// The staged build_deck end to end against the scripted model server in oracle mode, on a
// 30-slide LibreOffice deck imported into a temporary workspace: a whole build, a card repair,
// a service that dies during the cards and the resume after it, a replaced file, a talk that
// is missing, and the undo of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "DoredizAgent/tests/DeckPipelineTesting.h"

namespace dorediz::agent {
namespace {

using tools::ScriptedAnswer;
using tools::ScriptedModelServer;

const char* talkArguments = R"({"id": "talk", "minutes": 20, "audience": "the board", "asks": null})";

// Runs build_deck from its JSON arguments to the tool result. The constructor sets
// services.deckBuilt before a build can start, so the summary of each run is gathered.
class PipelineRun : public testing::PipelineDeck {
  protected:
    PipelineRun() {
        services.deckBuilt = [this](const DeckBuildSummary& s) { summaries.push_back(s); };
    }

    // The call as the chat turn makes it.
    ToolResult build(const ScriptedModelServer& server, const char* arguments = talkArguments) {
        // statuses and building hold the last run only, while summaries keeps growing within a
        // test, so a second build's summary is summaries[1].
        statuses.clear();
        building.clear();
        return testing::await(DeckPipeline::build(
            w, testing::transportTo(server), services, RequestMeta::Context{},
            JSONValue::parse(arguments),
            [this](std::optional<std::string> line) { statuses.push_back(line); },
            [this](bool on) { building.push_back(on); }));
    }

    std::vector<std::string> agents(const ScriptedModelServer& server) const {
        std::vector<std::string> out;
        for (const auto& entry : server.log()) out.push_back(entry.agent);
        return out;
    }

    std::filesystem::path progressFile() const {
        return folder.path() / ".deck-builds" / "talk.json";
    }

    // Reads the workspace's cues and not those the deck shows, so a card that a build wrote but no
    // deck refers to is counted too.
    std::vector<std::string> cardCues() const {
        std::vector<std::string> out;
        for (const auto& cue : w.cues())
            if (DeckBuild::isCardID("talk", cue.id)) out.push_back(cue.id);
        return out;
    }

    std::vector<std::optional<std::string>> statuses;
    std::vector<bool> building;
    std::vector<DeckBuildSummary> summaries;
};

// Thirty cards make six jobs, and the requests add up as 3 for reading, 1 for the plan and 6 for
// the cards, the 10 in the summary. The limit of five is checked against the server's peak over
// the whole run, not per stage.
TEST_F(PipelineRun, AWholeBuildReadsPlansAndWritesEveryCardWithFiveRequestsInFlightAtMost) {
    importDeck();
    ScriptedModelServer server;
    server.setOracle(true);
    const ToolResult result = build(server);
    ASSERT_FALSE(result.isError) << result.output;
    EXPECT_TRUE(result.output.starts_with("Built Talk from talk.pptx: 30 slides on camera, 0 "
                                          "backup cards, and "))
        << result.output;
    EXPECT_NE(result.output.find("What the deck lacks, as the plan read it: a closing ask."),
              std::string::npos);
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0].text, "Built Talk: 30 cards on camera");
    EXPECT_TRUE(result.events[0].undo);
    EXPECT_EQ(result.events[0].deckID, "talk");
    EXPECT_TRUE(result.workspaceChanged);

    // One line for each stage, then one for each finished job, and last an empty status that takes
    // the line down.
    std::vector<std::optional<std::string>> expected = {"Reading the slides…",
                                                        "Planning the deck…",
                                                        "Writing the cards…"};
    for (int k = 1; k <= 6; ++k)
        expected.push_back("Writing the cards, " + std::to_string(k) + " of 6 parts done…");
    expected.push_back(std::nullopt);
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(building, (std::vector<bool>{true, false}));

    const auto log = agents(server);
    EXPECT_EQ(std::count(log.begin(), log.end(), "deck_read"), 3);
    EXPECT_EQ(std::count(log.begin(), log.end(), "deck_outline"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "deck_build"), 6);
    EXPECT_LE(server.peakInFlight(), 5u);

    const auto deck = w.deck("talk");
    ASSERT_TRUE(deck);
    // A slide counts when it is shown and all its cues are cards. The test for an empty cue list
    // is needed because all_of() is true for an empty range, which would count a slide with
    // nothing on it.
    std::size_t withCards = 0;
    for (const auto& slide : deck->slides)
        withCards += !slide.hidden && !slide.cues.empty() &&
                     std::all_of(slide.cues.begin(), slide.cues.end(), [](const Deck::CueRef& c) {
                         return DeckBuild::isCardID("talk", c.id);
                     });
    EXPECT_EQ(withCards, 30u);
    EXPECT_EQ(cardCues().size(), 30u);
    EXPECT_FALSE(std::filesystem::exists(progressFile()));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_TRUE(summaries[0].staged);
    EXPECT_TRUE(summaries[0].built);
    EXPECT_FALSE(summaries[0].stopped);
    EXPECT_EQ(summaries[0].requests, 10);
    EXPECT_EQ(summaries[0].onCamera, 30);
    EXPECT_EQ(summaries[0].refusals, 0);
}

// The file outside has the same name as the progress file, so a build that followed the link would
// overwrite it while running or delete it at the end. The build still has to succeed with all 30
// cards, although it cannot store its progress there.
TEST_F(PipelineRun, AProgressFolderThatIsALinkIsNeverWrittenOrEmptiedThrough) {
    importDeck();
    platform::testing::TestFolder elsewhere;
    testing::writeFile(elsewhere.path() / "talk.json", "outside");
    std::filesystem::create_directory_symlink(elsewhere.path(), progressFile().parent_path());
    ScriptedModelServer server;
    server.setOracle(true);
    const ToolResult result = build(server);
    ASSERT_FALSE(result.isError) << result.output;
    EXPECT_EQ(cardCues().size(), 30u);
    std::vector<std::string> outside;
    for (const auto& item : std::filesystem::directory_iterator(elsewhere.path()))
        outside.push_back(item.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"talk.json"});
    EXPECT_EQ(testing::readFile(elsewhere.path() / "talk.json"), "outside");
}

// Part 2 covers slides 6 to 10. Its first answer holds one bad card for slide 6 and nothing for
// the other four, so 1 refused and 4 missing give the 5 refusals. The rule has this one answer, so
// the oracle serves the repair and no card falls back.
TEST_F(PipelineRun, RefusedCardsGoBackOnceWithTheFirstRequestAndItsAnswerAsHistory) {
    importDeck();
    ScriptedModelServer server;
    server.setOracle(true);
    const char* wrong = R"({"slides": [{"from": [6], "title": "Quantum bananas", "hidden": false,
        "notes": "", "card": {"type": "statement", "title": "Quantum bananas",
        "line": "Revenue grew in every region"}}]})";
    server.addRule({"deck_build", false, std::string("Your section: Part 2 "),
                    {ScriptedAnswer::responsesText(wrong)}});
    const ToolResult result = build(server);
    ASSERT_FALSE(result.isError) << result.output;
    EXPECT_TRUE(result.output.starts_with("Built")) << result.output;
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].refusals, 5);
    EXPECT_EQ(summaries[0].fallbacks, 0);

    // part2 points into requests, so requests must stay alive and unchanged while it is used.
    const auto requests = server.requests();
    std::vector<const tools::RecordedRequest*> part2;
    for (const auto& r : requests)
        if ((*r.json)["agent"] == "deck_build" &&
            r.body.find("Your section: Part 2 ") != std::string::npos)
            part2.push_back(&r);
    // Both requests match because the repair repeats the first one's section text as history. A
    // second repair would make three.
    ASSERT_EQ(part2.size(), 2u);
    const auto& first = (*part2[0]->json)["input"];
    const auto& repair = (*part2[1]->json)["input"];
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(repair.size(), 3u);
    EXPECT_EQ(repair[0], first[0]);
    EXPECT_EQ(repair[1]["role"], "assistant");
    // Refusals are numbered within the section, so slide 6 is "card 1" and slide 7 "card 2".
    const std::string text = repair[2]["content"][0]["text"];
    EXPECT_TRUE(text.starts_with("The app refused these of your cards (numbered within your "
                                 "section). Fix them all and return your whole section again:\n"
                                 "- card 1"))
        << text;
    EXPECT_NE(text.find("\n- card 2: missing from your answer."), std::string::npos) << text;
    EXPECT_EQ(cardCues().size(), 30u);
}

// Follows one build over two servers. The first answers the reading, the plan and parts 1 and 2,
// then goes away with parts 3 to 6 unanswered, and the second must be asked for those four and
// nothing else. With five cards a part, 10 cards stand after the first run and 30 after the
// second.
TEST_F(PipelineRun, AServiceThatDiesDuringTheCardsLeavesAResumeThatSendsOnlyThePendingJobs) {
    importDeck();
    // A card cue of an earlier build that the finished run must remove.
    {
        // Writes a card for slide 1 straight to the workspace, with no build that would place it
        // in the deck. std::get throws if no source was found, so a bad setup fails here and not
        // later.
        DeckBuild::CardWriter stale(w, [&] {
            auto found = testing::await(DeckBuild{w, services}.source(std::string("talk")));
            return std::get<DeckBuild::Source>(found);
        }());
        DeckCards::Slide card;
        card.from = {1};
        card.title = "Slide 1";
        card.card = JSONValue::parse(R"({"type": "statement", "title": "Slide 1"})");
        stale.write(card);
    }
    const auto staleCues = cardCues();
    ASSERT_EQ(staleCues.size(), 1u);

    ToolResult stopped;
    {
        auto server = std::make_unique<ScriptedModelServer>();
        server->respondWith([](const tools::RecordedRequest& r) {
            auto answer = ScriptedModelServer::oracleAnswer(*r.json);
            const bool early = r.body.find("Your section: Part 1 ") != std::string::npos ||
                               r.body.find("Your section: Part 2 ") != std::string::npos;
            // The gate "never" is not opened in this test, so these answers stay owed, while the
            // other agents and the two early parts are answered at once.
            if ((*r.json)["agent"] == "deck_build" && !early) answer.atGate("never");
            return answer;
        });
        std::optional<ToolResult> result;
        // The build has to run beside the test code, so it is started as a task and polled;
        // await() would hold the test until the build ends. The lambda's captures live in body and
        // not in the coroutine, so body and result are declared before the task and outlive it.
        auto body = [&]() -> platform::Task<void> {
            auto running = DeckPipeline::build(w, testing::transportTo(*server), services,
                                               RequestMeta::Context{},
                                               JSONValue::parse(talkArguments), nullptr, nullptr);
            result = co_await std::move(running);
        };
        auto task = body();
        // The four waiting answers are parts 3 to 6. The wait of one millisecond keeps each poll
        // short, so the build gets its turn between polls.
        ASSERT_TRUE(platform::testing::spinUntil(
            [&] { return server->waitAtGate("never", 4, std::chrono::milliseconds(1)); },
            std::chrono::seconds(60)));
        server.reset();  // the service goes away with four answers owed
        ASSERT_TRUE(platform::testing::spinUntil([&] { return result.has_value(); },
                                                 std::chrono::seconds(60)));
        stopped = *result;
    }
    ASSERT_FALSE(stopped.isError) << stopped.output;
    EXPECT_TRUE(stopped.output.starts_with("Stopped building Talk from talk.pptx: ")) << stopped.output;
    EXPECT_NE(stopped.output.find("still show their own page."), std::string::npos);
    EXPECT_NE(stopped.output.find("); build_deck again resumes, keeping the cards made."),
              std::string::npos)
        << stopped.output;
    EXPECT_EQ(stopped.events.at(0).text, "Partly built Talk: 10 cards on camera");
    ASSERT_TRUE(std::filesystem::exists(progressFile()));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_TRUE(summaries[0].stopped);
    const auto progress = JSONValue::parse(testing::readFile(progressFile()));
    // Only the cards made are stored. The other twenty have no entry, not even a fallback, so the
    // next run still sees their jobs as pending.
    EXPECT_EQ(progress.member("entries")->object()->size(), 10u);
    EXPECT_TRUE(progress.stringMember("sha256"));
    EXPECT_EQ(cardCues().size(), 11u);  // the stale one stays while the build is unfinished

    ScriptedModelServer again;
    again.setOracle(true);
    const ToolResult resumed = build(again);
    ASSERT_FALSE(resumed.isError) << resumed.output;
    EXPECT_TRUE(resumed.output.starts_with("Built Talk")) << resumed.output;
    // No deck_read and no deck_outline, because the digests and the plan come from the progress
    // file.
    EXPECT_EQ(agents(again), std::vector<std::string>(4, "deck_build"));
    for (const auto& r : again.requests()) {
        SCOPED_TRACE(r.body.substr(0, 80));
        EXPECT_EQ(r.body.find("Your section: Part 1 "), std::string::npos);
        EXPECT_EQ(r.body.find("Your section: Part 2 "), std::string::npos);
    }
    EXPECT_EQ(statuses.front(), "Writing the cards…");
    // The parts count only the jobs still to do, hence 4 and not 6.
    EXPECT_EQ(statuses.at(1), "Writing the cards, 1 of 4 parts done…");
    EXPECT_FALSE(std::filesystem::exists(progressFile()));
    const auto cues = cardCues();
    EXPECT_EQ(cues.size(), 30u);
    EXPECT_EQ(std::count(cues.begin(), cues.end(), staleCues[0]), 0);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_TRUE(summaries[1].resumed);
    EXPECT_TRUE(summaries[1].built);
}

// A build whose deck another writer changes while it runs ends as if it came after: the other
// deck stands, the build is refused and takes back every card, picture and resume it wrote.
class PipelineOvertaken : public PipelineRun {
  protected:
    // `gate`: the agent whose answers wait while `other` writes the deck; `builders`: the
    // card requests this build sends in all (five are in flight at once).
    void overtake(const std::string& gate, const std::function<void()>& other,
                  std::size_t cardsAfter, std::int64_t builders) {
        importDeck();
        ScriptedModelServer server;
        server.respondWith([gate](const tools::RecordedRequest& r) {
            auto answer = ScriptedModelServer::oracleAnswer(*r.json);
            if ((*r.json)["agent"] == gate) answer.atGate("held");
            return answer;
        });
        std::optional<ToolResult> result;
        auto body = [&]() -> platform::Task<void> {
            auto running = DeckPipeline::build(w, testing::transportTo(server), services,
                                               RequestMeta::Context{},
                                               JSONValue::parse(talkArguments), nullptr, nullptr);
            result = co_await std::move(running);
        };
        auto task = body();
        // One held answer shows that the run has reached this stage and is waiting there, so what
        // other() writes falls in the middle of the build.
        ASSERT_TRUE(platform::testing::spinUntil(
            [&] { return server.waitAtGate("held", 1, std::chrono::milliseconds(1)); },
            std::chrono::seconds(60)));
        other();
        // Taken after other() and before the gate opens, so it is the deck as the other writer
        // left it.
        const Deck theirs = *w.deck("talk");
        server.openGate("held");
        ASSERT_TRUE(platform::testing::spinUntil([&] { return result.has_value(); },
                                                 std::chrono::seconds(60)));

        EXPECT_EQ(result->output, "Error: Talk changed while this build ran (another build or an "
                                  "edit wrote it), so nothing was built. Call build_deck again to "
                                  "build it as it is now.");
        EXPECT_TRUE(result->events.empty());
        EXPECT_TRUE(*w.deck("talk") == theirs) << "the other writer's deck stands";
        const std::vector<std::string> held = theirs.referencedIDs();
        // A card cue that is still there must be one the standing deck refers to, or else it was
        // left over from the refused build.
        for (const std::string& id : cardCues())
            EXPECT_TRUE(std::find(held.begin(), held.end(), id) != held.end())
                << id << " is no deck's";
        EXPECT_EQ(cardCues().size(), cardsAfter);
        EXPECT_FALSE(std::filesystem::exists(progressFile())) << "no resume of the refused build";
        const auto log = agents(server);
        EXPECT_EQ(std::count(log.begin(), log.end(), "deck_build"), builders)
            << "nothing more is asked once the deck is another's";
        // The workspace check runs last, as a separate program on the files on disk. Its output
        // goes to a folder outside the workspace, so the check does not meet its own report.
        const testing::TempFolder logs;
        const int checked = testing::runProgram(
            {std::string(DOREDIZ_TEST_BINARY_DIR) + "/bin/dorediz-workspace", "check",
             folder.path().string()},
            {}, {}, logs.path() / "check.out");
        const std::string report = testing::readFile(logs.path() / "check.out");
        EXPECT_EQ(checked, 0) << report;
        EXPECT_TRUE(report.ends_with("0 problems\n")) << report;
    }
};

// The other build is complete, with 30 cards on the deck and its progress file gone, before this
// one's plan arrives. The 30 cues counted afterwards are therefore the other build's, and 0 card
// requests means that this one stopped after the plan.
TEST_F(PipelineOvertaken, AWholeBuildThatLandsWhileThisOnePlansStandsAndThisOneIsRefused) {
    overtake(
        "deck_outline",
        [&] {
            ScriptedModelServer whole;
            whole.setOracle(true);
            const ToolResult first = build(whole);
            ASSERT_FALSE(first.isError) << first.output;
            ASSERT_FALSE(std::filesystem::exists(progressFile()));
        },
        30, 0);
}

// New notes on one slide are enough to make it another writer's deck. Five of the six card
// requests are in flight when that happens. The sixth is not sent, and whatever the five answers
// bring, no card remains.
TEST_F(PipelineOvertaken, AnEditWhileTheCardsAreWrittenStandsAndTheBuildTakesBackItsCards) {
    overtake(
        "deck_build",
        [&] {
            Deck edited = *w.deck("talk");
            edited.slides.at(0).notes = "The presenter's own words.";
            w.writeDeck(edited);
        },
        0, 5);
}

// Each round first fails at the plan, which leaves the read slides in the progress file, and then
// builds again. With the same file that reading is used and only the plan is asked for. With other
// bytes the stored digest no longer fits, and all 3 reading requests go out again.
TEST_F(PipelineRun, AfterAFailedPlanTheSameFileSkipsReadingAndAReplacedOneStartsOver) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced file" : "same file");
        importDeck();
        {
            ScriptedModelServer server;
            server.setOracle(true);
            server.addRule({"deck_outline", std::nullopt, std::nullopt,
                            {ScriptedAnswer::responsesText("I cannot plan this.")}});
            const ToolResult failed = build(server);
            EXPECT_EQ(failed.output,
                      "Error: Could not plan the deck: the answer was not JSON. The slides are "
                      "read; build_deck again carries on from there.");
            EXPECT_TRUE(failed.events.empty());
            EXPECT_EQ(statuses.back(), std::nullopt);
        }
        if (replaced) {
            // Same name, other bytes: a different deck of the same slide count.
            testing::TempFolder other;
            testing::writeSampleDeck(other.path(), "talk.pptx", slideCount, 3);
            // Only the file is overwritten and the deck is not imported again, so its content
            // alone tells the two apart.
            w.writeFile("talk.pptx", testing::readFile(other.path() / "talk.pptx"));
        }
        ScriptedModelServer server;
        server.setOracle(true);
        const ToolResult result = build(server);
        ASSERT_FALSE(result.isError) << result.output;
        const auto log = agents(server);
        EXPECT_EQ(std::count(log.begin(), log.end(), "deck_read"), replaced ? 3 : 0);
        EXPECT_EQ(std::count(log.begin(), log.end(), "deck_outline"), 1);
        EXPECT_EQ(statuses.front(), replaced ? "Reading the slides…" : "Planning the deck…");
    }
}

// In each case the length or the audience is unusable: 0.9 truncates to 0, a text with a line end
// or too many digits gives no number, and an audience of blanks counts as none. The refusal comes
// before a request or a snapshot, but the status is still cleared and a summary still reported for
// each call.
TEST_F(PipelineRun, AMissingTalkIsRefusedWithNothingWritten) {
    importDeck();
    ScriptedModelServer server;
    server.setOracle(true);
    const std::vector<const char*> cases = {
        R"({"id": "talk", "audience": "the board"})",
        R"({"id": "talk", "minutes": 0.9, "audience": "the board"})",
        R"({"id": "talk", "minutes": "45\n", "audience": "the board"})",
        R"({"id": "talk", "minutes": true, "audience": "the board"})",
        R"({"id": "talk", "minutes": 1e300, "audience": "the board"})",
        R"({"id": "talk", "minutes": "99999999999999999999", "audience": "the board"})",
        R"({"id": "talk", "minutes": 20, "audience": " \n\t "})",
        R"({"id": "talk", "minutes": 20})",
    };
    const auto historyBefore = w.snapshotIDs();
    for (const char* arguments : cases) {
        SCOPED_TRACE(arguments);
        const ToolResult result = build(server, arguments);
        EXPECT_TRUE(result.isError);
        EXPECT_EQ(result.output,
                  "Error: build_deck needs how long they talk (minutes) and to whom (audience): "
                  "ask the user once if they have not said.");
        EXPECT_EQ(statuses, std::vector<std::optional<std::string>>{std::nullopt});
    }
    EXPECT_EQ(summaries.size(), cases.size());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(w.snapshotIDs(), historyBefore);
    EXPECT_FALSE(std::filesystem::exists(progressFile()));

    // Minutes and audience are good here, so the missing id is what gets reported, as a deck with
    // an empty name.
    const ToolResult unknown = build(server, R"({"minutes": 20, "audience": "x"})");
    EXPECT_EQ(unknown.output, "Error: There is no deck ''. The snapshot lists the decks.");
}

// What a failure leaves depends on the stage. A failed reading stores nothing, so the next call
// starts over, while a failed plan keeps the digests of all 30 slides and no outline. The end of
// the message says which of the two it is. In both cases the building signal goes off again and
// the status is cleared.
TEST_F(PipelineRun, AStageThatFailsEndsWithItsOwnTextAndKeepsWhatWasDone) {
    struct Case {
        const char* name;
        const char* failing;  // the stage whose requests get a 503
        const char* start;
        const char* end;
        bool digestsKept;
    };
    const std::vector<Case> cases = {
        {"reading", "deck_read", "Error: Could not read the slides: ",
         ". Nothing changed; build_deck again starts over.", false},
        {"planning", "deck_outline", "Error: Could not plan the deck: ",
         ". The slides are read; build_deck again carries on from there.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        importDeck();
        // The rounds share one workspace, so what the round before left is taken away first.
        // remove() does nothing where there is no file.
        std::filesystem::remove(progressFile());
        summaries.clear();
        ScriptedModelServer server;
        server.setOracle(true);
        // The rule is bound to the failing agent, so in the planning case the reading still gets
        // the oracle's answers.
        server.addRule({c.failing, std::nullopt, std::nullopt,
                        {ScriptedAnswer::text("busy", 503), ScriptedAnswer::text("busy", 503),
                         ScriptedAnswer::text("busy", 503)}});
        const ToolResult result = build(server);
        EXPECT_TRUE(result.isError);
        EXPECT_TRUE(result.output.starts_with(c.start)) << result.output;
        EXPECT_TRUE(result.output.ends_with(c.end)) << result.output;
        EXPECT_NE(result.output.find("503"), std::string::npos) << result.output;
        EXPECT_TRUE(result.events.empty());
        EXPECT_EQ(statuses.back(), std::nullopt);
        EXPECT_EQ(building, (std::vector<bool>{true, false}));
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_FALSE(summaries[0].built);
        EXPECT_EQ(std::filesystem::exists(progressFile()), c.digestsKept);
        if (c.digestsKept) {
            const auto stored = JSONValue::parse(testing::readFile(progressFile()));
            EXPECT_EQ(stored.member("digests")->array()->size(), 30u);
            EXPECT_FALSE(stored.member("outline"));
        }
    }
}

// The result is 0 when there is no usable number. 45.9 is cut to 45, and 1e300, which does not
// fit, gives 0. A text may have blanks around it, a tab in front and one sign; a line end at its
// end, an inner blank, a second sign or 0x10 gives 0. A negative length is not turned into 0: -3
// stays -3.
TEST(DeckPipelineTalk, MinutesAreANumberTruncatedOrASignedDecimalText) {
    const std::vector<std::pair<const char*, std::int64_t>> cases = {
        {"45", 45},     {"45.9", 45},    {"-3", -3},       {R"(" 45 ")", 45}, {R"("+30")", 30},
        {R"("\t7")", 7}, {R"("45\n")", 0}, {R"("4 5")", 0}, {R"("++3")", 0},  {R"("")", 0},
        {"true", 0},    {"null", 0},     {"1e300", 0},     {R"("0x10")", 0},
    };
    for (const auto& [json, minutes] : cases) {
        SCOPED_TRACE(json);
        const auto value = JSONValue::parse(json);
        EXPECT_EQ(DeckPipeline::minutes(&value), minutes);
    }
    // A null pointer is allowed and counts like an unusable value.
    EXPECT_EQ(DeckPipeline::minutes(nullptr), 0);
}

// The run writes 30 cards but reports one event, and the token of that event alone must bring the
// deck's content back.
TEST_F(PipelineRun, TheRunsOneUndoBringsTheDeckBackAsItWas) {
    importDeck();
    const auto before = w.deck("talk");
    ASSERT_TRUE(before);
    ScriptedModelServer server;
    server.setOracle(true);
    const ToolResult result = build(server);
    ASSERT_FALSE(result.isError) << result.output;
    // Without this check the last comparison would also hold for a build that changed nothing.
    ASSERT_NE(w.deck("talk")->content(), before->content());
    ASSERT_TRUE(result.events.at(0).undo);
    w.restore(*result.events[0].undo);
    const auto after = w.deck("talk");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->content(), before->content());
}

}  // namespace
}  // namespace dorediz::agent
