#pragma once

// Which camera service build this installation carries: the document the build writes beside
// the app from the camera service's own constants. Read afresh on every use.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace dorediz {

class InstalledCamera {
  public:
    // The document of the installed tree ("camera-service.json" in the resources); none when
    // it is missing, unreadable or not an object.
    static std::optional<nlohmann::json> info();
    static std::optional<std::string> version();
    static std::optional<std::string> build();

    // The same over a given document.
    static std::optional<nlohmann::json> infoAt(const std::filesystem::path& document);
    static std::optional<std::string> textOf(const std::optional<nlohmann::json>& info, const char* key);
};

}  // namespace dorediz
