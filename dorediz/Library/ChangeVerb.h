#pragma once

#include <QString>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"

namespace dorediz::library {

// The change's words for a cue's row, its name taken off the change's text: "Showed Agenda"
// gives "Shown", "Hid" "Hidden" and "Rewrote" "Updated"; anything else stays as written.
QString changeVerb(const agent::ConversationEntry& entry, const agent::CueRecord& cue);

}  // namespace dorediz::library
