/*
 * Turns the supervisor's argument list into its settings and gives signal and spawn error numbers
 * short names. Parse makes one pass for the switches and the arguments to hand on, then looks up
 * the channel through ArgumentValue and falls back to the default path. Arguments it does not know
 * are dropped without an error.
 */
#include "overlay-host/Supervisor/SupervisorArguments.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/SignalNames.h"

namespace dorediz::overlay {

Arguments Arguments::Parse(const std::vector<std::string>& arguments) {
    Arguments parsed;
    for (const auto& argument : arguments) {
        if (argument == "--collect-only") {
            parsed.collectOnly = true;
        } else if (argument.starts_with("--after-ms=")) {
            // The 11 skips "--after-ms=", so "--after-ms=250" gives 250; text without a leading
            // number gives 0, and the last of several wins.
            parsed.afterMs = std::strtoll(argument.c_str() + 11, nullptr, 10);
        }
        // Separate from the chain above and matched by prefix, so "--overlay-channel=PATH" is kept
        // here as well as read below.
        if (argument.starts_with("--overlay-") || argument.starts_with("--parent-pid")) {
            parsed.forwarded.push_back(argument);
        }
    }
    parsed.channel = ArgumentValue(arguments, "--overlay-channel");
    if (parsed.channel.empty()) {
        parsed.channel = DefaultChannelPath();
    }
    return parsed;
}

std::string ArgumentValue(const std::vector<std::string>& arguments, std::string_view name) {
    for (const auto& argument : arguments) {
        // The size check comes first so that the character after the name exists;
        // "--overlay-channel2=x" does not match "--overlay-channel".
        if (argument.size() > name.size() && argument.starts_with(name) &&
            argument[name.size()] == '=') {
            return argument.substr(name.size() + 1);
        }
    }
    return {};
}

std::string SignalName(int signal) {
    const char* name = KnownSignalName(signal);
    return name ? name : "other";
}

std::string SpawnErrorName(int error) {
    switch (error) {
        case EPERM:
            return "EPERM";
        case ENOENT:
            return "ENOENT";
        case E2BIG:
            return "E2BIG";
        case ENOEXEC:
            return "ENOEXEC";
        case ENOMEM:
            return "ENOMEM";
        case EACCES:
            return "EACCES";
        case ETXTBSY:
            return "ETXTBSY";
        case EAGAIN:
            return "EAGAIN";
        default:
            return "other";
    }
}

}  // namespace dorediz::overlay
