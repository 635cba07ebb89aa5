#pragma once

#include <condition_variable>
#include <functional>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/google-standin/TestAuthority.h"
#include "tools/signin-standin/CalendarGrantStandin.h"

namespace dorediz::tools {

// The maker's sign-in site and Google's identity services in one HTTPS origin on 127.0.0.1,
// stateful, in their wire formats:
//   GET  /desktop-login?state=…         302 to dorediz://auth?token=<one-time custom token>&state=…
//                                       (&provider=… echoed, &calendar=<grant> for calendar=1);
//                                       a browser (Accept: text/html) gets instead the page that
//                                       hands it that address and says sign-in is done
//                                       (signedInPage), so its tab is not left blank
//   POST /v1/accounts:signInWithCustomToken?key=…   each custom token it issued, once
//   POST /v1/accounts:lookup?key=…                  the profile behind an ID token
//   POST /v1/token?key=…                            refresh tokens it issued, and their failures
//   POST /api/deleteAccount                         Bearer ID token; revokes the uid's tokens
//   GET  /api/slidesPick?state=…&kind=…[&files=…]   302 to dorediz://slides?state=…&code=…&files=…
//                                       (or &error=…) from the scripted pick
//   POST /api/slidesToken {"code"}                  Bearer ID token; each code it issued, once,
//                                       for {"accessToken": the Drive token}, or a scripted fault
//   GET  /api/calendarConnect, POST /api/calendar   the calendar connection (calendar())
//   anything else                                   the routes added with route(), in order,
//                                       called without the stand-in's lock
// Requests are recorded with every token, code and the API key hidden.
class SigninStandin {
  public:
    struct User {
        std::string uid;
        std::string email;
        std::string displayName;
        std::string photoUrl;
        // The ID token names the user ("name", "picture") only when this is set; otherwise
        // the profile comes from the lookup alone.
        bool profileInToken = false;
    };

    struct Recorded {
        std::string method;
        std::string path;
        std::string query;  // the key shown as "<key>"
        std::string body;   // tokens shown as "<secret>"
        std::map<std::string, std::string> headers;  // Authorization as "Bearer <secret>"
        bool keyMatched = false;
    };

    struct Answer {
        int status = 200;
        std::string body;
        bool drop = false;  // the connection ends after the head, before any body
        std::string type = "application/json; charset=UTF-8";
        bool held = false;  // a scripted answer goes out only at releaseHeld() (or after 60 s)
    };

    // The page a browser stays on once it has handed `address` (dorediz://…) to the app: its
    // title and a line say sign-in is done and the tab can be closed; it opens the address
    // at once and keeps a link to it.
    static Answer signedInPage(const std::string& address);

    // A request as a route sees it: the caller is the uid of an ID token this stand-in issued
    // (none without a valid "Authorization: Bearer" token).
    struct RouteRequest {
        std::string method;
        std::string path;
        std::string body;
        std::optional<std::string> uid;
    };
    // Answers a request, or nothing to let the next route try. Called on server threads.
    using Route = std::function<std::optional<Answer>(const RouteRequest&)>;

    // What the picker page sends the browser back with: an error ("access_denied",
    // "server_error"), or a fresh code with the "files" text as given (left out when empty).
    struct Pick {
        std::string files;
        std::string error;
    };
    // How the token exchange answers a good code.
    enum class ExchangeFault {
        none,        // 200 {"accessToken": the Drive token}
        unavailable, // 503 {"error": "drive_disabled"}
        bare503,     // 503 {}
        notJSON,     // 500 with an HTML body
        noToken,     // 200 {"expiresIn": 3600}
        numberToken, // 200 {"accessToken": 12345}
        huge,        // 200 with 20 MB of JSON
        held,        // no answer until releaseHeld() (or 60 s)
    };

    // With `plainHTTP` it serves plain http on 127.0.0.1 (for a person's own browser, which
    // trusts no test authority); otherwise HTTPS under its test authority. On `port`, any free
    // one for 0.
    explicit SigninStandin(std::string apiKey = "standin-identity-key", bool plainHTTP = false, int port = 0);
    ~SigninStandin();
    SigninStandin(const SigninStandin&) = delete;
    SigninStandin& operator=(const SigninStandin&) = delete;

    std::string origin() const;  // "https://127.0.0.1:PORT" (http with plainHTTP)
    // Called on a server thread as each request comes and once its answer is made (its routes
    // have run).
    void onAnswered(std::function<void()> answered);
    const std::string& caPEM() const { return authority_.caPEM(); }
    const std::string& apiKey() const { return apiKey_; }
    // A backend settings document with every origin on this stand-in.
    std::string backendSettings() const;

    // Keeps the sessions it issues (digests of the refresh and ID tokens, never the tokens) in
    // `file` and reads those kept there before, so that someone signed in stays signed in across
    // restarts. Throws std::runtime_error when the file exists but cannot be read.
    void keepSessionsIn(std::filesystem::path file);

    // Who signs in on the sign-in page (added to the users).
    void setLoginUser(User user);
    void addUser(User user);
    // "expiresIn" / "expires_in" of the tokens issued from now on; empty to leave it out.
    void setTokenLifetime(std::string seconds);
    // Tokens issued directly, as if from an earlier sign-in.
    std::string issueCustomToken(const std::string& uid);
    std::string issueRefreshToken(const std::string& uid);
    // The refresh token is refused with 400 TOKEN_EXPIRED from now on.
    void expireRefreshToken(const std::string& token);
    // The next requests get these answers, in order, before any route.
    void script(std::vector<Answer> answers);
    // An ID token of `uid` as if from a sign-in, for clients that only need to call the backend.
    std::string issueIDToken(const std::string& uid);
    void setPick(Pick pick);
    void setExchangeFault(ExchangeFault fault);
    // Lets the held exchange and the held scripted answers go.
    void releaseHeld();
    // Routes of the backend's other services, tried after the built-in ones.
    void route(Route route);
    // The Google access token the exchange hands out (add it to the Google stand-in).
    const std::string& driveAccessToken() const { return driveAccessToken_; }
    // Hands out `token` from now on (one a Google stand-in started with it accepts).
    void setDriveAccessToken(std::string token);
    // The codes the picker page issued, newest last.
    std::vector<std::string> issuedCodes() const;

    std::vector<Recorded> requests() const;
    std::size_t count(std::string_view path) const;
    bool hasUser(const std::string& uid) const;
    // Every token it ever issued, for checks that none was written where it should not be.
    std::vector<std::string> issuedSecrets() const;
    // The calendar connection's routes; the sign-in page's calendar grants are its grants.
    CalendarGrantStandin& calendar() { return calendar_; }

  private:
    struct Server;
    Answer handle(const std::string& method, const std::string& path,
                  const std::multimap<std::string, std::string>& query,
                  const std::map<std::string, std::string>& headers, const std::string& body,
                  std::string* location);
    // mutex_ held
    std::string idTokenFor(const User& user);
    std::optional<std::string> idTokenUid(const std::string& token) const;
    std::optional<std::string> refreshTokenUid(const std::string& token) const;
    void saveSessions() const;
    std::string newRefreshToken(const std::string& uid);
    std::string randomText(std::size_t bytes) const;
    Answer slidesToken(const std::map<std::string, std::string>& headers, const std::string& body,
                       std::unique_lock<std::mutex>& lock);

    TestAuthority authority_;
    std::string apiKey_;
    mutable std::mutex mutex_;
    mutable std::mutex answeredMutex_;
    std::function<void()> answered_;
    std::map<std::string, User> users_;
    std::string loginUid_;
    std::optional<std::string> lifetime_ = std::string("3600");
    std::map<std::string, std::string> customTokens_;   // token → uid, until used
    std::map<std::string, std::string> refreshTokens_;  // token → uid
    std::set<std::string> expiredRefreshTokens_;
    std::map<std::string, std::string> idTokens_;       // token → uid
    std::set<std::string> secrets_;
    std::vector<Answer> script_;
    Pick pick_{"1AbCdEfGhIjKlMnOpQrStUvWxYz012345", ""};
    ExchangeFault fault_ = ExchangeFault::none;
    bool released_ = false;
    std::condition_variable heldChanged_;
    std::string driveAccessToken_;
    std::map<std::string, std::string> codes_;  // code → uid, until used
    std::vector<std::string> issuedCodes_;
    std::vector<Recorded> requests_;
    CalendarGrantStandin calendar_;
    std::vector<Route> routes_;
    // Sessions kept across restarts: token digest → uid (and an ID token's expiry).
    std::filesystem::path sessionsFile_;
    std::map<std::string, std::string> keptRefresh_;
    std::map<std::string, std::pair<std::string, long long>> keptID_;
    bool plainHTTP_ = false;
    std::unique_ptr<Server> server_;
};

}  // namespace dorediz::tools
