// The stage's one write of its own: a card's new scale and origin after a corner drag, Bigger
// or Smaller, recorded as the user's change with its snapshot for undo.

#include "dorediz/Session/AgentSession.h"

namespace dorediz::session {

bool AgentSession::setCueScale(const std::string& id, ScaleChange kind, double scale, std::int64_t x,
                               std::int64_t y) {
    const std::optional<agent::CueRecord> cue = workspace_.cue(id);
    if (!cue) {
        return false;
    }
    std::string text;
    switch (kind) {
        case ScaleChange::bigger:
            text = "Made " + cue->name + " bigger";
            break;
        case ScaleChange::smaller:
            text = "Made " + cue->name + " smaller";
            break;
        case ScaleChange::resized:
            text = "Resized " + cue->name;
            break;
    }
    try {
        const agent::UndoToken token = workspace_.snapshotCue(id);
        workspace_.setScale(id, scale, x, y);
        recordUserEvent(text, id, token);
    } catch (...) {
        published.lastError.set(described(std::current_exception()));
        return false;
    }
    refreshComposeSync();
    return true;
}

}  // namespace dorediz::session
