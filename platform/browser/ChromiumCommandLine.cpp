#include "platform/browser/ChromiumCommandLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace dorediz::platform {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> onPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        std::string folder(folders.substr(0, colon));
        folders = colon == std::string_view::npos ? std::string_view{} : folders.substr(colon + 1);
        if (folder.empty()) {
            continue;  // an empty entry would mean the working folder; never look there
        }
        std::string candidate = folder + "/" + std::string(name);
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

const char* const ChromiumCommandLine::debianHeadlessShell =
    "/usr/lib/chromium/chromium-headless-shell";

std::optional<std::string> ChromiumCommandLine::locate(const std::string& setting) {
    std::string chosen = setting;
    if (chosen.empty()) {
        if (const char* fromEnvironment = std::getenv("DOREDIZ_CHROMIUM")) {
            chosen = fromEnvironment;
        }
    }
    if (!chosen.empty()) {
        if (chosen.find('/') == std::string::npos) {
            return onPath(chosen);
        }
        return isExecutableFile(chosen) ? std::optional<std::string>(chosen) : std::nullopt;
    }
    // Debian's headless shell is the engine without the browser around it: three processes
    // where chromium runs six, in about half the memory, and no crash handlers. Run directly:
    // its launcher in /usr/bin is a shell that stays the browser's parent.
    if (isExecutableFile(debianHeadlessShell)) {
        return std::string(debianHeadlessShell);
    }
    for (const char* name : {"chromium", "chromium-browser"}) {
        if (auto found = onPath(name)) {
            return found;
        }
    }
    return std::nullopt;
}

std::string ChromiumCommandLine::localNetworkResolverRules() {
    std::vector<std::string> patterns = {"localhost", "*.localhost", "0.*",   "10.*", "127.*",
                                         "169.254.*", "192.168.*",   "[::1]", "[::]"};
    for (int second = 16; second <= 31; ++second) {
        patterns.push_back("172." + std::to_string(second) + ".*");
    }
    for (int second = 64; second <= 127; ++second) {
        patterns.push_back("100." + std::to_string(second) + ".*");  // shared address space
    }
    std::string rules;
    for (const auto& pattern : patterns) {
        if (!rules.empty()) {
            rules += ", ";
        }
        rules += "MAP " + pattern + " ~NOTFOUND";
    }
    return rules;
}

void ChromiumCommandLine::mergeList(std::vector<std::string>& arguments, const std::string& name,
                                    const std::string& list) {
    const std::string prefix = "--" + name + "=";
    for (auto& argument : arguments) {
        if (argument.rfind(prefix, 0) == 0) {
            const std::string existing = argument.substr(prefix.size());
            argument = prefix + (existing.empty() ? list : existing + "," + list);
            return;
        }
    }
    arguments.push_back(prefix + list);
}

std::vector<std::string> ChromiumCommandLine::arguments(const std::string& userDataDir,
                                                        const std::vector<std::string>& switches,
                                                        bool runningAsRoot) {
    std::vector<std::string> result = {
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + userDataDir,
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-gpu",
        "--password-store=basic",
        "--mute-audio",
        // Only what a page needs: no renderer for the popup of the hidden window's omnibox,
        // and no zygote kept for the few helpers that run without the sandbox (those are
        // started directly). Chromium's crash handlers stay: without them its helpers out of
        // process end as they start, on a check of their descriptors.
        "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,WebUIOmniboxFullPopup",
        "--no-unsandboxed-zygote",
    };
    if (runningAsRoot) {
        // Chromium's sandbox refuses to start as root.
        result.push_back("--no-sandbox");
    }
    for (const auto& item : switches) {
        bool merged = false;
        for (const char* list : {"disable-features", "enable-features"}) {
            const std::string prefix = std::string("--") + list + "=";
            if (item.rfind(prefix, 0) == 0) {
                if (item.size() > prefix.size()) {
                    mergeList(result, list, item.substr(prefix.size()));
                }
                merged = true;
            }
        }
        if (!merged) {
            result.push_back(item);
        }
    }
    result.push_back("about:blank");
    return result;
}

}  // namespace dorediz::platform
