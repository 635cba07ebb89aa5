#pragma once

// Facts about this machine and this installation for failure reports and diagnostics: short
// words meant for people reading reports. Every reader degrades to a fixed word ("unknown")
// instead of failing.

#include <nlohmann/json.hpp>

#include "dorediz/Telemetry/TelemetryProperties.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dorediz {

struct SecurityProducts {
    std::vector<std::string> products;  // sorted, each once
    std::string scan;                   // "ok", "partial" or "apps_only"
};

class DiagnosticsEnvironment {
  public:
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

    // Computed once per run, on first use, under a once-guard.
    static const std::string& osBuild();          // the kernel release
    static const std::string& macModel();         // the DMI product name, or "unknown"
    static const std::string& installClass();     // "applications" or "other"
    static const std::string& hostQuarantined();  // "yes", "no" or "unknown"
    static const std::string& cefVersion();       // the overlay's browser version, or "unknown"

    // This machine's load now (not cached).
    static MacLoad macLoad();

    // Exactly "os_build", "install_class", "host_quarantined" and "cef_version".
    static nlohmann::json context();
    // The known security and device-management agents running now, by process name.
    static SecurityProducts securityProducts();

    // The readers behind them, with their inputs named.
    static std::string readOsBuild();
    // "applications" for an executable under /usr/, /opt/ or `home`/.local/.
    static std::string classifyInstall(const std::filesystem::path& executable,
                                       const std::filesystem::path& home);
    // Whether `file` carries the download-origin attribute browsers set ("user.xdg.origin.url").
    static std::string quarantineOf(const std::filesystem::path& file);
    // The first line `chromium --version` prints, cut to 32 characters, within 2 s.
    static std::string readCefVersion(const std::optional<std::string>& chromium);
    // The readers of the load, each over a root folder holding "proc" and "sys" ("/" for this
    // machine), so a test gives them a tree of files.
    static std::string readMacModel(const std::filesystem::path& root);
    // "MemTotal" of /proc/meminfo in binary gigabytes, rounded halves away; 0 when unreadable.
    static std::int64_t readMemoryGB(const std::filesystem::path& root);
    // Space free for the user on the volume of `folder` in decimal gigabytes, truncated.
    static std::optional<std::int64_t> readFreeDiskGB(const std::filesystem::path& folder);
    // "some avg10" of /proc/pressure/memory: below 10 "normal", below 40 "warn", else
    // "critical"; "unknown" without pressure stall information.
    static std::string readMemoryPressure(const std::filesystem::path& root);
    // Over /sys/class/thermal: "critical" past a critical or hot trip point, "serious" past a
    // passive one, "fair" within 5 °C of a passive one, else "nominal"; "unknown" without zones.
    static std::string readThermal(const std::filesystem::path& root);
    static MacLoad readMacLoad(const std::filesystem::path& root, const std::filesystem::path& home);
    // Every process of `procRoot` by its name and the base name of its first argument.
    static SecurityProducts scanSecurityProducts(const std::filesystem::path& procRoot);
};

}  // namespace dorediz
