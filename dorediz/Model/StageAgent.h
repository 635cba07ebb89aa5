#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Presentation/CanvasRender.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "DoredizAgent/Workspace/CueScale.h"
#include "DoredizAgent/Workspace/SlideOnCamera.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/StageMenu.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::model {

// What the stage selection asks of the agent session and of the desktop it runs on. The
// session's own adapter implements it; the model sees nothing else of the session.
class StageAgent {
  public:
    enum class ScaleChange { bigger, smaller, resized };
    // The key filter stays installed while its token is held.
    using KeyMonitor = std::shared_ptr<void>;

    virtual ~StageAgent() = default;

    virtual Observable<std::vector<agent::CueRecord>>& cues() = 0;
    virtual Observable<std::set<std::string>>& onCamera() = 0;
    virtual Observable<std::optional<agent::SlideOnCamera>>& slide() = 0;
    virtual Observable<std::optional<std::string>>& selectedCueID() = 0;
    virtual Observable<std::set<std::string>>& quickEdits() = 0;
    virtual Observable<std::string>& themeCSS() = 0;
    virtual Observable<std::string>& styleBase() = 0;
    virtual Observable<std::vector<agent::ConversationEntry>>& entries() = 0;
    virtual Observable<std::set<std::string>>& availableSnapshots() = 0;

    virtual void selectCue(std::optional<std::string> id) = 0;
    virtual std::optional<std::string> cueHTML(const std::string& id) const = 0;
    // The rendered size of each of these cues; an empty list for none.
    virtual platform::Task<std::vector<agent::CanvasRender::Measurement>> measure(
        std::vector<std::string> ids) = 0;
    virtual void quickEdit(std::string text, std::string cueID, bool compact,
                           std::optional<agent::CueScale::Box> keep,
                           std::function<void(std::int64_t)> done) = 0;
    virtual std::optional<std::string> duplicateCue(const std::string& id) = 0;
    virtual void setVisible(const std::string& id, bool on) = 0;
    virtual void deleteCue(const std::string& id) = 0;
    virtual std::optional<std::string> deleteHeld(const std::string& id) const = 0;
    virtual void undo(const agent::ConversationEntry& entry) = 0;
    // Snapshots the cue, writes its scale and origin and records the change as the user's;
    // false (nothing recorded) when the cue is gone or the write failed (lastError says why).
    virtual bool setCueScale(const std::string& id, ScaleChange kind, double scale, std::int64_t x,
                             std::int64_t y) = 0;
    virtual void report(const ::dorediz::Telemetry::Event& event) = 0;

    virtual platform::Clock& clock() = 0;
    // The primary screen's refresh rate in Hz; none without a screen.
    virtual std::optional<double> refreshRate() const = 0;
    // Hands every key press of the application to `handler` first; true swallows it.
    virtual KeyMonitor monitorKeys(std::function<bool(const StageKey&)> handler) = 0;
};

}  // namespace dorediz::model
