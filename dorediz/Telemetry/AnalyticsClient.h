#pragma once

// The analytics client: events queued on disk, one file each, and sent in batches to the
// analytics service's ingestion endpoint. Every event carries a UUID, so a batch sent again
// after a lost answer is counted once by the service.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dorediz::platform {
class Clock;
}

namespace dorediz::Telemetry {

struct AnalyticsConfig {
    std::string projectToken;
    std::string host;  // the ingestion endpoint's absolute address
    bool captureApplicationLifecycleEvents = true;
    bool captureScreenViews = true;
    bool preloadFeatureFlags = true;
    bool sendFeatureFlagEvents = true;
    std::string personProfiles = "always";  // or "identified_only"
    bool debug = false;
    struct ErrorTracking {
        bool autoCapture = false;
        std::vector<std::string> inAppModules;
    } errorTracking;
    // $XDG_DATA_HOME/com.revudizer.dorediz when empty; the queue is <root>/<token>/queue.
    std::filesystem::path storageRoot;
    // Extra authorities trusted for the ingestion host (the tests' stand-in).
    std::string extraCaPEM;
    std::size_t batchSize = 50;
    platform::Clock* clock = nullptr;  // back-off timers; default the system clock
};

class AnalyticsClient {
  public:
    explicit AnalyticsClient(AnalyticsConfig config);
    ~AnalyticsClient();
    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    // The process's client once setUp() has run; none before.
    static AnalyticsClient* shared();
    static AnalyticsClient& setUp(AnalyticsConfig config);
    // Tests: ends the shared client (its queue stays on disk).
    static void tearDownShared();

    const AnalyticsConfig& config() const { return config_; }
    std::filesystem::path queueFolder() const { return queueFolder_; }

    void registerSuperProperties(const nlohmann::json& properties);
    // Builds the event and hands it to the queue writer; the file is written off the caller's
    // thread.
    void capture(const std::string& event, const nlohmann::json& properties,
                 const std::optional<nlohmann::json>& personProperties = std::nullopt);
    void identify(const std::string& distinctId, const nlohmann::json& personProperties);
    void reset();
    // Asks the sender to send what is queued; returns at once.
    void flush();
    void captureError(const std::string& domain, int code, const std::string& description,
                      const nlohmann::json& properties);
    std::string distinctId() const;

    // Waits until every event handed over so far is on disk (tests, benchmarks, exit).
    void waitForWrites();
    // Runs `done` on the writer once every event handed over so far is on disk, without
    // waiting for it here (at once, here, when the writer has stopped). `done` must be quick.
    void afterWrites(std::function<void()> done);
    // Waits until every flush asked for so far has been tried (tests, benchmarks).
    void waitForSends();
    // Runs `done` on the sender once every flush asked for so far has been tried, without
    // waiting for it here (at once, here, when the sender has stopped). `done` must be quick.
    void afterSends(std::function<void()> done);
    // Sends every queued batch now, on the caller's thread; false when a batch is kept for a
    // later retry. Used by the sender and by tests.
    bool sendQueued();

  private:
    struct Impl;
    void enqueue(nlohmann::json event);
    void sendWithRetry();

    AnalyticsConfig config_;
    std::filesystem::path queueFolder_;
    mutable std::mutex mutex_;
    nlohmann::json superProperties_ = nlohmann::json::object();
    std::string distinctId_;
    bool identified_ = false;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::Telemetry
