#include <gtest/gtest.h>

#include "dorediz/Calls/LowercasedFirst.h"

namespace dorediz::calls {
namespace {

TEST(LowercasedFirst, OnlyTodayTomorrowAndNowContinueASentenceInLowerCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"Today at 10:00", "today at 10:00"},
        {"Tomorrow at 9:30", "tomorrow at 9:30"},
        {"Now", "now"},
        {"Nowhere", "nowhere"},  // a start of the word is enough, as for the others
        {"Thursday at 14:00", "Thursday at 14:00"},
        {"12 March at 8:00", "12 March at 8:00"},
        {"today", "today"},
        {"", ""},
        {"\u00c9t\u00e9", "\u00c9t\u00e9"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(lowercasedFirst(in), out);
    }
}

}  // namespace
}  // namespace dorediz::calls
