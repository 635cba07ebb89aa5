#pragma once

#include <csignal>

namespace dorediz::overlay {

// The name of a signal the overlay host's records name, or nullptr for any other signal.
// Safe to call from a signal handler.
constexpr const char* KnownSignalName(int signal) noexcept {
    switch (signal) {
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        case SIGILL:
            return "SIGILL";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGABRT:
            return "SIGABRT";
        case SIGFPE:
            return "SIGFPE";
        case SIGKILL:
            return "SIGKILL";
        case SIGBUS:
            return "SIGBUS";
        case SIGSEGV:
            return "SIGSEGV";
        case SIGSYS:
            return "SIGSYS";
        case SIGPIPE:
            return "SIGPIPE";
        case SIGTERM:
            return "SIGTERM";
        default:
            return nullptr;
    }
}

}  // namespace dorediz::overlay
