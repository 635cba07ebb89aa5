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
};

std::vector<BrowserProcess> browserProcesses(pid_t browser);

}  // namespace dorediz::platform
