// The stand-in cue library, run as its own process and spoken to over HTTP as the sync
// engine would.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/system/tests/Eventually.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/cue-library-server/CueLibraryProcess.h"

namespace dorediz::tools {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::testing::TestFolder;

// The outcome of one request, in three forms the tests tell apart. No answer leaves the status at
// 0 and the body null. An answer that is not JSON has its status and text, with a body for which
// is_discarded() is true. Any other answer has its parsed body, whatever the status.
struct Reply {
    int status = 0;  // 0 when no answer came
    json body;
    std::string raw;
};

// One server process with a folder of its own, so tests share no state. The request methods are
// const and open a new HTTP client per call, which lets a test hold a long poll on one thread
// while it writes from another.
class Library {
  public:
    // The extra arguments go to the server's command line. A test that passes another "--token"
    // must also hand that token to post(), whose default is the server's own default.
    explicit Library(std::vector<std::string> args = {})
        : process_(CUE_LIBRARY_SERVER, folder_.path(), std::move(args)) {
        start();
    }

    // Kept out of the constructor's body because ASSERT_TRUE returns from the function it stands
    // in, which must be void. A failure therefore ends start() but not its caller. Tests also call
    // it after a kill, to run the server again on the same folder.
    void start() { ASSERT_TRUE(process_.start()); }
    CueLibraryProcess& process() { return process_; }

    // Every POST of the tests goes through here. The port is read from the process on each call,
    // so requests after a restart go to the port the process then has.
    Reply post(const std::string& path, const json& body,
               const std::string& token = "test-token") const {
        httplib::Client client("127.0.0.1", process_.port());
        // A long poll sends nothing until a write or the end of its hold, so this must be longer
        // than the hold, or the poll would look like a request without an answer.
        client.set_read_timeout(30, 0);
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        auto res = client.Post(path, headers, body.dump(), "application/json");
        Reply r;
        // A refused connection and one closed before the answer both end here, with status 0.
        if (!res) {
            return r;
        }
        r.status = res->status;
        r.raw = res->body;
        // The false turns exceptions off: text that is no JSON gives a discarded value instead of
        // throwing. The tests of HTML pages and broken answers rely on it.
        r.body = json::parse(res->body, nullptr, false);
        return r;
    }
    // One operation as the client "macos" (the engine adds "client" itself).
    Reply op(json request, const std::string& client = "macos") const {
        // Set last, so it replaces a "client" already in the request.
        request["client"] = client;
        request["brand"] = true;
        return post("/api/cues", request);
    }
    // Sends the default token even when the server was started with another one.
    Reply ctl(const json& command) const { return post("/__ctl", command); }
    // One operation as another client of the account.
    Reply as(const std::string& client, json request, const std::string& via = "app") const {
        // The identity given here has no "who". That part of the author comes from the request
        // itself, and stays absent when the request has none. The status and body are those of the
        // wrapped operation.
        return ctl(json{{"as", {{"client", client}, {"via", via}}}, {"request", std::move(request)}});
    }
    // Sends no token. The result is null when no answer came and a discarded value when the answer
    // is no JSON.
    json get(const std::string& path) const {
        httplib::Client client("127.0.0.1", process_.port());
        auto res = client.Get(path);
        return res ? json::parse(res->body, nullptr, false) : json();
    }
    json state() const { return get("/__state"); }
    // Asks without "wait", so the answer comes at once. A since of 0 asks for everything, and full
    // asks for the decks as well. The status is dropped, so a failed call shows up as missing keys
    // in the body.
    json changes(std::int64_t since, bool full = false) const {
        json r{{"op", "changes"}, {"since", since}};
        if (full) {
            r["decks"] = true;
        }
        return op(r).body;
    }

  private:
    // Must stay above process_: members are built in this order and destroyed in reverse, so the
    // folder exists before the process gets its path and is removed after the process object is
    // gone.
    TestFolder folder_;
    CueLibraryProcess process_;
};

// baseRev is the revision the change was made from, with 0 for a cue the library does not have
// yet. It sits inside "cue", so tests can take ["cue"] from the result and combine it with data or
// a stage in one request. The name is repeated in the HTML.
json cuePut(const std::string& id, std::int64_t baseRev, const std::string& name = "Agenda") {
    return json{{"op", "put"},
                {"id", id},
                {"who", "user"},
                {"cue",
                 {{"name", name},
                  {"summary", "Today"},
                  {"source", nullptr},
                  {"task", nullptr},
                  {"html", "<div>" + name + "</div>"},
                  {"createdAt", "2026-03-01T09:30:00Z"},
                  {"baseRev", baseRev}}}};
}

// Unlike a cue, a deck has its baseRev beside it, not inside. The single empty slide gives the
// "slide" operation an index 0 to point at.
json deckPut(const std::string& id, std::int64_t baseRev, const std::string& name = "Pitch") {
    return json{{"op", "putDeck"},
                {"id", id},
                {"who", "agent"},
                {"baseRev", baseRev},
                {"deck",
                 {{"name", name},
                  {"alwaysOn", json::array()},
                  {"slides", json::array({{{"cues", json::array()}}})},
                  {"createdAt", "2026-03-01T09:30:00Z"}}}};
}

// Writes one of each kind, kills the process and compares the whole state and a full answer from
// before and after.
TEST(CueLibraryServer, AnsweredChangesSurviveAKillAndARestart) {
    Library lib;
    const std::string identity = lib.changes(0)["library"];
    ASSERT_EQ(lib.op(cuePut("agenda", 0)).status, 200);
    // Data has a revision apart from its cue's: the base is 0 because no data exists yet, although
    // the cue is already at 1.
    json data = {{"op", "put"}, {"id", "agenda"}, {"who", "user"},
                 {"data", {{"value", {{"done", 2}}}, {"baseRev", 0}}},
                 {"stage", {{"visible", true}, {"x", 60}, {"y", 80}}}};
    ASSERT_EQ(lib.op(data).status, 200);
    ASSERT_EQ(lib.op(deckPut("pitch", 0)).status, 200);
    ASSERT_EQ(lib.op({{"op", "style"}, {"styleMD", "base: dark\n"}, {"themeCSS", ""},
                      {"baseRev", 0}, {"who", "user"}})
                  .status,
              200);
    ASSERT_EQ(lib.op({{"op", "putFile"}, {"name", "logo.png"}, {"base64", "iVBORw0KGgo="},
                      {"who", "user"}})
                  .status,
              200);
    ASSERT_EQ(lib.op({{"op", "slide"}, {"who", "user"}, {"deck", "pitch"}, {"index", 0},
                      {"shown", json::array()}, {"hidden", json::array()}})
                  .status,
              200);
    const json before = lib.state();
    const json answerBefore = lib.changes(0, true);

    // The process gets no chance to save on the way out, so whatever is read after the restart was
    // on disk before the kill.
    lib.process().kill();
    lib.start();
    EXPECT_EQ(lib.state(), before);
    const json answer = lib.changes(0, true);
    EXPECT_EQ(answer, answerBefore);
    EXPECT_EQ(answer["library"], identity);
    // Six requests wrote: cue, data with stage, deck, style, file and slide. The counter rises by
    // one per request, so data and stage together count once.
    EXPECT_EQ(answer["rev"], 6);
    // An item's revision counts its own changes, apart from the library's counter: the cue was
    // written once and stays at 1 while the counter is at 6.
    EXPECT_EQ(answer["cues"][0]["rev"], 1);
    EXPECT_EQ(answer["data"][0]["value"], (json{{"done", 2}}));
    EXPECT_EQ(answer["stage"]["agenda"]["x"], 60);
    EXPECT_EQ(answer["decks"][0]["name"], "Pitch");
    EXPECT_EQ(answer["style"]["styleMD"], "base: dark\n");
    EXPECT_EQ(answer["slide"]["deck"], "pitch");
    // The digest of the 8 bytes of a PNG signature.
    EXPECT_EQ(answer["files"][0]["sha256"],
              "4c4b6a3be1314ab86138bef4314dde022e600960d8689a2c8f8631802d20dab6");
    // Changes describe a file by its digest and leave the contents out.
    EXPECT_FALSE(answer["files"][0].contains("base64"));
    // Revisions go on from where they were.
    const Reply next = lib.op(cuePut("agenda", 1, "Agenda 2"));
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body["cue"]["rev"], 2);
}

// A write based on an old revision gets 409 with the library's version under "current", which is
// what a client needs to merge and try again with the right base.
TEST(CueLibraryServer, ConflictsAnswerTheLibrarysCurrentVersion) {
    Library lib;
    // Written by another client, so that the author in the conflict below can be told from the one
    // asking.
    ASSERT_EQ(lib.as("windows", cuePut("agenda", 0)).status, 200);

    // A change based on another version than the library's.
    const Reply stale = lib.op(cuePut("agenda", 0, "Mine"));
    ASSERT_EQ(stale.status, 409);
    const json& current = stale.body["current"]["cue"];
    EXPECT_EQ(current["rev"], 1);
    EXPECT_EQ(current["name"], "Agenda");
    EXPECT_EQ(current["author"], (json{{"client", "windows"}, {"via", "app"}, {"who", "user"}}));
    EXPECT_FALSE(current.contains("changed"));

    // One request with three parts, each counted for itself: the cue goes from 1 to 2, while data
    // and stage get their first revision. A null value is still data and takes revision 1, which
    // is why the first case below, with base 0, is a conflict.
    const Reply based = lib.op(json{{"op", "put"}, {"id", "agenda"}, {"who", "agent"},
                                    {"cue", cuePut("agenda", 1, "Mine")["cue"]},
                                    {"data", {{"value", nullptr}, {"baseRev", 0}}},
                                    {"stage", {{"visible", false}, {"x", 1}, {"y", 2}}}});
    ASSERT_EQ(based.status, 200) << based.raw;
    EXPECT_EQ(based.body, (json{{"cue", {{"rev", 2}}}, {"data", {{"rev", 1}}}, {"stage", {{"rev", 1}}}}));

    struct Case {
        const char* what;
        json request;
        json currentKeys;
    } cases[] = {
        {"data from an old revision",
         {{"op", "put"}, {"id", "agenda"}, {"data", {{"value", 1}, {"baseRev", 0}}}},
         json::array({"cue", "data", "stage"})},
        {"a deletion of an older version", {{"op", "delete"}, {"id", "agenda"}, {"baseRev", 1}},
         json::array({"cue", "data", "stage"})},
        {"data for a cue the library lacks",
         {{"op", "put"}, {"id", "other"}, {"data", {{"value", 1}, {"baseRev", 0}}}}, json::array()},
    };
    // None of the cases is applied, so each meets the same state: cue at 2, data at 1. The last
    // names a cue the library lacks, so there is nothing to show and "current" is empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = lib.op(c.request);
        ASSERT_EQ(r.status, 409) << r.raw;
        json keys = json::array();
        // A json object iterates in the order of its keys, so the list can be compared with a
        // fixed one.
        for (const auto& [key, value] : r.body["current"].items()) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, c.currentKeys);
    }
    // The stage carries no base: the last writer wins.
    EXPECT_EQ(lib.op({{"op", "put"}, {"id", "agenda"}, {"stage", {{"visible", true}, {"x", 9}, {"y", 9}}}})
                  .status,
              200);

    ASSERT_EQ(lib.op(deckPut("pitch", 0)).status, 200);
    const Reply deck = lib.as("windows", deckPut("pitch", 0, "Theirs"));
    ASSERT_EQ(deck.status, 409);
    EXPECT_EQ(deck.body["current"]["deck"]["name"], "Pitch");
    EXPECT_EQ(deck.body["current"]["deck"]["rev"], 1);
    // Deleting is checked like an edit: base 0 against a deck at revision 1.
    EXPECT_EQ(lib.op({{"op", "deleteDeck"}, {"id", "pitch"}, {"baseRev", 0}}).status, 409);

    // The style is a single item with one revision. This write takes it from 0 to 1, so the next
    // one with base 0 is stale.
    ASSERT_EQ(lib.op({{"op", "style"}, {"styleMD", "base: glass\n"}, {"themeCSS", ""}, {"baseRev", 0}})
                  .status,
              200);
    const Reply style =
        lib.op({{"op", "style"}, {"styleMD", "base: dark\n"}, {"themeCSS", ""}, {"baseRev", 0}});
    ASSERT_EQ(style.status, 409);
    EXPECT_EQ(style.body["current"]["style"]["rev"], 1);
    EXPECT_EQ(style.body["current"]["style"]["styleMD"], "base: glass\n");
}

// A deleted item stays behind as a tombstone with a revision, so that a client with an older
// counter learns of the deletion.
TEST(CueLibraryServer, TombstonesTellOldCountersOfDeletions) {
    Library lib;
    ASSERT_EQ(lib.op(cuePut("agenda", 0)).status, 200);
    ASSERT_EQ(lib.op(deckPut("pitch", 0)).status, 200);
    ASSERT_EQ(lib.op({{"op", "putFile"}, {"name", "a.txt"}, {"base64", "aGk="}}).status, 200);
    // Read after the three writes, so it is 3 and the answer below holds the deletions alone.
    const std::int64_t since = lib.changes(0)["rev"];

    EXPECT_EQ(lib.as("windows", {{"op", "delete"}, {"id", "agenda"}, {"baseRev", 1}}).status, 200);
    EXPECT_EQ(lib.op({{"op", "deleteDeck"}, {"id", "pitch"}, {"baseRev", 1}}).status, 200);
    EXPECT_EQ(lib.op({{"op", "deleteFile"}, {"name", "a.txt"}}).status, 200);

    const json answer = lib.changes(since, true);
    ASSERT_EQ(answer["cues"].size(), 1u);
    // The tombstone takes the next revision, 2, and names who deleted it. There is no "who"
    // because the request gave none.
    EXPECT_EQ(answer["cues"][0], (json{{"id", "agenda"}, {"rev", 2}, {"deleted", true},
                                       {"author", {{"client", "windows"}, {"via", "app"}}}}));
    EXPECT_EQ(answer["decks"][0]["deleted"], true);
    EXPECT_EQ(answer["decks"][0]["rev"], 2);
    EXPECT_EQ(answer["files"][0], (json{{"name", "a.txt"}, {"rev", 2}, {"deleted", true},
                                        {"author", {{"client", "macos"}, {"via", "app"}}}}));
    // No stage or data was written in this test: a section with nothing to tell is left out, not
    // sent empty.
    EXPECT_FALSE(answer.contains("stage"));
    EXPECT_FALSE(answer.contains("data"));
    // Caught up: nothing more.
    const json later = lib.changes(answer["rev"], true);
    EXPECT_EQ(later, (json{{"library", answer["library"]}, {"rev", answer["rev"]}}));

    // Deleting again meets the tombstone; a new cue of the same id starts from nothing.
    const Reply again = lib.op({{"op", "delete"}, {"id", "agenda"}, {"baseRev", 1}});
    ASSERT_EQ(again.status, 409);
    EXPECT_EQ(again.body["current"]["cue"]["deleted"], true);
    // Base 1 is older than the tombstone's 2, so a late edit cannot bring the cue back by
    // accident.
    EXPECT_EQ(lib.op(cuePut("agenda", 1)).status, 409) << "an edit of the deleted version";
    const Reply fresh = lib.op(cuePut("agenda", 0, "New"));
    ASSERT_EQ(fresh.status, 200);
    // Numbering goes on from the tombstone: 1 created, 2 deleted, 3 created anew. A client that
    // still holds revision 1 or 2 cannot mistake the new cue for the old one.
    EXPECT_EQ(fresh.body["cue"]["rev"], 3);
    EXPECT_EQ(lib.op({{"op", "getFile"}, {"name", "a.txt"}}).status, 404);
    // Deleting what the library has no trace of succeeds with base 0, since there is no other
    // version to conflict with.
    EXPECT_EQ(lib.op({{"op", "delete"}, {"id", "never"}, {"baseRev", 0}}).status, 200);
}

TEST(CueLibraryServer, AHeldWaitIsReleasedByAWriteAndOtherwiseByItsHold) {
    Library lib;
    const std::int64_t since = lib.changes(0)["rev"];
    std::atomic<bool> answered = false;
    // The lambda refers to locals of the test. The future is declared after them and its
    // destructor waits for the thread, so they outlive it even when an ASSERT leaves the test
    // early.
    auto waiting = std::async(std::launch::async, [&] {
        json r = lib.op({{"op", "changes"}, {"since", since}, {"wait", true}}).body;
        answered = true;
        return r;
    });
    // Without this wait the write below could reach the server before the poll does. The poll
    // would then find news at once and the test would pass without a hold.
    ASSERT_TRUE(platform::testing::eventually([&] { return lib.get("/__held")["held"] == 1; }));
    EXPECT_FALSE(answered);
    ASSERT_EQ(lib.as("windows", cuePut("agenda", 0)).status, 200);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    const json answer = waiting.get();
    ASSERT_EQ(answer["cues"].size(), 1u);
    EXPECT_EQ(answer["cues"][0]["author"]["client"], "windows");
    EXPECT_EQ(answer["rev"], since + 1);

    // Something newer already: no wait at all.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lib.op({{"op", "changes"}, {"since", since}, {"wait", true}}).body["rev"], since + 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // A counter from another library is answered at once, naming this one.
    const auto ahead = std::chrono::steady_clock::now();
    // The counter is 1 here, so waiting for something newer than 500 would last the whole hold.
    EXPECT_EQ(lib.op({{"op", "changes"}, {"since", 500}, {"wait", true}}).body["library"],
              answer["library"]);
    EXPECT_LT(std::chrono::steady_clock::now() - ahead, 2s);

    // Shortens the hold so that a poll without news ends soon. It is then answered normally, with
    // the identity and an unchanged counter.
    ASSERT_EQ(lib.ctl({{"options", {{"holdMs", 200}}}}).status, 200);
    const json idle = lib.op({{"op", "changes"}, {"since", since + 1}, {"wait", true}}).body;
    EXPECT_EQ(idle, (json{{"library", answer["library"]}, {"rev", since + 1}}));
}

TEST(CueLibraryServer, HeldAnswersCarryDecksOnlyWhenSoStarted) {
    for (bool waitDecks : {true, false}) {
        SCOPED_TRACE(waitDecks ? "with decks in held answers" : "decks only in full passes");
        // Both branches spell out the vector type because a conditional expression needs operands
        // of a common type, which bare braces do not have.
        Library lib(waitDecks ? std::vector<std::string>{} : std::vector<std::string>{"--no-wait-decks"});
        ASSERT_EQ(lib.op(deckPut("old", 0, "Old")).status, 200);
        const std::int64_t since = lib.changes(0)["rev"];
        ASSERT_EQ(lib.as("windows", deckPut("pitch", 0)).status, 200);

        // The newer deck is already there, so this poll is not held, yet it follows the rules for
        // held answers. Without decks it still moves the counter from 1 to 2, past a deck the
        // client has not been told of.
        const json held = lib.op({{"op", "changes"}, {"since", since}, {"wait", true}}).body;
        const json full = lib.changes(since, true);
        EXPECT_EQ(held["rev"], since + 1);
        if (waitDecks) {
            ASSERT_EQ(held["decks"].size(), 1u);
            EXPECT_EQ(held["decks"][0]["id"], "pitch");
            ASSERT_EQ(full["decks"].size(), 1u);
        } else {
            EXPECT_FALSE(held.contains("decks"));
            // Every deck, so that a counter moved on by held answers misses none.
            ASSERT_EQ(full["decks"].size(), 2u);
        }
    }
}

TEST(CueLibraryServer, RefusalsAndSignInFollowTheProtocol) {
    Library lib({"--file-limit", "16", "--token", "tok-9"});
    // Used in place of lib.op(), which would send the default token and get 401 from a server
    // started with another.
    auto op = [&](json request, const std::string& token = "tok-9") {
        request["client"] = "macos";
        return lib.post("/api/cues", request, token);
    };
    struct Case {
        const char* what;
        json request;
        int status;
    } cases[] = {
        {"a refused cue", cuePut("agenda", 0, "REFUSE me"), 422},
        {"refused data",
         {{"op", "put"}, {"id", "b"}, {"cue", cuePut("b", 0)["cue"]},
          {"data", {{"value", {{"t", "REFUSE"}}}, {"baseRev", 0}}}},
         422},
        {"a bad cue id", cuePut("Agenda", 0), 400},
        {"a deck of too many slides",
         {{"op", "putDeck"}, {"id", "big"}, {"baseRev", 0},
          {"deck", {{"name", "Big"}, {"slides", json(std::vector<json>(151, json::object()))}}}},
         422},
        {"a look of an unknown base",
         {{"op", "style"}, {"styleMD", "base: neon\n"}, {"themeCSS", ""}, {"baseRev", 0}}, 422},
        {"a file over the limit",
         {{"op", "putFile"}, {"name", "big.bin"}, {"base64", "AAAAAAAAAAAAAAAAAAAAAAAA"}}, 413},
        {"a file that is not base64",
         {{"op", "putFile"}, {"name", "a.txt"}, {"base64", "aGk=\n"}}, 422},
        {"a file name with a slash", {{"op", "putFile"}, {"name", "../a"}, {"base64", "aGk="}}, 422},
        {"an unknown op", {{"op", "merge"}}, 400},
    };
    // Malformed requests get 400, content against the rules 422 and an oversized file 413, each
    // with a message. The base64 text "aGk=" is 2 bytes, well under the limit of 16, so those two
    // cases fail for the line break and the name, not the size.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = op(c.request);
        EXPECT_EQ(r.status, c.status) << r.raw;
        EXPECT_TRUE(r.body["message"].is_string()) << r.raw;
    }
    const Reply unsigned_ = op(json{{"op", "changes"}, {"since", 0}}, "wrong");
    EXPECT_EQ(unsigned_.status, 401);
    EXPECT_EQ(unsigned_.body["message"], "Sign in to sync your cues.");
    // Also shows that a put is applied whole or not at all: the cue sent along with the refused
    // data is acceptable by itself, yet the counter has not moved.
    EXPECT_EQ(lib.state()["counter"], 0) << "nothing refused was stored";

    // A cue the library keeps cannot be deleted: the answer carries it and a message.
    ASSERT_EQ(op(cuePut("kept", 0, "Kept")).status, 200);
    // The base is the cue's current revision, so this is no conflict: the 422 comes from the text
    // in the name. The author's client makes no difference to the rule.
    ASSERT_EQ(lib.as("windows", {{"op", "put"}, {"id", "kept"}, {"who", "user"},
                                 {"cue", cuePut("kept", 1, "Kept REFUSE")["cue"]}})
                  .status,
              422);
}

TEST(CueLibraryServer, FaultsArePlayedPerOperationAndRequestsAreLogged) {
    Library lib;
    // "applied" tells whether the write must be in the library afterwards, whatever the client
    // saw. The two dropped answers are the telling ones: the client gets nothing usable although
    // the file was stored.
    struct Case {
        const char* kind;
        int status;          // 0: no answer
        bool applied;
    } cases[] = {
        {"500", 500, false},          {"502", 502, false},
        {"503", 503, false},          {"not-json", 200, false},
        {"delay", 200, true},         {"drop-before-answer", 0, true},
        {"drop-mid-body", 200, true},
    };
    std::int64_t applied = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Planned for one operation and, without "times", for one use. The "ms" matters to "delay"
        // alone.
        ASSERT_EQ(lib.ctl({{"fault", {{"op", "putFile"}, {"kind", c.kind}, {"ms", 50}}}}).status, 200);
        const std::string name = std::string("f-") + c.kind + ".txt";
        const Reply r = lib.op({{"op", "putFile"}, {"name", name}, {"base64", "aGk="}});
        // Compares the text: two const char* would compare as addresses.
        if (c.kind == std::string("drop-mid-body")) {
            // Half a body: either no answer or one that is not JSON.
            EXPECT_TRUE(r.status == 0 || r.body.is_discarded()) << r.raw;
        } else {
            EXPECT_EQ(r.status, c.status) << r.raw;
        }
        if (c.kind == std::string("500")) {
            EXPECT_EQ(r.body["message"], "Internal error");
        }
        if (c.kind == std::string("502") || c.kind == std::string("not-json")) {
            EXPECT_TRUE(r.body.is_discarded()) << r.raw;
        }
        // Adds 1 for true. The expected counter ends at 3, for the delayed write and the two whose
        // answers were dropped.
        applied += c.applied;
        EXPECT_EQ(lib.state()["files"].contains(name), c.applied);
        EXPECT_EQ(lib.state()["counter"], applied);
        // One use each: the same request goes through now.
        EXPECT_EQ(lib.op({{"op", "getFile"}, {"name", "none"}}).status, 404);
    }
    EXPECT_EQ(lib.ctl({{"fault", {{"op", "put"}, {"kind", "teapot"}}}}).status, 400);

    // Any answer, twice, for what the rules would not give.
    ASSERT_EQ(lib.ctl({{"fault", {{"op", "deleteFile"}, {"kind", "status"}, {"status", 422},
                                  {"body", {{"message", "Kept"}}}, {"times", 2}}}})
                  .status,
              200);
    // Both planned uses are spent here, and the file is still there afterwards. The third deletion
    // meets no fault and goes through.
    for (int i = 0; i < 2; ++i) {
        const Reply r = lib.op({{"op", "deleteFile"}, {"name", "f-delay.txt"}});
        EXPECT_EQ(r.status, 422);
        EXPECT_EQ(r.body, (json{{"message", "Kept"}}));
    }
    EXPECT_TRUE(lib.state()["files"].contains("f-delay.txt"));
    EXPECT_EQ(lib.op({{"op", "deleteFile"}, {"name", "f-delay.txt"}}).status, 200);

    const json log = lib.get("/__log");
    ASSERT_TRUE(log.is_array());
    std::size_t faulted = 0;
    for (const auto& entry : log) {
        EXPECT_FALSE(entry.dump().find("test-token") != std::string::npos);
        faulted += entry.contains("fault");
    }
    // Seven faults from the table and two of kind "status" make 9. The unknown kind was turned
    // away, so it adds none.
    EXPECT_EQ(faulted, std::size(cases) + 2);
    EXPECT_EQ(log.back()["op"], "deleteFile");
    EXPECT_EQ(log.back()["status"], 200);
    EXPECT_EQ(log.back()["client"], "macos");
}

// A client that finds another identity knows that its counter and revisions belong to a library
// that is gone.
TEST(CueLibraryServer, AResetLeavesAnEmptyLibraryUnderANewIdentity) {
    Library lib;
    ASSERT_EQ(lib.op(cuePut("agenda", 0)).status, 200);
    const std::string before = lib.changes(0)["library"];
    const Reply reset = lib.ctl({{"reset", true}});
    ASSERT_EQ(reset.status, 200);
    const json answer = lib.changes(0, true);
    EXPECT_NE(answer["library"], before);
    EXPECT_EQ(answer["library"], reset.body["library"]);
    // The counter starts again at 0, and without items the answer has no sections.
    EXPECT_EQ(answer, (json{{"library", answer["library"]}, {"rev", 0}}));
    // The reset must be on disk too, or the restarted server would come back with the old
    // identity.
    lib.process().kill();
    lib.start();
    EXPECT_EQ(lib.changes(0)["library"], answer["library"]);
}

// The client's name and "via" are taken over from the "as" command, while "who" comes from the put
// itself.
TEST(CueLibraryServer, OutsideAppsAreNamedInTheAuthor) {
    Library lib;
    ASSERT_EQ(lib.as("Notion", cuePut("agenda", 0), "api").status, 200);
    const json author = lib.changes(0)["cues"][0]["author"];
    EXPECT_EQ(author, (json{{"client", "Notion"}, {"via", "api"}, {"who", "user"}}));
}

}  // namespace
}  // namespace dorediz::tools
