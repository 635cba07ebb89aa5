#pragma once

// Automatic crash capture. A handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP,
// on an alternate stack, writes a crash file into the analytics queue folder with
// async-signal-safe calls only (the signal, the fault address, the return addresses, the
// loaded modules with their build ids and a copy of /proc/self/maps) and re-raises the signal.
// The next start turns each crash file into one error event.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::Telemetry {

class AnalyticsClient;

class CrashRecorder {
  public:
    // Installs the handlers once per process; a later call only moves the folder.
    static void install(const std::filesystem::path& queueFolder);

    // Turns every crash file in the client's queue folder into an error event and removes it.
    // Returns how many were sent.
    static int sendRecorded(AnalyticsClient& client, const std::vector<std::string>& inAppModules);

    // The error properties of one crash file's text (bounded); frames of `inAppModules` are
    // marked "in_app". A null value when the text is not a crash file.
    static nlohmann::json parse(std::string_view text, const std::vector<std::string>& inAppModules);

    // A module file counts as the app's own when its base name is one of `inAppModules`,
    // begins with one and "-" (the app's programs), or is its shared library.
    static bool isInApp(std::string_view modulePath, const std::vector<std::string>& inAppModules);

    static constexpr std::string_view filePrefix = "crash-";
    static constexpr std::string_view fileSuffix = ".crash";
};

}  // namespace dorediz::Telemetry
