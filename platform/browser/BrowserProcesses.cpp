#include "platform/browser/BrowserProcesses.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace dorediz::platform {

namespace {

struct Entry {
    pid_t parent = 0;
    double cpuSeconds = 0;
    unsigned long long startTicks = 0;
};

// A /proc file of a process that may exit while it is read: a failed read (ESRCH) ends the
// text instead of throwing, as a file stream's buffer would. These files are small; a cap
// keeps a strange one bounded.
std::string readWhole(const std::filesystem::path& path) {
    constexpr std::size_t cap = 1 << 20;
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    while (text.size() < cap) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// A process's parent, CPU time and start from the text of its "stat" file; none when the
// process was gone before it was read.
std::optional<Entry> statEntry(const std::string& stat) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return std::nullopt;
    }
    char state = 0;
    Entry entry;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // Fields after the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice num_threads itrealvalue starttime.
    if (std::sscanf(stat.c_str() + close + 2,
                    "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d "
                    "%llu",
                    &state, &entry.parent, &user, &system, &entry.startTicks) != 5) {
        return std::nullopt;
    }
    entry.cpuSeconds =
        static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return entry;
}

std::uint64_t residentBytes(pid_t pid) {
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (std::sscanf(readWhole("/proc/" + std::to_string(pid) + "/statm").c_str(), "%llu %llu",
                    &size, &resident) != 2) {
        return 0;
    }
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Whether a command line names `folder` itself or something in it.
bool namesFolder(const std::string& cmdline, const std::string& folder) {
    for (auto at = cmdline.find(folder); at != std::string::npos;
         at = cmdline.find(folder, at + 1)) {
        const auto next = at + folder.size();
        if (next == cmdline.size() || cmdline[next] == '\0' || cmdline[next] == '/' ||
            cmdline[next] == ' ') {
            return true;
        }
    }
    return false;
}

}  // namespace

bool refreshBrowserProcess(BrowserProcess& process) {
    const auto entry = statEntry(readWhole("/proc/" + std::to_string(process.pid) + "/stat"));
    if (!entry || entry->startTicks != process.startTicks) {
        return false;
    }
    process.cpuSeconds = entry->cpuSeconds;
    process.residentBytes = residentBytes(process.pid);
    return true;
}

std::vector<BrowserProcess> browserProcesses(pid_t browser, const std::string& profile) {
    std::map<pid_t, Entry> table;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = item.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (const auto entry = statEntry(readWhole(item.path() / "stat"))) {
            table[static_cast<pid_t>(std::stol(name))] = *entry;
        }
    }

    std::set<pid_t> family = {browser};
    if (!profile.empty()) {
        for (const auto& [pid, entry] : table) {
            if (namesFolder(readWhole("/proc/" + std::to_string(pid) + "/cmdline"), profile)) {
                family.insert(pid);
            }
        }
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, entry] : table) {
            if (!family.count(pid) && family.count(entry.parent)) {
                family.insert(pid);
                grew = true;
            }
        }
    }
    std::vector<BrowserProcess> processes;
    for (const pid_t pid : family) {
        const auto found = table.find(pid);
        if (found == table.end()) {
            continue;
        }
        BrowserProcess process;
        process.pid = pid;
        process.cpuSeconds = found->second.cpuSeconds;
        process.startTicks = found->second.startTicks;
        process.residentBytes = residentBytes(pid);
        const std::string cmdline = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
        bool special = false;
        for (std::size_t begin = 0; begin < cmdline.size();) {
            // Chromium rewrites its title, joining its arguments with spaces.
            auto end = cmdline.find_first_of(std::string_view("\0 ", 2), begin);
            if (end == std::string::npos) {
                end = cmdline.size();
            }
            const std::string_view argument(cmdline.data() + begin, end - begin);
            if (argument.substr(0, 7) == "--type=") {
                process.type = std::string(argument.substr(7));
            }
            special =
                special || argument == "--extension-process" || argument == "--top-chrome-webui";
            begin = end + 1;
        }
        process.pageRenderer = process.type == "renderer" && !special;
        processes.push_back(process);
    }
    return processes;
}

}  // namespace dorediz::platform
