#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace dorediz::platform {

// Thrown by waits that were cancelled through their CancelToken.
class CancelledError : public std::runtime_error {
  public:
    CancelledError() : std::runtime_error("cancelled") {}
};

namespace detail {
struct CancelState;
}

class CancelToken;

// Keeps a cancellation callback registered; unregisters when destroyed or reset.
class CancelRegistration {
  public:
    CancelRegistration() = default;
    CancelRegistration(CancelRegistration&&) noexcept;
    CancelRegistration& operator=(CancelRegistration&&) noexcept;
    CancelRegistration(const CancelRegistration&) = delete;
    CancelRegistration& operator=(const CancelRegistration&) = delete;
    ~CancelRegistration() { reset(); }
    void reset();

  private:
    friend class CancelToken;
    CancelRegistration(std::weak_ptr<detail::CancelState> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    std::weak_ptr<detail::CancelState> state_;
    std::uint64_t id_ = 0;
};

// The observing side. A default token is never cancelled. Cheap to copy; thread-safe.
class CancelToken {
  public:
    CancelToken() = default;

    bool isCancelled() const noexcept;
    // Throws CancelledError when cancelled: the check at the points where work may stop.
    void throwIfCancelled() const;
    // `fn` runs once, on the thread that cancels (at once, here, when already cancelled).
    // It must be quick and must not block: post to the main thread for real work.
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> fn) const;

  private:
    friend class CancelSource;
    explicit CancelToken(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::CancelState> state_;
};

// The cancelling side. A source made with a parent token is cancelled with it.
class CancelSource {
  public:
    CancelSource();
    explicit CancelSource(const CancelToken& parent);
    ~CancelSource();
    CancelSource(CancelSource&&) noexcept = default;
    CancelSource& operator=(CancelSource&&) noexcept = default;
    CancelSource(const CancelSource&) = delete;
    CancelSource& operator=(const CancelSource&) = delete;

    CancelToken token() const { return CancelToken(state_); }
    void cancel() const;
    bool isCancelled() const noexcept;

  private:
    std::shared_ptr<detail::CancelState> state_;
    CancelRegistration parent_;
};

}  // namespace dorediz::platform
