#include <gtest/gtest.h>

#include "DoredizAgent/tests/LiveFollowerTesting.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using testing::FollowerScratch;

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

const char* const offerConfig = R"({
  "questions": {"offerMatch": "Does it fit?", "offerWhich": "Which card?",
                "offerAsk": "Worth asking?", "offerLater": "Better later?"},
  "thresholds": {"offerChoice": 0.5, "offerMatch": 0.5, "offerAsk": 0.5, "offerLater": 0.5}})";

LiveCard cueCard(const std::string& id, const std::string& text) {
    return LiveCard{LiveCard::Cue{id}, "Title " + id, text};
}

TEST(LiveOffer, CardKeysAreCleanedCutAndMadeUnique) {
    const std::string longID(50, 'x');
    EXPECT_EQ(LiveFollower::cardKeys({cueCard("a.b", ""), cueCard("a/b", ""),
                                      LiveCard{LiveCard::Backup{"d1", 0}, "", ""},
                                      LiveCard{LiveCard::Backup{"d2", 0}, "", ""},
                                      cueCard("", ""), cueCard("Ünï-ço_de٣", ""),
                                      cueCard(longID, "")}),
              (std::vector<std::string>{"a_b", "a_b_1", "backup_1", "backup_1_3", "_4",
                                        "Ünï-ço_de٣", std::string(40, 'x')}));
    EXPECT_EQ(LiveFollower::cardKeys({cueCard("a", ""), cueCard("a_2", ""), cueCard("a", "")}),
              (std::vector<std::string>{"a", "a_2", "a_2_2"}))
        << "a suffixed key that is taken too is suffixed again";
    EXPECT_EQ(cueCard("q", "").id(), "cue:q");
    EXPECT_EQ((LiveCard{LiveCard::Backup{"deck", 4}, "", ""}.id()), "slide:deck:4");
}

// A follower whose provider offers a hidden cue and a backup slide.
struct OfferRun {
    FollowerScratch s;
    std::vector<LiveSuggestion> suggestions;
    LiveCards provided{{cueCard("faq", "Answers to common questions"),
                        LiveCard{LiveCard::Backup{"deck", 2}, "Costs", "The cost breakdown"}},
                       {"Intro"}};
    explicit OfferRun(const char* config = offerConfig) {
        s.live->configAnswer = json(config);
        s.follower->cards = [this] { return provided; };
        s.follower->onSuggestion = [this](const LiveSuggestion& x) { suggestions.push_back(x); };
    }
    // Answers choosing `key` with every probability at `p`.
    void choose(const std::string& key, double p, double later = 0.1) {
        s.live->onAsk = [key, p, later](const JSONValue&, const JSONValue& questions) {
            JSONValue::Object answers;
            for (const auto& [id, q] : *questions.object()) {
                answers[id] = JSONValue(JSONValue::Object{{"noul", id == "later" ? later : p}});
            }
            answers["which"] = JSONValue(JSONValue::Object{
                {"choice", key}, {"probabilities", JSONValue(JSONValue::Object{{key, p}})}});
            return JSONValue(std::move(answers));
        };
    }
};

TEST(LiveOffer, AConfidentAnswerOffersTheCardOnceWithTheQuote) {
    OfferRun run;
    run.choose("backup_3", 0.9);
    run.s.say("Could you show me the costs?");
    run.s.settleIdle();
    ASSERT_EQ(run.s.live->count("ask"), 1u);
    const auto& call = run.s.live->calls.back();
    EXPECT_EQ(*call.first.member("hidden_cards"),
              json(R"({"faq": "Answers to common questions", "backup_3": "The cost breakdown"})"));
    EXPECT_EQ(*call.first.member("main_slides_already_shown"), json(R"(["Intro"])"));
    EXPECT_EQ(*call.second.member("match_faq"),
              json(R"({"type": "noul", "instructions": {"card": "Answers to common questions",
                       "question": "Does it fit?"}})"));
    EXPECT_EQ(*call.second.member("which"),
              json(R"({"type": "choice", "instructions": "Which card?", "criteria":
                       {"faq": "Answers to common questions", "backup_3": "The cost breakdown"}})"));
    EXPECT_EQ(*call.second.member("later"),
              json(R"({"type": "noul", "instructions": "Better later?"})"));
    ASSERT_EQ(run.suggestions.size(), 1u);
    EXPECT_EQ(run.suggestions[0].card, run.provided.cards[1]);
    EXPECT_EQ(run.suggestions[0].quote, "Could you show me the costs?");
    EXPECT_TRUE(platform::isUuidText(run.suggestions[0].id));
    EXPECT_EQ(run.suggestions[0].seconds, 0);
    EXPECT_EQ(run.s.follower->offered().at("slide:deck:2"), 3);

    // Line 1 ends at 7 s, within the window: only the other card is asked about.
    run.s.say("Costs again please.", Speaker::you);
    run.s.settleIdle();
    EXPECT_EQ(*run.s.live->calls.back().first.member("hidden_cards"),
              json(R"({"faq": "Answers to common questions"})"));
    EXPECT_EQ(run.suggestions.size(), 1u);
}

TEST(LiveOffer, ACardComesBackOnlyAfterTheReofferWindowOnTheTranscriptClock) {
    OfferRun run(R"({"questions": {}, "reofferAfter": 8,
        "thresholds": {"offerChoice": 0.5, "offerMatch": 0.5, "offerAsk": 0.5}})");
    run.provided.cards.resize(1);
    run.choose("faq", 0.9, 0.99);  // no "offerLater" bound: a sure "later" blocks nothing
    run.s.say("What was the question again?");  // ends at 3
    run.s.settleIdle();
    ASSERT_EQ(run.suggestions.size(), 1u);
    run.s.say("Second.", Speaker::you);  // ends at 7
    run.s.say("Third.");                 // ends at 11: 8 after, not more
    run.s.settleIdle();
    EXPECT_EQ(run.s.live->count("ask"), 1u);
    run.s.say("Fourth.", Speaker::you);  // ends at 15
    run.s.settleIdle();
    ASSERT_EQ(run.suggestions.size(), 2u);
    EXPECT_EQ(run.suggestions[1].quote, "Third.");
}

TEST(LiveOffer, AnyShortfallOrUnknownChoiceOffersNothingAndRecordsNothing) {
    struct Case {
        const char* name;
        const char* config;
        std::string key;
        double p;
        double later;
    } cases[] = {
        {"unknown key", offerConfig, "nope", 0.9, 0.1},
        {"low probability", offerConfig, "faq", 0.4, 0.1},
        {"later is likely", offerConfig, "faq", 0.9, 0.5},
        {"no thresholds", R"({"questions": {}, "thresholds": {}})", "faq", 1.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfferRun run(c.config);
        run.choose(c.key, c.p, c.later);
        run.s.say("Could you show me the questions?");
        run.s.settleIdle();
        EXPECT_EQ(run.s.live->count("ask"), 1u);
        EXPECT_TRUE(run.suggestions.empty());
        EXPECT_TRUE(run.s.follower->offered().empty());
    }
}

TEST(LiveOffer, NoCardsOrAnEchoLineAskNothingAndOnlyTheUserSpeakingGivesNoQuote) {
    {
        OfferRun run;
        run.provided.cards.clear();
        run.choose("faq", 0.9);
        run.s.say("Anything?");
        run.s.settleIdle();
        EXPECT_EQ(run.s.live->count("ask"), 0u);
    }
    {
        OfferRun run;
        run.choose("faq", 0.9);
        run.s.store.append(TranscriptLine("e0", 0, 1, Speaker::them, "Show the questions"));
        run.s.store.markEcho("e0");
        run.s.follower->consider(run.s.store, run.s.clock.now());
        run.s.settleIdle();
        EXPECT_EQ(run.s.live->count("ask"), 0u);
        EXPECT_TRUE(run.suggestions.empty());
    }
    OfferRun run;
    run.choose("faq", 0.9);
    run.s.say("Let me show the questions.", Speaker::you);
    run.s.settleIdle();
    ASSERT_EQ(run.suggestions.size(), 1u);
    EXPECT_EQ(run.suggestions[0].quote, std::nullopt);
}

}  // namespace
}  // namespace dorediz::agent
