#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/Task.h"

namespace dorediz::platform {

namespace detail {
template <typename>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};
}  // namespace detail

// Runs `operation(token)` with a token that is cancelled when `parent` is or when `limit`
// passes on `clock`. The operation's waits stop at that point; when the limit was the cause,
// the CancelledError they raise becomes TimeoutError. An operation that finishes anyway
// keeps its result.
template <typename Operation, typename T = typename detail::TaskValue<
                                  std::invoke_result_t<Operation, CancelToken>>::type>
Task<T> withTimeout(Clock::Duration limit, Operation operation, CancelToken parent = {},
                    Clock& clock = Clock::system()) {
    auto source = std::make_shared<CancelSource>(parent);
    auto timedOut = std::make_shared<bool>(false);
    MainTimer timer = MainTimer::after(
        limit,
        [timedOut, source] {
            *timedOut = true;
            source->cancel();
        },
        clock);
    try {
        if constexpr (std::is_void_v<T>) {
            co_await operation(source->token());
        } else {
            co_return co_await operation(source->token());
        }
    } catch (const CancelledError&) {
        if (*timedOut && !parent.isCancelled()) {
            throw TimeoutError();
        }
        throw;
    }
}

}  // namespace dorediz::platform
