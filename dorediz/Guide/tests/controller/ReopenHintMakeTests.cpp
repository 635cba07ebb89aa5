#include "dorediz/Guide/CallAppIdentity.h"
#include "dorediz/Guide/ReopenHint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace dorediz::guide {
namespace {

using model::CallApp;
using model::RunningApp;
using WallTime = platform::Clock::WallTime;

const WallTime cameraStart = WallTime{} + std::chrono::hours(1000);
const WallTime before = cameraStart - std::chrono::minutes(5);

RunningApp app(std::string identity, std::string name = {}, std::optional<WallTime> launched = before) {
    RunningApp out;
    out.bundleID = std::move(identity);
    out.localizedName = std::move(name);
    out.launched = launched;
    out.pid = 4242;
    return out;
}

TEST(ReopenHintMakeTests, AnApplicationOpenBeforeTheCameraGetsAHintOnlyWhenItCannotSeeIt) {
    struct Case {
        const char* name;
        std::optional<RunningApp> application;
        CallApp callApp;
        std::optional<WallTime> since;
        bool replaced;
        std::optional<ReopenHint> hint;
    };
    const Case cases[] = {
        {"no application", std::nullopt, CallApp::zoom, cameraStart, true, std::nullopt},
        {"no identity", app(""), CallApp::zoom, cameraStart, true, std::nullopt},
        {"no camera start recorded", app("/opt/zoom/zoom"), CallApp::zoom, std::nullopt, true, std::nullopt},
        {"no launch date", app("/opt/zoom/zoom", "Zoom", std::nullopt), CallApp::zoom, cameraStart, true, std::nullopt},
        {"launched after the camera", app("/opt/zoom/zoom", "Zoom", cameraStart + std::chrono::seconds(1)),
         CallApp::zoom, cameraStart, true, std::nullopt},
        {"launched as the camera started", app("/opt/zoom/zoom", "Zoom", cameraStart), CallApp::zoom, cameraStart,
         true, std::nullopt},
        {"Zoom after a fresh install sees the camera", app("/opt/zoom/zoom"), CallApp::zoom, cameraStart, false,
         std::nullopt},
        {"Zoom's Flatpak after a fresh install", app("us.zoom.Zoom"), CallApp::zoom, cameraStart, false, std::nullopt},
        {"Zoom after a replaced camera", app("/opt/zoom/zoom"), CallApp::zoom, cameraStart, true,
         ReopenHint{"Zoom", std::nullopt}},
        {"Teams after a fresh install", app("/usr/bin/teams-for-linux"), CallApp::teams, cameraStart, false,
         std::nullopt},
        {"Teams after a replaced camera", app("/usr/bin/teams-for-linux"), CallApp::teams, cameraStart, true,
         ReopenHint{"Teams", std::nullopt}},
        {"Zoom chosen, Teams in front", app("/usr/bin/teams-for-linux"), CallApp::zoom, cameraStart, true,
         std::nullopt},
        {"Chromium for Meet restarts through its page", app("/usr/lib/chromium/chromium", "Chromium"), CallApp::meet,
         cameraStart, false, ReopenHint{"Chromium", "chrome://restart"}},
        {"a browser without a name", app("/usr/lib/chromium/chromium"), CallApp::meet, cameraStart, false,
         ReopenHint{"your browser", "chrome://restart"}},
        {"Firefox has no restart page", app("/usr/lib/firefox/firefox", "Firefox"), CallApp::meet, cameraStart, false,
         ReopenHint{"Firefox", std::nullopt}},
        {"Meet chosen, Zoom in front", app("/opt/zoom/zoom"), CallApp::meet, cameraStart, true, std::nullopt},
        {"another call application", app("/opt/zoom/zoom"), CallApp::other, cameraStart, true, std::nullopt},
        {"an unknown program", app("/usr/bin/x11-window"), CallApp::zoom, cameraStart, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ReopenHint> hint = ReopenHint::make(c.application, c.callApp, c.since, c.replaced);
        EXPECT_EQ(hint, c.hint) << (hint ? hint->app + " " + hint->restartPage.value_or("-") : "none");
    }
}

TEST(ReopenHintMakeTests, TheCallApplicationsAreKnownByTheirDesktopIdentities) {
    struct Case {
        const char* identity;
        bool zoom;
        bool teams;
        bool browser;
    };
    const Case cases[] = {
        {"/opt/zoom/zoom", true, false, false},
        {"us.zoom.Zoom", true, false, false},
        {"us.zoom.xos", true, false, false},
        {"/usr/bin/teams-for-linux", false, true, false},
        {"com.github.IsmaelMartinez.teams_for_linux", false, true, false},
        {"/usr/lib/chromium/chromium", false, false, true},
        {"org.chromium.Chromium", false, false, true},
        {"/usr/bin/x11-window", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        EXPECT_EQ(CallAppIdentity::isApp(CallApp::zoom, c.identity), c.zoom);
        EXPECT_EQ(CallAppIdentity::isApp(CallApp::teams, c.identity), c.teams);
        EXPECT_EQ(CallAppIdentity::isMeetBrowser(c.identity), c.browser);
    }
    EXPECT_TRUE(CallAppIdentity::hasIdentities(CallApp::zoom));
    EXPECT_TRUE(CallAppIdentity::hasIdentities(CallApp::teams));
    EXPECT_FALSE(CallAppIdentity::hasIdentities(CallApp::meet));
    EXPECT_FALSE(CallAppIdentity::hasIdentities(CallApp::other));
}

}  // namespace
}  // namespace dorediz::guide
