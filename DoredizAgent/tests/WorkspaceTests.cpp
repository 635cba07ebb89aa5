#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using testing::slurp;
using testing::spit;

namespace fs = std::filesystem;
using platform::testing::TestFolder;

// Every entry under `root`, relative, sorted, folders with a trailing "/".
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).string();
        out.push_back(entry.is_directory() ? name + "/" : name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Workspace, LayoutNamesEveryDocumentUnderTheRoot) {
    const Workspace w("/data/ws");
    EXPECT_EQ(w.cuesURL(), "/data/ws/cues");
    EXPECT_EQ(w.decksURL(), "/data/ws/decks");
    EXPECT_EQ(w.filesURL(), "/data/ws/files");
    EXPECT_EQ(w.historyURL(), "/data/ws/history");
    EXPECT_EQ(w.styleURL(), "/data/ws/style.md");
    EXPECT_EQ(w.themeURL(), "/data/ws/theme.css");
    EXPECT_EQ(w.slideURL(), "/data/ws/slide.json");
    EXPECT_EQ(w.stateURL(), "/data/ws/state.json");
    EXPECT_EQ(w.conversationURL(), "/data/ws/conversation.jsonl");
    EXPECT_FALSE(fs::exists("/data/ws"));
}

TEST(Workspace, DefaultRootFollowsTheDataFolder) {
    platform::testing::ScopedEnv over("DOREDIZ_WORKSPACE", std::nullopt);
    platform::testing::ScopedEnv data("XDG_DATA_HOME", "/x/share");
    EXPECT_EQ(Workspace::defaultRoot(), "/x/share/dorediz/workspace");
}

TEST(Workspace, CueFolderRefusesIdsThatAreNoSafePathComponent) {
    const Workspace w("/data/ws");
    EXPECT_EQ(w.cueFolderURL("agenda-2"), "/data/ws/cues/agenda-2");
    for (const char* bad : {"", "..", ".", "a/b", "../x", "a\\b", "Agenda", "-a"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(w.cueFolderURL(bad), WorkspaceError);
    }
    EXPECT_THROW(w.cueFolderURL(std::string("a\0b", 3)), WorkspaceError);
    EXPECT_THROW(w.cueFolderURL(std::string(49, 'a')), WorkspaceError);
    EXPECT_EQ(w.deckFileURL("q3"), "/data/ws/decks/q3.json");
    EXPECT_THROW(w.deckFileURL("../q3"), WorkspaceError);
    EXPECT_THROW(w.deckFileURL(""), WorkspaceError);
    try {
        w.deckFileURL("");
    } catch (const WorkspaceError& e) {
        EXPECT_EQ(e, WorkspaceError::invalidDeckID(""));
    }
    try {
        w.cueFolderURL("../x");
    } catch (const WorkspaceError& e) {
        EXPECT_EQ(e, WorkspaceError::invalidID("../x"));
    }
}

TEST(Workspace, PrepareLeavesTheTreeAndNeverChangesWhatExists) {
    TestFolder folder;
    const Workspace w(folder / "deep/ws");
    w.prepare();
    EXPECT_EQ(tree(w.root()), (std::vector<std::string>{"cues/", "decks/", "files/", "history/",
                                                        "style.md", "theme.css"}));
    EXPECT_EQ(slurp(w.styleURL()), "base: glass\n");
    EXPECT_EQ(slurp(w.themeURL()), "");

    // Folders are private to the user.
    struct stat info {};
    ASSERT_EQ(stat(w.cuesURL().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);

    spit(w.styleURL(), "base: dark\nnotes\n");
    spit(w.cuesURL() / "keep", "x");
    fs::remove(w.themeURL());
    w.prepare();
    EXPECT_EQ(slurp(w.styleURL()), "base: dark\nnotes\n");
    EXPECT_EQ(slurp(w.themeURL()), "");
    EXPECT_TRUE(fs::exists(w.cuesURL() / "keep"));
    EXPECT_FALSE(fs::exists(w.stateURL()));
}

// A prepared workspace on the manual clock, for what opening it sweeps.
class OpenedWorkspace : public ::testing::Test {
  protected:
    OpenedWorkspace() {
        clock.setNow(std::chrono::system_clock::now());
        w.prepare();
    }
    TestFolder folder;
    platform::ManualClock clock;
    const Workspace w{folder / "ws", clock};
};

TEST_F(OpenedWorkspace, OpeningSweepsTheTemporariesOfKilledWritesThatNoWriterHolds) {
    fs::create_directories(w.cueFolderURL("agenda"));
    fs::create_directories(w.historyURL() / "1-agenda");
    const std::vector<fs::path> left{
        w.cueFolderURL("agenda") / ".cue.json.tmp-a1b2c3d4e5",
        w.cueFolderURL("agenda") / ".data.json.tmp-f6g7h8i9j0",
        w.root() / ".state.json.tmp-k1l2m3n4o5",
        w.decksURL() / ".q3.json.tmp-p6q7r8s9t0",
        w.historyURL() / "1-agenda" / ".cue.json.tmp-u1v2w3x4y5",
    };
    for (const fs::path& path : left) {
        spit(path, "half");
    }
    const fs::path held = w.cueFolderURL("agenda") / ".cue.html.tmp-z6z7z8z9z0";
    spit(held, "being written");
    platform::FileDescriptor writer(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writer.get(), LOCK_SH), 0);

    // Within their first minute they may still be written.
    clock.advance(std::chrono::seconds(30));
    w.prepare();
    for (const fs::path& path : left) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    clock.advance(std::chrono::minutes(1));
    w.prepare();
    for (const fs::path& path : left) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    EXPECT_TRUE(fs::exists(held));
    EXPECT_EQ(tree(w.cueFolderURL("agenda")),
              (std::vector<std::string>{".cue.html.tmp-z6z7z8z9z0"}));
}

TEST_F(OpenedWorkspace, OpeningSweepsTheStagingOfInterruptedRestoresThatNoRestoreHolds) {
    // A cue restore killed while copying, a file restore killed before its rename, and the
    // plain file an older version staged a file's restore in.
    fs::create_directories(w.cuesURL() / ".restore-1-agenda" / "item");
    spit(w.cuesURL() / ".restore-1-agenda" / "item" / "cue.html", "<div>half</div>");
    fs::create_directories(w.filesURL() / ".restore-2-file.logo.png");
    spit(w.filesURL() / ".restore-2-file.logo.png" / "item", "png");
    spit(w.filesURL() / ".restore-3-file.notes.txt", "notes");
    // A restore still running in another process, and names that only look alike.
    const fs::path held = w.cuesURL() / ".restore-4-intro";
    fs::create_directories(held / "item");
    platform::FileDescriptor restoring(::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(restoring.get(), LOCK_SH), 0);
    fs::create_directories(w.cuesURL() / "restore-5");
    fs::create_directories(w.decksURL() / ".restore-6");

    clock.advance(std::chrono::seconds(30));
    w.prepare();
    EXPECT_EQ(tree(w.cuesURL()).size(), 6u) << "within their first minute they may be live";
    clock.advance(std::chrono::minutes(1));
    w.prepare();
    EXPECT_EQ(tree(w.cuesURL()),
              (std::vector<std::string>{".restore-4-intro/", ".restore-4-intro/item/",
                                        "restore-5/"}));
    EXPECT_TRUE(tree(w.filesURL()).empty());
    EXPECT_TRUE(fs::exists(w.decksURL() / ".restore-6"));

    // Once the restore has let go of it, it goes too.
    restoring.reset();
    w.prepare();
    EXPECT_EQ(tree(w.cuesURL()), (std::vector<std::string>{"restore-5/"}));
}

TEST(Workspace, PrepareRaisesTheFileErrorAndKeepsWhatItMade) {
    TestFolder folder;
    const Workspace w(folder / "ws");
    fs::create_directories(w.root());
    spit(w.root() / "decks", "a file where a folder belongs");
    EXPECT_THROW(w.prepare(), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(w.cuesURL()));
    EXPECT_TRUE(fs::is_directory(w.filesURL()));
    EXPECT_FALSE(fs::exists(w.historyURL()));
    EXPECT_FALSE(fs::exists(w.styleURL()));
}

TEST(Workspace, StateReadsEachKeyOrAllDefaults) {
    TestFolder folder;
    const Workspace w(folder.path());
    EXPECT_EQ(w.state(), Workspace::State{});

    struct Case {
        const char* document;
        Workspace::State expected;
    };
    const Case cases[] = {
        {R"({"callOpen": true})", {0, 0, "", true}},
        {R"({"historyAnchor": "7", "composeVersion": 3})", {}},
        {R"({"historyAnchor": 1.5})", {}},
        {R"({"historyAnchor": null, "composeVersion": 4, "watcherNotes": "n", "x": [1]})",
         {0, 4, "n", false}},
        {R"({"historyAnchor": 12, "composeVersion": 3, "watcherNotes": "a/b", "callOpen": false})",
         {12, 3, "a/b", false}},
        {R"({"callOpen": 1})", {}},
        {R"([1, 2])", {}},
        {R"({"historyAnchor": 3)", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        spit(w.stateURL(), c.document);
        EXPECT_EQ(w.state(), c.expected);
    }
}

TEST(Workspace, WriteStateWritesAllFourKeysSorted) {
    TestFolder folder;
    const Workspace w(folder.path());
    w.writeState({});
    EXPECT_EQ(slurp(w.stateURL()),
              "{\n  \"callOpen\" : false,\n  \"composeVersion\" : 0,\n  \"historyAnchor\" : 0,\n"
              "  \"watcherNotes\" : \"\"\n}\n");
    const Workspace::State full{42, 7, "agenda/notes \"q\"", true};
    w.writeState(full);
    EXPECT_EQ(w.state(), full);
    EXPECT_TRUE(Workspace::isAppOwned("state.json"));
    // Nothing but the document itself is left in the folder.
    EXPECT_EQ(tree(folder.path()), std::vector<std::string>{"state.json"});
}

TEST(Workspace, WriteStateIntoAMissingFolderRaises) {
    TestFolder folder;
    const Workspace w(folder / "missing");
    EXPECT_THROW(w.writeState({}), fs::filesystem_error);
}

// Concurrent read-modify-write must not lose a raise of the compose counter.
TEST(Workspace, ConcurrentStateUpdatesNeverLowerTheVersion) {
    TestFolder folder;
    const Workspace w(folder.path());
    constexpr int threads = 8;
    constexpr int rounds = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                Workspace(folder.path()).updateState([](Workspace::State& s) {
                    ++s.composeVersion;
                });
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(w.state().composeVersion, threads * rounds);
}

TEST(Workspace, IsAppOwned) {
    struct Case {
        const char* path;
        bool owned;
    };
    const Case cases[] = {
        {"", true},
        {"///", true},
        {"\\/\\", true},
        {"history", true},
        {"history/123-agenda/cue.json", true},
        {"sync/ledger.json", true},
        {"state.json", true},
        {"/conversation.jsonl", true},
        {"cues/state.json", false},
        {"files/conversation.jsonl", false},
        {"conversation.jsonl.unread-1", true},
        {"/conversation.jsonl.unread-12", true},
        {"files/conversation.jsonl.unread-1", false},
        {"conversation.jsonl.unread-", false},
        {"conversation.jsonl.unread-1x", false},
        {"cues/agenda/.DS_Store", true},
        {".deck-builds/q3.json", true},
        {"cues/agenda/cue.json.sb-1a2b", true},
        {"cues/agenda/.cue.json.tmp-abc", true},
        {"cues/agenda/cue.json", false},
        {"decks/q3.json", false},
        {"files/logo.png", false},
        {"style.md", false},
        {"theme.css", false},
        {"slide.json", false},
        {"cues\\agenda\\cue.json", false},
        {"cues\\agenda\\.DS_Store", true},
        {"\\history\\1", true},
        {"cues/history/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Workspace::isAppOwned(c.path), c.owned);
    }
}

TEST(Workspace, Listed) {
    EXPECT_EQ(Workspace::listed({}), "");
    EXPECT_EQ(Workspace::listed({"a"}), "a");
    EXPECT_EQ(Workspace::listed({"a", "b"}), "a and b");
    EXPECT_EQ(Workspace::listed({"a", "b", "c"}), "a, b and c");
    EXPECT_EQ(Workspace::listed({"a", "b", "c", "d"}), "a, b, c and d");
}

TEST(Workspace, DocumentsAreReplacedWholeAndReadBack) {
    TestFolder folder;
    const fs::path doc = folder / "doc.txt";
    Workspace::writeDocument(doc, "first");
    Workspace::writeDocument(doc, "second");
    EXPECT_EQ(Workspace::readDocument(doc), "second");
    EXPECT_EQ(tree(folder.path()), std::vector<std::string>{"doc.txt"});
    EXPECT_EQ(Workspace::readDocument(folder / "missing"), std::nullopt);
    spit(folder / "bad.txt", "caf\xC3");
    EXPECT_TRUE(Workspace::readDocument(folder / "bad.txt"));
    EXPECT_EQ(Workspace::readText(folder / "bad.txt"), std::nullopt);
    EXPECT_THROW(Workspace::writeDocument(folder / "no/such/doc", "x"), fs::filesystem_error);

    Workspace::createFolder(folder / "a/b/c");
    Workspace::createFolder(folder / "a/b/c");
    EXPECT_TRUE(fs::is_directory(folder / "a/b/c"));
    EXPECT_THROW(Workspace::createFolder(folder / "doc.txt/x"), fs::filesystem_error);
}

TEST(Workspace, DataDocumentsTakeAnyValue) {
    const auto object = JSONValue::parse(R"({"b": [1, 2.5], "a": "x/y"})");
    EXPECT_EQ(Workspace::encodeData(object),
              "{\n  \"a\" : \"x/y\",\n  \"b\" : [\n    1,\n    2.5\n  ]\n}\n");
    EXPECT_EQ(Workspace::decodeData(Workspace::encodeData(object)), object);
    EXPECT_EQ(Workspace::decodeData("\"fragment\""), JSONValue("fragment"));
    EXPECT_EQ(Workspace::decodeData("{"), std::nullopt);
    EXPECT_EQ(Workspace::encodeData(JSONValue(JSONValue::Array{JSONValue(std::nan(""))})), "");
}

// Every error text, exactly as the model reads it.
TEST(WorkspaceError, Descriptions) {
    struct Case {
        WorkspaceError error;
        const char* text;
    };
    const Case cases[] = {
        {WorkspaceError::invalidID("Agenda"),
         "'Agenda' is not a valid cue id: lowercase letters, digits and hyphens, up to 48 "
         "characters."},
        {WorkspaceError::cueNotFound("agenda"), "There is no cue 'agenda'."},
        {WorkspaceError::htmlTooLarge(40001), "The html is 40001 bytes; the limit is 40000."},
        {WorkspaceError::dataTooLarge(16001), "The data is 16001 bytes; the limit is 16000."},
        {WorkspaceError::fileNotFound("logo.png"), "There is no file 'logo.png'."},
        {WorkspaceError::invalidFileName(".x"), "'.x' is not a usable file name."},
        {WorkspaceError::editAmbiguous(3),
         "The text to replace occurs 3 times. Include more context to make it unique."},
        {WorkspaceError::badStyleBase("Neon"),
         "style.md's base must be one of glass, bright, cream, dark, bold, not 'Neon'."},
        {WorkspaceError::badThemeToken("--radius", "`--radius` is not one of them."),
         "theme.css is the brand only: one `:root { }` block of --brand-accent (a hex color of "
         "3, 4, 6 or 8 digits, or one rgb(), hsl(), oklch(), oklab(), lab() or lch() value), "
         "--brand-font and --brand-font-display (font-family lists such as \"Space Grotesk\", "
         "sans-serif), each optional and at most once; empty for no brand. `--radius` is not "
         "one of them. Surfaces, ink, radius, weights and shadows belong to the look: pick the "
         "base closest to what the user wants, or style that one cue."},
        {WorkspaceError::wrongScope("cue-agenda-2", "cue-agenda"),
         "The html scopes its css under #cue-agenda-2 but this cue's container is #cue-agenda: "
         "the rules would match nothing. Use #cue-agenda and put no id on the root."},
        {WorkspaceError::typeUnderFloor("font-size 18px"),
         "The html sets font-size 18px, under the floor (24 px, and weight 700 under 28 px). "
         "Cues travel through video compression next to a face; keep every text at or above "
         "the floor and cut content instead."},
        {WorkspaceError::badScale(4.5),
         "A cue's scale is between 0.25 and 4, 1 as written; 4.5 is not."},
        {WorkspaceError::badScale(0.1),
         "A cue's scale is between 0.25 and 4, 1 as written; 0.1 is not."},
        {WorkspaceError::tooManyWords(151),
         "The html carries 151 words of text; a cue holds about 150. Summarize to fit; do not "
         "shrink the type."},
        {WorkspaceError::remoteResource("<script src=\"https://cdn.example/x.js"),
         "The html loads <script src=\"https://cdn.example/x.js from the web. A cue carries no "
         "remote code or assets: no CDN script, web font, remote stylesheet or iframe; inline "
         "the SVG or CSS instead. A script may fetch data from a public API."},
        {WorkspaceError::invalidDeckID("Q3"),
         "'Q3' is not a valid deck id: lowercase letters, digits and hyphens, up to 48 "
         "characters."},
        {WorkspaceError::deckNotFound("q3"), "There is no deck 'q3'."},
        {WorkspaceError::badDeck("A deck needs a name."), "A deck needs a name."},
        {WorkspaceError::cueInUse("agenda", {"Q3 review"}),
         "agenda is on the deck Q3 review. Take it out of that deck first."},
        {WorkspaceError::cueInUse("agenda", {"Q3", "Q4"}),
         "agenda is on the decks Q3 and Q4. Take it out of those decks first."},
        {WorkspaceError::onAnotherDeck({"intro"}, {"Q3"}),
         "On another deck's slides: intro (Q3). A slide's cues belong to its deck alone: copy "
         "it under a new id for this deck."},
        {WorkspaceError::onAnotherDeck({"intro", "outro", "extra"}, {"Q3", "Q4"}),
         "On another deck's slides: intro (Q3) and outro (Q4). A slide's cues belong to its "
         "deck alone: copy each under a new id for this deck."},
        {WorkspaceError::dataNotObject(), "Data must be a JSON object."},
        {WorkspaceError::liveNeedsData(), "A live task needs data for the watcher to update."},
        {WorkspaceError::editNotFound(),
         "The text to replace was not found. Read the cue and copy the exact text."},
        {WorkspaceError::snapshotExpired(),
         "That change is too old to undo: history keeps only the latest changes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

TEST(WorkspaceError, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(WorkspaceError::cueNotFound("a"), WorkspaceError::cueNotFound("a"));
    EXPECT_FALSE(WorkspaceError::cueNotFound("a") == WorkspaceError::cueNotFound("b"));
    EXPECT_FALSE(WorkspaceError::cueNotFound("a") == WorkspaceError::invalidID("a"));
    EXPECT_FALSE(WorkspaceError::badThemeToken("t", "p") ==
                 WorkspaceError::badThemeToken("t", "q"));
    EXPECT_EQ(WorkspaceError::badScale(4.5).kind(), WorkspaceError::Case::badScale);
    EXPECT_EQ(WorkspaceError::badScale(4.5).scale(), 4.5);
}

}  // namespace
}  // namespace dorediz::agent
