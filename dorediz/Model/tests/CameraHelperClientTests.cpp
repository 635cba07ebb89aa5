// The camera helper client against the real `dorediz-camera-helper`, the fake user manager and
// helpers that misbehave: missing, silent, answering another request, refused by exec.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "dorediz/Model/CameraHelper.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "platform/system/tests/Eventually.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::model {
namespace {

using Op = core::CameraHelperRequest::Op;
using Outcome = CameraHelper::Outcome;

class HelperClientTest : public ::testing::Test {
  protected:
    HelperClientTest()
        : systemctl_("DOREDIZ_SYSTEMCTL", std::string(FAKE_SYSTEMCTL)),
          state_("DOREDIZ_FAKE_SYSTEMCTL_STATE", (folder / "manager").string()) {
        std::filesystem::create_directories(folder / "manager");
        std::filesystem::create_directories(folder / "control");
    }
    ~HelperClientTest() override {
        // Whatever the fake manager started goes with the test.
        std::ifstream in(folder / "manager" / "dorediz-camera.service.state");
        for (std::string line; std::getline(in, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos && line.find("PID") != std::string::npos) {
                if (const long pid = std::atol(line.c_str() + equals + 1); pid > 0) {
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
                }
            }
        }
    }

    void installUnit(const std::string& config = "") {
        std::ofstream(folder / "manager" / "dorediz-camera.service.conf") << config;
    }
    std::filesystem::path script(const std::string& name, const std::string& body, mode_t mode = 0700) {
        const std::filesystem::path path = folder / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    CameraHelper helper(std::filesystem::path executable) {
        CameraHelper::Options options;
        options.controlFolder = folder / "control";
        options.helper = std::move(executable);
        return CameraHelper(options);
    }
    // Off the main thread, as the app runs it.
    static Outcome runAside(const CameraHelper& h, Op op, platform::Clock::Duration limit) {
        return std::async(std::launch::async, [&] { return h.run(op, limit); }).get();
    }
    std::filesystem::path resultPath() const { return core::CameraHelperFiles::resultURL(folder / "control"); }
    std::filesystem::path requestPath() const { return core::CameraHelperFiles::requestURL(folder / "control"); }

    platform::testing::TestFolder folder;

  private:
    platform::testing::ScopedEnv systemctl_;
    platform::testing::ScopedEnv state_;
};

TEST_F(HelperClientTest, AKickThroughTheRealHelperBringsTheUnitBackAndTakesOnlyItsOwnAnswer) {
    installUnit();
    // A leftover answer to an earlier request is removed before the new request is written.
    core::CameraHelperResult leftover;
    leftover.id = "earlier";
    leftover.op = Op::kick;
    leftover.outcome = core::CameraHelperResult::Outcome::back;
    ASSERT_FALSE(core::CameraHelperFiles::write(leftover, resultPath()));

    const Outcome outcome = runAside(helper(CAMERA_HELPER_EXECUTABLE), Op::kick, CameraHelper::kickLimit);
    ASSERT_TRUE(outcome.isDone()) << outcome.label();
    EXPECT_NE(outcome.result->id, "earlier");
    EXPECT_EQ(outcome.label(), "back");
    EXPECT_TRUE(outcome.result->pid.has_value());
    EXPECT_FALSE(std::filesystem::exists(resultPath()));
    EXPECT_FALSE(std::filesystem::exists(requestPath()));
}

TEST_F(HelperClientTest, RunsThatGetNoAnswerSayWhyAndLeaveNoRequestBehind) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> executable;
        std::chrono::milliseconds limit;
        std::string label;
        bool requestWritten;
        bool resultLeft = false;  // an answer to another request stays for the next run
    };
    const std::vector<Case> cases = {
        {"no helper at its place", [&] { return folder / "absent-helper"; }, std::chrono::milliseconds(300),
         "unavailable:missing", false},
        {"a helper that never answers", [&] { return script("silent", "exec sleep 30"); },
         std::chrono::milliseconds(300), "unavailable:no_answer", true},
        {"a helper answering another request",
         [&] {
             return script("other", "mkdir -p \"$DOREDIZ_CONTROL_FOLDER/camera-helper\"\n"
                                    "printf '{\"id\":\"other\",\"op\":\"kick\",\"outcome\":\"back\"}' > "
                                    "\"$DOREDIZ_CONTROL_FOLDER/camera-helper/result.json\"\nexec sleep 30");
         },
         std::chrono::milliseconds(400), "unavailable:no_answer", true, true},
        {"a helper the system refuses to start", [&] { return script("refused", "exit 0", 0600); },
         std::chrono::milliseconds(2000), "unavailable:launch:13", true},
        {"no time at all", [&] { return script("quick", "exit 0"); }, std::chrono::milliseconds(0),
         "unavailable:no_answer", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder / "control" / "camera-helper");
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = runAside(helper(c.executable()), Op::kick, c.limit);
        EXPECT_EQ(outcome.label(), c.label);
        // A refused start is seen at once, not at the deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit + std::chrono::seconds(1));
        EXPECT_EQ(std::filesystem::exists(folder / "control" / "camera-helper"), c.requestWritten);
        EXPECT_FALSE(std::filesystem::exists(requestPath()));
        EXPECT_EQ(std::filesystem::exists(resultPath()), c.resultLeft);
    }
}

TEST_F(HelperClientTest, ALaunchFailureFailsOnlyItsOwnRun) {
    installUnit();
    const std::filesystem::path refused = script("refused", "exit 0", 0600);
    EXPECT_EQ(runAside(helper(refused), Op::kick, std::chrono::seconds(1)).label(), "unavailable:launch:13");
    EXPECT_EQ(runAside(helper(CAMERA_HELPER_EXECUTABLE), Op::kick, CameraHelper::kickLimit).label(), "back");
}

TEST_F(HelperClientTest, TwoKicksAtOnceRunOneAfterTheOtherEachWithItsOwnAnswer) {
    installUnit();
    HelperCameraRepair repair(helper(CAMERA_HELPER_EXECUTABLE));
    std::vector<Outcome> answers;
    repair.kick([&](Outcome o) { answers.push_back(std::move(o)); });
    repair.kick([&](Outcome o) { answers.push_back(std::move(o)); });
    ASSERT_TRUE(platform::testing::eventually(
        [&] {
            model::testing::drainEvents();
            return answers.size() == 2;
        },
        std::chrono::seconds(20)));
    ASSERT_TRUE(answers[0].isDone() && answers[1].isDone());
    EXPECT_NE(answers[0].result->id, answers[1].result->id);
    EXPECT_EQ(answers[0].label(), "back");
    EXPECT_EQ(answers[1].label(), "back");
}

TEST_F(HelperClientTest, ARestartRunsTheKickEvenWhenTheHandOffWasUnavailable) {
    HelperCameraRepair repair(helper(folder / "absent-helper"));
    std::optional<std::pair<Outcome, Outcome>> answer;
    repair.restart([&](Outcome handoff, Outcome kick) { answer.emplace(std::move(handoff), std::move(kick)); });
    ASSERT_TRUE(platform::testing::eventually([&] {
        model::testing::drainEvents();
        return answer.has_value();
    }));
    EXPECT_EQ(answer->first.label(), "unavailable:missing");
    EXPECT_EQ(answer->second.label(), "unavailable:missing");
    EXPECT_FALSE(std::filesystem::exists(folder / "control" / "camera-helper"));
}

}  // namespace
}  // namespace dorediz::model
