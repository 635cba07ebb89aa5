#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dorediz/Telemetry/TelemetryProperties.h"

namespace dorediz::DiagnosticsEnvironment {

// The machine's load at one moment, as health events carry it.
struct MacLoad {
    std::string model;
    std::int64_t memoryGB = 0;
    std::optional<std::int64_t> freeDiskGB;  // none when unknown
    std::string memoryPressure = "unknown";
    std::string thermal = "unknown";

    // "mac_model", "memory_gb", "memory_pressure", "thermal", then "free_disk_gb" when known.
    Telemetry::Properties properties() const;
    bool operator==(const MacLoad&) const = default;
};

}  // namespace dorediz::DiagnosticsEnvironment
