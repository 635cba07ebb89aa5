#pragma once

#include <coroutine>
#include <functional>

namespace dorediz::platform {

// The Qt main thread is the main actor: agent and app state lives there, and every task
// resumes there. Needs a QCoreApplication (or subclass) to exist.
struct MainThread {
    static bool isCurrent();
    // Runs `fn` on the main thread from the event loop, later; safe from any thread. Dropped
    // when the application is gone.
    static void post(std::function<void()> fn);
    // Ends the program with a message when called off the main thread: touching main-actor
    // state from another thread is a bug that must not be left to chance.
    static void assertCurrent(const char* where);
};

// `co_await toMainThread();` continues the coroutine on the main thread (at once when it
// already runs there).
struct MainThreadAwaiter {
    bool await_ready() const noexcept { return MainThread::isCurrent(); }
    void await_suspend(std::coroutine_handle<> h) const {
        MainThread::post([h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};
inline MainThreadAwaiter toMainThread() {
    return {};
}

}  // namespace dorediz::platform
