#pragma once

// Reaching the engine's private operations from tests, and a transport that records what
// the engine sends and answers from a script.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DoredizAgent/Sync/CueSync.h"

namespace dorediz::agent {

class CueSyncTestAccess {
  public:
    static platform::Task<CueSyncTransport::Answer> send(CueSync& sync, JSONValue::Object request,
                                                         platform::CancelToken cancel = {}) {
        return sync.send(std::move(request), std::move(cancel));
    }
    static platform::Task<JSONValue> request(CueSync& sync, JSONValue::Object request,
                                             platform::CancelToken cancel = {}) {
        return sync.request(std::move(request), std::move(cancel));
    }
    static platform::Task<void> guarded(CueSync& sync, std::function<platform::Task<void>()> pass,
                                        platform::CancelToken cancel = {}) {
        return sync.guarded(std::move(pass), std::move(cancel));
    }
    static SyncLedger& ledger(CueSync& sync) { return sync.ledger_; }
};

namespace testing {

// Answers from a queue (then 200 with {}), keeping every body it was given.
class RecordingTransport final : public CueSyncTransport {
  public:
    struct State {
        std::vector<JSONValue> sent;
        std::deque<Answer> answers;
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    platform::Task<Answer> send(JSONValue body, platform::CancelToken) const override {
        auto s = state;
        s->sent.push_back(std::move(body));
        if (s->answers.empty()) {
            co_return Answer{200, JSONValue(JSONValue::Object{})};
        }
        Answer a = std::move(s->answers.front());
        s->answers.pop_front();
        co_return a;
    }
};

}  // namespace testing
}  // namespace dorediz::agent
