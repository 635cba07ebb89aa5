#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "DoredizCore/Control/ControlConfig.h"

namespace dorediz::core {

// Largest settings document a reader accepts; real ones are well under a kilobyte.
inline constexpr std::size_t maxControlConfigBytes = 1 << 20;

// The app's side of "config.json": it alone writes the document.
class ControlConfigWriter {
  public:
    // The app builds it on DoredizControlFolder::configURL().
    explicit ControlConfigWriter(std::filesystem::path url) : url_(std::move(url)) {}

    const std::filesystem::path& url() const { return url_; }

    bool exists() const;
    // No value when the file cannot be read or is not a JSON object.
    std::optional<ControlConfig> read() const;
    // Creates the folder (0700) and replaces the document whole, so a reader sees the old or
    // the new one. On error the previous document stays.
    std::error_code save(const ControlConfig& config, platform::Clock::WallTime updatedAt) const;

  private:
    std::filesystem::path url_;
};

}  // namespace dorediz::core
