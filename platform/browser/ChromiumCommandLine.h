#pragma once

// Finding Debian's Chromium and building its command line. The browser always runs headless,
// speaks DevTools on the pipe (descriptors 3 and 4, no port), uses a profile of its own and
// stays off the network services Chrome talks to by itself.

#include <optional>
#include <string>
#include <vector>

namespace dorediz::platform {

struct ChromiumCommandLine {
    // The executable: `setting` when it is not empty, else $DOREDIZ_CHROMIUM, else Debian's
    // headless shell (debianHeadlessShell) when it is installed, else "chromium" or
    // "chromium-browser" on PATH. None when that names no executable file.
    static std::optional<std::string> locate(const std::string& setting = {});
    static const char* const debianHeadlessShell;

    // The arguments after the program name. `switches` are extra "--name" or "--name=value"
    // arguments; a "--disable-features=" or "--enable-features=" among them is merged into
    // the one list the browser reads. The sandbox stays on unless `runningAsRoot`.
    static std::vector<std::string> arguments(const std::string& userDataDir,
                                              const std::vector<std::string>& switches,
                                              bool runningAsRoot);

    // Host resolver rules that make this machine and the local network unreachable by name
    // or literal address ("MAP 127.* ~NOTFOUND, …"): they cover what request interception
    // cannot see, such as WebSocket connections.
    static std::string localNetworkResolverRules();

    // Merges a comma list into a switch of `arguments`: "--name=old,list", or appends
    // "--name=list" when there is none or it is empty.
    static void mergeList(std::vector<std::string>& arguments, const std::string& name,
                          const std::string& list);
};

}  // namespace dorediz::platform
