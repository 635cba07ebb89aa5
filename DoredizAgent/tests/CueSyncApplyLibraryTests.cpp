// Applying what another client wrote into the stand-in cue library, run as a process of its
// own and spoken to over HTTP as the backend would be.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Sync/BackendCueSyncTransport.h"
#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "DoredizAgent/tests/CueSyncTesting.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/cue-library-server/CueLibraryProcess.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::CancelToken;
using platform::Task;
using platform::testing::TestFolder;
using testing::finish;
using testing::slurp;
using tools::CueLibraryProcess;

// The content is the same in each run: after the 8-byte signature come the low bytes of a shifted
// product, starting 0x00, 0xef. The signature counts towards the size, so 1 << 20 gives exactly
// 1048576 bytes.
std::string pngBytes(std::size_t size) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes.push_back(static_cast<char>((i * 2654435761u) >> 11));
    }
    return bytes;
}

// The extra options go after the common ones. The file limit of 16777216 bytes, 16 MiB, has to
// stay above CueSync::maxFileBytes: one test stores a file one byte over the app's limit, and the
// library must take it for the app to be the one that refuses.
std::vector<std::string> serverArguments(std::vector<std::string> extra) {
    std::vector<std::string> out{"--hold-ms", "300", "--file-limit", "16777216"};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// Changes go in through asWindows, which writes to the library as another client, and come back
// through pass, which asks for what is new and applies it to the workspace. The order of the
// members matters: workspace is built from folder and library from serverFolder. On the way out
// the order is reversed, so the engine goes before the transport and workspace it works on, and
// the library process before its folder.
struct LibraryRig {
    TestFolder serverFolder;
    TestFolder folder;  // the workspace is its "ws"; anything beside it came from outside
    CueLibraryProcess library;
    Workspace workspace{folder.path() / "ws"};
    std::shared_ptr<BackendCueSyncTransport> transport;
    std::unique_ptr<CueSync> sync;
    std::vector<std::vector<SyncChange>> applied;
    std::vector<std::string> errors;
    std::string logo = pngBytes(1 << 20);

    explicit LibraryRig(std::vector<std::string> extraArguments = {})
        : library(CUE_LIBRARY_SERVER, serverFolder.path(),
                  serverArguments(std::move(extraArguments))) {
        // A fatal ASSERT returns from the function and cannot be used in a constructor, so a
        // library that does not start is recorded as a failure and the setup carries on.
        EXPECT_TRUE(library.start());
        workspace.prepare();
        // The token callback is a coroutine that captures nothing, so it depends on no object of
        // the rig.
        transport = std::make_shared<BackendCueSyncTransport>(
            QUrl(QString::fromStdString(library.url("/api/cues"))),
            [](CancelToken) -> Task<std::string> { co_return std::string("test-token"); });
        engineOn(platform::Clock::system());
    }
    // A new engine on the workspace whose waits run on `clock`.
    void engineOn(platform::Clock& clock) {
        // The new engine is built before the old one is destroyed, and both share the workspace
        // and the transport. The callbacks belong to the engine, so they have to be set again each
        // time.
        sync = std::make_unique<CueSync>(workspace, transport, "macos", clock);
        // Both callbacks hold the rig's address, so the rig must stay where it was built for as
        // long as the engine lives.
        sync->onApplied = [this](const std::vector<SyncChange>& c) { applied.push_back(c); };
        sync->onError = [this](std::exception_ptr e) { errors.push_back(testing::describe(e)); };
    }

    JSONValue control(const JSONValue& command) {
        auto out = finish(
            HTTP::post(QUrl(QString::fromStdString(library.url("/__ctl"))), command));
        // A failed command is recorded and gives a null value, so the caller goes on and may fail
        // again further down; the first message is the one to read.
        EXPECT_TRUE(out->value) << out->errorText();
        return out->value.value_or(JSONValue());
    }
    // One operation as the user's Windows PC.
    JSONValue asWindows(const std::string& request) {
        // The "as" part is stored as the author of the change, and it is why the notices of these
        // tests end in "on your PC".
        return control(JSONValue(JSONValue::Object{
            {"as", JSONValue::parse(R"({"client": "windows", "via": "app", "who": "user"})")},
            {"request", JSONValue::parse(request)}}));
    }
    // Three cues (one live with data, one on the deck's second slide), a deck whose first
    // slide is on camera, a look with a brand token and a 1 MiB picture.
    void seed() {
        // baseRev is the revision that the writer started from, 0 for something new. Each cue and
        // the deck end up at revision 1 here, which is why the later tests edit or delete them
        // with baseRev 1.
        asWindows(R"({"op": "put", "id": "agenda",
            "cue": {"name": "Agenda", "summary": "Today", "task": "agenda",
                    "html": "<ol><li>Plan</li></ol>", "createdAt": "2026-03-01T09:30:00Z",
                    "baseRev": 0},
            "data": {"value": {"items": [{"text": "Plan", "done": false}]}, "baseRev": 0},
            "stage": {"visible": true, "x": 80, "y": 90}})");
        // Position and scale differ from what a cue without a stage gets, so a test can tell
        // applied values from defaults.
        asWindows(R"({"op": "put", "id": "price",
            "cue": {"name": "Price", "html": "<div>$9</div>", "baseRev": 0, "scale": 1.25},
            "stage": {"visible": false, "x": 1200, "y": 700}})");
        // No stage is given on purpose: this cue shows where one without a position lands.
        asWindows(R"({"op": "put", "id": "team",
            "cue": {"name": "Team", "html": "<div>Us</div>", "baseRev": 0}})");
        // The deck names team and price, so it is put after them.
        asWindows(R"({"op": "putDeck", "id": "pitch", "baseRev": 0,
            "deck": {"name": "Pitch", "createdAt": "2026-03-02T08:00:00Z", "alwaysOn": [],
                     "slides": [{"cues": [{"id": "team"}], "notes": "Hello"},
                                {"cues": [{"id": "price"}], "notes": ""}]}})");
        asWindows(R"({"op": "slide", "deck": "pitch", "index": 0, "shown": [], "hidden": []})");
        // The theme uses the old token name, so the look also takes the path on which a theme is
        // rewritten.
        asWindows(R"({"op": "style", "styleMD": "base: dark\n", "baseRev": 0,
                      "themeCSS": ":root { --accent: #ff5500; }"})");
        asWindows(R"({"op": "putFile", "name": "logo.png", "base64": ")" +
                  text::encodeBase64(logo) + R"("})");
    }

    // A full pass's request and its apply; the answer and "again".
    std::pair<JSONValue, bool> pass() {
        // The request starts from the ledger's since. After a pass that held something back, since
        // has not moved, so the next call gets the same items again along with anything newer.
        JSONValue::Object request{{"op", JSONValue("changes")},
                                  {"since", JSONValue(sync->ledger().since)},
                                  {"decks", JSONValue(true)}};
        auto answer = finish(CueSyncTestAccess::request(*sync, request));
        EXPECT_TRUE(answer->value) << answer->errorText();
        const JSONValue body = answer->value.value_or(JSONValue());
        // The answer is returned with the result so that a test can apply exactly the same one a
        // second time.
        return {body, applyAnswer(body)};
    }
    // This is the second half of pass on its own; it sends no changes request, though applying may
    // still fetch files.
    bool applyAnswer(const JSONValue& body) {
        auto out = finish(CueSyncTestAccess::apply(*sync, body));
        EXPECT_TRUE(out->value) << out->errorText();
        return out->value.value_or(false);
    }
    // The library's change counter, as a changes answer gives it.
    std::int64_t counter() {
        // Asking from 0 and not applying the answer leaves the ledger alone, so this number is an
        // independent check of since.
        JSONValue::Object request{{"op", JSONValue("changes")}, {"since", JSONValue(0)}};
        auto answer = finish(CueSyncTestAccess::request(*sync, request));
        EXPECT_TRUE(answer->value) << answer->errorText();
        const JSONValue* rev = answer->value ? answer->value->member("rev") : nullptr;
        // An answer without a whole number in "rev" gives -1 rather than 0, which could be
        // mistaken for a fresh ledger's since.
        return rev ? rev->integer().value_or(-1) : -1;
    }
    // The notices of all passes are joined in order. Clear applied first to see only those of
    // later passes.
    std::vector<std::string> noticeTexts() const {
        std::vector<std::string> out;
        for (const auto& pass : applied) {
            for (const auto& c : pass) {
                out.push_back(c.text());
            }
        }
        return out;
    }
    std::set<std::string> outside() const {
        std::set<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
            const auto relative = fs::relative(entry.path(), folder.path());
            // The first path element is compared as a whole: "ws/cues/agenda" is skipped, while
            // "x" or "ws2/a" is reported. A test on the leading characters would miss the second.
            if (*relative.begin() != "ws") {
                out.insert(relative.string());
            }
        }
        return out;
    }
};

// The first half checks each kind of item after one pass; the second checks that repeating the
// pass leaves snapshots, notices and the ledger file just as they were.
TEST(CueSyncApplyWithTheLibrary, OnePassLandsAnotherClientsLibraryAndTheSameAnswerChangesNothing) {
    LibraryRig rig;
    rig.seed();
    const auto [answer, again] = rig.pass();
    EXPECT_FALSE(again);
    // front() is evaluated only when the check fails, and then the list has at least one entry.
    EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();

    const auto agenda = rig.workspace.cue("agenda");
    ASSERT_TRUE(agenda);
    EXPECT_TRUE(agenda->visible);
    EXPECT_EQ(agenda->x, 80);
    EXPECT_EQ(agenda->y, 90);
    // The cue is live because its data came along in the same answer.
    EXPECT_TRUE(agenda->isLive());
    EXPECT_EQ(rig.workspace.cueData("agenda"),
              JSONValue::parse(R"({"items": [{"text": "Plan", "done": false}]})"));
    EXPECT_EQ(rig.workspace.cue("price")->scale, 1.25);
    EXPECT_EQ(rig.workspace.cue("price")->x, 1200);
    EXPECT_EQ(rig.workspace.cue("team")->x, 60) << "a cue with no stage lands at 60, 60";
    ASSERT_TRUE(rig.workspace.deck("pitch"));
    EXPECT_EQ(rig.workspace.deck("pitch")->slides.size(), 2u);
    // The camera set comes from slide 0 of the deck, which names only team. It can be right only
    // if the deck and the slide state were both applied.
    EXPECT_EQ(rig.workspace.slideCamera(), (std::set<std::string>{"team"}));
    EXPECT_EQ(rig.workspace.styleMD(), "base: dark\n");
    EXPECT_EQ(rig.workspace.themeCSS(), ":root {\n  --brand-accent: #ff5500;\n}\n")
        << "the old token name is migrated on the way in";
    EXPECT_EQ(slurp(rig.workspace.filesURL() / "logo.png"), rig.logo);

    // since reaches the library's counter only because nothing was held back.
    EXPECT_EQ(rig.sync->ledger().since, rig.counter());
    EXPECT_EQ(rig.sync->ledger().library, *answer.stringMember("library"));
    EXPECT_EQ(rig.sync->ledger().files.at("logo.png").size, 1 << 20);
    ASSERT_EQ(rig.applied.size(), 1u);
    // A multiset leaves the order of the notices open but still counts duplicates. logo.png was
    // new in the workspace and gets no notice, so the five texts are the full list.
    std::multiset<std::string> texts;
    for (const SyncChange& c : rig.applied[0]) {
        texts.insert(c.text());
        EXPECT_TRUE(c.undo && rig.workspace.canRestore(*c.undo)) << c.text();
    }
    EXPECT_EQ(texts, (std::multiset<std::string>{
                         "Added Agenda on your PC", "Added Price on your PC",
                         "Added Team on your PC", "Added the deck Pitch on your PC",
                         "Changed the look on your PC"}));

    // The same answer again, and the next full pass: nothing is written or told.
    const auto snapshots = rig.workspace.snapshotIDs();
    // The whole ledger file is compared, so even a rewrite with other contents but the same since
    // would be noticed.
    const std::string ledger = slurp(rig.sync->ledgerURL());
    // The old answer lists each item again, and the ledger's revisions show that they are known.
    // The pass after it asks from the new since instead, so the two lines test two different ways
    // of finding nothing to do.
    EXPECT_FALSE(rig.applyAnswer(answer));
    EXPECT_FALSE(rig.pass().second);
    // With nothing written, onApplied is not called at all, so the count stays at 1.
    EXPECT_EQ(rig.applied.size(), 1u);
    EXPECT_EQ(rig.workspace.snapshotIDs(), snapshots);
    EXPECT_EQ(slurp(rig.sync->ledgerURL()), ledger);
    EXPECT_TRUE(rig.errors.empty());
}

// The engine runs by itself here instead of through pass. The second mode starts the library with
// --no-wait-decks, and the decks must arrive all the same, with only the way they travel
// differing.
TEST(CueSyncApplyWithTheLibrary, ARunningEngineReceivesAnotherClientsDecksInBothLibraryModes) {
    for (const bool waitDecks : {true, false}) {
        SCOPED_TRACE(waitDecks ? "held answers carry decks" : "decks only in full passes");
        LibraryRig rig(waitDecks ? std::vector<std::string>{}
                                 : std::vector<std::string>{"--no-wait-decks"});
        platform::ManualClock clock;
        rig.engineOn(clock);
        rig.sync->start();
        // Virtual time moves on while the library answers in real time.
        const auto until = [&](const std::function<bool()>& done) {
            return testing::spinUntil([&] {
                // Each turn adds 50 virtual milliseconds, so twenty turns make one second of the
                // engine's waits, however long the library really takes.
                clock.advance(std::chrono::milliseconds(50));
                return done();
            });
        };
        // A library id in the ledger shows that a first answer has been applied. The edits below
        // then reach a running engine rather than its first pass.
        ASSERT_TRUE(until([&] { return rig.sync->ledger().library.has_value(); }));

        rig.asWindows(R"({"op": "putDeck", "id": "pitch", "baseRev": 0,
            "deck": {"name": "Pitch", "alwaysOn": [], "slides": [{"cues": []}]}})");
        EXPECT_TRUE(until([&] { return rig.workspace.deck("pitch").has_value(); }));
        // A later edit, with a cue beside it in the same held answer.
        rig.asWindows(R"({"op": "put", "id": "team",
            "cue": {"name": "Team", "html": "<div>Us</div>", "baseRev": 0}})");
        rig.asWindows(R"({"op": "putDeck", "id": "pitch", "baseRev": 1,
            "deck": {"name": "Pitch two", "alwaysOn": [], "slides": [{"cues": []}]}})");
        EXPECT_TRUE(until([&] {
            const auto deck = rig.workspace.deck("pitch");
            // The deck's name and the cue are awaited together, because either may land first and
            // the old deck is still there until the edit arrives.
            return deck && deck->name == "Pitch two" && rig.workspace.cue("team");
        }));
        // The clock is declared after the rig and is therefore destroyed before it. The engine
        // waits on that clock, so it has to go first, and settle then lets its ended tasks run
        // out.
        rig.sync.reset();
        testing::settle();
        EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
    }
}

// The edited cue team holds each of the three passes here in some way, so since stays at the value
// noted below, while the other items are settled around it.
TEST(CueSyncApplyWithTheLibrary, LocalEditsHoldBackWhileDeletionsAndBrokenItemsAreSettled) {
    LibraryRig rig;
    rig.seed();
    ASSERT_FALSE(rig.pass().second);
    // From here on the list holds only what the later passes tell.
    rig.applied.clear();

    // Edited here, changed there: the local edit wins until it is pushed.
    CueRecord mine = *rig.workspace.cue("team");
    // This changes the workspace and not the ledger, so the cue no longer matches its recorded
    // hash, just as after an edit by the user.
    rig.workspace.applySynced(mine, "<div>Us, edited here</div>");
    rig.asWindows(R"({"op": "put", "id": "team",
        "cue": {"name": "Team", "html": "<div>Them</div>", "baseRev": 1}})");
    const std::int64_t since = rig.sync->ledger().since;
    EXPECT_TRUE(rig.pass().second);
    EXPECT_EQ(rig.workspace.cueHTML("team"), "<div>Us, edited here</div>");
    // Holding one item back keeps since in place, so the library sends its version of team again
    // in the next pass.
    EXPECT_EQ(rig.sync->ledger().since, since);

    // Deleted there while the deck here still shows it: it stays and leaves the ledger.
    rig.asWindows(R"({"op": "delete", "id": "price", "baseRev": 1})");
    // A deck the deck rules refuse, and a slide naming a deck that is not here.
    rig.asWindows(R"({"op": "putDeck", "id": "broken", "baseRev": 0,
        "deck": {"name": "Broken", "slides": [{"cues": [{"id": "Not An Id"}]}]}})");
    rig.asWindows(R"({"op": "slide", "deck": "ghost", "index": 3})");
    EXPECT_TRUE(rig.pass().second) << "the edited cue still holds the pass";
    EXPECT_TRUE(rig.workspace.cue("price"));
    // The tombstone is settled by forgetting the cue rather than removing it, as the deck here
    // still uses it. Without a ledger entry, price looks like a cue that was never synced.
    EXPECT_FALSE(rig.sync->ledger().cues.count("price"));
    EXPECT_FALSE(rig.workspace.deck("broken"));
    ASSERT_EQ(rig.errors.size(), 1u);
    // rfind with position 0 matches only at the very start, so this tests for a prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(rig.errors[0].rfind("The cue library refused the deck Broken from the library: "
                                  "Slide 1 names",
                                  0),
              0u)
        << rig.errors[0];
    // The slide is stored as sent even though no deck ghost is here. slideCamera then has no
    // value, which is different from an empty set for a slide without cues.
    EXPECT_EQ(rig.workspace.slide(), (SlideOnCamera{"ghost", 3, {}, {}}));
    EXPECT_FALSE(rig.workspace.slideCamera());
    EXPECT_TRUE(rig.noticeTexts().empty());

    // Once the library has refused the local version, its own is taken. The spared cue now
    // counts as never synced, so its tombstone holds the pass until the push offers it anew.
    rig.sync->onError = [](std::exception_ptr) {};
    auto& entry = CueSyncTestAccess::ledger(*rig.sync).cues.at("team");
    // The mark is the hash of the cue as it now is, record and page together. It gives way only to
    // this exact version; a further edit would change the hash and be protected again.
    entry.refused = rig.sync->cueWholeHash(*rig.workspace.cue("team"),
                                           *rig.workspace.cueHTML("team"));
    EXPECT_TRUE(rig.pass().second);
    EXPECT_EQ(rig.workspace.cueHTML("team"), "<div>Them</div>");
    EXPECT_TRUE(rig.workspace.cue("price"));
    // team is taken now, but the repeated tombstone for price finds a cue with no ledger entry and
    // holds the pass, so since still does not move.
    EXPECT_EQ(rig.sync->ledger().since, since);
}

TEST(CueSyncApplyWithTheLibrary, AnotherLibraryStartsTheLedgerAgain) {
    LibraryRig rig;
    rig.seed();
    ASSERT_FALSE(rig.pass().second);
    const std::string before = *rig.sync->ledger().library;

    rig.control(JSONValue::parse(R"({"reset": true})"));
    rig.asWindows(R"({"op": "put", "id": "fresh",
        "cue": {"name": "Fresh", "html": "<p>new</p>", "baseRev": 0}})");
    // The new library id is noticed first and ends the pass. Only the ledger is started afresh,
    // and true asks for another pass, because this answer was requested with the old library's
    // since.
    EXPECT_TRUE(rig.pass().second);
    EXPECT_NE(rig.sync->ledger().library, before);
    // Equality with a new ledger shows that no old revision survives. Old numbers would make the
    // new library's items look known, since its revisions start again.
    EXPECT_EQ(rig.sync->ledger(), SyncLedger(*rig.sync->ledger().library));
    EXPECT_FALSE(rig.workspace.cue("fresh")) << "nothing else of that answer is applied";
    // Starting the ledger again removes nothing from the workspace, although the reset library no
    // longer has this cue.
    EXPECT_TRUE(rig.workspace.cue("agenda"));

    EXPECT_FALSE(rig.pass().second);
    EXPECT_TRUE(rig.workspace.cue("fresh"));
    EXPECT_EQ(rig.sync->ledger().since, rig.counter());
}

TEST(CueSyncApplyWithTheLibrary, HostileItemsNeverTouchAnythingOutsideTheWorkspace) {
    LibraryRig rig;
    rig.seed();
    ASSERT_FALSE(rig.pass().second);
    // The made-up answer has to carry the real library id and the current since. With another id
    // the pass would only restart the ledger, as in the test before, and the bad ids would not be
    // looked at.
    const std::string library = *rig.sync->ledger().library;
    std::int64_t since = rig.sync->ledger().since;

    // An id that climbs out of "cues", in an answer the library was made to give.
    rig.control(JSONValue(JSONValue::Object{
        {"fault",
         JSONValue(JSONValue::Object{
             {"op", JSONValue("changes")},
             {"kind", JSONValue("status")},
             {"status", JSONValue(200)},
             {"body", JSONValue::parse(R"({"library": ")" + library + R"(", "rev": )" +
                                       std::to_string(since) + R"(,
                  "cues": [{"id": "a/../../../x", "rev": 1, "html": "<p>x</p>"},
                           {"id": "../../agenda", "rev": 9, "deleted": true}],
                  "data": [{"id": "../agenda", "rev": 9, "value": 1}],
                  "stage": {"../x": {"rev": 9, "visible": true}}})")}})}}));
    const auto snapshots = rig.workspace.snapshotIDs();
    // Items with such ids are settled, not held back; otherwise they would block since for good.
    // The answer has four of them and two reports come out, so not each one is reported.
    EXPECT_FALSE(rig.pass().second);
    EXPECT_EQ(rig.errors.size(), 2u);
    EXPECT_TRUE(rig.outside().empty());
    EXPECT_EQ(rig.workspace.snapshotIDs(), snapshots);
    // The ids that end in "agenda" must not be shortened to the real cue of that name, neither to
    // delete it nor to change its data.
    EXPECT_TRUE(rig.workspace.cue("agenda"));
    rig.errors.clear();

    // A cue folder that cannot be written: held back, then applied once it can.
    const fs::path agenda = rig.workspace.cuesURL() / "agenda";
    rig.asWindows(R"({"op": "put", "id": "agenda",
        "cue": {"name": "Agenda", "html": "<ol><li>Later</li></ol>", "baseRev": 1}})");
    if (::geteuid() == 0) {
        // Permissions do not stop root: a folder in the way of the page.
        fs::remove(agenda / "cue.html");
        // The folder inside makes the one in the way non-empty, so a rename of the new page onto
        // it fails even for root.
        fs::create_directories(agenda / "cue.html" / "in-the-way");
    } else {
        // Without the write permission the folder can still be listed and its files read, but no
        // file can be created or renamed in it.
        fs::permissions(agenda, fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_TRUE(rig.pass().second);
    EXPECT_EQ(rig.sync->ledger().since, since);
    EXPECT_EQ(rig.errors.size(), 1u);
    if (::geteuid() == 0) {
        fs::remove_all(agenda / "cue.html");
        // The page from the first pass is put back word for word. With other contents the cue
        // would count as edited here, and the next pass would hold it back for that reason
        // instead.
        testing::spit(agenda / "cue.html", "<ol><li>Plan</li></ol>");
    } else {
        fs::permissions(agenda, fs::perms::owner_all);
    }
    // Nothing was recorded for the failed write, so the same item comes again and is applied now
    // that the folder can be written.
    EXPECT_FALSE(rig.pass().second);
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<ol><li>Later</li></ol>");
    since = rig.sync->ledger().since;
    EXPECT_EQ(since, rig.counter());
    rig.errors.clear();

    // Base64 with line breaks is no file: held back unreported, fetched again next time.
    const std::string notes = "line one\nline two\n";
    rig.asWindows(R"({"op": "putFile", "name": "notes.txt", "base64": ")" +
                  text::encodeBase64(notes) + R"("})");
    // The fault replaces a single getFile answer. The next pass reaches the stored file, which
    // shows that the item was only put off.
    rig.control(JSONValue::parse(R"({"fault": {"op": "getFile", "kind": "status",
        "status": 200, "body": {"base64": "bGluZSBvbmUK\nbGluZSB0d28K"}}})"));
    EXPECT_TRUE(rig.pass().second);
    EXPECT_FALSE(fs::exists(rig.workspace.filesURL() / "notes.txt"));
    EXPECT_EQ(rig.sync->ledger().since, since);
    EXPECT_TRUE(rig.errors.empty());
    EXPECT_FALSE(rig.pass().second);
    EXPECT_EQ(slurp(rig.workspace.filesURL() / "notes.txt"), notes);
    since = rig.sync->ledger().since;

    // Over the size this app fetches: refused, reported and held back, nothing left behind.
    rig.asWindows(R"({"op": "putFile", "name": "big.bin", "base64": ")" +
                  text::encodeBase64(std::string(CueSync::maxFileBytes + 1, 'b')) + R"("})");
    // The library stores this file, being below its own limit, so the refusal comes from the app.
    // As it is held back, the item keeps since in place.
    EXPECT_TRUE(rig.pass().second);
    EXPECT_EQ(rig.sync->ledger().since, since);
    ASSERT_EQ(rig.errors.size(), 1u);
    EXPECT_NE(rig.errors[0].find("big.bin"), std::string::npos) << rig.errors[0];
    // Both sides are sets, so the order in which the folder is listed does not matter. The exact
    // match also rules out temporary files left beside the two good ones.
    EXPECT_EQ((std::set<std::string>{"logo.png", "notes.txt"}),
              [&] {
                  const auto names = Workspace::folderNames(rig.workspace.filesURL());
                  return std::set<std::string>(names.begin(), names.end());
              }());
    EXPECT_TRUE(rig.outside().empty());
}

}  // namespace
}  // namespace dorediz::agent
