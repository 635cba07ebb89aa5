#pragma once

#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// The two cues a new user's workspace starts with: a welcome card and a live agenda.
struct SampleCues {
    // Writes them into `workspace` when it holds no cue; a workspace with any cue is left as
    // it is. True when they were written.
    static bool addIfEmpty(const Workspace& workspace, const platform::Clock& clock);
};

}  // namespace dorediz::agent
