#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorediz::platform {

class WindowList;

// What the desktop knows of a running process, from the kernel and the desktop entries.
struct RunningApplication {
    // The Flatpak app id from the sandbox's ".flatpak-info", else the executable's path.
    std::string identity;
    // The desktop entry's Name whose Exec or StartupWMClass matches, else the executable's name.
    std::string name;
    bool regular = false;            // owns a normal top-level window
    std::filesystem::path folder;    // the executable's folder
    std::optional<std::chrono::system_clock::time_point> launched;
    std::int32_t parent = 0;  // the parent's pid, 0 when unknown
};

class RunningApplications {
  public:
    struct Options {
        std::filesystem::path proc = "/proc";
        // Folders holding ".desktop" files; empty: "applications" under $XDG_DATA_HOME and
        // every $XDG_DATA_DIRS entry.
        std::vector<std::filesystem::path> entryFolders;
        WindowList* windows = nullptr;  // none: no process counts as regular
    };

    explicit RunningApplications(Options options);
    RunningApplications() : RunningApplications(Options{}) {}
    ~RunningApplications();

    // None when the process is gone or its identity can't be read (another user's process).
    std::optional<RunningApplication> application(std::int32_t pid) const;
    // Every process whose identity can be read, by ascending pid.
    std::vector<std::pair<std::int32_t, RunningApplication>> applications() const;

    // "[Application] name=" of a ".flatpak-info" text, none when it has none.
    static std::optional<std::string> flatpakID(const std::string& info);
    // The start time of a "/proc/PID/stat" text in clock ticks since boot.
    static std::optional<std::uint64_t> startTicks(const std::string& stat);
    // The parent pid of a "/proc/PID/stat" text.
    static std::optional<std::int32_t> parentPid(const std::string& stat);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::platform
