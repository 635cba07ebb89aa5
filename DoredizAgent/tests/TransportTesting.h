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
#include "platform/system/Clock.h"
#include "platform/system/ManualClock.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::agent::testing {

using platform::testing::settle;
using platform::testing::spinUntil;
using tools::RecordedRequest;
using tools::ScriptedAnswer;
using tools::ScriptedModelServer;

template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::chrono::steady_clock::time_point endedAt;

    // The error as E, or nothing when the task ended otherwise.
    template <typename E>
    std::optional<E> errorAs() const {
        if (!error) {
            return std::nullopt;
        }
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    std::string errorText() const {
        if (!error) {
            return "(no error)";
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
        }
        return "(unknown error)";
    }
};

namespace detail {
template <typename T>
platform::Task<void> runInto(platform::Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->endedAt = std::chrono::steady_clock::now();
    out->done = true;
}
inline platform::Task<bool> asValue(platform::Task<void> task) {
    co_await std::move(task);
    co_return true;
}
}  // namespace detail

// Starts watching `task` (already running: tasks start at once).
template <typename T>
std::shared_ptr<Outcome<T>> launch(platform::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    detail::runInto(std::move(task), out);
    return out;
}

// Runs `task` to its end on the event loop (at most 30 s of real time: tasks that write and
// sync many files take a while on a loaded machine).
template <typename T>
std::shared_ptr<Outcome<T>> finish(platform::Task<T> task) {
    auto out = launch(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return out->done; }, std::chrono::seconds(30)))
        << "the task did not end";
    return out;
}
inline std::shared_ptr<Outcome<bool>> finish(platform::Task<void> task) {
    return finish(detail::asValue(std::move(task)));
}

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
}

inline std::string golden(const JSONValue& value) {
    return value.text();
}

}  // namespace dorediz::agent::testing
