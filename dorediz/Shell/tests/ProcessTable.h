#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::shell::testing {

// One process of /proc as the quit tests see it.
struct ProcessEntry {
    int pid = 0;
    int parent = 0;
    int session = 0;
    std::string program;  // the executable's file name; empty when it cannot be read
    bool marked = false;  // its environment holds the mark asked for
};

// A file of /proc, read whole; what was read before an error when the process ended meanwhile
// (the stream library throws on such a read). Its size is bounded by the kernel.
inline std::string readProcFile(const std::filesystem::path& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return out;
    }
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Every process now, `mark` ("NAME=VALUE") looked for in each environment.
inline std::vector<ProcessEntry> processTable(const std::string& mark) {
    std::vector<ProcessEntry> table;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = item.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Empty when the process ended meanwhile.
        const std::string stat = readProcFile(item.path() / "stat");
        // The name in parentheses may hold anything, so the fields are read after the last ')'.
        const auto close = stat.rfind(')');
        ProcessEntry entry;
        if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %*c %d %*d %d",
                                                      &entry.parent, &entry.session) != 2) {
            continue;  // gone meanwhile
        }
        entry.pid = std::stoi(name);
        std::error_code unreadable;
        entry.program =
            std::filesystem::read_symlink(item.path() / "exe", unreadable).filename().string();
        // NUL-separated, as large as the process's own environment at most.
        const std::string environment = readProcFile(item.path() / "environ");
        for (std::size_t at = 0; at < environment.size() && !entry.marked;) {
            const std::size_t end = std::min(environment.find('\0', at), environment.size());
            entry.marked = std::string_view(environment).substr(at, end - at) == mark;
            at = end + 1;
        }
        table.push_back(std::move(entry));
    }
    return table;
}

// A process of the overlay's browser: Debian's headless shell, or chromium when it runs.
inline bool isBrowser(const ProcessEntry& entry) {
    return entry.program == "chromium-headless-shell" || entry.program == "chromium";
}

// The processes whose parent chain leads to `root`, and `root` itself.
inline std::vector<ProcessEntry> descendantsOf(int root, const std::vector<ProcessEntry>& table) {
    std::map<int, int> parents;
    for (const ProcessEntry& entry : table) {
        parents[entry.pid] = entry.parent;
    }
    std::vector<ProcessEntry> out;
    for (const ProcessEntry& entry : table) {
        for (int at = entry.pid, steps = 0; at > 1 && steps < 4096; ++steps) {
            if (at == root) {
                out.push_back(entry);
                break;
            }
            const auto parent = parents.find(at);
            at = parent == parents.end() ? 0 : parent->second;
        }
    }
    return out;
}

}  // namespace dorediz::shell::testing
