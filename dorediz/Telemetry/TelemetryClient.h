#pragma once

// What the app configures and calls on the analytics client: start-up, the properties sent
// with every event, launch bookkeeping, the reporting rule, the person and the "internal" flag,
// overlay host crashes, the bounded flush before exit and the onboarding step visit counter.
// The app owns one; its state lives as long as the process.

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "dorediz/Telemetry/AnalyticsClient.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "dorediz/Telemetry/UpdateRelaunch.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::platform {
class Defaults;
}

namespace dorediz::Telemetry {

class TelemetryClient {
  public:
    struct Environment {
        platform::Defaults* defaults = nullptr;  // required
        platform::Clock* clock = nullptr;        // default the system clock
        // Token, host and storage of the analytics client; start() sets the rest.
        AnalyticsConfig analytics;
        std::string channel = "release";
        // The build's version texts; default the project version and commit ("0" when missing).
        std::optional<std::string> appVersion;
        std::optional<std::string> appBuild;
        std::filesystem::path root = "/";  // where /etc is read for the system version
        std::function<bool()> openAtLogin;  // default false
        std::function<std::optional<UpdateRelaunch>()> relaunchRecord;  // default atLaunch
        std::function<std::optional<std::string>()> cameraVersion;     // default InstalledCamera
    };

    static constexpr const char* firstLaunchKey = "telemetry.firstLaunchAt";
    static constexpr const char* lastVersionKey = "telemetry.lastVersion";
    static constexpr const char* internalKey = "telemetry.internal";
    static constexpr const char* stepVisitsKey = "telemetry.stepVisits";
    static constexpr const char* debugVariable = "DOREDIZ_ANALYTICS_DEBUG";

    explicit TelemetryClient(Environment environment);
    ~TelemetryClient();

    // Once per process, first in the model's start step.
    void start();
    bool started() const { return started_.load(); }

    // The reporting rule: handed to the client only once started, dropped before.
    void report(const Event& event);
    void report(const std::string& name, const nlohmann::json& properties);

    platform::Clock::WallTime launchedAt();
    platform::Clock::WallTime firstLaunchAt();
    const std::string& appVersion() const { return appVersion_; }
    const std::string& appBuild() const { return appBuild_; }
    const std::string& osVersion() const { return osVersion_; }

    bool sentInternal() const;
    void setInternal(bool internal);
    void identify(const std::string& uid, const std::optional<std::string>& email, bool internal);
    void resetIdentity();
    void flush();
    nlohmann::json devicePersonProperties() const;

    static bool isOrphanHelperCrash(const nlohmann::json& record);
    void captureHostCrash(const nlohmann::json& record);

    std::optional<int> queuedEventFiles() const;
    // Lets the client send its queue before the app exits: once the events reported so far are
    // on disk, a flush at most every 0.25 s, looked at every 0.05 s on the clock, until nothing
    // is queued or `timeout` has passed.
    // Main thread; ends early when the client goes.
    platform::Task<void> flushBeforeExit(platform::Clock::Duration timeout);
    int nextStepVisit(const std::string& step);

    // The client once started; none before.
    AnalyticsClient* analytics() const { return analytics_; }
    const AnalyticsConfig& lastConfig() const { return config_; }

    // "major.minor.patch" from <root>/etc/debian_version, else VERSION_ID of os-release.
    static std::string readOsVersion(const std::filesystem::path& root);

  private:
    Environment env_;
    platform::Clock& clock_;
    std::string appVersion_;
    std::string appBuild_;
    std::string osVersion_;
    std::optional<platform::Clock::WallTime> launchedAt_;
    std::atomic<bool> started_{false};
    AnalyticsConfig config_;
    AnalyticsClient* analytics_ = nullptr;
    // Last: the flush before exit stops looking once the client is gone.
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::Telemetry
