#pragma once

class QKeyEvent;

#include "dorediz/Model/StageAgent.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::session {

// The stage selection's view of the agent session and of the Qt desktop: the session's
// published values and edits, the primary screen's refresh rate and an application-wide key
// filter. The session must outlive it.
class SessionStageAgent : public model::StageAgent {
  public:
    explicit SessionStageAgent(AgentSession& session) : session_(session) {}

    model::Observable<std::vector<agent::CueRecord>>& cues() override { return session_.published.cues; }
    model::Observable<std::set<std::string>>& onCamera() override { return session_.published.onCamera; }
    model::Observable<std::optional<agent::SlideOnCamera>>& slide() override { return session_.published.slide; }
    model::Observable<std::optional<std::string>>& selectedCueID() override {
        return session_.published.selectedCueID;
    }
    model::Observable<std::set<std::string>>& quickEdits() override { return session_.published.quickEdits; }
    model::Observable<std::string>& themeCSS() override { return session_.published.themeCSS; }
    model::Observable<std::string>& styleBase() override { return session_.published.styleBase; }
    model::Observable<std::vector<agent::ConversationEntry>>& entries() override {
        return session_.published.entries;
    }
    model::Observable<std::set<std::string>>& availableSnapshots() override {
        return session_.published.availableSnapshots;
    }

    void selectCue(std::optional<std::string> id) override { session_.selectCue(std::move(id)); }
    std::optional<std::string> cueHTML(const std::string& id) const override { return session_.cueHTML(id); }
    platform::Task<std::vector<agent::CanvasRender::Measurement>> measure(std::vector<std::string> ids) override {
        return session_.measure(std::move(ids));
    }
    void quickEdit(std::string text, std::string cueID, bool compact, std::optional<agent::CueScale::Box> keep,
                   std::function<void(std::int64_t)> done) override {
        session_.quickEdit(std::move(text), std::move(cueID), compact, keep, std::move(done));
    }
    std::optional<std::string> duplicateCue(const std::string& id) override { return session_.duplicateCue(id); }
    void setVisible(const std::string& id, bool on) override { session_.setVisible(id, on); }
    void deleteCue(const std::string& id) override { session_.deleteCue(id); }
    std::optional<std::string> deleteHeld(const std::string& id) const override { return session_.deleteHeld(id); }
    void undo(const agent::ConversationEntry& entry) override { session_.undo(entry); }
    bool setCueScale(const std::string& id, ScaleChange kind, double scale, std::int64_t x,
                     std::int64_t y) override {
        return session_.setCueScale(id, kind, scale, x, y);
    }
    void report(const ::dorediz::Telemetry::Event& event) override { session_.report(event); }

    platform::Clock& clock() override { return session_.clock(); }
    std::optional<double> refreshRate() const override;
    KeyMonitor monitorKeys(std::function<bool(const model::StageKey&)> handler) override;

    AgentSession& session() { return session_; }

    // The key as the stage reads it; the window and focus flags are left for the filter.
    static model::StageKey stageKey(const QKeyEvent& event);

  private:
    AgentSession& session_;
};

}  // namespace dorediz::session
