#include "tools/signin-standin/SigninStandin.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/system/AtomicFile.h"
#include "tools/standin-support/FormText.h"
#include "tools/standin-support/ServingThread.h"

namespace dorediz::tools {

namespace {

// Splits at "&", then at the first "=" of each item, and decodes only afterwards, so an encoded
// "&" or "=" stays inside its value. "a=1&b" gives a with "1" and b with an empty value. Form
// bodies pass plusIsSpace as true, URL queries as false.
std::multimap<std::string, std::string> fields(std::string_view text, bool plusIsSpace) {
    std::multimap<std::string, std::string> out;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view item = text.substr(0, amp);
        const std::size_t eq = item.find('=');
        out.emplace(percentDecoded(item.substr(0, eq), plusIsSpace),
                    eq == std::string_view::npos ? std::string()
                                                 : percentDecoded(item.substr(eq + 1), plusIsSpace));
        if (amp == std::string_view::npos) {
            break;
        }
        text.remove_prefix(amp + 1);
    }
    return out;
}

// A missing key and a key with an empty value look the same to the caller; the endpoints refuse
// both alike.
std::string field(const std::multimap<std::string, std::string>& map, const std::string& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

SigninStandin::Answer error(int status, const std::string& message,
                            const std::string& statusText = "INVALID_ARGUMENT") {
    // The extra pair of braces around the last entry makes "errors" an array holding one object;
    // with one pair fewer the JSON library would build a plain object.
    nlohmann::json body = {
        {"error",
         {{"code", status},
          {"message", message},
          {"status", statusText},
          {"errors", {{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}}}}}};
    return {status, body.dump()};
}

std::string replacedAll(std::string text, const std::string& secret, const std::string& by) {
    if (secret.empty()) {
        return text;
    }
    // The search goes on behind the inserted text, so a replacement that contained the secret
    // could not loop forever.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + by.size())) {
        text.replace(at, secret.size(), by);
    }
    return text;
}

// SHA-256 as 64 lowercase hex digits. The sessions file is keyed by this, so it never holds a
// token that could be presented.
std::string digest(const std::string& token) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(token.data(), token.size(), bytes, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

// A sessions file larger than this is not one.
constexpr std::size_t maxStateBytes = 16 * 1024 * 1024;

long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<httplib::Server> makeServer(const TestAuthority& authority, bool plainHTTP) {
    if (plainHTTP) {
        return std::make_unique<httplib::Server>();
    }
    // An SSL server with an unusable certificate or key is still constructed and only reports
    // itself invalid, hence the check before it is handed on.
    auto server = std::make_unique<httplib::SSLServer>(authority.serverCertificate(), authority.serverKey());
    if (!server->is_valid()) {
        throw std::runtime_error("stand-in TLS server could not start");
    }
    return server;
}

}  // namespace

struct SigninStandin::Server {
    // The order of the members matters: `server` refers to *owned and must come after it, and
    // `serving`, declared last, is destroyed first, while the server it runs still exists.
    std::unique_ptr<httplib::Server> owned;
    httplib::Server& server;
    int port = 0;
    std::unique_ptr<ServingThread> serving;

    Server(const TestAuthority& authority, bool plainHTTP, SigninStandin& owner, int wanted)
        : owned(makeServer(authority, plainHTTP)), server(*owned) {
        auto handler = [&owner](const httplib::Request& req, httplib::Response& res) {
            // Split from the raw target, so handle() sees the path without its query and compares
            // it as sent, with no decoding.
            const std::size_t mark = req.target.find('?');
            const std::string path = req.target.substr(0, mark);
            const auto query = fields(
                mark == std::string::npos ? std::string_view() : std::string_view(req.target).substr(mark + 1),
                false);
            // Header names are case-insensitive in HTTP but the map is not, so handle() looks up
            // lowercase names only. For a repeated header the last value read wins.
            std::map<std::string, std::string> headers;
            for (const auto& [key, value] : req.headers) {
                std::string lower = key;
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                headers[lower] = value;
            }
            std::string location;
            const Answer answer = owner.handle(req.method, path, query, headers, req.body, &location);
            {
                // Second call for the same request, now that its answer is ready; handle() made
                // the first on recording it. mutex_ is no longer held here.
                std::lock_guard lock(owner.answeredMutex_);
                if (owner.answered_) {
                    owner.answered_();
                }
            }
            if (answer.drop) {
                // The head goes out, then the connection ends before the body: a client cannot
                // take it for an idle connection closed under it and send the request again.
                res.status = 200;
                // 64 bytes are announced and none are written, so the client sees a body cut short
                // rather than an empty one.
                res.set_content_provider(
                    64, "application/json",
                    [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return;
            }
            res.status = answer.status;
            if (!location.empty()) {
                res.set_header("Location", location);
            }
            res.set_content(answer.body, answer.type.c_str());
        };
        // One request per connection: the server closes it after the answer, and a client has to
        // connect again for the next.
        server.set_keep_alive_max_count(1);
        server.Get(".*", handler);
        server.Post(".*", handler);
        // Started only after the handlers are registered, so that no early request finds the
        // server without them. The port is read back from the serving thread because origin()
        // builds its address from it.
        serving = std::make_unique<ServingThread>(server, "sign-in stand-in", wanted);
        port = serving->port();
    }
};

// The address goes into two quoted HTML attributes, so the characters that could end or alter them
// are escaped. Going character by character in one pass means an inserted "&amp;" is not escaped
// again: "token=a&state=b" becomes "token=a&amp;state=b".
SigninStandin::Answer SigninStandin::signedInPage(const std::string& address) {
    std::string attribute;
    for (const char c : address) {
        switch (c) {
            case '&': attribute += "&amp;"; break;
            case '"': attribute += "&quot;"; break;
            case '<': attribute += "&lt;"; break;
            case '>': attribute += "&gt;"; break;
            default: attribute += c;
        }
    }
    Answer page;
    page.type = "text/html; charset=UTF-8";
    page.body = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                "<meta http-equiv=\"refresh\" content=\"0; url=" + attribute + "\">"
                "<title>Signed in to dorediz</title></head>\n<body>"
                "<p>You\u2019re signed in to dorediz. You can close this tab.</p>"
                "<p><a href=\"" + attribute + "\">Open dorediz</a></p></body></html>\n";
    return page;
}

SigninStandin::SigninStandin(std::string apiKey, bool plainHTTP, int port)
    : apiKey_(std::move(apiKey)), plainHTTP_(plainHTTP) {
    setLoginUser(User{"uid-ada", "ada@example.com", "Ada Lovelace",
                      "https://example.com/ada.png", false});
    driveAccessToken_ = "ya29.standin-" + randomText(18);
    secrets_.insert(driveAccessToken_);
    // Last, because requests can arrive once the server runs, and handle() reads the users, tokens
    // and secrets set up above.
    server_ = std::make_unique<Server>(authority_, plainHTTP_, *this, port);
}

// Held answers are released first, since a handler waiting for one could otherwise sleep for up to
// 60 seconds. The server then goes explicitly, while the mutexes and maps its handlers use still
// exist.
SigninStandin::~SigninStandin() {
    releaseHeld();
    server_.reset();
}

// An unknown uid gets a token too, for a made-up user that is not added to users_. Routes accept
// such a token, while accounts:lookup answers INVALID_ID_TOKEN because it also needs the user.
std::string SigninStandin::issueIDToken(const std::string& uid) {
    std::lock_guard lock(mutex_);
    const auto user = users_.find(uid);
    return idTokenFor(user == users_.end() ? User{uid, uid + "@example.com", "", "", false} : user->second);
}

void SigninStandin::setPick(Pick pick) {
    std::lock_guard lock(mutex_);
    pick_ = std::move(pick);
}

void SigninStandin::setDriveAccessToken(std::string token) {
    std::lock_guard lock(mutex_);
    // Copied into secrets_ before the move empties it. The previous token stays listed there and
    // so is still masked in recorded requests.
    secrets_.insert(token);
    driveAccessToken_ = std::move(token);
}

// The fault stays in force for each later exchange until it is set again. Clearing released_ makes
// a held exchange wait for a releaseHeld() that comes after this call, not one made earlier.
void SigninStandin::setExchangeFault(ExchangeFault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    released_ = false;
}

// released_ is changed under the mutex, so a waiter cannot check it and then miss the wake-up. The
// flag stays true, and held answers pass straight through, until setExchangeFault() or a script
// with a held answer clears it.
void SigninStandin::releaseHeld() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    heldChanged_.notify_all();
}

std::vector<std::string> SigninStandin::issuedCodes() const {
    std::lock_guard lock(mutex_);
    return issuedCodes_;
}

// mutex_ held through `lock`, released only while a held answer waits.
SigninStandin::Answer SigninStandin::slidesToken(const std::map<std::string, std::string>& headers,
                                                 const std::string& body,
                                                 std::unique_lock<std::mutex>& lock) {
    // The caller's ID token is checked first and then the body, so a request refused for either
    // reason leaves the pick code unspent.
    const auto auth = headers.find("authorization");
    const std::string prefix = "Bearer ";
    if (auth == headers.end() || auth->second.rfind(prefix, 0) != 0 ||
        !idTokenUid(auth->second.substr(prefix.size()))) {
        return {401, R"({"error":"unauthorized"})"};
    }
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object() || !json.contains("code") || !json["code"].is_string()) {
        return {400, R"({"error":"missing_code"})"};
    }
    const auto code = codes_.find(json["code"].get<std::string>());
    if (code == codes_.end()) {
        return {400, R"({"error":"invalid_code"})"};
    }
    codes_.erase(code);  // one time only
    // The code is already gone at this point, so a client that gets a 503 here and sends the same
    // code again receives invalid_code and has to pick anew.
    switch (fault_) {
        case ExchangeFault::none: break;
        case ExchangeFault::unavailable: return {503, R"({"error":"drive_disabled"})"};
        case ExchangeFault::bare503: return {503, "{}"};
        case ExchangeFault::notJSON: return {500, "<html><body>Internal error</body></html>"};
        case ExchangeFault::noToken: return {200, R"({"expiresIn":3600})"};
        case ExchangeFault::numberToken: return {200, R"({"accessToken":12345})"};
        // A well-formed answer with a real token, made oversized by 20,971,520 characters of
        // padding.
        case ExchangeFault::huge:
            return {200, R"({"accessToken":")" + driveAccessToken_ + R"(","padding":")" +
                             std::string(20 * 1024 * 1024, 'x') + R"("})"};
        case ExchangeFault::held:
            // Waiting lets go of mutex_, so other requests and releaseHeld() can get in. After 60
            // seconds without a release the normal answer goes out anyway.
            heldChanged_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
            break;
    }
    return {200, nlohmann::json{{"accessToken", driveAccessToken_}, {"expiresIn", 3599}}.dump()};
}

std::string SigninStandin::origin() const {
    return (plainHTTP_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(server_->port);
}

// Replaces the earlier callback. It runs on server threads, twice per request: when the request is
// recorded and once its answer is ready.
void SigninStandin::onAnswered(std::function<void()> answered) {
    std::lock_guard lock(answeredMutex_);
    answered_ = std::move(answered);
}

// Call this before issuing tokens that must survive a restart: those issued while no file is set
// are kept in memory only and are not added later. A file that does not exist yet is a normal
// first start; another read error or content that is not a JSON object throws.
void SigninStandin::keepSessionsIn(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    sessionsFile_ = std::move(file);
    std::error_code error;
    const std::optional<std::string> text = platform::AtomicFile::read(sessionsFile_, maxStateBytes, &error);
    if (!text) {
        if (error != std::errc::no_such_file_or_directory) {
            throw std::runtime_error(sessionsFile_.string() + " cannot be read (" + error.message() + ")");
        }
        return;
    }
    const nlohmann::json kept = nlohmann::json::parse(*text, nullptr, false);
    if (!kept.is_object()) {
        throw std::runtime_error(sessionsFile_.string() + " is not a sessions file");
    }
    const nlohmann::json refresh = kept.value("refresh", nlohmann::json::object());
    const nlohmann::json ids = kept.value("id", nlohmann::json::object());
    // Entries of the wrong type are skipped without an error. Expired ID tokens are still loaded
    // here; idTokenUid() refuses them when they are used.
    for (const auto& [hash, uid] : refresh.items()) {
        if (uid.is_string()) keptRefresh_[hash] = uid.get<std::string>();
    }
    for (const auto& [hash, entry] : ids.items()) {
        if (entry.is_object() && entry.value("uid", nlohmann::json()).is_string() && entry.value("exp", nlohmann::json()).is_number()) {
            keptID_[hash] = {entry["uid"].get<std::string>(), entry["exp"].get<long long>()};
        }
    }
}

// mutex_ held
void SigninStandin::saveSessions() const {
    // Without a file, sessions last as long as this object, and callers need not check for one
    // themselves.
    if (sessionsFile_.empty()) {
        return;
    }
    nlohmann::json kept = {{"refresh", nlohmann::json::object()}, {"id", nlohmann::json::object()}};
    for (const auto& [hash, uid] : keptRefresh_) kept["refresh"][hash] = uid;
    const long long now = nowSeconds();
    for (const auto& [hash, entry] : keptID_) {
        // The same strict comparison as in idTokenUid(): an entry that expires exactly now is
        // already dead and is left out of the file.
        if (entry.second > now) kept["id"][hash] = {{"uid", entry.first}, {"exp", entry.second}};
    }
    // Another name, then a rename: a kill never leaves half a file.
    platform::AtomicFile::write(sessionsFile_, kept.dump(), 0600);
}

// mutex_ held
std::optional<std::string> SigninStandin::idTokenUid(const std::string& token) const {
    // Tokens issued in this run are found by their text. Those of an earlier run are known only by
    // digest, so the presented token is hashed and its kept expiry checked: with exp 1000 it
    // passes at 999 and fails at 1000.
    if (const auto it = idTokens_.find(token); it != idTokens_.end()) {
        return it->second;
    }
    if (const auto it = keptID_.find(digest(token)); it != keptID_.end() && it->second.second > nowSeconds()) {
        return it->second.first;
    }
    return std::nullopt;
}

// mutex_ held
std::optional<std::string> SigninStandin::refreshTokenUid(const std::string& token) const {
    // Same two steps as for ID tokens, but without an expiry. The list of tokens marked as expired
    // is not consulted here; /v1/token does that before calling.
    if (const auto it = refreshTokens_.find(token); it != refreshTokens_.end()) {
        return it->second;
    }
    if (const auto it = keptRefresh_.find(digest(token)); it != keptRefresh_.end()) {
        return it->second;
    }
    return std::nullopt;
}

// The client's settings as JSON, with each address set to this one origin, so that the services
// named there all resolve to this process.
std::string SigninStandin::backendSettings() const {
    const std::string o = origin();
    nlohmann::json table = {{"signInOrigin", o},          {"agentTurnURL", o},
                            {"productSite", o},           {"mcpOrigin", o},
                            {"assistantWebApp", o},       {"grokWebApp", o},
                            {"analyticsHost", o},
                            {"identityToolkitOrigin", o}, {"secureTokenOrigin", o},
                            {"identityAPIKey", apiKey_}};
    return table.dump(2);
}

void SigninStandin::setLoginUser(User user) {
    std::lock_guard lock(mutex_);
    loginUid_ = user.uid;
    // operator[] copies the uid as the key before the assignment moves the user's fields out, so
    // the order within this line is sound. An existing user with the same uid is replaced.
    users_[user.uid] = std::move(user);
}

void SigninStandin::addUser(User user) {
    std::lock_guard lock(mutex_);
    users_[user.uid] = std::move(user);
}

// Changes only the lifetime reported in sign-in and refresh answers; the exp claim inside the ID
// token stays at one hour. An empty string leaves the field out of the answers altogether.
void SigninStandin::setTokenLifetime(std::string seconds) {
    std::lock_guard lock(mutex_);
    lifetime_ = seconds.empty() ? std::nullopt : std::optional<std::string>(std::move(seconds));
}

// `bytes` counts the random bytes before encoding. Base64url carries 6 bits per character, so 18
// bytes become 24 characters.
std::string SigninStandin::randomText(std::size_t bytes) const {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    return base64url(raw);
}

// The uid is not checked here. Signing in with the token fails with INVALID_CUSTOM_TOKEN unless
// the user has been added by then.
std::string SigninStandin::issueCustomToken(const std::string& uid) {
    std::string token = "ct-" + randomText(18);
    std::lock_guard lock(mutex_);
    customTokens_[token] = uid;
    secrets_.insert(token);
    return token;
}

std::string SigninStandin::issueRefreshToken(const std::string& uid) {
    std::lock_guard lock(mutex_);
    return newRefreshToken(uid);
}

// mutex_ must be held by the caller. issueRefreshToken() is the locking way in; handle() calls
// this one directly, because locking a std::mutex twice on one thread is not allowed.
std::string SigninStandin::newRefreshToken(const std::string& uid) {
    // With the characters a form body must escape, so a client that does not is caught.
    std::string token = "AMf-" + randomText(24) + "+/=&x";
    refreshTokens_[token] = uid;
    secrets_.insert(token);
    if (!sessionsFile_.empty()) {
        keptRefresh_[digest(token)] = uid;
        saveSessions();
    }
    return token;
}

void SigninStandin::expireRefreshToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    // The token is only marked, not removed, so that a refresh reports TOKEN_EXPIRED instead of
    // INVALID_REFRESH_TOKEN.
    expiredRefreshTokens_.insert(token);
}

void SigninStandin::script(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    for (auto& answer : answers) {
        // A held answer needs a releaseHeld() made after this call, so an earlier release is taken
        // back. New answers queue up behind those still waiting.
        if (answer.held) {
            released_ = false;
        }
        script_.push_back(std::move(answer));
    }
}

std::vector<SigninStandin::Recorded> SigninStandin::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Compares the whole path without its query, and also counts requests that were refused or got a
// scripted answer.
std::size_t SigninStandin::count(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        requests_.begin(), requests_.end(), [&](const Recorded& r) { return r.path == path; }));
}

bool SigninStandin::hasUser(const std::string& uid) const {
    std::lock_guard lock(mutex_);
    return users_.count(uid) > 0;
}

// Includes tokens already spent or replaced, since nothing is taken out of secrets_.
std::vector<std::string> SigninStandin::issuedSecrets() const {
    std::vector<std::string> all = calendar_.issuedSecrets();
    std::lock_guard lock(mutex_);
    all.insert(all.end(), secrets_.begin(), secrets_.end());
    return all;
}

std::string SigninStandin::idTokenFor(const User& user) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    nlohmann::json claims = {{"iss", "https://securetoken.google.com/dorediz-standin"},
                             {"aud", "dorediz-standin"},
                             {"user_id", user.uid},
                             {"sub", user.uid},
                             {"email", user.email},
                             {"iat", now},
                             {"exp", now + 3600},
                             {"jti", randomText(9)}};
    if (user.profileInToken) {
        claims["name"] = user.displayName;
        claims["picture"] = user.photoUrl;
    }
    const std::string token = base64url(R"({"alg":"RS256","typ":"JWT"})") + "." +
                              base64url(claims.dump()) + "." + base64url(randomText(32));
    idTokens_[token] = user.uid;
    secrets_.insert(token);
    if (!sessionsFile_.empty()) {
        // Dead entries are dropped whenever a token is added, which keeps the map from growing
        // with each refresh. A token issued at 1000 has exp 4600 and is removed by the first issue
        // at 4600 or later.
        std::erase_if(keptID_, [&](const auto& e) { return e.second.second <= now; });
        keptID_[digest(token)] = {user.uid, now + 3600};
        saveSessions();
    }
    return token;
}

// Works through a fixed order: record, script, API key, GET pages, calendar, POST endpoints,
// installed routes. A redirect target is returned through `location`, which the HTTP handler sends
// as the Location header when it is not empty.
SigninStandin::Answer SigninStandin::handle(const std::string& method, const std::string& path,
                                            const std::multimap<std::string, std::string>& query,
                                            const std::map<std::string, std::string>& headers,
                                            const std::string& body, std::string* location) {
    std::unique_lock lock(mutex_);
    Recorded record;
    record.method = method;
    record.path = path;
    // Compared before masking, because the recorded query no longer contains the key itself.
    record.keyMatched = field(query, "key") == apiKey_;
    // The multimap is sorted by name and its values are decoded, so the record can differ from
    // what was sent: "state=1&key=k" is recorded with key first.
    for (const auto& [key, value] : query) {
        if (!record.query.empty()) {
            record.query += '&';
        }
        record.query += key + "=" + (key == "key" ? std::string("<key>") : value);
    }
    for (const std::string& secret : secrets_) {
        record.query = replacedAll(record.query, secret, "<secret>");
    }
    record.body = body;
    for (const std::string& secret : secrets_) {
        record.body = replacedAll(record.body, secret, "<secret>");
        // A token appears as it is in a JSON body but escaped in a form body, where the "+" of a
        // refresh token travels as "%2B", so both spellings are masked.
        record.body = replacedAll(record.body, percentEncoded(secret), "<secret>");
    }
    record.headers = headers;
    if (record.headers.count("authorization")) {
        record.headers["authorization"] = "Bearer <secret>";
    }
    // Recorded before any decision, so refused, scripted and held requests show up in requests()
    // and count() too.
    requests_.push_back(record);
    {
        // The request is seen at once, a long poll's too, not only once it is answered.
        std::lock_guard seen(answeredMutex_);
        // mutex_ is held during this call, so the callback may signal another thread but must not
        // itself call count(), requests() or other methods that lock mutex_. The lock order is
        // mutex_ first, then answeredMutex_.
        if (answered_) {
            answered_();
        }
    }

    if (!script_.empty()) {
        Answer answer = std::move(script_.front());
        // Taken out of the queue before the wait, so a request arriving while this one is held
        // gets the next scripted answer and not the same one. Scripted answers ignore the path and
        // the API key.
        script_.erase(script_.begin());
        if (answer.held) {
            heldChanged_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
        }
        return answer;
    }
    // Only the identity endpoints under /v1/ need the API key; the backend's own paths go on
    // without it.
    const bool identity = path.rfind("/v1/", 0) == 0;
    if (identity && !record.keyMatched) {
        return error(400, "API key not valid. Please pass a valid API key.");
    }

    if (method == "GET" && path == "/desktop-login") {
        const std::string state = field(query, "state");
        if (state.empty()) {
            return {400, R"({"error":"missing state"})"};
        }
        const std::string uid = loginUid_;
        // Written out here because issueCustomToken() would lock mutex_ a second time.
        std::string token = "ct-" + randomText(18);
        customTokens_[token] = uid;
        secrets_.insert(token);
        *location = "dorediz://auth?token=" + percentEncoded(token) + "&state=" + percentEncoded(state);
        // As the site does: the provider echoed, and a calendar grant when one was asked for.
        if (const std::string provider = field(query, "provider"); !provider.empty()) {
            *location += "&provider=" + percentEncoded(provider);
        }
        if (field(query, "calendar") == "1") {
            *location += "&calendar=" + percentEncoded(calendar_.issueGrant(uid));
        }
        // A browser following a bare redirect to a foreign scheme leaves its tab blank.
        const auto accept = headers.find("accept");
        // A client that does not ask for HTML gets the bare redirect, from which it can read the
        // token itself. With the page, `location` is cleared so that no Location header goes out
        // beside it.
        if (accept != headers.end() && accept->second.find("text/html") != std::string::npos) {
            Answer page = signedInPage(*location);
            location->clear();
            return page;
        }
        return {302, ""};
    }
    if (method == "GET" && path == "/api/slidesPick") {
        const std::string state = field(query, "state");
        if (state.empty() || field(query, "kind").empty()) {
            return {400, R"({"error":"missing state or kind"})"};
        }
        *location = "dorediz://slides?state=" + percentEncoded(state);
        // A scripted pick error goes back with the state alone: no code is issued, so there is
        // nothing to exchange.
        if (!pick_.error.empty()) {
            *location += "&error=" + percentEncoded(pick_.error);
            return {302, ""};
        }
        const std::string code = "pc-" + randomText(18);
        codes_[code] = loginUid_;
        issuedCodes_.push_back(code);
        secrets_.insert(code);
        *location += "&code=" + percentEncoded(code);
        if (!pick_.files.empty()) {
            // Commas stay as they are: the page joins the ids with them.
            std::string files;
            // Encoded one character at a time to spare the separators: "a,b" stays "a,b" instead
            // of turning into "a%2Cb".
            for (char c : pick_.files) {
                files += c == ',' ? std::string(",") : percentEncoded(std::string(1, c));
            }
            *location += "&files=" + files;
        }
        return {302, ""};
    }
    if (path.rfind("/api/calendar", 0) == 0) {
        // The uid stays empty without a valid ID token, and the calendar gets the request either
        // way. If it returns no answer, the request continues to the checks below.
        std::string uid;
        const auto auth = headers.find("authorization");
        const std::string bearer = "Bearer ";
        if (auth != headers.end() && auth->second.rfind(bearer, 0) == 0) {
            uid = idTokenUid(auth->second.substr(bearer.size())).value_or("");
        }
        if (auto answer = calendar_.handle(method, path, query, uid, body, location)) {
            return {answer->status, std::move(answer->body)};
        }
    }
    // The GET pages and the calendar have had their turn; what follows, installed routes included,
    // is reached by POST only.
    if (method != "POST") {
        return {404, R"({"error":"not found"})"};
    }
    if (path == "/api/slidesToken") {
        // The lock is handed over because a held exchange has to release it while it waits.
        return slidesToken(headers, body, lock);
    }
    // Never throws on bad input: text that is not JSON gives a value that is not an object, which
    // the branches using it test for. /v1/token ignores it and reads the body as a form.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (path == "/v1/accounts:signInWithCustomToken") {
        if (!json.is_object() || !json.contains("token") || !json["token"].is_string() ||
            json.value("returnSecureToken", false) != true) {
            return error(400, "INVALID_REQUEST");
        }
        const auto it = customTokens_.find(json["token"].get<std::string>());
        if (it == customTokens_.end() || !users_.count(it->second)) {
            return error(400, "INVALID_CUSTOM_TOKEN");
        }
        // The user is copied through `it` before the erase invalidates it. A token whose user is
        // unknown was refused above without being spent, so it works once that user is added.
        const User user = users_[it->second];
        customTokens_.erase(it);  // one time only
        nlohmann::json answer = {{"kind", "identitytoolkit#VerifyCustomTokenResponse"},
                                 {"idToken", idTokenFor(user)},
                                 {"isNewUser", false}};
        answer["refreshToken"] = newRefreshToken(user.uid);
        if (lifetime_) {
            answer["expiresIn"] = *lifetime_;
        }
        return {200, answer.dump()};
    }
    if (path == "/v1/accounts:lookup") {
        if (!json.is_object() || !json.contains("idToken") || !json["idToken"].is_string()) {
            return error(400, "INVALID_ID_TOKEN");
        }
        const std::optional<std::string> uid = idTokenUid(json["idToken"].get<std::string>());
        // The sessions file keeps uids but no users, so after a restart a kept token is good here
        // only if its user has been added again.
        if (!uid || !users_.count(*uid)) {
            return error(400, "INVALID_ID_TOKEN");
        }
        const User& user = users_[*uid];
        nlohmann::json entry = {{"localId", user.uid}, {"email", user.email}};
        // Empty profile fields are left out rather than sent as empty strings.
        if (!user.displayName.empty()) {
            entry["displayName"] = user.displayName;
        }
        if (!user.photoUrl.empty()) {
            entry["photoUrl"] = user.photoUrl;
        }
        return {200, nlohmann::json{{"kind", "identitytoolkit#GetAccountInfoResponse"},
                                    {"users", {entry}}}
                         .dump()};
    }
    if (path == "/v1/token") {
        const auto type = headers.find("content-type");
        if (type == headers.end() ||
            type->second.rfind("application/x-www-form-urlencoded", 0) != 0) {
            return error(400, "INVALID_CONTENT_TYPE");
        }
        // A refresh token sent without escaping fails here: its "&" ends the field and its "+"
        // turns into a space, so the lookup below finds nothing and answers INVALID_REFRESH_TOKEN.
        const auto form = fields(body, true);
        if (field(form, "grant_type") != "refresh_token") {
            return error(400, "INVALID_GRANT_TYPE");
        }
        const std::string token = field(form, "refresh_token");
        if (token.empty()) {
            return error(400, "MISSING_REFRESH_TOKEN");
        }
        if (expiredRefreshTokens_.count(token)) {
            return error(400, "TOKEN_EXPIRED");
        }
        const std::optional<std::string> uid = refreshTokenUid(token);
        if (!uid) {
            return error(400, "INVALID_REFRESH_TOKEN");
        }
        // Deleting an account removes its refresh tokens too, so a client still holding one gets
        // INVALID_REFRESH_TOKEN. This case is for a token whose uid has no user, such as one
        // issued for a uid never added.
        if (!users_.count(*uid)) {
            return error(400, "USER_NOT_FOUND");
        }
        const User user = users_[*uid];
        // Only the ID token is new. The refresh token is returned as it came and stays valid, so a
        // client may use it repeatedly.
        nlohmann::json answer = {{"id_token", idTokenFor(user)},
                                 {"refresh_token", token},
                                 {"user_id", user.uid},
                                 {"token_type", "Bearer"},
                                 {"project_id", "dorediz-standin"}};
        if (lifetime_) {
            answer["expires_in"] = *lifetime_;
        }
        return {200, answer.dump()};
    }
    if (path == "/api/deleteAccount") {
        const auto auth = headers.find("authorization");
        const std::string prefix = "Bearer ";
        if (auth == headers.end() || auth->second.rfind(prefix, 0) != 0) {
            return {401, R"({"error":"unauthorized"})"};
        }
        const std::optional<std::string> caller = idTokenUid(auth->second.substr(prefix.size()));
        if (!caller) {
            return {401, R"({"error":"unauthorized"})"};
        }
        const std::string uid = *caller;
        users_.erase(uid);
        // The tokens go in all four maps, kept digests included, so the same ID token gets a 401
        // on a second try. Custom tokens may stay, since signing in with one needs the user.
        std::erase_if(refreshTokens_, [&](const auto& e) { return e.second == uid; });
        std::erase_if(idTokens_, [&](const auto& e) { return e.second == uid; });
        std::erase_if(keptRefresh_, [&](const auto& e) { return e.second == uid; });
        std::erase_if(keptID_, [&](const auto& e) { return e.second.first == uid; });
        // Saved at once, or the deleted account's sessions would come back from the file at the
        // next start.
        saveSessions();
        return {200, "{}"};
    }
    // The uid is resolved here, while mutex_ still guards the token maps. A missing or unknown
    // token leaves it unset, and the route decides what that means.
    RouteRequest routed{method, path, body, std::nullopt};
    if (const auto auth = headers.find("authorization");
        auth != headers.end() && auth->second.rfind("Bearer ", 0) == 0) {
        routed.uid = idTokenUid(auth->second.substr(7));
    }
    // Routes keep their own state: one that holds its answer must not stall the others.
    const std::vector<Route> routes = routes_;
    // The loop runs on the copy, so route() may add to routes_ meanwhile. With mutex_ free, a
    // route may also call this object's public methods.
    lock.unlock();
    // Asked in the order of installation; the first to return an answer ends the search, so of two
    // routes for one path the earlier wins.
    for (const Route& route : routes) {
        if (std::optional<Answer> answer = route(routed)) {
            return std::move(*answer);
        }
    }
    return {404, R"({"error":"not found"})"};
}

void SigninStandin::route(Route route) {
    std::lock_guard lock(mutex_);
    routes_.push_back(std::move(route));
}

}  // namespace dorediz::tools
