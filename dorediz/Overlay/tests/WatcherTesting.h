#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace dorediz::overlay::testing
