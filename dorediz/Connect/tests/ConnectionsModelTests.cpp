// The connections model against the sign-in stand-in's connections route, over TLS with the
// stand-in's test authority, every time-out on the manual clock.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Connect/ConnectionsModel.h"
#include "dorediz/Model/tests/StandinBackend.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Iso8601.h"
#include "tools/signin-standin/ConnectionsStandin.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::model {
namespace {

using namespace std::chrono_literals;
using Kind = ConnectionsModel::State::Kind;
using State = ConnectionsModel::State;
using Connection = ConnectionsModel::Connection;
using platform::testing::spinUntil;
using tools::SigninStandin;

platform::Clock::WallTime at(const char* text) {
    return *platform::parseInternetDateTime(text);
}

// As the account service hands out a token that is still fresh.
platform::Task<std::string> handOut(std::string token) {
    co_return token;
}

platform::Task<std::string> refuse() {
    throw account::AccountError::notSignedIn();
    co_return std::string();
}

// Never hands out a token: it waits on the manual clock, which the test never moves that far,
// until the test lets it go.
platform::Task<std::string> neverReturn(platform::ManualClock* clock, platform::CancelToken end) {
    auto wait = platform::sleep(std::chrono::hours(24 * 365), end, *clock);
    co_await std::move(wait);
    co_return std::string();
}

class ConnectionsModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        standin.route(connections.route());
        backend = testing::standinBackend(standin);
        token = standin.issueIDToken("uid-ada");
        model = std::make_unique<ConnectionsModel>(ConnectionsModel::Environment{&backend, nullptr, &clock});
    }
    void TearDown() override {
        connections.release();
        platform::testing::settle();
    }

    ConnectionsModel::TokenProvider provider() {
        return [token = token] { return handOut(token); };
    }
    // Runs `task` to its end on the event loop (real I/O against the stand-in).
    void finish(platform::Task<void>& task) {
        ASSERT_TRUE(spinUntil([&] { return task.isReady(); }, 20s));
    }
    void load() {
        auto task = model->load(provider());
        finish(task);
    }
    void revoke(const Connection& connection) {
        auto task = model->revoke(connection, provider());
        finish(task);
    }

    tools::SigninStandin standin;
    tools::ConnectionsStandin connections;  // after the stand-in: its holds end first
    account::DoredizBackend backend;
    platform::ManualClock clock;
    std::string token;
    std::unique_ptr<ConnectionsModel> model;
};

TEST_F(ConnectionsModelTest, AListIsAskedForWithTheBearerTokenAndKeepsTheServersOrder) {
    EXPECT_EQ(model->state(), State::loading());
    connections.connect("uid-ada", "c-2", "Claude", "2026-03-05T10:00:00.123Z");
    connections.connect("uid-ada", "c-1", "ChatGPT", "2026-03-04T09:00:00Z");
    connections.connect("uid-grace", "c-9", "Grok", "2026-03-01T00:00:00Z");
    load();

    EXPECT_EQ(model->state(), State::loaded({{"c-2", "Claude", at("2026-03-05T10:00:00Z") + 123ms},
                                             {"c-1", "ChatGPT", at("2026-03-04T09:00:00Z")}}));
    EXPECT_EQ(connections.operations(), std::vector<std::string>{"list uid-ada"});
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/oauth/connections");
    EXPECT_EQ(requests[0].body, R"({"op":"list"})");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer <secret>");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
}

TEST_F(ConnectionsModelTest, EachReplyFormReadsAsTheListOrTheFailureItGives) {
    const std::string longID(4096, 'i');
    struct Case {
        const char* name;
        SigninStandin::Answer answer;
        State expected;
    };
    const auto date = at("2026-03-05T10:00:00Z");
    const std::vector<Case> cases = {
        {"an entry without an id and one with a numeric client",
         {200, R"({"connections": [{"client": "Claude"},
                   {"id": "c-1", "client": 42, "createdAt": "2026-03-05T10:00:00.123Z", "scopes": ["x"]}],
                   "next": null})"},
         State::loaded({{"c-1", "An assistant", date + 123ms}})},
        {"dates in other forms give none",
         {200, R"({"connections": [{"id": "a", "createdAt": "2026-03-05T10:00:00Z"},
                   {"id": "b", "createdAt": 1772704800}, {"id": "c", "createdAt": "2026-03-05"},
                   {"id": "d", "createdAt": "2026-13-45T99:99:99Z"}, {"id": "e", "createdAt": null}]})"},
         State::loaded({{"a", "An assistant", date},
                        {"b", "An assistant", std::nullopt},
                        {"c", "An assistant", std::nullopt},
                        {"d", "An assistant", std::nullopt},
                        {"e", "An assistant", std::nullopt}})},
        {"an array holding an object and a number",
         {200, R"({"connections": [{"id": "c-1", "client": "Claude"}, 7]})"}, State::loaded({})},
        {"connections that are not an array", {200, R"({"connections": {"id": "c-1"}})"}, State::loaded({})},
        {"no connections at all", {200, "{}"}, State::loaded({})},
        {"a JSON array for the body", {200, R"([{"id": "c-1"}])"}, State::loaded({})},
        {"a JSON string for the body", {200, R"("connections")"}, State::loaded({})},
        {"a long id and control characters in the client",
         {200, R"({"connections": [{"id": ")" + longID + R"(", "client": "Bad\nName\u0007"}]})"},
         State::loaded({{longID, "Bad\nName\a", std::nullopt}})},
        {"a body that is not JSON", {200, "<html>maintenance</html>"}, State::failed(ConnectionsModel::loadFailure)},
        {"an empty body", {200, ""}, State::failed(ConnectionsModel::loadFailure)},
        {"a server error", {500, R"({"error": "internal"})"}, State::failed(ConnectionsModel::loadFailure)},
        {"refused", {401, R"({"error": "unauthorized"})"}, State::failed(ConnectionsModel::loadFailure)},
        {"a connection cut after the head", {200, "", true}, State::failed(ConnectionsModel::loadFailure)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model = std::make_unique<ConnectionsModel>(ConnectionsModel::Environment{&backend, nullptr, &clock});
        connections.answerNext(c.answer);
        load();
        EXPECT_EQ(model->state(), c.expected);
    }
}

TEST_F(ConnectionsModelTest, AFailedLoadComesBackThroughLoadingAndAShownListStaysWhileItReloads) {
    connections.answerNext({503, "{}"});
    load();
    ASSERT_EQ(model->state().kind, Kind::failed);

    std::vector<Kind> seen;
    auto watch = model->state.subscribe([&](const State& s) { seen.push_back(s.kind); });
    connections.connect("uid-ada", "c-1", "Claude", "2026-03-05T10:00:00Z");
    load();
    EXPECT_EQ(seen, (std::vector<Kind>{Kind::failed, Kind::loading, Kind::loaded}));

    seen.clear();
    connections.connect("uid-ada", "c-2", "Gemini", "2026-03-06T10:00:00Z");
    load();
    EXPECT_EQ(seen, std::vector<Kind>{Kind::loaded});  // the reply alone, no loading before it
    EXPECT_EQ(model->state().connections.size(), 2u);
}

TEST_F(ConnectionsModelTest, ADisconnectRemovesTheRowAfterTheReloadAndIsInFlightUntilThen) {
    connections.connect("uid-ada", "c-1", "Claude", "2026-03-05T10:00:00Z");
    connections.connect("uid-ada", "c-2", "ChatGPT", "2026-03-06T10:00:00Z");
    load();
    const Connection chatGPT = model->state().connections.at(1);

    std::vector<std::set<std::string>> inFlight;
    auto watch = model->revoking.subscribe([&](const std::set<std::string>& ids) { inFlight.push_back(ids); });
    revoke(chatGPT);
    EXPECT_EQ(inFlight, (std::vector<std::set<std::string>>{{}, {"c-2"}, {}}));
    EXPECT_EQ(model->state(), State::loaded({{"c-1", "Claude", at("2026-03-05T10:00:00Z")}}));
    EXPECT_EQ(connections.operations(),
              (std::vector<std::string>{"list uid-ada", "revoke uid-ada c-2", "list uid-ada"}));
    EXPECT_EQ(standin.requests().at(1).body, R"({"id":"c-2","op":"revoke"})");
}

TEST_F(ConnectionsModelTest, ADisconnectOfOneAlreadyGoneCountsAsDoneAndAnyOtherFailureNamesTheClient) {
    connections.connect("uid-ada", "c-1", "Claude", "2026-03-05T10:00:00Z");
    connections.connect("uid-ada", "c-2", "ChatGPT", "2026-03-06T10:00:00Z");
    load();
    const Connection claude = model->state().connections.at(0);
    const Connection chatGPT = model->state().connections.at(1);

    connections.remove("uid-ada", "c-1");  // from another device: the server answers 404
    revoke(claude);
    EXPECT_EQ(model->state(), State::loaded({chatGPT}));
    EXPECT_TRUE(model->revoking().empty());

    connections.answerNext({500, R"({"error": "internal"})"});
    revoke(chatGPT);
    EXPECT_EQ(model->state(), State::failed("ChatGPT could not be disconnected. Try again."));
    EXPECT_TRUE(model->revoking().empty());
    EXPECT_EQ(connections.operations().back(), "revoke uid-ada c-2");  // no reload after a failure
}

TEST_F(ConnectionsModelTest, OfTwoLoadsInFlightTheLaterReplyWins) {
    connections.holdNext({200, R"({"connections": [{"id": "old", "client": "Claude"}]})"});
    auto first = model->load(provider());
    ASSERT_TRUE(spinUntil([&] { return connections.waiting() == 1; }, 20s));
    connections.answerNext({200, R"({"connections": [{"id": "new", "client": "Gemini"}]})"});
    load();
    EXPECT_EQ(model->state(), State::loaded({{"new", "Gemini", std::nullopt}}));

    connections.release();
    finish(first);
    EXPECT_EQ(model->state(), State::loaded({{"old", "Claude", std::nullopt}}));
}

TEST_F(ConnectionsModelTest, AReplySlowerThanTwentySecondsOnTheClockFailsTheLoad) {
    connections.holdNext({200, R"({"connections": []})"});
    auto task = model->load(provider());
    ASSERT_TRUE(spinUntil([&] { return connections.waiting() == 1; }, 20s));
    clock.advance(19s);
    platform::testing::settle();
    EXPECT_EQ(model->state(), State::loading());
    clock.advance(2s);
    finish(task);
    EXPECT_EQ(model->state(), State::failed(ConnectionsModel::loadFailure));
}

TEST_F(ConnectionsModelTest, ATokenThatNeverComesLeavesTheLoadLoadingUntilALaterOneReplaces) {
    platform::CancelSource end;
    auto stuck = model->load([clock = &clock, token = end.token()] { return neverReturn(clock, token); });
    clock.advance(ConnectionsModel::requestTimeout * 3);  // the time-out is the request's only
    platform::testing::settle();
    EXPECT_EQ(model->state(), State::loading());
    EXPECT_TRUE(standin.requests().empty());

    connections.connect("uid-ada", "c-1", "Claude", "2026-03-05T10:00:00Z");
    load();
    EXPECT_EQ(model->state().connections.size(), 1u);
    EXPECT_FALSE(stuck.isReady());

    end.cancel();  // the token's wait ends at last, as a failure
    finish(stuck);
    EXPECT_EQ(model->state(), State::failed(ConnectionsModel::loadFailure));
}

TEST_F(ConnectionsModelTest, NobodySignedInFailsTheLoadWithoutARequest) {
    auto task = model->load([] { return refuse(); });
    finish(task);
    EXPECT_EQ(model->state(), State::failed(ConnectionsModel::loadFailure));
    EXPECT_TRUE(standin.requests().empty());
}

TEST_F(ConnectionsModelTest, AHugeReplyIsRefusedAndTenThousandConnectionsAreKept) {
    connections.answerNext({200, R"({"connections": [], "padding": ")" + std::string(50 << 20, 'x') + R"("})"});
    load();
    EXPECT_EQ(model->state(), State::failed(ConnectionsModel::loadFailure));

    for (int i = 0; i < 10000; ++i) {
        connections.connect("uid-ada", "c-" + std::to_string(i), "Assistant " + std::to_string(i),
                            "2026-03-05T10:00:00.5Z");
    }
    load();
    ASSERT_EQ(model->state().kind, Kind::loaded);
    ASSERT_EQ(model->state().connections.size(), 10000u);
    EXPECT_EQ(model->state().connections.back().id, "c-9999");
}

TEST_F(ConnectionsModelTest, AModelGoneBeforeTheReplyIsLeftAlone) {
    connections.holdNext({200, R"({"connections": [{"id": "c-1"}]})"});
    auto task = model->load(provider());
    ASSERT_TRUE(spinUntil([&] { return connections.waiting() == 1; }, 20s));
    model.reset();
    connections.release();
    finish(task);
}

}  // namespace
}  // namespace dorediz::model
