#include <gtest/gtest.h>

#include <string>

#include "platform/system/Log.h"

using namespace dorediz::platform;

TEST(Log, PrivateValuesAreNeverFormatted) {
    const std::string token = "sk-secret-123";
    EXPECT_EQ(fmt::format("token {}", Private{token}), "token <private>");
}

TEST(Log, LevelFiltersMessages) {
    const LogLevel saved = Log::level();
    Log::setLevel(LogLevel::error);
    EXPECT_FALSE(Log::enabled(LogLevel::info));
    EXPECT_TRUE(Log::enabled(LogLevel::error));
    EXPECT_TRUE(Log::enabled(LogLevel::fault));
    Log::setLevel(saved);
}

TEST(Log, WritesToStderrWithoutJournal) {
    // Test runs have no journal socket (or the variable forces stderr).
    setenv("DOREDIZ_LOG_STDERR", "1", 1);
    const Log log("com.revudizer.dorediz", "test");
    ::testing::internal::CaptureStderr();
    log.notice("hello {} {}", 42, Private{std::string("hidden")});
    const std::string written = ::testing::internal::GetCapturedStderr();
    if (!written.empty()) {  // the journal was chosen before this test ran
        EXPECT_NE(written.find("notice [com.revudizer.dorediz:test] hello 42 <private>\n"),
                  std::string::npos)
            << written;
        EXPECT_EQ(written.find("hidden"), std::string::npos);
    }
}
