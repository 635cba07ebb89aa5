#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include "platform/runtime/MainThread.h"

namespace dorediz::platform {

// A value set once on the main thread and awaited there; the first value wins and the
// waiter resumes from the event loop. Copies share one value (the task's await machinery may
// copy the awaiter).
template <typename T>
class MainThreadOnce {
  public:
    void set(T value) const {
        if (state_->value) {
            return;
        }
        state_->value = std::move(value);
        if (auto h = std::exchange(state_->handle, {})) {
            MainThread::post([h] { h.resume(); });
        }
    }
    bool await_ready() const noexcept { return state_->value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) const { state_->handle = h; }
    T await_resume() const { return *state_->value; }

  private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> handle;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace dorediz::platform
