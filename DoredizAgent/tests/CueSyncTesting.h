/*
 * Lets tests drive single steps of a CueSync without a real cue library. ApplyRig is the centre:
 * it builds a workspace, a RecordingTransport and an engine on them, then runs whole apply or push
 * passes through CueSyncTestAccess. Requests the engine makes land in the transport's shared
 * state, and replies come from the queue there, so a test queues its answers before it starts the
 * pass that uses them. What the engine reports through its callbacks is gathered in the rig, and
 * tests check it after the pass.
 */
#pragma once

// Reaching the engine's private operations from tests, and a transport that records what
// the engine sends and answers from a script.
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {

class CueSyncTestAccess {
  public:
    // Hands back the answer with its status, even an error status; the transport tests rely on
    // this to look at a 500 or a 409. The form below throws a CueSyncError for those.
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
    // A reference to the engine's own ledger and no copy, so a test can seed entries before a pass
    // and read them after it. It is valid only while the engine lives.
    static SyncLedger& ledger(CueSync& sync) { return sync.ledger_; }
    static platform::Task<bool> apply(CueSync& sync, JSONValue answer,
                                      platform::CancelToken cancel = {}) {
        return sync.apply(std::move(answer), std::move(cancel));
    }
    // The stage is handed on as it is, null included. Changes are collected in the caller's
    // vector, so one vector can serve several calls.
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
    // Needs no engine, since the operation behind it is static and works only on the given list.
    static void note(SyncChange change, std::vector<SyncChange>& changes) {
        CueSync::note(std::move(change), changes);
    }
    static bool wrote(const CueSync& sync) { return sync.wrote_; }
    static platform::Task<void> push(CueSync& sync, platform::CancelToken cancel = {}) {
        return sync.push(std::move(cancel));
    }
    // The map belongs to the engine: read it before the engine is destroyed, and copy it to
    // compare the state before and after a pass.
    static const std::map<std::string, CueSync::FileBackoff>& fileBackoff(const CueSync& sync) {
        return sync.fileBackoff_;
    }
};

namespace testing {

// Answers from a queue (then 200 with {}), keeping every body it was given.
class RecordingTransport final : public CueSyncTransport {
  public:
    // Kept apart from the transport because send is const: it can still record and take answers
    // through the pointer, and a test can look in while the engine holds the transport.
    struct State {
        std::vector<JSONValue> sent;
        std::deque<Answer> answers;
    };

    std::shared_ptr<State> state = std::make_shared<State>();

    platform::Task<Answer> send(JSONValue body, platform::CancelToken) const override {
        // The coroutine keeps its own share of the state, so the state lasts as long as the send
        // does, even if the transport goes first.
        auto s = state;
        // Recorded before an answer is picked, so a request counts as sent whatever its reply is.
        // The cancel token is ignored.
        s->sent.push_back(std::move(body));
        if (s->answers.empty()) {
            co_return Answer{200, JSONValue(JSONValue::Object{})};
        }
        // Answers go out strictly in queue order, whatever the request's "op" is. With a 409 and
        // then a 200 queued, the first request gets the 409 and the second the 200, and a third
        // falls back to the empty object.
        Answer a = std::move(s->answers.front());
        s->answers.pop_front();
        co_return a;
    }
};

// The pointer must hold an exception, as rethrowing a null one is undefined. Anything not derived
// from std::exception gets the fixed text at the end.
inline std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "(unknown error)";
}

// A workspace in the folder "ws" of a test folder (anything that appears beside it came from
// outside the workspace), an engine on it with a scripted transport, and what it told.
struct ApplyRig {
    // Order matters from here on: the workspace is built from the folder and the clock, and the
    // engine from all of these. Members are destroyed in reverse, so the engine goes before what
    // it works on.
    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    Workspace workspace{folder.path() / "ws", clock};
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::unique_ptr<CueSync> sync;
    std::vector<std::vector<SyncChange>> applied;
    std::vector<std::exception_ptr> errors;

    ApplyRig() {
        workspace.prepare();
        sync = std::make_unique<CueSync>(workspace, transport, "macos", clock);
        // Both callbacks capture this, so a rig must stay where it was built and must not be
        // moved.
        sync->onApplied = [this](const std::vector<SyncChange>& c) { applied.push_back(c); };
        sync->onError = [this](std::exception_ptr e) { errors.push_back(std::move(e)); };
    }

    // Runs one pass to its end; its "again".
    bool applyValue(const JSONValue& answer) {
        auto out = finish(CueSyncTestAccess::apply(*sync, answer));
        // Records a failure with the error's text if the pass threw, but lets the test go on; the
        // caller then gets false, the same as for a pass that asks for no repeat.
        EXPECT_TRUE(out->value) << out->errorText();
        return out->value.value_or(false);
    }
    // The answer as JSON text.
    bool apply(std::string_view answer) { return applyValue(JSONValue::parse(answer)); }

    SyncLedger& ledger() { return CueSyncTestAccess::ledger(*sync); }
    std::vector<std::string> errorTexts() const {
        std::vector<std::string> out;
        for (const auto& e : errors) {
            out.push_back(describe(e));
        }
        return out;
    }
    // Every notice text of the passes so far, in order.
    std::vector<std::string> noticeTexts() const {
        std::vector<std::string> out;
        for (const auto& pass : applied) {
            for (const auto& c : pass) {
                out.push_back(c.text());
            }
        }
        return out;
    }
    // What lies beside the workspace: should stay empty.
    std::set<std::string> outside() const {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
            const auto relative = std::filesystem::relative(entry.path(), folder.path());
            // Compares the whole first path component: "ws/a/b" is skipped, while "wsx/a" or a
            // stray "b.json" is reported.
            if (*relative.begin() != "ws") {
                out.insert(relative.string());
            }
        }
        return out;
    }
    // One push pass to its end; the error that stopped it, if any.
    std::exception_ptr push() {
        auto out = finish(CueSyncTestAccess::push(*sync));
        EXPECT_TRUE(out->done);
        // Null when the pass ran through. An error is returned instead of failing the test, so
        // tests can expect one.
        return out->error;
    }
    // Bodies sent with this "op", in order.
    std::vector<JSONValue> sentBodies(std::string_view op) const {
        std::vector<JSONValue> out;
        for (const auto& body : transport->state->sent) {
            // A body whose "op" is absent or no string is passed over.
            if (const std::string* o = body.stringMember("op"); o && *o == op) {
                out.push_back(body);
            }
        }
        return out;
    }
    void answer(int status, std::string_view body) {
        // Parsed here, when queued, so the body must be given as JSON text.
        transport->state->answers.push_back({status, JSONValue::parse(body)});
    }
    // Requests the engine sent with this "op".
    std::size_t sent(std::string_view op) const {
        std::size_t n = 0;
        for (const auto& body : transport->state->sent) {
            if (const std::string* o = body.stringMember("op"); o && *o == op) {
                ++n;
            }
        }
        return n;
    }
};

}  // namespace testing
}  // namespace dorediz::agent
