#pragma once

#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/runtime/CancelToken.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/Task.h"

namespace dorediz::platform {

// Child tasks on the main thread whose results come back in completion order. Each child
// gets the group's token: cancelAll(), the parent token, or destroying the group cancels
// every child still running. A child's exception comes out of next() in its turn.
// Main thread only.
template <typename T>
class TaskGroup {
    static_assert(!std::is_void_v<T>, "use TaskGroup<std::monostate> for children without results");

  public:
    explicit TaskGroup(CancelToken parent = {})
        : source_(parent), state_(std::make_shared<State>()) {}
    ~TaskGroup() { source_.cancel(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `child(token)` now; it runs until its first wait before add() returns.
    template <typename Child>
    void add(Child child) {
        ++state_->running;
        runChild(state_, source_.token(), std::move(child));
    }

    // The next finished child's result; nothing once every child has been taken.
    Task<std::optional<T>> next() {
        auto state = state_;
        while (state->finished.empty()) {
            if (state->running == 0) {
                co_return std::nullopt;
            }
            co_await Wake{state.get()};
        }
        auto outcome = std::move(state->finished.front());
        state->finished.pop_front();
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
            std::rethrow_exception(*error);
        }
        co_return std::move(std::get<T>(outcome));
    }

    void cancelAll() { source_.cancel(); }
    CancelToken token() const { return source_.token(); }
    bool isEmpty() const { return state_->running == 0 && state_->finished.empty(); }
    std::size_t running() const { return state_->running; }

  private:
    struct State {
        std::size_t running = 0;
        std::deque<std::variant<T, std::exception_ptr>> finished;
        std::coroutine_handle<> waiter;

        void wake() {
            if (auto h = std::exchange(waiter, nullptr)) {
                h.resume();
            }
        }
    };

    struct Wake {
        State* state;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        void await_resume() const noexcept {}
    };

    template <typename Child>
    static Task<void> runChild(std::shared_ptr<State> state, CancelToken token, Child child) {
        std::variant<T, std::exception_ptr> outcome{std::exception_ptr()};
        try {
            outcome.template emplace<T>(co_await child(token));
        } catch (...) {
            outcome = std::current_exception();
        }
        state->finished.push_back(std::move(outcome));
        --state->running;
        // Resumed from the event loop, not from inside the child's last step.
        MainThread::post([state] { state->wake(); });
    }

    CancelSource source_;
    std::shared_ptr<State> state_;
};

}  // namespace dorediz::platform
