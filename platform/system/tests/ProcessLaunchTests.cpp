// Launching helper programs: real processes, a real parent killed with -9.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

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
