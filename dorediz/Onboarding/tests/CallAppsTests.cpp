/*
 * Checks how CallApps maps application identities and stored raw values to a CallApp, which texts
 * and advice belong to each, and what opening one does. The table tests walk rows of input and
 * expected result, and SCOPED_TRACE names the row that failed. Opening has two observable ways
 * out: web addresses are collected by a RecordingOpener, while a launched desktop entry shows up
 * as text in a file under the test's desktop data folder.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Onboarding/CallApps.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::onboarding {
namespace {

namespace fs = std::filesystem;

using testing::RecordingOpener;

TEST(CallAppsTest, IdentitiesOfEveryPlatformNameTheirApplicationIgnoringCase) {
    struct Case {
        // No identity at all and an empty identity are separate inputs; both must give no kind.
        std::optional<std::string> id;
        std::optional<CallApp> kind;
    };
    // Reverse-DNS ids and bare Linux names share one table. Browser ids give meet, because Meet
    // runs in a browser page. An unknown id gives nullopt, not CallApp::other.
    const Case cases[] = {
        {"US.ZOOM.XOS", CallApp::zoom},
        {"us.zoom.Zoom", CallApp::zoom},
        {"zoom", CallApp::zoom},
        {"com.microsoft.teams", CallApp::teams},
        {"com.microsoft.teams2", CallApp::teams},
        {"com.github.IsmaelMartinez.teams_for_linux", CallApp::teams},
        {"teams-for-linux", CallApp::teams},
        {"com.google.Chrome", CallApp::meet},
        {"com.vivaldi.Vivaldi", CallApp::meet},
        {"chromium", CallApp::meet},
        {"firefox", CallApp::meet},
        {"org.example.Unknown", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.value_or("(none)"));
        EXPECT_EQ(CallApps::kind(c.id), c.kind);
    }
}

TEST(CallAppsTest, RawValuesTitlesAndCallNamesFollowTheTable) {
    struct Case {
        CallApp app;
        const char* raw;
        const char* title;
        const char* callName;
    };
    const Case cases[] = {
        {CallApp::zoom, "zoom", "Zoom", "Zoom"},
        {CallApp::meet, "meet", "Google Meet", "Google Meet"},
        {CallApp::teams, "teams", "Microsoft Teams", "Microsoft Teams"},
        {CallApp::other, "other", "Something else", "your call app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(CallApps::rawValue(c.app), c.raw);
        // named() undoes rawValue(), so a stored choice survives a round trip, "other" included.
        EXPECT_EQ(CallApps::named(c.raw), c.app);
        EXPECT_EQ(CallApps::title(c.app), c.title);
        EXPECT_EQ(CallApps::callName(c.app), c.callName);
    }
    // An unknown raw value gives nothing, whereas callName() still has words for an absent choice,
    // the same ones as for other.
    EXPECT_EQ(CallApps::named("skype"), std::nullopt);
    EXPECT_EQ(CallApps::callName(std::nullopt), "your call app");
}

TEST(CallAppsTest, AnInstalledTeamsOpensItsFirstDesktopEntryAndZoomWithoutOneOffersNothing) {
    const fs::path launched = testing::desktopData() / "launched";
    // Text left by an earlier run would end the wait below at once. Removing a file that is not
    // there is no error.
    fs::remove(launched);
    const std::optional<fs::path> entry = CallApps::installedURL(CallApp::teams);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->filename(), "com.github.IsmaelMartinez.teams_for_linux.desktop");
    EXPECT_EQ(CallApps::openTitle(CallApp::teams), "Open Teams");

    EXPECT_EQ(CallApps::installedURL(CallApp::zoom), std::nullopt);
    EXPECT_EQ(CallApps::openTitle(CallApp::zoom), std::nullopt);
    EXPECT_EQ(CallApps::openTitle(CallApp::other), std::nullopt);
    // Meet needs no desktop entry to have a title, unlike Zoom, whose title is absent along with
    // its entry.
    EXPECT_EQ(CallApps::openTitle(CallApp::meet), "Start a Meet");

    RecordingOpener browser;
    CallApps::open(CallApp::zoom, browser);
    CallApps::open(CallApp::other, browser);
    // Opening an application without an entry does nothing: there is no fallback to a web page.
    EXPECT_TRUE(browser.opened.empty());
    CallApps::open(CallApp::teams, browser);
    EXPECT_TRUE(browser.opened.empty());
    std::string lines;
    // The launch is asynchronous, so the file is read afresh on each try. While it does not exist
    // the stream yields an empty string, and the wait goes on.
    ASSERT_TRUE(platform::testing::eventually([&] {
        std::ifstream in(launched);
        lines.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return !lines.empty();
    })) << "the Teams entry was not launched";
    EXPECT_NE(lines.find("com.github.IsmaelMartinez.teams_for_linux"), std::string::npos) << lines;
}

TEST(CallAppsTest, MeetAlwaysStartsANewMeetingInTheBrowser) {
    RecordingOpener browser;
    CallApps::open(CallApp::meet, browser);
    // Comparing the whole vector also proves that the address is opened once.
    EXPECT_EQ(browser.opened, std::vector<std::string>{"https://meet.google.com/new"});
}

TEST(CallAppsTest, EachApplicationHasItsAdviceAndOnlyZoomLinksToItsHdSetting) {
    const std::vector<CheckNote> zoom = CallApps::checkAfter(CallApp::zoom);
    ASSERT_EQ(zoom.size(), 2u);
    EXPECT_EQ(zoom[0].text,
              "Zoom sends 360p unless a paid host turns on \u201cMeeting-HD Video Quality\u201d in Media Settings "
              "on zoom.us, for 720p. The HD box here doesn\u2019t.");
    ASSERT_TRUE(zoom[0].link);
    EXPECT_EQ(zoom[0].link->title, "Open Zoom\u2019s HD setting");
    EXPECT_EQ(zoom[0].link->step, "hd_setting");
    // The part after :~:text= makes a supporting browser scroll to that wording. The hyphen is
    // written %2D because a plain one has a meaning of its own in that syntax.
    EXPECT_EQ(zoom[0].link->url, "https://zoom.us/profile/setting#tab-meeting:~:text=Meeting%2DHD%20Video%20Quality");
    EXPECT_FALSE(zoom[1].link);
    for (CallApp app : {CallApp::meet, CallApp::teams, CallApp::other}) {
        SCOPED_TRACE(std::string(CallApps::rawValue(app)));
        const std::vector<CheckNote> notes = CallApps::checkAfter(app);
        // Meet and Teams have two notes each, other has one, which is why index 0 can be read
        // below.
        EXPECT_EQ(notes.size(), app == CallApp::other ? 1u : 2u);
        for (const CheckNote& note : notes) {
            EXPECT_FALSE(note.link);
        }
    }
    EXPECT_EQ(CallApps::checkAfter(CallApp::other)[0].text,
              "Cues look backwards? Your app mirrors your own preview. Everyone else sees them right.");
}

TEST(CallAppsTest, MeetRunsInTheKnownBrowsersOfEveryPlatform) {
    EXPECT_EQ(MeetMap::browsers().count("company.thebrowser.dia"), 1u);
    EXPECT_EQ(MeetMap::browsers().count("google-chrome"), 1u);
    // The set is compared as a whole, so adding a browser to offCentre() means changing this line
    // too.
    EXPECT_EQ(MeetMap::offCentre(), std::set<std::string>{"company.thebrowser.Browser"});
}

}  // namespace
}  // namespace dorediz::onboarding
