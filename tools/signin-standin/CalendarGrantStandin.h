#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dorediz::tools {

// The backend's calendar connection, a part of the sign-in stand-in:
//   GET  /api/calendarConnect?state=…&challenge=…   302 to dorediz://calendar?state=…&code=…
//        (or a scripted "error=…", or no code at all)
//   POST /api/calendar   Bearer ID token of the sign-in stand-in, a JSON object with "op":
//        "token" (code, verifier)  each code once, SHA-256 of the verifier must give its
//                                  challenge; an access token, "expiresIn" and a grant
//        "refresh" (grant)         grants it issued; 410 for revoked ones
//        "status"                  {"offered": …}
//        "revoke" (grant)          the grant is refused from then on
// Each access token is handed to `accessTokenIssued` (a Google stand-in's addToken), so the
// app can read that stand-in's calendar with it. Thread-safe.
class CalendarGrantStandin {
  public:
    struct Answer {
        int status = 200;
        std::string body;
    };
    // What the consent page sends the browser back with.
    enum class Consent { granted, denied, failed, noCode };

    CalendarGrantStandin();

    void setConsent(Consent consent, std::string error = "server_error");
    void setOffered(bool offered);
    // "expiresIn" of the token answers from now on; nothing leaves it out.
    void setExpiresIn(std::optional<nlohmann::json> value);
    // Whether "token" answers carry a "grant".
    void setGrantInTokenAnswers(bool on);
    // The next requests of `op` get these answers, in order, before the route.
    void script(const std::string& op, std::vector<Answer> answers);
    void setAccessTokenIssued(std::function<void(const std::string&)> issued);
    // Every token answer carries this access token (a Google stand-in of another process
    // knows it); empty for a fresh one each time.
    void setAccessToken(std::string token);

    // Keeps the grants it issues and revokes (digests only) in FILE, read now, so a grant stays
    // good across restarts. Throws std::runtime_error for a file that is there but unreadable.
    void keepGrantsIn(std::filesystem::path file);

    // A grant issued outside the round trip (the sign-in page's "calendar=1").
    std::string issueGrant(const std::string& uid);
    void revoke(const std::string& grant);

    // Requests of `op` ("connect" for the page), and the consent pages' states in order.
    std::size_t count(const std::string& op) const;
    std::vector<std::string> pageStates() const;
    std::vector<std::string> issuedSecrets() const;

    // The route; nothing for other paths. `uid` is the user behind the bearer ID token, empty
    // when there is none or it is not one the stand-in issued.
    std::optional<Answer> handle(const std::string& method, const std::string& path,
                                 const std::multimap<std::string, std::string>& query,
                                 const std::string& uid, const std::string& body,
                                 std::string* location);

  private:
    // mutex_ held
    Answer tokenAnswer(const std::string& uid, bool withGrant);
    std::string newSecret(const std::string& prefix);
    void saveGrants() const;
    bool knownGrant(const std::string& grant) const;
    bool revokedGrant(const std::string& grant) const;

    mutable std::mutex mutex_;
    Consent consent_ = Consent::granted;
    std::string consentError_ = "server_error";
    bool offered_ = true;
    std::optional<nlohmann::json> expiresIn_ = nlohmann::json(3600);
    bool grantInTokenAnswers_ = true;
    std::map<std::string, std::deque<Answer>> script_;
    std::function<void(const std::string&)> accessTokenIssued_;
    std::string accessToken_;
    std::map<std::string, std::string> codes_;   // code → challenge, until used
    std::map<std::string, std::string> grants_;  // grant → uid
    std::set<std::string> revoked_;
    std::filesystem::path grantsFile_;
    std::map<std::string, std::string> keptGrants_;  // digest → uid
    std::set<std::string> keptRevoked_;              // digests
    std::set<std::string> secrets_;
    std::map<std::string, std::size_t> counts_;
    std::vector<std::string> pageStates_;
};

}  // namespace dorediz::tools
