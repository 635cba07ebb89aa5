#pragma once

#include <functional>
#include <optional>
#include <set>

#include "dorediz/Drawing/OverlayInputBridge.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"

namespace dorediz::model {

// Drawing mode on the camera picture. The overlay page draws the strokes; this model keeps
// the mode, tool, ink and stroke count and turns each action into draw commands on the input
// ring, one event at a time. Leaving sends end, not clear: strokes stay on camera until
// something clears them. Main thread only.
class DrawingModel final : public Drawing {
  public:
    struct Environment {
        platform::Defaults* defaults = nullptr;     // required: "drawing.ink"
        const platform::Clock* clock = nullptr;     // default Clock::system()
        OverlayInputBridge* bridge = nullptr;       // default the app's shared bridge
        // Sends an analytics event; the caller drops it while telemetry has not started.
        std::function<void(const ::dorediz::Telemetry::Event&)> report;
    };

    explicit DrawingModel(Environment environment);

    bool isActive() const override { return active(); }
    void enter() override;
    void leave() override;
    void clear() override;
    void willPress() override;
    void undo() override;
    bool handle(const DrawingKey& key) override;
    void setTool(Tool tool) override;
    void setInk(Ink ink) override;

    std::optional<platform::Clock::WallTime> enteredAt() const { return enteredAt_; }
    const std::set<Tool>& toolsUsed() const { return toolsUsed_; }
    int strokesThisSession() const { return strokesThisSession_; }

  private:
    void publish(const core::OverlayInputEvent& event);
    void arm();

    platform::Defaults& defaults_;
    const platform::Clock& clock_;
    OverlayInputBridge& bridge_;
    std::function<void(const ::dorediz::Telemetry::Event&)> report_;
    std::optional<platform::Clock::WallTime> enteredAt_;
    std::set<Tool> toolsUsed_;
    int strokesThisSession_ = 0;
};

}  // namespace dorediz::model
