#pragma once

// Running a task from a test: launch it, drive the Qt event loop until it ends (real I/O with a
// stand-in server), and read its value or error.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/runtime/Task.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::platform::testing {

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
Task<void> runInto(Task<T> task, std::shared_ptr<Outcome<T>> out) {
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->endedAt = std::chrono::steady_clock::now();
    out->done = true;
}
inline Task<bool> asValue(Task<void> task) {
    co_await std::move(task);
    co_return true;
}
}  // namespace detail

// Starts watching `task` (already running: tasks start at once).
template <typename T>
std::shared_ptr<Outcome<T>> launch(Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    detail::runInto(std::move(task), out);
    return out;
}

// Runs `task` to its end on the event loop (at most 30 s of real time: tasks that write and
// sync many files take a while on a loaded machine).
template <typename T>
std::shared_ptr<Outcome<T>> finish(Task<T> task) {
    auto out = launch(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return out->done; }, std::chrono::seconds(30)))
        << "the task did not end";
    return out;
}
inline std::shared_ptr<Outcome<bool>> finish(Task<void> task) {
    return finish(detail::asValue(std::move(task)));
}

}  // namespace dorediz::platform::testing
