#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "DoredizCore/Control/DoredizControlFolder.h"
#include "platform/system/Clock.h"

namespace dorediz::core {

// The app's lease asking the camera service to record clean call video: "request.json" in the
// calls folder. The app renews it while it wants video; a lease not renewed runs out by itself.
struct CallRecordingRequest {
    CallRecordingRequest() = delete;

    static constexpr std::string_view directoryName = DoredizControlFolder::callsFolderName;
    static constexpr std::string_view fileName = "request.json";
    static constexpr std::chrono::seconds lifetime{15};
    static constexpr std::chrono::seconds renewEvery{5};
    // A lease further ahead than this came from a clock that is off; it is not honoured.
    static constexpr std::chrono::seconds maxAhead{30};
    static constexpr std::size_t maxDocumentBytes = 64 * 1024;

    // "dorediz-calls" beside the control folder, in its parent.
    static std::filesystem::path directoryURL();

    // Creates the folder (0700) and replaces the lease whole: {"call", "until": now + lifetime,
    // "v": 1}. Does not check the call id.
    static std::error_code renew(std::string_view call, const std::filesystem::path& folder,
                                 platform::Clock::WallTime now);
    // Removes the lease; a missing file is an error too (callers ignore it).
    static std::error_code withdraw(const std::filesystem::path& folder);
    // The call id of a lease that is current at `now`, else none. Never fails.
    static std::optional<std::string> current(const std::filesystem::path& folder,
                                              platform::Clock::WallTime now);

    // 1 to 80 ASCII letters, digits and "-", not beginning with "-".
    static bool isValidID(std::string_view call);
    // folder / call / "video"; none for an id that is not valid, so no id can lead elsewhere.
    static std::optional<std::filesystem::path> videoDirectory(std::string_view call,
                                                               const std::filesystem::path& folder);
};

}  // namespace dorediz::core
