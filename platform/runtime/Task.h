#pragma once

#include <qcoro/qcorotask.h>

#include <stdexcept>

#include "platform/runtime/CancelToken.h"

namespace dorediz::platform {

// Every asynchronous operation of agent and app code is a Task: a QCoro coroutine that
// starts at once, runs on the main thread and resumes there after each wait.
template <typename T = void>
using Task = QCoro::Task<T>;

// Thrown by withTimeout when the operation ran out of time.
class TimeoutError : public std::runtime_error {
  public:
    TimeoutError() : std::runtime_error("timed out") {}
};

}  // namespace dorediz::platform
