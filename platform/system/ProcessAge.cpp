#include "platform/system/ProcessAge.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/system/AtomicFile.h"

namespace dorediz::platform {

std::optional<std::chrono::duration<double>> processAge(pid_t pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    const std::optional<std::string> stat = AtomicFile::read("/proc/" + std::to_string(pid) + "/stat", 4096);
    const std::optional<std::string> uptime = AtomicFile::read("/proc/uptime", 256);
    if (!stat || !uptime) {
        return std::nullopt;
    }
    // The name in parentheses may hold blanks and parentheses: the fields follow the last ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    // Fields 3 to 22; the 22nd is the start time in clock ticks after boot.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    char* end = nullptr;
    const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
    const double booted = std::strtod(uptime->c_str(), nullptr);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (end == field.c_str() || perSecond <= 0 || booted <= 0) {
        return std::nullopt;
    }
    const double started = static_cast<double>(ticks) / static_cast<double>(perSecond);
    return std::chrono::duration<double>(booted > started ? booted - started : 0.0);
}

}  // namespace dorediz::platform
