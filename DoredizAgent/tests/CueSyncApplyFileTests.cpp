// Applying the library's look and its files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncItemError.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/tests/CueSyncTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using testing::ApplyRig;
using testing::slurp;
using testing::spit;

// The theme is already in the form the workspace stores, one declaration per line under the
// --brand-accent name, so the tests can compare the written file with it byte for byte.
const std::string brand = ":root {\n  --brand-accent: #ff5500;\n}\n";

// An empty argument leaves its key out of the answer, so "" here means that the library sent no
// such text, not that it sent an empty one. The same number serves as the answer's revision and
// the style's, so once nothing is held back the ledger's since equals the style's revision.
std::string styleAnswer(int rev, const std::string& styleMD, const std::string& theme) {
    JSONValue::Object style{{"rev", JSONValue(rev)},
                            {"author", JSONValue::parse(R"({"via": "app", "client": "windows"})")}};
    if (!styleMD.empty()) {
        style.emplace("styleMD", JSONValue(styleMD));
    }
    if (!theme.empty()) {
        style.emplace("themeCSS", JSONValue(theme));
    }
    return JSONValue(JSONValue::Object{{"rev", JSONValue(rev)}, {"style", JSONValue(style)}})
        .text();
}

TEST(CueSyncApplyStyle, TheLibrarysLookReplacesAnUnsyncedOneWithUndoAndIsThenKnown) {
    ApplyRig rig;
    rig.workspace.writeStyle("base: dark\nMine.\n", "");
    // apply returns true when an item was held back and the answer has to be applied again later,
    // and false when each item is settled. A look with no ledger entry yet is replaced rather than
    // held, unlike a file that was never synced.
    EXPECT_FALSE(rig.apply(styleAnswer(4, "base: cream\n", brand)));
    EXPECT_EQ(rig.workspace.styleMD(), "base: cream\n");
    EXPECT_EQ(rig.workspace.themeCSS(), brand);
    // The ledger pairs the revision with the hash of the look as it now stands in the workspace. A
    // later edit here shows up as a hash that no longer matches this one.
    EXPECT_EQ(rig.ledger().style, (SyncLedger::Part{4, rig.sync->lookHash()}));
    ASSERT_EQ(rig.applied.size(), 1u);
    const SyncChange& notice = rig.applied[0].at(0);
    EXPECT_EQ(notice.text(), "Changed the look on your PC");
    ASSERT_TRUE(notice.undo);
    EXPECT_TRUE(notice.undo->isStyle());
    rig.workspace.restore(*notice.undo);
    EXPECT_EQ(rig.workspace.styleMD(), "base: dark\nMine.\n");

    // The same revision with other texts is known; an edit here holds a newer one back.
    rig.workspace.writeStyle("base: cream\n", brand);
    // The undo above changed the look, so the line before puts back the texts recorded with
    // revision 4. Revision 4 then arrives again with "base: bold" and is skipped by its number
    // alone, without a comparison of texts.
    EXPECT_FALSE(rig.apply(styleAnswer(4, "base: bold\n", "")));
    EXPECT_EQ(rig.workspace.styleMD(), "base: cream\n");
    rig.workspace.writeStyle("base: bright\n", "");
    // Both sides have moved: the local hash is not the one recorded at revision 4, and revision 5
    // is newer. The local look wins and the pass asks to be repeated.
    EXPECT_TRUE(rig.apply(styleAnswer(5, "base: bold\n", "")));
    EXPECT_EQ(rig.workspace.styleMD(), "base: bright\n");
    // Unless the library refused exactly this look.
    rig.ledger().styleRefused = rig.sync->lookHash();
    // styleRefused holds the hash of "base: bright", the look now on disk, so keeping it would
    // block the library's version for a look it will not take. Revision 5 is written this time and
    // the mark is cleared with it. A further edit would change the local hash, and the mark would
    // no longer match.
    EXPECT_FALSE(rig.apply(styleAnswer(5, "base: bold\n", "")));
    EXPECT_EQ(rig.workspace.styleMD(), "base: bold\n");
    EXPECT_FALSE(rig.ledger().styleRefused);
}

// The first row sends neither text and ends with the default look. The second has its token
// renamed and its layout rewritten. The third has a theme without a usable :root block, which is
// dropped while its styleMD is still written.
TEST(CueSyncApplyStyle, MissingTextsOldTokensAndBrokenThemes) {
    struct Case {
        std::string styleMD, theme;  // as the library sends them (empty: key missing)
        std::string writtenStyle, writtenTheme;
        bool recordsReceived;  // the ledger holds the received texts' hash
    };
    const Case cases[] = {
        {"", "", "base: glass\n", "", false},
        {"base: dark\n", ":root { --accent: #123456; }", "base: dark\n",
         ":root {\n  --brand-accent: #123456;\n}\n", true},
        {"base: dark\n", "body { color: red }", "base: dark\n", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        ApplyRig rig;
        EXPECT_FALSE(rig.apply(styleAnswer(2, c.styleMD, c.theme)));
        EXPECT_EQ(rig.workspace.styleMD(), c.writtenStyle);
        EXPECT_EQ(rig.workspace.themeCSS(), c.writtenTheme);
        // For the second row the recorded hash covers the theme as received, ":root { --accent:
        // #123456; }", while the disk holds the --brand-accent form. Recording the hash of the
        // written form instead would make the repaired look seem in step, and the library would
        // keep the old text.
        const std::string hash = c.recordsReceived ? CueSync::lookHash(c.writtenStyle, c.theme)
                                                   : rig.sync->lookHash();
        EXPECT_EQ(rig.ledger().style, (SyncLedger::Part{2, hash}));
        EXPECT_EQ(c.recordsReceived, hash != rig.sync->lookHash())
            << "a repaired theme is offered back by the next push";
        // A theme that has to be repaired or dropped is no error, in contrast to an unknown base
        // in the next test.
        EXPECT_TRUE(rig.errors.empty());
    }
}

TEST(CueSyncApplyStyle, AnUnknownBaseIsReportedAndWritesNothing) {
    ApplyRig rig;
    // The theme sent along is a good one, so the base name is the only ground for refusing the
    // look.
    EXPECT_FALSE(rig.apply(styleAnswer(3, "base: neon\n", brand)));
    EXPECT_EQ(rig.workspace.styleMD(), "base: glass\n");
    EXPECT_FALSE(rig.ledger().style);
    // The refused look leaves no style entry in the ledger, yet since moves on to 3. It is not
    // held back, because the same revision would be refused again each time it came.
    EXPECT_EQ(rig.ledger().since, 3) << "counted as done";
    ASSERT_EQ(rig.errors.size(), 1u);
    EXPECT_EQ(rig.errorTexts()[0], WorkspaceError::badStyleBase("neon").what());
    EXPECT_TRUE(rig.applied.empty());
}

// The bytes are the same in each run: the 8-byte signature, then the low byte of a shifted
// product, which starts 0x00, 0xbb. The loop counts the signature too, so the result has exactly
// the asked size, except that a size below 8 still gives the 8 signature bytes.
std::string pngBytes(std::size_t size) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes.push_back(static_cast<char>((i * 2654435761u) >> 13));
    }
    return bytes;
}

// An empty sha leaves "sha256" out, and "deleted" appears only when true, so a plain call gives a
// changed file and not a tombstone. The item carries no author; a test that needs a notice has to
// add one itself.
std::string fileAnswer(int rev, const std::string& name, const std::string& sha,
                       bool deleted = false) {
    JSONValue::Object item{{"name", JSONValue(name)}, {"rev", JSONValue(rev)}};
    if (!sha.empty()) {
        item.emplace("sha256", JSONValue(sha));
    }
    if (deleted) {
        item.emplace("deleted", JSONValue(true));
    }
    return JSONValue(JSONValue::Object{{"rev", JSONValue(rev)},
                                       {"files", JSONValue(JSONValue::Array{JSONValue(item)})}})
        .text();
}

// The transport hands out its queued answers in order, one per request. Call this before apply,
// and in the order in which the files will be fetched.
void answerFile(ApplyRig& rig, const std::string& base64) {
    rig.transport->state->answers.push_back(
        {200, JSONValue(JSONValue::Object{{"base64", JSONValue(base64)}})});
}

TEST(CueSyncApplyFiles, AFetchedFileIsWrittenAndRecordedWithItsSizeAndTime) {
    ApplyRig rig;
    const std::string bytes = pngBytes(1 << 20);
    answerFile(rig, text::encodeBase64(bytes));
    // The sha256 sent here is no digest at all, and the file is still accepted. It only serves to
    // compare with a local copy before fetching; what goes into the ledger is computed from the
    // bytes that arrived.
    EXPECT_FALSE(rig.apply(fileAnswer(3, "logo.png", "not compared")));
    EXPECT_EQ(slurp(rig.workspace.filesURL() / "logo.png"), bytes);
    ASSERT_EQ(rig.transport->state->sent.size(), 1u);
    EXPECT_EQ(rig.transport->state->sent[0],
              JSONValue::parse(R"({"op": "getFile", "name": "logo.png", "client": "macos",
                                   "brand": true})"));
    struct stat info {};
    ASSERT_EQ(::stat((rig.workspace.filesURL() / "logo.png").c_str(), &info), 0);
    const SyncLedger::File& entry = rig.ledger().files.at("logo.png");
    EXPECT_EQ(entry.rev, 3);
    EXPECT_EQ(entry.sha256, CueSync::digest(bytes)) << "the digest of the bytes received";
    EXPECT_EQ(entry.size, 1 << 20);
    // The time is kept as seconds in a double, which cannot hold each nanosecond at today's
    // values. The exact comparison works because the test does the same arithmetic as the ledger
    // entry; another order of operations could differ in the last bits.
    EXPECT_EQ(entry.modified, static_cast<double>(info.st_mtim.tv_sec) +
                                  static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
    EXPECT_EQ(CueSync::fileDigest(rig.workspace.root(), rig.workspace.filesURL() / "logo.png"),
              entry.sha256);
    // The pass is announced once, with an empty list: the file was written, but there is no notice
    // to show for it.
    EXPECT_TRUE(rig.applied.size() == 1u && rig.applied[0].empty());
}

// Two questions decide: does the local copy already equal the library's, and if not, is it still
// what was last synced? Equal bytes need no request, an unchanged copy may be replaced, and a copy
// the ledger does not know is kept and holds the pass back.
TEST(CueSyncApplyFiles, LocalCopiesDecideWhetherToFetch) {
    const std::string local = "local bytes";
    struct Case {
        const char* name;
        bool ledgerKnowsLocal;   // the ledger holds the local digest at revision 1
        bool libraryHasLocal;    // the item's sha256 is the local digest
        bool fetches, held;
    };
    const Case cases[] = {
        {"same bytes: recorded without a request", false, true, false, false},
        {"unchanged since the last sync: fetched", true, false, true, false},
        {"never synced and different: held back", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyRig rig;
        rig.workspace.writeFile("notes.md", local);
        if (c.ledgerKnowsLocal) {
            // The size and time of 0 do not match the real 11-byte file, and the copy still counts
            // as unchanged. So it is the digest that settles the matter when size and time differ.
            rig.ledger().files["notes.md"] = {1, CueSync::digest(local), 0, 0};
        }
        // An answer is queued for each row, also where none should be used. A wrong fetch would
        // therefore succeed and show up in the request count and in the file's contents.
        answerFile(rig, text::encodeBase64(std::string("theirs")));
        // "ab" equals neither the local digest nor that of the fetched bytes, so it only says that
        // the library holds something else.
        const std::string sha = c.libraryHasLocal ? CueSync::digest(local) : "ab";
        EXPECT_EQ(rig.apply(fileAnswer(2, "notes.md", sha)), c.held);
        EXPECT_EQ(rig.sent("getFile"), c.fetches ? 1u : 0u);
        EXPECT_EQ(slurp(rig.workspace.filesURL() / "notes.md"), c.fetches ? "theirs" : local);
        // The count has to come first: operator[] would add an empty entry for a missing name. In
        // the held row the expression stops at the count, so the check leaves the ledger as it
        // was.
        EXPECT_EQ(rig.ledger().files.count("notes.md") && rig.ledger().files["notes.md"].rev == 2,
                  !c.held);
    }
    // Edited here since the last sync: held back, nothing asked.
    ApplyRig rig;
    rig.workspace.writeFile("notes.md", "edited");
    rig.ledger().files["notes.md"] = {1, CueSync::digest(local), 0, 0};
    // The ledger knows "local bytes" at revision 1, the disk holds "edited" and revision 2
    // arrives, so taking it would lose the edit. With since still at 0, the item is sent again
    // after the next request.
    EXPECT_TRUE(rig.apply(fileAnswer(2, "notes.md", "ab")));
    EXPECT_EQ(rig.sent("getFile"), 0u);
    EXPECT_EQ(rig.ledger().since, 0);
}

// In both runs the pass is settled and the ledger entry goes. A file edited since the last sync
// stays on disk and from then on counts as one that was never synced, so the deletion neither
// loses the edit nor holds the pass back.
TEST(CueSyncApplyFiles, ADeletedFileGoesOnlyWhenItIsStillAsSynced) {
    for (const bool unchanged : {true, false}) {
        SCOPED_TRACE(unchanged);
        ApplyRig rig;
        rig.workspace.writeFile("old.txt", unchanged ? "synced" : "edited");
        rig.ledger().files["old.txt"] = {1, CueSync::digest("synced"), 0, 0};
        EXPECT_FALSE(rig.apply(fileAnswer(2, "old.txt", "", /*deleted=*/true)));
        EXPECT_EQ(fs::exists(rig.workspace.filesURL() / "old.txt"), !unchanged);
        EXPECT_FALSE(rig.ledger().files.count("old.txt"));
    }
}

TEST(CueSyncApplyFiles, ALocalFileTheLibraryReplacesOrDeletesStaysOneUndoAway) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "replaced");
        ApplyRig rig;
        rig.workspace.writeFile("notes.md", "synced");
        rig.ledger().files["notes.md"] = {1, CueSync::digest("synced"), 0, 0};
        answerFile(rig, text::encodeBase64(std::string("theirs")));
        const JSONValue answer = JSONValue::parse(fileAnswer(2, "notes.md", "ab", deleted));
        JSONValue::Object withAuthor = *answer.object();
        JSONValue::Array items = *withAuthor.at("files").array();
        JSONValue::Object item = *items[0].object();
        // The author belongs to the item, not to the answer around it. Each level was copied out
        // of the parsed answer, so the changed item has to be put back into the array, and the
        // array into the answer, before the author is seen.
        item.insert_or_assign("author", JSONValue::parse(R"({"via": "app", "client": "windows"})"));
        items[0] = JSONValue(item);
        withAuthor.insert_or_assign("files", JSONValue(items));
        EXPECT_FALSE(rig.applyValue(JSONValue(withAuthor)));
        EXPECT_EQ(fs::exists(rig.workspace.filesURL() / "notes.md"), !deleted);
        ASSERT_EQ(rig.applied.size(), 1u);
        ASSERT_EQ(rig.applied[0].size(), 1u);
        const SyncChange& notice = rig.applied[0][0];
        // The client "windows" in the author is what makes the wording "on your PC".
        EXPECT_EQ(notice.text(),
                  deleted ? "Deleted notes.md on your PC" : "Changed notes.md on your PC");
        ASSERT_TRUE(notice.undo);
        // The token survives the log's round trip.
        const auto token = UndoToken::fromJSON(notice.undo->json());
        ASSERT_TRUE(token);
        // Restoring relies on the copy of the old bytes that the pass kept before it replaced or
        // removed the file. Both runs must end with "synced", although one starts from "theirs"
        // and the other from no file.
        ASSERT_TRUE(rig.workspace.canRestore(*token));
        rig.workspace.restore(*token);
        EXPECT_EQ(slurp(rig.workspace.filesURL() / "notes.md"), "synced");
    }
}

// The names cover a leading dot, both kinds of slash, climbing out of the folder and a length of
// 121 characters. Such an item is settled without a request, a ledger entry or a file, so it does
// not hold the rest of the pass back.
TEST(CueSyncApplyFiles, NamesThatAreNoSafeFileNameAreIgnored) {
    const std::string names[] = {".hidden", "a/b.png", "..\\x.png", std::string(121, 'n'),
                                 "../../escape.png"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ApplyRig rig;
        // With a good answer waiting, a request for the name would succeed, so the empty request
        // list shows that the name was refused before any fetch.
        answerFile(rig, text::encodeBase64(std::string("x")));
        EXPECT_FALSE(rig.apply(fileAnswer(1, name, "")));
        EXPECT_EQ(rig.sent("getFile"), 0u);
        EXPECT_TRUE(rig.ledger().files.empty());
        EXPECT_TRUE(rig.outside().empty());
        EXPECT_TRUE(rig.workspace.files().empty());
    }
}

// Each row must leave since at 0 and no ledger entry, so the file is fetched again later. They
// differ in whether the user hears of it: badly formed base64 is held back silently, while a size
// over the limit, a failed request and a failed write are each reported once.
TEST(CueSyncApplyFiles, BadOrOversizedAnswersAndFailedWritesHoldTheFileBack) {
    const std::string justFits(CueSync::maxFileBytes, 'x');
    const std::string oneTooMany(CueSync::maxFileBytes + 1, 'x');
    struct Case {
        const char* name;
        std::optional<std::string> base64;  // none: the request fails with a 500
        bool reported;
        // The default lets the rows that need no blocked folder leave this value out.
        bool blockFolder = false;
    };
    const std::string good = text::encodeBase64(std::string("fine"));
    const Case cases[] = {
        {"line breaks", "Zm9v\nYmFy", false},
        {"no padding", "Zm9vYg", false},
        {"a space", "Zm9v YmFy", false},
        {"one byte over the limit", text::encodeBase64(oneTooMany), true},
        // Refused by its length, before anything is decoded.
        {"far over the limit", std::string(CueSync::maxFetchBase64 + 4, 'A'), true},
        {"a failed request", std::nullopt, true},
        {"a failed write", good, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyRig rig;
        if (c.base64) {
            answerFile(rig, *c.base64);
        } else {
            rig.transport->state->answers.push_back(
                {500, JSONValue::parse(R"({"message": "Down."})")});
        }
        if (c.blockFolder) {
            // A folder of that name in the way of the rename, whoever runs the test.
            fs::create_directories(rig.workspace.filesURL() / "photo.png" / "inside");
        }
        EXPECT_TRUE(rig.apply(fileAnswer(2, "photo.png", "")));
        EXPECT_EQ(rig.ledger().since, 0);
        EXPECT_FALSE(rig.ledger().files.count("photo.png"));
        EXPECT_EQ(rig.errors.size(), c.reported ? 1u : 0u);
        EXPECT_TRUE(rig.outside().empty());
        // Nothing half-written is left beside the target.
        for (const auto& name : Workspace::folderNames(rig.workspace.filesURL())) {
            // Only the folder put in the way may be found. In the other rows the expected name is
            // "", which no directory entry can have, so any leftover fails and is named in the
            // message.
            EXPECT_EQ(name, c.blockFolder ? "photo.png" : "") << "left behind: " << name;
        }
    }
    // The limit is inclusive: exactly maxFileBytes is written and nothing is reported, while one
    // byte more was refused above.
    ApplyRig rig;
    answerFile(rig, text::encodeBase64(justFits));
    EXPECT_FALSE(rig.apply(fileAnswer(2, "photo.png", "")));
    EXPECT_EQ(fs::file_size(rig.workspace.filesURL() / "photo.png"), justFits.size());
    EXPECT_EQ(rig.errorTexts(), std::vector<std::string>{});
}

TEST(CueSyncApplyFiles, AFailedFetchIsTriedAgainWithTheNextAnswer) {
    ApplyRig rig;
    rig.transport->state->answers.push_back({503, JSONValue()});
    const std::string answer = fileAnswer(4, "deck.pdf", "");
    EXPECT_TRUE(rig.apply(answer));
    answerFile(rig, text::encodeBase64(std::string("%PDF")));
    // The very same answer works the second time because the failure recorded nothing: without a
    // ledger entry, revision 4 still counts as new.
    EXPECT_FALSE(rig.apply(answer));
    EXPECT_EQ(slurp(rig.workspace.filesURL() / "deck.pdf"), "%PDF");
    EXPECT_EQ(rig.ledger().since, 4);
    // One error in total, from the first try. The "null" is the text of the empty JSON body sent
    // with the 503.
    EXPECT_EQ(rig.errorTexts(),
              std::vector<std::string>{CueSyncError::http(503, "null").description()});
}

TEST(CueSyncApplyFiles, FilesComeAfterEverythingElseAndOneHeldBackDoesNotStopTheRest) {
    ApplyRig rig;
    // The queue order matters: the first request, for a.txt, gets the 500 and the second, for
    // b.txt, gets the bytes.
    rig.transport->state->answers.push_back({500, JSONValue()});
    answerFile(rig, text::encodeBase64(std::string("b")));
    EXPECT_TRUE(rig.apply(R"({"rev": 6, "files": [{"name": "a.txt", "rev": 1},
                                                   {"name": "b.txt", "rev": 1}],
                              "cues": [{"id": "agenda", "rev": 1, "html": "<p>x</p>"}]})"));
    EXPECT_TRUE(rig.workspace.cue("agenda"));
    EXPECT_FALSE(fs::exists(rig.workspace.filesURL() / "a.txt"));
    EXPECT_EQ(slurp(rig.workspace.filesURL() / "b.txt"), "b");
    // a.txt keeps since from reaching 6, so the next answer brings b.txt and the cue again as
    // well. Their own ledger entries at revision 1 are what stops them from being fetched or
    // written twice.
    EXPECT_EQ(rig.ledger().since, 0);
    // Saved with what was applied, so the next answer finds those items known.
    EXPECT_EQ(SyncLedger::decode(slurp(rig.sync->ledgerURL()))->files.count("b.txt"), 1u);
    EXPECT_EQ(SyncLedger::decode(slurp(rig.sync->ledgerURL()))->cues.count("agenda"), 1u);
}

TEST(CueSyncApplyFiles, OnlyRegularFilesAreDigestedAndALinkIsReplacedNeverFollowed) {
    ApplyRig rig;
    const std::string bytes = pngBytes(200 * 1024);  // several reads
    rig.workspace.writeFile("big.png", bytes);
    EXPECT_EQ(CueSync::fileDigest(rig.workspace.root(), rig.workspace.filesURL() / "big.png"),
              CueSync::digest(bytes));
    fs::create_directories(rig.workspace.filesURL() / "folder");
    EXPECT_FALSE(CueSync::fileDigest(rig.workspace.root(), rig.workspace.filesURL() / "folder"));
    EXPECT_FALSE(CueSync::fileDigest(rig.workspace.root(), rig.workspace.filesURL() / "missing"));

    // A link planted in "files" pointing outside: not the workspace's file, and the fetched
    // bytes replace the link, not what it points to.
    const fs::path target = rig.folder.path() / "outside.txt";
    spit(target, "keep me");
    fs::create_symlink(target, rig.workspace.filesURL() / "link.txt");
    EXPECT_FALSE(CueSync::fileDigest(rig.workspace.root(), rig.workspace.filesURL() / "link.txt"));
    answerFile(rig, text::encodeBase64(std::string("fetched")));
    // The link has no digest, so it counts as no local copy. Had it been read as a file with "keep
    // me" in it, it would be a never synced, different file and the item would be held back.
    EXPECT_FALSE(rig.apply(fileAnswer(1, "link.txt", "")));
    EXPECT_EQ(slurp(target), "keep me");
    EXPECT_FALSE(fs::is_symlink(rig.workspace.filesURL() / "link.txt"));
    EXPECT_EQ(slurp(rig.workspace.filesURL() / "link.txt"), "fetched");
}

// Holds every request for an hour of its clock, then answers a small file; a cancelled
// request throws at once.
class SlowTransport final : public CueSyncTransport {
  public:
    // Only a pointer is kept, so the clock has to outlive the transport and the requests it has
    // out.
    explicit SlowTransport(platform::ManualClock& clock) : clock_(&clock) {}
    platform::Task<Answer> send(JSONValue, platform::CancelToken cancel) const override {
        // The pointer is copied into the coroutine's frame, so what follows the wait needs no
        // member of the transport.
        platform::ManualClock* clock = clock_;
        // The hour passes only when a test moves this clock. Cancelling ends the wait with an
        // exception, so the answer below is not reached.
        co_await platform::sleep(std::chrono::hours(1), cancel, *clock);
        Answer answer{200, JSONValue(JSONValue::Object{{"base64", JSONValue("eA==")}})};
        co_return answer;
    }

  private:
    platform::ManualClock* clock_;
};

TEST(CueSyncApplyFiles, ACancelledFetchIsHeldBackUnreportedAndAGoneEngineEndsThePass) {
    ApplyRig rig;
    platform::ManualClock transportClock;
    auto transport = std::make_shared<SlowTransport>(transportClock);
    // This engine runs on the rig's clock while its requests wait on transportClock, so a test can
    // finish a request without moving the engine's time. It is held by a unique_ptr so that it can
    // be destroyed in the middle of a fetch.
    auto sync = std::make_unique<CueSync>(rig.workspace, transport, "macos", rig.clock);
    std::vector<std::string> errors;
    sync->onError = [&](std::exception_ptr e) { errors.push_back(testing::describe(e)); };

    platform::CancelSource stop;
    auto cancelled = testing::launch(CueSyncTestAccess::apply(
        *sync, JSONValue::parse(fileAnswer(2, "a.txt", "")), stop.token()));
    EXPECT_FALSE(cancelled->done) << "waiting for its fetch";
    stop.cancel();
    testing::settle();
    ASSERT_TRUE(cancelled->done);
    // A cancelled fetch does not throw out of apply while the engine is alive. It counts as one
    // more file held back, and since stays where it was.
    EXPECT_EQ(cancelled->value, true) << "held back";
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(sync->ledger().since, 0);

    // The engine goes away while a fetch is out: the pass ends without touching it.
    auto orphaned = testing::launch(
        CueSyncTestAccess::apply(*sync, JSONValue::parse(fileAnswer(2, "a.txt", ""))));
    // The second pass was launched without a cancel token, so nothing ends its request early. The
    // hour then runs out and a good answer arrives for an engine that is gone.
    sync.reset();
    transportClock.advance(std::chrono::hours(1));
    testing::settle();
    ASSERT_TRUE(orphaned->done);
    // Here the pass ends with CancelledError instead of true, because there is no engine left
    // whose ledger could record a file as held back. The fetched bytes are dropped unwritten.
    EXPECT_TRUE(orphaned->errorAs<platform::CancelledError>()) << orphaned->errorText();
    EXPECT_FALSE(fs::exists(rig.workspace.filesURL() / "a.txt"));
}

}  // namespace
}  // namespace dorediz::agent
