/*
 * Drives OpenAtLogin against a scratch autostart folder and checks three things together: the
 * desktop entry on disk, the stored openAtLogin.offered flag and the logged lines. The object
 * reads the entry when it is built and again when the app becomes active, so a file written by
 * hand between the two does not show in isOn() yet. Whatever a case prepares for the constructor
 * to see, such as the entry, the flag or the program path, therefore has to be in place before
 * make() is called. The last test needs no folder and compares the generated text alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dorediz/Onboarding/OpenAtLogin.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"

namespace dorediz::onboarding {
namespace {

namespace fs = std::filesystem;

class OpenAtLoginTest : public testing::OnboardingTest {
  protected:
    OpenAtLogin make() {
        return OpenAtLogin(OpenAtLogin::Environment{defaults.get(), folder(), program,
                                                    [this](const std::string& line) { logLines.push_back(line); }});
    }
    fs::path folder() const { return root / "autostart"; }
    fs::path entry() const { return folder() / "com.revudizer.dorediz.desktop"; }
    // Gives an empty string when the entry is missing, because a stream that failed to open ends
    // at once.
    std::string entryText() const {
        std::ifstream in(entry());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The folder has to be made here, since nothing else has created it yet when a case writes
    // first. The temporary stream closes at the end of its statement, so the text is on disk on
    // return.
    void writeEntry(const std::string& text) {
        fs::create_directories(folder());
        std::ofstream(entry()) << text;
    }
};

TEST_F(OpenAtLoginTest, TheFirstTurnOnWritesTheEntryAndTheOfferAndTheSecondDoesNothing) {
    OpenAtLogin login = make();
    EXPECT_FALSE(login.isOn());
    login.turnOnOnce();
    EXPECT_TRUE(login.isOn());
    EXPECT_FALSE(login.needsApproval());
    EXPECT_EQ(defaults->getBool("openAtLogin.offered"), true);
    const std::string text = entryText();
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    EXPECT_NE(text.find("Exec=\"" + program.string() + "\" --at-login\n"), std::string::npos) << text;
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

    // The user took it away; the offer was made, so it stays away.
    fs::remove(entry());
    // The entry is gone but the flag is set, and the flag decides. Going by the missing file
    // instead would bring back what the user removed.
    login.turnOnOnce();
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_TRUE(logLines.empty());
}

TEST_F(OpenAtLoginTest, AnOfferMadeInAnEarlierRunIsNotMadeAgain) {
    defaults->set("openAtLogin.offered", true);
    OpenAtLogin login = make();
    login.turnOnOnce();
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(login.isOn());
}

TEST_F(OpenAtLoginTest, ARemovalTheFolderRefusesIsLoggedAndTheOfferStaysMade) {
    // A non-empty directory in the entry's place refuses the removal whoever runs the test.
    fs::create_directories(entry() / "kept");
    OpenAtLogin login = make();
    login.set(false);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_TRUE(logLines[0].starts_with("dorediz: open at login unregister failed: ")) << logLines[0];
    // An explicit switch-off counts as the offer too, even when the removal failed, so a later
    // turnOnOnce() will not turn it on.
    EXPECT_EQ(defaults->getBool("openAtLogin.offered"), true);
    // The directory still stands under the entry's name, yet it does not read as an entry.
    EXPECT_FALSE(login.isOn());
}

TEST_F(OpenAtLoginTest, TurningOnWithoutTheProgramToStartIsLoggedAndStaysOff) {
    fs::remove(program);
    OpenAtLogin login = make();
    login.set(true);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_TRUE(logLines[0].starts_with("dorediz: open at login register failed: ")) << logLines[0];
    EXPECT_FALSE(login.isOn());
    EXPECT_FALSE(fs::exists(entry()));
}

// An Exec line cannot carry such a path: the desktop would start another program.
TEST_F(OpenAtLoginTest, AProgramPathTheEntryCannotHoldIsRefusedLoggedAndStaysOff) {
    struct Case {
        const char* folder;
        std::string reason;
    };
    // In an Exec line "%" starts a field code, so it is refused wherever it stands, and a line
    // break would end the line early.
    const std::vector<Case> cases = {
        {"100%/bin", "the program's path holds \"%\""},
        {"a%20b", "the program's path holds \"%\""},
        {"two\nlines", "the program's path holds a line break"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        logLines.clear();
        program = root / c.folder / "dorediz";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
        OpenAtLogin login = make();
        EXPECT_TRUE(login.programRefused());
        login.turnOnOnce();
        login.set(true);
        // Two equal lines, one from turnOnOnce() and one from set(true): a refused path is logged
        // at each attempt.
        EXPECT_EQ(logLines, std::vector<std::string>(2, "dorediz: open at login register failed: " + c.reason));
        EXPECT_FALSE(login.isOn());
        EXPECT_FALSE(fs::exists(entry()));
        EXPECT_EQ(defaults->getBool("openAtLogin.offered"), true);
        // Left set, the flag would make turnOnOnce() do nothing in the next case, and one log line
        // would be missing.
        defaults->remove("openAtLogin.offered");
    }
    program = root / "bin" / "dorediz";
    EXPECT_FALSE(make().programRefused());
}

TEST_F(OpenAtLoginTest, TurningOffRemovesTheEntryAndAMissingOneIsAlreadyOff) {
    OpenAtLogin login = make();
    login.set(true);
    ASSERT_TRUE(login.isOn());
    login.set(false);
    EXPECT_FALSE(login.isOn());
    EXPECT_FALSE(fs::exists(entry()));
    // The file is already gone, and removing nothing is not a failure, so the log stays empty.
    login.set(false);
    EXPECT_TRUE(logLines.empty());
}

TEST_F(OpenAtLoginTest, AnEntryMadeByHandInTheBackgroundShowsAtTheNextActivation) {
    model::Observable<int> becameActive{0};
    OpenAtLogin login = make();
    login.followActivation(becameActive);
    writeEntry("[Desktop Entry]\nType=Application\nExec=dorediz --at-login\n");
    EXPECT_FALSE(login.isOn());
    becameActive.set(1);
    EXPECT_TRUE(login.isOn());
}

TEST_F(OpenAtLoginTest, TheAppsOwnActivationReadsTheEntryAgain) {
    launch();
    writeEntry("[Desktop Entry]\nType=Application\nExec=dorediz --at-login\n");
    // This is the application model's own object, built by launch(), so the activation has to
    // reach it through appEvents without a followActivation() call here.
    EXPECT_FALSE(model->openAtLogin().isOn());
    appEvents.onBecameActive();
    EXPECT_TRUE(model->openAtLogin().isOn());
}

TEST_F(OpenAtLoginTest, TheDesktopsOwnSwitchesReadAsOff) {
    struct Case {
        const char* name;
        std::string text;
        bool on;
    };
    // Only switches in the main group count, and spaces or a carriage return around a value are
    // ignored. The last text holds no switch at all; its 71,697 bytes alone make it read as off.
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nType=Application\nExec=dorediz\n", true},
        {"hidden", "[Desktop Entry]\nType=Application\nHidden=true\n", false},
        {"hidden with spaces", "[Desktop Entry]\nHidden = true \r\n", false},
        {"GNOME switched off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"GNOME switched on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"hidden in another group", "[Desktop Entry]\nExec=dorediz\n[Desktop Action quit]\nHidden=true\n", true},
        {"a comment", "[Desktop Entry]\n# Hidden=true\n", true},
        {"too large to be an entry", "[Desktop Entry]\n" + std::string(70 * 1024, '#') + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeEntry(c.text);
        EXPECT_EQ(make().isOn(), c.on);
    }
}

TEST(OpenAtLoginEntryTest, AProgramPathIsQuotedAsTheDesktopEntryFormatAsks) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two escapes are applied in turn: quoting puts a backslash before a dollar sign, backquote,
    // quote or backslash, then the string rule doubles each backslash. So "$" gets two backslashes
    // in the file, and a single backslash becomes two and then four. A line break is dropped,
    // which keeps "[Evil]" inside the Exec line instead of starting a group.
    const Case cases[] = {
        {"/opt/dorediz/bin/dorediz", "Exec=\"/opt/dorediz/bin/dorediz\" --at-login\n"},
        {"/home/a b/dorediz", "Exec=\"/home/a b/dorediz\" --at-login\n"},
        {"/x/$HOME`id`\"/dorediz", "Exec=\"/x/\\\\$HOME\\\\`id\\\\`\\\\\"/dorediz\" --at-login\n"},
        {"/x\\y/dorediz", "Exec=\"/x\\\\\\\\y/dorediz\" --at-login\n"},
        {"/x\n[Evil]/dorediz", "Exec=\"/x[Evil]/dorediz\" --at-login\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string text = OpenAtLogin::entryText(c.path);
        EXPECT_NE(text.find(c.exec), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace dorediz::onboarding
