#include <gtest/gtest.h>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/Iso8601.h"

namespace dorediz::agent {
namespace {

CueRecord::Date at(const char* text) {
    return *platform::parseInternetDateTime(text);
}

CueRecord sample() {
    return CueRecord("agenda", "Agenda", "Today's three points", 64, 144, true, std::nullopt,
                     std::nullopt, at("2026-03-01T09:30:00Z"), at("2026-03-01T09:45:10Z"));
}

TEST(CueRecord, IdRule) {
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {std::string(48, 'a'), true},
        {std::string(49, 'a'), false},
        {"", false},
        {"agenda-2", true},
        {"2024-q3", true},
        {"a-", true},
        {"a--b", true},
        {"-agenda", false},
        {"Agenda", false},
        {"agenda_2", false},
        {"agenda 2", false},
        {"ag\xC3\xA9nda", false},  // agénda
        {"agenda\n", false},
        {"..", false},
        {"a/b", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(CueRecord::isValidID(c.id), c.valid);
    }
    EXPECT_TRUE(CueRecord::isValidIDCharacter('-'));
    EXPECT_FALSE(CueRecord::isValidIDCharacter(U'\u00E9'));
}

TEST(CueRecord, IsLive) {
    CueRecord r = sample();
    EXPECT_FALSE(r.isLive());
    r.liveTask = "";
    EXPECT_FALSE(r.isLive());
    r.liveTask = "Tick off each point as it is discussed";
    EXPECT_TRUE(r.isLive());
}

TEST(CueRecord, EncodingLeavesAbsentFieldsOutAndRoundTrips) {
    const CueRecord plain = sample();
    const std::string text = Workspace::encodeRecord(plain);
    EXPECT_EQ(text,
              "{\n"
              "  \"createdAt\" : \"2026-03-01T09:30:00Z\",\n"
              "  \"id\" : \"agenda\",\n"
              "  \"name\" : \"Agenda\",\n"
              "  \"summary\" : \"Today's three points\",\n"
              "  \"updatedAt\" : \"2026-03-01T09:45:10Z\",\n"
              "  \"visible\" : true,\n"
              "  \"x\" : 64,\n"
              "  \"y\" : 144\n"
              "}\n");
    EXPECT_EQ(Workspace::decodeRecord(text), plain);

    CueRecord full = plain;
    full.source = "https://example.com/q3/notes";
    full.liveTask = "keep the list";
    full.scale = 1.25;
    full.width = 640;
    full.height = 360;
    full.x = -20;
    const std::string fullText = Workspace::encodeRecord(full);
    EXPECT_NE(fullText.find("\"source\" : \"https:\\/\\/example.com\\/q3\\/notes\""),
              std::string::npos);
    EXPECT_NE(fullText.find("\"liveTask\" : \"keep the list\""), std::string::npos);
    EXPECT_NE(fullText.find("\"scale\" : 1.25"), std::string::npos);
    EXPECT_EQ(Workspace::decodeRecord(fullText), full);
    EXPECT_FALSE(full == plain);
}

TEST(CueRecord, DecodingIsStrict) {
    const std::string base =
        R"("id": "agenda", "name": "A", "summary": "S", "createdAt": "2026-03-01T09:30:00Z",
           "updatedAt": "2026-03-01T09:30:00Z")";
    struct Case {
        std::string members;
        bool decodes;
    };
    const Case cases[] = {
        {R"("x": 1, "y": 2, "visible": false)", true},
        {R"("x": 12.5, "y": 2, "visible": false)", false},
        {R"("x": 1, "y": 2)", false},
        {R"("x": 1, "y": 2, "visible": "yes")", false},
        {R"("x": "1", "y": 2, "visible": false)", false},
        {R"("x": 1e30, "y": 2, "visible": false)", false},
        {R"("x": 1, "y": 2, "visible": false, "liveTask": null, "scale": null)", true},
        {R"("x": 1, "y": 2, "visible": false, "scale": "big")", false},
        {R"("x": 1, "y": 2, "visible": false, "width": 10.5)", false},
        {R"("x": 1, "y": 2, "visible": false, "source": 3)", false},
        {R"("x": 1, "y": 2, "visible": false, "extra": {"k": 1})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        EXPECT_EQ(Workspace::decodeRecord("{" + base + ", " + c.members + "}").has_value(),
                  c.decodes);
    }
    // Dates must be internet date-time with whole seconds.
    EXPECT_FALSE(Workspace::decodeRecord(
        R"({"id": "a", "name": "A", "summary": "S", "x": 0, "y": 0, "visible": true,
            "createdAt": "2026-03-01T09:30:00.5Z", "updatedAt": "2026-03-01T09:30:00Z"})"));
    EXPECT_FALSE(Workspace::decodeRecord(
        R"({"id": "a", "name": "A", "summary": "S", "x": 0, "y": 0, "visible": true,
            "createdAt": "2026-03-01", "updatedAt": "2026-03-01T09:30:00Z"})"));
    EXPECT_FALSE(Workspace::decodeRecord("[1]"));
    EXPECT_FALSE(Workspace::decodeRecord("not json"));
}

TEST(CueRecord, UnknownKeysAreDroppedAndNullLiveTaskReadsAsNone) {
    const auto read = Workspace::decodeRecord(
        R"({"id": "agenda", "name": "A", "summary": "S", "x": 5, "y": 6, "visible": true,
            "liveTask": null, "legacy": true,
            "createdAt": "2026-03-01T09:30:00Z", "updatedAt": "2026-03-01T10:00:00Z"})");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->liveTask.has_value());
    EXPECT_FALSE(read->isLive());
    EXPECT_EQ(Workspace::encodeRecord(*read).find("legacy"), std::string::npos);
}

}  // namespace
}  // namespace dorediz::agent
