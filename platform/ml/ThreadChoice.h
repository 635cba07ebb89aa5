#pragma once

#include <cstddef>
#include <span>

namespace dorediz::ml {

// The typical prediction time measured at one thread count.
struct ThreadTiming {
    std::size_t threads = 1;
    double milliseconds = 0;
};

// The thread count to predict with: the fewest threads whose time is within `margin` (a
// fraction) of the fastest, so more threads are kept only when they are clearly faster and
// cores are not taken for a gain lost in the noise. Timings that are not finite or not
// positive are ignored; none left gives 1.
std::size_t chooseThreadCount(std::span<const ThreadTiming> timings, double margin = 0.1);

}  // namespace dorediz::ml
