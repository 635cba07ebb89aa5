#pragma once

// The browser's profile folders under the user's caches: one "instance-PID" folder per
// renderer process, set aside as "ended-PID-…" when it ends (removing a profile a day's use has
// filled takes long enough to hold the quit up) and removed by the next renderer's sweep;
// folders left by renderers that died are swept once they are a week old.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace dorediz::overlay {

class RendererEngineCache {
  public:
    RendererEngineCache(std::filesystem::path root, pid_t self);

    // Removes every entry of the root modified before `now − age`, file or folder alike, and
    // every folder set aside.
    void SweepOlderThan(std::chrono::seconds age, std::chrono::system_clock::time_point now) const;
    // Creates "instance-PID" (private to the user) and returns its path; empty on failure.
    std::string CreateInstanceFolder() const;
    // Sets the instance folder aside for the next sweep, at once (removes it when it cannot).
    void RemoveInstanceFolder() const;

    std::filesystem::path instanceFolder() const;

  private:
    std::filesystem::path root_;
    pid_t self_;
};

}  // namespace dorediz::overlay
