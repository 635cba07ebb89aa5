#pragma once

// Helpers for the app's service closures (ToolServices): the tools call them from pool
// threads, and the app's state lives on the main thread, in an object that may be gone by the
// time a late call arrives.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/runtime/MainThread.h"
#include "platform/runtime/Task.h"

namespace dorediz::agent {

// Runs `fn` on the main thread and gives its result: inline when already there, otherwise
// posted and waited for. A default value (none, false) when the main thread dropped the job
// (the application is gone). Never call it while the main thread waits for the caller.
template <typename F, typename R = std::invoke_result_t<F>>
R onMainThread(F fn) {
    if (platform::MainThread::isCurrent()) {
        return fn();
    }
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<Value> value;
        void finish() {
            std::lock_guard<std::mutex> hold(mutex);
            finished = true;
            done.notify_all();
        }
    };
    // Finishes the wait however the posted job ends: run, or dropped unrun.
    struct Finisher {
        explicit Finisher(std::shared_ptr<State> s) : state(std::move(s)) {}
        Finisher(const Finisher&) = delete;
        Finisher& operator=(const Finisher&) = delete;
        ~Finisher() { state->finish(); }
        std::shared_ptr<State> state;
    };
    auto state = std::make_shared<State>();
    auto finisher = std::make_shared<Finisher>(state);
    platform::MainThread::post([finisher, &fn]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            finisher->state->value = true;
        } else {
            finisher->state->value.emplace(fn());
        }
        finisher.reset();
    });
    finisher.reset();
    std::unique_lock<std::mutex> hold(state->mutex);
    state->done.wait(hold, [&] { return state->finished; });
    if constexpr (!std::is_void_v<R>) {
        return state->value ? std::move(*state->value) : R{};
    }
}

// A service closure of an app object held weakly: `call(owner, args…)` runs on the main
// thread, and once the owner is gone the closure gives a default value (none, false or
// nothing) instead. Asynchronous closures (a Task result) switch to the main thread first.
template <typename Signature>
struct Lent;

template <typename R, typename... Args>
struct Lent<R(Args...)> {
    template <typename Owner, typename F>
    static std::function<R(Args...)> by(std::weak_ptr<Owner> owner, F call) {
        return [owner = std::move(owner), call = std::move(call)](Args... args) -> R {
            return onMainThread([&]() -> R {
                const std::shared_ptr<Owner> strong = owner.lock();
                if (!strong) {
                    if constexpr (std::is_void_v<R>) {
                        return;
                    } else {
                        return R{};
                    }
                }
                return call(*strong, args...);
            });
        };
    }
};

template <typename T, typename... Args>
struct Lent<platform::Task<T>(Args...)> {
    template <typename Owner, typename F>
    static std::function<platform::Task<T>(Args...)> by(std::weak_ptr<Owner> owner, F call) {
        // The coroutine takes everything by value: the closure may be gone before it ends.
        return [owner = std::move(owner), call = std::move(call)](Args... args) {
            return hop(owner, call, std::move(args)...);
        };
    }

  private:
    template <typename Owner, typename F>
    static platform::Task<T> hop(std::weak_ptr<Owner> owner, F call, Args... args) {
        co_await platform::toMainThread();
        const std::shared_ptr<Owner> strong = owner.lock();
        if (!strong) {
            if constexpr (std::is_void_v<T>) {
                co_return;
            } else {
                co_return T{};
            }
        }
        // Called outside the co_await: g++ 12 destroys by-value arguments made inside a
        // co_await expression twice.
        platform::Task<T> task = call(*strong, std::move(args)...);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            co_return co_await std::move(task);
        }
    }
};

}  // namespace dorediz::agent
