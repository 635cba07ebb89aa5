/*
 * Reads the camera service's JSON document from the resources folder and picks single texts out of
 * it. version() and build() each read the file again, so two calls may see different contents if
 * it is replaced in between.
 */
#include "dorediz/Telemetry/InstalledCamera.h"

#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"

namespace dorediz {

namespace {

std::filesystem::path document() { return platform::Folders::resources() / "camera-service.json"; }

}  // namespace

std::optional<nlohmann::json> InstalledCamera::infoAt(const std::filesystem::path& path) {
    const auto text = platform::AtomicFile::read(path, 64 * 1024);
    if (!text) {
        return std::nullopt;
    }
    // With exceptions turned off, broken JSON gives a discarded value, which isn't an object, so
    // it ends as none just like a list or a bare number.
    nlohmann::json info = nlohmann::json::parse(*text, nullptr, false);
    if (!info.is_object()) {
        return std::nullopt;
    }
    return info;
}

std::optional<std::string> InstalledCamera::textOf(const std::optional<nlohmann::json>& info,
                                                   const char* key) {
    if (!info) {
        return std::nullopt;
    }
    const auto found = info->find(key);
    // A number under the key counts as absent; nothing is converted to text.
    if (found == info->end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<nlohmann::json> InstalledCamera::info() { return infoAt(document()); }

std::optional<std::string> InstalledCamera::version() { return textOf(info(), "version"); }

std::optional<std::string> InstalledCamera::build() { return textOf(info(), "build"); }

}  // namespace dorediz
