/*
 * Checks how a JSON document becomes a LiveConfig and how its accessors answer when a member is
 * missing, has the wrong type or lies out of range. A literal is parsed and handed to
 * LiveConfig::fromJSON, which gives an empty optional for a document of the wrong outline, and the
 * result is then read back through the accessors. Past that first gate nothing fails: a bad member
 * falls back to a default, a bound or an empty text.
 */
#include <gtest/gtest.h>

#include "DoredizAgent/Live/LiveConfig.h"

namespace dorediz::agent {
namespace {

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

TEST(LiveConfig, ADocumentNeedsQuestionsAndThresholdsObjects) {
    struct Case {
        const char* json;
        bool reads;
    } cases[] = {
        {R"({"questions": {}, "thresholds": {}})", true},
        {R"({"questions": {}, "thresholds": {}, "extra": [1]})", true},
        {R"({"questions": {}})", false},
        {R"({"questions": {}, "thresholds": []})", false},
        {R"({"questions": "x", "thresholds": {}})", false},
        {R"([{"questions": {}, "thresholds": {}}])", false},
        {R"("config")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto config = LiveConfig::fromJSON(json(c.json));
        EXPECT_EQ(config.has_value(), c.reads);
        if (config) {
            // The whole document is kept, unknown members such as "extra" included.
            EXPECT_EQ(config->json, json(c.json));
        }
    }
}

TEST(LiveConfig, QuestionsAndThresholds) {
    const auto config = LiveConfig::fromJSON(json(R"({
        "questions": {"agendaNow": "Which item?", "collectKind": {"points": "A point?", "questions": "A question?"},
                      "collectSpan": {"points": "Span?"}, "otherChange": 3, "odd": {"questions": 1, "points": "P"}},
        "thresholds": {"agendaPick": 0.55, "add": "0.5", "dup": 0, "state": null}})"));
    ASSERT_TRUE(config);
    struct Q {
        const char* name;
        std::optional<std::string_view> collects;
        const char* text;
    } questions[] = {
        {"agendaNow", std::nullopt, "Which item?"},
        {"agendaNow", "questions", ""},
        {"collectKind", "questions", "A question?"},
        {"collectKind", "commitments", "A point?"},
        {"collectSpan", "questions", "Span?"},
        {"collectKind", std::nullopt, ""},
        {"otherChange", std::nullopt, ""},
        {"odd", "questions", "P"},
        {"missing", std::nullopt, ""},
        {"missing", "points", ""},
    };
    // A plain string answers just when no collects is given, and an object just when one is; a
    // mismatch gives "". "commitments" is looked up as "points", and "questions" falls back to
    // "points" when its own text is missing or not a string, so "odd" with 1 there gives "P".
    for (const auto& q : questions) {
        SCOPED_TRACE(std::string(q.name) + " " + std::string(q.collects.value_or("-")));
        EXPECT_EQ(config->question(q.name, q.collects), q.text);
    }
    EXPECT_EQ(config->question("collectKind", CueShape::Collects::questions), "A question?");
    EXPECT_EQ(config->question("collectKind", CueShape::Collects::commitments), "A point?");
    EXPECT_DOUBLE_EQ(config->threshold("agendaPick"), 0.55);
    EXPECT_DOUBLE_EQ(config->threshold("dup"), 0);
    // Anything but a number reads as 2, which no confidence between 0 and 1 can reach, so a
    // comparison with a missing threshold fails instead of letting answers through.
    EXPECT_DOUBLE_EQ(config->threshold("add"), 2);
    EXPECT_DOUBLE_EQ(config->threshold("state"), 2);
    EXPECT_DOUBLE_EQ(config->threshold("agendaSure"), 2);
}

TEST(LiveConfig, CountsAndWaitsWithTheirDefaultsAndBounds) {
    struct Case {
        const char* members;
        int memoryChunk, memoryOverlap, maxContextLines, writerLines;
        double reofferAfter, writeWait;
    } cases[] = {
        {"", 12, 6, 60, 8, 60, 2.5},
        {R"("memoryChunk": 0, "memoryOverlap": -3, "maxContextLines": 1.7, "writerLines": 3.9)", 1,
         0, 1, 3, 60, 2.5},
        {R"("memoryChunk": -0.5, "memoryOverlap": 2.99, "maxContextLines": -7, "writerLines": -2)",
         1, 2, 1, 0, 60, 2.5},
        {R"("memoryChunk": "12", "memoryOverlap": null, "maxContextLines": [3], "writerLines": true)",
         12, 6, 60, 8, 60, 2.5},
        {R"("memoryChunk": 1e300, "memoryOverlap": -1e19, "maxContextLines": 2147483648, "writerLines": 2147483647)",
         12, 6, 60, 2147483647, 60, 2.5},
        {R"("reofferAfter": 90.5, "writeWait": 0.25)", 12, 6, 60, 8, 90.5, 0.25},
        {R"("reofferAfter": "soon", "writeWait": {})", 12, 6, 60, 8, 60, 2.5},
    };
    // Fractions are cut towards zero and low values raised to the floor: 1.7 gives 1, -7 gives 1
    // for maxContextLines, while writerLines may be 0. A number no int can hold counts as
    // unusable, so 2147483648 gives the default 60 and -1e19 the default 6 instead of the floor 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        // The comma goes in just when members follow, since a trailing one would spoil the JSON of
        // the empty first case.
        const std::string text = std::string(R"({"questions": {}, "thresholds": {})") +
                                 (*c.members ? ", " : "") + c.members + "}";
        const auto config = LiveConfig::fromJSON(json(text.c_str()));
        ASSERT_TRUE(config);
        EXPECT_EQ(config->memoryChunk(), c.memoryChunk);
        EXPECT_EQ(config->memoryOverlap(), c.memoryOverlap);
        EXPECT_EQ(config->maxContextLines(), c.maxContextLines);
        EXPECT_EQ(config->writerLines(), c.writerLines);
        EXPECT_DOUBLE_EQ(config->reofferAfter(), c.reofferAfter);
        EXPECT_DOUBLE_EQ(config->writeWait(), c.writeWait);
    }
    const auto speakers = LiveConfig::fromJSON(
        json(R"({"questions": {}, "thresholds": {}, "speakers": "{user} and a guest"})"));
    // The {user} placeholder comes back unfilled.
    EXPECT_EQ(speakers->speakers(), "{user} and a guest");
    EXPECT_EQ(LiveConfig::fromJSON(json(R"({"questions": {}, "thresholds": {}, "speakers": 1})"))
                  ->speakers(),
              "");
}

}  // namespace
}  // namespace dorediz::agent
