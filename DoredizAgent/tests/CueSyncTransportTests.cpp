/*
 * Sends engine requests through a BackendCueSyncTransport to a scripted local server and checks
 * both directions. Going out, the engine adds its envelope and the transport fetches a token and
 * posts the JSON; the tests compare the exact bytes and headers the server saw. Coming back, they
 * check how status and body become an answer, and when the engine's success-only form turns that
 * answer into a CueSyncError. The remaining tests cover failures around the exchange: no token, an
 * unwritable value, silence, cancelling, a broken connection and oversized answers.
 */
#include "DoredizAgent/Sync/BackendCueSyncTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "DoredizAgent/tests/CueSyncTesting.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using platform::CancelToken;
using platform::Task;
using platform::testing::TestFolder;

// Without a counter it just returns the token. The captures live in the stored function and not in
// the running coroutine, so a provider must not be replaced while one of its tasks is still going.
BackendCueSyncTransport::TokenProvider fixedToken(
    std::string token, std::shared_ptr<std::atomic<int>> calls = nullptr) {
    return [token, calls](CancelToken) -> Task<std::string> {
        if (calls) {
            ++*calls;
        }
        co_return token;
    };
}

// The system clock is the default because most tests talk to the server in real time; the timeout
// test passes a manual one to skip the wait.
std::shared_ptr<BackendCueSyncTransport> transportFor(const ScriptedModelServer& server,
                                                      platform::Clock& clock =
                                                          platform::Clock::system()) {
    return std::make_shared<BackendCueSyncTransport>(
        QUrl(QString::fromStdString(server.url("/api/cues"))), fixedToken("tok-cues"), clock);
}

JSONValue parsed(const char* text) {
    return JSONValue::parse(text);
}

JSONValue::Object request(const char* text) {
    // Copies the object out before the parsed value goes away. The text must be a JSON object,
    // since the result is dereferenced unchecked.
    return *JSONValue::parse(text).object();
}

// A CueSync over a scratch workspace, for its envelope and success-only form.
struct Engine {
    TestFolder folder;
    std::unique_ptr<CueSync> sync;
    // Takes the transport as shared and const. A test that keeps its own pointer can still change
    // the token provider or the size limit of the same object.
    explicit Engine(std::shared_ptr<const CueSyncTransport> transport) {
        sync = std::make_unique<CueSync>(Workspace(folder.path()), std::move(transport), "macos");
    }
};

TEST(CueSyncRequests, EveryOperationGoesOutAsCompactSortedJSONWithTheEnvelope) {
    // Each case pairs a request as the engine would build it with the exact text expected on the
    // wire. Keys are sorted at every level, so in "put" the cue begins with baseRev and createdAt
    // although the request began with name. Line breaks and spaces between members vanish, while
    // null members stay: "deck":null is how a slide goes off camera. Slashes and "ü" are written
    // as they are, not escaped.
    struct Case {
        // A label for the trace only; the operation sent is the one in the request, so "long poll"
        // and "full pass" both go out as "changes".
        const char* op;
        const char* request;
        // Adjacent raw strings join without a break, so the long lines split in the table are
        // still one line of JSON. The last case shows that the envelope wins: a request with
        // client "x" and brand false leaves with "macos" and true.
        const char* wire;
    } cases[] = {
        {"long poll", R"({"op":"changes","since":0,"wait":true})",
         R"({"brand":true,"client":"macos","op":"changes","since":0,"wait":true})"},
        {"full pass", R"({"op":"changes","since":41,"decks":true})",
         R"({"brand":true,"client":"macos","decks":true,"op":"changes","since":41})"},
        {"put",
         R"({"op":"put","id":"agenda","who":"agent",
             "cue":{"name":"Agenda","summary":"Today's plan","source":null,"task":null,
                    "html":"<div class=\"a\">Plan</div>","scale":1.5,
                    "createdAt":"2026-03-01T09:30:00Z","baseRev":3},
             "data":{"value":{"items":["a/b","ü"]},"baseRev":2},
             "stage":{"visible":true,"x":-20,"y":300}})",
         R"({"brand":true,"client":"macos","cue":{"baseRev":3,"createdAt":"2026-03-01T09:30:00Z",)"
         R"("html":"<div class=\"a\">Plan</div>","name":"Agenda","scale":1.5,"source":null,)"
         R"("summary":"Today's plan","task":null},"data":{"baseRev":2,"value":{"items":["a/b","ü"]}},)"
         R"("id":"agenda","op":"put","stage":{"visible":true,"x":-20,"y":300},"who":"agent"})"},
        {"delete", R"({"op":"delete","id":"agenda","baseRev":4,"who":"user"})",
         R"({"baseRev":4,"brand":true,"client":"macos","id":"agenda","op":"delete","who":"user"})"},
        {"style",
         R"({"op":"style","styleMD":"base: glass\n","themeCSS":":root { --brand-accent: #ff0000; }",
             "baseRev":0,"who":"user"})",
         R"({"baseRev":0,"brand":true,"client":"macos","op":"style","styleMD":"base: glass\n",)"
         R"("themeCSS":":root { --brand-accent: #ff0000; }","who":"user"})"},
        {"putDeck",
         R"({"op":"putDeck","id":"pitch","who":"agent","baseRev":7,
             "deck":{"name":"Pitch","alwaysOn":["logo"],"slides":[{"cues":[{"id":"s1-card"}]}],
                     "createdAt":"2026-03-01T09:30:00Z"}})",
         R"({"baseRev":7,"brand":true,"client":"macos","deck":{"alwaysOn":["logo"],)"
         R"("createdAt":"2026-03-01T09:30:00Z","name":"Pitch","slides":[{"cues":[{"id":"s1-card"}]}]},)"
         R"("id":"pitch","op":"putDeck","who":"agent"})"},
        {"deleteDeck", R"({"op":"deleteDeck","id":"pitch","baseRev":8,"who":"user"})",
         R"({"baseRev":8,"brand":true,"client":"macos","id":"pitch","op":"deleteDeck","who":"user"})"},
        {"slide on camera",
         R"({"op":"slide","who":"user","deck":"pitch","index":2,"shown":["logo"],"hidden":[]})",
         R"({"brand":true,"client":"macos","deck":"pitch","hidden":[],"index":2,"op":"slide",)"
         R"("shown":["logo"],"who":"user"})"},
        {"slide off camera", R"({"op":"slide","who":"user","deck":null})",
         R"({"brand":true,"client":"macos","deck":null,"op":"slide","who":"user"})"},
        {"putFile", R"({"op":"putFile","name":"logo.png","base64":"iVBORw0K+/8=","who":"user"})",
         R"({"base64":"iVBORw0K+/8=","brand":true,"client":"macos","name":"logo.png","op":"putFile",)"
         R"("who":"user"})"},
        {"deleteFile", R"({"op":"deleteFile","name":"logo.png","who":"user"})",
         R"({"brand":true,"client":"macos","name":"logo.png","op":"deleteFile","who":"user"})"},
        {"getFile", R"({"op":"getFile","name":"notes/x.md"})",
         R"({"brand":true,"client":"macos","name":"notes/x.md","op":"getFile"})"},
        {"envelope keys are replaced", R"({"op":"getFile","name":"a","client":"x","brand":false})",
         R"({"brand":true,"client":"macos","name":"a","op":"getFile"})"},
    };
    ScriptedModelServer server;
    // Answers every request alike, so the table can grow without a script to match.
    server.respondWith([](const RecordedRequest&) { return ScriptedAnswer::json("{}"); });
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto transport = transportFor(server);
    // Set before the first send, to count how often a token is asked for.
    transport->token = fixedToken("tok-cues", calls);
    Engine engine(transport);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        auto out = finish(CueSyncTestAccess::send(*engine.sync, request(c.request)));
        ASSERT_TRUE(out->value) << out->errorText();
        EXPECT_EQ(out->value->status, 200);
    }
    const auto requests = server.requests();
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(requests.size(), std::size(cases));
    // One token call per request: the transport asks anew each time and keeps no token of its own,
    // so a renewed token is used by the next request.
    EXPECT_EQ(*calls, static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(cases[i].op);
        EXPECT_EQ(requests[i].body, cases[i].wire);
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].path, "/api/cues");
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer tok-cues");
        // Looking up the header alone would not show a second copy, so the number of them is
        // checked too.
        EXPECT_EQ(requests[i].headerCount("Authorization"), 1u);
        EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
    }
}

TEST(CueSyncRequests, AnswersAreReadWhateverTheirStatus) {
    // Longer than the 300 characters a description shows, so the last case can tell the shortened
    // description from the full message.
    const std::string long400(400, 'm');
    // Each answer is read twice, once as a plain answer and once through the success-only form.
    // The error's message is the "message" member if that is a string, and otherwise the whole
    // body as compact JSON: {"message":5} is shown as it stands, and the 409 loses the spaces it
    // was sent with. The HTML page is no JSON, so its body is null and its message the word
    // "null". An empty 200 gives null as well, but counts as success.
    struct Case {
        const char* what;
        ScriptedAnswer answer;
        int status;
        JSONValue body;
        // What the success-only form throws; nothing for a 200.
        std::optional<CueSyncError> failure;
        // Expected from both description and what, so the two must stay the same text. Left empty
        // for a 200, where no error is made.
        std::string description;
    } cases[] = {
        {"an empty 200 body is null", ScriptedAnswer::text("", 200), 200, JSONValue(),
         std::nullopt, ""},
        {"a 200 answer is the body", ScriptedAnswer::json(R"({"rev":12,"library":"L"})"), 200,
         parsed(R"({"rev":12,"library":"L"})"), std::nullopt, ""},
        {"a top-level fragment is JSON", ScriptedAnswer::json("\"ok\""), 200, JSONValue("ok"),
         std::nullopt, ""},
        {"a 500 with a message", ScriptedAnswer::json(R"({"message":"database down"})", 500),
         500, parsed(R"({"message":"database down"})"), CueSyncError::http(500, "database down"),
         "The cue library answered 500: database down"},
        {"a 502 page is null",
         ScriptedAnswer::text("<html><body>Bad gateway</body></html>", 502, "text/html"), 502,
         JSONValue(), CueSyncError::http(502, "null"), "The cue library answered 502: null"},
        {"a 409 without a message shows the whole answer",
         ScriptedAnswer::json(R"({"current": {"cue": {"id": "a/b", "rev": 3}}})", 409), 409,
         parsed(R"({"current":{"cue":{"id":"a/b","rev":3}}})"),
         CueSyncError::http(409, R"({"current":{"cue":{"id":"a/b","rev":3}}})"),
         R"(The cue library answered 409: {"current":{"cue":{"id":"a/b","rev":3}}})"},
        {"a message that is no text", ScriptedAnswer::json(R"({"message":5})", 422), 422,
         parsed(R"({"message":5})"), CueSyncError::http(422, R"({"message":5})"),
         R"(The cue library answered 422: {"message":5})"},
        {"a long message is cut in the description",
         ScriptedAnswer::json(R"({"message":")" + long400 + R"("})", 401), 401,
         JSONValue(JSONValue::Object{{"message", JSONValue(long400)}}),
         CueSyncError::http(401, long400),
         "The cue library answered 401: " + std::string(300, 'm')},
    };
    ScriptedModelServer server;
    Engine engine(transportFor(server));
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Queued twice because the case makes two requests, one for each form.
        server.play({c.answer, c.answer});
        // Plain send must succeed even for a 500; judging the status is left to the caller.
        auto sent = finish(CueSyncTestAccess::send(*engine.sync, request(R"({"op":"changes"})")));
        ASSERT_TRUE(sent->value) << sent->errorText();
        EXPECT_EQ(sent->value->status, c.status);
        EXPECT_EQ(sent->value->body, c.body) << sent->value->body.text();

        auto asked =
            finish(CueSyncTestAccess::request(*engine.sync, request(R"({"op":"changes"})")));
        // A 200 hands over the bare body without its status, and there is no error to check.
        if (!c.failure) {
            ASSERT_TRUE(asked->value) << asked->errorText();
            EXPECT_EQ(*asked->value, c.body);
            continue;
        }
        auto error = asked->errorAs<CueSyncError>();
        // Asserted before use, since a different kind of error leaves nothing to dereference.
        ASSERT_TRUE(error) << asked->errorText();
        EXPECT_EQ(*error, *c.failure);
        EXPECT_EQ(error->description(), c.description);
        EXPECT_STREQ(error->what(), c.description.c_str());
    }
}

TEST(CueSyncErrors, DescriptionsNameTheStatusOrTheSubject) {
    // The text of a refusal is kept whole, all 400 characters, unlike that of an HTTP error.
    EXPECT_EQ(CueSyncError::refused("Agenda", std::string(400, 'r')).description(),
              "The cue library refused Agenda: " + std::string(400, 'r'));
    EXPECT_EQ(CueSyncError::refused("deleting Agenda", "in use").description(),
              "The cue library refused deleting Agenda: in use");
    // Characters, not bytes: a cut never splits a letter.
    const std::string accented = std::string(299, 'a') + "é" + "tail";
    EXPECT_EQ(CueSyncError::http(500, accented).description(),
              "The cue library answered 500: " + std::string(299, 'a') + "é");
    // Only the description is shortened, so code that needs the full text reads the message.
    EXPECT_EQ(CueSyncError::http(500, accented).message(), accented);
    EXPECT_NE(CueSyncError::http(500, "x"), CueSyncError::http(501, "x"));
    EXPECT_NE(CueSyncError::refused("a", "x"), CueSyncError::refused("b", "x"));
    // The kind of error counts in a comparison, even when the message is the same.
    EXPECT_NE(CueSyncError::http(0, "x"), CueSyncError::refused("", "x"));
}

// Stands for any failure of the token provider; it must come out of send with its own type.
struct SignedOut : std::runtime_error {
    SignedOut() : std::runtime_error("nobody is signed in") {}
};

TEST(BackendCueSyncTransport, AFailingTokenSendsNothing) {
    ScriptedModelServer server;
    auto transport = transportFor(server);
    transport->token = [](CancelToken) -> Task<std::string> {
        throw SignedOut();
        // Makes the lambda a coroutine although it always throws first, so the failure travels in
        // the task, as a real provider's would.
        co_return "";
    };
    auto out = finish(transport->send(parsed(R"({"op":"changes"})")));
    EXPECT_TRUE(out->errorAs<SignedOut>()) << out->errorText();
    // Gives a request that was sent by mistake time to arrive; without this the count could be
    // zero only because it was read too early.
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(BackendCueSyncTransport, AValueThatCannotBeWrittenGoesWithoutABody) {
    ScriptedModelServer server({ScriptedAnswer::json(R"({"message":"empty"})", 400)});
    auto transport = transportFor(server);
    auto out = finish(transport->send(
        JSONValue(JSONValue::Object{{"x", std::numeric_limits<double>::infinity()}})));
    ASSERT_TRUE(out->value) << out->errorText();
    // The request still goes out and the server's refusal comes back as an ordinary answer, not as
    // an exception.
    EXPECT_EQ(out->value->status, 400);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].body, "");
}

TEST(BackendCueSyncTransport, ASilentLibraryTimesOutAfterSeventySecondsWithoutAnswerBytes) {
    // Declared first so that it outlives the transport, which uses it to measure the silence. The
    // 70 seconds pass on this clock only.
    platform::ManualClock clock;
    ScriptedModelServer server({ScriptedAnswer::held()});
    auto transport = transportFor(server, clock);
    auto out = launch(transport->send(parsed(R"({"op":"changes","wait":true})")));
    expectTimeoutAt(clock, server, out, 70s);
    // Lets go of the answer the server is still holding, once the client has given up on it.
    server.release();
}

TEST(BackendCueSyncTransport, OnlyOurTokenMakesACancellation) {
    ScriptedModelServer server({ScriptedAnswer::held()});
    auto transport = transportFor(server);
    platform::CancelSource stop;
    auto out = launch(transport->send(parsed(R"({"op":"changes","wait":true})"), stop.token()));
    // Cancelling only after the server has the request makes sure that a request in flight is
    // stopped, not one that never left.
    ASSERT_TRUE(spinUntil([&] { return server.requestCount() == 1; }));
    stop.cancel();
    // Two seconds of real time, far below the 70 second timeout, so an end within this limit comes
    // from the cancel.
    ASSERT_TRUE(spinUntil([&] { return out->done; }, 2s));
    EXPECT_TRUE(out->errorAs<platform::CancelledError>()) << out->errorText();

    // A library that hangs up is a network failure, never a cancellation.
    server.play({ScriptedAnswer::truncated(R"({"rev": 1, "cues": []})")});
    auto cut = finish(transport->send(parsed(R"({"op":"changes"})")));
    EXPECT_TRUE(cut->errorAs<NetworkError>()) << cut->errorText();
    // Callers need the difference: a cancellation is their own doing, while a network error is a
    // failure of the exchange.
    EXPECT_FALSE(cut->errorAs<platform::CancelledError>());
    server.release();
}

TEST(BackendCueSyncTransport, HostileAnswersAreBounded) {
    // Deeper than the reader goes: no value, read as null like any other page.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // Played in order, one for each send below.
    ScriptedModelServer server({ScriptedAnswer::json(deep),
                                ScriptedAnswer::json(R"({"base64":")" + std::string(5000, 'A') + "\"}"),
                                ScriptedAnswer::json(R"({"base64":"AAAA"})")});
    auto transport = transportFor(server);
    auto nested = finish(transport->send(parsed(R"({"op":"changes"})")));
    ASSERT_TRUE(nested->value) << nested->errorText();
    EXPECT_TRUE(nested->value->body.isNull());

    // Lowered only after the nested answer, which would not fit in it. The next body has 5013
    // bytes: 5000 letters and 13 around them.
    transport->maxAnswerBytes = 4096;
    auto large = finish(transport->send(parsed(R"({"op":"getFile","name":"a"})")));
    auto error = large->errorAs<AgentError>();
    ASSERT_TRUE(error) << large->errorText();
    // Too large is an error and not a null body, so a caller cannot take it for an empty answer.
    // The text names the limit in force.
    EXPECT_EQ(std::string(error->what()).find("larger than 4096 bytes") != std::string::npos, true)
        << error->what();
    // The same transport then reads a 17-byte answer, so a refused one leaves nothing behind that
    // would spoil the next request.
    auto small = finish(transport->send(parsed(R"({"op":"getFile","name":"a"})")));
    ASSERT_TRUE(small->value) << small->errorText();
    EXPECT_EQ(small->value->body, parsed(R"({"base64":"AAAA"})"));
}

}  // namespace
}  // namespace dorediz::agent
