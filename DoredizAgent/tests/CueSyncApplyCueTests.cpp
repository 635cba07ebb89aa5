// Applying the library's cues, data and stages, and one pass over a changes answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncItemError.h"
#include "DoredizAgent/tests/CueSyncTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using testing::ApplyRig;
using testing::slurp;
using testing::spit;

// The stage, cue and data parts have their own revisions (3, 2 and 4) beside the answer's counter
// 5. The ledger keeps each of them apart, so a later test must send a part with a revision above
// its own number for it to count as new.
const char* agendaAnswer = R"({
    "library": "lib-1", "rev": 5,
    "stage": {"agenda": {"rev": 3, "visible": true, "x": 100, "y": 200,
                         "author": {"who": "user", "via": "app", "client": "windows"}}},
    "cues": [{"id": "agenda", "rev": 2, "name": "Agenda", "summary": "The plan",
              "html": "<div>Plan</div>", "task": "agenda", "createdAt": "2026-03-01T09:30:00Z",
              "author": {"who": "user", "via": "app", "client": "windows"}}],
    "data": [{"id": "agenda", "rev": 4, "value": {"items": ["a", "b/c"]},
              "author": {"via": "app", "client": "windows"}}]})";

// A rig that already holds the synced agenda of agendaAnswer.
struct Synced : ApplyRig {
    Synced() {
        // apply returns true when the pass could not settle everything, for example when an item
        // was held back. False therefore means that the whole answer was dealt with.
        EXPECT_FALSE(apply(agendaAnswer));
        // The setup's own notice is dropped so that a test counts only the passes it runs itself.
        // The workspace and the ledger keep what was synced.
        applied.clear();
    }
    // A later revision of the agenda's cue part.
    std::string agendaItem(int rev, const std::string& html) const {
        // The html is pasted into a JSON string as it is, so it must not contain quotes or
        // backslashes. The item names no author, which is why notices about it end in "on another
        // device".
        return R"({"id": "agenda", "rev": )" + std::to_string(rev) +
               R"(, "name": "Agenda", "html": ")" + html + R"("})";
    }
};

TEST(CueSyncApply, ANewCueLandsWithItsStageAndDataAsOneAddedNoticeWithUndo) {
    ApplyRig rig;
    EXPECT_FALSE(rig.apply(agendaAnswer));

    const auto record = rig.workspace.cue("agenda");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "Agenda");
    EXPECT_EQ(record->summary, "The plan");
    EXPECT_EQ(record->liveTask, "agenda");
    EXPECT_TRUE(record->visible);
    EXPECT_EQ(record->x, 100);
    EXPECT_EQ(record->y, 200);
    EXPECT_EQ(record->createdAt, *CueSync::isoDate("2026-03-01T09:30:00Z"));
    // The item brings a createdAt but no updatedAt, so the time of applying is taken from the
    // rig's clock.
    EXPECT_EQ(record->updatedAt, rig.clock.now());
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>Plan</div>");
    EXPECT_EQ(rig.workspace.cueData("agenda"), JSONValue::parse(R"({"items": ["a", "b/c"]})"));
    // Baseline and data start out equal. They part when progress is written, and the baseline is
    // what later tells a local edit from mere progress.
    EXPECT_EQ(rig.workspace.cueBaseline("agenda"), rig.workspace.cueData("agenda"));

    const SyncLedger::Cue& entry = rig.ledger().cues.at("agenda");
    // A part pairs the revision with a hash of the content as stored here. A later pass compares
    // that hash with the current content to see whether the cue was edited locally.
    EXPECT_EQ(entry.cue, (SyncLedger::Part{2, CueSync::cueHash(*record, "<div>Plan</div>")}));
    // The stage's hash is plain text, visible|x|y, so tests can spell it out.
    EXPECT_EQ(entry.stage, (SyncLedger::Part{3, "true|100|200"}));
    EXPECT_EQ(entry.data->rev, 4);
    EXPECT_EQ(entry.data->hash, CueSync::dataHash(rig.workspace.cueData("agenda")));
    EXPECT_EQ(rig.ledger().since, 5);
    EXPECT_EQ(rig.ledger().library, "lib-1");

    // Three sections of one answer about the same cue end up as one call with one notice.
    ASSERT_EQ(rig.applied.size(), 1u);
    ASSERT_EQ(rig.applied[0].size(), 1u);
    const SyncChange& notice = rig.applied[0][0];
    EXPECT_EQ(notice.text(), "Added Agenda on your PC");
    EXPECT_EQ(notice.cueID, "agenda");
    ASSERT_TRUE(notice.undo);
    // The snapshot records that there was no cue before, which is what undoing an addition has to
    // return to.
    EXPECT_FALSE(notice.undo->existed);
    EXPECT_TRUE(rig.workspace.canRestore(*notice.undo));
    EXPECT_TRUE(rig.errors.empty());

    // Saved once, as it is in memory.
    EXPECT_EQ(SyncLedger::decode(slurp(rig.sync->ledgerURL())), rig.ledger());

    // The same answer again is already known: nothing written, no notice, no new snapshot.
    const auto snapshots = rig.workspace.snapshotIDs();
    EXPECT_FALSE(rig.apply(agendaAnswer));
    EXPECT_EQ(rig.applied.size(), 1u);
    EXPECT_EQ(rig.workspace.snapshotIDs(), snapshots);
}

TEST(CueSyncApply, ANewCueIsPlacedByItsStageEntry) {
    struct Case {
        const char* stage;  // the answer's stage entry, or empty for none
        std::int64_t x, y;
        bool visible;
        const char* ledgerStage;
    };
    // A stage entry counts only if it has visible. With it, missing coordinates become 0; without
    // it, the whole entry is passed over, so x 400 is ignored and the cue gets the hidden default
    // at 60, 60, just as with no entry.
    const Case cases[] = {
        {"", 60, 60, false, "false|60|60"},
        {R"({"rev": 2, "visible": true})", 0, 0, true, "true|0|0"},
        {R"({"rev": 2, "x": 400})", 60, 60, false, "false|60|60"},
        // Clamped on the canvas, recorded as received: the next push sends the clamp back.
        {R"({"rev": 2, "visible": true, "x": 5000, "y": -30})", 1920, 0, true, "true|5000|-30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        ApplyRig rig;
        // The trailing comma belongs to the optional section, so the answer stays valid JSON with
        // and without it.
        const std::string stage =
            *c.stage ? std::string(R"("stage": {"agenda": )") + c.stage + "}," : "";
        rig.apply("{" + stage + R"("cues": [{"id": "agenda", "rev": 1, "html": "<p>x</p>"}]})");
        const auto record = rig.workspace.cue("agenda");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->name, "agenda") << "the id stands in for a missing name";
        EXPECT_EQ(record->x, c.x);
        EXPECT_EQ(record->y, c.y);
        EXPECT_EQ(record->visible, c.visible);
        EXPECT_EQ(rig.ledger().cues.at("agenda").stage->hash, c.ledgerStage);
        // With no data item in the answer, the ledger still gets a data part, at revision 0 with
        // the hash "none". Absent data is thereby a known state and not an unknown one.
        EXPECT_EQ(rig.ledger().cues.at("agenda").data, (SyncLedger::Part{0, "none"}));
        EXPECT_EQ(rig.noticeTexts(), std::vector<std::string>{"Added agenda on another device"});
    }
}

TEST(CueSyncApply, ALocallyEditedCueIsHeldBackUnlessTheLibraryRefusedThatVersion) {
    Synced rig;
    CueRecord edited = *rig.workspace.cue("agenda");
    edited.name = "My agenda";
    // This changes the workspace but not the ledger, so the cue no longer matches its recorded
    // hash. That mismatch is what makes it a local edit.
    rig.workspace.applySynced(edited, "<div>Mine</div>");
    const std::string answer =
        R"({"rev": 9, "cues": [)" + rig.agendaItem(3, "<div>Theirs</div>") + "]}";

    EXPECT_TRUE(rig.apply(answer)) << "held back";
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>Mine</div>");
    EXPECT_EQ(rig.ledger().since, 5) << "since stays until the local edit is settled";
    EXPECT_EQ(rig.ledger().cues.at("agenda").cue->rev, 2);
    EXPECT_TRUE(rig.applied.empty());

    // The library refused exactly this local version: its own version is taken.
    rig.ledger().cues.at("agenda").refused = rig.sync->cueWholeHash(
        *rig.workspace.cue("agenda"), *rig.workspace.cueHTML("agenda"));
    // The same answer can be tried again because the first attempt left the ledger at revision 2,
    // so revision 3 is still new.
    EXPECT_FALSE(rig.apply(answer));
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>Theirs</div>");
    // The refusal is used up once the library's version is taken.
    EXPECT_FALSE(rig.ledger().cues.at("agenda").refused);
    EXPECT_EQ(rig.ledger().cues.at("agenda").cue->rev, 3);
    EXPECT_EQ(rig.ledger().since, 9);
    EXPECT_EQ(rig.noticeTexts(), std::vector<std::string>{"Changed Agenda on another device"});
    // The position is the local one: a cue item never moves a cue.
    EXPECT_EQ(rig.workspace.cue("agenda")->x, 100);
}

TEST(CueSyncApply, KnownRevisionsChangeNothingAndForceTakesTheLibrarysVersion) {
    Synced rig;
    // The item has other html but revision 2, which the ledger already holds. The revision alone
    // decides, and the content is not looked at.
    rig.apply(R"({"cues": [)" + rig.agendaItem(2, "<div>Other</div>") + "]}");
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>Plan</div>");

    CueRecord edited = *rig.workspace.cue("agenda");
    edited.name = "Local";
    rig.workspace.applySynced(edited, "<div>Local</div>");
    std::vector<SyncChange> changes;
    // Force gets past two checks at once: revision 2 is already known, and the cue was edited
    // here. The true result goes with the item having been applied, unlike the true of apply.
    EXPECT_TRUE(CueSyncTestAccess::applyCue(
        *rig.sync, JSONValue::parse(rig.agendaItem(2, "<div>Library</div>")), nullptr,
        /*force=*/true, changes));
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>Library</div>");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, SyncChange::Kind::changed);
    // The pass remembers that it wrote something, apart from the list of changes, since a write
    // can happen without a notice.
    EXPECT_TRUE(CueSyncTestAccess::wrote(*rig.sync));
}

TEST(CueSyncApply, AScaleOfOneIsNoScaleAndANewScaleLosesTheMeasuredSize) {
    Synced rig;
    rig.workspace.recordSize("agenda", 400, 300);
    rig.apply(R"({"cues": [{"id": "agenda", "rev": 3, "html": "<div>Plan</div>", "scale": 1}]})");
    // A scale of 1 is stored as no scale, which equals what the cue had before. Nothing about its
    // rendering changed, so the measured width survives the new revision.
    EXPECT_FALSE(rig.workspace.cue("agenda")->scale);
    EXPECT_EQ(rig.workspace.cue("agenda")->width, 400) << "same page, same scale";
    rig.apply(R"({"cues": [{"id": "agenda", "rev": 4, "html": "<div>Plan</div>",
                            "scale": 1.5}]})");
    EXPECT_EQ(rig.workspace.cue("agenda")->scale, 1.5);
    // The page is the same, but 400 by 300 was measured without the scale of 1.5, so both measures
    // are dropped.
    EXPECT_FALSE(rig.workspace.cue("agenda")->width);
    EXPECT_FALSE(rig.workspace.cue("agenda")->height);
}

TEST(CueSyncApply, StagesMoveSilentlyAndNoticeOnlyAChangeOfVisibility) {
    Synced rig;
    // Revision 4 is one above the stage's recorded 3. The cue's own revision 2 plays no part here.
    rig.apply(R"({"stage": {"agenda": {"rev": 4, "visible": true, "x": 300, "y": 40}}})");
    EXPECT_EQ(rig.workspace.cue("agenda")->x, 300);
    EXPECT_EQ(rig.ledger().cues.at("agenda").stage, (SyncLedger::Part{4, "true|300|40"}));
    EXPECT_TRUE(rig.noticeTexts().empty());
    EXPECT_EQ(rig.applied.size(), 1u) << "a pass that wrote tells, even without notices";

    rig.apply(R"({"stage": {"agenda": {"rev": 5, "visible": false,
                                       "author": {"via": "Notion", "client": "Notion"}}}})");
    EXPECT_FALSE(rig.workspace.cue("agenda")->visible);
    EXPECT_EQ(rig.workspace.cue("agenda")->x, 300) << "missing coordinates stay";
    // An author that came via the app is described by its device, as in "on your PC"; this one is
    // named after "from".
    EXPECT_EQ(rig.noticeTexts(), std::vector<std::string>{"Hid Agenda from Notion"});

    // A cue made here and never synced keeps its position until it has been pushed.
    CueRecord local = *rig.workspace.cue("agenda");
    // Under a new id the copy has no ledger entry, which is what marks it as never synced.
    local.id = "local";
    rig.workspace.applySynced(local, "<p>here</p>");
    EXPECT_TRUE(rig.apply(R"({"stage": {"local": {"rev": 1, "visible": true}}})"));
    // The copy took over visible = false from the agenda hidden just before, so a stage entry that
    // got through would show up here as true.
    EXPECT_FALSE(rig.workspace.cue("local")->visible);
}

TEST(CueSyncApply, DeletionsSnapshotFirstAndSpareACueADeckUses) {
    Synced rig;
    rig.apply(R"({"cues": [{"id": "agenda", "rev": 3, "deleted": true,
                            "author": {"via": "app", "client": "macos"}}]})");
    EXPECT_FALSE(rig.workspace.cue("agenda"));
    // The entry leaves the ledger together with the cue, so no old revision is left to compare
    // with.
    EXPECT_FALSE(rig.ledger().cues.count("agenda"));
    ASSERT_EQ(rig.applied.size(), 1u);
    const SyncChange& removed = rig.applied[0].at(0);
    EXPECT_EQ(removed.text(), "Deleted Agenda on your Mac");
    ASSERT_TRUE(removed.undo);
    // After the undo the cue is back, and the next step writes a ledger entry by hand with the
    // hash of the restored content. The cue then counts as unedited, and the deck alone stands in
    // the way of the second deletion.
    rig.workspace.restore(*removed.undo);
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>Plan</div>");

    // A deck uses it: it stays, unreported, and leaves the ledger so the next push offers it.
    rig.ledger().cues["agenda"].cue = SyncLedger::Part{
        3, CueSync::cueHash(*rig.workspace.cue("agenda"), "<div>Plan</div>")};
    rig.workspace.writeDeck(Deck::fromContent(
        "pitch", JSONValue::parse(R"({"name": "Pitch", "slides": [{"cues": [{"id": "agenda"}]}]})"),
        rig.clock.now(), rig.clock.now()));
    rig.applied.clear();
    // False although the cue stays: the deck's claim settles the deletion, so it is not held back
    // and would not be offered again by a waiting counter.
    EXPECT_FALSE(rig.apply(R"({"cues": [{"id": "agenda", "rev": 4, "deleted": true}]})"));
    EXPECT_TRUE(rig.workspace.cue("agenda"));
    EXPECT_FALSE(rig.ledger().cues.count("agenda"));
    EXPECT_TRUE(rig.errors.empty());
    EXPECT_TRUE(rig.noticeTexts().empty());

    // Edited here since the last sync: held back like any other item.
    rig.ledger().cues["agenda"].cue = SyncLedger::Part{4, "an older hash"};
    // The deck still uses the cue, yet the result is now true and the ledger entry stays. The
    // check for local edits therefore comes before the check for decks.
    EXPECT_TRUE(rig.apply(R"({"cues": [{"id": "agenda", "rev": 5, "deleted": true}]})"));
    EXPECT_TRUE(rig.workspace.cue("agenda"));
    EXPECT_TRUE(rig.ledger().cues.count("agenda"));
}

TEST(CueSyncApply, DataForALiveCueDuringACallReplacesOnlyItsBaseline) {
    Synced rig;
    // Progress changes the working data and leaves the baseline alone. The baseline still matches
    // the ledger's hash, so the new data is not held back.
    rig.workspace.writeCueProgress("agenda", JSONValue::parse(R"({"items": ["a"], "done": 1})"));
    rig.workspace.updateState([](WorkspaceState& s) { s.callOpen = true; });
    EXPECT_FALSE(rig.apply(R"({"data": [{"id": "agenda", "rev": 5, "value": {"items": ["z"]}}]})"))
        << "progress is no local edit";
    EXPECT_EQ(rig.workspace.cueBaseline("agenda"), JSONValue::parse(R"({"items": ["z"]})"));
    EXPECT_EQ(rig.workspace.cueData("agenda"),
              JSONValue::parse(R"({"items": ["a"], "done": 1})"));
    EXPECT_EQ(rig.noticeTexts(), std::vector<std::string>{"Changed Agenda on another device"});

    // Data for a cue that is not here, or a missing value, on a fresh cue: ignored / removed.
    EXPECT_FALSE(rig.apply(R"({"data": [{"id": "nobody", "rev": 1, "value": 1},
                                        {"id": "agenda", "rev": 6}]})"));
    // An item without a value removes the baseline and the working data alike, here even though
    // callOpen is still set.
    EXPECT_FALSE(rig.workspace.cueBaseline("agenda"));
    EXPECT_FALSE(rig.workspace.cueData("agenda"));
    // The revision is kept beside "none", so having no data counts as synced at revision 6.
    EXPECT_EQ(rig.ledger().cues.at("agenda").data, (SyncLedger::Part{6, "none"}));
    EXPECT_FALSE(fs::exists(rig.workspace.cuesURL() / "nobody"));

    // Edited baseline here: held back.
    rig.workspace.writeCueData("agenda", JSONValue::parse(R"({"mine": true})"));
    // The ledger says "none" and there is data here now, so revision 7 meets a local edit and must
    // wait.
    EXPECT_TRUE(rig.apply(R"({"data": [{"id": "agenda", "rev": 7, "value": {}}]})"));
    EXPECT_EQ(rig.workspace.cueData("agenda"), JSONValue::parse(R"({"mine": true})"));
}

TEST(CueSyncApply, NoticesMergeToOnePerCueOrDeck) {
    using K = SyncChange::Kind;
    struct Case {
        K first, second, merged;
    };
    // The later kind wins unless the first was added: a cue that was added and then hidden in the
    // same pass is still news as a whole, while hidden and then shown ends as shown.
    const Case cases[] = {
        {K::added, K::changed, K::added},   {K::changed, K::removed, K::removed},
        {K::shown, K::changed, K::changed}, {K::hidden, K::shown, K::shown},
        {K::added, K::hidden, K::added},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
        std::vector<SyncChange> list;
        CueSyncTestAccess::note(SyncChange{c.first, "a", "First", std::nullopt, {}, std::nullopt},
                                list);
        // The deck's notice sits between the two for the cue, so merging has to search the list
        // and cannot just look at its last entry.
        CueSyncTestAccess::note(
            SyncChange{K::changed, std::nullopt, "Deck", std::nullopt, {}, "a"}, list);
        CueSyncTestAccess::note(
            SyncChange{c.second, "a", "Second", std::nullopt, {}, std::nullopt}, list);
        ASSERT_EQ(list.size(), 2u) << "a deck of the same id is another subject";
        EXPECT_EQ(list[0].kind, c.merged);
        EXPECT_EQ(list[0].name, "First") << "the first notice keeps its name and undo";
    }
}

TEST(CueSyncApply, ARemoteIdOutsideTheRuleNeverReachesTheDisk) {
    // The ids cover climbing out of the folder, an upper-case letter, a leading hyphen and the
    // empty string.
    const char* ids[] = {"a/../../x", "../x", "Agenda", "-x", ""};
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        ApplyRig rig;
        // Going through JSONValue gives the id its quotes and any escapes, so it can serve both as
        // a key and as a value below.
        const std::string quoted = JSONValue(id).text();
        const std::string answer =
            R"({"rev": 3, "stage": {)" + quoted + R"(: {"rev": 1, "visible": true}}, "cues": [)" +
            R"({"id": )" + quoted + R"(, "rev": 1, "html": "<p>x</p>"},)" + R"({"id": )" +
            quoted + R"(, "rev": 2, "deleted": true}], "data": [{"id": )" + quoted +
            R"(, "rev": 1, "value": 1}]})";
        EXPECT_FALSE(rig.apply(answer));
        EXPECT_TRUE(rig.outside().empty());
        EXPECT_TRUE(rig.workspace.snapshotIDs().empty());
        EXPECT_TRUE(rig.workspace.cues().empty());
        EXPECT_TRUE(rig.ledger().cues.empty());
        EXPECT_EQ(rig.ledger().since, 3) << "nothing it could ever apply holds the pass";
        // The id appears in four places, the stage, two cue items and the data, but only two
        // errors are reported.
        ASSERT_EQ(rig.errors.size(), 2u);
        EXPECT_EQ(rig.errorTexts()[0], WorkspaceError::invalidID(id).what());
    }
}

TEST(CueSyncApply, NumbersOutsideSixtyFourBitsLeaveTheirItemOutAndThePassGoesOn) {
    struct Case {
        const char* answer;
        const char* error;
    };
    // The last case is the closest miss: 9223372036854775807 is the largest signed 64-bit number,
    // and the revision is one more. In the stage case the cue itself is fine, but its position is
    // not, and the cue is left out as well.
    const Case cases[] = {
        {R"({"cues": [{"id": "agenda", "rev": 1e30, "html": "<p>x</p>"}]})", "the cue agenda"},
        {R"({"stage": {"agenda": {"rev": 1, "visible": true, "x": -1e300}},
             "cues": [{"id": "agenda", "rev": 1, "html": "<p>x</p>"}]})",
         "the position of agenda"},
        {R"({"cues": [{"id": "agenda", "rev": 9223372036854775808, "html": "<p>x</p>"}]})",
         "the cue agenda"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ApplyRig rig;
        JSONValue answer = JSONValue::parse(c.answer);
        JSONValue::Object object = *answer.object();
        object["rev"] = JSONValue(4);
        JSONValue::Array cues = *object["cues"].array();
        // The good cue comes after the bad one, so it is applied only if the loop carries on past
        // the error.
        cues.push_back(JSONValue::parse(R"({"id": "other", "rev": 1, "html": "<p>o</p>"})"));
        object["cues"] = JSONValue(cues);
        EXPECT_FALSE(rig.applyValue(JSONValue(object)));
        EXPECT_FALSE(rig.workspace.cue("agenda"));
        EXPECT_TRUE(rig.workspace.cue("other")) << "the rest of the pass is applied";
        ASSERT_FALSE(rig.errors.empty());
        EXPECT_NE(rig.errorTexts()[0].find(c.error), std::string::npos) << rig.errorTexts()[0];
        // Sending the same number again would not make it fit, so the item is reported and the
        // counter moves on to 4 instead of waiting for it.
        EXPECT_EQ(rig.ledger().since, 4);
    }
    // A change counter out of range holds the pass where it was.
    ApplyRig rig;
    // Here the counter itself cannot be read, so there is no value to move to: since stays 0 and
    // the pass counts as unsettled.
    EXPECT_TRUE(rig.apply(R"({"rev": 1e20})"));
    EXPECT_EQ(rig.ledger().since, 0);
    EXPECT_EQ(rig.errors.size(), 1u);
}

// A cue folder the engine cannot write: read-only for a user, a folder in place of "cue.html"
// for root, whom permissions do not stop.
void blockWrites(const fs::path& cue) {
    if (::geteuid() == 0) {
        // The file has to go first, because a directory cannot be created where a regular file
        // stands. The entry inside keeps the new directory from being removed as an empty one.
        fs::remove(cue / "cue.html");
        fs::create_directories(cue / "cue.html" / "in-the-way");
        fs::remove(cue / "baseline.json");
        fs::create_directories(cue / "baseline.json" / "in-the-way");
    } else {
        // Reading and entering the folder still work, so the cue can be looked up and compared.
        // Only creating, renaming and removing entries in it fails.
        fs::permissions(cue, fs::perms::owner_read | fs::perms::owner_exec);
    }
}
void unblockWrites(const fs::path& cue, const std::string& html) {
    if (::geteuid() == 0) {
        fs::remove_all(cue / "cue.html");
        fs::remove_all(cue / "baseline.json");
        // Blocking as root destroyed the page, so it is written back. It must be the synced text,
        // or the cue would look edited here and be held back for that reason.
        spit(cue / "cue.html", html);
    } else {
        fs::permissions(cue, fs::perms::owner_all);
    }
}

TEST(CueSyncApply, AWriteThatFailsHoldsTheItemBackUntilTheNextAnswer) {
    Synced rig;
    const fs::path folder = rig.workspace.cuesURL() / "agenda";
    blockWrites(folder);
    const std::string answer = R"({"rev": 8, "cues": [)" + rig.agendaItem(3, "<div>New</div>") +
                               R"(], "data": [{"id": "agenda", "rev": 5, "value": 2}]})";
    EXPECT_TRUE(rig.apply(answer));
    EXPECT_EQ(rig.ledger().since, 5);
    // The data part keeps its old revision 4. Recording 5 for a write that failed would make the
    // next answer look already known, and the value would never arrive.
    EXPECT_EQ(rig.ledger().cues.at("agenda").data->rev, 4);
    EXPECT_GE(rig.errors.size(), 1u);
    EXPECT_TRUE(rig.outside().empty());

    unblockWrites(folder, "<div>Plan</div>");
    rig.errors.clear();
    EXPECT_FALSE(rig.apply(answer)) << "applied again with the next answer";
    // The message after << is evaluated only when the expectation fails, so at(0) is not reached
    // while the list is empty.
    EXPECT_TRUE(rig.errors.empty()) << testing::describe(rig.errors.at(0));
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>New</div>");
    EXPECT_EQ(rig.workspace.cueData("agenda"), JSONValue(2));
    EXPECT_EQ(rig.ledger().since, 8);
}

TEST(CueSyncApplyPass, TheLibrarysIdentityAndTheChangeCounter) {
    ApplyRig rig;
    // Not an object: nothing changes, the ledger is saved all the same.
    EXPECT_FALSE(rig.apply(R"([1, 2])"));
    EXPECT_TRUE(fs::exists(rig.sync->ledgerURL()));
    // An answer that is no object leaves even the ledger's counter and identity at their defaults.
    EXPECT_EQ(rig.ledger(), SyncLedger());

    EXPECT_FALSE(rig.apply(agendaAnswer));
    EXPECT_EQ(rig.ledger().library, "lib-1") << "a first identity is adopted";
    // A smaller or missing counter never lowers since.
    EXPECT_FALSE(rig.apply(R"({"library": "lib-1", "rev": 2})"));
    EXPECT_FALSE(rig.apply(R"({"library": "lib-1"})"));
    // The counters 2 and none both leave since at 5; lowering it would bring back changes that
    // were already handled.
    EXPECT_EQ(rig.ledger().since, 5);

    // Another library: the ledger starts again for it and nothing else of the answer lands.
    rig.applied.clear();
    // True, because nothing of this answer was applied. Its counter 40 is not taken over either,
    // so the cue other is not skipped when the new library is asked from the start.
    EXPECT_TRUE(rig.apply(R"({"library": "lib-2", "rev": 40,
                             "cues": [{"id": "other", "rev": 1, "html": "<p>o</p>"}]})"));
    EXPECT_EQ(rig.ledger(), SyncLedger("lib-2"));
    EXPECT_FALSE(rig.workspace.cue("other"));
    EXPECT_TRUE(rig.workspace.cue("agenda")) << "local content stays for the new library";
    // The fresh ledger is on disk as well, so a restart does not bring back the revisions of
    // lib-1, which mean nothing to lib-2.
    EXPECT_EQ(SyncLedger::decode(slurp(rig.sync->ledgerURL())), SyncLedger("lib-2"));
    EXPECT_TRUE(rig.applied.empty());
}

}  // namespace
}  // namespace dorediz::agent
