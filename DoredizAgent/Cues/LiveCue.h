#pragma once

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// A cue that is live now: its record with the data read from its "data.json" (any JSON value,
// a top-level scalar included). The turn context carries the same pair.
struct LiveCue {
    CueRecord record;
    JSONValue data;
    friend bool operator==(const LiveCue&, const LiveCue&) = default;
};

}  // namespace dorediz::agent
