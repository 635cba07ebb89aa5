// The call-application window maps as pure functions of a window list: no display needed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>

#include "dorediz/Model/CameraUse.h"
#include "dorediz/Model/ListedWindow.h"
#include "dorediz/Model/TeamsMap.h"
#include "dorediz/Model/ZoomMap.h"

namespace dorediz::model {

// GoogleTest finds this by argument-dependent lookup and prints a scene with it when a comparison
// fails. It has to stand in the namespace of GuideScene: the lookup would miss it inside the
// unnamed namespace below.
void PrintTo(const GuideScene& s, std::ostream* out) {
    const auto rect = [&](const std::optional<QRectF>& r) {
        if (!r) {
            *out << "none";
        } else {
            *out << "(" << r->x() << ", " << r->y() << ", " << r->width() << ", " << r->height()
                 << ")";
        }
    };
    *out << "step ";
    if (s.step) {
        *out << *s.step;
    } else {
        *out << "none";
    }
    *out << " target ";
    rect(s.target);
    *out << " ring ";
    if (!s.ring) {
        *out << "none";
    } else if (s.ring->kind == GuideRing::Kind::mirror) {
        *out << "mirror";
    } else {
        *out << "step(" << s.ring->number << ")";
    }
    *out << " anchor ";
    rect(s.anchor);
    *out << " inMeeting " << s.inMeeting;
}

namespace {

constexpr std::int32_t zoom = 4100;
constexpr std::int32_t teams = 4200;
constexpr std::int32_t own = 4300;
constexpr std::int32_t browser = 4400;

ListedWindow window(std::int64_t number, std::int32_t pid, int layer, QRectF frame) {
    return {number, pid, layer, frame};
}

// The Zoom targets in these tests are this window's origin plus a fixed offset: step 1 at (110,
// 192) is (100, 50) + (10, 142), and step 2 at (449, 508) is (100, 50) + (349, 458). Changing this
// frame means changing them.
const ListedWindow settings = window(50, zoom, ListedWindow::floatingLevel, {100, 50, 800, 660});
const ListedWindow mainWindow = window(40, zoom, 0, {0, 0, 600, 700});

TEST(ZoomMap, FindsTheSettingsWindowByLevelAndSize) {
    struct Case {
        const char* name;
        ListedWindow candidate;
        bool counts;
    };
    // Two limits are tried from both sides: 803 wide passes and 805 does not, 640 high passes and
    // 639 does not. The last two rows have a fitting size and fail on the level or the process
    // alone.
    const Case cases[] = {
        {"803 wide", window(50, zoom, 3, {100, 50, 803, 660}), true},
        {"796 wide and 640 high", window(50, zoom, 3, {100, 50, 796, 640}), true},
        {"805 wide", window(50, zoom, 3, {100, 50, 805, 660}), false},
        {"639 high", window(50, zoom, 3, {100, 50, 800, 639}), false},
        {"at the normal level", window(50, zoom, 0, {100, 50, 800, 660}), false},
        {"another process", window(50, browser, 3, {100, 50, 800, 660}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GuideScene scene = ZoomMap::scene({c.candidate}, zoom, own, false, false, false);
        if (c.counts) {
            EXPECT_EQ(scene.step, 1);
            EXPECT_EQ(scene.anchor, c.candidate.frame);
            EXPECT_EQ(scene.target, QRectF(110, 192, 210, 36));
            EXPECT_EQ(scene.ring, GuideRing::step(1));
        } else {
            // Only the ring of step 1 is ruled out, because a rejected window at level 0 may still
            // be taken as the main window and get a ring of its own.
            EXPECT_EQ(scene.step, 0);
            EXPECT_NE(scene.ring, GuideRing::step(1));
        }
    }
}

TEST(ZoomMap, FollowsTheTableOfStates) {
    struct Case {
        const char* name;
        std::vector<ListedWindow> windows;
        bool cameraOpened, live, pickedHere;
        GuideScene expected;
    };
    // The gear is placed from the lower left corner, 19 in from the left and 79 above the bottom
    // edge: 700 − 79 = 621. A taller main window moves it down by the added height.
    const QRectF gear(19, 700 - 79, 46, 48);
    // Expected scenes are written in the order step, target, ring, anchor, inMeeting, and an empty
    // brace is an absent value. Step 0 and no step are different answers: without a Zoom window
    // the scene is at step 0 before the camera is live and has no step once it is.
    const Case cases[] = {
        {"settings, camera not yet opened", {settings, mainWindow}, false, false, false,
         {1, QRectF(110, 192, 210, 36), GuideRing::step(1), settings.frame, false}},
        {"settings, camera opened", {settings, mainWindow}, true, false, false,
         {2, QRectF(449, 508, 237, 34), GuideRing::step(2), settings.frame, false}},
        {"main window only", {mainWindow}, false, false, false,
         {0, gear, GuideRing::step(0), mainWindow.frame, false}},
        {"no Zoom window", {}, false, false, false, {0, {}, {}, {}, false}},
        {"live, picked here", {settings}, true, true, true,
         {{}, QRectF(567, 556, 182, 19), GuideRing::mirror(), settings.frame, false}},
        {"live, picked elsewhere", {settings}, true, true, false,
         {{}, {}, {}, settings.frame, false}},
        {"live, main window", {mainWindow}, false, true, false,
         {{}, {}, {}, mainWindow.frame, false}},
        {"live, no Zoom window", {}, false, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZoomMap::scene(c.windows, zoom, own, c.cameraOpened, c.live, c.pickedHere),
                  c.expected);
    }
}

TEST(ZoomMap, DropsATargetOnlyUnderAnotherProcessesWindowBelowTheDock) {
    struct Case {
        const char* name;
        // Goes first in the list, which runs from front to back. The chooser spans x 449 to 686
        // and y 508 to 542; a window at (400, 480, 300, 100) spans x 400 to 700 and y 480 to 580
        // and so covers all of it.
        ListedWindow front;
        bool kept;
    };
    // The camera chooser lies at (449, 508, 237, 34).
    const Case cases[] = {
        {"a browser window over it", window(90, browser, 0, {400, 480, 300, 100}), false},
        {"a floating browser window over it", window(90, browser, 3, {400, 480, 300, 100}),
         false},
        {"a window that names no process over it", window(90, 0, 0, {400, 480, 300, 100}), false},
        {"the guide's own card over it", window(90, own, 3, {400, 480, 300, 100}), true},
        {"a dock over it", window(90, browser, ListedWindow::dockLevel, {400, 480, 300, 100}),
         true},
        {"a browser window beside it", window(90, browser, 0, {0, 0, 300, 100}), true},
        {"a browser window with a broken frame", window(90, browser, 0, {700, 600, -300, -100}),
         true},
    };
    // Normalised, the broken frame would span x 400 to 700 and y 500 to 600 and hide the chooser;
    // its row expects a negative size to hide nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GuideScene scene =
            ZoomMap::scene({c.front, settings, mainWindow}, zoom, own, true, false, false);
        // A hidden target does not change the state: step and anchor stay, and the target and its
        // ring go together.
        EXPECT_EQ(scene.step, 2);
        EXPECT_EQ(scene.anchor, settings.frame);
        EXPECT_EQ(scene.target.has_value(), c.kept);
        EXPECT_EQ(scene.ring.has_value(), c.kept);
    }
    // Behind the settings window, nothing hides it.
    const GuideScene behind = ZoomMap::scene(
        {settings, window(90, browser, 0, {400, 480, 300, 100})}, zoom, own, true, false, false);
    EXPECT_TRUE(behind.target);
}

TEST(ZoomMap, TakesTheLowerNumberAsMainWindowAndTheOtherAsAMeeting) {
    const ListedWindow first = window(30, zoom, 0, {0, 0, 560, 640});
    const ListedWindow second = window(31, zoom, 0, {600, 0, 560, 640});
    // Both windows have the same size and level, so only the number tells them apart. Each order
    // is tried because the main window must not change when the other one comes to the front.
    for (const auto& windows :
         {std::vector<ListedWindow>{first, second}, std::vector<ListedWindow>{second, first}}) {
        const GuideScene scene = ZoomMap::scene(windows, zoom, own, false, false, false);
        EXPECT_EQ(scene.anchor, first.frame);
        EXPECT_EQ(scene.target, QRectF(19, 640 - 79, 46, 48));
        EXPECT_TRUE(scene.inMeeting);
    }
    // A small second window is no meeting; without a main window any big one is.
    EXPECT_FALSE(ZoomMap::scene({first, window(31, zoom, 0, {0, 0, 319, 240})}, zoom, own, false,
                                false, false)
                     .inMeeting);
    const GuideScene meetingOnly =
        ZoomMap::scene({window(31, zoom, 0, {0, 0, 400, 300})}, zoom, own, false, false, false);
    EXPECT_TRUE(meetingOnly.inMeeting);
    EXPECT_FALSE(meetingOnly.anchor);
    // An open settings window means no meeting is reported.
    EXPECT_FALSE(
        ZoomMap::scene({settings, first, second}, zoom, own, false, false, false).inMeeting);
}

TEST(TeamsMap, PlacesTheCameraMenuOfThePreJoinScreen) {
    struct Case {
        double width, height;
        std::optional<QRectF> menu;
    };
    // At 900 and 1014 wide the menu lies 32 from the left; at 1200 half the added width comes on
    // top: 32 + (1200 − 1014) / 2 = 125. The last row gives y = 573.671875: 851 × 0.28125 is
    // 239.34375, half of the 46.65625 left of 286 is 23.328125, and 614 − 23.328125 + 9 − 26 is
    // the result.
    const Case cases[] = {
        {859, 900, std::nullopt},
        {900, 759, std::nullopt},
        {1200, 800, QRectF(125, 596.875, 108, 52)},
        {1014, 800, QRectF(32, 596.875, 108, 52)},
        // c = 860, d = (860 − 9) × 0.28125
        {900, 800, QRectF(32, 400 + 214 - (286 - 851 * 0.28125) * 0.5 + 9 - 26, 108, 52)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(TeamsMap::cameraMenu({c.width, c.height}), c.menu);
    }
}

TEST(TeamsMap, FollowsTheTableOfStates) {
    const ListedWindow main = window(60, teams, 0, {0, 0, 800, 600});
    // The menu of a 1200 x 800 window lies at (125, 596.875) within the window, as in the test
    // above; adding this origin (100, 50) gives the expected target (225, 646.875).
    const ListedWindow meeting = window(70, teams, 0, {100, 50, 1200, 800});
    const ListedWindow older = window(65, teams, 0, {0, 0, 900, 900});
    const ListedWindow narrow = window(71, teams, 0, {0, 0, 859, 900});
    struct Case {
        const char* name;
        std::vector<ListedWindow> windows;
        bool live;
        GuideScene expected;
    };
    // A menu that does not fit or is covered takes away target and ring but leaves step 1, the
    // anchor and inMeeting. The browser at (200, 600, 200, 200) overlaps the menu, which spans x
    // 225 to 333 and y 646.875 to 698.875. Once live, the step goes and inMeeting is false even
    // with the meeting window open.
    const Case cases[] = {
        {"meeting window", {meeting, main}, false,
         {1, QRectF(225, 646.875, 108, 52), GuideRing::step(1), meeting.frame, true}},
        {"the newest of several windows is the meeting", {meeting, older, main}, false,
         {1, QRectF(225, 646.875, 108, 52), GuideRing::step(1), meeting.frame, true}},
        {"meeting window too small for the menu", {narrow, main}, false,
         {1, {}, {}, narrow.frame, true}},
        {"meeting window covered by a browser",
         {window(99, browser, 0, {200, 600, 200, 200}), meeting, main}, false,
         {1, {}, {}, meeting.frame, true}},
        {"meeting window, live", {meeting, main}, true, {{}, {}, {}, meeting.frame, false}},
        {"main window only", {main}, false, {0, {}, {}, main.frame, false}},
        {"main window only, live", {main}, true, {{}, {}, {}, main.frame, false}},
        {"no Teams window", {}, false, {0, {}, {}, {}, false}},
        {"no Teams window, live", {}, true, {}},
        {"floating and small windows do not count",
         {window(80, teams, 3, {0, 0, 1200, 800}), window(81, teams, 0, {0, 0, 300, 800})}, false,
         {0, {}, {}, {}, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TeamsMap::scene(c.windows, teams, own, c.live), c.expected);
    }
}

// The new y is screen height − y − rectangle height: 800 − 20 − 40 = 740. Turning twice gives the
// first rectangle back, so one function serves both directions. A screen height of 0 is not
// special and gives −60.
TEST(ListedWindow, TurnsRectanglesYUpAgainstTheScreenHeight) {
    EXPECT_EQ(ListedWindow::appKit({10, 20, 100, 40}, 800), QRectF(10, 740, 100, 40));
    EXPECT_EQ(ListedWindow::appKit(ListedWindow::appKit({10, 20, 100, 40}, 800), 800),
              QRectF(10, 20, 100, 40));
    EXPECT_EQ(ListedWindow::appKit({10, 20, 100, 40}, 0), QRectF(10, -60, 100, 40));
}

TEST(ListedWindow, KeepsNoTargetInAWindowThatIsNotListed) {
    // Same number and process, shifted by one in x: those two alone do not find a window in the
    // list, so a target worked out from an earlier position is not kept.
    const ListedWindow moved = window(50, zoom, 3, {101, 50, 800, 660});
    EXPECT_FALSE(ListedWindow::unhidden({0, 0, 10, 10}, moved, {settings}, own));
    EXPECT_TRUE(ListedWindow::unhidden({0, 0, 10, 10}, settings, {settings}, own));
    EXPECT_FALSE(ListedWindow::unhidden({0, 0, 10, 10}, settings, {}, own));
}

TEST(ListedWindow, FindsTheCallApplicationAmongTheWindowOwners) {
    const std::vector<ListedWindow> windows{window(1, 0, 0, {}), window(2, browser, 0, {}),
                                            window(3, teams, 0, {})};
    EXPECT_EQ(ListedWindow::ownerPID(windows, [](std::int32_t pid) { return pid == teams; }),
              teams);
    EXPECT_EQ(ListedWindow::ownerPID(windows, [](std::int32_t) { return false; }), std::nullopt);
    // A window that names no process is never asked about.
    EXPECT_EQ(ListedWindow::ownerPID(windows, [](std::int32_t pid) { return pid <= 0; }),
              std::nullopt);
}

TEST(CameraUse, RecognisesTheAppsOwnCamera) {
    struct Case {
        const char* uid;
        const char* name;
        bool ours;
    };
    // The second and third rows match by the name, the second in other letter case; the fourth and
    // fifth have a neutral name and match by a part of the uid. The last row rules out matching
    // just the beginning of a name or uid, since another camera may carry ours with a suffix.
    const Case cases[] = {
        {"pipewire:dorediz-camera", "Dorediz Camera", true},
        {"usb-anything", "DOREDIZ CAMERA", true},
        {"usb-anything", "Zedudove", true},
        {"v4l-7C1E2B3A-4F5D-4E6A-9B8C-0D1E2F3A4B5C-video", "Loopback", true},
        {"platform-ZEDUDOVE.0", "Loopback", true},
        {"usb-Logitech_C920", "HD Pro Webcam C920", false},
        {"pipewire:dorediz-camera-2", "Dorediz Camera 2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CameraUse::isDorediz(c.uid, c.name), c.ours);
    }
}

TEST(CameraUse, AnswersWhetherACameraStartedSinceTheSettingsOpened) {
    // One object goes through all the steps and remembers cameras between them, so the rows depend
    // on their order.
    CameraUse use;
    using Set = std::set<std::string>;
    struct Step {
        const char* name;
        bool settingsOpen;
        Set held;
        bool opened;
    };
    // The cameras busy on opening are the baseline, and one outside it counts as started. A leaves
    // the baseline when it stops; without that, its return in the next row would go unnoticed.
    const Step steps[] = {
        {"closed: never", false, {"A"}, false},
        {"opening with A busy records A", true, {"A"}, false},
        {"B starts", true, {"A", "B"}, true},
        {"B stops", true, {"A"}, false},
        {"A stops", true, {}, false},
        {"A starts again", true, {"A"}, true},
        {"still true while A runs", true, {"A"}, true},
        {"closing resets", false, {"A"}, false},
        {"reopening starts a new comparison", true, {"A"}, false},
        {"nothing busy", true, {}, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(use.openedSinceSettings(s.settingsOpen, s.held), s.opened);
    }
}

TEST(CameraUse, CountsDevicesHeldByOtherProcessesAndRunningSources) {
    // Only device nodes under /dev are looked at, and ours never counts.
    const std::vector<CameraDevice> devices{
        {"pipewire:cam", "Webcam", {}, true},
        {"pipewire:idle", "Idle", {}, false},
        {"pipewire:dorediz-camera", "Dorediz Camera", {}, true},
        {"../../etc/passwd", "Odd", "/dev/../etc/passwd", false},
        {"relative", "Odd", "dev/null", false},
        {"null", "Null device", "/dev/null", false},
        {"", "No id", {}, true},
    };
    const auto held = CameraUse::busy(devices, "/proc", std::int32_t(::getpid()));
    // This process holds /dev/null only through its own standard streams, if at all; other
    // processes on a test machine may hold it too, so only the sure answers are checked.
    EXPECT_TRUE(held.count("pipewire:cam"));
    EXPECT_FALSE(held.count("pipewire:idle"));
    EXPECT_FALSE(held.count("pipewire:dorediz-camera"));
    // This device's path begins with /dev/ and leaves it through the two dots, so a check of the
    // beginning alone would let it in.
    EXPECT_FALSE(held.count("../../etc/passwd"));
    EXPECT_FALSE(held.count("relative"));
    EXPECT_FALSE(held.count(""));
    EXPECT_TRUE(CameraUse::busy({}, "/proc", 1).empty());
}

}  // namespace
}  // namespace dorediz::model
