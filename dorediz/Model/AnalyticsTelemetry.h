#pragma once

// The model's telemetry service over the analytics client: the launch bookkeeping, the
// reporting rule, the person, and the flush the quit waits on.

#include <memory>

#include "dorediz/Model/Services.h"
#include "dorediz/Telemetry/TelemetryClient.h"

namespace dorediz::model {

class AnalyticsTelemetry final : public Telemetry {
  public:
    // The build's project token ("DOREDIZ_ANALYTICS_TOKEN"), or the variable of that name.
    static const char* projectToken();

    explicit AnalyticsTelemetry(::dorediz::Telemetry::TelemetryClient::Environment environment);

    bool started() const override { return client_.started(); }
    void send(const std::string& name, const Properties& properties) override;
    bool isOrphanHelperCrash(const Properties& map) const override;
    void captureHostCrash(const Properties& map) override;
    void identify(const std::string& uid, const std::optional<std::string>& email, bool internal) override;
    void setInternal(bool internal) override { client_.setInternal(internal); }
    bool sentInternal() const override { return client_.sentInternal(); }
    int nextStepVisit(const std::string& step) override { return client_.nextStepVisit(step); }
    void resetIdentity() override { client_.resetIdentity(); }
    void flush() override { client_.flush(); }
    void start() override { client_.start(); }
    platform::Task<void> flushBeforeExit(platform::Clock::Duration limit) override {
        return client_.flushBeforeExit(limit);
    }
    std::optional<platform::Clock::WallTime> launchedAt() const override { return client_.launchedAt(); }
    std::optional<platform::Clock::WallTime> firstLaunchAt() const override { return client_.firstLaunchAt(); }
    std::string appVersion() const override { return client_.appVersion(); }
    std::string appBuild() const override { return client_.appBuild(); }
    std::string osVersion() const override { return client_.osVersion(); }

    ::dorediz::Telemetry::TelemetryClient& client() { return client_; }

  private:
    // launchedAt and firstLaunchAt fill themselves in on first read.
    mutable ::dorediz::Telemetry::TelemetryClient client_;
};

}  // namespace dorediz::model
