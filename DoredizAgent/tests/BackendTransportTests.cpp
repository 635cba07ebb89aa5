/*
 * Sends requests through the backend transport to a scripted server and checks the exact JSON and
 * headers that go out, then how answers, broken connections, stops, timeouts and oversized bodies
 * come back as values or typed errors. The helpers build one fixed user message and a transport
 * with a fixed token, so tests differ in the answers the server is told to play. Answers are used
 * in the order they were queued, and recorded requests are read back by index in the order sent.
 * Most tests run a call to its end with `finish`; those that must act while a request is in flight
 * use `launch` and wait for the server to have it.
 */
#include "DoredizAgent/Transport/BackendTransport.h"

#include <gtest/gtest.h>

#include <QNetworkReply>

#include <atomic>
#include <cmath>
#include <limits>

#include "DoredizAgent/Transport/HTTP.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/system/ManualClock.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using platform::CancelToken;
using platform::Task;

// The slash in the text is deliberate: the expected bodies hold a bare `/`, so a serializer that
// escapes it as `\/` fails the comparisons.
std::vector<JSONValue> userInput() {
    return {JSONValue::parse(R"({"role":"user","content":"Show the agenda/plan"})")};
}

// The returned lambda is a coroutine, so `token` and `calls` are read from the closure and not
// from the coroutine frame; the stored provider has to outlive the task it returns. The counter is
// shared because the test goes on reading it after handing the provider over.
BackendTransport::TokenProvider fixedToken(std::string token,
                                           std::shared_ptr<std::atomic<int>> calls = nullptr) {
    return [token, calls](CancelToken) -> Task<std::string> {
        if (calls) {
            ++*calls;
        }
        co_return token;
    };
}

// The defaults switch both deck flags on and leave the model out, so a chat request carries its
// deck members unless a test says otherwise.
BackendTransport transportFor(const ScriptedModelServer& server, bool decks = true,
                              bool deckPipeline = true, std::optional<std::string> model = {}) {
    return BackendTransport(QUrl(QString::fromStdString(server.url("/v1/agent/turn"))), decks,
                            deckPipeline, std::move(model), fixedToken("tok-123"));
}

// A well-formed answer with a single text part. The same text is also sent cut short, where it
// must not be read as an answer.
const char* okAnswer = R"({"output": [{"type": "message", "role": "assistant",
    "content": [{"type": "output_text", "text": "Done."}]}]})";

// Each row sets flags that its agent kind must ignore as well as those it sends. The watcher row
// with quick and retry set yields neither member, and `brand` and the deck members appear for chat
// alone. For chat, `deckPipeline` depends on `decks`: with decks off and the pipeline on, neither
// is written.
TEST(BackendTransportBody, MembersByKindAndFlags) {
    const RequestMeta meta("turn-1", 3, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt,
                           {});
    // The keys come out sorted, `content` before `role`, although the input was written the other
    // way round. The whole body is compared as text, so member order matters.
    const std::string input = R"([{"content":"Show the agenda/plan","role":"user"}])";
    struct Case {
        AgentKind kind;
        bool withMeta, decks, deckPipeline, quick, retry;
        // An absent model and an empty one both leave `model` out of the body; only a non-empty
        // name is sent.
        std::optional<std::string> model;
        std::string expected;
    } cases[] = {
        {AgentKind::watcher, false, true, true, false, false, std::nullopt,
         R"({"agent":"watcher","direct":true,"input":)" + input + "}"},
        {AgentKind::watcher, false, true, true, true, true, "m-2",
         R"({"agent":"watcher","direct":true,"input":)" + input + R"(,"model":"m-2"})"},
        {AgentKind::chat, false, true, true, false, false, "",
         R"({"agent":"chat","brand":true,"deckPipeline":true,"decks":true,"direct":true,"input":)" +
             input + "}"},
        {AgentKind::chat, false, false, true, false, true, std::nullopt,
         R"({"agent":"chat","brand":true,"direct":true,"input":)" + input + "}"},
        {AgentKind::chat, false, true, false, true, false, std::nullopt,
         R"({"agent":"chat","brand":true,"decks":true,"direct":true,"input":)" + input +
             R"(,"quick":true})"},
        {AgentKind::deckOutline, false, true, true, false, true, std::nullopt,
         R"({"agent":"deck_outline","direct":true,"input":)" + input + R"(,"retry":true})"},
        {AgentKind::deckBuild, true, false, false, false, false, "m",
         R"({"agent":"deck_build","direct":true,"input":)" + input + R"(,"meta":)" +
             meta.json().text() + R"(,"model":"m"})"},
    };
    for (const auto& c : cases) {
        const auto body = BackendTransport::body(
            c.kind, userInput(), c.withMeta ? std::optional(meta) : std::nullopt, c.decks,
            c.deckPipeline, c.quick, c.retry, c.model);
        EXPECT_EQ(golden(body), c.expected) << rawValue(c.kind);
    }
}

// Three entry points share one request path: `runQuick` is a chat turn with `quick` set,
// `runStage` passes its last argument on as `retry`, and `run` adds neither.
TEST(BackendTransport, PostsEachOperationWithTheBearerToken) {
    ScriptedModelServer server;
    server.respondWith([](const RecordedRequest&) { return ScriptedAnswer::json(okAnswer); });
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto transport = transportFor(server, true, true, "");
    // Swaps in a provider that counts its calls. Three requests must ask for the token three
    // times, so a token kept from an earlier request would fail the test.
    transport.token = fixedToken("tok-123", calls);

    auto quick = finish(transport.runQuick(userInput(), std::nullopt));
    ASSERT_TRUE(quick->value) << quick->errorText();
    EXPECT_EQ(quick->value->text, "Done.");
    auto stage = finish(transport.runStage(AgentKind::deckRead, userInput(), std::nullopt, true));
    ASSERT_TRUE(stage->value) << stage->errorText();
    auto watcher = finish(transport.run(AgentKind::watcher, userInput()));
    ASSERT_TRUE(watcher->value) << watcher->errorText();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(*calls, 3);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/agent/turn");
        EXPECT_EQ(r.header("Authorization"), "Bearer tok-123");
        // A count of one shows that the header was set and not appended next to another of the
        // same name.
        EXPECT_EQ(r.headerCount("Authorization"), 1u);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.headerCount("Content-Type"), 1u);
    }
    const std::string input = R"([{"content":"Show the agenda/plan","role":"user"}])";
    EXPECT_EQ(
        requests[0].body,
        R"({"agent":"chat","brand":true,"deckPipeline":true,"decks":true,"direct":true,"input":)" +
            input + R"(,"quick":true})");
    EXPECT_EQ(requests[1].body,
              R"({"agent":"deck_read","direct":true,"input":)" + input + R"(,"retry":true})");
    EXPECT_EQ(requests[2].body, R"({"agent":"watcher","direct":true,"input":)" + input + "}");
}

// A type of the test's own, so finding it in the outcome proves that the provider's exception came
// through unchanged and was not wrapped in a transport error.
struct TokenFailure : std::runtime_error {
    TokenFailure() : std::runtime_error("nobody is signed in") {}
};

TEST(BackendTransport, AFailingTokenSendsNothing) {
    ScriptedModelServer server;
    auto transport = transportFor(server);
    transport.token = [](CancelToken) -> Task<std::string> {
        throw TokenFailure();
        // Never reached, but it makes the lambda a coroutine. Without it this would be a plain
        // function that throws when called, instead of a task that fails.
        co_return "";
    };
    auto out = finish(transport.run(AgentKind::chat, userInput()));
    EXPECT_TRUE(out->errorAs<TokenFailure>());
    // Leaves time for a stray request to arrive before the count is read; a zero read at once
    // would prove little.
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(BackendTransport, StatusesAndBodiesMapToAgentErrors) {
    // The two bytes of the é sit at offsets 1999 and 2000, so a cut after 2000 bytes splits the
    // character. The expected error has 1999 x's and U+FFFD in place of the broken half, with no y
    // left.
    const std::string longBody = std::string(1999, 'x') + "\xC3\xA9" + std::string(3000, 'y');
    // Statuses outside the success range keep their body in an http error, even when it is JSON
    // with an `error` member. A success status goes on to parsing: the empty 204 and the HTML page
    // are not JSON, `[1,2]` has no output array, and an `error` object becomes an api error with
    // its message.
    struct Case {
        ScriptedAnswer answer;
        AgentError expected;
    } cases[] = {
        {ScriptedAnswer::text(longBody, 401),
         AgentError::http(401, std::string(1999, 'x') + "\xEF\xBF\xBD")},
        {ScriptedAnswer::text("", 204), AgentError::malformed("not JSON")},
        {ScriptedAnswer::text("rate limited", 429), AgentError::http(429, "rate limited")},
        {ScriptedAnswer::json(R"({"error":"boom"})", 500),
         AgentError::http(500, R"({"error":"boom"})")},
        {ScriptedAnswer::text("overloaded", 529), AgentError::http(529, "overloaded")},
        {ScriptedAnswer::text("<html>bad gateway</html>", 200, "text/html"),
         AgentError::malformed("not JSON")},
        {ScriptedAnswer::json("[1,2]"), AgentError::malformed("no output array")},
        {ScriptedAnswer::json(R"({"error": {"message": "quota"}})"), AgentError::api("quota")},
    };
    ScriptedModelServer server;
    auto transport = transportFor(server);
    for (auto& c : cases) {
        // Queues one answer for the one request of this round, so rows can't use up each other's
        // answers.
        server.play({c.answer});
        auto out = finish(transport.run(AgentKind::chat, userInput()));
        auto error = out->errorAs<AgentError>();
        ASSERT_TRUE(error) << c.expected.description() << " / " << out->errorText();
        EXPECT_EQ(*error, c.expected) << error->description();
    }
    // The description quotes less of the body than the error keeps: 3000 z's are shown as 300.
    EXPECT_EQ(AgentError::http(401, std::string(3000, 'z')).description(),
              "The agent endpoint answered 401: " + std::string(300, 'z'));
}

TEST(BackendTransport, EmptyAndIncompleteOutputAreAnswers) {
    // Played in order: the first answer goes to the first `run`, the second to the next.
    ScriptedModelServer server(
        {ScriptedAnswer::json(R"({"output": []})"), ScriptedAnswer::json(R"({"status": "incomplete",
                                    "incomplete_details": {"reason": "max_output_tokens"},
                                    "output": [{"type": "message", "role": "assistant",
                                      "content": [{"type": "output_text", "text": "Half"}]}]})")});
    auto transport = transportFor(server);
    auto empty = finish(transport.run(AgentKind::chat, userInput()));
    ASSERT_TRUE(empty->value) << empty->errorText();
    // An empty `output` array is a valid answer with no items, unlike a body in which the array is
    // absent.
    EXPECT_TRUE(empty->value->items.empty());
    EXPECT_FALSE(empty->value->incompleteReason);
    auto half = finish(transport.run(AgentKind::chat, userInput()));
    ASSERT_TRUE(half->value) << half->errorText();
    EXPECT_EQ(half->value->text, "Half");
    // An incomplete status doesn't turn the answer into an error: the partial text is kept, and
    // the reason is handed to the caller beside it.
    EXPECT_EQ(half->value->incompleteReason, "max_output_tokens");
}

TEST(BackendTransport, BrokenConnectionsAreNetworkErrors) {
    // Qt sends a request once more when the connection closes before any answer byte.
    ScriptedModelServer server({ScriptedAnswer::dropped(), ScriptedAnswer::dropped()});
    auto transport = transportFor(server);
    auto dropped = finish(transport.run(AgentKind::chat, userInput()));
    EXPECT_TRUE(dropped->errorAs<NetworkError>()) << dropped->errorText();
    // One `run` uses up both dropped answers because of the resend; a single queued drop would
    // leave the second request without its script.
    EXPECT_EQ(server.requestCount(), 2u);
    // Here some of the answer has arrived before the connection closes, so the request isn't sent
    // again and the count goes from 2 to 3, not 4.
    server.play({ScriptedAnswer::truncated(okAnswer)});
    auto cut = finish(transport.run(AgentKind::chat, userInput()));
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_TRUE(cut->errorAs<NetworkError>()) << cut->errorText();

    // The inner server exists just to learn a port number. It is destroyed at the end of the
    // block, so nothing listens there when the next transport connects.
    int closedPort = 0;
    {
        ScriptedModelServer gone;
        closedPort = gone.port();
    }
    BackendTransport nobody(QUrl(QString("http://127.0.0.1:%1/turn").arg(closedPort)), false, false,
                            std::nullopt, fixedToken("t"));
    auto refused = finish(nobody.run(AgentKind::chat, userInput()));
    auto error = refused->errorAs<NetworkError>();
    ASSERT_TRUE(error) << refused->errorText();
    // For failures reported by Qt, `code()` carries the QNetworkReply error number.
    EXPECT_EQ(error->code(), QNetworkReply::ConnectionRefusedError);
}

// The address is plain http to another host, so `run` must end in a network error instead of
// sending the bearer token unencrypted.
TEST(BackendTransport, PlainHttpGoesOnlyToThisMachine) {
    std::atomic<int> calls = 0;
    BackendTransport remote(QUrl("http://agent.example.com/turn"), false, false, std::nullopt,
                            [&calls](CancelToken) -> Task<std::string> {
                                ++calls;
                                co_return "secret";
                            });
    auto out = finish(remote.run(AgentKind::chat, userInput()));
    auto error = out->errorAs<NetworkError>();
    ASSERT_TRUE(error) << out->errorText();
    // Zero is QNetworkReply::NoError: the refusal is the transport's own and not a failed
    // connection.
    EXPECT_EQ(error->code(), 0);
    // Error text can end up in front of people or in logs, so it must not contain the token.
    EXPECT_EQ(std::string(error->what()).find("secret"), std::string::npos);
}

TEST(BackendTransport, AStopDuringADelayedAnswerEndsWithinAHundredMilliseconds) {
    ScriptedModelServer server({ScriptedAnswer::held()});
    auto transport = transportFor(server);
    platform::CancelSource stop;
    auto out = launch(transport.run(AgentKind::chat, userInput(), stop.token()));
    // Waits until the request has reached the server; a stop before that would test cancelling an
    // unsent request instead.
    ASSERT_TRUE(spinUntil([&] { return server.requestCount() == 1; }));
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop.cancel();
    // The 2 s only keep a hung test from waiting for ever. The real bound is checked below, from
    // the end time stored in the outcome, so the polling interval doesn't count.
    ASSERT_TRUE(spinUntil([&] { return out->done; }, 2s));
    EXPECT_TRUE(out->errorAs<platform::CancelledError>()) << out->errorText();
    EXPECT_LT(out->endedAt - stoppedAt, 100ms);
}

TEST(BackendTransport, ASilentServerTimesOutAfterSixtySecondsOfVirtualTime) {
    // Declared before the transport, which holds a bare pointer to it, so it is destroyed after
    // it.
    platform::ManualClock clock;
    ScriptedModelServer server({ScriptedAnswer::held()});
    auto transport = transportFor(server);
    transport.clock = &clock;
    auto out = launch(transport.run(AgentKind::chat, userInput()));
    // The answer is held back for good, so only the clock can end the call. Moving virtual time
    // lets the 60 s limit be checked without waiting for it.
    expectTimeoutAt(clock, server, out, 60s);
}

// An answer body past the caller's limit is a malformed answer, whatever else it is.
TEST(HTTPPost, AnAnswerLargerThanTheLimitIsMalformed) {
    // The finished text is 6003 bytes: one bracket, 3000 pairs of `1,` and the closing `1]`.
    std::string big = "[";
    for (int i = 0; i < 3000; ++i) {
        big += "1,";
    }
    big += "1]";
    struct Case {
        std::size_t limit;
        bool read;
    };
    // The limit is inclusive: 6003 bytes pass a limit of 6003 and fail one of 6002. The body is
    // valid JSON throughout, so a malformed error can come only from its size.
    for (const Case c : {Case{100, false}, Case{big.size() - 1, false}, Case{big.size(), true},
                         Case{HTTP::defaultMaxBodyBytes, true}}) {
        SCOPED_TRACE(c.limit);
        ScriptedModelServer server({ScriptedAnswer::json(big)});
        const QUrl url(QString::fromStdString(server.url("/x")));
        auto out = finish(HTTP::post(url, JSONValue(JSONValue::Object{}), {}, std::nullopt, {},
                                     platform::Clock::system(), c.limit));
        if (c.read) {
            ASSERT_TRUE(out->value) << out->errorText();
        } else {
            const auto error = out->errorAs<AgentError>();
            ASSERT_TRUE(error) << out->errorText();
            EXPECT_EQ(error->kind(), AgentError::Kind::malformed);
        }
    }
}

// Covers two edges of the request: a caller's `Content-Type` takes the place of the default, and a
// value that JSON can't express is sent as an empty body instead of failing the call.
TEST(HTTPPost, ExtraHeadersReplaceTheContentTypeAndUnprintableBodiesGoEmpty) {
    ScriptedModelServer server({ScriptedAnswer::json("[1]"), ScriptedAnswer::json("\"ok\"")});
    const QUrl url(QString::fromStdString(server.url("/x")));
    auto first = finish(HTTP::post(url, JSONValue(JSONValue::Object{{"a/b", 1.5}}),
                                   {{"Content-Type", "application/vnd.test+json"}}));
    ASSERT_TRUE(first->value) << first->errorText();
    EXPECT_EQ(first->value->text(), "[1]");
    // JSON has no form for NaN, so there is no text to send. The request still goes out and its
    // answer is read as usual.
    auto second = finish(
        HTTP::post(url, JSONValue(JSONValue::Array{std::numeric_limits<double>::quiet_NaN()})));
    ASSERT_TRUE(second->value) << second->errorText();
    EXPECT_EQ(*second->value->string(), "ok");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"a/b":1.5})");
    // The name was set with capitals and is looked up in lower case, since HTTP header names
    // ignore case.
    EXPECT_EQ(requests[0].header("content-type"), "application/vnd.test+json");
    EXPECT_EQ(requests[0].headerCount("content-type"), 1u);
    EXPECT_EQ(requests[1].body, "");
}

}  // namespace
}  // namespace dorediz::agent
