/*
 * Seeds sample cues into real temporary workspaces and reads the result back through the
 * workspace's own look-ups. A workspace without cues must gain exactly two, one that already holds
 * a cue must stay untouched, and a hidden leftover folder must not pass for a cue. The return
 * value of addIfEmpty is checked together with the stored cues, since it tells whether anything
 * was written.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "DoredizAgent/Workspace/SampleCues.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;

TEST(SampleCues, ANewWorkspaceGetsTheWelcomeCardAndTheLiveAgendaOnCamera) {
    TestFolder folder;
    platform::ManualClock clock;
    // This path is a child folder that the test neither creates nor prepares, unlike the other two
    // tests, so seeding starts from nothing.
    const Workspace w(folder.path() / "workspace", clock);
    ASSERT_TRUE(SampleCues::addIfEmpty(w, clock));

    const auto welcome = w.cue("welcome");
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->name, "Welcome");
    EXPECT_TRUE(welcome->visible);
    EXPECT_NE(w.cueHTML("welcome")->find("Cues on your camera"), std::string::npos);

    const auto agenda = w.cue("agenda");
    ASSERT_TRUE(agenda);
    EXPECT_TRUE(agenda->isLive());
    EXPECT_EQ(agenda->x, 1400);
    EXPECT_EQ(agenda->y, 560);
    const auto data = w.cueData("agenda");
    ASSERT_TRUE(data);
    EXPECT_NE(Workspace::encodeData(*data).find("Next steps"), std::string::npos);
    EXPECT_EQ(w.cues().size(), 2u);
}

TEST(SampleCues, AWorkspaceThatHoldsCuesIsLeftAsItIs) {
    TestFolder folder;
    platform::ManualClock clock;
    const Workspace w(folder.path(), clock);
    w.prepare();
    const auto now = clock.now();
    w.writeCue(CueRecord("mine", "Mine", "", 10, 20, false, std::nullopt, std::nullopt, now, now),
               "<h1>Mine</h1>", std::nullopt);

    EXPECT_FALSE(SampleCues::addIfEmpty(w, clock));
    EXPECT_EQ(w.cues().size(), 1u);
    EXPECT_FALSE(w.cue("welcome"));
    EXPECT_EQ(*w.cueHTML("mine"), "<h1>Mine</h1>");
}

TEST(SampleCues, AStoresHiddenLeftoverIsNotACue) {
    TestFolder folder;
    platform::ManualClock clock;
    const Workspace w(folder.path(), clock);
    w.prepare();
    // The name holds a sample's id behind a dot. A listing that took it for a cue would make
    // addIfEmpty return false here.
    fs::create_directories(w.cuesURL() / ".tmp-welcome");

    EXPECT_TRUE(SampleCues::addIfEmpty(w, clock));
    EXPECT_TRUE(w.cue("welcome"));
    // A second start finds them and writes nothing.
    EXPECT_FALSE(SampleCues::addIfEmpty(w, clock));
}

}  // namespace
}  // namespace dorediz::agent
