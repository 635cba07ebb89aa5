// The sign-in stand-in of the local backend: plain http, and a state folder that keeps the
// sessions, the calendar grants, the feedback and the cue library across restarts (as a returning person needs).
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/system/tests/TestFolder.h"
#include "tools/signin-standin/FeedbackStandin.h"
#include "tools/signin-standin/LibraryRoute.h"
#include "tools/signin-standin/SigninStandin.h"
#include "tools/standin-support/FormText.h"

namespace dorediz::tools {
namespace {

using nlohmann::json;

// One run of the stand-in on the state folder, with the routes the executable adds.
struct StandinRun {
    // The API key is "key", so posts to the identity endpoints in these tests carry "?key=key".
    // Plain http lets the client in post() connect without a test authority, and the default port
    // 0 takes any free one, so a second run can listen while the first still does.
    explicit StandinRun(const std::filesystem::path& state) : standin("key", true), library(state / "library.json") {
        // Earlier state is read before a test can issue or present a token. On a first run the
        // file does not exist, which is accepted; one that exists but cannot be read throws out of
        // this constructor.
        standin.keepSessionsIn(state / "sessions.json");
        standin.calendar().keepGrantsIn(state / "calendar-grants.json");
        feedback.keepIn(state / "feedback.json");
        // Added only after keepIn() has read the kept conversations, so no request reaches this
        // route before they are there. Routes are tried in the order they are added, after the
        // built-in ones.
        standin.route(feedback.route());
        standin.route(library.route());
    }
    // Runs before any member is destroyed: held long polls are answered while the server is still
    // up, so its threads can end.
    ~StandinRun() { library.stop(); }

    // Uses a new client for each request. An empty `bearer` sends no Authorization header at all,
    // which is how a caller who is not signed in is played. The result is empty when no answer
    // came, so it has to be checked before its status or body is read.
    httplib::Result post(const std::string& path, const json& body, const std::string& bearer = "",
                         const char* type = "application/json") {
        httplib::Client client(standin.origin());
        httplib::Headers headers;
        if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
        // A body of another type comes as a JSON string holding the raw text: get() yields that
        // text, where dump() would put quotes around it. Building a std::string makes this compare
        // the characters, not the two pointers.
        return client.Post(path, headers, type == std::string("application/json") ? body.dump() : body.get<std::string>(),
                           type);
    }

    SigninStandin standin;
    FeedbackStandin feedback;
    LibraryRoute library;
};

// A file that is missing or cannot be opened gives an empty string, not an error. Callers check
// for non-empty text first, as a search for a token that must be absent would otherwise pass on
// nothing.
std::string text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The inner block is the first run: it ends before the files are read and before the next run
// opens the same folder. Only the two tokens are carried out of it, as a client would keep them.
TEST(SigninStandinState, ASessionTheFeedbackAndTheLibraryOutliveARestartAndNoTokenIsStoredInClear) {
    platform::testing::TestFolder folder;
    std::string idToken, refreshToken;
    {
        StandinRun run(folder.path());
        EXPECT_EQ(run.standin.origin().rfind("http://127.0.0.1:", 0), 0u);
        const std::string custom = run.standin.issueCustomToken("uid-ada");
        auto signedIn = run.post("/v1/accounts:signInWithCustomToken?key=key", {{"token", custom}, {"returnSecureToken", true}});
        ASSERT_TRUE(signedIn);
        ASSERT_EQ(signedIn->status, 200) << signedIn->body;
        const json session = json::parse(signedIn->body);
        idToken = session["idToken"];
        refreshToken = session["refreshToken"];
        EXPECT_EQ(run.post("/api/feedback", {{"op", "send"}, {"text", "Hello there"}}, idToken)->status, 200);
        auto put = run.post("/api/cues", {{"op", "put"}, {"id", "agenda"}, {"who", "user"},
                                          {"cue", {{"name", "Agenda"}, {"summary", ""}, {"source", nullptr}, {"task", nullptr},
                                                   {"html", "<div>Agenda</div>"}, {"createdAt", "2026-03-01T09:30:00Z"}, {"baseRev", 0}}}},
                            idToken);
        ASSERT_TRUE(put);
        EXPECT_EQ(put->status, 200) << put->body;
        // Sent without a bearer token, so the route sees no uid.
        EXPECT_EQ(run.post("/api/cues", {{"op", "changes"}, {"since", 0}})->status, 401) << "only a signed-in caller";
    }
    for (const char* file : {"sessions.json", "feedback.json", "library.json"}) {
        const std::string kept = text(folder.path() / file);
        EXPECT_FALSE(kept.empty()) << file;
        EXPECT_EQ(kept.find(idToken), std::string::npos) << file;
        EXPECT_EQ(kept.find(refreshToken), std::string::npos) << file;
    }
    // Masks out the one bit that lets other users read the file; the group's bits are not checked
    // here.
    EXPECT_EQ(std::filesystem::status(folder.path() / "sessions.json").permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);

    StandinRun again(folder.path());
    // The ID token of the last run still names its person, and the refresh token still works.
    auto lookup = again.post("/v1/accounts:lookup?key=key", {{"idToken", idToken}});
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->status, 200) << lookup->body;
    // The token is percent-encoded so that a character with a meaning in a form, such as "+" or
    // "&", would arrive unchanged.
    auto refreshed = again.post("/v1/token?key=key", json("grant_type=refresh_token&refresh_token=" +
                                                          percentEncoded(refreshToken)),
                                "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(refreshed);
    ASSERT_EQ(refreshed->status, 200) << refreshed->body;
    EXPECT_EQ(json::parse(refreshed->body)["user_id"], "uid-ada");
    EXPECT_EQ(again.feedback.conversation("uid-ada").size(), 1u) << again.feedback.conversation("uid-ada").dump();
    auto changes = again.post("/api/cues", {{"op", "changes"}, {"since", 0}}, idToken);
    ASSERT_TRUE(changes);
    // The quotes make this match the id as a whole JSON string; the name "Agenda" differs in case
    // and does not count.
    EXPECT_NE(changes->body.find("\"agenda\""), std::string::npos) << changes->body;

    // A deleted account stays deleted after a restart.
    EXPECT_EQ(again.post("/api/deleteAccount", json::object(), idToken)->status, 200);
    // `again` is still running here, so the deletion has to be in the file by the time its request
    // is answered, not only once the run ends.
    StandinRun third(folder.path());
    EXPECT_EQ(third.post("/v1/accounts:lookup?key=key", {{"idToken", idToken}})->status, 400);
}

TEST(SigninStandinState, ACalendarGrantOutlivesARestartAndARevokedOneStaysRevoked) {
    platform::testing::TestFolder folder;
    std::string idToken, kept, revoked;
    {
        StandinRun run(folder.path());
        run.standin.calendar().setAccessToken("ya29.kept");
        const std::string custom = run.standin.issueCustomToken("uid-ada");
        auto signedIn = run.post("/v1/accounts:signInWithCustomToken?key=key", {{"token", custom}, {"returnSecureToken", true}});
        ASSERT_TRUE(signedIn);
        idToken = json::parse(signedIn->body)["idToken"];
        kept = run.standin.calendar().issueGrant("uid-ada");
        // A second grant of the same user, so that revoking it also shows the first one is left
        // alone.
        revoked = run.standin.calendar().issueGrant("uid-ada");
        EXPECT_EQ(run.post("/api/calendar", {{"op", "revoke"}, {"grant", revoked}}, idToken)->status, 200);
    }
    const std::string file = text(folder.path() / "calendar-grants.json");
    EXPECT_FALSE(file.empty());
    EXPECT_EQ(file.find(kept), std::string::npos) << "a grant is kept in the clear";
    EXPECT_EQ(file.find(revoked), std::string::npos) << "a grant is kept in the clear";

    StandinRun again(folder.path());
    again.standin.calendar().setAccessToken("ya29.kept");
    // 410 and 400 tell a revoked grant from an unknown one. The revocation itself must therefore
    // survive the restart: a grant merely dropped from the file would look like "cg-never-issued".
    const struct {
        std::string grant;
        int status;
    } cases[] = {{kept, 200}, {revoked, 410}, {"cg-never-issued", 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grant);
        auto refreshed = again.post("/api/calendar", {{"op", "refresh"}, {"grant", c.grant}}, idToken);
        ASSERT_TRUE(refreshed);
        EXPECT_EQ(refreshed->status, c.status) << refreshed->body;
        if (c.status == 200) {
            EXPECT_EQ(json::parse(refreshed->body)["accessToken"], "ya29.kept");
        }
    }
}

TEST(SigninStandinState, AStateFileThatCannotBeReadIsRefused) {
    platform::testing::TestFolder folder;
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read.
    std::ofstream(folder.path() / "sessions.json") << "not json";
    SigninStandin standin("key", true);
    EXPECT_THROW(standin.keepSessionsIn(folder.path() / "sessions.json"), std::runtime_error);
    std::ofstream(folder.path() / "feedback.json") << "[1]";
    FeedbackStandin feedback;
    EXPECT_THROW(feedback.keepIn(folder.path() / "feedback.json"), std::runtime_error);
    std::ofstream(folder.path() / "calendar-grants.json") << "\"grants\"";
    EXPECT_THROW(standin.calendar().keepGrantsIn(folder.path() / "calendar-grants.json"), std::runtime_error);
}

// The browser's tab after sign-in: a browser asking for a page gets one that hands it the
// app's address and says, in its title and a line, that sign-in is done; a client asking for
// no page (the tests' browser, the app's own checks) still gets the bare redirect.
TEST(SigninStandinState, TheBrowserStaysOnAPageSayingSignInIsDoneOnceItHandsTheAppTheAddress) {
    SigninStandin standin("key", true);
    httplib::Client client(standin.origin());

    const httplib::Result page = client.Get(
        "/desktop-login?state=s-1&provider=google",
        httplib::Headers{{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_FALSE(page->has_header("Location"));
    const std::string& html = page->body;
    EXPECT_NE(html.find("<title>Signed in to dorediz</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("<p>You\u2019re signed in to dorediz. You can close this tab.</p>"), std::string::npos) << html;
    const std::string refresh = "<meta http-equiv=\"refresh\" content=\"0; url=dorediz://auth?token=ct-";
    const std::size_t at = html.find(refresh);
    ASSERT_NE(at, std::string::npos) << html;
    const std::size_t start = html.find("url=", at) + 4;
    const std::size_t end = html.find('"', start);
    ASSERT_NE(end, std::string::npos);
    const std::string address = html.substr(start, end - start);
    EXPECT_NE(address.find("&amp;state=s-1&amp;provider=google"), std::string::npos) << "escaped for the attribute";
    EXPECT_EQ(address.find('<'), std::string::npos);
    EXPECT_NE(html.find("<a href=\"" + address + "\">Open dorediz</a>"), std::string::npos) << "a link to it too";

    // The client sends no "text/html" in Accept by default and does not follow redirects, so the
    // 302 itself is seen.
    const httplib::Result redirect = client.Get("/desktop-login?state=s-2");
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 302);
    EXPECT_EQ(redirect->get_header_value("Location").rfind("dorediz://auth?token=ct-", 0), 0u);
    // In a header the "&" stands as it is, unlike the "&amp;" in the page.
    EXPECT_NE(redirect->get_header_value("Location").find("&state=s-2"), std::string::npos);
}

}  // namespace
}  // namespace dorediz::tools
