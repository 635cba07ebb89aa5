#pragma once

#include <time.h>

namespace dorediz::views {

// The calling thread's CPU clock in seconds: load from other processes changes it far less
// than the wall clock.
inline double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

}  // namespace dorediz::views
