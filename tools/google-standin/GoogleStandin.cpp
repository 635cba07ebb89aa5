/*
 * Plays Drive over HTTPS on two loopback servers, an API origin and a content origin. A server
 * thread turns the httplib request into a StandinRequest and passes it to handle(), which records
 * it and picks a Reply under mutex_; waiting, pausing and writing then happen outside that lock.
 * API requests meet holds, scripted answers, the token and budget check, the Drive paths and
 * finally the added routes, in that order, while content requests skip the first three. Calls such
 * as release() and step() change the shared state and wake waiting server threads through
 * changed_.
 */
#include "tools/google-standin/GoogleStandin.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "tools/standin-support/FormText.h"
#include "tools/standin-support/ServingThread.h"

namespace dorediz::tools {

namespace {

// Sizes are compared first because std::equal with three iterators reads as many characters from
// `b` as `a` has.
bool sameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower needs a value that fits unsigned char; a negative plain char, as
               // non-ASCII bytes can be, would be undefined behaviour.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// rfind from position 0 can match at the front alone, so this is a starts-with test:
// "application/vnd.google-apps.document" passes, "application/pdf" does not. drive() uses the
// result to choose between export and media download.
bool isGoogleNative(const std::string& mime) {
    return mime.rfind("application/vnd.google-apps.", 0) == 0;
}

// dump() throws on strings that are not valid UTF-8, so names and messages that end up here must
// be UTF-8. The content type stays at StandinAnswer's JSON default.
StandinAnswer json(const nlohmann::json& value, int status = 200) {
    StandinAnswer answer;
    answer.status = status;
    answer.body = value.dump();
    return answer;
}

}  // namespace

// When a header is repeated, the first match in `headers` wins.
std::optional<std::string> StandinRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (sameNoCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Returns nothing when the item is absent but an empty string for "name" or "name=", so callers
// can tell the two apart. The first of several items with the same name wins.
std::optional<std::string> StandinRequest::query(std::string_view name) const {
    const std::size_t mark = target.find('?');
    if (mark == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(target).substr(mark + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        const std::size_t eq = item.find('=');
        // Splitting happens on the raw text and decoding afterwards, so an encoded "&" or "="
        // inside a value does not cut it. For "?alt=media&mimeType=text%2Fplain", asking for
        // "mimeType" skips the first item and gives "text/plain".
        if (percentDecoded(item.substr(0, eq)) == name) {
            return eq == std::string_view::npos ? std::string() : percentDecoded(item.substr(eq + 1));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

StandinAnswer StandinAnswer::googleError(int status, std::string_view message,
                                         std::vector<std::string> reasons) {
    nlohmann::json errors = nlohmann::json::array();
    // Each reason becomes one entry carrying the same message. Clients that tell a rate limit from
    // a refused permission, both 403, read the reason and not the status.
    for (const std::string& reason : reasons) {
        errors.push_back({{"domain", "global"}, {"reason", reason}, {"message", message}});
    }
    return json({{"error", {{"code", status}, {"message", message}, {"errors", errors}}}},
                status);
}

// What handle() decided, to be carried out by the server thread once mutex_ is free. With `file`
// null the answer's own body is sent; otherwise `body` is streamed and the answer's body is
// ignored.
struct GoogleStandin::Reply {
    StandinAnswer answer;
    // A body of `file` (its content or one of its exports) streamed with the file's chunking;
    // shared, never copied, however large.
    std::shared_ptr<const StandinFile> file;
    // Points into `*file`, either at its content or at a value in its exports map, so it stays
    // valid just as long as `file` is held.
    const std::string* body = nullptr;
    // The server thread must wait for release() before it writes this answer.
    bool hold = false;

    static Reply of(StandinAnswer answer) { return Reply{std::move(answer), nullptr, nullptr, false}; }
    // `body` must belong to `file`: its address is kept, and the shared pointer is what keeps it
    // alive.
    static Reply streaming(std::shared_ptr<const StandinFile> file, const std::string& body,
                           const std::string& mime) {
        Reply reply;
        reply.answer.contentType = mime;
        reply.file = std::move(file);
        reply.body = &body;
        return reply;
    }
};

struct GoogleStandin::Server {
    httplib::SSLServer server;
    int port = 0;
    // Declared after `server` and therefore destroyed before it.
    std::unique_ptr<ServingThread> serving;

    // The handler keeps a reference to `owner` and runs on server threads, so `owner` must outlive
    // this object. `wanted` is the port to ask for; `port` is read back because 0 leaves the
    // choice open.
    Server(const TestAuthority& authority, GoogleStandin& owner, std::string origin, int wanted)
        : server(authority.serverCertificate(), authority.serverKey()) {
        // Catches a certificate or key that OpenSSL did not accept before a thread is started for
        // it. The exception leaves the GoogleStandin constructor.
        if (!server.is_valid()) {
            throw std::runtime_error("stand-in TLS server could not start");
        }
        auto handler = [&owner, origin](const httplib::Request& req, httplib::Response& res) {
            StandinRequest request;
            request.origin = origin;
            request.method = req.method;
            request.target = req.target;
            // Without a "?" find() gives npos, and substr then takes the whole target.
            request.path = req.target.substr(0, req.target.find('?'));
            request.line = req.method + " " + req.target + " " + req.version;
            for (const auto& [key, value] : req.headers) {
                request.headers.emplace_back(key, value);
            }
            Reply reply = owner.handle(request);
            // The hook is moved out before it is called because it may assign a whole new answer.
            // Left inside, the assignment would destroy the function while it is still running.
            if (auto hook = std::move(reply.answer.beforeWrite)) {
                hook(reply.answer);
            }
            if (reply.hold && !owner.waitForRelease()) {
                res.status = 503;
                return;
            }
            res.status = reply.answer.status;
            for (const auto& [key, value] : reply.answer.headers) {
                res.set_header(key, value);
            }
            if (!reply.file) {
                // A 204 without a body gets no content and so no content type; other statuses get
                // both even when the body is empty.
                if (!reply.answer.body.empty() || reply.answer.status != 204) {
                    res.set_content(reply.answer.body, reply.answer.contentType);
                }
                return;
            }
            // Copied into the provider below, which httplib calls after this handler has returned
            // and `reply` is gone. Replacing the file with addFile() meanwhile does not disturb
            // the running download.
            auto file = reply.file;
            const std::string* content = reply.body;
            const std::string mime = reply.answer.contentType;
            {
                // The count starts again for each streamed answer. Both origins share it.
                std::lock_guard lock(owner.mutex_);
                owner.sent_ = 0;
            }
            // Writes the next piece from `offset`; the bytes written, 0 at the end, nothing
            // when the client went away.
            auto provide = [&owner, file, content](
                               std::size_t offset,
                               httplib::DataSink& sink) -> std::optional<std::size_t> {
                const std::string& body = *content;
                if (offset >= body.size()) {
                    return 0;
                }
                // The first piece goes out at once; the pause comes between pieces only.
                if (offset > 0 && file->pause.count() > 0) {
                    std::this_thread::sleep_for(file->pause);
                }
                // Needs one step() per piece, and with `chunk` 0 one for the whole body. Shutdown
                // makes the wait fail, which breaks off the body.
                if (file->stepped && !owner.waitForStep()) {
                    return std::nullopt;
                }
                // The last piece may be shorter: 10 bytes with `chunk` 4 go out as 4, 4 and 2.
                const std::size_t size = file->chunk == 0
                                             ? body.size() - offset
                                             : std::min(file->chunk, body.size() - offset);
                if (!sink.write(body.data() + offset, size)) {
                    return std::nullopt;
                }
                std::lock_guard lock(owner.mutex_);
                owner.sent_ += size;
                return size;
            };
            if (file->chunked) {
                // The position is kept here instead of using httplib's offset argument. It sits
                // behind a shared pointer so that copies of the lambda advance the same value.
                auto offset = std::make_shared<std::size_t>(0);
                res.set_chunked_content_provider(
                    mime, [provide, offset](std::size_t, httplib::DataSink& sink) {
                        const auto written = provide(*offset, sink);
                        if (!written) {
                            return false;
                        }
                        // A chunked body has no announced length, so done() has to mark its end;
                        // without it httplib would go on asking for more.
                        if (*written == 0) {
                            sink.done();
                        }
                        *offset += *written;
                        return true;
                    });
            } else {
                // httplib knows the length and calls again with the advanced offset until it is
                // reached. The length argument can be ignored because a piece never runs past the
                // body.
                res.set_content_provider(
                    content->size(), mime,
                    [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        return provide(offset, sink).has_value();
                    });
            }
        };
        // One request per connection: stopping never waits out an idle keep-alive.
        server.set_keep_alive_max_count(1);
        // One handler takes every path, so unknown ones reach handle() as well, are recorded and
        // get a Google-style 404 instead of httplib's own.
        server.Get(".*", handler);
        server.Post(".*", handler);
        serving = std::make_unique<ServingThread>(server, "Google stand-in", wanted);
        port = serving->port();
    }
};

// Both servers present the certificate of one authority, so a client that trusts caPEM() accepts
// either origin. They start in the body, when mutex_ and the maps their handlers use already
// exist.
GoogleStandin::GoogleStandin(int apiPort, const std::string& authority) : authority_(authority) {
    api_ = std::make_unique<Server>(authority_, *this, "api", apiPort);
    content_ = std::make_unique<Server>(authority_, *this, "content", 0);
}

GoogleStandin::~GoogleStandin() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that a thread between testing its condition and going to sleep
        // cannot miss it.
        stopping_ = true;
    }
    changed_.notify_all();
    // Reset by hand: members are destroyed in reverse order of declaration, so mutex_ and the maps
    // used by the handlers would otherwise go before the servers.
    content_.reset();
    api_.reset();
}

std::string GoogleStandin::apiOrigin() const {
    return "https://127.0.0.1:" + std::to_string(api_->port);
}

// Must not take mutex_: drive() calls this while holding it.
std::string GoogleStandin::contentOrigin() const {
    return "https://127.0.0.1:" + std::to_string(content_->port);
}

void GoogleStandin::addFile(StandinFile file) {
    std::lock_guard lock(mutex_);
    // The id is copied first because the order in which the two arguments below are evaluated is
    // not fixed, and `file` is moved from in one of them. An existing file with the same id is
    // replaced.
    std::string id = file.id;
    files_.insert_or_assign(std::move(id), std::make_shared<const StandinFile>(std::move(file)));
}

void GoogleStandin::addToken(std::string token) {
    std::lock_guard lock(mutex_);
    // Adding an expired token again makes it valid. The erase must come before the move, which
    // leaves `token` unspecified.
    expired_.erase(token);
    tokens_.insert(std::move(token));
}

void GoogleStandin::expireToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    expired_.insert(token);
}

void GoogleStandin::setBudget(const std::string& token, int requests, int status) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier budget, spent or not. A token without an entry has no limit.
    budgets_[token] = Budget{requests, status};
}

void GoogleStandin::script(std::vector<StandinAnswer> answers) {
    std::lock_guard lock(mutex_);
    for (auto& answer : answers) {
        // Appended behind answers still waiting. Each API request takes one, whatever its path and
        // without a token.
        script_.push_back(std::move(answer));
    }
}

void GoogleStandin::holdNext() {
    std::lock_guard lock(mutex_);
    // Holds add up, one API request each, while `released_` is a single flag for all of them. It
    // stays true after release(), so a call that comes before the held request still lets it
    // through; the next hold clears it.
    ++holds_;
    released_ = false;
}

void GoogleStandin::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void GoogleStandin::step() {
    {
        std::lock_guard lock(mutex_);
        // Steps are counted, not just signalled, so calls made ahead of the download are kept for
        // later pieces.
        ++steps_;
    }
    // Threads waiting for steps, for release and for requests share this condition variable;
    // notify_one could wake one whose condition is still false.
    changed_.notify_all();
}

void GoogleStandin::route(Route route) {
    std::lock_guard lock(mutex_);
    routes_.push_back(std::move(route));
}

bool GoogleStandin::waitForRelease() {
    // wait() gives up the lock while it sleeps, which is what lets release() or the destructor set
    // the flag.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_ || stopping_; });
    return !stopping_;
}

bool GoogleStandin::waitForStep() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return steps_ > 0 || stopping_; });
    if (stopping_) {
        return false;
    }
    --steps_;
    return true;
}

std::vector<StandinRequest> GoogleStandin::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> GoogleStandin::requestLines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& request : requests_) {
        out.push_back(request.line);
    }
    return out;
}

std::size_t GoogleStandin::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool GoogleStandin::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Counts requests to both origins since the start, as the list is not cleared. To wait for two
    // more, pass requestCount() + 2. False means the limit ran out first.
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

std::size_t GoogleStandin::lastBodyBytesSent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// Returns the refusal, or nothing when the request may go on. mutex_ must be held, because the
// budget is changed here.
std::optional<StandinAnswer> GoogleStandin::authorize(const StandinRequest& request) {
    const auto header = request.header("Authorization");
    const std::string prefix = "Bearer ";
    const std::string token =
        header && header->rfind(prefix, 0) == 0 ? header->substr(prefix.size()) : std::string();
    // A missing header, another scheme and an unknown token all end in the same 401, as an expired
    // token does.
    if (token.empty() || !tokens_.count(token) || expired_.count(token)) {
        auto answer = StandinAnswer::googleError(
            401,
            "Request had invalid authentication credentials. Expected OAuth 2 access token, "
            "login cookie or other valid authentication credential.",
            {"authError"});
        answer.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\"");
        return answer;
    }
    // The budget is charged before the path is looked at, so a request that ends in 404 costs one
    // too. With a budget of 2 the count goes 2, 1, 0 and the third request is refused.
    if (auto budget = budgets_.find(token); budget != budgets_.end()) {
        if (budget->second.remaining <= 0) {
            if (budget->second.status == 403) {
                return StandinAnswer::googleError(403, "User Rate Limit Exceeded",
                                                  {"userRateLimitExceeded"});
            }
            return StandinAnswer::googleError(429, "Rate Limit Exceeded", {"rateLimitExceeded"});
        }
        --budget->second.remaining;
    }
    return std::nullopt;
}

// mutex_ stays held to the end, including while routes run. A route must therefore not call
// members that lock it, such as addFile() or requestCount(); slow work belongs in beforeWrite.
GoogleStandin::Reply GoogleStandin::handle(const StandinRequest& request) {
    std::unique_lock lock(mutex_);
    // Recorded before anything can refuse or hold the request, so waitForRequests() sees held ones
    // too.
    requests_.push_back(request);
    changed_.notify_all();

    if (request.origin == "content") {
        // Content URLs are handed out ready to use: no token needed.
        const std::string prefix = "/download/";
        if (request.path.rfind(prefix, 0) == 0) {
            const auto file = files_.find(percentDecoded(request.path.substr(prefix.size())));
            if (file != files_.end()) {
                return Reply::streaming(file->second, file->second->content, file->second->mimeType);
            }
        }
        for (const Route& route : routes_) {
            if (auto answer = route(request)) {
                return Reply::of(std::move(*answer));
            }
        }
        return Reply::of(StandinAnswer::googleError(404, "Not Found", {"notFound"}));
    }

    // Comes before scripts and tokens, so a held request uses up neither an answer nor budget.
    // Once released it gets this 503.
    if (holds_ > 0) {
        --holds_;
        Reply reply = Reply::of(StandinAnswer::googleError(503, "Backend Error", {"backendError"}));
        reply.hold = true;
        return reply;
    }
    if (!script_.empty()) {
        StandinAnswer answer = std::move(script_.front());
        script_.pop_front();
        return Reply::of(std::move(answer));
    }
    if (auto refused = authorize(request)) {
        return Reply::of(std::move(*refused));
    }

    const std::string filesPrefix = "/drive/v3/files/";
    const std::string linkPrefix = "/export-link/";
    // Pointers are used so that the comparison with &linkPrefix below tells which prefix matched.
    for (const std::string* prefix : {&filesPrefix, &linkPrefix}) {
        if (request.path.rfind(*prefix, 0) != 0) {
            continue;
        }
        const std::string rest = request.path.substr(prefix->size());
        const std::size_t slash = rest.find('/');
        // Cut at the slash first and decoded afterwards: "a%2Fb/export" gives the id "a/b" and
        // leaves "/export" for drive().
        const std::string id = percentDecoded(rest.substr(0, slash));
        const auto file = files_.find(id);
        if (file == files_.end()) {
            return Reply::of(
                StandinAnswer::googleError(404, "File not found: " + id + ".", {"notFound"}));
        }
        if (prefix == &linkPrefix) {
            const std::string mime = request.query("mimeType").value_or("");
            const auto exported = file->second->exports.find(mime);
            if (exported == file->second->exports.end()) {
                return Reply::of(StandinAnswer::googleError(404, "Not Found", {"notFound"}));
            }
            return Reply::streaming(file->second, exported->second, mime);
        }
        // The view points into the local `rest`, which outlives the call; the returned Reply keeps
        // no part of it.
        return drive(request, file->second,
                     slash == std::string::npos ? std::string_view() : std::string_view(rest).substr(slash));
    }
    for (const Route& route : routes_) {
        if (auto answer = route(request)) {
            return Reply::of(std::move(*answer));
        }
    }
    return Reply::of(StandinAnswer::googleError(404, "Not Found", {"notFound"}));
}

// mutex_ held.
GoogleStandin::Reply GoogleStandin::drive(const StandinRequest& request,
                                          const std::shared_ptr<const StandinFile>& held,
                                          std::string_view rest) {
    const StandinFile& file = *held;
    const bool native = isGoogleNative(file.mimeType);
    auto refuse = [](int status, std::string_view message, std::string reason) {
        return Reply::of(StandinAnswer::googleError(status, message, {std::move(reason)}));
    };
    // The checks run from the file to the request: a stored file gets 403 whatever type was asked
    // for, and an unsupported or missing type on a Google document gets 400.
    if (rest == "/export") {
        if (!native) {
            return refuse(403, "Export only supports Docs Editors files.", "fileNotExportable");
        }
        if (file.exportTooLarge) {
            return refuse(403, "This file is too large to be exported.", "exportSizeLimitExceeded");
        }
        const std::string mime = request.query("mimeType").value_or("");
        const auto exported = file.exports.find(mime);
        if (exported == file.exports.end()) {
            return refuse(400, "The requested conversion is not supported.", "badRequest");
        }
        return Reply::streaming(held, exported->second, mime);
    }
    if (!rest.empty()) {
        return refuse(404, "Not Found", "notFound");
    }
    if (request.query("alt") == std::optional<std::string>("media")) {
        if (native) {
            return refuse(403,
                          "Only files with binary content can be downloaded. Use Export with "
                          "Docs Editors files.",
                          "fileNotDownloadable");
        }
        // The id is encoded here and decoded by the "/download/" branch of handle(), so ids with
        // slashes survive the trip.
        if (file.mediaOnContentOrigin) {
            StandinAnswer moved;
            moved.status = 302;
            moved.contentType = "text/html; charset=UTF-8";
            moved.body = "<html><body>Moved</body></html>";
            moved.headers.emplace_back("Location",
                                       contentOrigin() + "/download/" + percentEncoded(file.id));
            // Cookies ignore ports: a client that kept this one would send it to the other origin.
            moved.headers.emplace_back("Set-Cookie", "NID=standin; Path=/");
            return Reply::of(std::move(moved));
        }
        return Reply::streaming(held, file.content, file.mimeType);
    }

    // Metadata, limited by the field mask.
    std::vector<std::string> fields{"kind", "id", "name", "mimeType"};
    // The names above apply when no mask is sent; a mask replaces them. Masks are flat here: names
    // are split at commas and compared whole, so a nested one such as "owners(name)" is an unknown
    // field.
    if (auto mask = request.query("fields")) {
        fields.clear();
        std::string_view list = *mask;
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            fields.emplace_back(list.substr(0, comma));
            if (comma == std::string_view::npos) {
                break;
            }
            list.remove_prefix(comma + 1);
        }
    }
    nlohmann::json answer = nlohmann::json::object();
    for (const std::string& field : fields) {
        if (field == "kind") {
            answer["kind"] = "drive#file";
        } else if (field == "id") {
            answer["id"] = file.id;
        } else if (field == "name") {
            answer["name"] = file.name;
        } else if (field == "mimeType") {
            answer["mimeType"] = file.mimeType;
        } else if (field == "size") {
            // Drive reports no size for its own documents, and sends sizes as text.
            if (!native && file.reportSize) {
                answer["size"] = std::to_string(file.content.size());
            }
        } else if (field == "exportLinks") {
            if (native) {
                nlohmann::json links = nlohmann::json::object();
                const std::string origin =
                    file.exportLinksOnContentOrigin ? contentOrigin() : apiOrigin();
                for (const auto& [mime, bytes] : file.exports) {
                    // Leaves out the link alone; the bytes can still be fetched through "/export".
                    if (!file.withoutExportLink.count(mime)) {
                        links[mime] = origin + "/export-link/" + percentEncoded(file.id) +
                                      "?mimeType=" + percentEncoded(mime);
                    }
                }
                answer["exportLinks"] = links;
            }
        } else {
            // One unknown name refuses the whole request, so a misspelt mask shows up at once
            // instead of as a missing member.
            return refuse(400, "Invalid field selection " + field, "invalidParameter");
        }
    }
    return Reply::of(json(answer));
}

}  // namespace dorediz::tools
