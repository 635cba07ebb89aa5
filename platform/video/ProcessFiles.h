#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dorediz::platform {

// What the kernel says about other processes, read from /proc: nothing here takes a process's
// own word for who it is.

// The ids, ascending, of the processes that hold `file` open (a device node matches any open
// descriptor of the same device). Processes whose descriptors this user may not read are not
// seen.
std::vector<std::int32_t> processesHolding(const std::filesystem::path& file,
                                           const std::filesystem::path& proc = "/proc");

// The same for several files in one pass over /proc: for each file, in the given order, the
// processes holding it.
std::vector<std::vector<std::int32_t>> processesHoldingEach(
    const std::vector<std::filesystem::path>& files, const std::filesystem::path& proc = "/proc");

// The executable a process runs, none when the process is gone or not ours to read.
std::optional<std::string> executableOf(std::int32_t pid,
                                        const std::filesystem::path& proc = "/proc");

}  // namespace dorediz::platform
