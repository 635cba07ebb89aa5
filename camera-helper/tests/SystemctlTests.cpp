/*
 * Checks how the service manager's tool is found, run and cut off, and how its output is made
 * valid UTF-8. Runs that need an answer go through the fake tool as a real process, so exit
 * status, pipe and time limit are the system's own. Starts that fail use paths that cannot be
 * executed, and the lookup tests change the environment only within a scope.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "camera-helper/Helper/Systemctl.h"
#include "camera-helper/tests/FakeManager.h"

namespace dorediz::camerahelper {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedEnv;
using platform::testing::TestFolder;
using testing::FakeManager;

TEST(Systemctl, OneTextForBothStreamsAndTheExitStatus) {
    FakeManager manager;
    manager.install();
    const Systemctl systemctl = manager.systemctl();
    const ToolRun shown = systemctl.run(
        {"--user", "show", "--property=LoadState,MainPID", std::string(core::CameraJob::unit)});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.output, "LoadState=loaded\nMainPID=0\n");
    EXPECT_FALSE(shown.timedOut);

    // The fake's complaint goes to standard error.
    const ToolRun refused = systemctl.run({"show", "x.service"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "fake systemctl: only the user manager is here (--user)\n");
}

TEST(Systemctl, ArgumentsReachTheToolUnchanged) {
    FakeManager manager;
    const Systemctl systemctl = manager.systemctl();
    // No shell in between: quotes, spaces and ';' are plain bytes of one argument.
    const ToolRun run = systemctl.run({"--user", "show", "--property=Id", "a b;'$(x)'.service"});
    EXPECT_EQ(run.output, "Id=a b;'$(x)'.service\n");
    // The argument is checked at both ends: the answer above shows what the tool printed, and the
    // call log shows what it received, with the arguments joined by spaces.
    EXPECT_NE(manager.calls().find("--user show --property=Id a b;'$(x)'.service\n"),
              std::string::npos)
        << manager.calls();
}

TEST(Systemctl, AToolThatDoesNotAnswerIsKilledAtItsLimit) {
    FakeManager manager;
    manager.install("hang=stop\n");
    // The configured limit is far above the 150 ms passed to the run. Ending within 1500 ms
    // therefore shows that the shorter limit was the one in force.
    const Systemctl systemctl = manager.systemctl(2s);
    const auto started = std::chrono::steady_clock::now();
    const ToolRun run = systemctl.run(core::CameraJob::stopArguments(), 150ms);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.output, "timeout: no answer within 150 ms");
    EXPECT_GE(took, 140ms);
    EXPECT_LT(took, 1500ms);
}

TEST(Systemctl, AToolThatCannotStart) {
    TestFolder folder;
    const auto notExecutable = folder / "systemctl";
    // A newly created file has no execute permission, so starting it fails although it exists.
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {"/nonexistent/systemctl", "spawn: No such file or directory"},
        {notExecutable, "spawn: Permission denied"},
    };
    for (const auto& [path, output] : cases) {
        const ToolRun run = Systemctl(path).run({"--user", "show"});
        EXPECT_EQ(run.status, -1);
        EXPECT_EQ(run.output, output);
        // A tool killed at its limit also has status -1, so this flag is what tells the two apart.
        EXPECT_FALSE(run.timedOut);
    }
}

TEST(Systemctl, LocateTakesTheSettingThenAnAbsolutePathEntry) {
    TestFolder folder;
    std::filesystem::create_directories(folder / "bin");
    const auto tool = folder / "bin" / "systemctl";
    // An empty file is enough, because the lookup does not run it; the execute permission is set
    // next.
    std::ofstream(tool) << "";
    ::chmod(tool.c_str(), 0700);
    {
        ScopedEnv setting("DOREDIZ_SYSTEMCTL", "/opt/tools/systemctl");
        // The setting is taken as it is: the test does not create a file at that path.
        EXPECT_EQ(Systemctl::locate(), "/opt/tools/systemctl");
    }
    ScopedEnv noSetting("DOREDIZ_SYSTEMCTL", std::nullopt);
    {
        // A relative entry and an empty one, which by convention means the current folder, come
        // before the absolute folder that holds the tool. That folder also wins over /usr/bin,
        // which stands behind it.
        ScopedEnv path("PATH", "relative/bin::" + (folder / "bin").string() + ":/usr/bin");
        EXPECT_EQ(Systemctl::locate(), tool);
    }
    {
        ScopedEnv path("PATH", (folder / "none").string());
        EXPECT_EQ(Systemctl::locate(), "/usr/bin/systemctl");
    }
}

TEST(Systemctl, RepairedUtf8) {
    // Each byte that cannot be decoded gives its own U+FFFD, written EF BF BD, so the three bytes
    // of a surrogate become three of them. The literal after "a" is split because a hex escape
    // takes in every hex digit that follows, and "b" is one.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},                                                  // cut short
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(repairedUtf8(bytes), expected);
    }
}

}  // namespace
}  // namespace dorediz::camerahelper
