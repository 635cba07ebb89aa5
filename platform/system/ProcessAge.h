#pragma once

// How long a process has run, as the kernel counts it (/proc): its start against the time
// since boot, so a change of the wall clock does not move it.

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace dorediz::platform {

// None when the process is gone or /proc cannot say.
std::optional<std::chrono::duration<double>> processAge(pid_t pid);

}  // namespace dorediz::platform
