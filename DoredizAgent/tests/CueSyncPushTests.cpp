// The push pass against a scripted library: what is sent for each local change, what each
// answer leaves in the ledger and the workspace, and where a failure stops the pass.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/tests/CueSyncTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ApplyRig;
using testing::describe;
using testing::slurp;
using testing::spit;

// Runs push passes of CueSync against scripted answers and checks the requests sent, the ledger
// and the workspace afterwards. A test edits the workspace or writes ledger entries, queues
// answers in the order the pass will use them, calls push and reads the recorded requests; without
// a queued answer a request still succeeds. Work for a pass comes from comparing the workspace
// with the ledger: a differing hash means something to send, an entry without its item means a
// deletion. Tests on the look and the slide start from the bare ApplyRig, whose ledger does not
// hold them yet.
CueRecord agenda() {
    CueRecord record;
    record.id = "agenda";
    record.name = "Agenda";
    record.summary = "Today";
    record.x = 100;
    record.y = 200;
    record.visible = true;
    record.createdAt = *CueSync::isoDate("2026-03-01T09:30:00Z");
    record.updatedAt = record.createdAt;
    return record;
}

// A rig whose look is already known to the library, so passes send only what a test adds.
struct PushRig : ApplyRig {
    PushRig() {
        // The hash is taken from the look as it is now, so a test that edits the style afterwards
        // would still see it sent.
        ledger().style = SyncLedger::Part{1, sync->lookHash()};
        // This is the entry a pass leaves behind when no slide is on camera, so no slide request
        // is due.
        ledger().slide = SyncLedger::Part{0, "none"};
    }
    // Writes the cue to the workspace and leaves the ledger alone, so the next push treats it as
    // new. Without data the cue has no data document at all.
    void addAgenda(const std::optional<JSONValue>& data = std::nullopt) {
        workspace.applySynced(agenda(), "<div>Plan</div>");
        if (data) {
            workspace.applySyncedData("agenda", data);
        }
    }
    // Needs at least one request. Read the reference before the next push, which may add to the
    // container behind it.
    const JSONValue& last() const { return transport->state->sent.back(); }
    std::size_t requests() const { return transport->state->sent.size(); }
};

TEST(CueSyncPush, ANewCueSendsItsCueAndStageAndLaterOnlyWhatChanged) {
    PushRig rig;
    rig.addAgenda();
    rig.answer(200, R"({"cue": {"rev": 1}, "stage": {"rev": 1}})");
    EXPECT_FALSE(rig.push());
    ASSERT_EQ(rig.requests(), 1u);
    const JSONValue& first = rig.last();
    EXPECT_EQ(*first.stringMember("op"), "put");
    EXPECT_EQ(*first.stringMember("who"), "user");
    EXPECT_EQ(*first.stringMember("client"), "macos");
    ASSERT_TRUE(first.member("cue"));
    // The ledger has no revision for this cue yet, and 0 stands for that.
    EXPECT_EQ(first.member("cue")->member("baseRev")->integer(), 0);
    EXPECT_EQ(*first.member("cue")->stringMember("createdAt"), "2026-03-01T09:30:00Z");
    EXPECT_EQ(*first.member("cue")->stringMember("html"), "<div>Plan</div>");
    EXPECT_FALSE(first.member("data")) << "no data document, no data part";
    // The stage part carries no baseRev, unlike the cue and data parts.
    EXPECT_EQ(first.member("stage")->text(false), R"({"visible":true,"x":100,"y":200})");
    EXPECT_EQ(rig.ledger().cues["agenda"].cue->rev, 1);

    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.requests(), 1u) << "nothing changed, nothing sent";

    // The position belongs to the stage alone, so moving the cue must leave the cue and data parts
    // out of the request.
    CueRecord moved = *rig.workspace.cue("agenda");
    moved.x = 300;
    rig.workspace.updateCue(moved);
    rig.answer(200, R"({"stage": {"rev": 2}})");
    EXPECT_FALSE(rig.push());
    ASSERT_EQ(rig.requests(), 2u);
    EXPECT_FALSE(rig.last().member("cue"));
    EXPECT_FALSE(rig.last().member("data"));
    EXPECT_EQ(rig.last().member("stage")->text(false), R"({"visible":true,"x":300,"y":200})");
    EXPECT_EQ(rig.ledger().cues["agenda"].stage->rev, 2);
    // The second answer named only the stage, so the cue's revision stays at 1.
    EXPECT_EQ(rig.ledger().cues["agenda"].cue->rev, 1);
}

TEST(CueSyncPush, TheBaselineIsTheDataSentAndARemovedDocumentIsSentAsNull) {
    PushRig rig;
    rig.addAgenda(JSONValue::parse(R"({"items": ["a"]})"));
    // This changes data.json behind the baseline's back. The push still sends ["a"], so progress
    // written to data.json alone does not leave this client.
    spit(rig.workspace.cueFolderURL("agenda") / "data.json", R"({"items": ["progress"]})");
    rig.answer(200, R"({"cue": {"rev": 1}, "data": {"rev": 4}, "stage": {"rev": 1}})");
    EXPECT_FALSE(rig.push());
    ASSERT_TRUE(rig.last().member("data"));
    EXPECT_EQ(rig.last().member("data")->text(false), R"({"baseRev":0,"value":{"items":["a"]}})");

    // Both copies go, so that no data document is left for this cue.
    fs::remove(rig.workspace.cueFolderURL("agenda") / "data.json");
    fs::remove(rig.workspace.cueFolderURL("agenda") / "baseline.json");
    EXPECT_FALSE(rig.push());
    ASSERT_EQ(rig.requests(), 2u);
    // The base is revision 4 from the previous answer, and the explicit null tells a removed
    // document from an unchanged one, which is left out.
    EXPECT_EQ(rig.last().member("data")->text(false), R"({"baseRev":4,"value":null})");
    EXPECT_FALSE(rig.last().member("cue"));
    EXPECT_FALSE(rig.last().member("stage"));
}

TEST(CueSyncPush, ACueWithoutHTMLIsNeverSent) {
    PushRig rig;
    rig.addAgenda();
    // The record stays and still reads, so the cue is neither sent nor taken for deleted.
    fs::remove(rig.workspace.cueFolderURL("agenda") / "cue.html");
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("put"), 0u);
    EXPECT_FALSE(rig.ledger().cues.count("agenda"));
}

TEST(CueSyncPush, ARefusedCueIsRememberedUntilItsContentChanges) {
    PushRig rig;
    rig.addAgenda();
    // A 422 is a refusal of this content, not a failure of the library, so it is reported through
    // the error callback and the pass carries on.
    rig.answer(422, R"({"message": "Too loud."})");
    EXPECT_FALSE(rig.push()) << "a refusal does not stop the pass";
    EXPECT_EQ(rig.errorTexts(),
              std::vector<std::string>{"The cue library refused Agenda: Too loud."});
    EXPECT_TRUE(rig.ledger().cues["agenda"].refused);

    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("put"), 1u) << "the same content is not offered again";

    // The name counts as content, so a rename is enough to offer the cue again.
    CueRecord renamed = *rig.workspace.cue("agenda");
    renamed.name = "Plan";
    rig.workspace.updateCue(renamed);
    rig.answer(200, R"({})");
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("put"), 2u);
    EXPECT_FALSE(rig.ledger().cues["agenda"].refused) << "a 200 clears the refusal";
    EXPECT_FALSE(rig.ledger().cues["agenda"].cue) << "a 200 without revisions keeps the parts";
}

TEST(CueSyncPush, AConflictTakesTheLibrarysVersionWithAnUndoableNotice) {
    PushRig rig;
    rig.addAgenda();
    // The cue hash "old" differs from the real one, so the cue is due on base 2. The stage entry
    // spells out the visible, x and y of agenda() and counts as unchanged.
    rig.ledger().cues["agenda"] = SyncLedger::Cue{SyncLedger::Part{2, "old"}, std::nullopt,
                                                  SyncLedger::Part{1, "true|100|200"},
                                                  std::nullopt};
    rig.answer(409, R"({"current": {
        "cue": {"id": "agenda", "rev": 3, "name": "Their agenda", "html": "<div>Theirs</div>",
                "author": {"who": "user", "via": "app", "client": "windows"}},
        "stage": {"rev": 4, "visible": false, "x": 10, "y": 20}}})");
    EXPECT_FALSE(rig.push());
    // Base 2 against the library's revision 3 is the conflict being played.
    EXPECT_EQ(rig.last().member("cue")->member("baseRev")->integer(), 2);
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>Theirs</div>");
    // The stage came with the answer and is taken over too, although this client had sent no stage
    // change.
    EXPECT_EQ(rig.workspace.cue("agenda")->x, 10);
    EXPECT_EQ(rig.ledger().cues["agenda"].cue->rev, 3);
    EXPECT_EQ(rig.ledger().cues["agenda"].stage->rev, 4);
    ASSERT_EQ(rig.applied.size(), 1u);
    ASSERT_FALSE(rig.applied[0].empty());
    ASSERT_TRUE(rig.applied[0][0].undo);
    // The notice keeps the replaced local version, which restore writes back.
    rig.workspace.restore(*rig.applied[0][0].undo);
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>Plan</div>") << "the local version is back";
}

TEST(CueSyncPush, DeletionsFollowTheLedger) {
    PushRig rig;
    // There is a stage revision but no cue revision, so the library never accepted this cue: the
    // entry is dropped without a request.
    rig.ledger().cues["never"] = SyncLedger::Cue{std::nullopt, std::nullopt,
                                                 SyncLedger::Part{1, "x"}, std::nullopt};
    rig.ledger().cues["gone"] =
        SyncLedger::Cue{SyncLedger::Part{5, "h"}, std::nullopt, std::nullopt, std::nullopt};
    rig.ledger().cues["kept"] =
        SyncLedger::Cue{SyncLedger::Part{2, "h"}, std::nullopt, std::nullopt, std::nullopt};
    // Answers are used in request order: the first goes to "gone", the second to "kept".
    rig.answer(200, "{}");
    rig.answer(422, R"({"message": "The cue library keeps this cue.", "current": {
        "cue": {"id": "kept", "rev": 2, "name": "Kept", "html": "<div>K</div>"}}})");
    EXPECT_FALSE(rig.push());
    const auto deletes = rig.sentBodies("delete");
    ASSERT_EQ(deletes.size(), 2u) << "no request for a cue the library never accepted";
    EXPECT_EQ(*deletes[0].stringMember("id"), "gone");
    EXPECT_EQ(deletes[0].member("baseRev")->integer(), 5);
    EXPECT_FALSE(rig.ledger().cues.count("never"));
    EXPECT_FALSE(rig.ledger().cues.count("gone"));
    // A refused deletion keeps the entry, and the cue that came along as current is written back
    // to the workspace.
    EXPECT_TRUE(rig.ledger().cues.count("kept"));
    EXPECT_EQ(rig.workspace.cueHTML("kept"), "<div>K</div>") << "the library's copy is back";
    // The name "Kept" comes from the answer, as the workspace had no record to take it from.
    EXPECT_EQ(rig.errorTexts(),
              std::vector<std::string>{
                  "The cue library refused deleting Kept: The cue library keeps this cue."});
}

TEST(CueSyncPush, ACueWhoseRecordDoesNotReadIsNeitherSentNorDeletedAndIsReportedOnce) {
    // Two ways for a record to exist and yet not read: broken JSON and missing permissions. Both
    // must have the same outcome.
    const struct {
        const char* what;
        std::function<void(const fs::path& record)> damage;
    } cases[] = {
        {"a damaged cue.json", [](const fs::path& record) { spit(record, "{\"id\": \"agen"); }},
        {"a cue.json that cannot be opened",
         [](const fs::path& record) { fs::permissions(record, fs::perms::none); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PushRig rig;
        rig.addAgenda();
        // With this entry in the ledger, a cue that merely fails to read could be mistaken for a
        // deleted one, and the library's copy would be lost.
        rig.ledger().cues["agenda"] = SyncLedger::Cue{SyncLedger::Part{3, "h"}, std::nullopt,
                                                      SyncLedger::Part{1, "s"}, std::nullopt};
        const fs::path record = rig.workspace.cueFolderURL("agenda") / "cue.json";
        c.damage(record);
        if (rig.workspace.cue("agenda")) {
            continue;  // a user who reads every file (root) cannot show this case
        }
        // Two passes, so that a message repeated per pass would show up below.
        EXPECT_FALSE(rig.push());
        EXPECT_FALSE(rig.push());
        EXPECT_EQ(rig.requests(), 0u) << "no put and no delete";
        EXPECT_TRUE(rig.ledger().cues.count("agenda"));
        EXPECT_EQ(rig.errorTexts(),
                  std::vector<std::string>{
                      "The cue agenda could not be read (its cue.json is damaged or "
                      "unreadable), so it is neither sent to the cue library nor deleted there "
                      "until it reads again."})
            << "told once, not every pass";

        // Readable again: it is sent as usual, and a later damage is told again.
        fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
        // Writing the record again repairs both kinds of damage, now that the permissions allow
        // it.
        rig.workspace.applySynced(agenda(), "<div>Plan</div>");
        rig.answer(200, R"({"cue": {"rev": 4}, "stage": {"rev": 2}})");
        EXPECT_FALSE(rig.push());
        EXPECT_EQ(rig.sent("put"), 1u);
        EXPECT_EQ(rig.sent("delete"), 0u);
        c.damage(record);
        EXPECT_FALSE(rig.push());
        // The good pass in between ended the first report, so the new damage counts as news and is
        // told a second time.
        EXPECT_EQ(rig.errorTexts().size(), 2u);
        fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(CueSyncPush, ACueFolderWithoutARecordIsADeletedCue) {
    PushRig rig;
    rig.ledger().cues["gone"] =
        SyncLedger::Cue{SyncLedger::Part{5, "h"}, std::nullopt, std::nullopt, std::nullopt};
    // The folder exists but holds no cue.json. That is the line between this case and an
    // unreadable record: absent means deleted, present but unreadable means wait.
    fs::create_directories(rig.workspace.cueFolderURL("gone"));
    spit(rig.workspace.cueFolderURL("gone") / "cue.html", "<div>left over</div>");
    rig.answer(200, "{}");
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("delete"), 1u);
    EXPECT_FALSE(rig.ledger().cues.count("gone"));
    EXPECT_TRUE(rig.errorTexts().empty());
}

TEST(CueSyncPush, ACuesFolderThatCannotBeListedDeletesNothing) {
    PushRig rig;
    rig.ledger().cues["kept"] =
        SyncLedger::Cue{SyncLedger::Part{2, "h"}, std::nullopt, std::nullopt, std::nullopt};
    // A plain file in place of the folder makes listing fail. An empty listing would instead make
    // "kept" look deleted and remove it from the library.
    fs::remove_all(rig.workspace.cuesURL());
    spit(rig.workspace.cuesURL(), "not a folder");
    EXPECT_FALSE(rig.push());
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("delete"), 0u);
    EXPECT_TRUE(rig.ledger().cues.count("kept"));
    // Two passes, one message: this failure is also told once.
    EXPECT_EQ(rig.errorTexts(),
              std::vector<std::string>{"The cues folder could not be read, so no cue is synced "
                                       "until it reads again."});
}

TEST(CueSyncPush, AFailingLookStopsThePassBeforeAnyCueYetTheLedgerIsSaved) {
    // The bare rig's ledger has no style entry, so the look is due and goes out ahead of the cue.
    ApplyRig rig;
    rig.workspace.applySynced(agenda(), "<div>Plan</div>");
    // A value set in memory alone; finding it in the file later proves that the stopped pass still
    // saved.
    rig.ledger().since = 77;
    rig.transport->state->answers.push_back({503, JSONValue::parse(R"({"message": "Busy."})")});
    const std::exception_ptr error = rig.push();
    ASSERT_TRUE(error);
    // A 503 is not a refusal: for the look it ends the pass and comes back as the error of push.
    EXPECT_EQ(describe(error), "The cue library answered 503: Busy.");
    EXPECT_EQ(rig.sent("put"), 0u);
    // Read from disk, since the ledger in memory would hold 77 whether or not it was saved.
    const auto saved = SyncLedger::decode(slurp(rig.sync->ledgerURL()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->since, 77);
}

TEST(CueSyncPush, TheLookIsSentOnceWithItsDefaultsAndAgainOnlyAfterAChange) {
    ApplyRig rig;
    // With both files gone the pass sends defaults: the base line for the style and an empty
    // theme.
    fs::remove(rig.workspace.styleURL());
    fs::remove(rig.workspace.themeURL());
    rig.answer(200, R"({"rev": 3})");
    EXPECT_FALSE(rig.push());
    ASSERT_EQ(rig.sent("style"), 1u);
    const JSONValue style = rig.sentBodies("style")[0];
    EXPECT_EQ(*style.stringMember("styleMD"), "base: glass\n");
    EXPECT_EQ(*style.stringMember("themeCSS"), "");
    EXPECT_EQ(style.member("baseRev")->integer(), 0);
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("style"), 1u);

    spit(rig.workspace.styleURL(), "base: dark\n");
    // The refusal is tied to this look, so the next pass with the same files sends nothing.
    rig.answer(422, R"({"message": "No."})");
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("style"), 2u);
    EXPECT_EQ(rig.errorTexts(), std::vector<std::string>{"The cue library refused the style: No."});
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("style"), 2u) << "the refused look is not offered again";

    spit(rig.workspace.themeURL(), ":root {}");
    EXPECT_FALSE(rig.push());
    ASSERT_EQ(rig.sent("style"), 3u);
    // The theme is part of the same look, so editing it makes the look due again. The base is
    // still 3 from the first answer, because the refusal brought no new revision.
    EXPECT_EQ(rig.sentBodies("style")[2].member("baseRev")->integer(), 3);
}

TEST(CueSyncPush, TheSlideOffCameraIsSentOnceAndARevisionlessAnswerRecordsZero) {
    ApplyRig rig;
    // Marks the look as known, which leaves the slide as the thing to send.
    rig.ledger().style = SyncLedger::Part{1, rig.sync->lookHash()};
    // The ledger claims a slide at revision 4 while none is on camera, so the pass has to tell the
    // library that there is none.
    rig.ledger().slide = SyncLedger::Part{4, "somehash"};
    EXPECT_FALSE(rig.push());
    ASSERT_EQ(rig.sent("slide"), 1u);
    EXPECT_EQ(rig.sentBodies("slide")[0].text(false),
              R"({"brand":true,"client":"macos","deck":null,"op":"slide","who":"user"})");
    // The answer gave no revision, so 0 is stored and not the old 4; "none" then matches on the
    // next pass. The extra parentheses keep the macro from splitting the braces at the comma.
    EXPECT_EQ(rig.ledger().slide, (SyncLedger::Part{0, "none"}));
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("slide"), 1u);
}

// A deck with one empty slide and fixed times, so that the createdAt in the request can be
// compared exactly.
Deck pitch() {
    return Deck::fromContent(
        "pitch",
        JSONValue::parse(R"({"name": "Pitch", "alwaysOn": [], "slides": [{"cues": []}]})"),
        *CueSync::isoDate("2026-03-02T08:00:00Z"), *CueSync::isoDate("2026-03-02T08:00:00Z"));
}

TEST(CueSyncPush, DecksCarryTheirCreationTimeAndARefusedDeckGoesWithoutARequest) {
    PushRig rig;
    rig.workspace.applySyncedDeck(pitch());
    rig.answer(422, R"({"message": "Too many."})");
    EXPECT_FALSE(rig.push());
    ASSERT_EQ(rig.sent("putDeck"), 1u);
    const JSONValue sent = rig.sentBodies("putDeck")[0];
    EXPECT_EQ(*sent.member("deck")->stringMember("createdAt"), "2026-03-02T08:00:00Z");
    EXPECT_EQ(sent.member("baseRev")->integer(), 0);
    // A refused deck is kept in the ledger at revision 0.
    EXPECT_EQ(rig.ledger().decks["pitch"].rev, 0);
    EXPECT_EQ(rig.errorTexts(), std::vector<std::string>{"The cue library refused Pitch: Too many."});

    rig.workspace.deleteDeck("pitch");
    EXPECT_FALSE(rig.push());
    // Revision 0 means that the library holds nothing to delete, so the entry is simply dropped.
    EXPECT_EQ(rig.sent("deleteDeck"), 0u);
    EXPECT_FALSE(rig.ledger().decks.count("pitch"));
}

TEST(CueSyncPush, ARefusedDeckDeletionStopsThePass) {
    PushRig rig;
    // An entry at revision 3 without a deck in the workspace: a deletion the library has to be
    // asked for.
    rig.ledger().decks["old"] = SyncLedger::DeckEntry{3, "h", std::nullopt};
    rig.answer(422, R"({"message": "Kept."})");
    const std::exception_ptr error = rig.push();
    ASSERT_TRUE(error);
    // Unlike a refused cue deletion, this 422 is not reported and passed over: it ends the pass as
    // an error, and the entry stays so that the deletion is still due.
    EXPECT_EQ(describe(error), "The cue library answered 422: Kept.");
    EXPECT_EQ(rig.sentBodies("deleteDeck")[0].member("baseRev")->integer(), 3);
    EXPECT_TRUE(rig.ledger().decks.count("old"));
    EXPECT_EQ(rig.sent("putFile") + rig.sent("deleteFile"), 0u);
}

// ---- Files

void setModified(const fs::path& path, std::chrono::system_clock::time_point when) {
    // utimensat wants whole seconds and the nanoseconds left over: 12.25 s becomes 12 and
    // 250000000. Access and modification time get the same value.
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = seconds.count();
    times[0].tv_nsec = times[1].tv_nsec =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    // A fatal failure here returns from this helper alone; the calling test runs on with the
    // failure recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(CueSyncPushFiles, TheSizeLimitIsInclusiveAndKindsThatStayLocalAreNeverSent) {
    PushRig rig;
    // A file of exactly maxFileBytes is sent, and one byte more keeps it here.
    rig.workspace.writeFile("exact.png", std::string(CueSync::maxFileBytes, 'a'));
    rig.workspace.writeFile("over.png", std::string(CueSync::maxFileBytes + 1, 'b'));
    rig.workspace.writeFile("deck.pdf", "%PDF-1.4");
    rig.workspace.writeFile("talk.pptx", "PK");
    // The ledger lists the presentation as uploaded. If a kind that stays local counted as
    // missing, this entry would delete it from the library.
    rig.ledger().files["talk.pptx"] = SyncLedger::File{2, "sha", 1, 1};
    // The second pass checks that the accepted file is not sent twice and that the skipped ones
    // stay skipped.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_FALSE(rig.push());
    }
    const auto puts = rig.sentBodies("putFile");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(*puts[0].stringMember("name"), "exact.png");
    EXPECT_EQ(rig.sent("deleteFile"), 0u) << "a file kept local still counts as present";
    EXPECT_TRUE(rig.errors.empty());
}

TEST(CueSyncPushFiles, ANewerLibraryVersionHeardOfDecidesWhetherAnEditGoesOut) {
    // One row per origin of the newer version. The edit here is "mine" in each row; uploads and
    // fetches say what the last push may do.
    struct Case {
        const char* name;
        const char* libraryBytes;  // of the newer version the library announced
        bool lostUpload;           // this client sent those bytes and heard no answer
        bool uploads, fetches;
    };
    const Case cases[] = {
        {"another client's newer version: the library's wins", "theirs", false, false, true},
        {"this client's own upload whose answer was lost: the edit goes out", "lost", true, true,
         false},
        {"the library already holds these bytes: recorded", "mine", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PushRig rig;
        rig.workspace.writeFile("notes.md", "synced");
        // Revision 1 with the hash of the old bytes. The zeros do not match the file on disk, so
        // its content is looked at.
        rig.ledger().files["notes.md"] = {1, CueSync::digest("synced"), 0, 0};
        // The engine sends "lost" and gets a 503, so it cannot know whether the library kept the
        // bytes. Hearing of that very hash later shows that it did.
        if (c.lostUpload) {
            rig.workspace.writeFile("notes.md", "lost");
            rig.answer(503, R"({"message": "Busy."})");
            EXPECT_FALSE(rig.push());
            // An hour ahead is well past the back-off the failure started.
            rig.sync->now = [] { return std::chrono::system_clock::now() + 1h; };
        }
        rig.workspace.writeFile("notes.md", "mine");
        JSONValue::Object item{{"name", JSONValue("notes.md")},
                               {"rev", JSONValue(2)},
                               {"sha256", JSONValue(CueSync::digest(c.libraryBytes))}};
        // apply returns true while something is held back, which is so unless the announced hash
        // already equals the local bytes. Wrapping in std::string compares the text and not the
        // pointers.
        EXPECT_EQ(rig.apply(JSONValue(JSONValue::Object{
                                          {"rev", JSONValue(9)},
                                          {"files", JSONValue(JSONValue::Array{JSONValue(item)})}})
                                .text()),
                  std::string(c.libraryBytes) != "mine");
        // Taken here so that the earlier lost upload does not count.
        const std::size_t putsBefore = rig.sent("putFile");
        // Drops unused answers, so that the fetch below gets its own.
        rig.transport->state->answers.clear();
        if (c.fetches) {
            const std::string base64 = text::encodeBase64(std::string(c.libraryBytes));
            rig.transport->state->answers.push_back(
                {200, JSONValue(JSONValue::Object{{"base64", JSONValue(base64)}})});
        }
        EXPECT_FALSE(rig.push());
        EXPECT_EQ(rig.sent("putFile") - putsBefore, c.uploads ? 1u : 0u);
        EXPECT_EQ(rig.sent("getFile"), c.fetches ? 1u : 0u);
        EXPECT_EQ(slurp(rig.workspace.filesURL() / "notes.md"), c.fetches ? "theirs" : "mine");
        // Where the library wins, the ledger must hold the hash of the fetched bytes; otherwise
        // the next pass would see an edit and send them back.
        EXPECT_EQ(rig.ledger().files.at("notes.md").sha256,
                  CueSync::digest(c.fetches ? "theirs" : "mine"));
    }
}

TEST(CueSyncPushFiles, TouchingSendsNothingAndARefusalIsFinalForThatContent) {
    PushRig rig;
    rig.workspace.writeFile("a.png", "one");
    rig.answer(413, R"({"message": "Too big."})");
    EXPECT_FALSE(rig.push());
    // Revision 0 together with the hash of the refused bytes is what keeps them from being offered
    // again.
    EXPECT_EQ(rig.ledger().files["a.png"].rev, 0);
    EXPECT_EQ(rig.ledger().files["a.png"].sha256, CueSync::digest("one"));
    EXPECT_EQ(rig.errorTexts(), std::vector<std::string>{"The cue library refused a.png: Too big."});

    const fs::path path = rig.workspace.filesURL() / "a.png";
    // The new time stamp makes the pass read the file again; the unchanged hash then stops the
    // upload.
    setModified(path, std::chrono::system_clock::now() - 1h);
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("putFile"), 1u) << "same bytes, new time: nothing sent";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The new time is recorded although nothing was sent. The value is compared exactly, as
    // seconds plus nanoseconds in one double.
    EXPECT_EQ(rig.ledger().files["a.png"].modified,
              static_cast<double>(info.st_mtim.tv_sec) +
                  static_cast<double>(info.st_mtim.tv_nsec) / 1e9);

    // Other bytes, other hash: the refusal no longer applies.
    rig.workspace.writeFile("a.png", "two!");
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("putFile"), 2u);

    fs::remove(path);
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("deleteFile"), 1u) << "a refused file is deleted like any other";
}

TEST(CueSyncPushFiles, FailedUploadsBackOffPerFileAndAChangeTriesAtOnce) {
    PushRig rig;
    rig.workspace.writeFile("a.png", "one");
    const fs::path path = rig.workspace.filesURL() / "a.png";
    setModified(path, rig.clock.now() - 1h);
    const auto held = [&] {
        // at() throws if the file has no back-off entry, so this is for use after a failed upload.
        return CueSyncTestAccess::fileBackoff(*rig.sync).at("a.png").delay;
    };
    struct Step {
        double wait;  // seconds before the pass
        bool sends;
        double delayAfter;
    };
    // The first failure sets 30 s. After 29 s the file is still held; one more second makes it
    // due, and the second failure doubles the wait to 60. Then 59 and 1 lead in the same way to
    // 120.
    const Step steps[] = {{0, true, 30},   {29, false, 30},  {1, true, 60},
                          {59, false, 60}, {1, true, 120}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.wait);
        rig.clock.advance(std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(step.wait)));
        const std::size_t before = rig.sent("putFile");
        // Queued only when a request is expected, since an unused answer would be left for a later
        // one.
        if (step.sends) {
            rig.answer(503, R"({"message": "Later."})");
        }
        EXPECT_FALSE(rig.push()) << "a failed upload does not stop the pass";
        EXPECT_EQ(rig.sent("putFile") - before, step.sends ? 1u : 0u);
        EXPECT_EQ(held(), step.delayAfter);
    }
    rig.workspace.writeFile("a.png", "two");
    setModified(path, rig.clock.now() - 30min);
    rig.answer(503, R"({"message": "Later."})");
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("putFile"), 4u) << "a changed file is tried at once";
    // The change skips the wait but not the count of failures: the delay doubles from 120 to 240
    // instead of starting again at 30.
    EXPECT_EQ(held(), 240);
    rig.clock.advance(240s);
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("putFile"), 5u);
    // A successful upload removes the entry, so a later failure would start afresh.
    EXPECT_FALSE(CueSyncTestAccess::fileBackoff(*rig.sync).count("a.png"));
    // One report for each failed upload; the held passes add none.
    EXPECT_EQ(rig.errorTexts().size(), 4u);
}

TEST(CueSyncPushFiles, AFileRecordedWithinItsTimestampTickIsReadAgain) {
    PushRig rig;
    rig.workspace.writeFile("a.txt", "aaaa");
    const fs::path path = rig.workspace.filesURL() / "a.txt";
    // The file's time equals the engine's time when it is recorded, so another edit within the
    // same tick could leave size and time unchanged.
    const auto stamp = rig.clock.now();
    setModified(path, stamp);
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("putFile"), 1u);
    // A same-size edit that kept the time stamp, as a coarse file system allows.
    rig.workspace.writeFile("a.txt", "bbbb");
    setModified(path, stamp);
    rig.clock.advance(5s);
    // Size and time match the ledger here, yet the file is read again because its entry was made
    // too close to its time stamp. Only the content shows the edit.
    EXPECT_FALSE(rig.push());
    ASSERT_EQ(rig.sent("putFile"), 2u);
    EXPECT_EQ(rig.ledger().files["a.txt"].sha256, CueSync::digest("bbbb"));
    // The second recording was made 5 s after the time stamp, so matching attributes are now
    // enough to skip the file.
    rig.clock.advance(5s);
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("putFile"), 2u) << "recorded well after its time: skipped by attributes";
}

TEST(CueSyncPushFiles, AFailedDeletionIsReportedAndAskedForAgain) {
    PushRig rig;
    rig.ledger().files["gone.png"] = SyncLedger::File{3, "sha", 1, 1};
    // For a file deletion both statuses count as failures: the entry stays, so the next pass asks
    // again, and the pass itself goes on.
    for (int status : {409, 422}) {
        SCOPED_TRACE(status);
        rig.answer(status, R"({"message": "No."})");
        EXPECT_FALSE(rig.push());
        EXPECT_TRUE(rig.ledger().files.count("gone.png"));
    }
    EXPECT_EQ(rig.sent("deleteFile"), 2u);
    EXPECT_EQ(rig.errorTexts(), (std::vector<std::string>{"The cue library answered 409: No.",
                                                          "The cue library answered 422: No."}));
    // This time the deletion succeeds, and with that the entry goes.
    EXPECT_FALSE(rig.push());
    EXPECT_FALSE(rig.ledger().files.count("gone.png"));
}

}  // namespace
}  // namespace dorediz::agent

namespace dorediz::agent {
namespace {

TEST(CueSyncPush, SettledUnchangedCuesAreSkippedAndAnyEditIsStillSent) {
    PushRig rig;
    // The files get their times from the system clock, so the engine's clock has to agree with it
    // for their age to make sense.
    rig.clock.setNow(std::chrono::system_clock::now());
    rig.addAgenda();
    for (const auto& entry : fs::recursive_directory_iterator(rig.workspace.cuesURL())) {
        // An hour of age makes files and folders count as settled, so the second pass may skip the
        // cue without missing a recent edit.
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    rig.answer(200, R"({"cue": {"rev": 1}, "stage": {"rev": 1}})");
    EXPECT_FALSE(rig.push());
    EXPECT_FALSE(rig.push());
    EXPECT_EQ(rig.sent("put"), 1u);

    struct Edit {
        const char* what;
        std::function<void(const Workspace&)> apply;
        const char* part;
    };
    // Each edit touches one part of the cue, named in the last field. The scripted answer gives a
    // revision for that part, and the request must contain it.
    const Edit edits[] = {
        {"html", [](const Workspace& w) { w.writeCueHTML("agenda", "<div>Plan!</div>"); }, "cue"},
        {"data", [](const Workspace& w) {
             w.applySyncedData("agenda", JSONValue::parse(R"({"n": 1})"));
         }, "data"},
        {"name", [](const Workspace& w) {
             CueRecord r = *w.cue("agenda");
             r.name = "Plan";
             w.updateCue(r);
         }, "cue"},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        // Counted afresh for each edit, so that a row checks its own single put.
        const std::size_t before = rig.sent("put");
        edit.apply(rig.workspace);
        rig.answer(200, std::string(R"({")") + edit.part + R"(": {"rev": 9}})");
        EXPECT_FALSE(rig.push());
        ASSERT_EQ(rig.sent("put"), before + 1);
        EXPECT_TRUE(rig.last().member(edit.part));
    }
}

}  // namespace
}  // namespace dorediz::agent
