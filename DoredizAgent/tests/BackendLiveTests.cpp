/*
 * Runs BackendLive against a LiveStandin, which records the requests it gets and gives its own or
 * a scripted answer, so a test sees both the exact body posted and the value or error that comes
 * back. A call is a Task: finish runs it to its end, while launch starts it and leaves the test
 * free to move the clock, cancel, or wait with spinUntil. Time limits are checked by advancing a
 * ManualClock, and once in real time for an ask. The last test fixes the names of the write
 * operations.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "DoredizAgent/Live/BackendLive.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/system/ManualClock.h"
#include "tools/live-standin/LiveStandin.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using platform::CancelToken;
using platform::Task;
using tools::LiveStandin;

const char* const configText =
    R"({"questions": {"agendaNow": "Which item?"}, "thresholds": {"agendaPick": 0.5}})";

// With virtualTime set, the BackendLive from live() keeps a pointer to the clock in this object.
// Declare the Backend before it and keep it alive for as long as calls run.
struct Backend {
    LiveStandin standin{"live-token", nlohmann::json::parse(configText)};
    // Held through a shared_ptr because the token function is stored inside a BackendLive that may
    // be copied: the copies then add to one counter.
    std::shared_ptr<std::atomic<int>> tokenCalls = std::make_shared<std::atomic<int>>(0);
    platform::ManualClock clock;

    BackendLive live(bool virtualTime = false) {
        BackendLive l(BackendLive::endpoint(QUrl(QString::fromStdString(standin.origin()))),
                      [calls = tokenCalls](CancelToken) -> Task<std::string> {
                          // The captured pointer lives in the lambda object and not in the
                          // coroutine's frame, so the BackendLive that stores the lambda has to
                          // outlive the token task.
                          ++*calls;
                          co_return "live-token";
                      });
        // Left alone, BackendLive keeps its own clock and its limits run in real time, which the
        // test with the held ask depends on.
        if (virtualTime) {
            l.clock = &clock;
        }
        return l;
    }
};

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

TEST(BackendLive, EachOperationPostsItsBodyToTheLiveEndpointWithTheToken) {
    Backend b;
    const auto live = b.live();
    // origin() already ends in a slash, so api/live is appended without one and the recorded path
    // is /api/live.
    EXPECT_EQ(live.url.toString().toStdString(), b.standin.origin() + "api/live");

    // Its keys are out of order and its task holds a slash. The body expected in the shape row has
    // the keys sorted and the slash unescaped.
    const JSONValue cue =
        json(R"({"id": "plan", "name": "Plan", "task": "Follow a/b", "data": {"items": []}})");
    struct Case {
        const char* name;
        std::function<Task<JSONValue>()> call;
        const char* body;
        const char* answer;
    } cases[] = {
        {"config", [&] { return live.config(); }, R"({"op":"config"})",
         R"({"questions":{"agendaNow":"Which item?"},"thresholds":{"agendaPick":0.5}})"},
        {"ask",
         [&] {
             // The criterion \"none\" is null and has to be sent as null, not left out.
             return live.ask(json(R"({"latest_line": "#3 [0:10] you: the budget/plan review"})"),
                             json(R"({"now": {"type": "choice", "instructions": "Which?",
                                      "criteria": {"i0": "Budget review", "i1": "Hiring", "none": null}},
                                      "on_1": {"type": "noul", "instructions": {"agenda_item": "Hiring"}}})"));
         },
         R"({"op":"ask","questions":{"now":{"criteria":{"i0":"Budget review","i1":"Hiring","none":null},"instructions":"Which?","type":"choice"},"on_1":{"instructions":{"agenda_item":"Hiring"},"type":"noul"}},"state":{"latest_line":"#3 [0:10] you: the budget/plan review"}})",
         R"({"now":{"choice":"i0","probabilities":{"i0":1,"i1":0,"none":0}},"on_1":{"noul":0}})"},
        {"shape",
         [&] {
             // The field list given here must not reach the body, and neither must the one in the
             // data row. An item does send it, even when empty, as \"fields\":[].
             return live.write(LiveWrite::shape,
                               JSONValue(JSONValue::Object{{"cues", JSONValue::Array{cue}}}),
                               {"ignored"});
         },
         R"({"content":{"cues":[{"data":{"items":[]},"id":"plan","name":"Plan","task":"Follow a/b"}]},"op":"shape"})",
         R"({"cues":[{"collects":"points","id":"plan","shape":"collector"}]})"},
        {"item with fields",
         [&] {
             return live.write(LiveWrite::item,
                               json(R"({"flagged": "them: Ship it?", "context": []})"),
                               {"text", "owner", "state"});
         },
         R"({"content":{"context":[],"flagged":"them: Ship it?"},"fields":["text","owner","state"],"op":"item"})",
         R"j({"add":true,"item":{"owner":"them","text":"Ship it? (them)"}})j"},
        {"item without fields", [&] { return live.write(LiveWrite::item, json("{}"), {}); },
         R"({"content":{},"fields":[],"op":"item"})", R"({"add":false})"},
        {"data",
         [&] {
             // The value of data is a string that happens to hold JSON; it must go out as the
             // string \"{}\" and not as an object.
             return live.write(LiveWrite::data, json(R"({"data": "{}"})"), {"text", "state"});
         },
         R"({"content":{"data":"{}"},"op":"data"})", R"({"change":false,"data":""})"},
        {"memory",
         [&] {
             return live.write(LiveWrite::memory,
                               json(R"({"memory": "Intro", "new_lines": ["#1 [0:01] you: hi"]})"),
                               {});
         },
         R"({"content":{"memory":"Intro","new_lines":["#1 [0:01] you: hi"]},"op":"memory"})",
         R"({"memory":"Intro\n#1 [0:01] you: hi"})"},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = finish(c.call());
        ASSERT_TRUE(out->value) << out->errorText();
        EXPECT_EQ(out->value->text(), c.answer);
        const auto requests = b.standin.requests();
        // GoogleTest evaluates the argument once, so sent grows by one per row, and a call that
        // posted twice would fail here.
        ASSERT_EQ(requests.size(), ++sent);
        EXPECT_EQ(requests.back().body, c.body);
        EXPECT_EQ(requests.back().path, "/api/live");
        // The record holds a marker in place of the token. This one stands for the expected token;
        // a different token leaves another marker, as the test of bad replies shows.
        EXPECT_EQ(requests.back().authorization, "Bearer <hidden>");
    }
    // Seven rows make seven token calls: the token is asked for again for each request and not
    // kept from the last one.
    EXPECT_EQ(*b.tokenCalls, static_cast<int>(sent));
}

TEST(BackendLive, ATokenFailureSendsNothing) {
    Backend b;
    auto live = b.live();
    // The co_return is not reached, but it makes the lambda a coroutine, so the exception is
    // stored in the task and comes out where that is awaited. Without it the lambda would be a
    // plain function that throws as soon as it is called.
    live.token = [](CancelToken) -> Task<std::string> {
        throw AgentError::notSignedIn();
        co_return "";
    };
    // The unary plus turns each captureless lambda into a function pointer. Lambdas have distinct
    // types, so without it they could not share one initializer list.
    for (auto* call :
         {+[](const BackendLive& l) { return l.config(); },
          +[](const BackendLive& l) { return l.ask(JSONValue::Object{}, JSONValue::Object{}); },
          +[](const BackendLive& l) { return l.write(LiveWrite::memory, {}, {}); }}) {
        auto out = finish(call(live));
        EXPECT_EQ(out->errorAs<AgentError>(), AgentError::notSignedIn());
    }
    // Lets pending work run first; a request still on its way would otherwise be missed by the
    // check for an empty list.
    settle();
    EXPECT_TRUE(b.standin.requests().empty());
}

TEST(BackendLive, AnAskWithoutAnAnswersObjectFails) {
    // Only an object under the key answers of a top-level object counts, and an empty one is a
    // valid result. A missing key, a list in its place, a list around the whole and a bare string
    // all end in the same error.
    struct Case {
        const char* reply;
        std::optional<const char*> answers;  // nothing: "live: no answers"
    } cases[] = {{R"({"answers": {}})", "{}"},
                 {R"({"answers": {"x": {"noul": 0.5}}})", R"({"x":{"noul":0.5}})"},
                 {R"({})", std::nullopt},
                 {R"({"answers": []})", std::nullopt},
                 {R"([{"answers": {}}])", std::nullopt},
                 {R"("answers")", std::nullopt}};
    Backend b;
    const auto live = b.live();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        b.standin.script("ask", ScriptedAnswer::json(c.reply));
        auto out = finish(live.ask(JSONValue::Object{}, JSONValue::Object{}));
        if (c.answers) {
            ASSERT_TRUE(out->value) << out->errorText();
            EXPECT_EQ(out->value->text(), *c.answers);
        } else {
            EXPECT_EQ(out->errorAs<AgentError>(), AgentError::malformed("live: no answers"));
            EXPECT_EQ(out->errorText(), "Could not read the model's answer: live: no answers");
        }
    }
}

TEST(BackendLive, BadRepliesGiveTheTransportErrors) {
    Backend b;
    const auto live = b.live();
    // A config reply is answered as it is, whatever JSON it is.
    for (const char* reply : {R"("just text")", "[1,2]"}) {
        b.standin.script("config", ScriptedAnswer::json(reply));
        auto out = finish(live.config());
        ASSERT_TRUE(out->value) << out->errorText();
        EXPECT_EQ(out->value->text(), reply);
    }

    // Status 200 does not help a body that is not JSON: it is reported as malformed, not as an
    // HTTP error.
    b.standin.script("data", ScriptedAnswer::text("<html>ok</html>", 200, "text/html"));
    EXPECT_EQ(finish(live.write(LiveWrite::data, {}, {}))->errorAs<AgentError>(),
              AgentError::malformed("not JSON"));

    // Over 5 MiB of error page, of which the error keeps the first 2000 bytes: the six of the
    // opening tag and 1994 times the letter e.
    const std::string page = "<html>" + std::string(5 * 1024 * 1024, 'e') + "</html>";
    b.standin.script("shape", ScriptedAnswer::text(page, 500, "text/html"));
    auto out = finish(live.write(LiveWrite::shape, {}, {}));
    EXPECT_EQ(out->errorAs<AgentError>(), AgentError::http(500, page.substr(0, 2000)));

    // Qt sends a request once more when the connection closes before any answer byte.
    b.standin.script("memory", ScriptedAnswer::dropped());
    // The second drop is for Qt's second try. With one drop queued, that try would be answered and
    // no NetworkError would come back.
    b.standin.script("memory", ScriptedAnswer::dropped());
    out = finish(live.write(LiveWrite::memory, {}, {}));
    EXPECT_TRUE(out->errorAs<NetworkError>()) << out->errorText();

    // Works on a copy, so live keeps its valid token function.
    auto wrong = live;
    wrong.token = [](CancelToken) -> Task<std::string> { co_return "stolen"; };
    out = finish(wrong.config());
    ASSERT_TRUE(out->errorAs<AgentError>()) << out->errorText();
    EXPECT_EQ(out->errorAs<AgentError>()->status(), 401);
    EXPECT_EQ(b.standin.requests().back().authorization, "Bearer <wrong>");
}

TEST(BackendLive, EachOperationEndsAtItsLimitInVirtualTime) {
    struct Case {
        const char* op;
        std::function<Task<JSONValue>(const BackendLive&)> call;
        platform::Clock::Duration limit;
    } cases[] = {
        {"ask",
         [](const BackendLive& l) { return l.ask(JSONValue::Object{}, JSONValue::Object{}); }, 4s},
        {"config", [](const BackendLive& l) { return l.config(); }, 10s},
        {"shape", [](const BackendLive& l) { return l.write(LiveWrite::shape, {}, {}); }, 20s},
        {"item", [](const BackendLive& l) { return l.write(LiveWrite::item, {}, {}); }, 6s},
        {"data", [](const BackendLive& l) { return l.write(LiveWrite::data, {}, {}); }, 10s},
        {"memory", [](const BackendLive& l) { return l.write(LiveWrite::memory, {}, {}); }, 15s},
    };
    EXPECT_EQ(BackendLive::askTimeout, 4s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        // A new Backend for each row gives it a fresh clock and an empty request list, which the
        // wait for exactly one request relies on.
        Backend b;
        // The answer would come a second after the limit (5 s for an ask): the limit must win.
        b.standin.script(c.op,
                         ScriptedAnswer::json("{}").after(
                             std::chrono::duration_cast<std::chrono::milliseconds>(c.limit) + 1s));
        const auto live = b.live(/*virtualTime=*/true);
        auto out = launch(c.call(live));
        // Time may move only once the request has arrived. Advancing earlier could pass before the
        // limit has begun to run, and the call would then stay open.
        ASSERT_TRUE(spinUntil([&] { return b.standin.requests().size() == 1; }));
        // Checks the limit to the millisecond: an ask must still be open at 3.999 s and must end
        // once the clock reaches 4 s.
        b.clock.advance(c.limit - 1ms);
        settle();
        EXPECT_FALSE(out->done);
        b.clock.advance(1ms);
        ASSERT_TRUE(spinUntil([&] { return out->done; }, 2s));
        EXPECT_TRUE(out->errorAs<platform::TimeoutError>()) << out->errorText();
        // A call ended by its limit must not look like one its caller cancelled, so the two error
        // types are kept apart.
        EXPECT_FALSE(out->errorAs<platform::CancelledError>());
    }
}

TEST(BackendLive, ARealHeldAskIsAbortedWithinATenthOfASecondOfItsLimit) {
    Backend b;
    // A held request gets no answer, so only the limit can end the call.
    b.standin.always("ask", ScriptedAnswer::held());
    const auto live = b.live();
    const auto start = std::chrono::steady_clock::now();
    auto out = launch(live.ask(JSONValue::Object{}, JSONValue::Object{}));
    // Waits 2 s past the 4 s limit, so a limit that does not fire fails the test instead of
    // hanging it.
    ASSERT_TRUE(spinUntil([&] { return out->done; }, 6s));
    EXPECT_TRUE(out->errorAs<platform::TimeoutError>()) << out->errorText();
    // Uses the end time kept with the outcome, so a delay in the waiting loop does not count
    // against the 100 ms allowed.
    const auto took = out->endedAt - start;
    EXPECT_GE(took, 4s);
    EXPECT_LT(took, 4s + 100ms);
}

TEST(BackendLive, CancellingTheCallerCancelsTheRequest) {
    Backend b;
    b.standin.always("memory", ScriptedAnswer::held());
    // The virtual clock is not advanced in this test, so the 15 s limit of memory cannot fire and
    // only the cancel can end the call.
    const auto live = b.live(/*virtualTime=*/true);
    platform::CancelSource source;
    auto out = launch(live.write(LiveWrite::memory, {}, {}, source.token()));
    // Cancels only after the request has arrived, so the test covers a request under way and not
    // one stopped before it was sent.
    ASSERT_TRUE(spinUntil([&] { return b.standin.requests().size() == 1; }));
    source.cancel();
    ASSERT_TRUE(spinUntil([&] { return out->done; }, 2s));
    EXPECT_TRUE(out->errorAs<platform::CancelledError>()) << out->errorText();
}

// These strings are the op values seen in the posted bodies, and both their spelling and their
// order are fixed here. config and ask are operations too but not writes, so liveWrite gives
// nothing for them, as it does for a capital letter, an empty string or a trailing space.
TEST(LiveWrite, RawValuesInCaseOrder) {
    std::vector<std::string> raw;
    for (auto kind : allLiveWrites) {
        raw.emplace_back(rawValue(kind));
        EXPECT_EQ(liveWrite(raw.back()), kind);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"shape", "item", "data", "memory"}));
    for (const char* other : {"config", "ask", "Shape", "", "item "}) {
        EXPECT_FALSE(liveWrite(other)) << other;
    }
}

}  // namespace
}  // namespace dorediz::agent
