/*
 * Checks the undo side of a workspace: taking snapshots of cues, decks, styles and files,
 * restoring or withdrawing them through tokens, listing old versions, and taking in cue changes
 * from another device. Each test starts from the History fixture, which prepares a fresh workspace
 * in a temporary folder with a clock that moves only when told. A typical test writes something,
 * takes a snapshot, changes or deletes the thing, restores the token and compares the folder trees
 * byte by byte. Snapshot folders are named after the clock in milliseconds, so most expected ids
 * and orders below follow from how the test moves the clock.
 */
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/Workspace.h"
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

// The parsed date is taken out without a check when the program loads, before any test runs, so
// the text has to stay a valid date.
const CueRecord::Date created = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");

// Snapshot ids start with this number, so it also serves to compare a version's replacedAt with
// the id it came from.
std::int64_t millis(platform::Clock::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Both dates are `created`, so a test can tell a date that was kept from one taken from the clock.
CueRecord record(const std::string& id, std::int64_t x = 64, std::int64_t y = 144) {
    return CueRecord(id, "Card " + id, "summary", x, y, true, std::nullopt, std::nullopt, created,
                     created);
}

std::string html(const std::string& text) {
    return "<h1 style=\"font-size:32px\">" + text + "</h1>";
}

// Every file below `folder` with its bytes, to compare whole trees.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    // With the error code forms, a folder that is missing gives an empty map instead of an
    // exception, and a failing step ends the walk.
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = fs::relative(it->path(), folder).string();
        // A folder gets a marker instead of bytes, so an empty folder that appears or vanishes
        // also makes two trees differ. The file check follows links, so a link to a file is
        // compared by its target's bytes.
        out[name] = it->is_regular_file() ? slurp(it->path()) : "<folder>";
    }
    return out;
}

// Fixture for the history tests; gtest builds a new one for each test, so no snapshot or clock
// change carries over.
class History : public ::testing::Test {
  protected:
    // `w` is made from `folder` and `clock`, which works only because both are declared before it:
    // members are built in the order of declaration, not in the order written here.
    History() : w(folder.path() / "workspace", clock) { w.prepare(); }

    // Passes no data, so tests that need live data and a baseline call writeCue with a third
    // argument or write the data afterwards.
    void cue(const std::string& id, const std::string& text = "Agenda") {
        w.writeCue(record(id), html(text), std::nullopt);
    }
    Deck deck(const std::string& id, const std::string& json) {
        return Deck::fromContent(id, JSONValue::parse(json), created, created);
    }
    // Lists the raw folder, hidden entries and plain files included, where snapshotIDs gives real
    // sub-folders only. Sorting is by text, so names with a leading dot come first, and the last
    // name is the newest snapshot as long as the numbers have equally many digits.
    std::vector<std::string> historyNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(w.historyURL())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The number an id should begin with if taken now; the offset covers ids pushed past the clock
    // by a newer entry.
    std::string stamp(std::int64_t offset = 0) const {
        return std::to_string(millis(clock.now()) + offset);
    }

    TestFolder folder;
    // Tests move this clock after `w` is built and expect the next ids to follow it.
    platform::ManualClock clock;
    Workspace w;
};

TEST_F(History, NumbersFollowTheClockAndNeverGoBack) {
    // With the history folder gone, the first snapshot has to create it again and has no earlier
    // number to stay above.
    fs::remove_all(w.historyURL());
    const UndoToken first = w.snapshotCue("agenda");
    EXPECT_EQ(first.id, stamp() + "-agenda");
    EXPECT_TRUE(fs::is_directory(w.historyURL()));

    // Same millisecond: the newest plus one.
    EXPECT_EQ(w.snapshotStyle().id, stamp(1) + ".style");
    // Clock set back an hour: still after the newest.
    clock.setNow(clock.now() - std::chrono::hours(1));
    // Call the starting time T. The style snapshot took T + 1, and stamp() now counts from T -
    // 3600000, so the offset of 3600000 + 2 means T + 2.
    EXPECT_EQ(w.snapshotDeck("pitch").id, stamp(3600 * 1000 + 2) + "-deck.pitch");
    // Any entry with a leading number counts, plain files too; hidden names, names without a
    // number and numbers too large for 64 bits do not.
    fs::create_directories(w.historyURL() / ".999999999999999-x");
    fs::create_directories(w.historyURL() / "notes");
    fs::create_directories(w.historyURL() / "99999999999999999999999-too-big");
    // Had one of the three folders counted, the number would jump; it moves on by just one, to T +
    // 3.
    EXPECT_EQ(w.snapshotCue("agenda").id, stamp(3600 * 1000 + 3) + "-agenda");
    spit(w.historyURL() / "99999999999999.old", "");
    // The highest number is now 99999999999999, so the next is one more and has 15 digits instead
    // of 14. The newest must be found by value: as text, the longer number would sort before the
    // shorter.
    EXPECT_EQ(w.snapshotCue("agenda").id, "100000000000000-agenda");
    // Both large entries must go, since either one would hold the numbering far above the clock.
    fs::remove_all(w.historyURL() / "99999999999999.old");
    fs::remove_all(w.historyURL() / "100000000000000-agenda");
    clock.advance(std::chrono::hours(24));
    // The highest number left is T + 3 while the clock stands at T + 23 hours, so the id is the
    // plain time again.
    EXPECT_EQ(w.snapshotCue("agenda").id, stamp() + "-agenda");
}

TEST_F(History, SixtyOneSnapshotsLeaveTheNewestSixty) {
    std::vector<UndoToken> tokens;
    // One snapshot more than the limit, each in its own millisecond, so tokens[0] is the oldest
    // and the one to be dropped.
    for (int i = 0; i < 61; ++i) {
        tokens.push_back(w.snapshotCue("agenda"));
        clock.advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(historyNames().size(), Workspace::historyLimit);
    EXPECT_FALSE(w.canRestore(tokens.front()));
    EXPECT_FALSE(fs::exists(w.historyURL() / tokens.front().id));
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        EXPECT_TRUE(w.canRestore(tokens[i])) << i;
    }
    // A token whose folder was dropped is reported as expired, the same error that a forged token
    // gets.
    EXPECT_EQ(failure([&] { w.restore(tokens.front()); }), WorkspaceError::snapshotExpired());

    // Keeping the oldest: the second-oldest goes instead.
    const UndoToken kept = w.snapshotCue("agenda", tokens[1].id);
    EXPECT_EQ(historyNames().size(), Workspace::historyLimit);
    EXPECT_TRUE(w.canRestore(tokens[1]));
    EXPECT_FALSE(w.canRestore(tokens[2]));
    EXPECT_TRUE(w.canRestore(kept));

    // A hidden entry sorts first and goes first; plain files count too.
    fs::create_directories(w.historyURL() / ".junk");
    spit(w.historyURL() / "zz-file", "x");
    // There are 62 entries before this snapshot and 63 with it, so three go in name order: .junk,
    // tokens[1] and tokens[3], as tokens[2] is already gone.
    w.snapshotStyle();
    const auto names = historyNames();
    EXPECT_EQ(names.size(), Workspace::historyLimit);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".junk"), 0);
    // Digits sort before letters, so this file is last in line even though it is no snapshot.
    EXPECT_EQ(std::count(names.begin(), names.end(), "zz-file"), 1);
    EXPECT_FALSE(w.canRestore(tokens[1]));  // kept once, not for good
    EXPECT_FALSE(w.canRestore(tokens[3]));
    EXPECT_TRUE(w.canRestore(tokens[4]));
}

TEST_F(History, CueTokenPutsEveryFileBackOrRemovesTheCue) {
    cue("agenda", "Before");
    w.writeCueData("agenda", JSONValue::Object{{"done", 1}});
    // A file the workspace does not know must also be saved and come back, since the snapshot
    // covers the folder and not a fixed list of names.
    spit(w.cuesURL() / "agenda" / "note.txt", "extra");
    const auto before = tree(w.cueFolderURL("agenda"));
    const UndoToken token = w.snapshotCue("agenda");
    // The values in braces are the id, cue id, deck id, whether the thing existed, and the style
    // mark. The id is taken from the token itself because only the other fields are under test
    // here.
    EXPECT_EQ(token, (UndoToken{token.id, "agenda", std::nullopt, true, false}));
    EXPECT_EQ(tree(w.historyURL() / token.id), before);

    // The two writes touch different files, so a restore that brought back only the page would
    // fail the comparison.
    w.writeCueHTML("agenda", html("After"));
    w.writeCueProgress("agenda", JSONValue::Object{{"done", 2}});
    w.restore(token);
    EXPECT_EQ(tree(w.cueFolderURL("agenda")), before);

    // Here the folder itself is missing, so the restore has to create it rather than replace files
    // in it.
    w.deleteCue("agenda");
    w.restore(token);  // the same token again: snapshots stay after a restore
    EXPECT_EQ(tree(w.cueFolderURL("agenda")), before);
    EXPECT_TRUE(w.canRestore(token));

    // Withdrawn: the change is taken back and the token is spent.
    w.writeCueHTML("agenda", html("Later"));
    // Withdrawing restores like restore() but then removes the snapshot, which is why the second
    // restore and the second withdraw below both report it as expired.
    w.withdraw(token);
    EXPECT_EQ(tree(w.cueFolderURL("agenda")), before);
    EXPECT_FALSE(w.canRestore(token));
    EXPECT_EQ(failure([&] { w.restore(token); }), WorkspaceError::snapshotExpired());
    EXPECT_EQ(failure([&] { w.withdraw(token); }), WorkspaceError::snapshotExpired());
    EXPECT_FALSE(w.snapshotIDs().count(token.id));

    // A snapshot of a cue that did not exist is empty; restoring it removes the cue.
    const UndoToken none = w.snapshotCue("fresh");
    // `existed` is what tells an empty snapshot, whose restore deletes, from a full one, whose
    // restore writes files back.
    EXPECT_FALSE(none.existed);
    EXPECT_TRUE(fs::is_empty(w.historyURL() / none.id));
    cue("fresh");
    w.restore(none);
    EXPECT_FALSE(fs::exists(w.cuesURL() / "fresh"));
    // Removing one cue must leave its neighbours in the cues folder alone.
    EXPECT_TRUE(w.cue("agenda"));
    w.restore(none);  // nothing to remove: no error
}

TEST_F(History, ACueWhoseRecordDoesNotReadIsKeptBySnapshotsNotTakenForNone) {
    cue("agenda");
    // JSON cut off in the middle, so the cue folder is there but its record cannot be decoded.
    spit(w.cuesURL() / "agenda" / "cue.json", "{\"id\": \"agenda\", \"name\": ");
    const auto before = tree(w.cueFolderURL("agenda"));
    const UndoToken token = w.snapshotCue("agenda");
    // If an unreadable record counted as no cue, the snapshot would be empty and restoring it
    // would delete the user's files instead of bringing them back.
    EXPECT_TRUE(token.existed);
    EXPECT_EQ(tree(w.historyURL() / token.id), before);

    // Replaced as if new, the folder and all it held come back with the undo.
    w.writeCue(record("agenda"), html("New"), std::nullopt);
    ASSERT_TRUE(w.canRestore(token));
    w.restore(token);
    EXPECT_EQ(tree(w.cueFolderURL("agenda")), before);

    const auto versions = w.versions("agenda");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_TRUE(versions[0].token.existed);
    // The version is still listed and can be restored; it only has no record to show.
    EXPECT_FALSE(versions[0].record);
    EXPECT_TRUE(w.canRestore(versions[0].token));
}

TEST_F(History, ForgedTokensAreRefusedWithNothingDeleted) {
    cue("agenda");
    cue("other");
    // Real snapshots of every kind used below. Most rows borrow one of their ids, so the folder
    // exists and it is the other fields that must get the token refused.
    const UndoToken agenda = w.snapshotCue("agenda");
    // No cue named ghost exists, so this snapshot is empty. Restoring an empty snapshot deletes
    // its target, which makes a wrong cue or deck id on it the case to watch.
    const UndoToken missing = w.snapshotCue("ghost");
    const UndoToken deckToken = w.snapshotDeck("pitch");
    const UndoToken style = w.snapshotStyle();
    fs::create_directories(folder.path() / "x");
    spit(folder.path() / "x" / "keep.txt", "outside");
    // Only the number of the ghost id, used to build a deck id that ends right after its prefix.
    const std::string stamped = missing.id.substr(0, missing.id.find('-'));

    // Each row changes one thing about a token that would otherwise pass, or puts a path in place
    // of a name; `why` shows up in the failure message.
    const struct {
        const char* why;
        UndoToken token;
    } forged[] = {
        {"empty id", {"", "agenda", std::nullopt, false, false}},
        {"dot id", {".", "agenda", std::nullopt, false, false}},
        {"dot-dot id", {"..", "agenda", std::nullopt, false, false}},
        {"slash in id", {"a/b", "agenda", std::nullopt, false, false}},
        {"backslash in id", {"a\\b", "agenda", std::nullopt, false, false}},
        {"empty cue id (the whole cues folder)", {missing.id, "", std::nullopt, false, false}},
        {"escaping cue id", {missing.id, "../x", std::nullopt, false, false}},
        {"cue id that is no cue id", {missing.id, "Agenda", std::nullopt, false, false}},
        {"another cue's snapshot", {missing.id, "other", std::nullopt, false, false}},
        {"full snapshot claimed empty", {agenda.id, "agenda", std::nullopt, false, false}},
        {"empty snapshot claimed full", {missing.id, "ghost", std::nullopt, true, false}},
        {"deck snapshot as a cue", {deckToken.id, "pitch", std::nullopt, false, false}},
        {"style snapshot as a cue", {style.id, ".style", std::nullopt, false, false}},
        {"escaping deck id", {deckToken.id, "", std::string("../state"), false, false}},
        {"empty deck id", {stamped + "-deck.", "", std::string(""), false, false}},
        {"deck token with a cue id", {deckToken.id, "agenda", std::string("pitch"), false, false}},
        {"cue snapshot as a deck", {agenda.id, "", std::string("agenda"), true, false}},
        {"cue snapshot as the style", {agenda.id, ".style", std::nullopt, false, true}},
        {"escaping style id", {"../workspace", ".style", std::nullopt, false, true}},
    };
    const auto cuesBefore = tree(w.cuesURL());
    // Covers the whole temporary folder, so a change to the history, the decks or the file outside
    // the workspace is noticed as well as one to the cues.
    const auto rootBefore = tree(folder.path());
    for (const auto& [why, token] : forged) {
        SCOPED_TRACE(why);
        EXPECT_FALSE(w.canRestore(token));
        EXPECT_EQ(failure([&] { w.restore(token); }), WorkspaceError::snapshotExpired());
        EXPECT_EQ(failure([&] { w.withdraw(token); }), WorkspaceError::snapshotExpired());
        // Compared inside the loop, so a change is reported with the row that caused it. It also
        // shows that a refused withdraw leaves the borrowed snapshot in place.
        EXPECT_EQ(tree(folder.path()), rootBefore);
    }
    EXPECT_EQ(tree(w.cuesURL()), cuesBefore);
    // Genuine tokens still restore.
    for (const UndoToken& token : {agenda, missing, deckToken, style}) {
        EXPECT_TRUE(w.canRestore(token)) << token.id;
    }

    // Snapshots refuse ids that would name a path outside their folder.
    EXPECT_EQ(failure([&] { w.snapshotCue("../x"); }), WorkspaceError::invalidID("../x"));
    EXPECT_EQ(failure([&] { w.snapshotCue(""); }), WorkspaceError::invalidID(""));
    EXPECT_EQ(failure([&] { w.snapshotDeck("a/b"); }), WorkspaceError::invalidDeckID("a/b"));
}

TEST_F(History, DeckTokensAndTheSlideOnCamera) {
    cue("title");
    cue("chart");
    cue("end");
    w.writeDeck(deck("pitch", R"({"name": "Pitch", "slides": [
        {"cues": [{"id": "title"}]}, {"cues": [{"id": "chart"}]}]})"));
    const std::string original = slurp(w.deckFileURL("pitch"));
    const UndoToken token = w.snapshotDeck("pitch");
    EXPECT_EQ(token, (UndoToken{token.id, "", std::string("pitch"), true, false}));
    // A deck is a single file, so its snapshot holds it under the fixed name deck.json, whatever
    // the deck's id.
    EXPECT_EQ(slurp(w.historyURL() / token.id / "deck.json"), original);

    // Slide 1 keeps its cards through the restore: it stays on camera.
    w.writeDeck(deck("pitch", R"({"name": "Pitch 2", "slides": [
        {"cues": [{"id": "title"}]}, {"cues": [{"id": "end"}]}]})"));
    // Slides count from 0 in the code, so this shows slide 1. Going back to the original changes
    // the name and the second slide, but slide 1 holds the card title in both.
    w.showSlide(0, *w.deck("pitch"));
    w.restore(token);
    EXPECT_EQ(slurp(w.deckFileURL("pitch")), original);
    EXPECT_TRUE(w.slide());

    // Slide 2 changes cards: it comes off camera.
    w.writeDeck(deck("pitch", R"({"name": "Pitch", "slides": [
        {"cues": [{"id": "title"}]}, {"cues": [{"id": "end"}]}]})"));
    // Index 1 is the second slide, which shows the card end. The restored deck has chart there, so
    // what is on camera would no longer match the deck.
    w.showSlide(1, *w.deck("pitch"));
    w.restore(token);
    // Off camera means that the slide document is gone, not that it is emptied.
    EXPECT_FALSE(fs::exists(w.slideURL()));

    // A deck that did not exist: restoring removes its file and the slide it showed.
    const UndoToken none = w.snapshotDeck("demo");
    EXPECT_FALSE(none.existed);
    EXPECT_TRUE(fs::is_empty(w.historyURL() / none.id));
    w.writeDeck(deck("demo", R"({"name": "Demo", "slides": [{"cues": [{"id": "end"}]}]})"));
    w.showSlide(0, *w.deck("demo"));
    w.restore(none);
    EXPECT_FALSE(w.deck("demo"));
    EXPECT_FALSE(fs::exists(w.slideURL()));
    EXPECT_TRUE(w.deck("pitch"));

    // An unreadable slide document does not stop the restore.
    spit(w.slideURL(), "{not json");
    w.writeDeck(deck("pitch", R"({"name": "Other"})"));
    w.restore(token);
    EXPECT_EQ(slurp(w.deckFileURL("pitch")), original);
}

TEST_F(History, StyleTokensAndSavedStyles) {
    // With no style file and a theme using the old variable names, the snapshot has to fill in a
    // default text and the listing has to rename the variables.
    fs::remove(w.styleURL());
    spit(w.themeURL(), ":root { --accent: #ff0000; --font: Inter; }");
    const UndoToken old = w.snapshotStyle();
    EXPECT_EQ(old, UndoToken::styleSnapshot(old.id));
    // A missing style text is saved as the default base, so every style snapshot taken here has a
    // style.md, which a restore requires.
    EXPECT_EQ(slurp(w.historyURL() / old.id / "style.md"), "base: glass\n");
    clock.advance(std::chrono::seconds(5));

    w.writeStyle("Intro\nbase: sleek\n", ":root { --brand-accent: #00ff00; }");
    // Saves the sleek style just before the cream one replaces it. Cream itself is not in the list
    // below, as it is live and was not saved.
    const UndoToken dark = w.snapshotStyle();
    w.writeStyle("base: cream\n", "");

    const auto saved = w.styleVersions();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].token, dark);
    // The text says sleek but the listing gives dark: the base is reported by the name it stands
    // for, and the line is found even though it is not the first.
    EXPECT_EQ(saved[0].base, "dark");
    EXPECT_EQ(saved[0].theme, ":root { --brand-accent: #00ff00; }");
    EXPECT_EQ(saved[1].base, "glass");
    // The old --accent and --font come out as --brand-accent and --brand-font, one to a line,
    // while the theme that already had the brand form above keeps its exact text.
    EXPECT_EQ(saved[1].theme, ":root {\n  --brand-accent: #ff0000;\n  --brand-font: Inter;\n}\n");
    // The time is read back from the number in the id, so it needs no file of its own.
    EXPECT_EQ(millis(saved[1].replacedAt), std::stoll(old.id));

    // A restore writes the old theme in the brand form and the style text unchecked.
    w.restore(old);
    EXPECT_EQ(slurp(w.styleURL()), "base: glass\n");
    EXPECT_EQ(slurp(w.themeURL()), saved[1].theme);
    spit(w.historyURL() / dark.id / "style.md", "base: neon\n");
    // The base neon was put straight into the snapshot; the restore copies it as it is, so an old
    // text is not lost because its base is unknown.
    w.restore(dark);
    EXPECT_EQ(slurp(w.styleURL()), "base: neon\n");

    // Without its style text the snapshot is gone.
    fs::remove(w.historyURL() / dark.id / "style.md");
    EXPECT_FALSE(w.canRestore(dark));
    EXPECT_EQ(failure([&] { w.restore(dark); }), WorkspaceError::snapshotExpired());
    // These two bytes are not valid UTF-8, so the text cannot be read and counts as missing.
    spit(w.historyURL() / old.id / "style.md", "\xff\xfe");
    EXPECT_EQ(failure([&] { w.restore(old); }), WorkspaceError::snapshotExpired());
    // One snapshot has no style text and the other an unreadable one, so the list leaves out both
    // instead of failing.
    EXPECT_TRUE(w.styleVersions().empty());
}

TEST_F(History, FileTokensPutTheBytesBackAndForgedOnesAreRefused) {
    w.writeFile("logo.png", "old bytes");
    const UndoToken token = w.snapshotFile("logo.png");
    EXPECT_TRUE(token.isFile());
    EXPECT_FALSE(token.isCue());
    EXPECT_EQ(token.file, "logo.png");
    EXPECT_TRUE(token.existed);
    // The token must keep its file name when written as JSON and read back, or an undo taken from
    // the log would have no target.
    EXPECT_EQ(UndoToken::fromJSON(token.json()), token) << "it survives the log";
    w.writeFile("logo.png", "new bytes");
    w.restore(token);
    EXPECT_EQ(slurp(w.filesURL() / "logo.png"), "old bytes");

    // A file that did not exist: restoring removes it.
    const UndoToken none = w.snapshotFile("notes.txt");
    EXPECT_FALSE(none.existed);
    w.writeFile("notes.txt", "later");
    w.restore(none);
    EXPECT_FALSE(fs::exists(w.filesURL() / "notes.txt"));

    cue("agenda");
    const UndoToken agenda = w.snapshotCue("agenda");
    // Takes the token by value, so the genuine tokens are not changed by making wrong ones from
    // them.
    const auto forged = [](UndoToken t, std::optional<std::string> file, bool existed) {
        t.file = std::move(file);
        t.existed = existed;
        return t;
    };
    const struct {
        const char* why;
        UndoToken token;
    } cases[] = {
        {"escaping file name", forged(token, std::string("../state.json"), true)},
        {"another file's snapshot", forged(token, std::string("other.png"), true)},
        {"hidden file name", forged(token, std::string(".logo.png"), true)},
        {"full snapshot claimed empty", forged(token, std::string("logo.png"), false)},
        {"empty snapshot claimed full", forged(none, std::string("notes.txt"), true)},
        {"cue snapshot as a file", forged(agenda, std::string("agenda"), true)},
    };
    // Restoring is tried on each row with the live logo.png present, so a row that got through
    // would change or delete something this tree contains.
    const auto before = tree(folder.path());
    for (const auto& [why, t] : cases) {
        SCOPED_TRACE(why);
        EXPECT_FALSE(w.canRestore(t));
        EXPECT_EQ(failure([&] { w.restore(t); }), WorkspaceError::snapshotExpired());
        EXPECT_EQ(tree(folder.path()), before);
    }
    EXPECT_EQ(failure([&] { w.snapshotFile("a/b"); }), WorkspaceError::invalidFileName("a/b"));
}

TEST_F(History, VersionsOfOneCue) {
    cue("b", "One");
    const UndoToken first = w.snapshotCue("b");
    clock.advance(std::chrono::seconds(2));
    w.writeCueHTML("b", html("Two"));
    const UndoToken second = w.snapshotCue("b");
    // The id of this snapshot also ends in -b, as the one for cue b does, so matching the ending
    // alone would list it for the wrong cue. The deck snapshot below tests the same for decks.
    cue("a-b");
    w.snapshotCue("a-b");
    w.snapshotDeck("b");
    const UndoToken gone = w.snapshotCue("zz");  // ends differently
    (void)gone;
    fs::remove_all(w.cuesURL() / "b");
    // The folder is gone by now, so this version stands for the time when the cue did not exist.
    const UndoToken empty = w.snapshotCue("b");
    spit(w.historyURL() / "x-b", "");  // front part is no number

    const auto list = w.versions("b");
    // Seven entries lie in the history, and only the two full snapshots of b and the empty one
    // belong to the cue.
    ASSERT_EQ(list.size(), 3u);
    // The newest comes first: the empty snapshot, then the page Two, then the page One, taken two
    // seconds earlier.
    EXPECT_EQ(list[0].token, (UndoToken{empty.id, "b", std::nullopt, false, false}));
    EXPECT_FALSE(list[0].record);
    EXPECT_EQ(list[1].token, second);
    EXPECT_EQ(list[2].token, first);
    EXPECT_EQ(list[2].record, w.decodeRecord(slurp(w.historyURL() / first.id / "cue.json")));
    EXPECT_EQ(millis(list[2].replacedAt), std::stoll(first.id));
    EXPECT_GT(list[1].replacedAt, list[2].replacedAt);
    // An id that cannot name a cue gives an empty list here, where taking a snapshot with it would
    // throw.
    EXPECT_TRUE(w.versions("../b").empty());

    // A history folder that is not there reads as no history, not as an error.
    fs::remove_all(w.historyURL());
    EXPECT_TRUE(w.versions("b").empty());
    EXPECT_TRUE(w.styleVersions().empty());
    EXPECT_TRUE(w.snapshotIDs().empty());
}

TEST_F(History, SnapshotIdsAreTheSubFolders) {
    const UndoToken a = w.snapshotCue("agenda");
    const UndoToken s = w.snapshotStyle();
    fs::create_directories(w.historyURL() / ".hidden");
    spit(w.historyURL() / "123-file", "x");
    // A link to a folder passes a plain folder check, since that follows links; it must be left
    // out, as its content is not the history's own.
    fs::create_directory_symlink(w.cuesURL(), w.historyURL() / "456-link");
    EXPECT_EQ(w.snapshotIDs(), (std::set<std::string>{a.id, s.id}));
}

TEST_F(History, TokenJSON) {
    const UndoToken cueToken{"1-agenda", "agenda", std::nullopt, true, false};
    // The keys come out in alphabetical order. deckID and style appear only when set, while cueID
    // is written even when it is empty.
    EXPECT_EQ(cueToken.json().text(), R"({"cueID":"agenda","existed":true,"id":"1-agenda"})");
    const UndoToken deckToken{"2-deck.pitch", "", std::string("pitch"), false, false};
    EXPECT_EQ(deckToken.json().text(),
              R"({"cueID":"","deckID":"pitch","existed":false,"id":"2-deck.pitch"})");
    const UndoToken style = UndoToken::styleSnapshot("3.style");
    EXPECT_EQ(style.json().text(),
              R"({"cueID":".style","existed":false,"id":"3.style","style":true})");
    for (const UndoToken& token : {cueToken, deckToken, style}) {
        EXPECT_EQ(UndoToken::fromJSON(token.json()), token);
    }
    // Keys that are not known are ignored, and a null deckID reads the same as none, so this is a
    // plain cue token.
    EXPECT_EQ(UndoToken::fromJSON(JSONValue::parse(
                  R"({"id":"1-a","cueID":"a","existed":false,"extra":1,"deckID":null})")),
              (UndoToken{"1-a", "a", std::nullopt, false, false}));
    // In turn: no id, no cue id, no `existed`, an id that is a number, a style mark that is text,
    // and an array instead of an object. Reading gives no token rather than one with guessed
    // fields.
    for (const char* bad :
         {R"({"cueID":"a","existed":true})", R"({"id":"1-a","existed":true})",
          R"({"id":"1-a","cueID":"a"})", R"({"id":1,"cueID":"a","existed":true})",
          R"({"id":"1-a","cueID":"a","existed":true,"style":"yes"})", R"(["1-a"])"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(UndoToken::fromJSON(JSONValue::parse(bad)));
    }
}

TEST_F(History, SnapshotsTakenAtOnceKeepTheirOwnFolders) {
    cue("agenda");
    constexpr int threads = 8;
    constexpr int each = 5;
    // Given its full size before the threads start, so each thread appends only to its own inner
    // list and the outer one never moves.
    std::vector<std::vector<UndoToken>> taken(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs.
        workers.emplace_back([&, t] {
            // Copies of one workspace, as the chat agent, the layout sync and the cue sync hold.
            const Workspace mine = w;
            for (int i = 0; i < each; ++i) {
                taken[t].push_back(mine.snapshotCue("agenda"));
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::set<std::string> ids;
    for (const auto& list : taken) {
        for (const UndoToken& token : list) {
            ids.insert(token.id);
            EXPECT_TRUE(w.canRestore(token)) << token.id;
            // Shows that the folder holds the cue's page and was not merely created with the right
            // name.
            EXPECT_TRUE(fs::exists(w.historyURL() / token.id / "cue.html")) << token.id;
        }
    }
    // The clock stands still, so all 40 snapshots want the same millisecond and only stepping past
    // the newest keeps them apart. Two threads given the same number would leave fewer than 8 * 5
    // ids. As 40 is below the limit of 60, none is dropped.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(threads * each));
}

TEST_F(History, LinksInACueFolderAreCopiedNotFollowed) {
    cue("agenda");
    spit(folder.path() / "secret.txt", "private");
    fs::create_symlink(folder.path() / "secret.txt", w.cuesURL() / "agenda" / "link.txt");
    const UndoToken token = w.snapshotCue("agenda");
    const fs::path copied = w.historyURL() / token.id / "link.txt";
    // Were the link followed, the snapshot would hold a copy of a file from outside the workspace.
    EXPECT_TRUE(fs::is_symlink(copied));
    fs::remove_all(w.cuesURL() / "agenda");
    w.restore(token);
    EXPECT_TRUE(fs::is_symlink(w.cuesURL() / "agenda" / "link.txt"));
    EXPECT_EQ(slurp(folder.path() / "secret.txt"), "private");
}

// Which inode a path names, without following a link there.
ino_t inode(const fs::path& path) {
    struct stat info {};
    // lstat looks at the link itself, where stat would give the inode of its target. A path it
    // cannot read gives 0, so compare only names known to exist: two missing ones would look
    // shared.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(History, SnapshotsShareOnlyTheUnchangedCopiesOfTheCuesLastSnapshot) {
    w.writeCue(record("agenda"), html("Plan"), JSONValue::Object{{"step", 1}});
    cue("other");
    const UndoToken first = w.snapshotCue("agenda");
    const auto firstTree = tree(w.historyURL() / first.id);
    // Sharing has to look back to the last snapshot of the same cue, which is not the newest entry
    // in the history.
    w.snapshotCue("other");  // another cue's snapshot in between shares nothing
    // Replaces data.json and cue.json but leaves the page and the baseline as they were, so just
    // those two can be shared.
    w.writeCueProgress("agenda", JSONValue::Object{{"step", 2}});
    const UndoToken second = w.snapshotCue("agenda");
    const auto secondTree = tree(w.cueFolderURL("agenda"));
    EXPECT_EQ(tree(w.historyURL() / second.id), secondTree);

    const fs::path a = w.historyURL() / first.id;
    const fs::path b = w.historyURL() / second.id;
    for (const char* name : {"cue.html", "baseline.json"}) {
        SCOPED_TRACE(name);
        // The same inode under two names is one file with two hard links, so the unchanged content
        // takes space once.
        EXPECT_EQ(inode(a / name), inode(b / name));
    }
    for (const char* name : {"data.json", "cue.json"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(inode(a / name), inode(b / name));
    }
    // No saved copy is the live file: the user's editor may write that one in place.
    for (const auto& entry : fs::directory_iterator(w.cueFolderURL("agenda"))) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_NE(inode(entry.path()), inode(a / entry.path().filename()));
        EXPECT_NE(inode(entry.path()), inode(b / entry.path().filename()));
    }

    // Restored files are copies too: writing one in place changes no snapshot.
    w.restore(first);
    EXPECT_EQ(tree(w.cueFolderURL("agenda")), firstTree);
    spit(w.cueFolderURL("agenda") / "cue.html", html("Edited in place"));
    EXPECT_EQ(tree(a), firstTree);
    EXPECT_EQ(tree(b), secondTree);

    // The first snapshot gone, the second still holds every file.
    w.withdraw(first);
    // Removing a hard link only removes that name; the bytes stay as long as the second snapshot
    // still names them.
    EXPECT_EQ(tree(b), secondTree);
    w.restore(second);
    EXPECT_EQ(tree(w.cueFolderURL("agenda")), secondTree);

    // A saved copy that is a link is never shared, even with the same bytes behind it.
    spit(folder.path() / "outside.json", slurp(b / "baseline.json"));
    fs::remove(b / "baseline.json");
    fs::create_symlink(folder.path() / "outside.json", b / "baseline.json");
    // The cue's last snapshot is now the second, where the baseline is a link with equal bytes
    // behind it. Comparing content alone would take it for a match.
    const UndoToken third = w.snapshotCue("agenda");
    const fs::path c = w.historyURL() / third.id;
    EXPECT_FALSE(fs::is_symlink(c / "baseline.json"));
    EXPECT_NE(inode(c / "baseline.json"), inode(folder.path() / "outside.json"));
    EXPECT_EQ(slurp(c / "baseline.json"), slurp(w.cueFolderURL("agenda") / "baseline.json"));
    // Sharing is decided file by file: the baseline is copied afresh while the page is still
    // shared with the same snapshot.
    EXPECT_EQ(inode(c / "cue.html"), inode(b / "cue.html"));
}

TEST_F(History, AFullHistoryStillTakesEachSnapshotWhole) {
    w.writeCue(record("agenda"), html("Plan"), JSONValue::Object{{"step", 0}});
    spit(w.cuesURL() / "agenda" / "note.txt", "extra");
    cue("other", "Other");
    const UndoToken oldest = w.snapshotCue("agenda");
    // With the agenda's snapshot this makes 60 entries, a full history whose oldest entry is that
    // one.
    for (int i = 0; i < 59; ++i) {
        clock.advance(std::chrono::milliseconds(1));
        w.snapshotCue("other");
    }
    // The oldest entry is the agenda's only snapshot, the one its new snapshot shares with.
    w.writeCueProgress("agenda", JSONValue::Object{{"step", 1}});
    // This snapshot pushes out the very entry that it takes unchanged files from, so those files
    // must be linked or copied before the old one is gone.
    const UndoToken first = w.snapshotCue("agenda");
    EXPECT_FALSE(w.canRestore(oldest));
    EXPECT_EQ(tree(w.historyURL() / first.id), tree(w.cueFolderURL("agenda")));

    // A hidden folder with content sorts first and goes first; nothing of it stays.
    fs::create_directories(w.historyURL() / ".junk" / "deep");
    spit(w.historyURL() / ".junk" / "deep" / "file", "junk");
    spit(w.historyURL() / ".junk" / "cue.html", "junk");
    std::vector<UndoToken> tokens;
    for (int step = 2; step < 70; ++step) {
        SCOPED_TRACE(step);
        clock.advance(std::chrono::milliseconds(1));
        w.writeCueProgress("agenda", JSONValue::Object{{"step", step}});
        const auto before = tree(w.cueFolderURL("agenda"));
        // Every third step takes a snapshot of a cue that does not exist. Such a snapshot must be
        // empty even when room for it was made by dropping a full one.
        tokens.push_back(w.snapshotCue(step % 3 ? "agenda" : "gone"));
        // On the first round 61 entries are there already, .junk among them, so two have to go for
        // the count to come back to 60.
        EXPECT_EQ(historyNames().size(), Workspace::historyLimit);
        const std::map<std::string, std::string> none;
        EXPECT_EQ(tree(w.historyURL() / tokens.back().id), step % 3 ? before : none);
    }
    EXPECT_FALSE(fs::exists(w.historyURL() / ".junk"));
    // The 68 steps from 2 to 69 gave 68 tokens, of which the last 60 are still there: indexes 8 to
    // 67.
    for (std::size_t i = tokens.size() - Workspace::historyLimit; i < tokens.size(); ++i) {
        SCOPED_TRACE(i);
        const auto saved = tree(w.historyURL() / tokens[i].id);
        w.restore(tokens[i]);
        // Tokens of the missing cue restore to nothing, so there is no tree to compare; the call
        // only has to go through.
        if (tokens[i].existed) {
            EXPECT_EQ(tree(w.cueFolderURL("agenda")), saved);
        }
    }
}

TEST_F(History, AProgressWriteWithItsSnapshotKeepsTheReplacedFilesAsTheSnapshot) {
    w.writeCue(record("agenda"), html("Plan"), JSONValue::Object{{"step", 0}});
    const UndoToken earlier = w.snapshotCue("agenda");
    const auto before = tree(w.cueFolderURL("agenda"));
    // Noted before the write, to show afterwards that the old data file was moved into the
    // snapshot and not copied.
    const ino_t oldData = inode(w.cueFolderURL("agenda") / "data.json");
    std::vector<fs::path> unsynced;
    const UndoToken token =
        w.snapshotAndWriteCueProgress("agenda", JSONValue::Object{{"step", 1}}, unsynced);
    const fs::path saved = w.historyURL() / token.id;
    EXPECT_EQ(tree(saved), before);
    // Only the live data moves on; the baseline keeps step 0, as it does for a plain progress
    // write.
    EXPECT_EQ(w.cueData("agenda"), (JSONValue::Object{{"step", 1}}));
    EXPECT_EQ(w.cueBaseline("agenda"), (JSONValue::Object{{"step", 0}}));
    // The call hands back the folder it has not yet synced to disk, leaving that to its caller.
    EXPECT_EQ(unsynced, (std::vector<fs::path>{w.cueFolderURL("agenda")}));
    // The replaced data is the snapshot's own file; the unchanged ones are shared with the
    // cue's earlier snapshot; none is a name of a live file.
    EXPECT_EQ(inode(saved / "data.json"), oldData);
    EXPECT_EQ(inode(saved / "cue.html"), inode(w.historyURL() / earlier.id / "cue.html"));
    for (const auto& entry : fs::directory_iterator(w.cueFolderURL("agenda"))) {
        SCOPED_TRACE(entry.path().filename().string());
        // Data and record were replaced by new files, and the unchanged files in the snapshot must
        // be copies, so no name is shared with the live folder.
        EXPECT_NE(inode(entry.path()), inode(saved / entry.path().filename()));
    }
    w.restore(token);
    EXPECT_EQ(tree(w.cueFolderURL("agenda")), before);

    // Refusals come before the snapshot.
    const auto names = historyNames();
    EXPECT_EQ(failure([&] {
                  w.snapshotAndWriteCueProgress("agenda", JSONValue(JSONValue::Array{}), unsynced);
              }),
              WorkspaceError::dataNotObject());
    EXPECT_EQ(failure([&] {
                  w.snapshotAndWriteCueProgress("gone", JSONValue::Object{}, unsynced);
              }),
              WorkspaceError::cueNotFound("gone"));
    // A snapshot made for a refused write would use up a place and could push out the oldest one
    // for nothing.
    EXPECT_EQ(historyNames(), names);

    // A write that fails leaves the cue as it was and its snapshot whole, sharing no live file.
    fs::remove(w.cueFolderURL("agenda") / "data.json");
    // A folder with something in it at the data file's path keeps the new data from taking that
    // name, so the write fails after the snapshot was begun.
    fs::create_directories(w.cueFolderURL("agenda") / "data.json" / "in-the-way");
    const auto blocked = tree(w.cueFolderURL("agenda"));
    EXPECT_THROW(w.snapshotAndWriteCueProgress("agenda", JSONValue::Object{{"step", 2}}, unsynced),
                 fs::filesystem_error);
    EXPECT_EQ(tree(w.cueFolderURL("agenda")), blocked);
    const std::string newest = historyNames().back();
    // The snapshot has to hold the blocked folder as well, which shows it was completed although
    // the write was not.
    EXPECT_EQ(tree(w.historyURL() / newest), blocked);
    EXPECT_NE(inode(w.historyURL() / newest / "cue.json"),
              inode(w.cueFolderURL("agenda") / "cue.json"));
}

TEST_F(History, VersionsNeverSeeASnapshotHalfMadeFromTheRecycledOldest) {
    w.writeCue(record("agenda"), html("Plan"), JSONValue::Object{{"step", 0}});
    // Filled to the limit, so that each of the 100 writes below has to drop an entry.
    for (std::size_t i = 0; i < Workspace::historyLimit; ++i) {
        w.snapshotCue("agenda");
    }
    // Each progress write below refills the oldest folder under a new name while the
    // listing runs beside it: a version without its record is one seen half made.
    std::atomic<bool> done{false};
    std::atomic<int> halfMade{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (const Workspace::CueVersion& version : w.versions("agenda")) {
                // The cue exists and has a readable record throughout, so an empty version or one
                // without a record can only come from a folder still being filled.
                if (!version.token.existed || !version.record) {
                    ++halfMade;
                }
            }
        }
    });
    for (int step = 1; step <= 100; ++step) {
        std::vector<fs::path> unsynced;
        w.snapshotAndWriteCueProgress("agenda", JSONValue::Object{{"step", step}}, unsynced);
    }
    // The reader loops until this is set, so it has to come before the join, which would otherwise
    // wait forever.
    done = true;
    reader.join();
    EXPECT_EQ(halfMade.load(), 0);
    EXPECT_EQ(w.versions("agenda").size(), Workspace::historyLimit);
}

TEST_F(History, AFullHistoryReusesItsOldestFolderForAProgressSnapshot) {
    w.writeCue(record("agenda"), html("Plan"), JSONValue::Object{{"step", 0}});
    spit(w.cuesURL() / "agenda" / "note.txt", "extra");
    cue("other", "Other");
    std::vector<fs::path> unsynced;
    std::vector<std::pair<UndoToken, std::map<std::string, std::string>>> taken;
    for (int step = 1; step < 75; ++step) {
        SCOPED_TRACE(step);
        clock.advance(std::chrono::milliseconds(1));
        // Steps 5, 10 and so on up to 70 go to the other cue: 14 of the 74 snapshots, leaving 60
        // progress writes.
        if (step % 5 == 0) {
            w.snapshotCue("other");  // a snapshot of another kind in between
            continue;
        }
        const auto before = tree(w.cueFolderURL("agenda"));
        const UndoToken token =
            w.snapshotAndWriteCueProgress("agenda", JSONValue::Object{{"step", step}}, unsynced);
        EXPECT_EQ(tree(w.historyURL() / token.id), before);
        // Not an exact count, as the history only fills up at step 60; the exact limit is checked
        // after the loop.
        EXPECT_LE(historyNames().size(), Workspace::historyLimit);
        taken.emplace_back(token, before);
    }
    EXPECT_EQ(historyNames().size(), Workspace::historyLimit);
    EXPECT_FALSE(w.canRestore(taken.front().first));
    // Once full, a write makes no new files: the oldest snapshot's files become the new ones.
    const auto inodes = [&] {
        // Collects folders as well as files, so a new snapshot folder would show up just as a new
        // file would.
        std::set<ino_t> out;
        for (const fs::path& top : {w.historyURL(), w.cuesURL()}) {
            for (const auto& entry : fs::recursive_directory_iterator(top)) {
                out.insert(inode(entry.path()));
            }
        }
        return out;
    };
    // (The oldest is the other cue's, whose files its later snapshots share: one write more.)
    clock.advance(std::chrono::milliseconds(1));
    // Of the steps 15 to 74 still held, this write drops 15, which is the other cue's; the next
    // write drops 16, the first of the agenda's own that can be reused.
    const UndoToken extra =
        w.snapshotAndWriteCueProgress("agenda", JSONValue::Object{{"step", 75}}, unsynced);
    const auto held = inodes();
    clock.advance(std::chrono::milliseconds(1));
    const UndoToken last =
        w.snapshotAndWriteCueProgress("agenda", JSONValue::Object{{"step", 76}}, unsynced);
    // The same set before and after means that nothing was created and nothing deleted: files and
    // folders only changed their names.
    EXPECT_EQ(inodes(), held);
    w.restore(last);
    w.restore(extra);
    // Each snapshot holds the data from before its write, so restoring `extra`, taken for step 75,
    // gives step 74.
    EXPECT_EQ(w.cueData("agenda"), (JSONValue::Object{{"step", 74}}));
    // Every snapshot still listed restores the cue as it was before its write.
    for (auto it = taken.rbegin(); it != taken.rend() && w.canRestore(it->first); ++it) {
        w.restore(it->first);
        EXPECT_EQ(tree(w.cueFolderURL("agenda")), it->second);
    }
    // The last one restored is step 17, the oldest left after 16 was reused, and it holds the data
    // of step 16.
    EXPECT_EQ(w.cueData("agenda"), (JSONValue::Object{{"step", 16}}));
}

// The same fixture under a second name, which lists the tests for changes from another device as a
// group of their own.
class Synced : public History {};

TEST_F(Synced, CueKeepsTheMeasuredSizeOnlyWhenNothingItDependsOnChanged) {
    // Both positions lie outside the canvas: -20 is stored as 0 and 5000 as 1080.
    CueRecord received = record("agenda", -20, 5000);
    w.applySynced(received, html("A"));
    auto stored = *w.cue("agenda");
    EXPECT_EQ(stored.x, 0);
    EXPECT_EQ(stored.y, 1080);
    // The sender's date is kept; the local clock must not make a received change look newer than
    // it is.
    EXPECT_EQ(stored.updatedAt, created);
    EXPECT_EQ(slurp(w.cuesURL() / "agenda" / "cue.html"), html("A"));

    // Nothing here sets a size on `received`, so a size found after the next call must come from
    // the stored record.
    w.recordSize("agenda", 400, 300);
    struct stat before {};
    ASSERT_EQ(::stat((w.cuesURL() / "agenda" / "cue.html").c_str(), &before), 0);
    // Moving a card does not change how large it is, so the measured 400 by 300 stays valid.
    received.x = 10;
    w.applySynced(received, html("A"));
    stored = *w.cue("agenda");
    EXPECT_EQ(stored.x, 10);
    EXPECT_EQ(stored.width, 400);
    EXPECT_EQ(stored.height, 300);

    received.scale = 1.5;  // same HTML, new scale: the size goes, the page stays
    w.applySynced(received, html("A"));
    EXPECT_FALSE(w.cue("agenda")->width);
    struct stat after {};
    ASSERT_EQ(::stat((w.cuesURL() / "agenda" / "cue.html").c_str(), &after), 0);
    // The same inode shows that the page was left alone and not replaced by an equal copy.
    EXPECT_EQ(before.st_ino, after.st_ino);

    w.recordSize("agenda", 400, 300);
    w.applySynced(received, html("B"));  // new HTML: rewritten, size dropped
    EXPECT_EQ(slurp(w.cuesURL() / "agenda" / "cue.html"), html("B"));
    EXPECT_FALSE(w.cue("agenda")->height);

    // No content checks: a page the model could not write still arrives.
    const std::string tiny = "<p style=\"font-size:4px\">tiny</p>";
    w.applySynced(record("tiny"), tiny);
    EXPECT_EQ(w.cueHTML("tiny"), tiny);
    // The id is still checked, as it becomes a folder name.
    EXPECT_EQ(failure([&] { w.applySynced(record("../x"), tiny); }),
              WorkspaceError::invalidID("../x"));
}

TEST_F(Synced, LiveDataDuringAndOutsideACall) {
    const JSONValue start = JSONValue::Object{{"items", JSONValue::Array{"a", "b"}}};
    const JSONValue moved = JSONValue::Object{{"items", JSONValue::Array{"a"}}};
    const JSONValue remote = JSONValue::Object{{"items", JSONValue::Array{"c"}}};
    cue("agenda");
    w.writeCueData("agenda", start);
    // The live data now differs from the baseline. That difference is what counts as moved, and
    // during a call it protects the data.
    w.writeCueProgress("agenda", moved);
    w.updateState([](Workspace::State& s) { s.callOpen = true; });

    w.applySyncedData("agenda", remote);
    // The baseline follows the other device even during the call; only the data on screen is held
    // back.
    EXPECT_EQ(w.cueBaseline("agenda"), remote);
    EXPECT_EQ(w.cueData("agenda"), moved);

    w.updateState([](Workspace::State& s) { s.callOpen = false; });
    w.applySyncedData("agenda", remote);
    EXPECT_EQ(w.cueData("agenda"), remote);
    EXPECT_EQ(slurp(w.cuesURL() / "agenda" / "data.json"), Workspace::encodeData(remote));

    // During a call, data that has not moved follows the other device too.
    w.updateState([](Workspace::State& s) { s.callOpen = true; });
    w.applySyncedData("agenda", start);
    EXPECT_EQ(w.cueData("agenda"), start);
    // With the state unreadable the call counts as closed. The data has moved again, as in the
    // first case, but this time `remote` replaces it.
    spit(w.stateURL(), "{broken");
    w.writeCueProgress("agenda", moved);
    w.applySyncedData("agenda", remote);
    EXPECT_EQ(w.cueData("agenda"), remote);

    // No value means that the other device has no data for the cue, so the live data and its
    // baseline are both removed.
    w.applySyncedData("agenda", std::nullopt);
    EXPECT_FALSE(fs::exists(w.cuesURL() / "agenda" / "data.json"));
    EXPECT_FALSE(fs::exists(w.cuesURL() / "agenda" / "baseline.json"));
    EXPECT_EQ(failure([&] { w.applySyncedData("ghost", remote); }),
              WorkspaceError::cueNotFound("ghost"));
}

}  // namespace
}  // namespace dorediz::agent
