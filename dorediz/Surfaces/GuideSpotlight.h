#pragma once

#include <QRectF>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "dorediz/Model/GuideScene.h"
#include "dorediz/Model/ListedWindow.h"

namespace dorediz::surfaces {

class SpotlightRing;
class WidgetPanel;

// The pulsing ring around the control the user should click in another application's window.
// The panel is a frameless tool window above normal and floating windows, on every workspace,
// out of the task bar and pager, never taking focus, with an empty input shape so clicks
// reach the application underneath. With a compositing manager it draws with alpha; without
// one it is shaped to the ring and badge. X11 cannot keep it out of screen capture: the ring
// shows in a shared screen. Main thread only.
class GuideSpotlight {
  public:
    GuideSpotlight();
    ~GuideSpotlight();

    // `rect` in y-up screen coordinates (ListedWindow::appKit). Absent rect or ring hides.
    void show(std::optional<QRectF> rect, std::optional<model::GuideRing> ring);
    void hide();
    // Raises the ring again when a window of another process stands in front of it and over
    // it in `windows` (front to back). The manager keeps the ring and the application's
    // floating windows in one layer, so activating or clicking one of those covers the ring.
    void keepInFront(const std::vector<model::ListedWindow>& windows, std::int32_t ownPID);

    WidgetPanel* panel() const;
    const std::optional<std::pair<QRectF, model::GuideRing>>& shown() const { return shown_; }
    SpotlightRing* ringView() const { return ring_; }
    // How many times the ring view was built.
    int builds() const { return builds_; }

  private:
    std::unique_ptr<WidgetPanel> panel_;
    SpotlightRing* ring_ = nullptr;
    std::optional<std::pair<QRectF, model::GuideRing>> shown_;
    int builds_ = 0;
};

}  // namespace dorediz::surfaces
