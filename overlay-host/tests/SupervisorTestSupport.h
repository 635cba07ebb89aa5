#pragma once

// Shared by the supervisor tests: a bin folder holding the overlay programs under their
// real names, and clean-up of every process that serves a test channel.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/System/ProcessTable.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::overlay::testing {

// Copies (not links: /proc/PID/exe names the file that was run) of `source` as `name`.
inline std::string installProgram(const std::filesystem::path& bin, const std::string& source,
                                  const std::string& name) {
    std::filesystem::create_directories(bin);
    const auto target = bin / name;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target.string();
}

// Every process whose arguments name `channel`.
inline std::vector<pid_t> processesOnChannel(const std::string& channel) {
    std::vector<pid_t> found;
    for (const pid_t pid : ListProcessIds()) {
        if (pid == ::getpid()) {
            continue;
        }
        for (const auto& argument : ProcessArguments(pid)) {
            if (argument == "--overlay-channel=" + channel) {
                const auto entry = ReadProcessEntry(pid);
                if (entry && entry->state != 'Z') {
                    found.push_back(pid);
                }
                break;
            }
        }
    }
    return found;
}

inline bool hasArgument(pid_t pid, const std::string& wanted) {
    for (const auto& argument : ProcessArguments(pid)) {
        if (argument == wanted) {
            return true;
        }
    }
    return false;
}

inline void killChannelProcesses(const std::string& channel) {
    for (const pid_t pid : processesOnChannel(channel)) {
        ::kill(pid, SIGKILL);
    }
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return platform::testing::eventually(condition, limit);
}

inline nlohmann::json readJson(const std::string& path) {
    std::ifstream file(path);
    return nlohmann::json::parse(file, nullptr, false);
}

inline std::vector<nlohmann::json> readNoteLines(const std::string& channel) {
    std::vector<nlohmann::json> notes;
    std::ifstream file(NotesFilePath(channel));
    for (std::string line; std::getline(file, line);) {
        notes.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return notes;
}

}  // namespace dorediz::overlay::testing
