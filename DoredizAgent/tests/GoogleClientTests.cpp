#include <gtest/gtest.h>

#include "DoredizAgent/Google/GoogleClient.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "DoredizAgent/tests/GoogleTesting.h"

namespace dorediz::agent {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST(GoogleAPIErrorTest, EveryCaseHasItsFixedText) {
    // Both are longer than the texts allow: a message is cut to 300 characters and a file name to
    // 80.
    const std::string longMessage(400, 'm');
    const std::string longName(100, 'n');
    const struct {
        GoogleAPIError error;
        std::string text;
    } cases[] = {
        {GoogleAPIError::noAccess("abc"),
         "dorediz cannot open that file in Google Drive. Pick it again in Google's file picker."},
        {GoogleAPIError::http(503, ""), "Google answered 503."},
        {GoogleAPIError::http(500, "Backend Error"), "Google answered 500: Backend Error"},
        {GoogleAPIError::http(500, longMessage), "Google answered 500: " + std::string(300, 'm')},
        {GoogleAPIError::badResponse("a JSON object"),
         "Google's answer was missing a JSON object."},
        {GoogleAPIError::notAPresentation("text/plain"),
         "That file is not a presentation. Pick a Google Slides or PowerPoint file."},
        {GoogleAPIError::unsupported("x/y"),
         "dorediz cannot read that kind of file. Pick a Google Doc, Sheet or Slides deck, a "
         "PDF, a picture or a text file."},
        {GoogleAPIError::tooLarge(longName),
         "\"" + std::string(80, 'n') + "\" is over 50 MB, too large for dorediz to attach."},
        {GoogleAPIError::unauthorized(), "Google signed dorediz out. Connect Google again."},
        {GoogleAPIError::rateLimited(), "Google is busy right now. Try again in a minute."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.description(), c.text);
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
    // Characters, not bytes: a cut never splits a letter.
    EXPECT_EQ(GoogleAPIError::tooLarge(std::string(79, 'a') + "éé").description(),
              "\"" + std::string(79, 'a') + "é\" is over 50 MB, too large for dorediz to attach.");
    // Equality looks at the details and not only at the text: two noAccess errors read the same to
    // the user but differ when their ids do.
    EXPECT_EQ(GoogleAPIError::noAccess("a"), GoogleAPIError::noAccess("a"));
    EXPECT_FALSE(GoogleAPIError::noAccess("a") == GoogleAPIError::noAccess("b"));
    EXPECT_FALSE(GoogleAPIError::http(500, "") == GoogleAPIError::http(502, ""));
}

// The status decides first and the body only refines it. Any 2xx is no error, and 401 and 404
// ignore the message. A 403 is a rate limit if one of its reasons says so, even the second in the
// list, and otherwise means no access, also when the body is HTML. Other statuses keep the number,
// with the message only if it is a string inside an error object: the message 7 gives an empty
// text.
TEST(GoogleClientTest, AnswersMapToErrorsInGooglesOrder) {
    const std::string rate = R"({"error":{"errors":[{"reason":"dailyLimit"},{"reason":"userRateLimitExceeded"}]}})";
    const std::string otherReason = R"({"error":{"errors":[{"reason":"forbidden"}]}})";
    const std::string message = R"({"error":{"code":500,"message":"Backend Error"}})";
    const struct {
        int status;
        std::string body;
        std::optional<GoogleAPIError> error;
    } cases[] = {
        {200, "", std::nullopt},
        {204, "", std::nullopt},
        {299, "", std::nullopt},
        {302, "", GoogleAPIError::http(302, "")},
        {401, message, GoogleAPIError::unauthorized()},
        {403, rate, GoogleAPIError::rateLimited()},
        {403, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})", GoogleAPIError::rateLimited()},
        {403, otherReason, GoogleAPIError::noAccess("f")},
        {403, "<html>Forbidden</html>", GoogleAPIError::noAccess("f")},
        {404, message, GoogleAPIError::noAccess("f")},
        {429, "", GoogleAPIError::rateLimited()},
        {500, message, GoogleAPIError::http(500, "Backend Error")},
        {503, "<html><body>Service Unavailable</body></html>", GoogleAPIError::http(503, "")},
        {400, R"({"error":"invalid_grant"})", GoogleAPIError::http(400, "")},
        {400, R"({"error":{"message":7}})", GoogleAPIError::http(400, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(GoogleClient::error(c.status, c.body, "f"), c.error);
    }
    EXPECT_EQ(GoogleClient::error(500, message, "f")->description(),
              "Google answered 500: Backend Error");
    EXPECT_EQ(GoogleClient::error(503, "<html/>", "f")->description(), "Google answered 503.");
}

// An entry counts only if it is an object whose reason is a string, so the message, the 3 and the
// bare "c" are skipped without ending the list. The errors must sit inside an error object; at the
// top level they are not looked for.
TEST(GoogleClientTest, ReasonsAreReadInOrderAndAnythingElseGivesNone) {
    EXPECT_EQ(GoogleClient::reasons(
                  R"({"error":{"errors":[{"reason":"a"},{"message":"x"},{"reason":"b"},{"reason":3},"c"]}})"),
              (std::vector<std::string>{"a", "b"}));
    for (const std::string body : {R"({"error":"a"})", R"({"error":{"errors":{}}})", "[1]", "",
                                   "not json", R"({"errors":[{"reason":"a"}]})"}) {
        SCOPED_TRACE(body);
        EXPECT_TRUE(GoogleClient::reasons(body).empty());
    }
}

// Escaping works on the UTF-8 bytes, so one é becomes two escapes. A space becomes %20 and a plus
// sign %2B, which keeps the two apart in a query. Quotes and exclamation marks are escaped as
// well, as sheet addresses contain both.
TEST(GoogleClientTest, EncodingEscapesEverythingButTheUnreservedSet) {
    EXPECT_EQ(GoogleClient::encoded("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(GoogleClient::encoded("a/b c"), "a%2Fb%20c");
    EXPECT_EQ(GoogleClient::encoded("text/markdown"), "text%2Fmarkdown");
    EXPECT_EQ(GoogleClient::encoded("'It''s'!R1C1"), "%27It%27%27s%27%21R1C1");
    EXPECT_EQ(GoogleClient::encoded("é+?&=%"), "%C3%A9%2B%3F%26%3D%25");
}

// A missing scheme or a missing host is enough to fail. No answer is queued, and the empty request
// list shows that the check comes before the fetch.
TEST(GoogleClientTest, TextThatIsNotAURLFailsWithoutARequest) {
    CannedFetch canned;
    GoogleClient client("t", canned.fetch());
    for (const std::string url : {"", "not a url", "drive/v3/files", "https://"}) {
        SCOPED_TRACE(url);
        auto out = finish(client.send(url, true));
        EXPECT_EQ(googleError(out), GoogleAPIError::badResponse("a valid URL"));
    }
    EXPECT_TRUE(canned.state->requests.empty());
}

// The second argument of send decides whether the token goes along.
TEST(GoogleClientTest, OnlyAuthorizedRequestsCarryTheToken) {
    CannedFetch canned;
    canned.answer(200, "{}");
    canned.answer(200, "{}");
    GoogleClient client("secret", canned.fetch());
    finish(client.send("https://example.test/a", true));
    finish(client.send("https://example.test/b", false));
    ASSERT_EQ(canned.state->requests.size(), 2u);
    EXPECT_EQ(canned.state->requests[0].header("Authorization"), "Bearer secret");
    EXPECT_FALSE(canned.state->requests[1].header("Authorization"));
    EXPECT_EQ(client.retryDelay, 2s);
}

// Valid JSON that is not an object gives the same error as broken JSON, so callers can look up
// fields without checking the type first.
TEST(GoogleClientTest, GetJSONWantsAnObject) {
    const struct {
        std::string body;
        bool ok;
    } cases[] = {{R"({"a":1})", true}, {"[1,2]", false}, {"42", false}, {"\"x\"", false},
                 {"{", false},         {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        CannedFetch canned;
        canned.answer(200, c.body);
        GoogleClient client("t", canned.fetch());
        auto out = finish(client.getJSON("https://example.test/x", "f"));
        if (c.ok) {
            EXPECT_TRUE(out->value) << out->errorText();
        } else {
            EXPECT_EQ(googleError(out), GoogleAPIError::badResponse("a JSON object"));
            EXPECT_EQ(out->errorText(), "Google's answer was missing a JSON object.");
        }
    }
}

// Through the real transport and TLS: each answer Google may give, as the client maps it.
class GoogleClientStandinTest : public GoogleStandinTest {};

// An answer with an error status still arrives as a value: send fails only when no answer could be
// had, and its callers must pass status and body to GoogleClient::error themselves. That is why
// each case expects a value first and compares the mapped error after it.
TEST_F(GoogleClientStandinTest, AnswersOverTheWireMapToTheirErrors) {
    auto withReasons = [](int status, std::vector<std::string> reasons) {
        return StandinAnswer::googleError(status, "message", std::move(reasons));
    };
    StandinAnswer noContent;
    noContent.status = 204;
    StandinAnswer found;  // a redirect without a Location reaches the client
    found.status = 302;
    found.body = "<html>moved</html>";
    found.contentType = "text/html";
    StandinAnswer html;
    html.status = 503;
    html.body = "<html><body>Service Unavailable</body></html>";
    html.contentType = "text/html";
    const struct {
        StandinAnswer answer;
        std::optional<GoogleAPIError> error;
    } cases[] = {
        {noContent, std::nullopt},
        {found, GoogleAPIError::http(302, "")},
        {withReasons(401, {"authError"}), GoogleAPIError::unauthorized()},
        {withReasons(403, {"dailyLimitExceeded", "userRateLimitExceeded"}),
         GoogleAPIError::rateLimited()},
        {withReasons(403, {"rateLimitExceeded"}), GoogleAPIError::rateLimited()},
        {withReasons(403, {"insufficientFilePermissions"}), GoogleAPIError::noAccess("file-1")},
        {withReasons(404, {"notFound"}), GoogleAPIError::noAccess("file-1")},
        {withReasons(429, {"rateLimitExceeded"}), GoogleAPIError::rateLimited()},
        {StandinAnswer::googleError(500, "Internal Error", {"backendError"}),
         GoogleAPIError::http(500, "Internal Error")},
        {html, GoogleAPIError::http(503, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.status);
        standin.script({c.answer});
        auto out = run(client.send(standin.apiOrigin() + "/drive/v3/files/file-1", true));
        ASSERT_TRUE(out->value) << out->errorText();
        EXPECT_EQ(out->value->status, c.answer.status);
        EXPECT_EQ(GoogleClient::error(out->value->status, out->value->body, "file-1"), c.error);
    }
}

TEST_F(GoogleClientStandinTest, AnExpiredTokenAndASpentBudgetAreRefused) {
    StandinFile file;
    file.id = "1abcdefghijklmnopqrstu";
    file.name = "a.pdf";
    file.mimeType = "application/pdf";
    file.content = "%PDF";
    standin.addFile(file);

    // The budget is how many more requests the token may make, followed by the status that refuses
    // the next: with 1, the first call passes and the second is refused.
    standin.setBudget(token, 1, 429);
    EXPECT_TRUE(run(client.file(file.id))->value);
    EXPECT_EQ(googleError(run(client.file(file.id))), GoogleAPIError::rateLimited());
    standin.setBudget(token, 0, 403);
    EXPECT_EQ(googleError(run(client.file(file.id))), GoogleAPIError::rateLimited());
    // Room in the budget again, so that the next refusal can come only from the expired token.
    standin.setBudget(token, 100, 429);
    standin.expireToken(token);
    EXPECT_EQ(googleError(run(client.file(file.id))), GoogleAPIError::unauthorized());
}

// The file's bytes live on the content origin, so the api origin answers with a redirect. The
// client must follow it but leave the Authorization header behind, as the token belongs to the
// first origin alone. The content holds a byte above 127 and line ends, which must come through
// unchanged.
TEST_F(GoogleClientStandinTest, TheTokenGoesOnlyToItsOriginAcrossRedirects) {
    StandinFile file;
    file.id = "1abcdefghijklmnopqrstu";
    file.name = "picture.png";
    file.mimeType = "image/png";
    file.content = "\x89PNG\r\n\x1a\n";
    file.mediaOnContentOrigin = true;
    standin.addFile(file);

    auto out = run(client.media(GoogleFile(file.id, file.name, file.mimeType, std::nullopt)));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(*out->value, file.content);
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].origin, "api");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + token);
    EXPECT_EQ(requests[1].origin, "content");
    EXPECT_FALSE(requests[1].header("Authorization"));
    EXPECT_FALSE(requests[1].header("Cookie"));
}

// Queues one redirect more than the transport follows. The first request and maxRedirects further
// ones are sent, and the redirect answering the last gives a NetworkError instead of being handed
// back as a 307.
TEST_F(GoogleClientStandinTest, RedirectsAreFollowedAFewTimesOnly) {
    std::vector<StandinAnswer> loop;
    for (int i = 0; i <= GoogleTransport::maxRedirects; ++i) {
        StandinAnswer again;
        again.status = 307;
        again.headers.emplace_back("Location", "/again");
        loop.push_back(again);
    }
    standin.script(loop);
    auto out = run(client.send(standin.apiOrigin() + "/start", true));
    EXPECT_TRUE(out->errorAs<NetworkError>()) << out->errorText();
    EXPECT_EQ(standin.requestCount(), std::size_t(GoogleTransport::maxRedirects + 1));
}

// The stranger knows the token, so a refusal cannot be blamed on that. The connection fails during
// the TLS handshake, before any HTTP is sent, which is why the server counts no request and never
// sees the token.
TEST_F(GoogleClientStandinTest, AnUntrustedCertificateFails) {
    GoogleStandin stranger;  // its authority is never trusted here
    stranger.addToken(token);
    auto out = run(client.send(stranger.apiOrigin() + "/drive/v3/files/x", true));
    EXPECT_TRUE(out->errorAs<NetworkError>()) << out->errorText();
    EXPECT_EQ(stranger.requestCount(), 0u);
}

// The request is marked as authorized, so sending it would put the token on the network
// unencrypted. It has to fail with a NetworkError whose code is 0.
TEST_F(GoogleClientStandinTest, PlainHTTPGoesOnlyToThisMachine) {
    auto out = run(client.send("http://example.com/drive/v3/files/x", true));
    ASSERT_TRUE(out->errorAs<NetworkError>());
    EXPECT_EQ(out->errorAs<NetworkError>()->code(), 0);
}

// The server takes the request and stays silent. The clock may move only once the request has
// arrived and the loop has settled, or the wait might not have begun yet. At 59 seconds the call
// is still open, and the 60th ends it with a TimeoutError, which is distinct from a NetworkError.
TEST_F(GoogleClientStandinTest, SixtySecondsWithoutABytePassedEndTheRequest) {
    standin.holdNext();
    auto out = launch(client.send(standin.apiOrigin() + "/drive/v3/files/x", true));
    ASSERT_TRUE(spinUntil([&] { return standin.requestCount() >= 1; }));
    settle();
    clock.advance(59s);
    settle();
    EXPECT_FALSE(out->done);
    clock.advance(1s);
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_TRUE(out->errorAs<platform::TimeoutError>()) << out->errorText();
    standin.release();
}

// The limit is on silence and not on the whole transfer, so each chunk must restart the 60
// seconds. With a single limit from the start, the second advance would reach 100 seconds and end
// the request.
TEST_F(GoogleClientStandinTest, ATrickledBodyIsNotCutWhileBytesKeepComing) {
    StandinFile file;
    file.id = "1abcdefghijklmnopqrstu";
    file.name = "slow.txt";
    file.mimeType = "text/plain";
    file.content = std::string(3 * 1000, 'x');
    file.chunk = 1000;
    file.stepped = true;
    standin.addFile(file);

    auto out = launch(client.media(GoogleFile(file.id, file.name, file.mimeType, std::nullopt)));
    for (int i = 0; i < 3; ++i) {
        standin.step();
        // The count adds up over the body: 1000 bytes after the first step, 3000 after the third.
        // Moving the clock before a chunk is out would count as silence.
        ASSERT_TRUE(spinUntil([&] { return standin.lastBodyBytesSent() >= std::size_t(i + 1) * 1000; }))
            << i << " " << standin.lastBodyBytesSent();
        // Sent is not yet read: give the event loop a moment to take the bytes in.
        spinUntil([] { return false; }, 100ms);
        clock.advance(50s);  // 150 s in all, never 60 s without a byte
        settle();
    }
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(out->value->size(), file.content.size());
}

// The answer is held back so that it cannot arrive before the cancel. Here cancelling ends in a
// CancelledError, whereas reading chart data with a cancelled token gives a normal result that
// counts the charts as missing.
TEST_F(GoogleClientStandinTest, CancellingStopsTheRequest) {
    standin.holdNext();
    platform::CancelSource source;
    auto out = launch(client.send(standin.apiOrigin() + "/x", true, source.token()));
    ASSERT_TRUE(spinUntil([&] { return standin.requestCount() >= 1; }));
    source.cancel();
    ASSERT_TRUE(spinUntil([&] { return out->done; }));
    EXPECT_TRUE(out->errorAs<platform::CancelledError>()) << out->errorText();
    standin.release();
}

}  // namespace
}  // namespace dorediz::agent

namespace dorediz::agent {
namespace {

using namespace testing;

TEST_F(GoogleClientStandinTest, RoutesOfOtherServicesAnswerOnBothOrigins) {
    standin.route([](const tools::StandinRequest& request) -> std::optional<StandinAnswer> {
        if (request.path != "/v1/ping") {
            return std::nullopt;
        }
        StandinAnswer answer;
        answer.body = R"({"origin":")" + request.origin + R"("})";
        return answer;
    });
    auto api = run(client.getJSON(standin.apiOrigin() + "/v1/ping", "p"));
    ASSERT_TRUE(api->value) << api->errorText();
    EXPECT_EQ(api->value->text(), R"({"origin":"api"})");
    auto content = run(client.send(standin.contentOrigin() + "/v1/ping", false));
    ASSERT_TRUE(content->value) << content->errorText();
    EXPECT_EQ(content->value->body, R"({"origin":"content"})");
    // Drive's own documents have no raw content; unknown fields of a mask are refused.
    StandinFile doc;
    doc.id = "1nativeDocument000000";
    doc.mimeType = "application/vnd.google-apps.document";
    standin.addFile(doc);
    // The refusal reaches the caller as noAccess with the document's id, the same error as for a
    // file that is not shared.
    EXPECT_EQ(googleError(run(client.media(GoogleFile(doc.id, "", doc.mimeType, {})))),
              GoogleAPIError::noAccess(doc.id));
    // Sent with send and not getJSON, so that the bare status 400 can be read.
    auto mask = run(client.send(standin.apiOrigin() + "/drive/v3/files/" + doc.id + "?fields=owners", true));
    ASSERT_TRUE(mask->value);
    EXPECT_EQ(mask->value->status, 400);
}

}  // namespace
}  // namespace dorediz::agent
