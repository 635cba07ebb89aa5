/*
 * Checks the record kept of one agent turn: its starting values, its comparison, the texts of its
 * outcomes and the short stable names that kindOf gives to errors. Most error cases throw a real
 * exception and pass it to kindOf both by reference and as an exception_ptr, which must agree. The
 * last test gets its error from a real transport that connects to a port where nothing listens.
 */
#include "DoredizAgent/Chat/TurnSummary.h"

#include <gtest/gtest.h>

#include <QNetworkReply>

#include <filesystem>
#include <functional>
#include <system_error>

#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Transport/BackendTransport.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::agent {
namespace {

using Outcome = TurnSummary::Outcome;

TEST(TurnSummary, ANewSummaryHasOnlyItsKindAndCountsAsFailed) {
    const TurnSummary summary(AgentKind::watcher);
    EXPECT_EQ(summary.kind, AgentKind::watcher);
    // Failure is the starting value, so a turn that stops before setting its outcome is not
    // counted as answered.
    EXPECT_EQ(summary.outcome, Outcome::error);
    EXPECT_EQ(summary.steps, 0);
    EXPECT_EQ(summary.toolErrors, 0);
    EXPECT_EQ(summary.steered, 0);
    EXPECT_EQ(summary.duration, 0);
    EXPECT_TRUE(summary.tools.empty());
    EXPECT_TRUE(summary.attached.empty());
    EXPECT_FALSE(summary.errorKind);
    EXPECT_FALSE(summary.message);
    EXPECT_FALSE(summary.gate);
    EXPECT_FALSE(summary.gateError);
    EXPECT_FALSE(summary.gateForced);
    EXPECT_FALSE(summary.queued);
}

TEST(TurnSummary, SummariesCompareFieldByField) {
    TurnSummary a(AgentKind::chat);
    a.steps = 3;
    a.tools = {"write_cue", "read_cue"};
    a.outcome = Outcome::answered;
    a.message = MessageShape("Make it bigger", 12.0);
    a.attached = {"pdf"};
    TurnSummary b = a;
    EXPECT_EQ(a, b);
    b.queued = true;
    EXPECT_NE(a, b);
    // Takes back the queued flag, so that the message is the only difference in the next
    // comparison.
    b = a;
    // One more character in the text is enough to make the two shapes differ.
    b.message = MessageShape("Make it bigger!", 12.0);
    EXPECT_NE(a, b);
    EXPECT_NE(TurnSummary(AgentKind::chat), TurnSummary(AgentKind::watcher));
}

TEST(TurnSummary, OutcomesHaveTheirRawTexts) {
    // Each pair is checked both ways, so a text changed on one side only would show up here.
    const std::vector<std::pair<Outcome, std::string_view>> table = {
        {Outcome::answered, "answered"}, {Outcome::asked, "asked"},
        {Outcome::error, "error"},       {Outcome::exhausted, "exhausted"},
        {Outcome::skipped, "skipped"},   {Outcome::stopped, "stopped"},
    };
    for (const auto& [outcome, raw] : table) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(TurnSummary::rawValue(outcome), raw);
        EXPECT_EQ(TurnSummary::outcomeNamed(raw), outcome);
    }
    // Reading a text back is exact: another case or an unknown word gives nothing and no default
    // outcome.
    EXPECT_FALSE(TurnSummary::outcomeNamed("Answered"));
    EXPECT_FALSE(TurnSummary::outcomeNamed("failed"));
}

TEST(TurnSummary, EveryErrorHasItsStableKind) {
    struct Case {
        const char* name;
        // A function and not a stored exception, so that the object is thrown with its own type,
        // including the int that is no exception class.
        std::function<void()> raise;
        std::string kind;
    };
    // Different sources may share a kind: a request that timed out and the transport's own
    // TimeoutError both give "network_-1001". An HTTP failure keeps its status but not its body,
    // so 429 gives "http_429" whatever the server wrote.
    const std::vector<Case> cases = {
        {"definition missing", [] { throw AgentError::definitionMissing("chat"); },
         "definition_missing"},
        {"too many requests", [] { throw AgentError::http(429, "{\"error\":\"slow down\"}"); },
         "http_429"},
        {"server error", [] { throw AgentError::http(500, ""); }, "http_500"},
        {"bad gateway", [] { throw AgentError::http(502, "<html>"); }, "http_502"},
        {"model API failure", [] { throw AgentError::api("overloaded"); }, "api"},
        {"malformed answer", [] { throw AgentError::malformed("not JSON"); }, "malformed"},
        {"not signed in", [] { throw AgentError::notSignedIn(); }, "not_signed_in"},
        {"no API key", [] { throw AgentError::noAPIKey(); }, "no_api_key"},
        {"request time-out", [] { throw NetworkError(QNetworkReply::TimeoutError, "timed out"); },
         "network_-1001"},
        {"transport time-out", [] { throw platform::TimeoutError(); }, "network_-1001"},
        {"unknown host", [] { throw NetworkError(QNetworkReply::HostNotFoundError, "not found"); },
         "network_-1003"},
        {"cannot connect",
         [] { throw NetworkError(QNetworkReply::ConnectionRefusedError, "refused"); },
         "network_-1004"},
        {"connection lost",
         [] { throw NetworkError(QNetworkReply::RemoteHostClosedError, "closed"); },
         "network_-1005"},
        {"offline",
         [] { throw NetworkError(QNetworkReply::TemporaryNetworkFailureError, "offline"); },
         "network_-1009"},
        {"cancelled request",
         [] { throw NetworkError(QNetworkReply::OperationCanceledError, "cancelled"); },
         "network_-999"},
        {"cancelled task", [] { throw platform::CancelledError(); }, "network_-999"},
        {"TLS failure",
         [] { throw NetworkError(QNetworkReply::SslHandshakeFailedError, "handshake"); },
         "network_-1200"},
        {"refused before sending", [] { throw NetworkError(0, "only https"); }, "network_-1022"},
        {"protocol failure without an answer",
         [] { throw NetworkError(QNetworkReply::ProtocolFailure, "bad"); }, "network_-1011"},
        {"a network failure of no known kind",
         [] { throw NetworkError(QNetworkReply::UnknownNetworkError, "?"); }, "network_-1"},
        {"file-system failure",
         [] {
             // Errors that carry an error_code are named by its category and value: ENOENT in the
             // generic category gives "generic_2", and EACCES in the system category gives
             // "system_13".
             throw std::filesystem::filesystem_error(
                 "open", std::error_code(ENOENT, std::generic_category()));
         },
         "generic_2"},
        {"system call failure",
         [] { throw std::system_error(EACCES, std::system_category(), "open"); }, "system_13"},
        {"workspace rule", [] { throw WorkspaceError::cueNotFound("agenda"); }, "WorkspaceError_1"},
        {"another error type of ours", [] { JSONValue::parse("{"); }, "JSONParseError_0"},
        {"a standard error", [] { throw std::runtime_error("x"); }, "runtime_error_0"},
        {"no std::exception at all", [] { throw 42; }, "unknown_0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // Reached only if raise returns. It records the failure without throwing, so neither
            // handler below runs.
            ADD_FAILURE() << "did not throw";
        } catch (const std::exception& e) {
            // Here e is only known as std::exception, so kindOf has to find the real type behind
            // the reference.
            EXPECT_EQ(TurnSummary::kindOf(e), c.kind);
            EXPECT_EQ(TurnSummary::kindOf(std::current_exception()), c.kind);
        } catch (...) {
            // What was thrown has no std::exception base, so there is no reference to pass and
            // only the exception_ptr form can name it.
            EXPECT_EQ(TurnSummary::kindOf(std::current_exception()), c.kind);
        }
    }
    // A null pointer holds no exception, and rethrowing it is undefined, so kindOf has to handle
    // it before trying.
    EXPECT_EQ(TurnSummary::kindOf(std::exception_ptr()), "unknown_0");
}

TEST(TurnSummary, ARefusedConnectionOfTheRealTransportIsCannotConnect) {
    int closedPort = 0;
    {
        // The server exists only in this inner block. It supplies a port that was just in use, and
        // once it is destroyed a connection to that port is refused.
        testing::ScriptedModelServer gone;
        closedPort = gone.port();
    }
    // The token closure answers at once with a fixed text, so getting a token does not hold the
    // run up before it connects.
    BackendTransport nobody(
        QUrl(QString("http://127.0.0.1:%1/turn").arg(closedPort)), false, false, std::nullopt,
        [](platform::CancelToken) -> platform::Task<std::string> { co_return "t"; });
    // Drives the event loop until the run ends; the transport is a local declared before it and so
    // outlives the task.
    const auto out = testing::finish(
        nobody.run(AgentKind::chat, {JSONValue::parse(R"({"role":"user","content":"hi"})")}));
    // Stops here when there is no error, since a null pointer would give "unknown_0" and hide that
    // the run had succeeded.
    ASSERT_TRUE(out->error);
    EXPECT_EQ(TurnSummary::kindOf(out->error), "network_-1004") << out->errorText();
}

}  // namespace
}  // namespace dorediz::agent
