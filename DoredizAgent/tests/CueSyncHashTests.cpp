// The content hashes are frozen: every stored ledger compares against them, so a change to
// the canonical writer or to a part's keys would make every synced item look edited.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/tests/CueSyncTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using platform::testing::TestFolder;
using testing::RecordingTransport;
using testing::spit;

CueRecord record(std::string id, std::string name) {
    const auto when = CueRecord::Date{std::chrono::seconds(1767225600)};
    return CueRecord(std::move(id), std::move(name), "Today", 0, 0, false, std::nullopt,
                     std::nullopt, when, when);
}

struct Scratch {
    TestFolder folder;
    Workspace workspace{folder.path()};
    CueSync sync{workspace, std::make_shared<RecordingTransport>(), "macos"};
};

TEST(CueSyncHashes, GoldenDigestsOfEachPart) {
    CueRecord agenda = record("agenda", "Agenda");
    CueRecord live = record("live", "Live");
    live.summary = "";
    live.source = "notes.md";
    live.liveTask = "Track the score";
    live.scale = 1.5;
    struct Case {
        const char* part;
        std::string canonical;
        std::string hash;
        std::string expectedCanonical;
        std::string expectedHash;
    } cases[] = {
        {"cue part", CueSync::canonical(CueSync::cuePart(agenda, R"(<div class="agenda">Plan</div>)")),
         CueSync::cueHash(agenda, R"(<div class="agenda">Plan</div>)"),
         R"({"html":"<div class=\"agenda\">Plan</div>","name":"Agenda","source":null,"summary":"Today","task":null})",
         "52328a9183b95831b56623b8c247a4775e0998e077d296889b8932a050e6a44c"},
        {"cue part with every key", CueSync::canonical(CueSync::cuePart(live, "<p>x</p>")),
         CueSync::cueHash(live, "<p>x</p>"),
         R"({"html":"<p>x</p>","name":"Live","scale":1.5,"source":"notes.md","summary":"","task":"Track the score"})",
         "4bea3d45fca92ed17940b371c458117ad0c3bd71bc27fe0e9fa2eabb6b9848c1"},
        {"data", CueSync::canonical(JSONValue::parse(R"({"n": 3, "items": ["a/b", 1.25, true, null]})")),
         CueSync::dataHash(JSONValue::parse(R"({"n": 3, "items": ["a/b", 1.25, true, null]})")),
         R"({"items":["a/b",1.25,true,null],"n":3})",
         "4f361458ba70d3ff81a292a9425a1d89fc88f59edb21a6e3a1503d605f170607"},
        {"slide", "", CueSync::slideHash(SlideOnCamera{"pitch", 2, {"agenda"}, {"logo"}}), "",
         "964915a9e8548dc04fa8b5f46c19d1fbcb6a6dd39e077551b2972864968d8e66"},
        {"look without files", "", CueSync::lookHash("base: glass\n", ""), "",
         "4e77a973fa007d247b5442385d12f3cab695dddd66bf893fc017ab05b7999897"},
        {"look", "", CueSync::lookHash("base: dark\n", ":root { --brand-accent: #ff0000; }"), "",
         "8968149145620777ab4c9e59bff9fa0a4d0df89f1745c9498a0a37fec6e5aa29"},
        {"no data", "", CueSync::dataHash(std::nullopt), "", "none"},
        {"no slide", "", CueSync::slideHash(std::nullopt), "", "none"},
        {"hidden stage off the canvas", "", CueSync::stageHash(false, -20, 300), "",
         "false|-20|300"},
        {"shown stage", "", CueSync::stageHash(true, 1920, 0), "", "true|1920|0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_EQ(c.canonical, c.expectedCanonical);
        EXPECT_EQ(c.hash, c.expectedHash);
    }
}

TEST(CueSyncHashes, TheDeckHashIsTheDigestOfItsContent) {
    const auto when = CueRecord::Date{std::chrono::seconds(1767225600)};
    const Deck deck = Deck::fromContent(
        "pitch", JSONValue::parse(R"({"name": "Pitch", "slides": [{"cues": [{"id": "intro-card"}]}]})"),
        when, when);
    EXPECT_EQ(CueSync::canonical(deck.content()),
              R"({"alwaysOn":[],"name":"Pitch","slides":[{"cues":[{"id":"intro-card"}],"notes":""}]})");
    EXPECT_EQ(CueSync::deckHash(deck),
              "5d1c03813b82d9baf43c4b22f94a01079ea6c6819498d633de8457cb2b1abc99");
}

TEST(CueSyncHashes, EqualContentHashesEqually) {
    CueRecord plain = record("agenda", "Agenda");
    CueRecord scaledOne = plain;
    scaledOne.scale = 1.0;
    CueRecord emptyTask = plain;
    emptyTask.liveTask = "";
    CueRecord moved = plain;
    moved.x = 400;
    moved.visible = true;
    moved.width = 300;
    CueRecord scaled = plain;
    scaled.scale = 1.5;
    const std::string html = "<p>Plan</p>";
    EXPECT_EQ(CueSync::cueHash(scaledOne, html), CueSync::cueHash(plain, html));
    EXPECT_EQ(CueSync::cueHash(emptyTask, html), CueSync::cueHash(plain, html));
    EXPECT_EQ(CueSync::cueHash(moved, html), CueSync::cueHash(plain, html))
        << "position, visibility and measured size are the stage's, not the cue part's";
    EXPECT_NE(CueSync::cueHash(scaled, html), CueSync::cueHash(plain, html));
    EXPECT_EQ(*CueSync::cuePart(scaled, html).member("scale")->number(), 1.5);
    EXPECT_FALSE(CueSync::cuePart(scaledOne, html).member("scale"));

    EXPECT_EQ(CueSync::dataHash(JSONValue::parse(R"({"b": 1, "a": {"y": 2, "x": 1}})")),
              CueSync::dataHash(JSONValue::parse(R"({"a": {"x": 1, "y": 2}, "b": 1})")));
    EXPECT_EQ(CueSync::canonical(JSONValue::parse(R"({"t": "</div>"})")), R"({"t":"</div>"})");
    EXPECT_NE(CueSync::dataHash(JSONValue()), CueSync::dataHash(std::nullopt))
        << "a null document is a document";
    EXPECT_EQ(CueSync::canonical(JSONValue(std::numeric_limits<double>::quiet_NaN())), "");
}

TEST(CueSyncHashes, TheWholeHashReadsTheBaselineBeforeTheData) {
    Scratch s;
    s.workspace.prepare();
    CueRecord agenda = record("agenda", "Agenda");
    agenda.visible = true;
    agenda.x = 60;
    agenda.y = 80;
    const std::string html = "<p>Plan</p>";
    s.workspace.writeCue(agenda, html, JSONValue::parse(R"({"done": 0})"));
    const std::string cueHash = CueSync::cueHash(agenda, html);
    const auto folder = s.workspace.cueFolderURL("agenda");

    spit(folder / "data.json", R"({"done": 3})");
    EXPECT_EQ(s.sync.cueWholeHash(agenda, html),
              cueHash + "|" + CueSync::dataHash(JSONValue::parse(R"({"done": 0})")) + "|true|60|80");
    spit(folder / "baseline.json", "not json");
    EXPECT_EQ(s.sync.dataDocument("agenda"), JSONValue::parse(R"({"done": 3})"));
    std::filesystem::remove(folder / "baseline.json");
    std::filesystem::remove(folder / "data.json");
    EXPECT_EQ(s.sync.cueWholeHash(agenda, html), cueHash + "|none|true|60|80");
}

TEST(CueSyncHashes, LookAndSlideHashesReadTheWorkspace) {
    Scratch s;
    // Nothing readable: the default style text and an empty theme.
    EXPECT_EQ(s.sync.lookHash(), "4e77a973fa007d247b5442385d12f3cab695dddd66bf893fc017ab05b7999897");
    spit(s.workspace.styleURL(), "base: dark\n");
    spit(s.workspace.themeURL(), ":root { --brand-accent: #ff0000; }");
    EXPECT_EQ(s.sync.lookHash(), "8968149145620777ab4c9e59bff9fa0a4d0df89f1745c9498a0a37fec6e5aa29");

    EXPECT_EQ(s.sync.slideHash(), "none");
    spit(s.workspace.slideURL(), R"({"deck": "pitch", "index": 2})");
    EXPECT_EQ(s.sync.slideHash(), "none") << "a slide without its lists does not decode";
    spit(s.workspace.slideURL(),
         R"({"hidden": ["logo"], "shown": ["agenda"], "index": 2, "deck": "pitch"})");
    EXPECT_EQ(s.sync.slideHash(), "964915a9e8548dc04fa8b5f46c19d1fbcb6a6dd39e077551b2972864968d8e66");
}

TEST(CueSyncHashes, FileDigestsEqualThoseOfSha256sum) {
    TestFolder folder;
    std::string bytes;
    for (int i = 0; i < 70000; ++i) {
        bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
    }
    const auto path = folder / "picture.bin";
    spit(path, bytes);
    const std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[128] = {};
    ASSERT_TRUE(fgets(line, sizeof line, pipe));
    pclose(pipe);
    EXPECT_EQ(CueSync::digest(bytes), std::string(line, 64));
    EXPECT_EQ(CueSync::digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace dorediz::agent
