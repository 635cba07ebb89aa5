#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tools/google-standin/TestAuthority.h"

namespace dorediz::tools {

// One request as a stand-in origin received it.
struct StandinRequest {
    std::string origin;  // "api" or "content"
    std::string line;    // the raw request line: method, target as sent, version
    std::string method;
    std::string target;  // path and query exactly as sent
    std::string path;    // the target's path, still percent-encoded
    std::vector<std::pair<std::string, std::string>> headers;

    std::optional<std::string> header(std::string_view name) const;
    // The query item `name`, percent-decoded ("+" stays "+").
    std::optional<std::string> query(std::string_view name) const;
};

// An answer a route or a script gives.
struct StandinAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=UTF-8";
    std::vector<std::pair<std::string, std::string>> headers;
    // Runs on the server thread outside the stand-in's lock, just before the answer is
    // written, and may change it: where a route waits, counts or decides late.
    std::function<void(StandinAnswer&)> beforeWrite;

    // Google's error body: {"error": {"code", "message", "errors": [{"reason", ...}]}}.
    static StandinAnswer googleError(int status, std::string_view message,
                                     std::vector<std::string> reasons);
};

// A Drive file the stand-in holds.
struct StandinFile {
    std::string id;
    std::string name;
    std::string mimeType;
    std::string content;                        // the stored bytes (not for Google documents)
    std::map<std::string, std::string> exports;  // MIME type → exported bytes
    bool reportSize = true;                     // metadata carries "size" (stored files)
    bool exportTooLarge = false;                // export answers 403 exportSizeLimitExceeded
    std::set<std::string> withoutExportLink;    // MIME types missing from exportLinks
    bool exportLinksOnContentOrigin = false;    // export links name the other origin
    bool mediaOnContentOrigin = false;          // alt=media redirects to the other origin
    bool chunked = false;                       // body without Content-Length
    std::size_t chunk = 0;                      // bytes per write; 0: at once
    std::chrono::milliseconds pause{0};         // between chunks (real time)
    bool stepped = false;                       // each chunk waits for step()
};

// Google's REST services over HTTPS on 127.0.0.1, stateful, in Google's wire formats: Drive v3
// files (metadata with field masks, media, export, export links), bearer tokens that can
// expire (401), a per-token request budget (429, or 403 "userRateLimitExceeded"), scripted
// answers and held requests. A second origin serves content URLs. Both use a certificate of
// a fresh test authority. Every request line is recorded as it arrived.
class GoogleStandin {
  public:
    // Answers a request, or nothing to let the next route try. Called on server threads.
    using Route = std::function<std::optional<StandinAnswer>(const StandinRequest&)>;

    // The API origin on `apiPort` (any free one for 0), both serving with the authority of
    // `authority` (a TestAuthority::serverPEM(); empty makes one).
    explicit GoogleStandin(int apiPort = 0, const std::string& authority = {});
    ~GoogleStandin();
    GoogleStandin(const GoogleStandin&) = delete;
    GoogleStandin& operator=(const GoogleStandin&) = delete;

    // "https://127.0.0.1:PORT".
    std::string apiOrigin() const;
    std::string contentOrigin() const;
    const std::string& caPEM() const { return authority_.caPEM(); }

    void addFile(StandinFile file);
    void addToken(std::string token);
    void expireToken(const std::string& token);
    // After `requests` more requests with `token`, every one is refused with `status`
    // (429, or 403 with the reason "userRateLimitExceeded").
    void setBudget(const std::string& token, int requests, int status = 429);
    // The next API requests get these answers, in order, before any route.
    void script(std::vector<StandinAnswer> answers);
    // The next API request waits, without answering, until release().
    void holdNext();
    void release();
    // Lets one chunk of a stepped body go.
    void step();
    // Routes tried after the Drive routes, for the other services.
    void route(Route route);

    std::vector<StandinRequest> requests() const;
    std::vector<std::string> requestLines() const;
    std::size_t requestCount() const;
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Body bytes written for the last answer that streamed a file.
    std::size_t lastBodyBytesSent() const;

  private:
    struct Server;
    struct Reply;
    Reply handle(const StandinRequest& request);
    Reply drive(const StandinRequest& request, const std::shared_ptr<const StandinFile>& file,
                std::string_view rest);
    std::optional<StandinAnswer> authorize(const StandinRequest& request);
    bool waitForRelease();
    bool waitForStep();

    TestAuthority authority_;
    std::unique_ptr<Server> api_;
    std::unique_ptr<Server> content_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<const StandinFile>> files_;
    std::set<std::string> tokens_;
    std::set<std::string> expired_;
    struct Budget {
        int remaining = 0;
        int status = 429;
    };
    std::map<std::string, Budget> budgets_;
    std::deque<StandinAnswer> script_;
    std::vector<Route> routes_;
    std::vector<StandinRequest> requests_;
    int holds_ = 0;
    std::size_t steps_ = 0;
    std::size_t sent_ = 0;
    bool released_ = false;
    bool stopping_ = false;
};

}  // namespace dorediz::tools
