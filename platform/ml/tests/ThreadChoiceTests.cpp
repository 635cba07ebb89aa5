#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/ml/ThreadChoice.h"

namespace dorediz::ml {
namespace {

TEST(ThreadChoice, MoreThreadsOnlyWhenClearlyFaster) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<ThreadTiming> timings;
        std::size_t expected;
    };
    const Case cases[] = {
        {"each count faster: the most", {{1, 7.0}, {2, 4.0}, {3, 3.0}, {4, 2.5}}, 4},
        {"four within a tenth of three: three", {{1, 7.0}, {2, 4.0}, {3, 2.7}, {4, 2.5}}, 3},
        {"exactly a tenth slower still counts as fast", {{1, 4.4}, {2, 4.0}}, 1},
        {"just over a tenth slower does not", {{1, 4.41}, {2, 4.0}}, 2},
        {"more threads slower: one", {{1, 3.0}, {2, 3.5}, {3, 4.0}, {4, 5.0}}, 1},
        {"fastest in the middle", {{1, 6.0}, {2, 3.0}, {3, 4.0}, {4, 4.5}}, 2},
        {"order of the timings does not matter", {{4, 2.5}, {1, 7.0}, {3, 3.0}, {2, 4.0}}, 4},
        {"unusable timings ignored", {{1, nan}, {2, -1.0}, {3, 0.0}, {4, inf}, {8, 2.0}}, 8},
        {"a zero thread count ignored", {{0, 1.0}, {2, 3.0}}, 2},
        {"nothing usable: one", {{2, nan}, {4, 0.0}}, 1},
        {"no timings: one", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseThreadCount(c.timings), c.expected);
    }
}

TEST(ThreadChoice, MarginSetsHowMuchFasterMoreThreadsMustBe) {
    const std::vector<ThreadTiming> timings{{1, 5.0}, {2, 4.0}, {4, 3.0}};
    EXPECT_EQ(chooseThreadCount(timings, 0.0), 4u);
    EXPECT_EQ(chooseThreadCount(timings, 0.4), 2u);
    EXPECT_EQ(chooseThreadCount(timings, 0.7), 1u);
}

}  // namespace
}  // namespace dorediz::ml
