#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/google-standin/TestAuthority.h"

namespace dorediz::tools {

// The analytics ingestion endpoint over HTTPS on 127.0.0.1, with a test authority of its own:
//   POST /batch/ {"api_key": token, "batch": [event, …]}   200 {"status": 1}; 401 for another
//                                                          token, 400 for a body that is not one
//   GET  /__events   {"events": […], "identities": […], "errors": […], "attempts": N, "requests": M}
// Events are recorded once per "uuid", however often a batch comes again; "$identify" goes to
// "identities" and "$exception" to "errors". Every POST counts as a request, faults included;
// requests with the same "Dorediz-Send-Attempt" header (the network layer repeating one on a
// fresh connection) count as one attempt.
class AnalyticsStandin {
  public:
    enum class Fault {
        status500,
        status429,
        status400,
        dropBeforeAnswer,  // shut before the batch is read: nothing recorded
        dropAfterAnswer,   // recorded, then shut before the answer goes out
        delay,             // answered after `delay`
    };

    // On `port` (any free one for 0), serving with the authority of `authority` (a
    // TestAuthority::serverPEM(); empty makes one).
    static constexpr const char* defaultToken = "dzk_standin0token0standin0token0standin0token000";

    explicit AnalyticsStandin(std::string token = defaultToken, int port = 0, const std::string& authority = {});
    ~AnalyticsStandin();
    AnalyticsStandin(const AnalyticsStandin&) = delete;
    AnalyticsStandin& operator=(const AnalyticsStandin&) = delete;

    std::string origin() const;  // "https://127.0.0.1:PORT"
    int port() const;
    const std::string& caPEM() const { return authority_.caPEM(); }
    const std::string& token() const { return token_; }

    // The next POSTs get these faults, in order.
    void script(std::vector<Fault> faults);
    void setDelay(std::chrono::milliseconds delay);
    // Held shut: every POST is dropped unanswered until opened again.
    void holdShut(bool shut);

    nlohmann::json events() const;
    nlohmann::json identities() const;
    nlohmann::json errors() const;
    std::size_t attempts() const;
    // Called on a server thread after each attempt and each batch it records.
    void onChange(std::function<void()> changed);
    std::size_t requests() const;
    // Waits (real time, for the client's own threads) until `count` events of any kind were
    // recorded, at most `limit`; true when they were.
    bool waitForRecorded(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    bool waitForAttempts(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Everything recorded as /__events answers it.
    nlohmann::json snapshot() const;

  private:
    struct Server;
    struct Answer {
        int status = 200;
        std::string body;
        bool drop = false;
    };
    Answer handleBatch(const std::string& body, const std::string& attempt);
    void record(nlohmann::json batch);

    TestAuthority authority_;
    std::string token_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::function<void()> changedHook_;
    std::vector<Fault> script_;
    std::chrono::milliseconds delay_{0};
    bool shut_ = false;
    std::size_t requests_ = 0;
    std::set<std::string> attempts_;
    std::set<std::string> seen_;
    nlohmann::json events_ = nlohmann::json::array();
    nlohmann::json identities_ = nlohmann::json::array();
    nlohmann::json errors_ = nlohmann::json::array();
    std::unique_ptr<Server> server_;
};

}  // namespace dorediz::tools
