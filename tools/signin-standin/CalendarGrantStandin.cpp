/*
 * Plays the server side of a calendar connection, in memory and without a real account. A GET of
 * the connect page redirects to the app with its state and a one-use code tied to a challenge; a
 * POST then trades the code and its verifier for an access token and, if switched on, a grant that
 * later refreshes use. The setters and scripted answers steer what handle() replies, and the
 * counters and lists record what it saw and issued. These share state under mutex_: the methods
 * that take no lock themselves expect the caller to hold it.
 */
#include "tools/signin-standin/CalendarGrantStandin.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "platform/system/AtomicFile.h"
#include "tools/standin-support/FormText.h"

namespace dorediz::tools {

namespace {

// An absent key reads like an empty value, so handle() can refuse both with one empty() test.
std::string field(const std::multimap<std::string, std::string>& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

// A member of another type counts as absent, so a number sent as "code" ends in an error answer
// and not in a JSON exception.
std::string stringMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The base64url text of the SHA-256 digest, as in the S256 method of PKCE. It checks a verifier
// against its challenge and also turns grants into the hashes kept in the grants file, so changing
// it would make existing files match nothing.
std::string challengeOf(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// A grants file is a few lines per grant.
constexpr std::size_t maxGrantsBytes = 4 * 1024 * 1024;

CalendarGrantStandin::Answer errorAnswer(int status, const char* error) {
    return {status, nlohmann::json{{"error", error}}.dump()};
}

}  // namespace

CalendarGrantStandin::CalendarGrantStandin() = default;

// `error` reaches the app only with Consent::failed; a denial has its own fixed text.
void CalendarGrantStandin::setConsent(Consent consent, std::string error) {
    std::lock_guard lock(mutex_);
    consent_ = consent;
    consentError_ = std::move(error);
}

// Changes only what the "status" operation reports; the other operations work either way.
void CalendarGrantStandin::setOffered(bool offered) {
    std::lock_guard lock(mutex_);
    offered_ = offered;
}

// Any JSON value is passed on as it is, so a number, a string or null can be tried; none leaves
// the member out of the answer.
void CalendarGrantStandin::setExpiresIn(std::optional<nlohmann::json> value) {
    std::lock_guard lock(mutex_);
    expiresIn_ = std::move(value);
}

void CalendarGrantStandin::setGrantInTokenAnswers(bool on) {
    std::lock_guard lock(mutex_);
    grantInTokenAnswers_ = on;
}

// Adds to the answers already waiting for `op`. handle() uses up one a call, in order, and returns
// to its own behaviour when the queue is empty.
void CalendarGrantStandin::script(const std::string& op, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    for (Answer& answer : answers) {
        script_[op].push_back(std::move(answer));
    }
}

// The function is called with mutex_ held, so it must not call back into this object.
void CalendarGrantStandin::setAccessTokenIssued(std::function<void(const std::string&)> issued) {
    std::lock_guard lock(mutex_);
    accessTokenIssued_ = std::move(issued);
}

// A token set here is given out every time in place of a fresh one; an empty string brings fresh
// ones back.
void CalendarGrantStandin::setAccessToken(std::string token) {
    std::lock_guard lock(mutex_);
    accessToken_ = std::move(token);
}

// Loads the grants of earlier runs and saves later changes to the same file. Call it before
// issuing grants that must last: those issued earlier are not added to the kept ones. Throws if
// the file exists but cannot be read or is not a JSON object.
void CalendarGrantStandin::keepGrantsIn(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    grantsFile_ = std::move(file);
    std::error_code error;
    const std::optional<std::string> text = platform::AtomicFile::read(grantsFile_, maxGrantsBytes, &error);
    if (!text) {
        if (error != std::errc::no_such_file_or_directory) {
            throw std::runtime_error(grantsFile_.string() + " cannot be read (" + error.message() + ")");
        }
        // No file yet is the normal first run; the first grant or revocation creates it.
        return;
    }
    // With exceptions off, bad JSON gives a discarded value, which is no object and so fails the
    // next test.
    const nlohmann::json kept = nlohmann::json::parse(*text, nullptr, false);
    if (!kept.is_object()) {
        throw std::runtime_error(grantsFile_.string() + " is not a grants file");
    }
    const nlohmann::json grants = kept.value("grants", nlohmann::json::object());
    const nlohmann::json revoked = kept.value("revoked", nlohmann::json::array());
    for (const auto& [hash, uid] : grants.items()) {
        if (uid.is_string()) {
            keptGrants_[hash] = uid.get<std::string>();
        }
    }
    for (const auto& hash : revoked) {
        if (hash.is_string()) {
            keptRevoked_.insert(hash.get<std::string>());
        }
    }
}

// mutex_ held
void CalendarGrantStandin::saveGrants() const {
    if (grantsFile_.empty()) {
        return;
    }
    // The whole file is rewritten from the kept maps, which hold hashes and not the grants
    // themselves.
    nlohmann::json kept = {{"grants", keptGrants_}, {"revoked", keptRevoked_}};
    platform::AtomicFile::write(grantsFile_, kept.dump(), 0600);
}

// mutex_ held
bool CalendarGrantStandin::knownGrant(const std::string& grant) const {
    // Grants of this run are found by their text, those loaded from the file only by their hash.
    return grants_.count(grant) || keptGrants_.count(challengeOf(grant));
}

// mutex_ held
bool CalendarGrantStandin::revokedGrant(const std::string& grant) const {
    return revoked_.count(grant) || keptRevoked_.count(challengeOf(grant));
}

std::string CalendarGrantStandin::issueGrant(const std::string& uid) {
    std::lock_guard lock(mutex_);
    std::string grant = newSecret("cg-");
    grants_[grant] = uid;
    if (!grantsFile_.empty()) {
        keptGrants_[challengeOf(grant)] = uid;
        saveGrants();
    }
    return grant;
}

// The grant stays in grants_ and is only marked; refresh looks at the mark first.
void CalendarGrantStandin::revoke(const std::string& grant) {
    std::lock_guard lock(mutex_);
    revoked_.insert(grant);
    if (!grantsFile_.empty()) {
        keptRevoked_.insert(challengeOf(grant));
        saveGrants();
    }
}

// Counts requests that reached the operation, scripted and failed ones included. Those refused
// earlier for method, uid or JSON are not counted; "connect" counts page requests.
std::size_t CalendarGrantStandin::count(const std::string& op) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
}

std::vector<std::string> CalendarGrantStandin::pageStates() const {
    std::lock_guard lock(mutex_);
    return pageStates_;
}

// Codes, grants and generated access tokens, but not a token set through setAccessToken.
std::vector<std::string> CalendarGrantStandin::issuedSecrets() const {
    std::lock_guard lock(mutex_);
    return {secrets_.begin(), secrets_.end()};
}

std::string CalendarGrantStandin::newSecret(const std::string& prefix) {
    // 18 bytes are a multiple of three, so base64 turns them into 24 characters with no padding.
    std::string raw(18, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    std::string secret = prefix + base64url(raw);
    secrets_.insert(secret);
    return secret;
}

// Needs mutex_ held. This is why it repeats the steps of issueGrant, which would lock again, when
// it adds a grant.
CalendarGrantStandin::Answer CalendarGrantStandin::tokenAnswer(const std::string& uid, bool withGrant) {
    const std::string token = accessToken_.empty() ? newSecret("ya29.cal-") : accessToken_;
    if (accessTokenIssued_) {
        accessTokenIssued_(token);
    }
    nlohmann::json answer = {{"accessToken", token}};
    if (expiresIn_) {
        answer["expiresIn"] = *expiresIn_;
    }
    if (withGrant) {
        const std::string grant = newSecret("cg-");
        grants_[grant] = uid;
        if (!grantsFile_.empty()) {
            keptGrants_[challengeOf(grant)] = uid;
            saveGrants();
        }
        answer["grant"] = grant;
    }
    return {200, answer.dump()};
}

// Returns none for paths that are not its own, so the caller can try something else. `location` is
// written only for the connect page and must not be null there.
std::optional<CalendarGrantStandin::Answer> CalendarGrantStandin::handle(
    const std::string& method, const std::string& path,
    const std::multimap<std::string, std::string>& query, const std::string& uid,
    const std::string& body, std::string* location) {
    std::lock_guard lock(mutex_);
    if (method == "GET" && path == "/api/calendarConnect") {
        ++counts_["connect"];
        const std::string state = field(query, "state");
        const std::string challenge = field(query, "challenge");
        if (state.empty() || challenge.empty()) {
            return errorAnswer(400, "missing state or challenge");
        }
        // The state goes back unchanged but percent-encoded, so that a character such as & cannot
        // end the parameter early.
        pageStates_.push_back(state);
        *location = "dorediz://calendar?state=" + percentEncoded(state);
        switch (consent_) {
            case Consent::granted: {
                const std::string code = newSecret("cc-");
                // The code remembers the challenge it was asked with; only the matching verifier
                // can redeem it.
                codes_[code] = challenge;
                *location += "&code=" + percentEncoded(code);
                break;
            }
            case Consent::denied: *location += "&error=access_denied"; break;
            case Consent::failed: *location += "&error=" + percentEncoded(consentError_); break;
            case Consent::noCode: break;
        }
        return Answer{302, ""};
    }
    if (path != "/api/calendar") {
        return std::nullopt;
    }
    if (method != "POST") {
        return errorAnswer(405, "method not allowed");
    }
    if (uid.empty()) {
        return errorAnswer(401, "unauthorized");
    }
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) {
        return errorAnswer(400, "not_json");
    }
    const std::string op = stringMember(json, "op");
    ++counts_[op];
    // Scripted answers come before any real work, so a scripted "token" answer leaves its code
    // unspent.
    if (auto scripted = script_.find(op); scripted != script_.end() && !scripted->second.empty()) {
        Answer answer = std::move(scripted->second.front());
        scripted->second.pop_front();
        return answer;
    }
    if (op == "token") {
        const auto code = codes_.find(stringMember(json, "code"));
        if (code == codes_.end()) {
            return errorAnswer(400, "invalid_code");
        }
        // Copied first, because erasing the entry invalidates `code`.
        const std::string challenge = code->second;
        codes_.erase(code);  // one use, right or wrong
        if (challengeOf(stringMember(json, "verifier")) != challenge) {
            return errorAnswer(400, "invalid_verifier");
        }
        return tokenAnswer(uid, grantInTokenAnswers_);
    }
    if (op == "refresh") {
        const std::string grant = stringMember(json, "grant");
        // Tested before knownGrant, so a grant that was revoked without ever being issued here
        // also gets 410 and not 400.
        if (revokedGrant(grant)) {
            return errorAnswer(410, "grant_revoked");
        }
        if (!knownGrant(grant)) {
            return errorAnswer(400, "invalid_grant");
        }
        return tokenAnswer(uid, false);
    }
    if (op == "status") {
        return Answer{200, nlohmann::json{{"offered", offered_}}.dump()};
    }
    if (op == "revoke") {
        const std::string grant = stringMember(json, "grant");
        // Any text is accepted, known or not, and revoking twice changes nothing.
        revoked_.insert(grant);
        if (!grantsFile_.empty()) {
            keptRevoked_.insert(challengeOf(grant));
            saveGrants();
        }
        return Answer{200, "{}"};
    }
    return errorAnswer(400, "unknown_op");
}

}  // namespace dorediz::tools
