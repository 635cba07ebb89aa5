/*
 * Builds the world a follower test runs in: FollowerScratch wires a LiveFollower to a temporary
 * workspace, a manual clock and a FakeLive, and collects the changes and entries it reports. say()
 * appends a line to the store and passes it to the follower, whose requests arrive at FakeLive,
 * where they are recorded, held at the gate if one is set, and then answered by the test's
 * callbacks. Set callbacks and cues before the line that needs them, and call settleIdle() before
 * looking at results, because the follower may work on after consider() returns.
 */
#pragma once

// A live follower on a scratch workspace with an in-process transport whose answers the test
// writes, and ways to hold those answers.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Live/LiveFollower.h"
#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/ManualClock.h"

namespace dorediz::agent::testing {

// The newest line's index from a state's "latest_line" ("#12 [..."), or -1.
inline long long latestIndex(const JSONValue& state) {
    const std::string* latest = state.stringMember("latest_line");
    if (!latest || latest->size() < 2 || (*latest)[0] != '#') {
        return -1;
    }
    // stoll stops at the first non-digit, so "12 [3:07] ..." gives 12; something other than a
    // number after '#' would throw.
    return std::stoll(latest->substr(1));
}

struct FakeLive final : LiveTransport {
    struct Call {
        std::string op;
        JSONValue first;
        JSONValue second;
    };
    // Must be set before holdItems or holdMemory is used, as write() dereferences it.
    platform::Clock* clock = nullptr;
    std::optional<JSONValue> configAnswer;  // nothing: the fetch fails
    std::function<JSONValue(const JSONValue& state, const JSONValue& questions)> onAsk;
    std::function<JSONValue(LiveWrite, const JSONValue& content)> onWrite;
    // While set, answers wait for it; item writes instead wait on the clock until cancelled.
    mutable std::optional<live::Shared<bool>> gate;
    bool holdItems = false;
    bool holdMemory = false;  // memory writes wait on the clock likewise
    mutable std::vector<Call> calls;

    std::size_t count(const std::string& op) const {
        std::size_t n = 0;
        for (const auto& c : calls) {
            n += c.op == op;
        }
        return n;
    }
    // Replaces the gate, so calls waiting on an earlier one are out of release()'s reach; release
    // before holding again.
    void hold() const { gate = live::Shared<bool>(); }
    void release() const {
        if (gate) {
            // The member is cleared before the gate opens, so calls made by the code this wakes
            // pass straight through.
            auto g = *gate;
            gate.reset();
            g.set(true);
        }
    }

    platform::Task<JSONValue> config(platform::CancelToken = {}) const override {
        // Recorded before any wait, so a test can see that a call is out while its answer is held.
        calls.push_back({"config", {}, {}});
        if (auto g = gate) {
            co_await g->wait();
        }
        // Read after the wait: the answer is the one in place at release, not the one at the call.
        if (!configAnswer) {
            throw AgentError::http(503, "busy");
        }
        co_return JSONValue(*configAnswer);
    }
    platform::Task<JSONValue> ask(JSONValue state, JSONValue questions,
                                  platform::CancelToken = {}) const override {
        calls.push_back({"ask", state, questions});
        if (auto g = gate) {
            co_await g->wait();
        }
        if (!onAsk) {
            throw AgentError::http(500, "echo: " + state.text());
        }
        co_return onAsk(state, questions);
    }
    platform::Task<JSONValue> write(LiveWrite kind, JSONValue content, std::vector<std::string>,
                                    platform::CancelToken cancel = {}) const override {
        calls.push_back({std::string(rawValue(kind)), content, {}});
        if ((kind == LiveWrite::item && holdItems) || (kind == LiveWrite::memory && holdMemory)) {
            // The hour passes on the test's clock, so unless the test advances that far the wait
            // ends by cancellation, which sleepFor reports as false.
            const bool passed = co_await platform::sleepFor(std::chrono::hours(1), cancel, *clock);
            if (!passed) {
                throw platform::CancelledError();
            }
        }
        if (auto g = gate) {
            co_await g->wait();
        }
        if (!onWrite) {
            throw AgentError::http(500, "no writer");
        }
        co_return onWrite(kind, content);
    }
};

// {state} is filled in with a state's name, giving "Has it reached done?". With these thresholds
// at 0.5, answers of 0.4 fail and 0.9 pass.
inline const char* const fullConfig = R"({
  "questions": {"agendaNow": "Which item is being discussed?", "agendaOn": "Is this item on?",
                "itemState": "Has it reached {state}?", "itemStateRule": "It is {state} when said.",
                "otherChange": "Does the line change the cue?"},
  "thresholds": {"agendaPick": 0.5, "agendaSure": 0.5, "state": 0.5, "otherChange": 0.5}})";

struct FollowerScratch {
    TempFolder folder;
    platform::ManualClock clock;
    // Uses folder and clock, so both have to be declared above it.
    Workspace workspace{folder.path() / "workspace", clock};
    std::shared_ptr<FakeLive> live = std::make_shared<FakeLive>();
    std::unique_ptr<LiveFollower> follower;
    std::vector<LiveChange> changes;
    std::vector<ConversationEntry> entries;
    TranscriptStore store;

    // The callbacks capture this, so the scratch must stay where it was built.
    FollowerScratch() {
        workspace.prepare();
        live->clock = &clock;
        live->configAnswer = JSONValue::parse(fullConfig);
        follower = std::make_unique<LiveFollower>(
            workspace, ConversationLog(workspace.root() / "conversation.jsonl"), live, clock);
        follower->onChange = [this](const LiveChange& c) { changes.push_back(c); };
        follower->onEntry = [this](const ConversationEntry& e) { entries.push_back(e); };
    }

    void addCue(const std::string& id, const std::string& name,
                const std::optional<std::string>& task, const JSONValue& data,
                bool onCamera = true) {
        CueRecord record(id, name, name, 64, 64, true, std::nullopt, task, clock.now(),
                         clock.now());
        workspace.writeCue(record, "<p>" + name + "</p>", data);
        workspace.setOnCamera(id, onCamera);
    }
    // Puts bytes the workspace itself would refuse into a cue's "data.json".
    void spit(const std::string& id, const std::string& bytes) const {
        std::ofstream(workspace.cueFolderURL(id) / "data.json", std::ios::trunc) << bytes;
    }
    JSONValue data(const std::string& id) const {
        return workspace.cueData(id).value_or(JSONValue(nullptr));
    }

    // Appends a line "l<index>" and lets the follower take it in.
    void say(const std::string& text, Speaker speaker = Speaker::them) {
        // Line n runs from 4n to 4n + 3 seconds, so index 1 spans 4 to 7; lines appended to the
        // store directly count too.
        const auto n = static_cast<double>(store.count());
        store.append(TranscriptLine("l" + std::to_string(store.count()), n * 4, n * 4 + 3,
                                    speaker, text));
        follower->consider(store, clock.now());
    }
    void settleIdle() {
        EXPECT_TRUE(platform::testing::spinUntil([&] { return !follower->isBusy(); }))
            << "the follower stayed busy";
        settle();
    }
    std::vector<ConversationEntry> logged() const {
        return follower->log.entries();
    }
};

}  // namespace dorediz::agent::testing
