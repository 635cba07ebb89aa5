#include "dorediz/Telemetry/DiagnosticsEnvironment.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/xattr.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <string_view>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/browser/ChromiumCommandLine.h"
#include "platform/system/ChildProcess.h"
#include "platform/system/Folders.h"

namespace dorediz {

namespace {

struct Product {
    const char* name;
    std::vector<const char*> processes;
};

// The agents by the names their processes run under, in report order. Linux has no bundle
// identifiers, so the process names alone tell them.
const std::vector<Product>& productTable() {
    static const std::vector<Product> table = {
        {"crowdstrike", {"falcond", "falcon-sensor"}},
        {"sentinelone", {"sentineld", "sentinel-helper"}},
        {"jamf", {"jamf", "JamfDaemon", "JamfProtect"}},
        {"kandji", {"kandji-daemon", "kandji-agent"}},
        {"defender", {"wdavdaemon", "wdavdaemon_enterprise"}},
        {"sophos", {"SophosScanD", "SophosServiceManager"}},
        {"cisco_secure_endpoint", {"ampdaemon"}},
        {"carbon_black", {"CbDefense", "repmgr"}},
        {"intune", {"IntuneMdmAgent", "IntuneMdmDaemon"}},
        {"mosyle", {"MosyleMDM"}},
        {"addigy", {"go-agent", "addigy"}},
        {"fleet", {"orbit", "fleet-desktop", "osqueryd"}},
        {"santa", {"santad", "santasyncservice"}},
        {"cortex_xdr", {"cortex-xdr", "cyserver"}},
        {"cylance", {"CylanceSvc"}},
        {"huntress", {"HuntressAgent"}},
    };
    return table;
}

// At most `limit` bytes of a small system file; none when it cannot be opened or read.
std::optional<std::string> readSmall(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string content(limit, '\0');
    file.read(content.data(), static_cast<std::streamsize>(limit));
    if (file.bad()) {
        return std::nullopt;
    }
    content.resize(static_cast<std::size_t>(file.gcount()));
    return content;
}

bool isProcessId(std::string_view name) {
    if (name.empty() || name.size() > 10) {
        return false;
    }
    for (const char c : name) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return name != "0";
}

std::string trimmedLine(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    return std::string(text::trimmed(text));
}

// The leading integer of `text` (after blanks), if any.
std::optional<std::int64_t> leadingInteger(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

std::filesystem::path ownExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace

std::string DiagnosticsEnvironment::readOsBuild() {
    utsname names {};
    if (::uname(&names) != 0 || names.release[0] == '\0') {
        return "unknown";
    }
    return names.release;
}

std::string DiagnosticsEnvironment::classifyInstall(const std::filesystem::path& executable,
                                                    const std::filesystem::path& home) {
    const std::string path = executable.lexically_normal().string();
    const std::string local = (home / ".local").lexically_normal().string() + "/";
    if (path.starts_with("/usr/") || path.starts_with("/opt/") ||
        (!home.empty() && path.starts_with(local))) {
        return "applications";
    }
    return "other";
}

std::string DiagnosticsEnvironment::quarantineOf(const std::filesystem::path& file) {
    if (::lgetxattr(file.c_str(), "user.xdg.origin.url", nullptr, 0) >= 0) {
        return "yes";
    }
    return errno == ENODATA ? "no" : "unknown";
}

std::string DiagnosticsEnvironment::readCefVersion(const std::optional<std::string>& chromium) {
    if (!chromium) {
        return "unknown";
    }
    platform::ChildProcess::Options options;
    options.timeLimit = std::chrono::milliseconds(2000);
    options.maxOutputBytes = 4096;
    const auto result = platform::ChildProcess::run({*chromium, "--version"}, options);
    if (!result.exitedCleanly()) {
        return "unknown";
    }
    std::string_view output(result.output);
    output = output.substr(0, output.find('\n'));
    const std::string line = text::repairUtf8(text::trimmed(output));
    if (line.empty()) {
        return "unknown";
    }
    return std::string(text::prefixCharacters(line, 32));
}

std::string DiagnosticsEnvironment::readMacModel(const std::filesystem::path& root) {
    const auto product = readSmall(root / "sys/class/dmi/id/product_name", 256);
    const std::string model = product ? text::repairUtf8(trimmedLine(*product)) : std::string();
    return model.empty() ? "unknown" : model;
}

std::int64_t DiagnosticsEnvironment::readMemoryGB(const std::filesystem::path& root) {
    const auto info = readSmall(root / "proc/meminfo", 16384);
    if (!info) {
        return 0;
    }
    const auto at = info->find("MemTotal:");
    if (at == std::string::npos) {
        return 0;
    }
    const auto kibibytes = leadingInteger(std::string_view(*info).substr(at + 9));
    if (!kibibytes || *kibibytes < 0) {
        return 0;
    }
    return static_cast<std::int64_t>(std::round(static_cast<double>(*kibibytes) / (1024.0 * 1024.0)));
}

std::optional<std::int64_t> DiagnosticsEnvironment::readFreeDiskGB(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (folder.empty() || ::statvfs(folder.c_str(), &disk) != 0) {
        return std::nullopt;
    }
    const double bytes = static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize);
    return static_cast<std::int64_t>(bytes / 1e9);
}

std::string DiagnosticsEnvironment::readMemoryPressure(const std::filesystem::path& root) {
    const auto text = readSmall(root / "proc/pressure/memory", 4096);
    if (!text) {
        return "unknown";
    }
    const std::string_view view(*text);
    const auto line = view.find("some ");
    const auto at = view.find("avg10=", line == std::string_view::npos ? 0 : line);
    if (line == std::string_view::npos || at == std::string_view::npos) {
        return "unknown";
    }
    double share = 0;
    const auto* begin = view.data() + at + 6;
    const auto [end, error] = std::from_chars(begin, view.data() + view.size(), share);
    if (error != std::errc() || end == begin) {
        return "unknown";
    }
    return share < 10 ? "normal" : share < 40 ? "warn" : "critical";
}

std::string DiagnosticsEnvironment::readThermal(const std::filesystem::path& root) {
    const auto thermal = root / "sys/class/thermal";
    std::error_code error;
    std::filesystem::directory_iterator zones(thermal, error);
    if (error) {
        return "unknown";
    }
    int zoneCount = 0;
    int worst = 0;  // 0 nominal, 1 fair, 2 serious, 3 critical
    for (const auto& zone : zones) {
        if (!zone.path().filename().string().starts_with("thermal_zone")) {
            continue;
        }
        const auto tempText = readSmall(zone.path() / "temp", 64);
        const auto temp = tempText ? leadingInteger(*tempText) : std::nullopt;
        if (!temp) {
            continue;
        }
        ++zoneCount;
        // Trip points are numbered from 0; a zone has a handful at most.
        for (int trip = 0; trip < 64; ++trip) {
            const auto prefix = zone.path() / ("trip_point_" + std::to_string(trip));
            const auto typeText = readSmall(prefix.string() + "_type", 64);
            const auto tripText = readSmall(prefix.string() + "_temp", 64);
            if (!typeText || !tripText) {
                break;
            }
            const auto limit = leadingInteger(*tripText);
            if (!limit) {
                continue;
            }
            const std::string type = trimmedLine(*typeText);
            if ((type == "critical" || type == "hot") && *temp >= *limit) {
                worst = std::max(worst, 3);
            } else if (type == "passive" && *temp >= *limit) {
                worst = std::max(worst, 2);
            } else if (type == "passive" && *temp >= *limit - 5000) {
                worst = std::max(worst, 1);
            }
        }
    }
    if (zoneCount == 0) {
        return "unknown";
    }
    static constexpr const char* words[] = {"nominal", "fair", "serious", "critical"};
    return words[worst];
}

DiagnosticsEnvironment::MacLoad DiagnosticsEnvironment::readMacLoad(const std::filesystem::path& root,
                                                                    const std::filesystem::path& home) {
    MacLoad load;
    load.model = readMacModel(root);
    load.memoryGB = readMemoryGB(root);
    load.freeDiskGB = readFreeDiskGB(home);
    load.memoryPressure = readMemoryPressure(root);
    load.thermal = readThermal(root);
    return load;
}

SecurityProducts DiagnosticsEnvironment::scanSecurityProducts(
    const std::filesystem::path& procRoot) {
    DIR* listing = ::opendir(procRoot.c_str());
    if (listing == nullptr) {
        return {{}, "apps_only"};
    }
    std::set<std::string> names;
    std::size_t unreadable = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isProcessId(entry->d_name)) {
            continue;
        }
        const auto folder = procRoot / entry->d_name;
        // A process that ended since the listing has no name left to read.
        const auto comm = readSmall(folder / "comm", 256);
        if (!comm) {
            ++unreadable;
            continue;
        }
        const std::string_view name(*comm);
        names.insert(text::repairUtf8(name.substr(0, name.find('\n'))));
        // The kernel keeps 15 bytes of a name; the first argument has the whole of it.
        if (const auto arguments = readSmall(folder / "cmdline", 4096)) {
            std::string_view first(*arguments);
            first = first.substr(0, first.find('\0'));
            if (const auto slash = first.rfind('/'); slash != std::string_view::npos) {
                first.remove_prefix(slash + 1);
            }
            if (!first.empty()) {
                names.insert(text::repairUtf8(first));
            }
        }
    }
    ::closedir(listing);

    std::set<std::string> found;
    for (const auto& product : productTable()) {
        for (const char* process : product.processes) {
            if (names.contains(process)) {
                found.insert(product.name);
                break;
            }
        }
    }
    return {{found.begin(), found.end()}, unreadable > 0 ? "partial" : "ok"};
}

const std::string& DiagnosticsEnvironment::osBuild() {
    static const std::string value = readOsBuild();
    return value;
}

const std::string& DiagnosticsEnvironment::macModel() {
    static const std::string value = readMacModel("/");
    return value;
}

DiagnosticsEnvironment::MacLoad DiagnosticsEnvironment::macLoad() {
    MacLoad load = readMacLoad("/", platform::Folders::home());
    load.model = macModel();
    return load;
}

const std::string& DiagnosticsEnvironment::installClass() {
    static const std::string value = classifyInstall(ownExecutable(), platform::Folders::home());
    return value;
}

const std::string& DiagnosticsEnvironment::hostQuarantined() {
    // The overlay host the app starts lies beside the app's own executable.
    static const std::string value = quarantineOf(ownExecutable().parent_path() / "dorediz-overlay");
    return value;
}

const std::string& DiagnosticsEnvironment::cefVersion() {
    static const std::string value = readCefVersion(platform::ChromiumCommandLine::locate());
    return value;
}

nlohmann::json DiagnosticsEnvironment::context() {
    return {{"os_build", osBuild()},
            {"install_class", installClass()},
            {"host_quarantined", hostQuarantined()},
            {"cef_version", cefVersion()}};
}

SecurityProducts DiagnosticsEnvironment::securityProducts() {
    return scanSecurityProducts("/proc");
}

Telemetry::Properties DiagnosticsEnvironment::MacLoad::properties() const {
    Telemetry::Properties p;
    p.add("mac_model", model);
    p.add("memory_gb", memoryGB);
    p.add("memory_pressure", memoryPressure);
    p.add("thermal", thermal);
    p.addIf("free_disk_gb", freeDiskGB);
    return p;
}

}  // namespace dorediz
