#include "dorediz/Telemetry/DiagnosticsEnvironment.h"

#include <dirent.h>
#include <sys/utsname.h>
#include <sys/xattr.h>

#include <cerrno>
#include <chrono>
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
