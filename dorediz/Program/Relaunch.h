#pragma once

// An update's relaunch: the updater names the new tree's executable and asks the program to
// quit; once the program has stopped its model and let the single-instance lock go, it
// replaces itself with that executable.

#include <filesystem>
#include <optional>

namespace dorediz::program {

struct Relaunch {
    // Main thread.
    static void request(std::filesystem::path executable);
    static const std::optional<std::filesystem::path>& requested();
    // Runs the requested executable in this process's place with this run's arguments (those
    // blanked, like a one-time address, left out). Returns only when none was requested or the
    // executable could not be started.
    static void execIfRequested(int argc, char** argv);
};

}  // namespace dorediz::program
