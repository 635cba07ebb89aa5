// The staged build's model requests against the scripted model server: the limiter, the one
// retry, the reading stage on a 30-slide LibreOffice deck with its page pictures, and the
// plan of the oracle's answer.
#include <gtest/gtest.h>

#include <algorithm>

#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Text/Sha256.h"
#include "DoredizAgent/tests/DeckPipelineTesting.h"
#include "platform/runtime/TaskGroup.h"

namespace dorediz::agent {
namespace {

using tools::ScriptedAnswer;
using tools::ScriptedModelServer;
using tools::ScriptedRule;

// Each test drives a DeckPipeline against a ScriptedModelServer, then checks both what the
// pipeline returned and what the server recorded. Tests that read slides call importDeck first and
// prepareStages last, because prepareStages looks up the imported deck and fills in the source,
// header and brief sections that the reading stage uses. The stage calls are awaited through the
// main thread's event loop. The tests also look directly at the pipeline's shared state: its
// request count, sequence number, limiter and stop error.
class PipelineStages : public testing::PipelineDeck {};

// The user message's content parts of one recorded request.
nlohmann::json contentOf(const tools::RecordedRequest& request) {
    // The body is dereferenced unchecked, so the request must have parsed as JSON. Only the last
    // input item is used; anything ahead of it is skipped.
    return (*request.json)["input"].back()["content"];
}

TEST_F(PipelineStages, ThirtySlidesAreReadInThreeBatchesWithEachSlidesOwnPage) {
    importDeck();
    ScriptedModelServer server;
    server.setOracle(true);
    auto p = pipeline(server);
    prepareStages(*p);
    const auto digests = testing::await(p->read());
    ASSERT_TRUE(digests);
    ASSERT_EQ(digests->size(), 30u);
    for (std::size_t i = 0; i < digests->size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*digests)[i].member("slide")->integer(), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(*(*digests)[i].stringMember("says"), "Slide " + std::to_string(i + 1));
    }
    EXPECT_EQ(p->summary.requests, 3);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Sets make the checks independent of the order in which the batches reach the server.
    std::set<std::string> lastParts;
    std::set<long long> seqs;
    for (const auto& request : requests) {
        ASSERT_TRUE(request.json);
        EXPECT_EQ((*request.json)["agent"], "deck_read");
        EXPECT_FALSE(request.json->contains("retry"));
        EXPECT_EQ((*request.json)["meta"]["turn"], p->meta.turn);
        seqs.insert((*request.json)["meta"]["seq"].get<long long>());
        const auto content = contentOf(request);
        lastParts.insert(content.back()["text"].get<std::string>());
        EXPECT_EQ(content.front()["text"], p->header);
        // Each slide's section is followed by the picture of its own page.
        std::size_t pictures = 0;
        // The first part is the header and the last is the instruction, so both are skipped; this
        // also keeps content[i - 1] valid.
        for (std::size_t i = 1; i + 1 < content.size(); ++i) {
            if (content[i]["type"] != "input_image") continue;
            ++pictures;
            const std::string section = content[i - 1]["text"];
            // The slide number starts after nine characters, and stoll stops at the first
            // character that is not a digit. A shorter section makes substr throw, which fails the
            // test.
            const std::int64_t slide = std::stoll(section.substr(9));
            const std::string url = content[i]["image_url"];
            const std::string prefix = "data:image/png;base64,";
            ASSERT_EQ(url.substr(0, prefix.size()), prefix);
            EXPECT_EQ(content[i]["detail"], "auto");
            const auto bytes = text::decodeBase64(std::string_view(url).substr(prefix.size()));
            ASSERT_TRUE(bytes);
            // pagePNG is deterministic, so the picture can be rebuilt here instead of being kept
            // from the import. Comparing hashes keeps a failure message short.
            EXPECT_EQ(text::sha256Hex(std::span<const std::uint8_t>(*bytes)),
                      text::sha256Hex(testing::pagePNG(slide)));
        }
        EXPECT_EQ(pictures, 10u);
    }
    EXPECT_EQ(seqs, (std::set<long long>{1, 2, 3}));
    EXPECT_EQ(lastParts, (std::set<std::string>{"One record for each of slides 1 to 10.",
                                                "One record for each of slides 11 to 20.",
                                                "One record for each of slides 21 to 30."}));
    // Only an upper bound is checked, since how far three batches overlap depends on timing.
    EXPECT_LE(server.peakInFlight(), 5u);
}

TEST_F(PipelineStages, FiveRequestsAreInFlightAtMostAndTheSixthStartsAfterARelease) {
    ScriptedModelServer server;
    // Answers are held at the gate, so requests stay in flight until the test opens it.
    server.respondWith([](const tools::RecordedRequest&) {
        return ScriptedAnswer::responsesText(R"({"ok": true})").atGate("stage");
    });
    auto p = pipeline(server);
    // Declared after the pipeline, so it is destroyed first; its tasks refer to the pipeline.
    platform::TaskGroup<DeckPipeline::Asked> group;
    for (int i = 0; i < 7; ++i)
        group.add([&p, i](platform::CancelToken) {
            return p->ask(AgentKind::deckBuild, {DeckPipeline::textPart("job " + std::to_string(i))},
                          {});
        });
    // The requests leave from the main thread's event loop, so it runs while they are awaited.
    ASSERT_TRUE(platform::testing::spinUntil(
        [&] { return server.waitAtGate("stage", 5, std::chrono::milliseconds(1)); }));
    // Gives a wrongly admitted sixth request time to arrive before the count is taken. With seven
    // jobs and five places, two must be waiting.
    platform::testing::settle();
    EXPECT_EQ(server.requestCount(), 5u);
    EXPECT_EQ(p->limiter->waiting(), 2u);

    // One answer is let go, which frees one place, so the count must reach exactly six before the
    // gate opens for the rest.
    server.openGate("stage", 1);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return server.requestCount() == 6; }));
    server.openGate("stage");
    // Adding has_value() counts only successes, so one failed job would leave the total at 6.
    std::size_t answered = 0;
    while (auto asked = testing::await(group.next())) answered += asked->answer.has_value();
    EXPECT_EQ(answered, 7u);

    const auto log = server.log();
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(server.peakInFlight(), 5u);
    // The first five log entries are the requests held together at the gate. The earliest of them
    // to finish is what made room for the sixth.
    const auto firstDone = std::min_element(log.begin(), log.begin() + 5, [](auto& a, auto& b) {
        return a.finished.value() < b.finished.value();
    });
    EXPECT_GT(log[5].arrived, *firstDone->finished);
    EXPECT_EQ(p->summary.requests, 7);
    // All places must be returned once the jobs are done, or later requests would have fewer to
    // use.
    EXPECT_EQ(p->limiter->free(), 5u);
}

TEST_F(PipelineStages, AnAnswerCutShortIsAskedOnceMoreButARefusalIsNot) {
    // `first` answers the request without the retry flag and `retried` the one with it.
    struct Case {
        const char* name;
        std::vector<ScriptedAnswer> first;
        std::vector<ScriptedAnswer> retried;
        std::size_t requests;
        std::optional<std::string> answer;
        std::optional<std::string> error;
    };
    // When both attempts are cut short, the error names the second reason. The "never" answers
    // would show up in the result if a retry were sent where none is due.
    const std::vector<Case> cases = {
        {"cut short, then whole",
         {ScriptedAnswer::incomplete("max_output_tokens", R"({"cards": [)")},
         {ScriptedAnswer::responsesText(R"({"cards": []})")},
         2,
         R"({"cards":[]})",
         std::nullopt},
        {"cut short twice",
         {ScriptedAnswer::incomplete("max_output_tokens")},
         {ScriptedAnswer::incomplete("content_filter")},
         2,
         std::nullopt,
         "the answer stopped early (content_filter)"},
        {"refused",
         {ScriptedAnswer::incomplete("refusal")},
         {ScriptedAnswer::responsesText(R"({"never": 1})")},
         1,
         std::nullopt,
         "the answer stopped early (refusal)"},
        {"whole but not JSON",
         {ScriptedAnswer::responsesText("Sure! Here it is.")},
         {ScriptedAnswer::responsesText(R"({"never": 1})")},
         1,
         std::nullopt,
         "the answer was not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModelServer server;
        server.addRule({"deck_outline", false, std::nullopt, {c.first.begin(), c.first.end()}});
        server.addRule({"deck_outline", true, std::nullopt, {c.retried.begin(), c.retried.end()}});
        auto p = pipeline(server);
        // Starting at 40 shows that the number is raised before each send: the first request
        // carries 41 and its retry 42.
        p->meta.seq = 40;
        const auto asked = testing::await(
            p->ask(AgentKind::deckOutline, {DeckPipeline::textPart("plan it")}, {}));
        EXPECT_EQ(asked.error, c.error);
        // The parsed answer is written out again without spaces, so {"cards": []} is expected as
        // {"cards":[]}.
        EXPECT_EQ(asked.answer ? std::optional<std::string>(asked.answer->text()) : std::nullopt,
                  c.answer);
        const auto log = server.log();
        ASSERT_EQ(log.size(), c.requests);
        EXPECT_EQ(log[0].seq, 41);
        EXPECT_FALSE(log[0].retry);
        if (c.requests == 2) {
            EXPECT_TRUE(log[1].retry);
            EXPECT_EQ(log[1].seq, 42);
            // The same input went out again.
            const auto requests = server.requests();
            EXPECT_EQ((*requests[0].json)["input"], (*requests[1].json)["input"]);
        }
        // A retry counts as a request of its own.
        EXPECT_EQ(p->summary.requests, static_cast<std::int64_t>(c.requests));
    }
}

TEST_F(PipelineStages, AReaderAnswerKeepsOnlyTheFirstDigestOfEachSlideOfItsBatch) {
    importDeck();
    ScriptedModelServer server;
    // Slide 2.9 is cut to 2 and comes first, so the later entry for 2 is dropped. 1e30 and
    // -9223372036854775809 do not fit a 64-bit integer, 99 is outside the batch, "3" is text, and
    // the last two kinds have no slide number or are not objects.
    server.addRule({"deck_read", std::nullopt, std::nullopt,
                    {ScriptedAnswer::responsesText(R"({"slides": [
                        {"slide": 1e30, "says": "huge"}, {"slide": 99, "says": "elsewhere"},
                        {"slide": 2.9, "says": "first"}, {"slide": 2, "says": "second"},
                        {"slide": "3", "says": "text"}, 5, {"says": "no number"},
                        {"slide": -9223372036854775809, "says": "below"}
                    ]})")}});
    auto p = pipeline(server);
    prepareStages(*p);
    const auto digests = testing::await(p->read({1, 2, 3}));
    ASSERT_TRUE(digests);
    // Slides 1 and 3 are simply absent here, without fallbacks, and the result is looked up by
    // slide number, not position.
    ASSERT_EQ(digests->size(), 1u);
    EXPECT_EQ(*digests->at(2).stringMember("says"), "first");
    // Dropped entries are not an error as long as a usable digest remains.
    EXPECT_FALSE(p->stopError);
}

TEST_F(PipelineStages, FailedBatchesFallBackAndOnlyAllFailingEndsTheStage) {
    importDeck();
    {
        SCOPED_TRACE("one batch of three fails");
        ScriptedModelServer server;
        server.setOracle(true);
        // The text limits this rule to the middle batch, while the oracle answers the others. The
        // reply is valid JSON but has no "slides".
        server.addRule({"deck_read", std::nullopt,
                        std::string("One record for each of slides 11 to 20."),
                        {ScriptedAnswer::responsesText(R"({"pages": []})")}});
        auto p = pipeline(server);
        prepareStages(*p);
        const auto digests = testing::await(p->read());
        ASSERT_TRUE(digests);
        ASSERT_EQ(digests->size(), 30u);
        // Index 10 is slide 11, the first of the failed batch.
        EXPECT_EQ((*digests)[10], DeckPipeline::fallbackDigest(11));
        EXPECT_EQ(*(*digests)[20].stringMember("says"), "Slide 21");
        // The error is recorded even though digests came back, so stopError alone does not mean
        // that the stage ended.
        EXPECT_EQ(p->stopError, "a reader answered no slides");
    }
    {
        SCOPED_TRACE("every batch fails");
        ScriptedModelServer server;
        server.respondWith(
            [](const tools::RecordedRequest&) { return ScriptedAnswer::text("down", 503); });
        auto p = pipeline(server);
        prepareStages(*p);
        EXPECT_FALSE(testing::await(p->read()));
        ASSERT_TRUE(p->stopError);
        EXPECT_NE(p->stopError->find("503"), std::string::npos) << *p->stopError;
        // One request per batch: a 503 is not asked again, unlike an answer cut short.
        EXPECT_EQ(p->summary.requests, 3);
    }
}

TEST_F(PipelineStages, TheOraclesPlanOfTheDigestsCleansIntoCardsOfItsSections) {
    importDeck();
    ScriptedModelServer server;
    server.setOracle(true);
    auto p = pipeline(server);
    prepareStages(*p);
    p->talk = {10, "the team", ""};
    auto digests = testing::await(p->read());
    ASSERT_TRUE(digests);
    // outlinerText takes no arguments, so the talk and the digests must be stored on the pipeline
    // before it is called.
    p->progress["digests"] = JSONValue(std::move(*digests));
    const auto asked =
        testing::await(p->ask(AgentKind::deckOutline, {DeckPipeline::textPart(p->outlinerText())}, {}));
    ASSERT_TRUE(asked.answer);
    const auto outline = DeckPipeline::clean(*asked.answer, 30);
    ASSERT_EQ(outline.cards.size(), 30u);
    EXPECT_EQ(outline.cards[0].point, "Slide 1");
    EXPECT_EQ(outline.cards[29].section, "Part 6");
    EXPECT_EQ(outline.gaps, std::vector<std::string>{"a closing ask"});
    // Reading was awaited to its end before the outline was asked for, so the last recorded
    // request is the planner's.
    const auto planner = contentOf(server.requests().back())[0]["text"].get<std::string>();
    EXPECT_TRUE(planner.starts_with(
        "The talk: 10 minutes to the team.\nThe file has 30 slides.\n\nThe slides:\n1. "))
        << planner;
}

}  // namespace
}  // namespace dorediz::agent
