#pragma once

// Running the transports' tasks from a test: launch a task, drive the Qt event loop until it
// ends (real network I/O with the scripted model server), and read its value or error.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "DoredizAgent/Protocol/AgentError.h"
#include "platform/runtime/Task.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/runtime/tests/TaskOutcome.h"
#include "platform/system/Clock.h"
#include "platform/system/ManualClock.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::agent::testing {

using platform::testing::settle;
using platform::testing::spinUntil;
using tools::RecordedRequest;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;

using platform::testing::finish;
using platform::testing::launch;
using platform::testing::Outcome;
namespace detail = platform::testing::detail;

// Runs the event loop until the manual clock has exactly `count` pending timers.
inline bool waitForTimers(const platform::ManualClock& clock, std::size_t count) {
    return spinUntil([&] { return clock.pendingTimers() == count; });
}

// Once `requests` requests reached `server`, virtual time runs to just before `limit`: the task
// must still wait; at `limit` it must fail with a time-out, never a cancel.
template <typename T>
void expectTimeoutAt(platform::ManualClock& clock, const ScriptedModelServer& server,
                     const std::shared_ptr<Outcome<T>>& out, platform::Clock::Duration limit,
                     std::size_t requests = 1) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(spinUntil([&] { return server.requestCount() == requests; }));
    clock.advance(limit - 1ms);
    settle();
    EXPECT_FALSE(out->done);
    clock.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return out->done; }, 2s));
    EXPECT_TRUE(out->template errorAs<platform::TimeoutError>()) << out->errorText();
    EXPECT_FALSE(out->template errorAs<platform::CancelledError>());
    // The request the time-out cancelled ends on the event loop; left queued at the program's
    // end it would stay suspended.
    settle();
}

inline std::string golden(const JSONValue& value) {
    return value.text();
}

}  // namespace dorediz::agent::testing
