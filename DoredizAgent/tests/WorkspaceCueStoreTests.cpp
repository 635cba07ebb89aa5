/*
 * Exercises how the workspace stores cues on disk: one folder per cue, holding "cue.json",
 * "cue.html" and, for a live cue, "data.json" and "baseline.json". The tests write through
 * Workspace, then look at the result both through its readers and directly in the files, and they
 * put broken or foreign files in place by hand. A manual clock stands still until a test advances
 * it, so a changed updatedAt shows that a call stamped the record. Refusals are caught with
 * failure() and compared as values. The last parts cover deletion while folders are being swapped
 * for links, and several threads writing at once.
 */
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/EntrySwapper.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Iso8601.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::failure;
using testing::slurp;
using testing::spit;

// Differs from the time of the manual clock, so a test can tell a stamp taken over from the record
// from one taken from the clock.
const CueRecord::Date created = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");

// The default position lies inside the stage, so clamping leaves it alone. Scale and live task are
// unset; tests that need them set the fields afterwards.
CueRecord record(const std::string& id, std::int64_t x = 64, std::int64_t y = 144) {
    return CueRecord(id, "Card " + id, "summary", x, y, true, std::nullopt, std::nullopt, created,
                     created);
}

// The 32 px text passes the type floor at scale 1 but not at 0.5, where it is worth 16 px. The
// scale tests depend on this size.
std::string html(const std::string& text = "Agenda") {
    return "<h1 style=\"font-size:32px\">" + text + "</h1>";
}

class CueStore : public ::testing::Test {
  protected:
    CueStore() : w(folder.path(), clock) { w.prepare(); }

    // Gives the path of one file in a cue's folder without checking the id or the file, so tests
    // can read, replace or remove parts of a cue behind the store's back.
    fs::path file(const std::string& id, const char* name) const { return w.cuesURL() / id / name; }

    // The workspace is built from the folder and the clock, so both have to be declared first.
    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
};

// An id becomes a folder name, so the rule is checked at every entry point used here. Readers
// answer with nothing, writeCue names the bad id, and calls that need an existing cue report it as
// not found.
TEST_F(CueStore, IdRuleForReadsWritesAndChanges) {
    for (const char* ok : {"agenda", "q3-review", "a1"}) {
        SCOPED_TRACE(ok);
        w.writeCue(record(ok), html(), std::nullopt);
        EXPECT_TRUE(w.cue(ok));
    }
    // In order: empty, 49 characters, a capital, a leading hyphen, an underscore, a dot, a space,
    // a letter outside ASCII, the parent folder and a path with a slash.
    const std::string bad[] = {
        "",          std::string(49, 'a'), "Agenda", "-agenda", "agenda_1", "agenda.json",
        "my agenda", "caf\xC3\xA9",        "..",     "a/b"};
    for (const auto& id : bad) {
        SCOPED_TRACE(id);
        EXPECT_EQ(w.cue(id), std::nullopt);
        EXPECT_EQ(w.cueHTML(id), std::nullopt);
        EXPECT_EQ(w.cueData(id), std::nullopt);
        EXPECT_FALSE(w.cueHasProgress(id));
        EXPECT_EQ(failure([&] { w.writeCue(record(id), html(), std::nullopt); }),
                  WorkspaceError::invalidID(id));
        const auto notFound = WorkspaceError::cueNotFound(id);
        EXPECT_EQ(failure([&] { w.updateCue(record(id)); }), notFound);
        EXPECT_EQ(failure([&] { w.setScale(id, 1.5, std::nullopt, std::nullopt); }), notFound);
        EXPECT_EQ(failure([&] { w.writeCueHTML(id, html()); }), notFound);
        EXPECT_EQ(failure([&] { w.editCueHTML(id, "a", "b"); }), notFound);
        EXPECT_EQ(failure([&] { w.writeCueData(id, JSONValue::Object{}); }), notFound);
        EXPECT_EQ(failure([&] { w.writeCueProgress(id, JSONValue::Object{}); }), notFound);
        EXPECT_EQ(failure([&] { w.resetCueData(id); }), notFound);
        EXPECT_EQ(failure([&] { w.deleteCue(id); }), notFound);
        // Has no check around it because it must do nothing at all for an unknown id; an exception
        // would fail the test.
        w.recordSize(id, 10, 10);
    }
    // Just the three good ids are there, so none of the refused calls left a cue behind.
    EXPECT_EQ(w.cues().size(), 3u);
}

TEST_F(CueStore, ListingSkipsWhatIsNoCueAndSortsByCreationThenId) {
    // Despite the variable's name this cue is created an hour before the others, so it has to be
    // listed first although it is written last.
    auto later = record("early");
    later.createdAt = created - std::chrono::hours(1);
    w.writeCue(record("zeta"), html(), std::nullopt);
    w.writeCue(record("beta"), html(), std::nullopt);
    w.writeCue(later, html(), std::nullopt);
    spit(w.cuesURL() / ".DS_Store", "x");
    fs::create_directories(w.cuesURL() / "Agenda");
    // The record itself is readable; the capital in the folder name is what keeps it out of the
    // listing.
    spit(w.cuesURL() / "Agenda" / "cue.json", Workspace::encodeRecord(record("Agenda")));
    fs::create_directories(w.cuesURL() / "broken");
    spit(file("broken", "cue.json"), "{\"id\": \"broken\"");
    fs::create_directories(w.cuesURL() / "empty");
    // A record whose id differs from its folder is listed with the id it holds.
    fs::create_directories(w.cuesURL() / "moved");
    spit(file("moved", "cue.json"), Workspace::encodeRecord(record("elsewhere")));

    std::vector<std::string> ids;
    for (const auto& r : w.cues()) {
        ids.push_back(r.id);
    }
    // "early" leads by its date. The other three share one creation date and follow by id, not in
    // the order they were written.
    EXPECT_EQ(ids, (std::vector<std::string>{"early", "beta", "elsewhere", "zeta"}));
}

// Positions are clamped to 0..1920 and 0..1080 with both ends allowed: (-40, 2000) is stored as
// (0, 1080), while x = 1920 stays.
TEST_F(CueStore, WriteCueClampsClearsTheSizeAndKeepsTheStamps) {
    struct Case {
        std::int64_t x, y, storedX, storedY;
    };
    for (const Case& c : {Case{-40, 2000, 0, 1080}, Case{1920, 0, 1920, 0}, Case{5000, -1, 1920, 0},
                          Case{100, 200, 100, 200}}) {
        auto r = record("agenda", c.x, c.y);
        // The size given here has to be dropped: it was measured for earlier content, and writeCue
        // replaces the content.
        r.width = 300;
        r.height = 200;
        w.writeCue(r, html(), std::nullopt);
        const auto stored = w.cue("agenda");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->x, c.storedX);
        EXPECT_EQ(stored->y, c.storedY);
        EXPECT_FALSE(stored->width);
        EXPECT_FALSE(stored->height);
        // writeCue takes both stamps from the record. Calls that change an existing cue take
        // updatedAt from the clock instead.
        EXPECT_EQ(stored->updatedAt, created);
        EXPECT_EQ(stored->createdAt, created);
    }
    EXPECT_EQ(w.cueHTML("agenda"), html());
}

TEST_F(CueStore, WriteCueRunsTheContentChecksBeforeWritingAnything) {
    auto scaled = record("small");
    scaled.scale = 0.5;  // 32 px at half scale is under the floor
    struct Case {
        CueRecord record;
        std::string html;
        std::optional<JSONValue> data;
        WorkspaceError::Case expected;
    };
    auto live = record("live");
    live.liveTask = "keep the agenda";
    // One case per check: html one character over 40000, a style aimed at another cue's id, text
    // too small after scaling, data that is an array, and a live task without data.
    const Case cases[] = {
        {record("big"), std::string(40001, 'x'), std::nullopt, WorkspaceError::Case::htmlTooLarge},
        {record("scope"), "<style>#cue-other h1{font-size:40px}</style><h1>x</h1>", std::nullopt,
         WorkspaceError::Case::wrongScope},
        {scaled, html(), std::nullopt, WorkspaceError::Case::typeUnderFloor},
        {record("data"), html(), JSONValue(JSONValue::Array{}),
         WorkspaceError::Case::dataNotObject},
        {live, html(), std::nullopt, WorkspaceError::Case::liveNeedsData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.id);
        const auto e = failure([&] { w.writeCue(c.record, c.html, c.data); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), c.expected);
        // Not even the folder may exist, so the checks have to run before anything is created. A
        // folder left behind would be an entry without a record.
        EXPECT_FALSE(fs::exists(w.cuesURL() / c.record.id));
    }
}

TEST_F(CueStore, LiveDataBaselineAndProgress) {
    auto live = record("agenda");
    live.liveTask = "tick items";
    const JSONValue start = JSONValue::parse(R"({"items": ["a", "b"], "done": []})");
    w.writeCue(live, html(), start);
    // Writing a live cue stores its data twice. The baseline is the state that reset goes back to
    // and that progress is measured against.
    EXPECT_EQ(slurp(file("agenda", "data.json")), slurp(file("agenda", "baseline.json")));
    EXPECT_FALSE(w.cueHasProgress("agenda"));

    clock.advance(std::chrono::seconds(5));
    const JSONValue moved = JSONValue::parse(R"({"items": ["a", "b"], "done": ["a"]})");
    // Progress replaces the data and leaves the baseline alone, which is what makes the difference
    // visible to cueHasProgress.
    w.writeCueProgress("agenda", moved);
    EXPECT_TRUE(w.cueHasProgress("agenda"));
    EXPECT_EQ(w.cueBaseline("agenda"), start);
    EXPECT_EQ(w.cue("agenda")->updatedAt, clock.now());

    w.resetCueData("agenda");
    EXPECT_FALSE(w.cueHasProgress("agenda"));
    EXPECT_EQ(w.cueData("agenda"), start);

    // Same value, other key order and spacing: no progress, and reset writes nothing.
    spit(file("agenda", "data.json"), R"({ "done" : [], "items":["a","b"] })");
    EXPECT_FALSE(w.cueHasProgress("agenda"));
    clock.advance(std::chrono::seconds(5));
    // The clock has moved on, so a reset that wrote the record anyway would show in updatedAt.
    w.resetCueData("agenda");
    EXPECT_EQ(slurp(file("agenda", "data.json")), R"({ "done" : [], "items":["a","b"] })");
    EXPECT_NE(w.cue("agenda")->updatedAt, clock.now());

    // A baseline and no data is progress; no baseline is none.
    fs::remove(file("agenda", "data.json"));
    EXPECT_TRUE(w.cueHasProgress("agenda"));
    // Unlike writeCueProgress, this sets a new starting point: data and baseline both become the
    // given value, so there is no progress afterwards.
    w.writeCueData("agenda", moved);
    EXPECT_EQ(w.cueBaseline("agenda"), moved);
    EXPECT_FALSE(w.cueHasProgress("agenda"));
    fs::remove(file("agenda", "baseline.json"));
    EXPECT_FALSE(w.cueHasProgress("agenda"));
    const auto before = slurp(file("agenda", "cue.json"));
    clock.advance(std::chrono::seconds(5));
    // With no baseline there is nothing to go back to. The record has to stay byte for byte the
    // same, without a new stamp.
    w.resetCueData("agenda");
    EXPECT_EQ(slurp(file("agenda", "cue.json")), before);

    // Without data the live cue is refused; a cue without a live task loses its data files.
    EXPECT_EQ(failure([&] { w.writeCue(live, html(), std::nullopt); }),
              WorkspaceError::liveNeedsData());
    // The refused write above must not have touched the data already stored for the cue.
    EXPECT_TRUE(fs::exists(file("agenda", "data.json")));
    w.writeCue(record("agenda"), html(), std::nullopt);
    EXPECT_FALSE(fs::exists(file("agenda", "data.json")));
    EXPECT_FALSE(fs::exists(file("agenda", "baseline.json")));
    EXPECT_EQ(failure([&] { w.writeCueData("agenda", JSONValue(3)); }),
              WorkspaceError::dataNotObject());
}

TEST_F(CueStore, UpdateCueChecksLiveDataAndStamps) {
    w.writeCue(record("agenda", 10, 10), html(), std::nullopt);
    // Sets a size so the test can see that updateCue keeps it, unlike writeCue and setScale.
    w.recordSize("agenda", 400, 300);
    clock.advance(std::chrono::minutes(1));
    auto changed = *w.cue("agenda");
    // The position is clamped here as well: -5 becomes 0 and 9999 becomes 1080.
    changed.x = -5;
    changed.y = 9999;
    changed.scale = 9;  // not validated here
    w.updateCue(changed);
    auto stored = *w.cue("agenda");
    EXPECT_EQ(stored.x, 0);
    EXPECT_EQ(stored.y, 1080);
    EXPECT_EQ(stored.scale, 9);
    EXPECT_EQ(stored.width, 400);
    EXPECT_EQ(stored.updatedAt, clock.now());

    // A record with a live task is accepted only while "data.json" can be read. A missing file and
    // a broken one are refused alike; an empty object is enough.
    changed.liveTask = "watch";
    EXPECT_EQ(failure([&] { w.updateCue(changed); }), WorkspaceError::liveNeedsData());
    spit(file("agenda", "data.json"), "{not json");
    EXPECT_EQ(failure([&] { w.updateCue(changed); }), WorkspaceError::liveNeedsData());
    spit(file("agenda", "data.json"), "{}");
    w.updateCue(changed);
    // The other files of the cue are still there. The record alone decides whether the cue exists,
    // and updateCue does not create one.
    fs::remove(file("agenda", "cue.json"));
    EXPECT_EQ(failure([&] { w.updateCue(changed); }), WorkspaceError::cueNotFound("agenda"));
}

TEST_F(CueStore, SetScale) {
    w.writeCue(record("agenda", 10, 20), html(), std::nullopt);
    w.recordSize("agenda", 400, 300);
    // A position left out keeps its value, so y stays 20 while x moves to 30. The measured size is
    // dropped, since it belongs to the old scale.
    w.setScale("agenda", 1.5, 30, std::nullopt);
    auto stored = *w.cue("agenda");
    EXPECT_EQ(stored.scale, 1.5);
    EXPECT_EQ(stored.x, 30);
    EXPECT_EQ(stored.y, 20);
    EXPECT_FALSE(stored.width);
    // Scale 1 is the default and is stored as no scale, so the key disappears from the file. The
    // new y is clamped to 1080.
    w.setScale("agenda", 1, std::nullopt, 5000);
    stored = *w.cue("agenda");
    EXPECT_FALSE(stored.scale);
    EXPECT_EQ(stored.y, 1080);
    EXPECT_EQ(slurp(file("agenda", "cue.json")).find("scale"), std::string::npos);
    // 0.2 is refused as a number, before the content matters. 0.5 below is an allowed scale that
    // fails for this html, so the two errors have to stay distinct.
    EXPECT_EQ(failure([&] { w.setScale("agenda", 0.2, std::nullopt, std::nullopt); }),
              WorkspaceError::badScale(0.2));
    // Below the type floor at the new scale.
    EXPECT_EQ(failure([&] { w.setScale("agenda", 0.5, std::nullopt, std::nullopt); })->kind(),
              WorkspaceError::Case::typeUnderFloor);
    // Checking the type floor needs the html, so a cue that has lost it counts as not found
    // although "cue.json" is still there.
    fs::remove(file("agenda", "cue.html"));
    EXPECT_EQ(failure([&] { w.setScale("agenda", 2, std::nullopt, std::nullopt); }),
              WorkspaceError::cueNotFound("agenda"));
}

TEST_F(CueStore, WriteAndEditHTMLKeepTheMeasuredSize) {
    w.writeCue(record("agenda"), html("one two one"), std::nullopt);
    w.recordSize("agenda", 400, 300);
    clock.advance(std::chrono::seconds(1));
    w.writeCueHTML("agenda", html("one two"));
    auto stored = *w.cue("agenda");
    // New html keeps the last measured size but does get a new updatedAt.
    EXPECT_EQ(stored.width, 400);
    EXPECT_EQ(stored.updatedAt, clock.now());
    EXPECT_EQ(failure([&] { w.writeCueHTML("agenda", "<style>#cue-x p{}</style>"); })->kind(),
              WorkspaceError::Case::wrongScope);

    w.writeCueHTML("agenda", html("one two one one"));
    struct Case {
        const char* old;
        std::optional<WorkspaceError> error;
    };
    // An edit needs exactly one match. "one" occurs three times and is refused with that count; an
    // empty search text counts as not found, and so does "TWO", because case matters.
    const Case cases[] = {
        {"one", WorkspaceError::editAmbiguous(3)},
        {"", WorkspaceError::editNotFound()},
        {"three", WorkspaceError::editNotFound()},
        {"TWO", WorkspaceError::editNotFound()},
        {"two", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.old);
        EXPECT_EQ(failure([&] { w.editCueHTML("agenda", c.old, "2"); }), c.error);
    }
    // Only the last edit went through; the refused ones before it changed nothing.
    EXPECT_EQ(w.cueHTML("agenda"), html("one 2 one one"));
    // Non-overlapping matches: "aaaa" holds "aa" twice.
    w.writeCueHTML("agenda", html("aaaa"));
    EXPECT_EQ(failure([&] { w.editCueHTML("agenda", "aa", "b"); }),
              WorkspaceError::editAmbiguous(2));
    // The edited html is validated like any other.
    EXPECT_EQ(failure([&] { w.editCueHTML("agenda", "32px", "12px"); })->kind(),
              WorkspaceError::Case::typeUnderFloor);
}

TEST_F(CueStore, DeleteRefusesCuesOnDecks) {
    w.writeCue(record("agenda"), html(), std::nullopt);
    w.writeCue(record("other"), html(), std::nullopt);
    // Stores a small deck with the given slides; the JSON is put together from text, so the name
    // must not need escaping.
    const auto deckWith = [&](const std::string& id, const std::string& name,
                              const std::string& slides) {
        w.writeDeck(Deck::fromContent(
            id, JSONValue::parse(R"({"name": ")" + name + R"(", "slides": )" + slides + "}"),
            created, created));
    };
    deckWith("q3", "Q3", R"([{"cues": [{"id": "agenda"}]}])");
    // Naming the cue as a slide's original is a use as well and blocks the deletion like a place
    // among the slide's cues.
    deckWith("board", "Board", R"([{"original": "agenda"}])");
    const auto e = failure([&] { w.deleteCue("agenda"); });
    ASSERT_TRUE(e);
    // Both decks are named in one error, Board before Q3, although q3 was written first.
    EXPECT_EQ(*e, WorkspaceError::cueInUse("agenda", {"Board", "Q3"}));
    EXPECT_EQ(e->errorDescription(),
              "agenda is on the decks Board and Q3. Take it out of those decks first.");
    EXPECT_TRUE(w.cue("agenda"));
    w.deleteCue("other");
    EXPECT_FALSE(fs::exists(w.cuesURL() / "other"));
    EXPECT_EQ(failure([&] { w.deleteCue("other"); }), WorkspaceError::cueNotFound("other"));
}

// Deleting goes through descriptors: a link inside is removed, never what it points at, and
// a "cues" swapped for a link to another folder after the check (a second process swaps them
// as fast as it can) never has that folder's contents removed.
TEST_F(CueStore, DeletingNeverRemovesWhatALinkPointsAt) {
    const fs::path outside = folder / "outside";
    fs::create_directories(outside / "kept");
    spit(outside / "kept" / "precious.txt", "precious");
    w.writeCue(record("agenda"), html(), std::nullopt);
    // A link to a folder, a link to a file and a link one level further down in "files" cover the
    // places where a recursive delete could step outside.
    fs::create_directory_symlink(outside / "kept", w.cueFolderURL("agenda") / "pictures");
    fs::create_symlink(outside / "kept" / "precious.txt", w.cueFolderURL("agenda") / "note.txt");
    fs::create_directories(w.filesURL() / "album" / "inner");
    fs::create_directory_symlink(outside / "kept", w.filesURL() / "album" / "inner" / "more");
    w.deleteCue("agenda");
    w.deleteFile("album");
    // symlink_status looks at the entry itself. A plain exists would follow a leftover link and
    // could report it as gone when its target is missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.cueFolderURL("agenda"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.filesURL() / "album")));
    EXPECT_EQ(slurp(outside / "kept" / "precious.txt"), "precious");

    // The outside folder has an "agenda" of its own, so a delete that followed the swapped link
    // would find something to remove.
    fs::create_directories(outside / "agenda");
    spit(outside / "agenda" / "cue.json", "{}");
    spit(outside / "agenda" / "precious.txt", "precious");
    fs::create_directory_symlink(outside, w.root() / ".swap");
    int deleted = 0;
    {
        testing::EntrySwapper swapper(w.root(), "cues", ".swap");
        ASSERT_TRUE(swapper.swapping());
        // On a loaded machine the swapping process can be off its core, the link in place,
        // for all of the first rounds: they go on until a delete has gone through as well.
        for (int i = 0; i < 400 || (deleted == 0 && i < 40000); ++i) {
            // Writing and deleting can both run into the link, and being refused is a correct
            // outcome. What counts is that the outside folder stays intact.
            try {
                w.writeCue(record("agenda"), html(), std::nullopt);
                w.deleteCue("agenda");
                ++deleted;
            } catch (const std::exception&) {
                // Refused while "cues" was the link.
            }
            ASSERT_EQ(slurp(outside / "agenda" / "precious.txt"), "precious") << "round " << i;
            // The writer produces a full record, never "{}", so this also catches a write that
            // went through the link.
            ASSERT_EQ(slurp(outside / "agenda" / "cue.json"), "{}") << "round " << i;
        }
    }
    // Without one delete that succeeded, a run in which everything was refused would pass and
    // prove nothing about deleting.
    EXPECT_GT(deleted, 0);
}

// A copy's id is the original without its trailing number, plus the first number from 2 up that no
// cue, no entry in the avoid set and no history folder uses.
TEST_F(CueStore, CopyID) {
    w.writeCue(record("agenda-2"), html(), std::nullopt);
    // An id may have 48 characters, so the base is cut to 46 to leave room for "-2".
    const std::string long48(48, 'a');
    std::string dashed(45, 'b');
    dashed += "-cc";  // its first 46 characters end in "-"
    // History folders are named with digits, a hyphen and the id, so this one takes "plan-4". The
    // next two, "plan-5x" and one with a prefix that is no number, must not take "plan-5".
    fs::create_directories(w.historyURL() / "1767225600000-plan-4");
    fs::create_directories(w.historyURL() / "1767225600000-plan-5x");
    fs::create_directories(w.historyURL() / "v1-plan-5");
    struct Case {
        std::string id;
        std::set<std::string> avoiding;
        std::string expected;
    };
    // "plan" passes 2 and 3 in the avoid set and 4 in the history, giving "plan-5". "q3-2024"
    // loses its number and becomes "q3-2". "-12" is kept whole, since removing the number would
    // leave nothing. The dashed id drops the hyphen its cut ends in, so no double hyphen appears.
    const Case cases[] = {
        {"notes", {}, "notes-2"},
        {"agenda", {}, "agenda-3"},
        {"agenda-2", {}, "agenda-3"},
        {"q3-2024", {}, "q3-2"},
        {long48, {}, std::string(46, 'a') + "-2"},
        {dashed, {}, std::string(45, 'b') + "-2"},
        {"plan", {"plan-2", "plan-3"}, "plan-5"},
        {"-12", {}, "-12-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(w.copyID(c.id, c.avoiding), c.expected);
    }
}

TEST_F(CueStore, RecordSizeChangesOnlyTheSize) {
    w.recordSize("nothing", 5, 5);
    EXPECT_FALSE(fs::exists(w.cuesURL() / "nothing"));
    w.writeCue(record("agenda"), html(), std::nullopt);
    auto before = *w.cue("agenda");
    // Time passes before the size is recorded, so a changed updatedAt would make the final
    // comparison fail.
    clock.advance(std::chrono::hours(1));
    w.recordSize("agenda", 640, 360);
    auto after = *w.cue("agenda");
    EXPECT_EQ(after.width, 640);
    EXPECT_EQ(after.height, 360);
    // With the size taken out again the records have to be equal in every field that comparison
    // covers.
    after.width.reset();
    after.height.reset();
    EXPECT_EQ(after, before);
}

TEST_F(CueStore, ConcurrentWritersAndADeleterLeaveAConsistentTree) {
    constexpr int rounds = 60;
    // These cues exist before the threads start, so the deleter never has to wait for one and any
    // failure it meets is a real one.
    for (int i = 0; i < rounds; ++i) {
        w.writeCue(record("old-" + std::to_string(i)), html(), std::nullopt);
    }
    // Counted by three threads, hence atomic. It is read after they have been joined.
    std::atomic<int> unexpected{0};
    auto writer = [&](const std::string& id) {
        auto live = record(id);
        live.liveTask = "count";
        for (int i = 0; i < rounds; ++i) {
            try {
                const std::string n = std::to_string(i);
                // The baseline gets n and the progress below gets -n, so the final check can tell
                // which of the two calls wrote which file.
                w.writeCue(live, html(id + " " + n), JSONValue::parse(R"({"n": )" + n + "}"));
                w.writeCueProgress(id, JSONValue::parse(R"({"n": -)" + n + "}"));
                // Has to come last in the round, because writeCue clears the size.
                w.recordSize(id, 100 + i, 50);
            } catch (...) {
                // An exception leaving a thread's function would end the whole process, so
                // failures are counted here and judged afterwards.
                ++unexpected;
            }
        }
    };
    std::thread a(writer, "alpha");
    std::thread b(writer, "beta");
    std::thread deleter([&] {
        for (int i = 0; i < rounds; ++i) {
            try {
                w.deleteCue("old-" + std::to_string(i));
            } catch (...) {
                ++unexpected;
            }
        }
    });
    // The threads use locals of this test by reference, so they have to be joined before the tree
    // is read and before the test returns.
    a.join();
    b.join();
    deleter.join();
    EXPECT_EQ(unexpected, 0);

    std::vector<std::string> ids;
    for (const auto& r : w.cues()) {
        ids.push_back(r.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "beta"}));
    for (const std::string id : {"alpha", "beta"}) {
        SCOPED_TRACE(id);
        // With 60 rounds the last n is 59: the html ends in 59, the data holds -59, the baseline
        // 59, and the width is 159.
        const auto last = std::to_string(rounds - 1);
        EXPECT_EQ(w.cueHTML(id), html(id + " " + last));
        EXPECT_EQ(w.cueData(id), JSONValue::parse(R"({"n": -)" + last + "}"));
        EXPECT_EQ(w.cueBaseline(id), JSONValue::parse(R"({"n": )" + last + "}"));
        EXPECT_EQ(w.cue(id)->width, 100 + rounds - 1);
        // No temporary file is left behind.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(w.cuesURL() / id)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (std::vector<std::string>{"baseline.json", "cue.html", "cue.json", "data.json"}));
    }
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(w.cuesURL())) {
        folders.push_back(entry.path().filename().string());
    }
    std::sort(folders.begin(), folders.end());
    // The folder listing also shows entries that cues() would skip, so a half-deleted "old-"
    // folder cannot hide.
    EXPECT_EQ(folders, (std::vector<std::string>{"alpha", "beta"}));
}

}  // namespace
}  // namespace dorediz::agent
