/*
 * Checks how the sync engine loads, saves and sets aside its ledger in the workspace's sync
 * folder. Making an engine reads the file: a usable ledger is taken over, while a missing or
 * unusable one gives a default ledger. The error for an unusable one is held until a guarded pass
 * runs, so the tests write the file, make the engine, set onError and then run a pass. To see what
 * a save put on disk, a second engine is made on the same folder.
 */
#include "DoredizAgent/Sync/SyncLedger.h"

#include <gtest/gtest.h>

#include <memory>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/tests/CueSyncTesting.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::Task;
using platform::testing::TestFolder;
using testing::RecordingTransport;
using testing::slurp;
using testing::spit;

// A workspace whose "sync" folder may hold a ledger file before the engine is made.
struct LedgerFolder {
    TestFolder folder;
    fs::path ledger() const { return folder.path() / "sync" / "ledger.json"; }
    // Makes the sync folder first, since nothing has been saved there yet.
    void write(const std::string& text) const {
        fs::create_directories(ledger().parent_path());
        spit(ledger(), text);
    }
    // Each call makes a separate engine that reads the file again, much like a restart: whatever
    // was not saved is gone.
    std::unique_ptr<CueSync> engine() const {
        return std::make_unique<CueSync>(Workspace(folder.path()),
                                         std::make_shared<RecordingTransport>(), "macos");
    }
};

// Mixes full, empty and partly filled entries, so a field lost or swapped on the way to the file
// and back breaks the equality.
SyncLedger sample() {
    SyncLedger l("lib-7");
    l.since = 40;
    // The last string is the hashes of the three parts joined with bars: "c", "none" and
    // "true|60|60" give "c|none|true|60|60".
    l.cues["agenda"] = {SyncLedger::Part{3, "c"}, SyncLedger::Part{2, "none"},
                        SyncLedger::Part{5, "true|60|60"}, std::string("c|none|true|60|60")};
    l.cues["bare"] = {};
    l.decks["pitch"] = {4, "d", std::nullopt};
    // Revision 0 with an empty hash is still an entry to keep, because its third member holds
    // text.
    l.decks["refused"] = {0, "", std::string("r")};
    l.style = SyncLedger::Part{9, "s"};
    l.styleRefused = "sr";
    // Times that a shorter or rounded form would not give back.
    l.files["logo.png"] = {6, std::string(64, 'a'), 1234, 1767225600.123456789};
    // As a double, 0.1 + 0.2 is 0.30000000000000004. Written as 0.3 it would read back as a
    // different time.
    l.files["notes.md"] = {0, std::string(64, 'b'), 0, 0.1 + 0.2};
    // The size is 2^53 - 1, close to where doubles stop holding each whole number, so lost digits
    // would show.
    l.files["old.txt"] = {1, std::string(64, 'c'), 9007199254740991, 1e-7};
    l.slide = SyncLedger::Part{11, "none"};
    return l;
}

TEST(SyncLedger, ASavedLedgerReadsBackEqual) {
    LedgerFolder f;
    {
        // The block ends this engine before the next one is made, so the ledger compared below can
        // only come from the file.
        auto sync = f.engine();
        CueSyncTestAccess::ledger(*sync) = sample();
        sync->saveLedger();
    }
    EXPECT_EQ(f.engine()->ledger(), sample());
    EXPECT_EQ(SyncLedger::decode(sample().encoded()), sample());
    // One file, nothing left of the atomic write beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(f.ledger().parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"ledger.json"});
    // Private to the user, like the rest of the workspace.
    EXPECT_EQ(fs::status(f.ledger().parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(f.ledger()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SyncLedger, AbsentOptionalFieldsAreLeftOutOfTheFile) {
    // The text is compared whole, so the order of the keys counts too. Empty maps, the format and
    // the counter are written even at their defaults, while an unset library or style leaves no
    // key, not even a null.
    EXPECT_EQ(SyncLedger().encoded(), R"({"cues":{},"decks":{},"files":{},"format":3,"since":0})");
    SyncLedger l("L");
    l.cues["a"].stage = SyncLedger::Part{1, "false|0|0"};
    // The same holds inside an entry: a cue with only a stage writes no other member.
    EXPECT_EQ(l.encoded(),
              R"({"cues":{"a":{"stage":{"hash":"false|0|0","rev":1}}},"decks":{},"files":{},)"
              R"("format":3,"library":"L","since":0})");
}

// Format 2 with since 40 loads as format 3 with since 0, and its library and cues stay. A file
// without a format is treated the same way, so its 40 is lost too. Only a file that says format 3
// keeps its counter.
TEST(SyncLedger, OlderLayoutsAreKeptWithTheCounterReset) {
    struct Case {
        const char* what;
        const char* file;
        std::int64_t format;
        std::int64_t since;
        std::optional<std::string> library;
        std::size_t cues;
    } cases[] = {
        {"no format is format 1", R"({"since": 40})", 3, 0, std::nullopt, 0},
        {"format 2", R"({"format": 2, "since": 40, "library": "L",
                         "cues": {"a": {"cue": {"rev": 3, "hash": "h"}}}})",
         3, 0, "L", 1},
        {"format 3 keeps its counter", R"({"format": 3, "since": 40})", 3, 40, std::nullopt, 0},
        {"unknown keys and nulls", R"({"format": 3, "since": 7, "library": null, "later": [1],
                                       "style": null, "cues": {"a": {"refused": null, "x": 1}}})",
         3, 7, std::nullopt, 1},
        {"no counter", R"({"format": 3})", 3, 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LedgerFolder f;
        f.write(c.file);
        auto sync = f.engine();
        EXPECT_EQ(sync->ledger().format, c.format);
        EXPECT_EQ(sync->ledger().since, c.since);
        EXPECT_EQ(sync->ledger().library, c.library);
        EXPECT_EQ(sync->ledger().cues.size(), c.cues);
        // The file is still in its place, so an older layout is not treated as unreadable.
        EXPECT_TRUE(fs::exists(f.ledger()));
    }
    LedgerFolder f;
    // The table only counts cues. This checks that an older entry keeps its content, revision 3
    // and hash "h".
    f.write(R"({"format": 2, "since": 40, "cues": {"a": {"cue": {"rev": 3, "hash": "h"}}}})");
    EXPECT_EQ(f.engine()->ledger().cues.at("a").cue, (SyncLedger::Part{3, "h"}));
}

TEST(SyncLedger, AMissingLedgerIsFreshAndNothingIsReported) {
    LedgerFolder f;
    auto sync = f.engine();
    EXPECT_EQ(sync->ledger(), SyncLedger());
    EXPECT_FALSE(sync->isRunning());
    EXPECT_EQ(sync->ledgerURL(), f.ledger());
    int reports = 0;
    sync->onError = [&](std::exception_ptr) { ++reports; };
    // Runs an empty pass, because a held error would only be reported then. Zero reports right
    // after construction would prove nothing.
    auto out = testing::finish(CueSyncTestAccess::guarded(*sync, []() -> Task<void> { co_return; }));
    EXPECT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(reports, 0);
    // Neither making the engine nor an empty pass writes a ledger; that takes a save.
    EXPECT_FALSE(fs::exists(f.ledger()));
}

TEST(SyncLedger, ALedgerThatDoesNotDecodeIsKeptAsideAndReportedBeforeTheFirstPass) {
    // The brackets are balanced, so this is well-formed JSON and only its depth makes it fail.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"a part with a revision and no hash",
         R"({"format": 3, "since": 9, "cues": {"a": {"cue": {"rev": 3}}}})"},
        {"not JSON", "{\"format\": 3, \"since\": "},
        {"empty", ""},
        {"a revision with a fraction", R"({"format": 3, "decks": {"d": {"rev": 1.5, "hash": "h"}}})"},
        {"a file without its time",
         R"({"files": {"a.png": {"rev": 1, "sha256": "x", "size": 3}}})"},
        {"a map that is a list", R"({"cues": []})"},
        {"a counter that is text", R"({"since": "40"})"},
        {"an array", "[]"},
        {"nesting beyond the reader's depth", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LedgerFolder f;
        f.write(c.file);
        auto sync = f.engine();
        EXPECT_EQ(sync->ledger(), SyncLedger());
        EXPECT_FALSE(fs::exists(f.ledger()));
        const fs::path kept = f.ledger().parent_path() / "ledger.json.corrupt-1";
        // The kept file has the same bytes as before, even when it was empty or cut short.
        EXPECT_EQ(slurp(kept), c.file);

        std::vector<std::exception_ptr> reports;
        // The handler is set after the constructor has already met the bad file, so the engine has
        // to hold the error until a pass starts.
        sync->onError = [&](std::exception_ptr e) { reports.push_back(e); };
        bool ran = false;
        // Captures of a coroutine lambda live in the closure and not in the coroutine. The closure
        // is therefore a named variable that outlives both passes.
        auto pass = [&]() -> Task<void> {
            // Told before the pass uses the fresh ledger.
            EXPECT_EQ(reports.size(), 1u);
            ran = true;
            co_return;
        };
        testing::finish(CueSyncTestAccess::guarded(*sync, pass));
        // The second pass runs the same check: still one report, so the error was not raised
        // again.
        testing::finish(CueSyncTestAccess::guarded(*sync, pass));
        ASSERT_EQ(reports.size(), 1u) << "reported once";
        EXPECT_TRUE(ran);
        try {
            // An exception_ptr cannot be looked into directly; rethrowing it is the way to reach
            // its type and members.
            std::rethrow_exception(reports[0]);
        } catch (const SyncLedgerError& e) {
            EXPECT_EQ(e.keptAs(), kept);
            EXPECT_EQ(std::string(e.what()),
                      "The sync ledger could not be read (it does not decode); it was kept as "
                      "ledger.json.corrupt-1 and syncing starts afresh.");
        } catch (...) {
            ADD_FAILURE() << "not a SyncLedgerError";
        }
    }
}

TEST(SyncLedger, EachUnusableLedgerGetsAFreshNameAndTheFreshOneIsSaved) {
    LedgerFolder f;
    f.write("first");
    // This engine lives only for the statement, which is enough: its constructor moves the file
    // aside and frees the name for the next write.
    f.engine();
    f.write("second");
    auto sync = f.engine();
    const fs::path folder = f.ledger().parent_path();
    EXPECT_EQ(slurp(folder / "ledger.json.corrupt-1"), "first");
    // The number goes up because corrupt-1 is taken. An earlier kept file is not overwritten.
    EXPECT_EQ(slurp(folder / "ledger.json.corrupt-2"), "second");
    sync->saveLedger();
    EXPECT_EQ(slurp(f.ledger()), SyncLedger().encoded());
    EXPECT_EQ(slurp(folder / "ledger.json.corrupt-1"), "first");
}

TEST(SyncLedger, ALedgerThatIsNoFileIsKeptAsideToo) {
    LedgerFolder f;
    // The ledger's name is held by a folder that is not empty. It has to be moved together with
    // its content, as the check for "inside" shows.
    fs::create_directories(f.ledger() / "inside");
    auto sync = f.engine();
    EXPECT_EQ(sync->ledger(), SyncLedger());
    EXPECT_TRUE(fs::is_directory(f.ledger().parent_path() / "ledger.json.corrupt-1" / "inside"));
    // With the folder out of the way, the save can create a real file under that name.
    sync->saveLedger();
    EXPECT_EQ(f.engine()->ledger(), SyncLedger());
}

// A linked ledger is moved aside as a link. With a linked sync folder nothing is moved, since a
// kept copy would land in the folder outside; the message then names no kept file.
TEST(SyncLedger, ALinkForTheLedgerOrItsFolderIsNeverFollowed) {
    struct Case {
        const char* what;
        bool folderLinked;
        std::string message;
    } cases[] = {
        {"the ledger is a link", false,
         "The sync ledger could not be read (it is a symbolic link, which is never followed); it "
         "was kept as ledger.json.corrupt-1 and syncing starts afresh."},
        {"the sync folder is a link", true,
         "The sync ledger could not be read (the sync folder is a symbolic link, which is never "
         "followed); syncing starts afresh."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LedgerFolder f;
        TestFolder elsewhere;
        // The file outside is a valid ledger. If the link were followed, the engine would hold
        // this sample and not a default ledger, so the check below would fail.
        const std::string outsideLedger = sample().encoded();
        testing::spit(elsewhere.path() / "ledger.json", outsideLedger);
        if (c.folderLinked) {
            fs::create_directory_symlink(elsewhere.path(), f.ledger().parent_path());
        } else {
            fs::create_directories(f.ledger().parent_path());
            fs::create_symlink(elsewhere.path() / "ledger.json", f.ledger());
        }
        auto sync = f.engine();
        EXPECT_EQ(sync->ledger(), SyncLedger()) << "the ledger outside was read";
        std::vector<std::exception_ptr> reports;
        sync->onError = [&](std::exception_ptr e) { reports.push_back(e); };
        testing::finish(CueSyncTestAccess::guarded(*sync, []() -> Task<void> { co_return; }));
        ASSERT_EQ(reports.size(), 1u);
        try {
            std::rethrow_exception(reports[0]);
        } catch (const SyncLedgerError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (...) {
            ADD_FAILURE() << "not a SyncLedgerError";
        }

        // Changes the ledger so that a save through the link would show, either as an extra file
        // outside or as different text in the one there.
        CueSyncTestAccess::ledger(*sync).since = 12;
        sync->saveLedger();
        std::vector<std::string> outside;
        for (const auto& item : fs::directory_iterator(elsewhere.path())) {
            outside.push_back(item.path().filename().string());
        }
        EXPECT_EQ(outside, std::vector<std::string>{"ledger.json"});
        EXPECT_EQ(slurp(elsewhere.path() / "ledger.json"), outsideLedger);
        if (!c.folderLinked) {
            // is_symlink looks at the link itself, which shows that the link was moved and not a
            // copy of its target.
            EXPECT_TRUE(fs::is_symlink(f.ledger().parent_path() / "ledger.json.corrupt-1"));
            EXPECT_EQ(f.engine()->ledger().since, 12) << "the fresh ledger is saved in its place";
        }
    }
}

TEST(SyncLedger, SaveFailuresAreIgnored) {
    LedgerFolder f;
    auto sync = f.engine();
    // "sync" cannot be made: a file holds its name.
    spit(f.folder.path() / "sync", "in the way");
    CueSyncTestAccess::ledger(*sync).since = 12;
    // The save fails without throwing, and the counter in memory stays 12.
    sync->saveLedger();
    EXPECT_EQ(sync->ledger().since, 12);
    // Once the name is free the same engine saves again, so an earlier failure does not stop later
    // saves.
    fs::remove(f.folder.path() / "sync");
    sync->saveLedger();
    EXPECT_EQ(f.engine()->ledger().since, 12);
}

}  // namespace
}  // namespace dorediz::agent
