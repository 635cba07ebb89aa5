// Pushing to the stand-in cue library, run as a process of its own: each kind of answer the
// library gives a push, and a lost answer after the library committed.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DoredizAgent/Sync/BackendCueSyncTransport.h"
#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "DoredizAgent/tests/CueSyncTesting.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/cue-library-server/CueLibraryProcess.h"

namespace dorediz::agent {
namespace {

using platform::CancelToken;
using platform::Task;
using platform::testing::TestFolder;
using testing::finish;
using tools::CueLibraryProcess;

// Counts what passes through by "op".
class CountingTransport final : public CueSyncTransport {
  public:
    // Requests pass through unchanged. A resend made by the connection itself happens below this
    // layer and is not counted.
    explicit CountingTransport(std::shared_ptr<const CueSyncTransport> inner)
        : inner_(std::move(inner)) {}
    // The map sits behind a shared pointer so that the const send can still count: the pointer is
    // const there, the map is not.
    std::shared_ptr<std::map<std::string, int>> counts =
        std::make_shared<std::map<std::string, int>>();

    Task<Answer> send(JSONValue body, CancelToken cancel) const override {
        if (const std::string* op = body.stringMember("op")) {
            ++(*counts)[*op];
        }
        // This is a plain function, not a coroutine, so the count rises when send is called,
        // before the task is awaited. The op is read before body is moved away.
        return inner_->send(std::move(body), std::move(cancel));
    }

  private:
    std::shared_ptr<const CueSyncTransport> inner_;
};

// Fixed position and times make two calls with the same arguments equal, so a test that applies a
// cue again with other HTML changes nothing but the HTML.
CueRecord cue(const std::string& id, const std::string& name) {
    CueRecord record;
    record.id = id;
    record.name = name;
    record.x = 100;
    record.y = 100;
    record.visible = true;
    record.createdAt = *CueSync::isoDate("2026-03-01T09:30:00Z");
    record.updatedAt = record.createdAt;
    return record;
}

// Joins a workspace, a counting transport and an engine to one library process and collects what
// the engine reports. A test edits the workspace, calls push, then compares the ledger, the
// library's copy and the number of requests.
struct PushLibraryRig {
    TestFolder serverFolder;
    TestFolder folder;
    // The options make refusals easy to cause: a file of 1001 bytes is over the limit, and HTML
    // holding the marker is not taken.
    CueLibraryProcess library{CUE_LIBRARY_SERVER,
                              serverFolder.path(),
                              {"--hold-ms", "300", "--file-limit", "1000", "--refuse-marker",
                               "FORBIDDEN"}};
    Workspace workspace{folder.path() / "ws"};
    std::shared_ptr<CountingTransport> transport;
    std::unique_ptr<CueSync> sync;
    // One entry per onApplied call, so back() is the latest batch of notices.
    std::vector<std::vector<SyncChange>> applied;
    std::vector<std::string> errors;

    PushLibraryRig() {
        EXPECT_TRUE(library.start());
        workspace.prepare();
        transport = std::make_shared<CountingTransport>(std::make_shared<BackendCueSyncTransport>(
            QUrl(QString::fromStdString(library.url("/api/cues"))),
            [](CancelToken) -> Task<std::string> { co_return std::string("test-token"); }));
        sync = std::make_unique<CueSync>(workspace, transport, "macos");
        // Both callbacks write into this rig, so it must stay at its address while the engine
        // lives.
        sync->onApplied = [this](const std::vector<SyncChange>& c) { applied.push_back(c); };
        sync->onError = [this](std::exception_ptr e) { errors.push_back(testing::describe(e)); };
    }

    // Sends a command to the library's control address, past the engine. A failure is recorded and
    // a default value returned, so callers that dereference a member rely on success.
    JSONValue control(const JSONValue& command) {
        auto out =
            finish(HTTP::post(QUrl(QString::fromStdString(library.url("/__ctl"))), command));
        EXPECT_TRUE(out->value) << out->errorText();
        return out->value.value_or(JSONValue());
    }
    // Plays a second client. These requests bypass the counting transport and leave sent()
    // unchanged.
    JSONValue asWindows(const std::string& request) {
        return control(JSONValue(JSONValue::Object{
            {"as", JSONValue::parse(R"({"client": "windows", "via": "app", "who": "user"})")},
            {"request", JSONValue::parse(request)}}));
    }
    // The library's cue item of that id, as a changes answer from the start gives it.
    JSONValue libraryCue(const std::string& id) {
        // Asking from 0 lists the cues from the start, whatever this rig's engine has already
        // seen. An unknown id falls through to a default value.
        const JSONValue answer = asWindows(R"({"op": "changes", "since": 0})");
        if (const JSONValue* cues = answer.member("cues"); cues && cues->array()) {
            for (const JSONValue& item : *cues->array()) {
                if (const std::string* i = item.stringMember("id"); i && *i == id) {
                    return item;
                }
            }
        }
        return JSONValue();
    }
    // Gives the error that ended the pass, or an empty string. Refused items do not end it and
    // show up in errors instead.
    std::string push() {
        auto out = finish(CueSyncTestAccess::push(*sync));
        return out->error ? out->errorText() : std::string();
    }
    // Uses find so that asking about an op does not add it to the map; an op not yet sent counts
    // as 0.
    int sent(const std::string& op) const {
        const auto found = transport->counts->find(op);
        return found == transport->counts->end() ? 0 : found->second;
    }
};

TEST(CueSyncPushWithTheLibrary, AcceptedConflictingAndRefusedCues) {
    PushLibraryRig rig;
    // applySynced changes the workspace and not the ledger, so the next push sees both cues as
    // new.
    rig.workspace.applySynced(cue("agenda", "Agenda"), "<div>Plan</div>");
    rig.workspace.applySynced(cue("loud", "Loud"), "<div>FORBIDDEN</div>");
    EXPECT_EQ(rig.push(), "");
    EXPECT_EQ(*rig.libraryCue("agenda").stringMember("html"), "<div>Plan</div>");
    EXPECT_EQ(rig.sync->ledger().cues.at("agenda").cue->rev, 1);
    // The message carries the cue's name, "Loud", not its id, and the refusal did not keep the
    // agenda from being accepted.
    EXPECT_EQ(rig.errors, std::vector<std::string>{
                              "The cue library refused Loud: The cue library does not take this cue."});

    // The refused cue is not offered again until it changes.
    const int puts = rig.sent("put");
    EXPECT_EQ(rig.push(), "");
    EXPECT_EQ(rig.sent("put"), puts);
    rig.workspace.applySynced(cue("loud", "Loud"), "<div>Quiet now</div>");
    EXPECT_EQ(rig.push(), "");
    EXPECT_EQ(rig.sent("put"), puts + 1);
    EXPECT_EQ(*rig.libraryCue("loud").stringMember("html"), "<div>Quiet now</div>");

    // Both sides edit the agenda: the library's version wins here, the local one stays
    // reachable through the notice's undo.
    rig.asWindows(R"({"op": "put", "id": "agenda",
        "cue": {"name": "Agenda", "html": "<div>Theirs</div>", "baseRev": 1}})");
    // The ledger still holds revision 1 for the agenda while the library has moved on, so this
    // edit goes out on an old base and conflicts.
    rig.workspace.applySynced(cue("agenda", "Agenda"), "<div>Mine</div>");
    EXPECT_EQ(rig.push(), "");
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>Theirs</div>");
    ASSERT_FALSE(rig.applied.empty());
    const auto& notices = rig.applied.back();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text(), "Changed Agenda on your PC");
    ASSERT_TRUE(notices[0].undo);
    rig.workspace.restore(*notices[0].undo);
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>Mine</div>");
    // Taking the library's version also recorded its revision, so the restored HTML goes out on
    // the current base and is accepted.
    EXPECT_EQ(rig.push(), "");
    EXPECT_EQ(*rig.libraryCue("agenda").stringMember("html"), "<div>Mine</div>")
        << "the restored version is an ordinary edit on the library's revision";
}

TEST(CueSyncPushWithTheLibrary, ALostAnswerAfterTheCommitIsSettledByTheNextConflict) {
    PushLibraryRig rig;
    rig.workspace.applySynced(cue("agenda", "Agenda"), "<div>Plan</div>");
    rig.control(JSONValue::parse(
        R"({"fault": {"op": "put", "kind": "drop-before-answer", "times": 1}})"));
    // The lost answer stops the pass, or the connection's own resend meets the commit; either
    // way the put conflicts with the library's revision and is settled.
    const std::string first = rig.push();
    ASSERT_TRUE(rig.libraryCue("agenda").object()) << "the library committed it";
    // If the first pass failed, the ledger knows no revision yet: the put goes out with baseRev 0,
    // meets revision 1 and takes it over from the conflict.
    EXPECT_EQ(rig.push(), "");
    (void)first;
    EXPECT_EQ(rig.libraryCue("agenda").member("rev")->integer(), 1) << "committed once";
    EXPECT_EQ(rig.sync->ledger().cues.at("agenda").cue->rev, 1);
    EXPECT_EQ(rig.workspace.cueHTML("agenda"), "<div>Plan</div>");
    const int puts = rig.sent("put");
    EXPECT_EQ(rig.push(), "");
    EXPECT_EQ(rig.sent("put"), puts) << "settled: nothing left to send";
}

TEST(CueSyncPushWithTheLibrary, DeletingACueTheLibraryDeletedToo) {
    PushLibraryRig rig;
    rig.workspace.applySynced(cue("agenda", "Agenda"), "<div>Plan</div>");
    EXPECT_EQ(rig.push(), "");
    // The ledger here is not told of this, so it still lists the cue at revision 1.
    rig.asWindows(R"({"op": "delete", "id": "agenda", "baseRev": 1})");
    // A cue that is in the ledger but gone from the workspace is what makes the pass send a
    // delete.
    rig.workspace.deleteCue("agenda");
    EXPECT_EQ(rig.push(), "");
    EXPECT_EQ(rig.sent("delete"), 1);
    // The entry goes although the library had no cue left to delete; if it stayed, later passes
    // would ask again.
    EXPECT_FALSE(rig.sync->ledger().cues.count("agenda"));
    EXPECT_FALSE(rig.workspace.cue("agenda"));
    // The message is evaluated only on failure, when errors has a front element.
    EXPECT_TRUE(rig.errors.empty()) << rig.errors.front();
    EXPECT_EQ(rig.push(), "");
    EXPECT_EQ(rig.sent("delete"), 1);
}

TEST(CueSyncPushWithTheLibrary, AFileOverTheLibrarysLimitIsRefusedOnce) {
    PushLibraryRig rig;
    // One byte over the limit of 1000 given to the library.
    rig.workspace.writeFile("big.png", std::string(1001, 'x'));
    rig.workspace.writeFile("small.png", std::string(10, 'y'));
    EXPECT_EQ(rig.push(), "");
    // Revision 0 marks a file the library did not take. The entry stays, which lets the next pass
    // skip the same content.
    EXPECT_EQ(rig.sync->ledger().files.at("big.png").rev, 0);
    EXPECT_GT(rig.sync->ledger().files.at("small.png").rev, 0);
    EXPECT_EQ(rig.errors, std::vector<std::string>{
                              "The cue library refused big.png: The file is larger than the library "
                              "takes."});
    EXPECT_EQ(rig.push(), "");
    // One request per file in the first pass and none in the second.
    EXPECT_EQ(rig.sent("putFile"), 2);
}

TEST(CueSyncPushWithTheLibrary, ARetriedUploadOverANewerVersionLetsTheLibrarysVersionWin) {
    PushLibraryRig rig;
    CueSync::Date now = std::chrono::system_clock::now();
    // The clock is read through a reference, so adding to now later moves the engine's time.
    rig.sync->now = [&] { return now; };
    rig.workspace.writeFile("notes.txt", "first");
    EXPECT_EQ(rig.push(), "");
    // This client's edit meets a failing library and waits out its back-off.
    rig.control(JSONValue::parse(R"({"fault": {"op": "putFile", "kind": "503"}})"));
    rig.workspace.writeFile("notes.txt", "mine, older");
    EXPECT_EQ(rig.push(), "");
    // The failed upload is reported here while the pass itself ends without an error.
    ASSERT_EQ(rig.errors.size(), 1u);
    // Meanwhile the PC uploads a newer version, and this client hears of it.
    rig.asWindows(R"({"op": "putFile", "name": "notes.txt", "base64": ")" +
                  text::encodeBase64(std::string("theirs, newer")) + R"("})");
    // The changes are fetched and applied by hand, so the engine learns of the newer version
    // before its next push.
    auto heard = finish(CueSyncTestAccess::request(
        *rig.sync, *JSONValue::parse(R"({"op": "changes", "since": 0, "decks": true})").object()));
    ASSERT_TRUE(heard->value) << heard->errorText();
    auto applied = finish(CueSyncTestAccess::apply(*rig.sync, *heard->value));
    EXPECT_EQ(applied->value, true) << "held back for the edit here";

    // The first back-off lasts 30 seconds, so 31 make the file due again.
    now += std::chrono::seconds(31);
    EXPECT_EQ(rig.push(), "");
    // The two uploads are "first" and the failed "mine, older".
    EXPECT_EQ(rig.sent("putFile"), 2) << "the older bytes are not sent over the newer";
    EXPECT_EQ(testing::slurp(rig.workspace.filesURL() / "notes.txt"), "theirs, newer");
    const JSONValue library = rig.asWindows(R"({"op": "getFile", "name": "notes.txt"})");
    EXPECT_EQ(*library.stringMember("base64"), text::encodeBase64(std::string("theirs, newer")));
    // The sizes are asserted first because the indexing below relies on them.
    ASSERT_EQ(rig.applied.size(), 1u);
    ASSERT_EQ(rig.applied[0].size(), 1u);
    const SyncChange& notice = rig.applied[0][0];
    EXPECT_EQ(notice.text(), "Changed notes.txt on your PC");
    ASSERT_TRUE(notice.undo);
    rig.workspace.restore(*notice.undo);
    EXPECT_EQ(testing::slurp(rig.workspace.filesURL() / "notes.txt"), "mine, older")
        << "this client's bytes are one undo away";

    // Undone, they are an edit of the newer version and go out as usual.
    EXPECT_EQ(rig.push(), "");
    EXPECT_EQ(rig.sent("putFile"), 3);
    EXPECT_EQ(*rig.asWindows(R"({"op": "getFile", "name": "notes.txt"})").stringMember("base64"),
              text::encodeBase64(std::string("mine, older")));
}

}  // namespace
}  // namespace dorediz::agent
