#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "DoredizCore/Channels/OverlayInputEvent.h"
#include "DoredizCore/Channels/OverlayInputWriter.h"

namespace dorediz::model {

// The app's one writer of the input ring "overlay.input": the drawing model, the toolbar, the
// stage's previews and pointer events, the studio's clear and the clear after a call all ask it.
// The writer is made on first use; when that fails the bridge says so once and answers none
// for the rest of the run, never trying again. Main thread only (it has no lock).
class OverlayInputBridge {
  public:
    using LogLine = std::function<void(const std::string&)>;

    // The app's bridge, on OverlayInputChannel::defaultURL().
    static OverlayInputBridge& shared();
    // The shared bridge's writer, or none when the ring cannot be opened.
    static core::OverlayInputWriter* writer();

    // A bridge of its own on `url`; `log` takes the failure line (default the system log).
    explicit OverlayInputBridge(std::filesystem::path url, LogLine log = {});
    OverlayInputBridge(const OverlayInputBridge&) = delete;
    OverlayInputBridge& operator=(const OverlayInputBridge&) = delete;

    core::OverlayInputWriter* open();
    // Publishes through open()'s writer; dropped when there is none.
    void publish(const core::OverlayInputEvent& event);
    bool failed() const { return failed_; }

  private:
    std::filesystem::path url_;
    LogLine log_;
    std::unique_ptr<core::OverlayInputWriter> writer_;
    bool failed_ = false;
};

}  // namespace dorediz::model
