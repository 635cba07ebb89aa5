#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "dorediz/OverlayPage/WatchFilter.h"

#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Clock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::overlay::testing {

inline void write(const std::filesystem::path& path, const std::string& text = "{}") {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs what the watchers read, then the end of the window they may hold, on the test's clock.
inline void settleWindow(platform::ManualClock& clock, platform::Clock::Duration latency) {
    platform::testing::settle();
    clock.advance(latency);
    platform::testing::settle();
}

// Log lines go to standard error, where the test reads them.
class LogCapture {
  public:
    LogCapture() : forced_("DOREDIZ_LOG_STDERR", "1") { ::testing::internal::CaptureStderr(); }
    std::string text() { return ::testing::internal::GetCapturedStderr(); }

  private:
    platform::testing::ScopedEnv forced_;
};

// One row of a filter's table: a batch and whether it calls back. The paths count as
// normalised already.
struct FilterCase {
    const char* name;
    std::vector<std::string> paths;
    bool mustRescan;
    bool calls;
};

inline void expectCases(WatchFilter filter, std::string_view ownPath,
                        const std::vector<FilterCase>& cases) {
    const auto same = [](const std::string& path) { return path; };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filter(c.paths, c.mustRescan, ownPath, same), c.calls);
    }
}

}  // namespace dorediz::overlay::testing
