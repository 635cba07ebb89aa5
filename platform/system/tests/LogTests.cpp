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

TEST(Log, ControlCharactersAndBrokenUTF8AreEscaped) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain text, \\ and \"quotes\"", "plain text, \\ and \"quotes\""},
        {"de\nbug", "de\\nbug"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"esc\x1b[31mred", "esc\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {"next\xc2\x85line", "next\\u0085line"},
        {"line\xe2\x80\xa8sep", "line\\u2028sep"},
        {"para\xe2\x80\xa9sep", "para\\u2029sep"},
        {"neighbours \xe2\x80\xa7\xe2\x80\xaa", "neighbours \xe2\x80\xa7\xe2\x80\xaa"},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"},
        {"lone \x85 byte", "lone \\x85 byte"},
        {"cut \xe2\x80", "cut \\xe2\\x80"},
        {"overlong \xc0\x8a", "overlong \\xc0\\x8a"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(Log::escaped(c.text), c.escaped);
    }
}

TEST(Log, ANameIsCutToItsCharactersBeforeItIsEscaped) {
    struct Case {
        std::string text;
        std::size_t characters;
        std::string shown;
    };
    const Case cases[] = {
        {"short", 8, "short"},
        {"exactly8", 8, "exactly8"},
        {"one more", 7, "one mor…"},
        {"caf\xc3\xa9s", 4, "caf\xc3\xa9…"},
        {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1, "\xf0\x9f\x98\x80…"},
        // Counted before escaping: a control is one character however long its escape.
        {"a\nb\x1b[2Jc", 5, "a\\nb\\x1b[…"},
        {"\xff\xfe tail", 2, "\\xff\\xfe…"},
        {"line\xe2\x80\xa8", 5, "line\\u2028"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(Log::escaped(c.text, c.characters), c.shown);
    }
    const std::string huge(64u << 20, 'n');
    EXPECT_EQ(Log::escaped(huge, 120), std::string(120, 'n') + "…");
}

TEST(Log, AnOutsideLineFeedCannotForgeALine) {
    ScopedEnv forced("DOREDIZ_LOG_STDERR", "1");
    const LogLevel saved = Log::level();
    Log::setLevel(LogLevel::info);
    const Log log("com.revudizer.dorediz", "test");
    ::testing::internal::CaptureStderr();
    log.info("opening {}", "de\n2026-01-01T00:00:00Z dorediz[1] fault [x:y] forged");
    const std::string written = ::testing::internal::GetCapturedStderr();
    Log::setLevel(saved);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    EXPECT_NE(written.find("opening de\\n2026-01-01T00:00:00Z"), std::string::npos) << written;
}
