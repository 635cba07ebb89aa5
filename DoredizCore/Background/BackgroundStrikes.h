#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/system/Defaults.h"

namespace dorediz::core {

// The per-build count, kept in the process's user defaults, of calls in which the preferred
// model fell back to the lighter one. Three such calls in one build, with no call between in
// which the preferred model held its budget, make every later load start on the lighter
// model. A new build starts at 0.
class BackgroundStrikes {
  public:
    static constexpr int limit = 3;
    static constexpr const char* countKey = "background.run3Fallbacks";
    static constexpr const char* buildKey = "background.run3FallbacksBuild";

    // `build` is the build the count belongs to; by default this build's version.
    explicit BackgroundStrikes(platform::Defaults& defaults, std::string build = currentBuild());

    // The stored count when it belongs to this build, else 0.
    int count() const;
    bool startOnB0() const { return count() >= limit; }
    // Stores this build and countBefore (or the current count) + 1 when the call fell back,
    // else 0.
    void record(bool fellBack, std::optional<int> countBefore = std::nullopt);

    const std::string& build() const { return build_; }
    platform::Defaults& defaults() const { return *defaults_; }

    // The version of this build, the empty text when none was compiled in.
    static std::string currentBuild();

  private:
    platform::Defaults* defaults_;
    std::string build_;
};

}  // namespace dorediz::core
