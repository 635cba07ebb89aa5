#include "dorediz/Model/AnalyticsTelemetry.h"

#include <cstdlib>

#ifndef DOREDIZ_ANALYTICS_TOKEN
#define DOREDIZ_ANALYTICS_TOKEN "dzk_00000000000000000000000000000000000000000000"
#endif

namespace dorediz::model {

const char* AnalyticsTelemetry::projectToken() {
    // A test points the client at a stand-in with a token of its own.
    const char* named = std::getenv("DOREDIZ_ANALYTICS_TOKEN");
    return named && *named ? named : DOREDIZ_ANALYTICS_TOKEN;
}

AnalyticsTelemetry::AnalyticsTelemetry(::dorediz::Telemetry::TelemetryClient::Environment environment)
    : client_(std::move(environment)) {}

void AnalyticsTelemetry::send(const std::string& name, const Properties& properties) {
    client_.report(name, properties);
}

bool AnalyticsTelemetry::isOrphanHelperCrash(const Properties& map) const {
    return ::dorediz::Telemetry::TelemetryClient::isOrphanHelperCrash(map);
}

void AnalyticsTelemetry::captureHostCrash(const Properties& map) { client_.captureHostCrash(map); }

void AnalyticsTelemetry::identify(const std::string& uid, const std::optional<std::string>& email, bool internal) {
    client_.identify(uid, email, internal);
}

}  // namespace dorediz::model
