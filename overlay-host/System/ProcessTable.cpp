/*
 * Reads facts about processes from the text files, links and folders under /proc.
 * ReadProcessEntry, ProcessArguments and ProcessEnvironmentValue load a whole file through
 * readWhole and pick it apart, while ExecutablePath and ProcessWorkingFolder resolve links. A
 * process can end between two calls, so a failed read gives none or an empty result, and
 * IdentityOf and AnyProcessNamed, built on the other functions, carry on from that. The one value
 * kept between calls is the boot time.
 */
#include "overlay-host/System/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace dorediz::overlay {

namespace {

std::int64_t bootTimeSeconds() {
    // Read once, on the first call, and kept from then on; 0 means the boot time is unknown.
    static const std::int64_t bootTime = [] {
        std::ifstream stat("/proc/stat");
        std::string key;
        while (stat >> key) {
            if (key == "btime") {
                std::int64_t value = 0;
                stat >> value;
                return value;
            }
            // Drops the rest of the line so the next read starts at a key. A line longer than 4096
            // characters is skipped in pieces, its leftover numbers being read as keys that do not
            // match.
            stat.ignore(4096, '\n');
        }
        return std::int64_t{0};
    }();
    return bootTime;
}

// A /proc file read with plain reads: a process that ends meanwhile gives what was read (the
// stream classes would throw on the ESRCH such a read returns).
std::string readWhole(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    for (;;) {
        const auto count = ::read(fd, buffer, sizeof buffer);
        // Ends on end of file and on a read error alike. The size test runs before the append, so
        // the text can pass 1 MiB by at most one buffer.
        if (count <= 0 || text.size() > 1024 * 1024) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

}  // namespace

std::vector<pid_t> ListProcessIds() {
    std::vector<pid_t> pids;
    DIR* folder = ::opendir("/proc");
    if (!folder) {
        return pids;
    }
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // The whole name must be a number: "self" leaves end at the start and is passed over,
        // "1234" is taken.
        if (end != entry->d_name && *end == '\0' && pid > 0) {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(folder);
    return pids;
}

std::optional<ProcessEntry> ReadProcessEntry(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // For "1234 (a) b) S 1 1234 …" this leaves " S 1 1234 …", so the first three values are fields
    // 3 to 5: state, parent and group.
    std::istringstream fields(stat.substr(close + 1));
    ProcessEntry entry;
    entry.pid = pid;
    long long parent = 0;
    long long group = 0;
    fields >> entry.state >> parent >> group;
    std::string skipped;
    // Fields 6 to 21 (session … itrealvalue), then starttime (22).
    for (int field = 6; field <= 21 && fields >> skipped; ++field) {
    }
    unsigned long long startTicks = 0;
    // A line cut short fails here, whichever field it stopped at, so a half-read entry is not
    // returned.
    if (!(fields >> startTicks)) {
        return std::nullopt;
    }
    entry.parentPid = static_cast<pid_t>(parent);
    entry.processGroup = static_cast<pid_t>(group);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // With 100 ticks a second, 12345 ticks are 123,450,000 µs after boot; multiplying before
    // dividing keeps the fraction of a second. If either value is unknown, the start time stays 0.
    if (ticks > 0 && bootTimeSeconds() > 0) {
        entry.startTime = bootTimeSeconds() * 1'000'000 +
                          static_cast<std::int64_t>(startTicks) * 1'000'000 / ticks;
    }
    return entry;
}

std::optional<std::string> ExecutablePath(pid_t pid) {
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const auto length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    // readlink adds no terminating zero, so the string is built from the returned length.
    std::string path(buffer, static_cast<std::size_t>(length));
    // A replaced executable reads "<path> (deleted)"; it is still that program.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

std::vector<std::string> ProcessArguments(pid_t pid) {
    std::vector<std::string> arguments;
    if (pid <= 0) {
        return arguments;
    }
    const std::string area = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
    std::size_t start = 0;
    // Each argument ends in a zero byte. "a\0\0b\0" gives "a", "" and "b": an empty argument is
    // kept, and the last zero adds none.
    while (start < area.size()) {
        auto end = area.find('\0', start);
        if (end == std::string::npos) {
            end = area.size();
        }
        arguments.emplace_back(area.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::optional<std::string> ProcessEnvironmentValue(pid_t pid, const std::string& name) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const std::string area = readWhole("/proc/" + std::to_string(pid) + "/environ");
    const std::string prefix = name + "=";
    std::size_t start = 0;
    while (start < area.size()) {
        auto end = area.find('\0', start);
        if (end == std::string::npos) {
            end = area.size();
        }
        // Compared at the start of an entry and with the "=", so "PATH" matches neither "MYPATH=…"
        // nor "PATHS=…". A variable set to nothing gives an empty string, not none.
        if (area.compare(start, prefix.size(), prefix) == 0) {
            return area.substr(start + prefix.size(), end - start - prefix.size());
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> ProcessWorkingFolder(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // A link that fills the buffer may have been cut off, so it counts as unreadable rather than
    // giving a wrong folder.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<uid_t> ProcessOwner(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_uid;
}

ProcessIdentity IdentityOf(pid_t pid) {
    const auto entry = ReadProcessEntry(pid);
    // The pid is kept even when the entry cannot be read. Two such identities with the same pid
    // compare equal, so a start time of 0 proves nothing about it being the same process.
    return {pid, entry ? entry->startTime : 0};
}

bool AnyProcessNamed(const std::string& name) {
    for (const pid_t pid : ListProcessIds()) {
        const auto path = ExecutablePath(pid);
        // Processes may vanish during the walk; one whose path, owner or entry can no longer be
        // read is skipped.
        if (!path) {
            continue;
        }
        const auto slash = path->rfind('/');
        if (path->substr(slash == std::string::npos ? 0 : slash + 1) != name) {
            continue;
        }
        // Another user's app is not this renderer's parent, whatever it is called.
        if (ProcessOwner(pid) != ::geteuid()) {
            continue;
        }
        // An exited process that its parent has not reaped still has a pid and an entry, so the
        // state decides whether it counts.
        const auto entry = ReadProcessEntry(pid);
        if (entry && entry->state != 'Z') {
            return true;
        }
    }
    return false;
}

}  // namespace dorediz::overlay
