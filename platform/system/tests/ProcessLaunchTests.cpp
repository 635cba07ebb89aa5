// Launching helper programs: real processes, a real parent killed with -9.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Eventually.h"
#include "Spawn.h"
#include "TestFolder.h"
#include "platform/system/ProcessLaunch.h"

namespace dorediz::platform {
namespace {

using namespace std::chrono_literals;

void reap(pid_t pid) {
    int status = 0;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

TEST(ProcessLaunch, AProgramThatCannotRunIsAnErrorInTheSystemsWordsNotAPid) {
    testing::TestFolder folder;
    const std::string plain = (folder.path() / "not-executable").string();
    std::ofstream(plain) << "#!/bin/sh\n";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing", {(folder.path() / "missing").string()}, "No such file or directory"},
        {"not executable", {plain}, "Permission denied"},
        {"no program", {}, "no program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Launched launched = launchProcess(c.argv);
        EXPECT_EQ(launched.pid, 0);
        EXPECT_EQ(launched.error, c.error);
    }
}

TEST(ProcessLaunch, ItRunsInAGroupOfItsOwnWithNothingToReadAndItsOwnerReapsIt) {
    const Launched launched = launchProcess({"/bin/sh", "-c", "read line; exit 7"});
    ASSERT_GT(launched.pid, 0) << launched.error;
    // Standard input is /dev/null: the read ends at once.
    EXPECT_TRUE(awaitProcessEnd(launched.pid, 10s));
    int status = 0;
    ASSERT_EQ(::waitpid(launched.pid, &status, 0), launched.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);

    const Launched sleeper = launchProcess({"/bin/sleep", "600"});
    ASSERT_GT(sleeper.pid, 0);
    EXPECT_EQ(::getpgid(sleeper.pid), sleeper.pid);
    EXPECT_FALSE(awaitProcessEnd(sleeper.pid, 50ms));
    reap(sleeper.pid);
}

TEST(ProcessLaunch, WhatAProgramPrintsGoesToItsLogNeverToTheAppsTerminal) {
    testing::TestFolder folder;
    const auto log = folder.path() / "child.log";
    const std::vector<std::string> talker = {"/bin/sh", "-c", "echo out; echo err >&2"};
    struct Case {
        const char* name;
        std::filesystem::path output;
        std::string logged;  // what the log file holds after
    };
    const Case cases[] = {
        {"a log file", log, "out\nerr\n"},
        {"the same log again: appended", log, "out\nerr\nout\nerr\n"},
        {"no log: nowhere", {}, "out\nerr\nout\nerr\n"},
        {"a log that cannot be opened: nowhere", folder.path() / "missing" / "child.log",
         "out\nerr\nout\nerr\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchOptions options;
        options.output = c.output;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const Launched launched = launchProcess(talker, options);
        ASSERT_GT(launched.pid, 0) << launched.error;
        EXPECT_TRUE(awaitProcessEnd(launched.pid, 10s));
        reap(launched.pid);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        std::ifstream in(log);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.logged);
    }
    // A log grown past a megabyte is started afresh.
    std::filesystem::resize_file(log, (1 << 20) + 1);
    LaunchOptions options;
    options.output = log;
    const Launched launched = launchProcess(talker, options);
    ASSERT_GT(launched.pid, 0) << launched.error;
    EXPECT_TRUE(awaitProcessEnd(launched.pid, 10s));
    reap(launched.pid);
    std::ifstream in(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "out\nerr\n");
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The owner is the test helper, killed with -9: no code of its own runs at its end.
TEST(ProcessLaunch, AProgramLaunchedToEndWithItsParentEndsWhenTheParentIsKilled) {
    // Orphans come to the test, which reaps them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const bool endWithParent : {true, false}) {
        SCOPED_TRACE(endWithParent ? "ends with its parent" : "outlives its parent");
        testing::TestFolder folder;
        const auto pidFile = folder.path() / "pid";
        testing::Child parent({"launch", pidFile.string(), endWithParent ? "end" : "stay", "/bin/sleep", "600"});
        ASSERT_TRUE(parent.started());
        pid_t launched = 0;
        ASSERT_TRUE(testing::eventually([&] {
            std::ifstream in(pidFile);
            return static_cast<bool>(in >> launched);
        }));
        ::kill(parent.pid(), SIGKILL);
        parent.wait();
        EXPECT_EQ(awaitProcessEnd(launched, endWithParent ? 10s : 300ms), endWithParent);
        reap(launched);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace dorediz::platform
