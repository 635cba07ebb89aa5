#pragma once

// What the renderer process leaves for its supervisor: the latest phase and the exit
// reason as run fragments, plus the process-wide flags its watchdogs read.

#include <atomic>
#include <mutex>
#include <string>

namespace dorediz::overlay {

class RendererBreadcrumbs {
  public:
    RendererBreadcrumbs(std::string channel, std::string run);

    // The run's "phase" fragment, whole. Nothing while the channel or run is empty.
    void NotePhase(const std::string& phase) const;
    // The run's "reason" fragment, whole.
    void WriteExitReason(const std::string& reason) const;

    const std::string& channel() const { return channel_; }
    const std::string& run() const { return run_; }

    std::atomic<bool> browserCreated{false};
    std::atomic<bool> shuttingDown{false};

  private:
    std::string channel_;
    std::string run_;
};

}  // namespace dorediz::overlay
