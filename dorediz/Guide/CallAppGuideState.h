#pragma once

#include <optional>

#include "dorediz/Guide/GuideScene.h"
#include "dorediz/Guide/ReopenHint.h"
#include "dorediz/Model/Observable.h"

namespace dorediz::guide {

// What the guide controller publishes for its card: the current scene and the reopen hint,
// both none until the controller first computes them. Main thread only.
class CallAppGuideState {
  public:
    CallAppGuideState() = default;
    CallAppGuideState(const CallAppGuideState&) = delete;
    CallAppGuideState& operator=(const CallAppGuideState&) = delete;

    model::Observable<std::optional<GuideScene>> scene;
    model::Observable<std::optional<ReopenHint>> reopen;
};

}  // namespace dorediz::guide
