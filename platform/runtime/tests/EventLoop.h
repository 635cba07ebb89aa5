#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>

namespace dorediz::platform::testing {

// Runs what the main thread's event loop has queued, including what that work queues in turn.
inline void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// What the app's exit does to work queued for the event loop: it never runs. Whatever waits on
// such work stays suspended and unreachable, so LeakSanitizer names it at the program's end.
inline void dropPosted() {
    QCoreApplication::removePostedEvents(nullptr);
}

// Runs the event loop until `done()` or `limit` of real time (for real I/O only).
template <typename Done>
bool spinUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace dorediz::platform::testing
