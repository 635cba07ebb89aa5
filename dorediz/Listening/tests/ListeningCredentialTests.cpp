// The listening credential against the sign-in stand-in's "api/listeningCredential" route over
// TLS, with the stand-in's authority trusted by this process only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "DoredizCore/Listening/MuseHandshake.h"
#include "dorediz/Account/AccountError.h"
#include "dorediz/Account/AccountService.h"
#include "dorediz/Account/tests/AccountTesting.h"
#include "dorediz/Listening/ListeningCredential.h"
#include "platform/runtime/SecretStore.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "platform/system/Defaults.h"
#include "tools/signin-standin/ListeningCredentialStandin.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::listening {
namespace {

using platform::testing::finish;
using tools::ListeningCredentialStandin;
using tools::SigninStandin;

constexpr const char* speechURL = "wss://127.0.0.1:4433/v1/asr/realtime";

class ListeningCredentialTest : public ::testing::Test {
  protected:
    ListeningCredentialTest() {
        account::testing::trustAuthority(signin.caPEM());
        signin.route(credential.route());
        signin.addUser({"uid-ada", "ada@example.com", "Ada", "", false});
        idToken = signin.issueIDToken("uid-ada");
    }

    QUrl url() const { return QUrl(QString::fromStdString(signin.origin() + "/api/listeningCredential")); }

    // Reads idToken at the moment of the call, so a test can replace the field first and have the
    // replacement sent. The outcome carries either a value or an error, which lets a test inspect
    // a failure instead of catching it.
    auto resolve() {
        const std::string token = idToken;
        return finish(ListeningCredential::resolve(url(), [token]() -> platform::Task<std::string> {
            co_return token;
        }));
    }

    SigninStandin signin;
    ListeningCredentialStandin credential{speechURL};
    std::string idToken;
};

TEST_F(ListeningCredentialTest, ASignedInUserGetsTheServiceAddressAndTokenWithOneBearerPost) {
    const auto outcome = resolve();
    ASSERT_TRUE(outcome->value) << outcome->errorText();
    EXPECT_EQ(outcome->value->accessToken, credential.accessToken());
    EXPECT_EQ(outcome->value->endpoint, QUrl(speechURL));
    EXPECT_EQ(outcome->value->model, "muse-voice-transcribe-1.0");

    // Exactly one request is allowed, so a retry or a probe beforehand would fail here. The body
    // is an empty JSON object: the user is identified by the authorization header alone.
    const auto requests = signin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/listeningCredential");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer <secret>");
}

// Feeds one server answer after another through the parser. A bad accessToken or an endpoint
// string that is not a usable wss address is an error, while a missing or wrongly typed endpoint
// or model falls back to its default.
TEST_F(ListeningCredentialTest, AnswersMakeTheCredentialOrSayWhyNot) {
    const std::string standard(core::MuseHandshake::defaultEndpoint);
    // A row with a detail expects a malformed error and leaves the last two fields empty; a row
    // with nullopt expects a credential with that endpoint and model.
    struct Case {
        std::string body;
        std::optional<std::string> detail;  // malformed, or:
        std::string endpoint;
        std::string model;
    };
    // Well-formed JSON with a usable token, but 28 bytes longer than 1 MiB (1,048,604 in all). The
    // row expects it to be turned down as "not a JSON object", so size alone decides.
    const std::string big = R"({"accessToken":"t","pad":")" + std::string(1 << 20, 'x') + "\"}";
    const Case cases[] = {
        {R"({"accessToken":""})", "no accessToken", "", ""},
        {R"({"accessToken":7})", "no accessToken", "", ""},
        {R"({"endpoint":"wss://a.example/x"})", "no accessToken", "", ""},
        {R"({"accessToken":"t"})", std::nullopt, standard, "muse-voice-transcribe-1.0"},
        {R"({"accessToken":"t","endpoint":"ws://a.example/v1"})", "endpoint is not wss", "", ""},
        {R"({"accessToken":"t","endpoint":"https://a.example/v1"})", "endpoint is not wss", "", ""},
        {R"({"accessToken":"t","endpoint":"a.example/v1"})", "endpoint is not wss", "", ""},
        {R"({"accessToken":"t","endpoint":"wss://"})", "endpoint is not wss", "", ""},
        {R"({"accessToken":"t","endpoint":12})", std::nullopt, standard, "muse-voice-transcribe-1.0"},
        {R"({"accessToken":"t","endpoint":"wss://a.example:9/v1?x=1","model":"m2"})", std::nullopt,
         "wss://a.example:9/v1?x=1", "m2"},
        {R"({"accessToken":"t","model":""})", std::nullopt, standard, ""},
        {R"({"accessToken":"t","model":3})", std::nullopt, standard, "muse-voice-transcribe-1.0"},
        {R"(["accessToken","t"])", "not a JSON object", "", ""},
        {R"("t")", "not a JSON object", "", ""},
        {"<html>busy</html>", "not a JSON object", "", ""},
        {"", "not a JSON object", "", ""},
        {big, "not a JSON object", "", ""},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters so that the row of over a megabyte does not flood the failure
        // output.
        SCOPED_TRACE(c.body.substr(0, 80));
        credential.answerNext({200, c.body, false});
        const auto outcome = resolve();
        if (c.detail) {
            const auto error = outcome->errorAs<ListeningCredentialError>();
            ASSERT_TRUE(error) << outcome->errorText();
            EXPECT_EQ(error->kind(), ListeningCredentialError::Kind::malformed);
            EXPECT_EQ(error->detail(), *c.detail);
            EXPECT_EQ(std::string(error->what()), "Cloud transcription credential was malformed (" + *c.detail + ").");
        } else {
            ASSERT_TRUE(outcome->value) << outcome->errorText();
            EXPECT_EQ(outcome->value->accessToken, "t");
            EXPECT_EQ(outcome->value->endpoint.toString().toStdString(), c.endpoint);
            EXPECT_EQ(outcome->value->model, c.model);
        }
    }
}

// 401 and 403 share one sentence and 503 has its own; the other statuses tried here, 500 and 404,
// get the general sentence with their number in it.
TEST_F(ListeningCredentialTest, OtherStatusesGiveTheirTextsWithoutReadingTheBody) {
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {401, "Sign in again to use cloud transcription."},
        {403, "Sign in again to use cloud transcription."},
        {503, "Cloud transcription is not enabled on the server."},
        {500, "Cloud transcription credential failed (HTTP 500)."},
        {404, "Cloud transcription credential failed (HTTP 404)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A body that would make a credential: only the status counts.
        credential.answerNext({c.status, R"({"accessToken":"t"})", false});
        const auto outcome = resolve();
        const auto error = outcome->errorAs<ListeningCredentialError>();
        ASSERT_TRUE(error) << outcome->errorText();
        EXPECT_EQ(error->kind(), ListeningCredentialError::Kind::http);
        // The number is kept beside the text, so 401 and 403 can still be told apart although they
        // read the same.
        EXPECT_EQ(error->status(), c.status);
        EXPECT_EQ(std::string(error->what()), c.text);
    }
    // Built directly, since this error stands for having no account to ask and so has no server
    // answer behind it.
    EXPECT_EQ(std::string(ListeningCredentialError::noSource().what()), "Cloud transcription has no account to ask.");
}

TEST_F(ListeningCredentialTest, AStrangersTokenIsRefusedAsASignInProblem) {
    idToken = "not-an-id-token";
    const auto outcome = resolve();
    const auto error = outcome->errorAs<ListeningCredentialError>();
    ASSERT_TRUE(error) << outcome->errorText();
    EXPECT_EQ(std::string(error->what()), "Sign in again to use cloud transcription.");
}

// Uses a real AccountService with an empty secret store. The error thrown while fetching the token
// has to come through resolve() as an AccountError, not wrapped in a ListeningCredentialError.
TEST_F(ListeningCredentialTest, NobodySignedInGivesTheAccountsErrorAndSendsNothing) {
    // The process id keeps test processes running side by side out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("dorediz-credential-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    platform::Defaults defaults("com.revudizer.dorediz", folder);
    platform::InMemorySecretStore secrets;
    // The environment holds plain pointers to secrets and defaults. Both are declared before the
    // service, so they are destroyed after it.
    account::AccountService::Environment environment;
    environment.secrets = &secrets;
    environment.defaults = &defaults;
    account::AccountService service(std::move(environment));
    const auto outcome = finish(ListeningCredential::resolve(
        url(), [&service]() -> platform::Task<std::string> { co_return co_await service.idToken(); }));
    const auto error = outcome->errorAs<account::AccountError>();
    ASSERT_TRUE(error) << outcome->errorText();
    EXPECT_EQ(error->kind(), account::AccountError::Kind::notSignedIn);
    // The token is asked for before anything is sent, so neither the server nor the credential
    // route may have seen a request.
    EXPECT_TRUE(signin.requests().empty());
    EXPECT_EQ(credential.requests(), 0u);
    // The error_code overload keeps a failed clean-up from throwing out of the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A connection that cannot be made is no answer from the credential service, so the error keeps
// its own type. Its wording belongs to the transport, hence the check only that there is some
// text.
TEST_F(ListeningCredentialTest, AServerThatIsNotThereFailsWithTheTransportsError) {
    const QUrl nowhere(QStringLiteral("https://127.0.0.1:9/api/listeningCredential"));
    const auto outcome = finish(ListeningCredential::resolve(nowhere, []() -> platform::Task<std::string> {
        co_return std::string("t");
    }));
    ASSERT_TRUE(outcome->error);
    EXPECT_FALSE(outcome->errorAs<ListeningCredentialError>());
    EXPECT_FALSE(outcome->errorText().empty());
}

}  // namespace
}  // namespace dorediz::listening
