/*
 * Works out the build and system versions and joins them into the path of the compilation marker.
 * The system text comes from /etc/os-release and uname, and compiledMarkerFor() reduces it to
 * characters that suit a file name. compiledMarker() keeps its first result for the life of the
 * process.
 */
#include "camera-extension/Extension/CameraConstants.h"

#include <sys/utsname.h>

#include <cctype>
#include <fstream>

#include "platform/system/Folders.h"

#ifndef DOREDIZ_BUILD_VERSION
#define DOREDIZ_BUILD_VERSION "0"
#endif

namespace dorediz::camera {

namespace {

// A value of /etc/os-release, quotes taken off.
std::string osReleaseValue(std::string_view key) {
    std::ifstream file("/etc/os-release");
    std::string line;
    while (std::getline(file, line)) {
        // The "=" must follow the key directly, so "VERSION" does not match a VERSION_ID line. The
        // size check comes first and keeps line[key.size()] in range. VERSION_ID="12" gives 12.
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
            line[key.size()] == '=') {
            std::string value = line.substr(key.size() + 1);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    // Reached when the file cannot be opened or lacks the key; systemVersion() then leaves that
    // part out.
    return {};
}

}  // namespace

std::string_view CameraConstants::buildVersion() {
    // Static, so the returned view stays valid after the call.
    static const std::string version = *DOREDIZ_BUILD_VERSION ? DOREDIZ_BUILD_VERSION : "0";
    return version;
}

std::string CameraConstants::systemVersion() {
    std::string text = osReleaseValue("NAME");
    const std::string versionID = osReleaseValue("VERSION_ID");
    if (!versionID.empty()) {
        text += (text.empty() ? "" : " ") + versionID;
    }
    utsname names{};
    if (::uname(&names) == 0) {
        text += (text.empty() ? "" : " ") + std::string(names.sysname) + " " + names.release;
    }
    return text;
}

std::optional<std::filesystem::path> compiledMarkerFor(std::string_view version,
                                                       std::string_view system,
                                                       const std::filesystem::path& caches) {
    if (caches.empty()) {
        return std::nullopt;
    }
    std::string kept;
    // "Debian 12 Linux 6.1.0" becomes "Debian12Linux6.1.0", so version 1.2 gives the name
    // "1.2-Debian12Linux6.1.0". The cast is needed because isalnum is undefined for negative char
    // values.
    for (char c : system) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.') {
            kept += c;
        }
    }
    const std::string name = std::string(version.empty() ? "0" : version) + "-" + kept;
    return caches / "dorediz-compiled" / name;
}

const std::optional<std::filesystem::path>& compiledMarker() {
    static const std::optional<std::filesystem::path> marker =
        compiledMarkerFor(CameraConstants::buildVersion(), CameraConstants::systemVersion(),
                          platform::Folders::caches());
    return marker;
}

}  // namespace dorediz::camera
