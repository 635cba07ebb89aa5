// Running applications read from /proc and desktop entries, for windows of tools/x11-window
// copied under the names of call applications.
#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/desktop/RunningApplications.h"
#include "platform/desktop/WindowList.h"
#include "platform/desktop/tests/x11/TestWindow.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::platform {
namespace {

using testing::eventually;
using testing::TestWindow;
namespace fs = std::filesystem;

// The unnamed stream is closed at the end of its statement, so the text is on file when this
// returns. A failed write is not reported here.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(RunningApplications, NamesAProcessByItsDesktopEntryAndWindows) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display";
    }
    testing::TestFolder folder;
    const fs::path zoom = folder.path() / "opt/zoom/zoom";
    const fs::path teams = folder.path() / "opt/teams/teams-for-linux";
    // Each copy runs from a path of its own, which is what /proc shows as the process's
    // executable.
    for (const auto& copy : {zoom, teams}) {
        fs::create_directories(copy.parent_path());
        fs::copy_file(DOREDIZ_X11_WINDOW, copy);
        fs::permissions(copy, fs::perms::owner_all);
    }
    const fs::path entries = folder.path() / "applications";
    // Exec names another folder than the copy, so the match rests on the file name zoom. The Name
    // in the action group must not replace the entry's own.
    write(entries / "Zoom.desktop",
          "[Desktop Entry]\nName=Zoom Workplace\nExec=/usr/bin/zoom %U\nType=Application\n"
          "[Desktop Action New]\nName=Not this one\n");
    // Exec names a different program here, which leaves StartupWMClass to match, and that differs
    // from the executable's name in case.
    write(entries / "teams.desktop",
          "[Desktop Entry]\nName=Teams for Linux\nExec=\"/opt/other/launcher\" --x\n"
          "StartupWMClass=Teams-For-Linux\n");
    // An oversized entry without any valid content must not disturb the reading of the others.
    write(entries / "broken.desktop", std::string(200 * 1024, '['));

    // Declared before apps, which is given a pointer to it and so must go first.
    WindowList windows;
    RunningApplications apps({"/proc", {entries}, &windows});
    TestWindow zoomWindow({"--size", "300x200"}, QString::fromStdString(zoom.string()));
    TestWindow teamsDock({"--size", "300x40", "--type", "dock"},
                         QString::fromStdString(teams.string()));
    // Whether an application is regular depends on its windows, so both must be listed before
    // anything is asked.
    ASSERT_TRUE(eventually([&] {
        const auto listed = windows.onScreen();
        return std::count_if(listed.begin(), listed.end(), [&](const DesktopWindow& w) {
                   return w.id == zoomWindow.id() || w.id == teamsDock.id();
               }) == 2;
    }));

    const auto z = apps.application(zoomWindow.pid());
    ASSERT_TRUE(z);
    EXPECT_EQ(z->identity, zoom.string());
    EXPECT_EQ(z->name, "Zoom Workplace");
    EXPECT_TRUE(z->regular);
    EXPECT_EQ(z->folder, zoom.parent_path());
    ASSERT_TRUE(z->launched);
    // The kernel gives the boot time in whole seconds, so a computed launch can lie slightly in
    // the future; the lower bound leaves two seconds for that.
    const auto age = std::chrono::system_clock::now() - *z->launched;
    EXPECT_GT(age, -std::chrono::seconds(2));
    EXPECT_LT(age, std::chrono::seconds(60));

    const auto t = apps.application(teamsDock.pid());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "Teams for Linux");
    EXPECT_FALSE(t->regular);  // a dock is no normal top-level window
}

TEST(RunningApplications, ReadsTheSandboxAndKnowsNothingOfUnreadableProcesses) {
    testing::TestFolder folder;
    const fs::path proc = folder.path() / "proc";
    // A Flatpak process: its identity is the app id, its name its own entry's.
    fs::create_directories(proc / "4242/root");
    // The target need not exist: the link's text alone gives the folder /app/bin.
    fs::create_symlink("/app/bin/zoom", proc / "4242/exe");
    write(proc / "4242/root/.flatpak-info", "[Application]\nname=us.zoom.Zoom\nruntime=x\n");
    // The process name holds a closing parenthesis itself, so the fields count from the last one.
    // After the state letter come 18 numbers, then the start time in clock ticks, 500.
    write(proc / "4242/stat", "4242 (zo) om) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 500 9");
    write(proc / "stat", "cpu 1 2 3\nbtime 1767225600\n");
    // Another user's process: its exe link can't be read.
    fs::create_directories(proc / "4343");
    const fs::path entries = folder.path() / "applications";
    write(entries / "us.zoom.Zoom.desktop", "[Desktop Entry]\nName=Zoom\nExec=zoom\n");

    // Without a window list no normal window can be found, so the application is not regular.
    RunningApplications apps({proc, {entries}, nullptr});
    const auto app = apps.application(4242);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->identity, "us.zoom.Zoom");
    EXPECT_EQ(app->name, "Zoom");
    EXPECT_FALSE(app->regular);
    EXPECT_EQ(app->folder, "/app/bin");
    ASSERT_TRUE(app->launched);
    // Boot time plus ticks: at 100 ticks a second, 500 * 1000 / 100 is 5000 ms, five seconds after
    // boot. The rate is asked of the system because it can differ.
    EXPECT_EQ(*app->launched, std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)) +
                                  std::chrono::milliseconds(500 * 1000 / ::sysconf(_SC_CLK_TCK)));
    EXPECT_EQ(apps.application(4343), std::nullopt);
    EXPECT_EQ(apps.application(99999), std::nullopt);
    EXPECT_EQ(apps.application(-1), std::nullopt);
}

TEST(RunningApplications, ParsesStatAndSandboxTexts) {
    EXPECT_EQ(RunningApplications::startTicks(
                  "7 (a) b) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 1234 5 6"),
              1234u);
    // Text that ends before the start time gives none instead of some other field's value.
    EXPECT_EQ(RunningApplications::startTicks("7 (short) S 1 2"), std::nullopt);
    EXPECT_EQ(RunningApplications::startTicks("no parenthesis"), std::nullopt);
    // A negative start time is rejected and not wrapped into a huge unsigned number.
    EXPECT_EQ(RunningApplications::startTicks(
                  "7 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5 1"),
              std::nullopt);
    // Spaces around the equals sign are trimmed, and the name counts only inside the Application
    // group, as the next case shows.
    EXPECT_EQ(RunningApplications::flatpakID("[Application]\nname = org.example.App\n"),
              "org.example.App");
    EXPECT_EQ(RunningApplications::flatpakID("[Runtime]\nname=org.example.Runtime\n"),
              std::nullopt);
    EXPECT_EQ(RunningApplications::flatpakID(""), std::nullopt);
    // The parent is the first number after the state letter, again counted from the last closing
    // parenthesis.
    EXPECT_EQ(RunningApplications::parentPid("7 (a) b) S 41 2 3"), 41);
    EXPECT_EQ(RunningApplications::parentPid("7 (x) S -1 2"), std::nullopt);
    EXPECT_EQ(RunningApplications::parentPid("7 (x) S"), std::nullopt);
    EXPECT_EQ(RunningApplications::parentPid("no parenthesis"), std::nullopt);
}

TEST(RunningApplications, ListsEveryReadableProcessByPidWithItsParent) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display";
    }
    // Started before the listing is taken, so that the list holds a process whose parent is known
    // to be this one.
    TestWindow window({"--size", "50x50"});
    RunningApplications apps;
    const auto listed = apps.applications();
    ASSERT_FALSE(listed.empty());
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    // The test's own process is the one entry whose pid and parent can be checked against the
    // system directly.
    const auto self = std::find_if(listed.begin(), listed.end(),
                                   [](const auto& entry) { return entry.first == ::getpid(); });
    ASSERT_NE(self, listed.end());
    EXPECT_EQ(self->second.parent, ::getppid());
    EXPECT_TRUE(self->second.launched);
    const auto child = std::find_if(listed.begin(), listed.end(),
                                    [&](const auto& entry) { return entry.first == window.pid(); });
    ASSERT_NE(child, listed.end());
    EXPECT_EQ(child->second.parent, ::getpid());
}

}  // namespace
}  // namespace dorediz::platform
