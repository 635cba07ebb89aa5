/*
 * Checks how the composer turns a workspace of cues, styles and files into the page folder that
 * shows them. Most tests share a fixture: they change the workspace or the page folder, compose,
 * and read the written files back. The version that compose returns ties the tests together, since
 * it must rise by one when something changed and stay put when nothing did. Later tests follow
 * files from their address in a card's HTML through the version stamp to the copy beside the page,
 * including links that lead outside the workspace.
 */
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/tests/EntrySwapper.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::slurp;
using testing::spit;
using Extra = OverlayComposer::Extra;
using Ids = std::optional<std::vector<std::string>>;
using Extras = std::optional<std::vector<Extra>>;

std::string h1(const std::string& text) {
    return "<h1 style=\"font-size:32px\">" + text + "</h1>";
}

// A workspace and a composer in a temporary folder of their own. The order of the members matters:
// the folder and the clock come before the workspace that uses them, and the composer comes last
// because it takes the workspace and a callback that reads `presets`.
class Composer : public ::testing::Test {
  protected:
    Composer()
        : w(folder / "workspace", clock),
          composer(w, folder / "page", "body{}", [this](std::string_view base) {
              // The presets are looked up at each call, so a test can change the map after
              // construction. Checking `count` first keeps `[]` from adding an empty preset for an
              // unknown name.
              return presets.count(std::string(base)) ? std::optional(presets[std::string(base)])
                                                      : std::nullopt;
          }) {
        w.prepare();
    }

    // Cues get increasing creation times, so they list in the order they were added.
    void cue(const std::string& id, const std::string& html, std::int64_t x = 10,
             std::int64_t y = 20, bool visible = true) {
        // The counter goes up with each call, so no two cues share a creation time. Calling this
        // again with an id already in use writes that cue anew, which is how tests change a card's
        // HTML.
        const auto created = *platform::parseInternetDateTime("2026-03-01T09:30:00Z") +
                             std::chrono::seconds(++added);
        w.writeCue(CueRecord(id, "Card " + id, "s", x, y, visible, std::nullopt, std::nullopt,
                             created, created),
                   html, std::nullopt);
    }
    fs::path page(const std::string& name) const { return composer.directory() / name; }
    // Reads the manifest from disk, so it shows what the last successful compose left there. Each
    // call parses the file again.
    JSONValue manifestFile() const { return JSONValue::parse(slurp(composer.manifestURL())); }
    // Without arguments this composes the workspace's own cues with no slide list, no extras and
    // no call. The result is the version now in force.
    std::int64_t compose(const Ids& upcoming = std::nullopt, const Extras& only = std::nullopt,
                         bool call = false) const {
        return composer.compose(upcoming, only, call);
    }

    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
    std::map<std::string, std::string> presets{{"glass", "/* glass */"}, {"dark", "/* dark */"}};
    OverlayComposer composer;
    int added = 0;
};

TEST(OverlayComposerText, HashesAndVersions) {
    EXPECT_EQ(OverlayComposer::hash("abc"), "3772q3");
    EXPECT_EQ(OverlayComposer::hash(""), "45h");
    // Wraps at 2^32: a long text still gives at most 7 base-36 digits.
    EXPECT_LE(OverlayComposer::hash(std::string(1000, 'z')).size(), 7u);
    // A file's version is twelve hexadecimal characters, a different form from the short base-36
    // hash used for styles and prints. Empty content has a version too.
    EXPECT_EQ(OverlayComposer::fileVersion("abc"), "ba7816bf8f01");
    EXPECT_EQ(OverlayComposer::fileVersion(""), "e3b0c44298fc");
}

// The page's skeleton is the same for every workspace, so its size and line count are pinned. An
// edit to it, even of white space, has to be made here as well.
TEST(OverlayComposerText, ShellIsFixed) {
    const std::string shell = OverlayComposer::shell();
    EXPECT_EQ(shell.size(), 541u);
    EXPECT_EQ(std::count(shell.begin(), shell.end(), '\n'), 14);
    EXPECT_EQ(shell.substr(shell.size() - 8), "</html>\n");
    EXPECT_NE(shell.find("\n     through cues.json"), std::string::npos);
    EXPECT_NE(shell.find("<link rel=\"stylesheet\" href=\"base.css?v=1\">\n"), std::string::npos);
}

TEST_F(Composer, FirstCompositionWritesEverythingAndASecondNothing) {
    cue("intro", h1("Hello"));
    EXPECT_EQ(compose(), 1);
    for (const char* name :
         {"overlay.html", "base.css", "preset.css", "theme.css", "cues.json", "cues.version"}) {
        EXPECT_TRUE(fs::is_regular_file(page(name))) << name;
    }
    EXPECT_TRUE(fs::is_directory(page("files")));
    EXPECT_EQ(slurp(page("overlay.html")), OverlayComposer::shell());
    EXPECT_EQ(slurp(page("base.css")), "body{}");
    EXPECT_EQ(slurp(page("preset.css")), "/* glass */");
    EXPECT_EQ(slurp(page("cues.version")), "1");
    EXPECT_EQ(w.state().composeVersion, 1);

    // Times and bytes are taken after the first compose, so that the second one can be shown to
    // leave the files untouched. Comparing the version alone would miss a rewrite with the same
    // content.
    const auto stateTime = fs::last_write_time(w.stateURL());
    const auto manifestTime = fs::last_write_time(composer.manifestURL());
    const std::string stateBytes = slurp(w.stateURL());
    EXPECT_EQ(compose(), 1);
    EXPECT_EQ(fs::last_write_time(w.stateURL()), stateTime);
    EXPECT_EQ(fs::last_write_time(composer.manifestURL()), manifestTime);
    EXPECT_EQ(slurp(w.stateURL()), stateBytes);
}

// Compares the manifest byte for byte: keys in alphabetical order, no white space, and the slash
// in "a/b" without a backslash. A stable form matters because a compose without changes must give
// the same bytes.
TEST_F(Composer, ManifestBytesAreCompactSortedAndUnescaped) {
    cue("intro", "<p style=\"font-size:32px\">a/b</p>", 100, 200);
    w.writeCueData("intro", JSONValue(JSONValue::Object{{"n", 2}}));
    w.setScale("intro", 1.25, std::nullopt, std::nullopt);
    // The empty list stands for an open deck without upcoming cards. It brings in "poll" but no
    // "preload", and the last argument adds "call".
    compose(Ids{std::vector<std::string>{}}, std::nullopt, true);
    // The style version hashes the base name, the theme and the base CSS, joined by line feeds.
    // The theme is empty here, hence the two line feeds in a row.
    const std::string style = OverlayComposer::hash("glass\n\nbody{}");
    EXPECT_EQ(slurp(composer.manifestURL()),
              "{\"call\":true,\"cues\":[{\"data\":{\"n\":2},\"html\":\"<p "
              "style=\\\"font-size:32px\\\">a/b</p>\",\"id\":\"intro\",\"print\":\"" +
                  OverlayComposer::hash("<p style=\"font-size:32px\">a/b</p>") +
                  "\",\"scale\":1.25,\"x\":100,"
                  "\"y\":200}],\"poll\":100,\"styleVersion\":\"" +
                  style + "\",\"version\":1}");
}

TEST_F(Composer, ACardSetAsideByItsPrintIsLiftedWhenItsHTMLChanges) {
    cue("loop", "<script>for (;;) {}</script>");
    cue("title", h1("Hello"));
    compose();
    EXPECT_TRUE(composer.setAside().empty()) << "no record yet";
    const auto printOf = [&](const std::string& id) {
        // Named: a range over a member of the temporary would outlive the temporary.
        const JSONValue manifest = manifestFile();
        for (const JSONValue& card : *manifest.member("cues")->array()) {
            if (*card.stringMember("id") == id) {
                return *card.stringMember("print");
            }
        }
        return std::string();
    };
    // A card's print is the hash of its HTML as written, so it can be worked out from the cue
    // alone.
    EXPECT_EQ(printOf("loop"), OverlayComposer::hash("<script>for (;;) {}</script>"));
    // The record names cards by id and print together. The second entry matches no card in the
    // manifest, so the result leaves it out.
    spit(composer.setAsideURL(),
         R"({"cues":[{"id":"loop","print":")" + printOf("loop") + R"("},{"id":"gone","print":"x"}]})");
    EXPECT_EQ(composer.setAside(), (std::set<std::string>{"loop"}));

    // New data for its script keeps it aside; new HTML lifts it.
    w.writeCueData("loop", JSONValue(JSONValue::Object{{"n", 2}}));
    // The data changed but the HTML did not, so the print stays the same and the record still
    // applies.
    compose();
    EXPECT_EQ(composer.setAside(), (std::set<std::string>{"loop"}));
    cue("loop", "<p>mended</p>");
    compose();
    EXPECT_TRUE(composer.setAside().empty());

    // An empty, cut off or oddly shaped record sets nothing aside and throws nothing. The last one
    // names a real card but has no print to compare.
    for (const char* record : {"", "{", R"({"cues":{}})", R"({"cues":[{"id":"loop"}]})"}) {
        SCOPED_TRACE(record);
        spit(composer.setAsideURL(), record);
        EXPECT_TRUE(composer.setAside().empty());
    }
}

// The manifest and the stamp file must carry the same version. Whichever of the two is missing or
// altered, compose writes both under a new number, as the old one may already have been read.
TEST_F(Composer, VersionStampOutOfStepRewritesBoth) {
    cue("intro", h1("Hello"));
    ASSERT_EQ(compose(), 1);
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const std::vector<Case> cases{
        {"deleted", [&] { fs::remove(composer.versionURL()); }},
        {"other digits", [&] { spit(composer.versionURL(), "7"); }},
        {"line feed", [&] { spit(composer.versionURL(), slurp(composer.versionURL()) + "\n"); }},
        {"manifest deleted", [&] { fs::remove(composer.manifestURL()); }},
        {"manifest edited",
         [&] { spit(composer.manifestURL(), slurp(composer.manifestURL()) + " "); }},
    };
    std::int64_t expected = 1;
    // Each case starts from the repaired state the one before left, so the five cases take the
    // version from 1 to 6.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        EXPECT_EQ(compose(), ++expected);
        EXPECT_EQ(slurp(composer.versionURL()), std::to_string(expected));
        EXPECT_EQ(manifestFile().member("version")->integer(), expected);
        EXPECT_EQ(w.state().composeVersion, expected);
    }
}

TEST_F(Composer, StyleChangesRaiseTheVersion) {
    cue("intro", h1("Hello"));
    ASSERT_EQ(compose(), 1);
    w.writeStyle("base: dark\n", ":root { --brand-accent: #ff0000; }");
    EXPECT_EQ(compose(), 2);
    EXPECT_EQ(slurp(page("preset.css")), "/* dark */");
    EXPECT_EQ(slurp(page("theme.css")), ":root { --brand-accent: #ff0000; }");
    // The same three parts as in the manifest test, now with a theme: base name, theme text, base
    // CSS.
    EXPECT_EQ(*manifestFile().stringMember("styleVersion"),
              OverlayComposer::hash("dark\n:root { --brand-accent: #ff0000; }\nbody{}"));

    // A look without a preset of its own takes glass's.
    w.writeStyle("base: cream\n", "");
    EXPECT_EQ(compose(), 3);
    EXPECT_EQ(slurp(page("preset.css")), "/* glass */");
    // The hash keeps the name "cream" although the preset's text is that of glass, so going from
    // glass to cream still changes the style version.
    EXPECT_EQ(*manifestFile().stringMember("styleVersion"),
              OverlayComposer::hash("cream\n\nbody{}"));

    // An unknown base reads as glass everywhere.
    spit(w.styleURL(), "base: neon\n");
    EXPECT_EQ(compose(), 4);
    EXPECT_EQ(*manifestFile().stringMember("styleVersion"),
              OverlayComposer::hash("glass\n\nbody{}"));
    // With no preset left, not even for glass, preset.css is written empty. Name, theme and base
    // CSS are as before, so it is the changed preset text that raises the version to 5.
    presets.clear();
    EXPECT_EQ(compose(), 5);
    EXPECT_EQ(slurp(page("preset.css")), "");
}

// Of six cues, four are carried: the one not visible and the one without its HTML file drop out.
// Data that cannot be parsed costs a card its data but not its place.
TEST_F(Composer, WhichCardsTheManifestCarries) {
    cue("first", h1("One"), 1, 2);
    cue("second", h1("Two"), 3, 4);
    cue("hidden", h1("Off"), 5, 6, false);
    cue("nohtml", h1("Gone"));
    fs::remove(w.cuesURL() / "nohtml" / "cue.html");
    cue("bare", h1("Bare"));
    spit(w.cuesURL() / "bare" / "data.json", "3");
    cue("broken", h1("Broken"));
    spit(w.cuesURL() / "broken" / "data.json", "{not json");

    // Builds the manifest straight from its arguments; the 9 passed in comes back as its version.
    const JSONValue m = composer.manifest(9, std::nullopt, std::nullopt, false);
    std::vector<std::string> ids;
    for (const JSONValue& c : *m.member("cues")->array()) {
        ids.push_back(*c.stringMember("id"));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"first", "second", "bare", "broken"}));
    const auto& cues = *m.member("cues")->array();
    EXPECT_EQ(cues[0].member("x")->integer(), 1);
    EXPECT_EQ(cues[1].member("y")->integer(), 4);
    // Data may be any JSON value, a bare number included.
    EXPECT_EQ(*cues[2].member("data"), JSONValue(3));
    EXPECT_EQ(cues[3].member("data"), nullptr);
    // Members that do not apply are left out, not written as null or false, so a reader must test
    // for their presence.
    EXPECT_EQ(cues[0].member("scale"), nullptr);
    EXPECT_EQ(m.member("call"), nullptr);
    EXPECT_EQ(m.member("poll"), nullptr);
    EXPECT_EQ(m.member("version")->integer(), 9);

    // Extras replace the workspace's cues; an empty list shows nothing.
    const Extra test{"camera-check", "<p>files/x</p>", 7, 8};
    const JSONValue extras = composer.manifest(1, std::nullopt, Extras{{test}}, false);
    ASSERT_EQ(extras.member("cues")->array()->size(), 1u);
    // An extra card has exactly these four members, so unlike a workspace card it carries no
    // print. Its HTML stays as given, since no file named "x" exists to stamp.
    EXPECT_EQ(extras.member("cues")->array()->front(),
              JSONValue(JSONValue::Object{
                  {"id", "camera-check"}, {"html", "<p>files/x</p>"}, {"x", 7}, {"y", 8}}));
    EXPECT_TRUE(composer.manifest(1, std::nullopt, Extras{std::vector<Extra>{}}, false)
                    .member("cues")
                    ->array()
                    ->empty());

    // An open deck with nothing to preload.
    const JSONValue deck =
        composer.manifest(1, Ids{std::vector<std::string>{}}, std::nullopt, true);
    // An empty list differs from no list: the first manifest, made without one, had no "poll" at
    // all.
    EXPECT_EQ(deck.member("poll")->integer(), 100);
    EXPECT_EQ(deck.member("preload"), nullptr);
    EXPECT_EQ(*deck.member("call"), JSONValue(true));
}

TEST_F(Composer, CueTakenOffCameraLeavesTheList) {
    cue("a", h1("A"));
    cue("b", h1("B"));
    ASSERT_EQ(compose(), 1);
    w.setOnCamera("a", false);
    EXPECT_EQ(compose(), 2);
    ASSERT_EQ(manifestFile().member("cues")->array()->size(), 1u);
    EXPECT_EQ(*manifestFile().member("cues")->array()->front().stringMember("id"), "b");
}

// ---- Files: versions, stamps, preload, mirror

TEST(OverlayComposerFiles, EncodedNames) {
    struct Case {
        const char* name;
        std::vector<std::string> forms;
    };
    // The forms listed are the spellings that differ from the name itself. A plus sign may stay or
    // become %2B, so "a b+c.png" has two. In "a+b.png" the spelling that keeps the plus is the
    // name itself, so one is left.
    const std::vector<Case> cases{
        {"logo.png", {}},
        {"my photo.png", {"my%20photo.png"}},
        {"a+b.png", {"a%2Bb.png"}},
        {"a b+c.png", {"a%20b+c.png", "a%20b%2Bc.png"}},
        {"caf\xC3\xA9.png", {"caf%C3%A9.png"}},
        {"x~y_z-1.png", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OverlayComposer::encodedFileNames(c.name), c.forms);
    }
}

// An address is stamped when "files/" or "./files/" starts it and the name ends there. A letter,
// underscore, slash or non-ASCII byte before it means a longer name or another folder, so the text
// is left alone.
TEST(OverlayComposerFiles, AddressBoundaries) {
    const std::vector<OverlayComposer::FileRewriteEntry> entries{
        {"logo.png", "logo.png", "ba7816bf8f01", true}};
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string v = "?v=ba7816bf8f01";
    // The cases also cover what follows the name: a quote, bracket, comma, semicolon, white space
    // or "#" ends it. An address with its own query stays as it is, and in "files/logo.pngx" the
    // name goes on.
    const std::vector<Case> cases{
        {"files/logo.png", "files/logo.png" + v},
        {"<img src=\"files/logo.png\">", "<img src=\"files/logo.png" + v + "\">"},
        {"url('files/logo.png')", "url('files/logo.png" + v + "')"},
        {"url(files/logo.png)", "url(files/logo.png" + v + ")"},
        {"./files/logo.png", "./files/logo.png" + v},
        {"src=./files/logo.png ", "src=./files/logo.png" + v + " "},
        {"myfiles/logo.png", "myfiles/logo.png"},
        {"\xC3\xA9"
         "files/logo.png",
         "\xC3\xA9"
         "files/logo.png"},
        {"_files/logo.png", "_files/logo.png"},
        {"../files/logo.png", "../files/logo.png"},
        {"a/files/logo.png", "a/files/logo.png"},
        {"/files/logo.png", "/files/logo.png"},
        {"x./files/logo.png", "x./files/logo.png"},
        {"files/logo.png?w=2", "files/logo.png?w=2"},
        {"files/logo.pngx", "files/logo.pngx"},
        {"files/logo.png#top", "files/logo.png" + v + "#top"},
        {"files/logo.png,files/logo.png;", "files/logo.png" + v + ",files/logo.png" + v + ";"},
        {"files/files/logo.png", "files/files/logo.png"},
        {"(files/logo.png\n", "(files/logo.png" + v + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(OverlayComposer::bustFileURLs(c.in, entries), c.out);
    }
    EXPECT_EQ(OverlayComposer::bustFileURLs("files/logo.png", {}), "files/logo.png");
}

TEST_F(Composer, StampsLongestKeyFirstAndEncodedForms) {
    w.writeFile("logo.png", "one");
    w.writeFile("logo.png.bak", "two");
    w.writeFile("my photo.png", "three");
    w.writeFile("unused.png", "four");
    w.writeFile("sheet.svg", "<svg/>");
    // Entries are made for files that some text mentions, so unused.png gets none. The space in
    // "my photo.png" brings two keys, the plain and the encoded one, although the text uses just
    // the second.
    const auto entries = composer.fileRewriteEntries(
        {"<img src=\"files/logo.png\"><img src=\"files/logo.png.bak\">",
         "<img src=\"files/my%20photo.png\"><img src=\"files/sheet.svg\">", "no files here"});
    std::vector<std::string> keys;
    for (const auto& e : entries) {
        keys.push_back(e.key);
    }
    // Longest first, equal lengths in alphabetical order: 14, 12, 12, 9 and 8 characters. The
    // order lets "logo.png.bak" be tried before "logo.png", which is the start of it.
    EXPECT_EQ(keys, (std::vector<std::string>{"my%20photo.png", "logo.png.bak", "my photo.png",
                                              "sheet.svg", "logo.png"}));
    const std::string stamped = OverlayComposer::bustFileURLs(
        "files/logo.png.bak files/logo.png files/my%20photo.png", entries);
    // The encoded address keeps its spelling and gets the version of the file behind it.
    EXPECT_EQ(stamped, "files/logo.png.bak?v=" + OverlayComposer::fileVersion("two") +
                           " files/logo.png?v=" + OverlayComposer::fileVersion("one") +
                           " files/my%20photo.png?v=" + OverlayComposer::fileVersion("three"));
    // `name` is the file and `key` the spelling, so both keys of "my photo.png" count as images.
    // SVG and .bak files do not.
    for (const auto& e : entries) {
        EXPECT_EQ(e.isImage, e.name == "logo.png" || e.name == "my photo.png") << e.key;
    }
}

TEST_F(Composer, PreloadListsTheNextSlidesPictures) {
    w.writeFile("chart.png", "chart");
    w.writeFile("logo.png", "logo");
    w.writeFile("plan.svg", "<svg/>");
    cue("now", "<img src=\"files/logo.png\">" + h1("Now"));
    // Not visible yet, so its pictures are worth loading early. It names the chart twice and an
    // SVG once, to show that repeats are merged and that the SVG is skipped.
    cue("next",
        "<img src=\"files/chart.png\"><img src=\"files/plan.svg\"><img src=\"files/chart.png\">" +
            h1("Next"),
        10, 20, false);
    // An upcoming id without a cue, "missing" here, is passed over without an error.
    const JSONValue m = composer.manifest(1, Ids{{"now", "next", "missing"}}, std::nullopt, false);
    EXPECT_EQ(
        *m.member("preload"),
        JSONValue(JSONValue::Array{"files/chart.png?v=" + OverlayComposer::fileVersion("chart")}));
    // Cards of the upcoming slide that are already on camera preload nothing.
    EXPECT_EQ(composer.manifest(1, Ids{{"now"}}, std::nullopt, false).member("preload"), nullptr);
    // The shown card's address is stamped.
    EXPECT_NE(m.member("cues")->array()->front().stringMember("html")->find(
                  "files/logo.png?v=" + OverlayComposer::fileVersion("logo")),
              std::string::npos);
}

TEST_F(Composer, OnlyCardHTMLIsStamped) {
    w.writeFile("bg.png", "bg");
    w.writeStyle("base: glass\n", "");
    cue("intro", h1("Intro"));
    w.writeCueData("intro", JSONValue(JSONValue::Object{{"picture", "files/bg.png"}}));
    const JSONValue m = composer.manifest(1, std::nullopt, std::nullopt, false);
    // Text in a card's data that looks like a file address comes through unchanged. A script that
    // builds an address from it gets the name without a version.
    EXPECT_EQ(*m.member("cues")->array()->front().member("data"),
              JSONValue(JSONValue::Object{{"picture", "files/bg.png"}}));
}

// The page folder's copies are compared with the workspace at each compose, in both directions:
// what cards name is brought up to date, what they do not name is removed. Every repair raises the
// version by one.
TEST_F(Composer, MirrorKeepsACopyOfTheFilesTheCardsShow) {
    w.writeFile("logo.png", "logo");
    w.writeFile("notes.txt", "hello");
    w.writeFile("contract.pdf", "the user's contract");
    cue("intro", "<img src=\"files/logo.png\"><a href=\"files/notes.txt\">n</a>" + h1("Intro"));
    ASSERT_EQ(compose(), 1);
    EXPECT_EQ(slurp(page("files/logo.png")), "logo");
    EXPECT_EQ(slurp(page("files/notes.txt")), "hello");
    EXPECT_FALSE(fs::exists(page("files/contract.pdf"))) << "no card shows it";

    // A changed file is copied again; a copy damaged in the page folder is put right.
    w.writeFile("logo.png", "LOGO");
    EXPECT_EQ(compose(), 2);
    EXPECT_EQ(slurp(page("files/logo.png")), "LOGO");
    // The workspace did not change here, so the damage can be noticed just by looking at the copy
    // itself.
    spit(page("files/notes.txt"), "tampered");
    EXPECT_EQ(compose(), 3);
    EXPECT_EQ(slurp(page("files/notes.txt")), "hello");

    // Strays go, hidden ones too, and their removal counts as a change.
    spit(page("files/.stray"), "x");
    fs::create_directory(page("files/old"));
    EXPECT_EQ(compose(), 4);
    EXPECT_FALSE(fs::exists(page("files/.stray")));
    EXPECT_FALSE(fs::exists(page("files/old")));
    // The card still links to notes.txt, but a file that is gone has nothing to copy, so its old
    // copy goes as well.
    w.deleteFile("notes.txt");
    EXPECT_EQ(compose(), 5);
    EXPECT_FALSE(fs::exists(page("files/notes.txt")));
    // Nothing is left to repair, so the version stays at 5.
    EXPECT_EQ(compose(), 5);
}

TEST_F(Composer, AFileNoLongerShownLeavesThePageFolder) {
    w.writeFile("logo.png", "logo");
    cue("intro", "<img src=\"files/logo.png\">" + h1("Intro"));
    ASSERT_EQ(compose(), 1);
    ASSERT_TRUE(fs::exists(page("files/logo.png")));
    // Same id, new HTML without the picture. The file is still in the workspace; what counts for
    // the copy is that no card names it any more.
    cue("intro", h1("Intro"));
    EXPECT_EQ(compose(), 2);
    EXPECT_FALSE(fs::exists(page("files/logo.png")));
}

TEST_F(Composer, FilesOverThePageFoldersLimitAreAClearComposeError) {
    w.writeFile("a.png", std::string(600, 'a'));
    w.writeFile("b.png", std::string(600, 'b'));
    cue("intro", "<img src=\"files/a.png\"><img src=\"files/b.png\">" + h1("Intro"));
    // The limit is on the sum: each file of 600 bytes would fit by itself, but 1200 is more than
    // 1000.
    composer.setMirrorLimit(1000);
    try {
        compose();
        FAIL() << "composed files over the limit";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("more than the page folder takes"), std::string::npos)
            << e.what();
    }
    // The first file alone was within the limit, so its absence shows that the refused compose
    // left no partial copy.
    EXPECT_FALSE(fs::exists(page("files/a.png")));
    // Exactly the sum of both files: the limit itself is still allowed. The version then starts at
    // 1, so the failed attempt used up no number.
    composer.setMirrorLimit(1200);
    EXPECT_EQ(compose(), 1);
    EXPECT_TRUE(fs::exists(page("files/b.png")));
}

// A cue's HTML or a theme replaced by a symbolic link is not followed. The linked card drops out
// and the theme adds none of the link's text, while compose succeeds with the rest.
TEST_F(Composer, LinkedDocumentsAreNeverComposed) {
    const fs::path secret = folder / "shadow";
    spit(secret, "root:secret-hash");
    cue("intro", h1("Intro"));
    cue("linked", h1("Linked"));
    fs::remove(w.cueFolderURL("linked") / "cue.html");
    fs::create_symlink(secret, w.cueFolderURL("linked") / "cue.html");
    fs::remove(w.themeURL());
    fs::create_symlink(secret, w.themeURL());
    ASSERT_EQ(compose(), 1);
    EXPECT_EQ(slurp(composer.manifestURL()).find("secret-hash"), std::string::npos);
    EXPECT_EQ(slurp(page("theme.css")).find("secret-hash"), std::string::npos);
    // Guards against an empty result: the checks for missing text would also pass if no card had
    // been composed.
    EXPECT_NE(slurp(composer.manifestURL()).find("Intro"), std::string::npos);
    EXPECT_EQ(slurp(composer.manifestURL()).find("Linked"), std::string::npos);
}

// A file's version is taken from the file opened beneath the root, and its copy from that
// same opening: a "files" folder swapped for a link to another folder (a second process
// swaps them as fast as it can) never gives the page a version or a copy of a file outside.
TEST_F(Composer, AFilesFolderSwappedForALinkNeverStampsOrCopiesAFileOutside) {
    const fs::path outside = folder / "outside";
    fs::create_directories(outside);
    spit(outside / "logo.png", "SECRET outside");
    w.writeFile("logo.png", "logo");
    cue("intro", "<img src=\"files/logo.png\">" + h1("Intro"));
    // Gives the page a manifest and a copy before the swapping starts, so the loop has both to
    // read even when a compose throws.
    ASSERT_EQ(compose(), 1);

    OverlayComposer::FileVersions versions(clock);
    fs::create_symlink(outside / "logo.png", w.filesURL() / "linked.png");
    fs::create_directory_symlink(outside, w.root() / "away");
    // The same lookup three ways: a real file gets its version, while a linked file and a real
    // file reached through a linked folder get none.
    EXPECT_EQ(versions.version(w.root(), w.filesURL() / "logo.png"),
              OverlayComposer::fileVersion("logo"));
    EXPECT_EQ(versions.version(w.root(), w.filesURL() / "linked.png"), std::nullopt);
    EXPECT_EQ(versions.version(w.root(), w.root() / "away" / "logo.png"), std::nullopt);

    // The link that trades places with "files". It lies in the workspace root, next to the folder
    // it replaces.
    fs::create_directory_symlink(outside, w.root() / ".swap");
    const std::string secret = "?v=" + OverlayComposer::fileVersion("SECRET outside");
    const std::string inside = "?v=" + OverlayComposer::fileVersion("logo");
    int stamped = 0;
    {
        testing::EntrySwapper swapper(w.root(), "files", ".swap");
        ASSERT_TRUE(swapper.swapping());
        for (int i = 0; i < 300; ++i) {
            try {
                compose();
            } catch (const std::exception&) {
                // A compose that met the link half way; the next one starts afresh.
            }
            const std::string manifest = slurp(composer.manifestURL());
            // Checked after failed composes too, since what they leave on disk must not show the
            // outside file either.
            ASSERT_EQ(manifest.find(secret), std::string::npos) << "compose " << i;
            ASSERT_NE(slurp(page("files/logo.png")), "SECRET outside") << "compose " << i;
            // Counts the rounds whose manifest carries the inside version.
            stamped += manifest.find(inside) != std::string::npos ? 1 : 0;
        }
    }
    // The checks in the loop are all about absence and would hold if no card were ever stamped. At
    // least one round must have stamped the real file.
    EXPECT_GT(stamped, 0);
    // The link must not have been written through either.
    EXPECT_EQ(slurp(outside / "logo.png"), "SECRET outside");
}

TEST_F(Composer, UnreadableFileIsNeitherCopiedNorStamped) {
    // A folder in "files" is listed but has no content to read.
    fs::create_directory(w.filesURL() / "shot.png");
    cue("intro", "<img src=\"files/shot.png\">" + h1("Intro"));
    // One unreadable entry does not fail the compose: the card is shown with its address as
    // written, without a version.
    EXPECT_EQ(compose(), 1);
    EXPECT_FALSE(fs::exists(page("files/shot.png")));
    EXPECT_EQ(manifestFile().member("cues")->array()->front().stringMember("html")->find("?v="),
              std::string::npos);
}

TEST(OverlayComposerFiles, YoungFilesAreHashedAgainUntilTwoSecondsOld) {
    TestFolder folder;
    const fs::path file = folder / "a.png";
    testing::spit(file, "aaaa");
    const auto modified = fs::last_write_time(file);
    const auto wall = std::chrono::file_clock::to_sys(modified);
    // Sets the clock to 1.5 seconds after the file's last change, so the test does not have to
    // wait and the file counts as young.
    platform::ManualClock clock(std::chrono::time_point_cast<platform::Clock::WallTime::duration>(
        wall + std::chrono::milliseconds(1500)));
    OverlayComposer::FileVersions versions(clock);

    EXPECT_EQ(versions.version(file), OverlayComposer::fileVersion("aaaa"));
    // Same size, same modification time, new bytes: a young file is read again...
    testing::spit(file, "bbbb");
    // Writing the file set a new time; putting the old one back leaves the bytes as the sole
    // difference.
    fs::last_write_time(file, modified);
    EXPECT_EQ(versions.version(file), OverlayComposer::fileVersion("bbbb"));
    // ...an old one comes from the cache once it was read at two seconds or more.
    clock.advance(std::chrono::seconds(1));
    // The file is now 2.5 seconds old, so this reading is the first one kept. The next change,
    // with size and time alike, therefore still gives the version of "bbbb".
    EXPECT_EQ(versions.version(file), OverlayComposer::fileVersion("bbbb"));
    testing::spit(file, "cccc");
    fs::last_write_time(file, modified);
    EXPECT_EQ(versions.version(file), OverlayComposer::fileVersion("bbbb"));
    // A change of size or time is always seen.
    testing::spit(file, "ccccc");
    EXPECT_EQ(versions.version(file), OverlayComposer::fileVersion("ccccc"));
    EXPECT_EQ(versions.version(folder / "missing.png"), std::nullopt);
}

TEST(OverlayComposerResources, PresetsFromAResourceFolder) {
    TestFolder folder;
    fs::create_directories(folder / "presets");
    testing::spit(folder / "presets" / "base.css", ":root{}");
    testing::spit(folder / "presets" / "dark.css", ".dark{}");
    // Lies one level above the presets and really exists, so the "../secret" lookup below must
    // fail because of its name and not for lack of a file.
    testing::spit(folder / "secret.css", "no");
    EXPECT_EQ(OverlayComposer::baseCSSFrom(folder.path()), ":root{}");
    const auto presets = OverlayComposer::presetsFrom(folder.path());
    EXPECT_EQ(presets("dark"), ".dark{}");
    // A preset without a file gives no value, which leaves the choice of a substitute to the
    // composer.
    EXPECT_EQ(presets("glass"), std::nullopt);
    EXPECT_EQ(presets("../secret"), std::nullopt);
    // A missing resource folder gives empty base CSS instead of an error.
    EXPECT_EQ(OverlayComposer::baseCSSFrom(folder / "none"), "");
}

}  // namespace
}  // namespace dorediz::agent
