#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dorediz::platform {

// A video source node on the PipeWire daemon (a camera, or another program's virtual camera).
struct PipeWireVideoNode {
    std::uint32_t id = 0;
    std::string name;         // node.name
    std::string description;  // node.description, else node.nick, else the name
    bool running = false;     // the node's state is running: some consumer streams from it
    bool operator==(const PipeWireVideoNode&) const = default;
};

// The "Video/Source" nodes of the moment, asked of the daemon on a connection of its own
// ($PIPEWIRE_REMOTE or the default socket). Empty without a daemon. Blocks for at most about
// a second: call it off the main thread.
std::vector<PipeWireVideoNode> pipeWireVideoSources();

// Any node on the daemon, with the properties of its registry entry and its info, and those of
// the client that made it where the node has none of its own.
struct PipeWireNode {
    std::uint32_t id = 0;
    std::string mediaClass;  // media.class
    std::map<std::string, std::string> properties;
    bool running = false;
};

// The nodes whose media.class is one of `classes`, read in one registry pass of a connection
// of its own. Empty without a daemon or when it does not answer within `limit`.
std::vector<PipeWireNode> pipeWireNodes(const std::vector<std::string>& classes,
                                        std::chrono::milliseconds limit);

}  // namespace dorediz::platform
