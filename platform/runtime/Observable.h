#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/runtime/MainThread.h"

namespace dorediz::platform {

// Keeps a subscription alive; dropping it ends the delivery.
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
    Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            end_ = std::exchange(other.end_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (auto end = std::exchange(end_, nullptr)) {
            end();
        }
    }

  private:
    std::function<void()> end_;
};

struct DeliveryOptions {
    bool dropDuplicates = false;  // a value equal to the last delivered one is skipped
    bool nextTurn = false;        // delivered from the main event loop after the change
};

// A published value: a subscriber gets the current value at once, then every later one.
// Main thread only.
template <typename T>
class Observable {
  public:
    using Handler = std::function<void(const T&)>;

    explicit Observable(T initial = T{}) : state_(std::make_shared<State>()) {
        state_->value = std::move(initial);
    }
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& value() const { return state_->value; }
    const T& operator()() const { return state_->value; }

    // Stores and announces the value, also when it equals the old one.
    void set(T value) {
        state_->value = std::move(value);
        auto subscribers = state_->subscribers;  // a handler may subscribe or end one
        for (auto& [id, subscriber] : subscribers) {
            if (state_->subscribers.count(id)) {
                subscriber->offer(state_->value);
            }
        }
    }

    [[nodiscard]] Subscription subscribe(Handler handler, DeliveryOptions options = {}) {
        return subscribeMapped<T>([](const T& v) { return v; }, std::move(handler), options);
    }

    // Delivers `map(value)`; duplicates are judged on the mapped value.
    template <typename U, typename Map>
    [[nodiscard]] Subscription subscribeMapped(Map map, std::function<void(const U&)> handler,
                                               DeliveryOptions options = {}) {
        auto subscriber = std::make_shared<MappedSubscriber<U>>(
            std::function<U(const T&)>(std::move(map)), std::move(handler), options);
        const std::uint64_t id = state_->nextId++;
        state_->subscribers.emplace(id, subscriber);
        subscriber->offer(state_->value);
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id, subscriber] {
            subscriber->ended = true;
            if (auto state = weak.lock()) {
                state->subscribers.erase(id);
            }
        });
    }

  private:
    struct Subscriber {
        virtual ~Subscriber() = default;
        virtual void offer(const T& value) = 0;
        bool ended = false;
    };
    template <typename U>
    struct MappedSubscriber final : Subscriber, std::enable_shared_from_this<MappedSubscriber<U>> {
        MappedSubscriber(std::function<U(const T&)> m, std::function<void(const U&)> h,
                         DeliveryOptions o)
            : map(std::move(m)), handler(std::move(h)), options(o) {}
        void offer(const T& value) override {
            U mapped = map(value);
            if (!options.nextTurn) {
                deliver(std::move(mapped));
                return;
            }
            std::weak_ptr<MappedSubscriber> weak = this->shared_from_this();
            MainThread::post([weak, mapped = std::move(mapped)]() mutable {
                if (auto self = weak.lock(); self && !self->ended) {
                    self->deliver(std::move(mapped));
                }
            });
        }
        void deliver(U mapped) {
            if (options.dropDuplicates && last && *last == mapped) {
                return;
            }
            if (options.dropDuplicates) {
                last = mapped;
            }
            handler(mapped);
        }
        std::function<U(const T&)> map;
        std::function<void(const U&)> handler;
        DeliveryOptions options;
        std::optional<U> last;
    };
    struct State {
        T value;
        std::uint64_t nextId = 1;
        std::map<std::uint64_t, std::shared_ptr<Subscriber>> subscribers;
    };
    std::shared_ptr<State> state_;
};

}  // namespace dorediz::platform
