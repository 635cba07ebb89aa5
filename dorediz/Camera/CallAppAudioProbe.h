#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dorediz/Model/Services.h"
#include "platform/video/PipeWireVideoNodes.h"

namespace dorediz::camera {

// Whether a call app (or any known call app) is capturing or playing audio, from the audio
// stream nodes on the PipeWire daemon. Every failure reads as absence. Blocks for at most
// `answerLimit`: call it off the main thread.
class CallAppAudioProbe {
  public:
    static constexpr std::chrono::milliseconds answerLimit{500};

    static bool isActive(const std::optional<std::string>& app, const model::RunningApps* apps);
    // The matching over nodes already read.
    static bool isActive(const std::optional<std::string>& app, const std::vector<platform::PipeWireNode>& nodes,
                         const model::RunningApps* apps);

    // The audio stream nodes of the moment, and their ids.
    static std::vector<platform::PipeWireNode> audioNodes();
    static std::vector<std::uint32_t> processObjectIDs();
    // The portal app id, else the process's binary, else the running application of its pid
    // (declared, else the daemon's socket credential); without a lookup, the executable.
    static std::optional<std::string> bundleID(const platform::PipeWireNode& node, const model::RunningApps* apps);

    // Helpers that carry another process's call audio; browsers and conferencing apps on Linux
    // carry their own, so both are empty.
    static const std::set<std::string>& browserAudioHelpers();
    static const std::set<std::string>& dedicatedAudioHelpers();
};

}  // namespace dorediz::camera
