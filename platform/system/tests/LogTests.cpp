#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "TestFolder.h"

#include "platform/system/Log.h"

using namespace dorediz::platform;
using dorediz::platform::testing::ScopedEnv;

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

TEST(Log, WritesOneLineToStderrWithoutJournal) {
    ScopedEnv forced("DOREDIZ_LOG_STDERR", "1");
    const LogLevel saved = Log::level();
    Log::setLevel(LogLevel::info);
    const Log log("com.revudizer.dorediz", "test");
    ::testing::internal::CaptureStderr();
    log.notice("hello {} {}", 42, Private{std::string("hidden")});
    log.debug("below the level {}", 1);
    const std::string written = ::testing::internal::GetCapturedStderr();
    Log::setLevel(saved);
    EXPECT_NE(written.find(" notice [com.revudizer.dorediz:test] hello 42 <private>\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(written.find("hidden"), std::string::npos);
    EXPECT_EQ(written.find("below the level"), std::string::npos);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1);
}
