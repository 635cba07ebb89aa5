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
    static platform::Task<bool> apply(CueSync& sync, JSONValue answer,
                                      platform::CancelToken cancel = {}) {
        return sync.apply(std::move(answer), std::move(cancel));
    }
    static bool applyCue(CueSync& sync, const JSONValue& item, const JSONValue* stage, bool force,
                         std::vector<SyncChange>& changes) {
        return sync.applyCue(item, stage, force, changes);
    }
    static bool applyData(CueSync& sync, const JSONValue& item, bool force,
                          std::vector<SyncChange>& changes) {
        return sync.applyData(item, force, changes);
    }
    static bool applyStage(CueSync& sync, const std::string& id, const JSONValue& stage,
                           bool force, std::vector<SyncChange>& changes) {
        return sync.applyStage(id, stage, force, changes);
    }
    static bool applyDeck(CueSync& sync, const JSONValue& item, bool force,
                          std::vector<SyncChange>& changes) {
        return sync.applyDeck(item, force, changes);
    }
    static bool applyStyle(CueSync& sync, const JSONValue& style,
                           std::vector<SyncChange>& changes) {
        return sync.applyStyle(style, changes);
    }
    static void note(SyncChange change, std::vector<SyncChange>& changes) {
        CueSync::note(std::move(change), changes);
    }
    static bool wrote(const CueSync& sync) { return sync.wrote_; }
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
