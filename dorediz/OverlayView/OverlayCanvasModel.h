#pragma once

#include <QSizeF>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "dorediz/OverlayView/CanvasPoller.h"
#include "dorediz/Surfaces/FrameDisplay.h"
#include "platform/runtime/Observable.h"
#include "platform/system/Clock.h"

namespace dorediz::overlayview {

// The overlay page inside the app, as the renderer painted it: polls the frame channel while
// its owner wants the canvas and one of the display's surfaces can be seen, and shows each new
// frame on the display. Every start and stop of polling raises the generation, so results of an
// earlier run still on their way are dropped. Main thread only.
class OverlayCanvasModel {
  public:
    struct Environment {
        std::optional<std::filesystem::path> url;  // default the control folder's "overlay.frame"
        platform::Clock* clock = nullptr;          // default Clock::system()
    };

    OverlayCanvasModel() : OverlayCanvasModel(Environment{}) {}
    explicit OverlayCanvasModel(Environment environment);
    ~OverlayCanvasModel();
    OverlayCanvasModel(const OverlayCanvasModel&) = delete;
    OverlayCanvasModel& operator=(const OverlayCanvasModel&) = delete;

    // The pixel size of the frame shown; none while nothing is shown. Published only on change.
    platform::Observable<std::optional<QSizeF>> frameSize;

    surfaces::FrameDisplay& display() { return display_; }
    CanvasPoller& poller() { return *poller_; }
    bool active() const { return active_; }
    // The owning view's wish for the canvas; false clears what is shown at once.
    void setActive(bool active);
    bool polling() const { return polling_; }
    std::uint64_t generation() const { return generation_; }

  private:
    void reconcile();
    void stopPolling();
    void apply(CanvasPoller::Result result, std::uint64_t token);
    void clearFrameSize();

    surfaces::FrameDisplay display_;
    std::unique_ptr<CanvasPoller> poller_;
    bool active_ = false;
    bool polling_ = false;
    std::uint64_t generation_ = 0;
    // Held weakly by the poller's callbacks and the display's, so none outlives the model.
    std::shared_ptr<OverlayCanvasModel*> anchor_;
};

}  // namespace dorediz::overlayview
