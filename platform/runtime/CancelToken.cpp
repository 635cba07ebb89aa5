#include "platform/runtime/CancelToken.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace dorediz::platform {

namespace detail {

struct CancelState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;

    void cancel() {
        std::map<std::uint64_t, std::function<void()>> fire;
        {
            std::lock_guard lock(mutex);
            if (cancelled.exchange(true)) {
                return;
            }
            fire.swap(callbacks);
        }
        for (auto& [id, fn] : fire) {
            fn();
        }
    }
};

}  // namespace detail

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    other.id_ = 0;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void CancelRegistration::reset() {
    if (id_ == 0) {
        return;
    }
    if (auto state = state_.lock()) {
        std::lock_guard lock(state->mutex);
        state->callbacks.erase(id_);
    }
    state_.reset();
    id_ = 0;
}

bool CancelToken::isCancelled() const noexcept {
    return state_ && state_->cancelled.load();
}

void CancelToken::throwIfCancelled() const {
    if (isCancelled()) {
        throw CancelledError();
    }
}

CancelRegistration CancelToken::onCancel(std::function<void()> fn) const {
    if (!state_) {
        return {};
    }
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load()) {
            const std::uint64_t id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(fn));
            return CancelRegistration(state_, id);
        }
    }
    fn();
    return {};
}

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

CancelSource::CancelSource(const CancelToken& parent) : CancelSource() {
    // The parent holds only a weak link, so a finished child leaves nothing behind.
    parent_ = parent.onCancel([weak = std::weak_ptr(state_)] {
        if (auto s = weak.lock()) {
            s->cancel();
        }
    });
}

CancelSource::~CancelSource() = default;

void CancelSource::cancel() const {
    if (state_) {
        state_->cancel();
    }
}

bool CancelSource::isCancelled() const noexcept {
    return state_ && state_->cancelled.load();
}

}  // namespace dorediz::platform
