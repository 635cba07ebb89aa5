#pragma once
// A real preview engine for the views' tests: the test's clock and defaults, camera access
// judged by the nodes of the test's own device folder, its overlay channel in the test's
// folder, and no log lines.
#include <filesystem>
#include <memory>
#include <string_view>

#include "dorediz/Upkeep/PreviewEngine.h"

namespace dorediz::upkeep::testing {

inline std::unique_ptr<PreviewEngine> quietPreviewEngine(platform::Clock& clock, platform::Defaults* defaults,
                                                         const std::filesystem::path& root) {
    PreviewEngine::Environment environment;
    environment.clock = &clock;
    environment.defaults = defaults;
    environment.deviceFolder = root / "dev";
    environment.overlayChannel = root / "preview-overlay.frame";
    environment.log = [](platform::LogLevel, std::string_view) {};
    return std::make_unique<PreviewEngine>(std::move(environment));
}

}  // namespace dorediz::upkeep::testing
