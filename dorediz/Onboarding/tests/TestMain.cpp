// GIO reads the XDG data folders once: the call applications' desktop entries are set up
// before anything asks, in a folder of this run.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dorediz/Onboarding/tests/OnboardingTesting.h"

// Prepares a folder with two fake Teams desktop entries, points the XDG variables at it, runs the
// tests and deletes it again. Both entries start one small shell script that appends its own path
// and its arguments to the file "launched", so a test can read there what was started. The first
// removal clears what an interrupted run left behind.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using dorediz::onboarding::testing::desktopData;
    fs::remove_all(desktopData());
    fs::create_directories(desktopData() / "system" / "applications");
    fs::create_directories(desktopData() / "home" / "applications");
    const fs::path recorder = desktopData() / "record-launch";
    {
        // The inner scope closes the stream, so the script is complete on disk before it is made
        // executable and run.
        std::ofstream script(recorder);
        script << "#!/bin/sh\necho \"$0 $*\" >> \"" << (desktopData() / "launched").string() << "\"\n";
    }
    fs::permissions(recorder, fs::perms::owner_all);
    for (const char* id : {"com.github.IsmaelMartinez.teams_for_linux", "teams-for-linux"}) {
        std::ofstream entry(desktopData() / "system" / "applications" / (std::string(id) + ".desktop"));
        // The id is passed as the script's argument, so a recorded line tells which of the two
        // entries was launched.
        entry << "[Desktop Entry]\nType=Application\nName=Teams\nExec=" << recorder.string() << " " << id
              << "\n";
    }
    ::setenv("XDG_DATA_DIRS", (desktopData() / "system").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (desktopData() / "home").c_str(), 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fs::remove_all(desktopData());
    return result;
}
