// The engine's requests against the stand-in cue library, run as a process of its own.
#include <gtest/gtest.h>

#include <memory>

#include "DoredizAgent/Sync/BackendCueSyncTransport.h"
#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "DoredizAgent/tests/CueSyncTesting.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/cue-library-server/CueLibraryProcess.h"

namespace dorediz::agent {
namespace {

using platform::CancelToken;
using platform::Task;
using platform::testing::TestFolder;
using testing::finish;
using tools::CueLibraryProcess;

// Runs a CueSync engine against a library process over HTTP and checks revisions, conflicts, error
// messages and what outlives a kill. A Rig starts the library on its own folder, then connects an
// engine to the URL the process reports. Tests call send to see the raw status and body, or
// request where a failing status should arrive as an error. The token callback reads the rig's
// token when it is called, so a test changes its credentials by assigning that field, without a
// new engine.
struct Rig {
    TestFolder serverFolder;
    TestFolder workspaceFolder;
    // Members are built in declaration order and destroyed in reverse, so the folder exists before
    // the library gets its path and outlives the process. The 300 ms hold keeps a waiting poll
    // short.
    CueLibraryProcess library{CUE_LIBRARY_SERVER, serverFolder.path(), {"--hold-ms", "300"}};
    std::string token = "test-token";
    std::unique_ptr<CueSync> sync;

    Rig() {
        // The library must run before connect asks it for its URL. A fatal ASSERT cannot be used
        // in a constructor, so a failed start is recorded and the test goes on.
        EXPECT_TRUE(library.start());
        connect();
    }
    // A new engine on the same workspace, speaking to the library's present port.
    void connect() {
        // The URL is fixed when the transport is built, so a restarted library needs another
        // connect. The callback captures this, which ties the engine to the rig's address.
        auto transport = std::make_shared<BackendCueSyncTransport>(
            QUrl(QString::fromStdString(library.url("/api/cues"))),
            // A copy: g++ 12 moves a member named in co_return out of the object.
            [this](CancelToken) -> Task<std::string> { co_return std::string(token); });
        // The client name given here comes back as the author's client in the library's answers.
        sync = std::make_unique<CueSync>(Workspace(workspaceFolder.path()), transport, "macos");
    }
    // The text must be a JSON object, since the parse result is dereferenced unchecked. A 409
    // comes back here as an ordinary value with its status.
    std::shared_ptr<testing::Outcome<CueSyncTransport::Answer>> send(const char* request) {
        return finish(CueSyncTestAccess::send(*sync, *JSONValue::parse(request).object()));
    }
    // Unlike send, this yields the body alone and turns answers such as 401 and 404 into a
    // CueSyncError.
    std::shared_ptr<testing::Outcome<JSONValue>> request(const char* request) {
        return finish(CueSyncTestAccess::request(*sync, *JSONValue::parse(request).object()));
    }
};

// A baseRev of 0 says the sender knows no library version, so this fits a library without the cue
// and conflicts once the cue is there.
const char* putAgenda = R"({"op": "put", "id": "agenda", "who": "user",
    "cue": {"name": "Agenda", "summary": "", "source": null, "task": null,
            "html": "<div>Plan</div>", "createdAt": "2026-03-01T09:30:00Z", "baseRev": 0},
    "stage": {"visible": true, "x": 60, "y": 60}})";

TEST(CueSyncWithTheLibrary, OperationsAndConflictsTravelBothWays) {
    Rig rig;
    auto first = rig.request(R"({"op": "changes", "since": 0, "decks": true})");
    ASSERT_TRUE(first->value) << first->errorText();
    ASSERT_TRUE(first->value->stringMember("library"));
    EXPECT_EQ(first->value->member("rev")->integer(), 0);

    auto put = rig.send(putAgenda);
    ASSERT_TRUE(put->value) << put->errorText();
    EXPECT_EQ(put->value->status, 200);
    EXPECT_EQ(put->value->body, JSONValue::parse(R"({"cue": {"rev": 1}, "stage": {"rev": 1}})"));

    // The same change again is based on a version the library no longer has.
    auto again = rig.send(putAgenda);
    ASSERT_TRUE(again->value) << again->errorText();
    EXPECT_EQ(again->value->status, 409);
    const JSONValue* current = again->value->body.member("current");
    ASSERT_TRUE(current);
    EXPECT_EQ(current->member("cue")->member("rev")->integer(), 1);
    // The whole object is compared, so an additional member would fail too.
    EXPECT_EQ(*current->member("cue")->member("author"),
              JSONValue::parse(R"({"client": "macos", "via": "app", "who": "user"})"));

    // A held poll with nothing newer answers when the library's hold ends.
    auto held = rig.request(R"({"op": "changes", "since": 1, "wait": true})");
    ASSERT_TRUE(held->value) << held->errorText();
    EXPECT_EQ(held->value->member("rev")->integer(), 1);
    EXPECT_FALSE(held->value->member("cues"));
    // The same waiting poll from 0 has revision 1 to report, so it carries the cues.
    auto since0 = rig.request(R"({"op": "changes", "since": 0, "wait": true})");
    ASSERT_TRUE(since0->value) << since0->errorText();
    ASSERT_TRUE(since0->value->member("cues"));
    EXPECT_EQ(since0->value->member("stage")->member("agenda")->member("x")->integer(), 60);
}

TEST(CueSyncWithTheLibrary, FailingAnswersBecomeErrorsWithTheLibrarysMessage) {
    Rig rig;
    rig.token = "expired";
    auto unsigned_ = rig.request(R"({"op": "changes", "since": 0, "wait": true})");
    auto error = unsigned_->errorAs<CueSyncError>();
    ASSERT_TRUE(error) << unsigned_->errorText();
    EXPECT_EQ(*error, CueSyncError::http(401, "Sign in to sync your cues."));

    rig.token = "test-token";
    auto missing = rig.request(R"({"op": "getFile", "name": "nothing.png"})");
    error = missing->errorAs<CueSyncError>();
    ASSERT_TRUE(error) << missing->errorText();
    EXPECT_EQ(error->description(),
              "The cue library answered 404: The library holds no file of that name.");
}

TEST(CueSyncWithTheLibrary, AKilledLibraryFailsTheRequestAndARestartedOneKeptEverything) {
    Rig rig;
    ASSERT_EQ(rig.send(putAgenda)->value->status, 200);
    auto before = rig.request(R"({"op": "changes", "since": 0, "decks": true})");
    ASSERT_TRUE(before->value);

    rig.library.kill();
    // With the process gone there is no HTTP status to report, so the failure is a NetworkError
    // and not a CueSyncError.
    auto down = rig.send(R"({"op": "changes", "since": 0})");
    EXPECT_TRUE(down->errorAs<NetworkError>()) << down->errorText();

    ASSERT_TRUE(rig.library.start());
    rig.connect();
    auto after = rig.request(R"({"op": "changes", "since": 0, "decks": true})");
    ASSERT_TRUE(after->value) << after->errorText();
    // Comparing the whole answers covers the library's identity, its revision and the stored cue
    // at once.
    EXPECT_EQ(*after->value, *before->value);
}

TEST(CueSyncWithTheLibrary, AnAnswerLostAfterTheLibraryCommittedComesBackAsAConflict) {
    Rig rig;
    auto fault = finish(HTTP::post(QUrl(QString::fromStdString(rig.library.url("/__ctl"))),
                                   JSONValue::parse(R"({"fault": {"op": "put",
                                                        "kind": "drop-before-answer"}})")));
    ASSERT_TRUE(fault->value) << fault->errorText();
    auto put = rig.send(putAgenda);
    // Qt sends a request once more when the connection closes before any answer byte; the
    // library then has the first one and answers the second with its own current version.
    if (put->value) {
        // Both sends carry baseRev 0 while the first has already made revision 1, hence the
        // conflict with this client's own cue.
        EXPECT_EQ(put->value->status, 409);
        const JSONValue* cue = put->value->body.member("current")->member("cue");
        EXPECT_EQ(cue->member("rev")->integer(), 1);
        EXPECT_EQ(*cue->member("author")->stringMember("client"), "macos");
    } else {
        EXPECT_TRUE(put->errorAs<NetworkError>()) << put->errorText();
    }
    auto answer = rig.request(R"({"op": "changes", "since": 0, "decks": true})");
    ASSERT_TRUE(answer->value) << answer->errorText();
    EXPECT_EQ(answer->value->member("rev")->integer(), 1) << "applied once";
}

}  // namespace
}  // namespace dorediz::agent
