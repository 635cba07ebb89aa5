/*
 * Checks how the identifier of a consumer is matched to a table of known programs, and what
 * follows from the match. knownID does the lookup for both bundle IDs and Linux names or paths;
 * the answers on kind, call app and browser must agree with it on helpers, paths and letter case.
 * cleanedLeaf gives a short name and works on identifiers outside the table too.
 */
#include <gtest/gtest.h>

#include "DoredizCore/Calls/ConsumerMap.h"

namespace dorediz::core {
namespace {

using Kind = ConsumerMap::Kind;

TEST(ConsumerMap, LookupTable) {
    struct Case {
        const char* identifier;
        std::optional<std::string> bundleID;
    };
    // Letter case is ignored, and a longer identifier matches only where a dot follows the known
    // one: us.zoom.xos.sub is found, us.zoomx is not. Chrome for testing is kept out although
    // Chrome is its prefix, and so is its helper. The answer has the table's spelling, and a path
    // counts by its last part: /usr/share/discord/Discord gives discord.
    const Case cases[] = {
        {"US.ZOOM.XOS", "us.zoom.xos"},
        {"us.zoom.xos.sub", "us.zoom.xos"},
        {"us.zoomx", std::nullopt},
        {"com.apple.WebKit.GPU", "com.apple.Safari"},
        {"COM.APPLE.WEBKIT.GPU", "com.apple.Safari"},
        {"com.google.Chrome.for.testing", std::nullopt},
        {"com.google.chrome.for.testing.helper", std::nullopt},
        {"com.google.Chrome.helper.Renderer", "com.google.Chrome"},
        {"com.google.chrome.helper", "com.google.Chrome"},
        {"com.microsoft.teams2.helper", "com.microsoft.teams2"},
        {"com.microsoft.teams.helper", "com.microsoft.teams"},
        {"com.loom.desktopx", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        // Linux identities: portal app ids and executables, bare or as paths
        {"us.zoom.Zoom", "us.zoom.Zoom"},
        {"/opt/zoom/zoom", "zoom"},
        {"/usr/lib/firefox/firefox", "firefox"},
        {"org.mozilla.firefox", "org.mozilla.firefox"},
        {"/usr/share/discord/Discord", "discord"},
        {"/opt/google/chrome/chrome", "chrome"},
        {"teams-for-linux", "teams-for-linux"},
        {"/usr/bin/gst-launch-1.0", std::nullopt},
        {"/", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConsumerMap::knownID(std::string_view(c.identifier)), c.bundleID) << c.identifier;
    }
    EXPECT_EQ(ConsumerMap::entry(std::nullopt), std::nullopt);
}

TEST(ConsumerMap, KindsAndCallApps) {
    EXPECT_EQ(ConsumerMap::kind(std::string_view("com.apple.PhotoBooth")), Kind::recorder);
    // A recorder is known, yet it has no call app ID or name.
    EXPECT_EQ(ConsumerMap::callAppBundleID(std::string_view("com.apple.PhotoBooth")), std::nullopt);
    EXPECT_EQ(ConsumerMap::callAppName(std::string_view("com.apple.PhotoBooth")), std::nullopt);
    EXPECT_EQ(ConsumerMap::kind(std::string_view("/usr/bin/obs")), Kind::recorder);
    EXPECT_EQ(ConsumerMap::kind(std::string_view("org.example.Nothing")), Kind::unknown);
    EXPECT_EQ(ConsumerMap::kind(std::nullopt), Kind::unknown);
    EXPECT_EQ(ConsumerMap::callAppName(std::string_view("com.microsoft.teams2")),
              "Microsoft Teams");
    EXPECT_EQ(ConsumerMap::callAppBundleID(std::string_view("skypeforlinux")), "skypeforlinux");
    EXPECT_TRUE(ConsumerMap::isCallAppName("Microsoft Teams"));
    EXPECT_FALSE(ConsumerMap::isCallAppName("Loom"));
    // Takes a shown name, not an identifier, so zoom does not pass.
    EXPECT_FALSE(ConsumerMap::isCallAppName("zoom"));

    for (Kind kind : {Kind::callApp, Kind::recorder, Kind::unknown}) {
        EXPECT_EQ(ConsumerMap::kindFromRaw(ConsumerMap::rawValue(kind)), kind);
    }
    // Raw values are matched with their exact case, unlike identifiers.
    EXPECT_EQ(ConsumerMap::kindFromRaw("CallApp"), std::nullopt);
}

TEST(ConsumerMap, Browsers) {
    EXPECT_TRUE(ConsumerMap::browsers().count("com.apple.Safari"));
    // Helpers and paths resolve to their browser here as well, while Chrome for testing stays
    // excluded below.
    for (const char* id : {"com.apple.WebKit.GPU", "com.google.Chrome.helper", "chromium",
                           "/usr/lib/chromium/chromium", "org.mozilla.firefox", "brave"}) {
        EXPECT_TRUE(ConsumerMap::isBrowser(id)) << id;
    }
    for (const char* id : {"us.zoom.xos", "zoom", "com.google.chrome.for.testing", ""}) {
        EXPECT_FALSE(ConsumerMap::isBrowser(id)) << id;
    }
    // Every browser is a call application in the table.
    for (const std::string& id : ConsumerMap::browsers()) {
        EXPECT_EQ(ConsumerMap::kind(std::string_view(id)), Kind::callApp) << id;
    }
}

TEST(ConsumerMap, CleanedLeaf) {
    // Trailing helper parts fall away, but at least one part stays: helper.helper gives helper.
    // Empty parts are skipped, so org.example.App..Plugin. gives App, and text of dots alone comes
    // back as it is. A file name from a path keeps its dots: python3.11 is not cut to 11.
    const std::pair<const char*, const char*> cases[] = {
        {"com.apple.WebKit.GPU", "WebKit"},
        {"us.zoom.xos.helperRenderer", "xos"},
        {"Renderer", "Renderer"},
        {"helper.helper", "helper"},
        {"", ""},
        {"...", "..."},
        {"org.example.App..Plugin.", "App"},
        {"/opt/vendor/meeter", "meeter"},
        {"gst-launch-1.0", "gst-launch-1.0"},
        {"/usr/bin/python3.11", "python3.11"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(ConsumerMap::cleanedLeaf(in), out) << in;
    }
}

}  // namespace
}  // namespace dorediz::core
