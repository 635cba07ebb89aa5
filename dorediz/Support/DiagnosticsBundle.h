#pragma once

// The overlay diagnostics report: where the app runs, the security tools beside it, what the
// overlay engine and the model believe, the supervisor's newest run records and the tails of
// the renderer's newest logs. Built from the host's files in the shared control folder.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "dorediz/Telemetry/DiagnosticsEnvironment.h"
#include "platform/system/Clock.h"

namespace dorediz::support {

class DiagnosticsBundle {
  public:
    using Json = nlohmann::json;

    static constexpr std::size_t maxRuns = 8;
    static constexpr std::size_t maxRunEntries = 24;
    static constexpr std::size_t maxRunTextCharacters = 96;
    static constexpr std::size_t maxLogs = 2;
    static constexpr std::size_t maxLogLines = 200;
    static constexpr std::size_t maxLineCharacters = 300;
    static constexpr std::size_t trimmedLogLines = 50;
    static constexpr std::size_t trimmedHistory = 40;
    // Run records and the read tail of a log; more is never read.
    static constexpr std::size_t maxRunFileBytes = 1 << 20;
    static constexpr std::size_t maxLogTailBytes = 4 << 20;

    // What the report says of this machine and build; `current` reads them here.
    struct Facts {
        std::filesystem::path folder;  // the control folder
        std::filesystem::path home;    // replaced by "~" in log lines
        platform::Clock::WallTime now;
        Json context;                  // DiagnosticsEnvironment::context()
        SecurityProducts security;
        std::string osVersion;
        std::string appVersion;
        std::string appBuild;
        static Facts current(const platform::Clock& clock);
    };

    static Json build(const Json& engine, const Json& app, const Facts& facts);
    // A smaller copy of the full bundle: logs cut to their last 50 lines (step 1 and up), the
    // engine's history to its last 40 entries (2 and up), the logs dropped (3).
    static Json trimmed(const Json& bundle, int step);

    static Json unconsumedRuns(const std::filesystem::path& folder);
    static Json rendererLogs(const std::filesystem::path& folder, const std::filesystem::path& home);
    // One log line as the report carries it: cut, the own home folder as "~", other
    // accounts' folder names under /home as "…".
    static std::string scrubbed(std::string_view line, const std::filesystem::path& home);
};

}  // namespace dorediz::support
