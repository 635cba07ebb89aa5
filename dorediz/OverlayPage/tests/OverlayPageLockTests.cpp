#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dorediz/OverlayPage/OverlayPageLock.h"
#include "dorediz/OverlayPage/tests/HeadlessJob.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::overlay {
namespace {

using platform::testing::TestFolder;
using testing::HeadlessJob;

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string refusal(const std::filesystem::path& folder) {
    std::string problem;
    if (OverlayPageLock::acquire(folder, "a second owner", problem)) {
        return "taken";
    }
    return problem;
}

TEST(OverlayPageLock, TheHeadlessJobStartedAfterTheAppRefusesAtOnceNamingIt) {
    TestFolder folder;
    const auto runtime = folder / "run";
    std::string problem;
    const auto app = OverlayPageLock::acquire(runtime, "the dorediz app", problem);
    ASSERT_TRUE(app) << problem;
    const std::string me = std::to_string(::getpid());
    EXPECT_EQ(slurp(runtime / OverlayPageLock::fileName), me + "\nthe dorediz app\n");

    HeadlessJob job(runtime, folder / "job");
    ASSERT_TRUE(job.start());
    EXPECT_EQ(job.awaitExit(), 1);
    EXPECT_EQ(job.standardError(), "run-cues: another dorediz overlay is already running (pid " +
                                       me + "): the dorediz app; not starting\n");
    EXPECT_EQ(job.called(), "") << "the job composed or started something";
    EXPECT_EQ(slurp(runtime / OverlayPageLock::fileName), me + "\nthe dorediz app\n");
    // A second owner in the same process is refused as well.
    EXPECT_EQ(refusal(runtime),
              "another dorediz overlay is already running (pid " + me + "): the dorediz app");
}

TEST(OverlayPageLock, TheHeadlessJobHoldsItForItsPartsAndAKilledJobLetsItGo) {
    TestFolder folder;
    const auto runtime = folder / "run";
    HeadlessJob job(runtime, folder / "job");
    ASSERT_TRUE(job.start());
    ASSERT_TRUE(job.awaitRunning()) << job.standardError() << job.called();
    const std::string pid = std::to_string(job.pid());
    EXPECT_EQ(slurp(runtime / OverlayPageLock::fileName), pid + "\nscripts/run-cues\n");
    EXPECT_EQ(refusal(runtime),
              "another dorediz overlay is already running (pid " + pid + "): scripts/run-cues");

    // A second job refuses without a call, and the first runs on.
    HeadlessJob second(runtime, folder / "second");
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.awaitExit(), 1);
    EXPECT_EQ(second.standardError(), "run-cues: another dorediz overlay is already running (pid " +
                                          pid + "): scripts/run-cues; not starting\n");
    EXPECT_EQ(second.called(), "");
    EXPECT_TRUE(job.running());
    EXPECT_EQ(slurp(runtime / OverlayPageLock::fileName), pid + "\nscripts/run-cues\n");

    job.stop();
    std::string problem;
    const auto app = OverlayPageLock::acquire(runtime, "the dorediz app", problem);
    EXPECT_TRUE(app) << problem;
}

TEST(OverlayPageLock, TheHoldersRecordIsReadWithinBoundsAndShownPlain) {
    TestFolder folder;
    std::string problem;
    const auto held = OverlayPageLock::acquire(folder.path(), "the dorediz app", problem);
    ASSERT_TRUE(held) << problem;
    const std::string plain = "another dorediz overlay is already running";
    struct Case {
        std::string content;
        std::string problem;
    };
    const Case cases[] = {
        {"", plain},
        {"not a pid\nname\n", plain},
        {"12345678901\nname\n", plain},
        {"4242", plain + " (pid 4242)"},
        {"4242\n", plain + " (pid 4242)"},
        {"4242\nscripts/run-cues\nmore\n", plain + " (pid 4242): scripts/run-cues"},
        {"4242\n\x1b[2Jwiped\n", plain + " (pid 4242): ?[2Jwiped"},
        {"4242\n" + std::string(500, 'n') + "\n", plain + " (pid 4242): " + std::string(64, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::ofstream(folder / OverlayPageLock::fileName, std::ios::trunc) << c.content;
        EXPECT_EQ(refusal(folder.path()), c.problem);
    }

    // Only a file of this user's own is a lock.
    const auto linked = folder / "linked";
    std::filesystem::create_directories(linked);
    std::filesystem::create_symlink(folder / "elsewhere", linked / OverlayPageLock::fileName);
    EXPECT_NE(refusal(linked).find("cannot be opened"), std::string::npos) << refusal(linked);
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere"));
}

}  // namespace
}  // namespace dorediz::overlay
