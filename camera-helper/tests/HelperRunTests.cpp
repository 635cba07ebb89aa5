/*
 * Runs the built helper executable as a child process and checks what it leaves behind: the result
 * file, the request file and its log. The fixture points the environment at a private control
 * folder and the fake tool, and the child inherits those settings when it is spawned. A test
 * writes a request, runs the helper to its end and only then reads the files. The last test calls
 * the helper's run function inside the test process instead, with a manual clock and captured
 * standard error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "DoredizCore/Control/CameraHelperDocuments.h"
#include "camera-helper/Helper/HelperRun.h"
#include "camera-helper/tests/FakeManager.h"
#include "platform/system/ManualClock.h"

// Handed to posix_spawn, which is how the fixture's variables reach the helper.
extern char** environ;

namespace dorediz::camerahelper {
namespace {

using namespace std::chrono_literals;
using core::CameraHelperFiles;
using core::CameraHelperRequest;
using Op = CameraHelperRequest::Op;
using Outcome = core::CameraHelperResult::Outcome;
using platform::testing::ScopedEnv;
using platform::testing::TestFolder;
using testing::FakeManager;

// A file that cannot be opened gives an empty text, so a missing log shows up as a failed search
// in the test.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The helper executable, run the way the app runs it: no arguments, the control folder and
// the tool from the environment. Its log goes to a file.
class HelperProcess {
  public:
    // Returns as soon as the child is started, which lets two helpers run side by side. Nothing
    // reaps the child on destruction, so call wait() once for each process.
    HelperProcess(const std::filesystem::path& logFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Truncating gives each run a log of its own, even when a test runs the helper several
        // times with the same file.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn takes pointers to non-const characters but does not change the strings,
        // hence the cast.
        char* argv[] = {const_cast<char*>(CAMERA_HELPER_EXECUTABLE), nullptr};
        // posix_spawn returns an error number and leaves the pid unspecified on failure, so -1 is
        // stored to make wait() skip the child.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    int wait() {
        int status = 0;
        // A signal can interrupt waitpid before the child has ended; only then is the call
        // repeated.
        while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // -1 stands for a helper that did not start or was killed by a signal, so neither can pass
        // for exit code 0.
        return pid_ > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

class HelperRunFixture : public ::testing::Test {
  protected:
    // The last variable sends the helper's log to standard error, where HelperProcess redirects it
    // to a file and the last test captures it.
    HelperRunFixture()
        : control_("DOREDIZ_CONTROL_FOLDER", control.path().string()),
          tool_("DOREDIZ_SYSTEMCTL", FAKE_SYSTEMCTL),
          stderrLog_("DOREDIZ_LOG_STDERR", "1") {}

    // A negative offset gives a request from the past, a positive one a request from the future.
    // The cast drops the fraction, so the stored time can be almost a second earlier than asked. A
    // failed assertion leaves only this function, and the calling test goes on.
    void writeRequest(const std::string& id, Op op, std::chrono::seconds offset) {
        ASSERT_FALSE(CameraHelperFiles::write(
            CameraHelperRequest{id, op,
                                std::chrono::time_point_cast<std::chrono::seconds>(
                                    std::chrono::system_clock::now() + offset)},
            CameraHelperFiles::requestURL(control.path())));
    }

    // Runs the executable once; gives its log.
    std::string runHelper(int* exitCode = nullptr) {
        // The log is kept out of the control folder, because one test lists what the helper left
        // there.
        const auto logFile = manager.folder() / "helper.log";
        HelperProcess process(logFile);
        const int code = process.wait();
        if (exitCode) {
            *exitCode = code;
        }
        return readText(logFile);
    }

    std::filesystem::path resultPath() const {
        return CameraHelperFiles::resultURL(control.path());
    }

    FakeManager manager;
    // Must stay above the environment members: members are built in the order of their
    // declaration, and control_ reads this folder's path.
    TestFolder control;

  private:
    ScopedEnv control_;
    ScopedEnv tool_;
    ScopedEnv stderrLog_;
};

// Tests search for this text within the log, so whatever the logger writes in front of it does not
// matter.
const std::string prefix = " [com.revudizer.dorediz:camera-helper] dorediz camera helper: ";

TEST_F(HelperRunFixture, NoRequestWritesNothing) {
    int code = -1;
    const std::string log = runHelper(&code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(log.find(prefix + "no request\n"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(resultPath()));
}

TEST_F(HelperRunFixture, OnlyFreshRequestsAreAnswered) {
    // "at" has whole seconds and the helper starts a little later, so the cases keep a second
    // away from the limits; the exact limits are checked on a manual clock with the documents.
    const std::pair<std::chrono::seconds, bool> cases[] = {
        {-32s, false}, {-25s, true}, {4s, true}, {7s, false}};
    // Requests 25 seconds old or 4 seconds ahead are answered; those 32 seconds old or 7 seconds
    // ahead are not.
    for (const auto& [offset, answered] : cases) {
        // An answer left by the case before would make a stale request look answered.
        std::filesystem::remove(resultPath());
        writeRequest("R" + std::to_string(offset.count()), Op::handoff, offset);
        int code = -1;
        const std::string log = runHelper(&code);
        EXPECT_EQ(code, 0);
        // The request is used up in either case, so a stale one is not met again by the next run.
        EXPECT_FALSE(std::filesystem::exists(CameraHelperFiles::requestURL(control.path())));
        EXPECT_EQ(std::filesystem::exists(resultPath()), answered) << offset.count() << log;
        if (answered) {
            // No unit is installed, so an answered hand-off ends as no_job. The space before the
            // newline is where the empty detail follows.
            EXPECT_NE(log.find(prefix + "handoff no_job pid - bootout - ms gone - ms back - ms \n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(
                CameraHelperFiles::readResult(resultPath()),
                testing::bare("R" + std::to_string(offset.count()), Op::handoff, Outcome::noJob));
        } else {
            EXPECT_NE(log.find(prefix + "request unreadable or stale\n"), std::string::npos) << log;
        }
    }
    // Nothing claimed is left behind.
    for (const auto& entry :
         std::filesystem::directory_iterator(CameraHelperFiles::directoryURL(control.path()))) {
        EXPECT_EQ(entry.path().filename(), "result.json");
    }
}

TEST_F(HelperRunFixture, KickAndHandOffEndToEnd) {
    manager.install();
    writeRequest("K", Op::kick, 0s);
    std::string log = runHelper();
    const auto kicked = CameraHelperFiles::readResult(resultPath());
    ASSERT_TRUE(kicked) << log;
    EXPECT_EQ(kicked->outcome, Outcome::back) << log;
    EXPECT_EQ(kicked->pid, manager.mainPid());
    // The search stops after the pid because the times that follow differ from run to run.
    EXPECT_NE(log.find(prefix + "kick back pid " + std::to_string(manager.mainPid())),
              std::string::npos)
        << log;

    // Read before the hand-off, while the fake's state still names the process that is about to be
    // stopped.
    const pid_t pid = manager.mainPid();
    writeRequest("H", Op::handoff, 0s);
    log = runHelper();
    const auto handedOff = CameraHelperFiles::readResult(resultPath());
    ASSERT_TRUE(handedOff) << log;
    EXPECT_EQ(handedOff->id, "H");
    EXPECT_EQ(handedOff->outcome, Outcome::gone) << log;
    EXPECT_EQ(handedOff->pid, pid);
    EXPECT_TRUE(testing::processEnds(pid));
}

TEST_F(HelperRunFixture, TwoHelpersForOneRequest) {
    writeRequest("R", Op::handoff, 0s);
    const auto firstLog = manager.folder() / "first.log";
    const auto secondLog = manager.folder() / "second.log";
    HelperProcess first(firstLog);
    // Both are started before either is waited for, so they may overlap. The checks have to hold
    // for every interleaving, including one helper finishing before the other begins.
    HelperProcess second(secondLog);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    const std::string logs[] = {readText(firstLog), readText(secondLog)};
    int answered = 0;
    int empty = 0;
    for (const auto& log : logs) {
        // Which helper gets the request is open, so the test counts over both logs: each search
        // adds 1 or 0, and each total must be 1.
        answered += log.find(prefix + "handoff no_job") != std::string::npos;
        empty += log.find(prefix + "no request\n") != std::string::npos;
    }
    EXPECT_EQ(answered, 1) << logs[0] << logs[1];
    EXPECT_EQ(empty, 1) << logs[0] << logs[1];
    EXPECT_EQ(CameraHelperFiles::readResult(resultPath())->id, "R");
}

TEST_F(HelperRunFixture, AResultThatCannotBeWrittenIsLogged) {
    writeRequest("R", Op::handoff, 0s);
    // A folder stands where the result file belongs. The entry inside it matters too, since a
    // plain remove could delete an empty folder and clear the way.
    std::filesystem::create_directories(resultPath() / "in-the-way");
    const Systemctl systemctl(FAKE_SYSTEMCTL);
    // Starts at the real time of day because the request was stamped with it; a clock starting
    // elsewhere could make the request look stale.
    platform::ManualClock clock(std::chrono::time_point_cast<platform::Clock::WallTime::duration>(
        std::chrono::system_clock::now()));
    const CameraHelper helper(systemctl, clock,
                              [&](platform::Clock::Duration d) { clock.advance(d); });
    const platform::Log log("com.revudizer.dorediz", "camera-helper");
    ::testing::internal::CaptureStderr();
    const int code = runCameraHelper(control.path(), ::getpid(), helper, clock, log);
    const std::string written = ::testing::internal::GetCapturedStderr();
    // A result that cannot be written does not change the exit code; the log line is the only sign
    // of it.
    EXPECT_EQ(code, 0);
    EXPECT_NE(written.find(prefix + "result not written: "), std::string::npos) << written;
    EXPECT_TRUE(std::filesystem::is_directory(resultPath()));
}

}  // namespace
}  // namespace dorediz::camerahelper
