#pragma once

// The process table as the overlay host needs it, from /proc: identities (pid and start time,
// so a recycled pid is never mistaken for the process it replaced), executable paths and
// argument vectors.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorediz::overlay {

// A process: its id and its start time in microseconds since 1970 (0 when unknown). The
// kernel counts start times in clock ticks, so the resolution is 10 ms.
struct ProcessIdentity {
    pid_t pid = 0;
    std::int64_t startTime = 0;
    friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parentPid = 0;
    pid_t processGroup = 0;
    char state = '?';  // 'Z' for a zombie
    std::int64_t startTime = 0;
};

// Every process id in /proc.
std::vector<pid_t> ListProcessIds();
std::optional<ProcessEntry> ReadProcessEntry(pid_t pid);
// The resolved executable path, or none (another user's process, or gone).
std::optional<std::string> ExecutablePath(pid_t pid);
// The argument vector from argument 0 on; empty when it cannot be read.
std::vector<std::string> ProcessArguments(pid_t pid);
// The value of `name` in a process's environment as it started; none when unset or unreadable.
std::optional<std::string> ProcessEnvironmentValue(pid_t pid, const std::string& name);
// The process's working folder, or none (another user's process, or gone).
std::optional<std::string> ProcessWorkingFolder(pid_t pid);
// The user owning the process, or none when it is gone.
std::optional<uid_t> ProcessOwner(pid_t pid);
// The identity of a live process, or one with start time 0.
ProcessIdentity IdentityOf(pid_t pid);

// Whether some process of this user runs an executable whose file name is `name`.
bool AnyProcessNamed(const std::string& name);

}  // namespace dorediz::overlay
