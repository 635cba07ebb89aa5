/*
 * Holds the executable to relaunch in one process-wide slot, which request fills and
 * execIfRequested reads at the end of the run to replace the process through execv.
 */
#include "dorediz/Program/Relaunch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system/Log.h"

namespace dorediz::program {

namespace {

std::optional<std::filesystem::path>& target() {
    static std::optional<std::filesystem::path> value;
    return value;
}

}  // namespace

void Relaunch::request(std::filesystem::path executable) {
    // A later request replaces an earlier one.
    target() = std::move(executable);
}

const std::optional<std::filesystem::path>& Relaunch::requested() {
    return target();
}

void Relaunch::execIfRequested(int argc, char** argv) {
    if (!target()) {
        return;
    }
    // The new path takes the place of argv[0], so {"old", "", "--x"} becomes {new path, "--x"}.
    std::vector<std::string> arguments{target()->string()};
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && argv[i][0] != '\0') {
            arguments.emplace_back(argv[i]);
        }
    }
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    ::execv(pointers[0], pointers.data());
    // Kept at once, since building the log object could change errno.
    const int error = errno;
    platform::Log("com.revudizer.dorediz", "updates")
        .error("Updates: the new version could not be started: {}", std::strerror(error));
}

}  // namespace dorediz::program
