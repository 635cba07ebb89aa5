#pragma once

#include "DoredizAgent/Text/JSONValue.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::agent {

// Carries the cue library's requests: one JSON object in, one HTTP status and JSON body
// out. It does not judge the status; the engine does.
class CueSyncTransport {
  public:
    struct Answer {
        int status = 0;  // 0 when the answer was not an HTTP answer
        JSONValue body;  // null when the answer's bytes were not JSON
    };

    virtual ~CueSyncTransport() = default;

    // Posts `body`. Throws when no answer came (the connection failed, the time limit passed,
    // `cancel` was cancelled) or the request could not be prepared; several may run at once.
    virtual platform::Task<Answer> send(JSONValue body, platform::CancelToken cancel = {}) const = 0;
};

}  // namespace dorediz::agent
