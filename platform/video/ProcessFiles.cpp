#include "platform/video/ProcessFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace dorediz::platform {

namespace {

std::optional<std::int32_t> pidOf(const std::string& name) {
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != name.npos) {
        return std::nullopt;
    }
    return std::int32_t(std::strtol(name.c_str(), nullptr, 10));
}

bool sameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode)) {
        return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::vector<std::int32_t> processesHolding(const std::filesystem::path& file,
                                           const std::filesystem::path& proc) {
    return processesHoldingEach({file}, proc).front();
}

std::vector<std::vector<std::int32_t>> processesHoldingEach(
    const std::vector<std::filesystem::path>& files, const std::filesystem::path& proc) {
    std::vector<std::vector<std::int32_t>> holders(files.size());
    std::vector<std::pair<std::size_t, struct stat>> targets;
    for (std::size_t i = 0; i < files.size(); ++i) {
        struct stat target {};
        if (::stat(files[i].c_str(), &target) == 0) {
            targets.emplace_back(i, target);
        }
    }
    if (targets.empty()) {
        return holders;
    }
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator(proc, error)) {
        const auto pid = pidOf(process.path().filename().string());
        if (!pid) {
            continue;
        }
        std::vector<bool> seen(targets.size(), false);
        std::error_code unreadable;
        for (const auto& descriptor :
             std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
            struct stat held {};
            // stat follows the descriptor's magic link to the open file itself.
            if (::stat(descriptor.path().c_str(), &held) != 0) {
                continue;
            }
            for (std::size_t t = 0; t < targets.size(); ++t) {
                if (!seen[t] && sameFile(targets[t].second, held)) {
                    seen[t] = true;
                    holders[targets[t].first].push_back(*pid);
                }
            }
        }
    }
    for (auto& list : holders) {
        std::sort(list.begin(), list.end());
    }
    return holders;
}

std::optional<std::string> executableOf(std::int32_t pid, const std::filesystem::path& proc) {
    if (pid <= 0) {
        return std::nullopt;
    }
    char buffer[4096];
    const std::string link = (proc / std::to_string(pid) / "exe").string();
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace dorediz::platform
