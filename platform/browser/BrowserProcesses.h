#pragma once

// The processes of one running browser, from /proc: the browser itself and every
// descendant (zygotes, GPU, utilities, page renderers), with their role and CPU time.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dorediz::platform {

struct BrowserProcess {
    pid_t pid = 0;
    // The "--type=" switch ("renderer", "gpu-process", "zygote"…); empty for the browser.
    std::string type;
    // A renderer for web pages (not an extension or the browser's own user interface).
    bool pageRenderer = false;
    double cpuSeconds = 0;  // user + system time so far
    std::uint64_t residentBytes = 0;
    unsigned long long startTicks = 0;  // when it started, in clock ticks since boot
};

// Reads the whole process table. With a profile, also every process whose arguments name it
// and theirs: the browser's crash handlers, which leave its tree as they start.
std::vector<BrowserProcess> browserProcesses(pid_t browser, const std::string& profile = {});
// Reads one process found before again (CPU time and memory), without the table; false when
// it has ended or its pid now names another process.
bool refreshBrowserProcess(BrowserProcess& process);

}  // namespace dorediz::platform
