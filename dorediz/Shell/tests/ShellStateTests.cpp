// What the rail and the camera banners say for every state, and the pages' raw names.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dorediz/Shell/CameraBannerState.h"
#include "dorediz/Upkeep/InstallSentences.h"
#include "dorediz/Shell/RailState.h"

namespace dorediz::shell {
namespace {

using model::AppPage;
using model::ExtensionHealth;
using upkeep::InstallLocation;
using Step = agent::GettingStartedStep;
using Kind = BannerAction::Kind;

// Checks the mapping in both directions, so a name that is written can also be read back as the
// same page. The lookup is exact: a capital letter, a trailing space or a trailing newline is
// enough to get nullopt.
TEST(AppPageNames, EachPageHasItsRawNameAndOtherTextsNameNoPage) {
    const std::map<AppPage, std::string> names{{AppPage::home, "home"}, {AppPage::studio, "studio"},
                                               {AppPage::connect, "connect"}, {AppPage::settings, "settings"}};
    for (const auto& [page, name] : names) {
        EXPECT_EQ(model::rawValue(page), name);
        EXPECT_EQ(model::appPageNamed(name), page);
    }
    // Older or mistyped names from a defaults file name nothing: the shown page stays.
    for (const std::string raw : {"Home", "library", "", "home ", "settings\n"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(model::appPageNamed(raw), std::nullopt);
    }
}

// Keeps the order of the actions, so comparing the result with a list checks the number and order
// of the buttons as well as their wording.
std::vector<std::string> titles(const std::vector<BannerAction>& actions) {
    std::vector<std::string> out;
    for (const BannerAction& action : actions) {
        out.push_back(action.title);
    }
    return out;
}

// Runs the whole product of 7 healths, 2 request flags and 6 locations, 84 combinations. This
// shows which facts matter where: the request flag changes the texts for needsApproval alone, and
// the location for notInApplications alone. In the other cases the expected texts stay the same
// whatever those two facts hold.
TEST(ExtensionBanner, EveryHealthRequestAndInstallLocationGetsItsTexts) {
    // A new health has to be added both here and to the switch below. If it is missing here it is
    // not tried, and if it is missing there its round checks nothing.
    const std::vector<ExtensionHealth> healths{ExtensionHealth::checking,      ExtensionHealth::active,
                                               ExtensionHealth::installing,    ExtensionHealth::needsApproval,
                                               ExtensionHealth::needsReboot,   ExtensionHealth::failed,
                                               ExtensionHealth::notInApplications};
    const std::vector<InstallLocation> locations{InstallLocation::applications, InstallLocation::dmg,
                                                 InstallLocation::downloads,    InstallLocation::externalVolume,
                                                 InstallLocation::translocated, InstallLocation::other};
    // Holds an entry for applications too, since the loops pair every location with
    // notInApplications. Without it, at() would throw in that round.
    const std::map<InstallLocation, std::string> placeHeadlines{
        {InstallLocation::applications, "dorediz is installed"},
        {InstallLocation::dmg, "dorediz runs from a read-only copy"},
        {InstallLocation::downloads, "dorediz is running from your Downloads folder"},
        {InstallLocation::externalVolume, "dorediz is running from an external disk"},
        {InstallLocation::translocated, "dorediz isn\u2019t installed yet"},
        {InstallLocation::other, "dorediz isn\u2019t installed yet"},
    };
    // One fixed text for every round. Where a banner's detail must equal it, the manager's status
    // line is expected to pass through word for word.
    const std::string status = "Activation failed: unit dorediz-camera.service not found.";
    for (const ExtensionHealth health : healths) {
        for (const bool requested : {false, true}) {
            for (const InstallLocation location : locations) {
                SCOPED_TRACE(testing::Message() << "health " << static_cast<int>(health) << " requested "
                                                << requested << " location " << upkeep::rawValue(location));
                // The false is the rechecking flag, which has a test of its own below.
                const ExtensionFacts facts{health, status, requested, false, location};
                const std::optional<Banner> banner = CameraBannerState::extensionBanner(facts);
                switch (health) {
                    case ExtensionHealth::checking:
                    case ExtensionHealth::active:
                    case ExtensionHealth::installing:
                        EXPECT_EQ(banner, std::nullopt);
                        break;
                    case ExtensionHealth::needsApproval:
                        // Has to be fatal, because the next lines dereference the optional. A
                        // failure here ends the whole test, not just this combination.
                        ASSERT_TRUE(banner);
                        EXPECT_EQ(banner->headline, "Add Dorediz Camera");
                        // Before a request the detail is a fixed invitation. After one it is the
                        // status line, and the action changes from adding to checking again.
                        if (requested) {
                            EXPECT_EQ(banner->detail, status);
                            EXPECT_EQ(titles(banner->actions), std::vector<std::string>{"Check again"});
                        } else {
                            EXPECT_EQ(banner->detail, "It puts dorediz in Zoom and the rest.");
                            EXPECT_EQ(titles(banner->actions), std::vector<std::string>{"Add camera"});
                            EXPECT_TRUE(banner->actions[0].brand);
                        }
                        break;
                    case ExtensionHealth::needsReboot:
                        ASSERT_TRUE(banner);
                        EXPECT_EQ(banner->headline, "Restart your computer to finish adding the camera");
                        EXPECT_EQ(banner->detail, status);
                        // This is the one health here with a banner but no button, whether or not
                        // the camera was requested.
                        EXPECT_TRUE(banner->actions.empty());
                        break;
                    case ExtensionHealth::failed:
                        ASSERT_TRUE(banner);
                        EXPECT_EQ(banner->headline, "The camera couldn\u2019t be added");
                        EXPECT_EQ(banner->detail, status);
                        EXPECT_EQ(titles(banner->actions), std::vector<std::string>{"Try again"});
                        EXPECT_EQ(banner->actions[0].kind, Kind::tryAgain);
                        break;
                    case ExtensionHealth::notInApplications:
                        ASSERT_TRUE(banner);
                        EXPECT_EQ(banner->headline, placeHeadlines.at(location));
                        // The install screen's, the checklist's and the camera pane's words.
                        EXPECT_EQ(banner->detail, upkeep::InstallSentences::steps(location));
                        EXPECT_EQ(titles(banner->actions), std::vector<std::string>{"Show in Files"});
                        break;
                }
            }
        }
    }
}

// The third value of a BannerAction says whether it can be clicked. A recheck keeps the action's
// kind and changes only its title and that value, so the same button is still found by its kind
// while it is disabled.
TEST(ExtensionBanner, ARecheckInFlightReadsCheckingAndCannotBeClicked) {
    // The request flag must be true here: with it false, needsApproval offers "Add camera" and
    // there would be nothing to recheck.
    ExtensionFacts facts{ExtensionHealth::needsApproval, "Waiting", true, false, InstallLocation::applications};
    EXPECT_EQ(CameraBannerState::bannerActions(facts),
              (std::vector<BannerAction>{{Kind::checkAgain, "Check again", true}}));
    // Only this field changes between the two checks, so the new title and the disabled state can
    // come from nothing else.
    facts.rechecking = true;
    EXPECT_EQ(CameraBannerState::bannerActions(facts),
              (std::vector<BannerAction>{{Kind::checkAgain, "Checking\u2026", false}}));
}

// Tries the 3 kinds with the 4 diagnostics states. The kind picks the detail and decides whether
// there are any actions; the diagnostics state only picks the first action, and Restart follows it
// in every state.
TEST(CuesStoppedBanner, EachKindAndDiagnosticsStateShowsItsDetailAndControls) {
    using Stopped = model::CuesStopped::Kind;
    using Diagnostics = model::DiagnosticsState::Kind;
    const std::map<Stopped, std::string> details{
        {Stopped::missing, "The overlay renderer is not part of this build."},
        {Stopped::startup, "dorediz couldn't start the renderer. Try restarting it."},
        {Stopped::runtime, "dorediz's renderer stopped. Try restarting it."},
    };
    // Pairs a diagnostics state with the action expected in front of Restart.
    struct Control {
        Diagnostics state;
        BannerAction shown;
    };
    // While sending, the action keeps its kind and is disabled. Once sent, its kind changes too,
    // so a search for the send button finds nothing. After a failure it can be clicked again under
    // another title.
    const std::vector<Control> controls{
        {Diagnostics::idle, {Kind::sendDiagnostics, "Send diagnostics", true}},
        {Diagnostics::sending, {Kind::sendDiagnostics, "Sending\u2026", false}},
        {Diagnostics::sent, {Kind::diagnosticsSent, "Diagnostics sent", false, false, true}},
        {Diagnostics::failed, {Kind::sendDiagnostics, "Couldn't send, try again", true}},
    };
    for (const auto& [kind, detail] : details) {
        for (const Control& control : controls) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " diagnostics "
                                            << static_cast<int>(control.state));
            // Only the failed state carries a message, "500". The expected title for that state
            // does not contain it, so a message leaking into the button would fail the comparison.
            const Banner banner = CameraBannerState::cuesStoppedBanner(
                {kind, "gave_up", "renderer"}, {control.state, control.state == Diagnostics::failed ? "500" : ""});
            EXPECT_EQ(banner.headline, "Cues aren't showing on your camera");
            EXPECT_EQ(banner.detail, detail);
            // A renderer that is not in the build can't be helped by a restart or a report, so all
            // four diagnostics states must give an empty action list.
            if (kind == Stopped::missing) {
                EXPECT_TRUE(banner.actions.empty());
            } else {
                // The failure's message is never shown.
                EXPECT_EQ(banner.actions, (std::vector<BannerAction>{control.shown, {Kind::restart, "Restart"}}));
            }
        }
    }
}

// The rules apply in order. Home itself has no badge; elsewhere a pending reopen gives "!", even
// while the list is hidden; otherwise a visible list gives the number of path steps left, and no
// badge when that number is zero.
TEST(RailBadges, TheHomeBadgeCallsBackToReopensAndPathStepsLeft) {
    const std::set<Step> none;
    // The four steps that count. The badge is 4 minus how many of these are done, not 4 minus the
    // size of the done set.
    const std::set<Step> allPath{Step::callApp, Step::check, Step::ready, Step::call};
    struct Case {
        const char* name;
        AppPage page;
        bool reopen;
        std::set<Step> done;
        bool shows;
        std::optional<std::string> badge;
    };
    // In the row with five steps done, only callApp and check are on the path, so 4 - 2 gives "2".
    // With just background and live done, nothing is taken off and the badge stays "4".
    const std::vector<Case> cases{
        {"none on Home, whatever is pending", AppPage::home, true, none, true, std::nullopt},
        {"reopen wins over steps", AppPage::studio, true, none, true, "!"},
        {"reopen while the list is hidden", AppPage::settings, true, allPath, false, "!"},
        {"four steps left", AppPage::studio, false, none, true, "4"},
        {"one step left", AppPage::connect, false, {Step::callApp, Step::check, Step::ready}, true, "1"},
        {"no count while the list is hidden or the tour not done", AppPage::studio, false, none, false, std::nullopt},
        {"all path steps done", AppPage::studio, false, allPath, true, std::nullopt},
        {"optional steps never count", AppPage::studio, false,
         {Step::callApp, Step::check, Step::background, Step::assistant, Step::live}, true, "2"},
        {"only optional steps done", AppPage::studio, false, {Step::background, Step::live}, true, "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RailState::homeBadge(c.page, c.reopen, c.done, c.shows), c.badge);
    }
}

// For a page item, being selected wins over any badge, "!" is put into words, and a number becomes
// a count of steps. For the builder entry, an admin hears the exact count, while others hear the
// same sentence for 1 message as for 7.
TEST(RailAccessibility, ItemsSayTheirStateAndTheBuilderEntryItsUnreadMessages) {
    EXPECT_EQ(RailState::accessibleValue(true, "!"), "Selected");
    EXPECT_EQ(RailState::accessibleValue(false, "!"), "Needs attention");
    EXPECT_EQ(RailState::accessibleValue(false, "3"), "3 steps left");
    EXPECT_EQ(RailState::accessibleValue(false, std::nullopt), "");

    // The dot goes with a count above zero, and the spoken value is empty whenever there is no
    // dot, so what is seen and what is heard agree.
    struct Case {
        bool admin;
        int unread;
        std::string value;
        bool dot;
    };
    // A broken feedback answer's negative count reads as none.
    const std::vector<Case> cases{
        {false, 0, "", false},  {false, 1, "New message from Vuda", true}, {false, 7, "New message from Vuda", true},
        {false, -1, "", false}, {true, 0, "", false},                       {true, 12, "12 unread", true},
        {true, -1, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "admin " << c.admin << " unread " << c.unread);
        const RailEntry entry = RailState::vuda(c.admin, c.unread);
        EXPECT_EQ(entry.accessibleValue, c.value);
        EXPECT_EQ(entry.dot, c.dot);
        // The title, name, symbol and tooltip depend on the admin flag alone. Checking them in
        // every row shows that the unread count does not change them.
        EXPECT_EQ(entry.title, c.admin ? "Inbox" : "Talk to Vuda");
        EXPECT_EQ(entry.accessibleName, c.admin ? "Feedback inbox" : "Talk to Vuda");
        EXPECT_EQ(entry.symbol, c.admin ? "tray" : "");
        EXPECT_EQ(entry.tooltip,
                  c.admin ? "Every thread with Vuda" : "Questions, ideas, bugs? Message Vuda, who builds dorediz.");
    }
}

// The hints are plain text, so they have to be kept in step with the keys that really work.
// Settings has a comma where the other pages have a number.
TEST(RailPages, TooltipsNameTheShortcuts) {
    EXPECT_EQ(RailState::page(AppPage::home).tooltip(), "Home (Ctrl+1)");
    EXPECT_EQ(RailState::page(AppPage::studio).tooltip(), "Studio (Ctrl+2)");
    EXPECT_EQ(RailState::page(AppPage::connect).tooltip(), "Connect (Ctrl+3)");
    EXPECT_EQ(RailState::page(AppPage::settings).tooltip(), "Settings (Ctrl+,)");
}

// An ordinary account gets 360 by 480 whatever the window. An admin gets the window less 140 in
// width and 96 in height, raised to at least 360 by 480 and then cut to the available screen. For
// a window of 1180 by 640 that is 1040 by 544.
TEST(FeedbackPanelSize, AnAdminsInboxGrowsWithTheWindowButNeverBelowTheOrdinaryPanel) {
    struct Case {
        const char* name;
        bool admin;
        QSize window;
        QSize available;
        QSize panel;
    };
    // A window of 300 by 200 would leave 160 by 104, so the lower bound applies. One of 2140 by
    // 2096 would leave 2000 by 2000, which the screen cuts to 1180 by 640. The empty size in the
    // last row is Qt's invalid size of -1 by -1; it must count as no limit, giving 1600 - 140 =
    // 1460 by 1000 - 96 = 904.
    const std::vector<Case> cases{
        {"ordinary account", false, {1600, 1000}, {1920, 1050}, {360, 480}},
        {"admin in the smallest window", true, {1180, 640}, {1920, 1050}, {1040, 544}},
        {"admin in a small content area", true, {300, 200}, {1920, 1050}, {360, 480}},
        {"admin before the first measurement", true, {0, 0}, {1920, 1050}, {360, 480}},
        {"admin asking for 2000 px on a 1180 screen", true, {2140, 2096}, {1180, 640}, {1180, 640}},
        {"unknown screen", true, {1600, 1000}, {}, {1460, 904}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RailState::panelFor(c.admin, c.window, c.available), c.panel);
    }
}

}  // namespace
}  // namespace dorediz::shell
