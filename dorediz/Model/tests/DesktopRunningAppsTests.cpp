// The model's running applications, read from a /proc and desktop entries of a test folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dorediz/Model/DesktopRunningApps.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::model {
namespace {

TEST(DesktopRunningApps, GivesTheIdentityAsBundleAndTheEntrysName) {
    platform::testing::TestFolder folder;
    const auto proc = folder.path() / "proc";
    std::filesystem::create_directories(proc / "77");
    std::filesystem::create_symlink("/usr/share/teams/teams", proc / "77/exe");
    std::filesystem::create_directories(proc / "78");  // another user's: no exe to read
    std::filesystem::create_directories(folder.path() / "applications");
    std::ofstream(folder.path() / "applications/teams.desktop")
        << "[Desktop Entry]\nName=Microsoft Teams\nExec=teams %U\n";

    DesktopRunningApps apps({proc, {folder.path() / "applications"}, nullptr});
    const auto app = apps.app(77);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->bundleID, "/usr/share/teams/teams");
    EXPECT_EQ(app->localizedName, "Microsoft Teams");
    EXPECT_FALSE(app->regular);
    EXPECT_EQ(apps.app(78), std::nullopt);
}

}  // namespace
}  // namespace dorediz::model
