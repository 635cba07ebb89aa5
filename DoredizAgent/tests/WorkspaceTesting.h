#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "DoredizAgent/Workspace/WorkspaceError.h"

namespace dorediz::agent::testing {

// The WorkspaceError a check throws, or nothing when it passes.
template <typename F>
std::optional<WorkspaceError> failure(F&& check) {
    try {
        check();
    } catch (const WorkspaceError& e) {
        return e;
    }
    return std::nullopt;
}

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace dorediz::agent::testing
