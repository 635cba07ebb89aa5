/*
 * Tests that a process can replace itself with a requested program and pass its arguments on. Each
 * check forks a child whose stdout feeds a pipe, and compares the text the parent reads back.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dorediz/Program/Relaunch.h"

namespace dorediz::program {
namespace {

// What the relaunched program printed, run in a child that asks for `executable`.
std::string relaunchedOutput(const std::string& executable, std::vector<std::string> arguments) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        std::vector<char*> argv;
        // The pointers lead into the strings of arguments, which must stay untouched until the
        // exec.
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // An empty name stands for a run that never asked for a relaunch.
        if (!executable.empty()) {
            Relaunch::request(executable);
        }
        Relaunch::execIfRequested(static_cast<int>(arguments.size()), argv.data());
        ::write(STDOUT_FILENO, "not relaunched", 14);
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    // Reading ends when no write end is open, hence the parent's close above. Draining before
    // waitpid keeps a full pipe from blocking the child.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

TEST(Relaunch, TheNewProgramTakesThisRunsArgumentsWithoutTheBlankedOnes) {
    // A one-time address the program blanked in its arguments does not come back.
    EXPECT_EQ(relaunchedOutput("/bin/echo", {"dorediz", "--at-login", "", "--ca", "cas.pem"}),
              "--at-login --ca cas.pem\n");
}

TEST(Relaunch, WithoutARequestOrWithAMissingProgramTheRunGoesOn) {
    EXPECT_EQ(relaunchedOutput("", {"dorediz"}), "not relaunched");
    EXPECT_EQ(relaunchedOutput("/nonexistent/bin/dorediz", {"dorediz"}), "not relaunched");
}

}  // namespace
}  // namespace dorediz::program
