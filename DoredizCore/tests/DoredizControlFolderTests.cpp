/*
 * Checks the fixed identifiers and the paths that DoredizControlFolder derives from environment
 * variables. Each path test sets its variables through ScopedEnv guards and then asks for paths,
 * so the results don't depend on the machine's own environment. The guards change the whole
 * process's environment and put it back at the end of their scope, so their lifetimes decide which
 * settings each expectation sees.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "DoredizCore/Control/DoredizControlFolder.h"

using dorediz::core::DoredizControlFolder;
namespace fs = std::filesystem;

namespace {

// Sets a variable for the length of a scope, or removes it when given nullopt. Guards on the same
// variable nest correctly, because they are destroyed in reverse order and each restores what it
// found.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // The text is copied because the pointer from `getenv` may stop being valid once the
            // variable is changed.
            old_ = old;
        }
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }

  private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    std::string name_;
    // Empty means the variable was not set, which differs from set to an empty string; the
    // destructor then unsets it again.
    std::optional<std::string> old_;
};

}  // namespace

TEST(DoredizControlFolder, Identifiers) {
    EXPECT_EQ(DoredizControlFolder::teamID, "X4W7N20618");
    EXPECT_EQ(DoredizControlFolder::appBundleID, "com.revudizer.dorediz");
    EXPECT_EQ(DoredizControlFolder::extensionBundleID, "com.revudizer.dorediz.Extension");
    EXPECT_EQ(DoredizControlFolder::overlayHostBundleID, "com.revudizer.dorediz.overlay");
    EXPECT_EQ(DoredizControlFolder::appGroupID, "X4W7N20618.com.revudizer.dorediz");
    // The group identifier repeats the team and bundle identifiers, so changing one of those means
    // changing it too.
    EXPECT_EQ(std::string(DoredizControlFolder::teamID) + "." +
                  std::string(DoredizControlFolder::appBundleID),
              DoredizControlFolder::appGroupID);
    EXPECT_EQ(DoredizControlFolder::urlScheme, "dorediz");
    EXPECT_EQ(DoredizControlFolder::folderName, "dorediz");
    EXPECT_EQ(DoredizControlFolder::configFileName, "config.json");
    EXPECT_EQ(DoredizControlFolder::activityFileName, "activity.json");
    EXPECT_EQ(DoredizControlFolder::callsFolderName, "dorediz-calls");
}

TEST(DoredizControlFolder, DefaultLocationUnderDataHome) {
    // Both overrides are removed first, since one set on the developer's machine would replace the
    // default locations tested here.
    ScopedEnv over("DOREDIZ_CONTROL_FOLDER", std::nullopt);
    ScopedEnv runtimeOver("DOREDIZ_RUNTIME_FOLDER", std::nullopt);
    ScopedEnv home("HOME", "/home/ada");
    {
        // With no data home, paths fall back to .local/share under HOME. The inner scope ends this
        // setting before the next one begins.
        ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(DoredizControlFolder::directoryURL(), "/home/ada/.local/share/dorediz");
        EXPECT_EQ(DoredizControlFolder::callsDirectoryURL(),
                  "/home/ada/.local/share/dorediz-calls");
    }
    ScopedEnv data("XDG_DATA_HOME", "/data");
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    // The paths are computed while the table is built, with the guards above in force. Documents
    // go under the data home, while frames and input go under the runtime directory;
    // "overlay-monitor" appears under both.
    const std::pair<fs::path, const char*> table[] = {
        {DoredizControlFolder::directoryURL(), "/data/dorediz"},
        {DoredizControlFolder::configURL(), "/data/dorediz/config.json"},
        {DoredizControlFolder::activityURL(), "/data/dorediz/activity.json"},
        {DoredizControlFolder::backgroundDirectoryURL(), "/data/dorediz/background"},
        {DoredizControlFolder::overlayMonitorDirectoryURL(), "/data/dorediz/overlay-monitor"},
        {DoredizControlFolder::cameraHelperDirectoryURL(), "/data/dorediz/camera-helper"},
        {DoredizControlFolder::callsDirectoryURL(), "/data/dorediz-calls"},
        {DoredizControlFolder::channelDirectoryURL(), "/run/user/1000/dorediz"},
        {DoredizControlFolder::overlayFrameURL(), "/run/user/1000/dorediz/overlay.frame"},
        {DoredizControlFolder::overlayInputURL(), "/run/user/1000/dorediz/overlay.input"},
        {DoredizControlFolder::monitorFrameURL(),
         "/run/user/1000/dorediz/overlay-monitor/monitor.frame"},
    };
    for (const auto& [got, want] : table) {
        EXPECT_EQ(got, fs::path(want));
    }
}

TEST(DoredizControlFolder, OverrideIsFollowedOnEveryCallAndNothingIsCreated) {
    const fs::path top = fs::temp_directory_path() / ("dorediz-cf-" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left, so that the final check can
    // only fail because of this test.
    fs::remove_all(top);
    {
        ScopedEnv over("DOREDIZ_CONTROL_FOLDER", (top / "one").string());
        EXPECT_EQ(DoredizControlFolder::configURL(), top / "one" / "config.json");
        // The calls folder sits beside the overridden folder, not inside it: for top/one it is
        // top/dorediz-calls.
        EXPECT_EQ(DoredizControlFolder::callsDirectoryURL(), top / "dorediz-calls");
    }
    {
        // The trailing slash must be dropped. The parent of "top/two/" is "top/two", which would
        // put the calls folder one level too deep.
        ScopedEnv over("DOREDIZ_CONTROL_FOLDER", (top / "two/").string());
        EXPECT_EQ(DoredizControlFolder::directoryURL(), top / "two");
        EXPECT_EQ(DoredizControlFolder::activityURL(), top / "two" / "activity.json");
        EXPECT_EQ(DoredizControlFolder::callsDirectoryURL(), top / "dorediz-calls");
        ScopedEnv runtime("DOREDIZ_RUNTIME_FOLDER", (top / "rt").string());
        // The runtime override is used as given, without the "dorediz" folder that is added under
        // XDG_RUNTIME_DIR.
        EXPECT_EQ(DoredizControlFolder::overlayFrameURL(), top / "rt" / "overlay.frame");
    }
    EXPECT_FALSE(fs::exists(top));
}
