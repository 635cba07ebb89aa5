// The example cards read from an agent folder of the test's own: the shipped file, damaged and
// hostile ones, and the page they are drawn on.
#include <gtest/gtest.h>

#include <fstream>

#include "dorediz/Calls/Views/ExampleCues.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::calls {
namespace {

// Binary mode keeps the bytes as given, with no newline translation, so the sizes in these tests
// are exact. Opening truncates, so each call replaces the file. The temporary stream closes at the
// end of the statement, so the text is on disk before the next read.
void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(ExampleCues, TheShippedCardsAreTheSevenOfTheOrderAlternatingRightAndLeft) {
    const auto agent = session::AgentSession::agentDirectory();
    ASSERT_TRUE(agent);
    const auto cues = ExampleCues::read(agent);
    ASSERT_EQ(cues.size(), std::size(ExampleCues::order));
    for (std::size_t i = 0; i < cues.size(); ++i) {
        SCOPED_TRACE(cues[i].id);
        EXPECT_EQ(cues[i].id, "example-" + std::string(ExampleCues::order[i]));
        // The side follows from the place: even indices stand at 1360, odd ones at 60.
        EXPECT_EQ(cues[i].x, i % 2 == 0 ? 1360 : 60);
        EXPECT_GE(cues[i].y, 0);
        EXPECT_LT(cues[i].y, 1080);
        EXPECT_EQ(cues[i].html.find("__ID__"), std::string::npos);
        EXPECT_FALSE(cues[i].data);
    }
}

TEST(ExampleCues, AnEntryWithoutHtmlOrANumberTopIsLeftOutInItsPlace) {
    platform::testing::TestFolder folder;
    // Only i1 and s2 have both a text "html" and a number "y". c3 has no y, s3 has a number for
    // its html, s1 has its y as text, and zz has no place in the order. Unknown keys such as
    // "extra" and "other" do no harm.
    write(folder.path() / "start-cues.json", R"({"cues": {
        "i1": {"html": "<div id=\"x-__ID__\">__ID__</div>", "y": 80.9},
        "c3": {"html": "<p>no top</p>"},
        "s3": {"html": 12, "y": 10},
        "s1": {"html": "<p>s1</p>", "y": "40"},
        "s2": {"html": "<p>s2</p>", "y": -3.7, "extra": true},
        "zz": {"html": "<p>not in the order</p>", "y": 1}}, "other": []})");
    const auto cues = ExampleCues::read(folder.path());
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].id, "example-i1");
    EXPECT_EQ(cues[0].x, 1360);
    EXPECT_EQ(cues[0].y, 80);
    // Both placeholders are filled, the one inside the attribute as well as the one in the text.
    EXPECT_EQ(cues[0].html, "<div id=\"x-example-i1\">example-i1</div>");
    // s2 keeps the side of its place (fifth: right), though three before it are gone.
    EXPECT_EQ(cues[1].id, "example-s2");
    EXPECT_EQ(cues[1].x, 1360);
    // Fractions are cut toward zero: 80.9 gives 80 and -3.7 gives -3, where rounding down would
    // give -4.
    EXPECT_EQ(cues[1].y, -3);
}

TEST(ExampleCues, AMissingDamagedOrOversizedFileGivesNoCards) {
    platform::testing::TestFolder folder;
    const auto file = folder.path() / "start-cues.json";
    EXPECT_TRUE(ExampleCues::read(std::nullopt).empty());
    // This has to come before the loop below, which leaves a file in the folder.
    EXPECT_TRUE(ExampleCues::read(folder.path()).empty()) << "no file";
    // The oversized case is valid JSON with a complete entry, so its size alone can be what
    // empties the result: the html by itself is maxFileBytes long and the JSON around it takes the
    // file over.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{\"cues\": {"},
        {"no cues object", R"({"cues": [1, 2]})"},
        {"a list at the top", "[]"},
        {"over the size limit",
         R"({"cues": {"i1": {"html": ")" + std::string(ExampleCues::maxFileBytes, 'a') + R"(", "y": 1}}})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        write(file, text);
        EXPECT_TRUE(ExampleCues::read(folder.path()).empty());
    }
    // The file has to go first, since a folder cannot be created where a file still stands.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_TRUE(ExampleCues::read(folder.path()).empty()) << "a folder in the file's place";
}

TEST(ExampleCues, ThePageIsTransparentShowsOneCardAndFallsBackToGlass) {
    const auto agent = session::AgentSession::agentDirectory();
    const auto& cues = ExampleCues::cues();
    ASSERT_FALSE(cues.empty());
    const std::string page = ExampleCues::page("no-such-look", ":root { --ink: #123456; }", cues, agent);
    EXPECT_NE(page.find("--ink: #123456"), std::string::npos);
    EXPECT_NE(page.find(".cue.shown { display: block; }"), std::string::npos);
    EXPECT_NE(page.find("background: transparent !important"), std::string::npos);
    // The glass preset stands in for a look without one.
    const auto glass = session::AgentSession::presetCSS("glass", agent);
    ASSERT_TRUE(glass);
    // The first 60 characters are enough to tell that the preset's text is in the page.
    EXPECT_NE(page.find(glass->substr(0, 60)), std::string::npos);
    EXPECT_NE(page.find("example-c3"), std::string::npos);

    EXPECT_EQ(ExampleCues::shownID(0), "example-i1");
    // An index past the end wraps round: with seven cards, 8 leaves 1, the second card.
    EXPECT_EQ(ExampleCues::shownID(8), "example-c3");
    // The toggle has a forced value, so one run shows the named card and hides the others. The
    // trailing true gives the script a plain value, as forEach itself yields undefined.
    EXPECT_EQ(ExampleCues::showScript("example-s3"),
              "document.querySelectorAll('.cue').forEach(function (c) { c.classList.toggle('shown', c.id === "
              "'cue-example-s3'); }); true");
}

}  // namespace
}  // namespace dorediz::calls
