/*
 * Runs a table of comma-separated values through the splitter and compares the items, order
 * included.
 */
#include "platform/system/CommandLine.h"

#include <gtest/gtest.h>

namespace dorediz::platform {
namespace {

TEST(CommandLine, ACommaListGivesItsItemsAndSkipsEmptyOnes) {
    struct Case {
        const char* value;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"", {}},
        {",", {}},
        {"agenda", {"agenda"}},
        {"agenda,numbers", {"agenda", "numbers"}},
        {"a,,b,", {"a", "b"}},
        {",glass", {"glass"}},
    };
    for (const auto& c : cases) {
        // All rows share one assertion, so the trace tells which input failed.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(commaList(c.value), c.items);
    }
}

}  // namespace
}  // namespace dorediz::platform
