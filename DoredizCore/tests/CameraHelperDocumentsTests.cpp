#include <gtest/gtest.h>

#include "DoredizCore/Control/CameraHelperDocuments.h"
#include "DoredizCore/Control/CameraJob.h"
#include "DoredizCore/tests/ControlTestSupport.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::TempFolder;
using Op = CameraHelperRequest::Op;
using Outcome = CameraHelperResult::Outcome;

TEST(CameraHelperRequestTest, GoldenAndRoundTrip) {
    const CameraHelperRequest request{"6F1D2B0C-93A4-4C2E-9D57-2F1E0A7B3C11", Op::kick, at(700ms)};
    EXPECT_EQ(
        request.encoded(),
        R"({"at":"2026-12-19T13:53:30Z","id":"6F1D2B0C-93A4-4C2E-9D57-2F1E0A7B3C11","op":"kick"})");
    CameraHelperRequest whole = request;
    whole.at = at();
    EXPECT_EQ(CameraHelperRequest::decode(request.encoded()), whole);
}

TEST(CameraHelperRequestTest, DecodeTable) {
    const std::pair<const char*, std::optional<CameraHelperRequest>> cases[] = {
        {R"({"id":"A","op":"handoff","at":"2026-12-19T13:53:30Z"})",
         CameraHelperRequest{"A", Op::handoff, at()}},
        {R"({"id":"A","op":"kick","at":"2026-12-19T13:53:30Z","extra":[1]})",
         CameraHelperRequest{"A", Op::kick, at()}},
        {R"({"id":"A","op":"restart","at":"2026-12-19T13:53:30Z"})", std::nullopt},
        {R"({"id":"A","op":"Kick","at":"2026-12-19T13:53:30Z"})", std::nullopt},
        {R"({"id":"A","at":"2026-12-19T13:53:30Z"})", std::nullopt},
        {R"({"id":7,"op":"kick","at":"2026-12-19T13:53:30Z"})", std::nullopt},
        {R"({"op":"kick","at":"2026-12-19T13:53:30Z"})", std::nullopt},
        {R"({"id":"A","op":"kick","at":"2026-12-19T13:53:30.250Z"})", std::nullopt},
        {R"({"id":"A","op":"kick","at":1797688410})", std::nullopt},
        {R"({"id":"A","op":"kick"})", std::nullopt},
        {R"({"id":"A","op":"ki)", std::nullopt},
        {R"(["kick"])", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(CameraHelperRequest::decode(text), expected) << text;
    }
}

TEST(CameraHelperRequestTest, StalenessBoundaries) {
    const CameraHelperRequest request{"A", Op::handoff, at()};
    const std::pair<std::chrono::milliseconds, bool> cases[] = {
        {0ms, false},     {30000ms, false}, {30001ms, true}, {30500ms, true},
        {-5000ms, false}, {-5001ms, true},  {-6000ms, true},
    };
    for (const auto& [age, stale] : cases) {
        EXPECT_EQ(request.isStale(at(age)), stale) << age.count() << " ms old";
    }
}

TEST(CameraHelperResultTest, GoldenAndRoundTrip) {
    const CameraHelperResult bare{"A", Op::handoff, Outcome::noJob, {}, {}, {}, {}, {}};
    EXPECT_EQ(bare.encoded(), R"({"id":"A","op":"handoff","outcome":"no_job"})");
    EXPECT_EQ(CameraHelperResult::decode(bare.encoded()), bare);

    const CameraHelperResult full{"B",
                                  Op::kick,
                                  Outcome::refused,
                                  4711,
                                  12,
                                  340,
                                  2999,
                                  "systemctl start: exit 1: Unit \"x\" not found"};
    EXPECT_EQ(
        full.encoded(),
        R"({"backMs":2999,"bootoutMs":12,"detail":"systemctl start: exit 1: Unit \"x\" not found",)"
        R"("goneMs":340,"id":"B","op":"kick","outcome":"refused","pid":4711})");
    EXPECT_EQ(CameraHelperResult::decode(full.encoded()), full);

    for (const Outcome outcome :
         {Outcome::gone, Outcome::noJob, Outcome::timeout, Outcome::refused, Outcome::back}) {
        EXPECT_EQ(cameraHelperOutcomeFromRaw(rawValue(outcome)), outcome);
    }
}

TEST(CameraHelperResultTest, DecodeTable) {
    const std::pair<const char*, std::optional<CameraHelperResult>> cases[] = {
        {R"({"id":"A","op":"kick","outcome":"back","pid":12})",
         CameraHelperResult{"A", Op::kick, Outcome::back, 12, {}, {}, {}, {}}},
        {R"({"id":"A","op":"kick","outcome":"back","pid":null,"backMs":"5"})",
         CameraHelperResult{"A", Op::kick, Outcome::back, {}, {}, {}, {}, {}}},
        {R"({"id":"A","op":"kick","outcome":"back","pid":4294967296})",
         CameraHelperResult{"A", Op::kick, Outcome::back, {}, {}, {}, {}, {}}},
        {R"({"id":"A","op":"kick","outcome":"noJob"})", std::nullopt},
        {R"({"id":"A","op":"kick"})", std::nullopt},
        {R"({"op":"kick","outcome":"back"})", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(CameraHelperResult::decode(text), expected) << text;
    }
}

TEST(CameraHelperFilesTest, PathsAndWriteIntoNewFolder) {
    TempFolder temp;
    const auto base = temp / "dorediz";
    EXPECT_EQ(CameraHelperFiles::requestURL(base), base / "camera-helper/request.json");
    EXPECT_EQ(CameraHelperFiles::resultURL(base), base / "camera-helper/result.json");
    EXPECT_EQ(CameraHelperFiles::claimedURL(base, 812), base / "camera-helper/request.812.claimed");

    const CameraHelperRequest request{"A", Op::handoff, at()};
    ASSERT_FALSE(CameraHelperFiles::write(request, CameraHelperFiles::requestURL(base)));
    EXPECT_EQ(testing::modeOf(CameraHelperFiles::directoryURL(base)), 0700u);
    EXPECT_EQ(CameraHelperFiles::readRequest(CameraHelperFiles::requestURL(base)), request);
    // Only the document is left; no temporary file.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(CameraHelperFiles::directoryURL(base)),
                      std::filesystem::directory_iterator()),
        1);

    EXPECT_EQ(CameraHelperFiles::readResult(CameraHelperFiles::resultURL(base)), std::nullopt);
    testing::writeText(CameraHelperFiles::resultURL(base), R"({"id":"A","op":"hand)");
    EXPECT_EQ(CameraHelperFiles::readResult(CameraHelperFiles::resultURL(base)), std::nullopt);
}

TEST(CameraHelperFilesTest, ClaimTakesTheRequestAwayOnce) {
    TempFolder temp;
    const auto base = temp.path();
    const CameraHelperRequest request{"A", Op::kick, at()};
    ASSERT_FALSE(CameraHelperFiles::write(request, CameraHelperFiles::requestURL(base)));
    EXPECT_EQ(CameraHelperFiles::claim(base, 100, at(1s)), request);
    EXPECT_FALSE(std::filesystem::exists(CameraHelperFiles::requestURL(base)));
    EXPECT_FALSE(std::filesystem::exists(CameraHelperFiles::claimedURL(base, 100)));
    EXPECT_EQ(CameraHelperFiles::claim(base, 101, at(1s)), std::nullopt);
}

TEST(CameraHelperFilesTest, ClaimDropsStaleAndUndecodableRequests) {
    TempFolder temp;
    const auto base = temp.path();
    ASSERT_FALSE(CameraHelperFiles::write(CameraHelperRequest{"A", Op::kick, at()},
                                          CameraHelperFiles::requestURL(base)));
    EXPECT_EQ(CameraHelperFiles::claim(base, 100, at(31s)), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(CameraHelperFiles::requestURL(base)));

    testing::writeText(CameraHelperFiles::requestURL(base),
                       R"({"id":"A","op":"reboot","at":"2026-12-19T13:53:30Z"})");
    EXPECT_EQ(CameraHelperFiles::claim(base, 100, at()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(CameraHelperFiles::claimedURL(base, 100)));
}

TEST(CameraHelperFilesTest, ClaimRequestTellsNoRequestFromABadOne) {
    TempFolder temp;
    const auto base = temp.path();
    const auto none = CameraHelperFiles::claimRequest(base, 100, at());
    EXPECT_FALSE(none.claimed);
    EXPECT_EQ(none.request, std::nullopt);

    ASSERT_FALSE(CameraHelperFiles::write(CameraHelperRequest{"A", Op::kick, at(6s)},
                                          CameraHelperFiles::requestURL(base)));
    const auto ahead = CameraHelperFiles::claimRequest(base, 100, at());
    EXPECT_TRUE(ahead.claimed);
    EXPECT_EQ(ahead.request, std::nullopt);

    ASSERT_FALSE(CameraHelperFiles::write(CameraHelperRequest{"B", Op::handoff, at(4s)},
                                          CameraHelperFiles::requestURL(base)));
    const auto fresh = CameraHelperFiles::claimRequest(base, 100, at());
    EXPECT_TRUE(fresh.claimed);
    EXPECT_EQ(fresh.request, (CameraHelperRequest{"B", Op::handoff, at(4s)}));
}

TEST(CameraHelperFilesTest, TwoHelperProcessesRaceForOneRequest) {
    for (int round = 0; round < 20; ++round) {
        TempFolder temp;
        const auto base = temp.path();
        ASSERT_FALSE(CameraHelperFiles::write(CameraHelperRequest{"A", Op::handoff, at()},
                                              CameraHelperFiles::requestURL(base)));
        int pipes[2];
        ASSERT_EQ(::pipe(pipes), 0);
        pid_t helpers[2];
        for (pid_t& helper : helpers) {
            helper = ::fork();
            if (helper == 0) {
                char go;
                (void)!::read(pipes[0], &go, 1);
                ::_exit(CameraHelperFiles::claim(base, ::getpid(), at()) ? 0 : 1);
            }
        }
        (void)!::write(pipes[1], "gg", 2);  // start both at once
        int winners = 0;
        for (const pid_t helper : helpers) {
            int status = 0;
            ::waitpid(helper, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            winners += WEXITSTATUS(status) == 0;
        }
        ::close(pipes[0]);
        ::close(pipes[1]);
        EXPECT_EQ(winners, 1) << "round " << round;
    }
}

TEST(CameraJobTest, ArgumentsNameTheInstalledUnit) {
    EXPECT_EQ(
        CameraJob::showArguments(),
        (std::vector<std::string>{"--user", "show", "--property=LoadState,ActiveState,MainPID",
                                  "dorediz-camera.service"}));
    EXPECT_EQ(CameraJob::stopArguments(),
              (std::vector<std::string>{"--user", "stop", "--no-block", "dorediz-camera.service"}));
    EXPECT_EQ(
        CameraJob::startArguments(),
        (std::vector<std::string>{"--user", "start", "--no-block", "dorediz-camera.service"}));
}

TEST(CameraJobTest, StatusFromShowOutput) {
    using Status = CameraJob::Status;
    struct Case {
        const char* name;
        const char* output;
        int exitCode;
        Status expected;
    };
    const Case cases[] = {
        {"running",
         "LoadState=loaded\nActiveState=active\nMainPID=4711\n",
         0,
         {true, 4711, "active"}},
        {"starting, no main process yet",
         "LoadState=loaded\nActiveState=activating\nMainPID=0\n",
         0,
         {true, std::nullopt, "activating"}},
        {"stopping",
         "MainPID=4711\nActiveState=deactivating\nLoadState=loaded",
         0,
         {true, 4711, "deactivating"}},
        {"stopped", "LoadState=loaded\nActiveState=inactive\nMainPID=0\n", 0, Status::absent()},
        {"failed", "LoadState=loaded\nActiveState=failed\nMainPID=0\n", 0, Status::absent()},
        {"unknown unit", "LoadState=not-found\nActiveState=inactive\nMainPID=0\n", 0,
         Status::absent()},
        {"non-zero exit", "LoadState=loaded\nActiveState=active\nMainPID=4711\n", 1,
         Status::absent()},
        {"no output", "", 0, Status::absent()},
        {"pid with junk", "ActiveState=active\nMainPID=12x\n", 0, {true, std::nullopt, "active"}},
        {"pid overflow",
         "ActiveState=active\nMainPID=2147483648\n",
         0,
         {true, std::nullopt, "active"}},
        {"later line wins", "ActiveState=active\nMainPID=5\nMainPID=6\n", 0, {true, 6, "active"}},
        {"crlf and spaces", "ActiveState = active \r\nMainPID = 77\r\n", 0, {true, 77, "active"}},
        {"lines without =", "garbage\nActiveState=active\n\n", 0, {true, std::nullopt, "active"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CameraJob::status(c.output, c.exitCode), c.expected) << c.name;
    }
}

TEST(CameraJobTest, PidParsing) {
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"4711", 4711},
        {"+12", 12},
        {"-3", -3},
        {"0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"12x", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(CameraJob::parsePid(text), expected) << text;
    }
}

}  // namespace
}  // namespace dorediz::core
