// What goes into the unit file and what a `show` answer says, without a service manager.

#include <gtest/gtest.h>

#include "dorediz/Upkeep/SystemctlRequests.h"
#include "dorediz/Upkeep/tests/CameraServiceTesting.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::upkeep {
namespace {

// Each case pairs a path with the quoted value expected after `ExecStart=`, or with nullopt where
// unitText must give no text at all.
TEST(SystemctlRequests, TheUnitFileQuotesTheExecutableAndRefusesWhatItCannotCarry) {
    struct Case {
        const char* executable;
        std::optional<std::string> execStart;
    };
    // systemd splits ExecStart at spaces and expands `%` and `$`, so the path needs quotes and
    // doubled signs: `%h` becomes `%%h` and `$HOME` becomes `$$HOME`. Within the quotes, a quote
    // or a backslash gets a backslash in front.
    const std::vector<Case> cases = {
        {"/opt/dorediz/bin/dorediz-camera", R"("/opt/dorediz/bin/dorediz-camera")"},
        {"/home/a b/bin/dorediz-camera", R"("/home/a b/bin/dorediz-camera")"},
        // Specifiers and variables stand for themselves.
        {"/x/%h/$HOME/bin/dorediz-camera", R"("/x/%%h/$$HOME/bin/dorediz-camera")"},
        {R"(/x/"q"\/bin/dorediz-camera)", R"("/x/\"q\"\\/bin/dorediz-camera")"},
        // A line break would add a line of the path's choosing to the unit.
        {"/x\nExecStartPre=/bin/sh/bin/dorediz-camera", std::nullopt},
        {"/x\tbin/dorediz-camera", std::nullopt},
        {"bin/dorediz-camera", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable);
        const std::optional<std::string> text = SystemctlRequests::unitText(c.executable);
        // This has to stop the case on a mismatch, because the block below reads c.execStart on
        // the strength of text having a value.
        ASSERT_EQ(text.has_value(), c.execStart.has_value());
        if (text) {
            // The line breaks around the searched words make ExecStart start its own line and end
            // right after the closing quote.
            EXPECT_NE(text->find("\nExecStart=" + *c.execStart + "\n"), std::string::npos) << *text;
            EXPECT_NE(text->find("\n[Install]\nWantedBy=default.target\n"), std::string::npos);
        }
    }
}

TEST(SystemctlRequests, AShowAnswerGivesOneCopyEnabledOnlyWhenLoadedAndEnabled) {
    platform::testing::TestFolder folder;
    const std::filesystem::path tree = folder.path() / "tree";
    // The tree has to be on disk: "42" appears nowhere in the output given to copiesFrom, which
    // can reach it only by way of the executable's path.
    testing::makeTree(tree, "42", "/bin/true");
    const std::string exec = "ExecStart={ path=" + (tree / "bin" / "dorediz-camera").string() +
                             " ; argv[]=" + (tree / "bin" / "dorediz-camera").string() +
                             " ; ignore_errors=no }\n";
    struct Case {
        const char* name;
        int status;
        std::string output;
        std::vector<InstalledCopy> copies;
    };
    // The exit status comes first: with status 1, even a good answer gives no copy. After that,
    // enabled, linked and static count as true, disabled and masked as false. A masked unit is
    // still a copy, and where the executable or its document is not found the string stays empty
    // while the flag is kept.
    const std::vector<Case> cases = {
        {"the tool failed", 1, "LoadState=loaded\nUnitFileState=enabled\n" + exec, {}},
        {"no unit", 0, "LoadState=not-found\nUnitFileState=\nExecStart=\n", {}},
        {"nothing said", 0, "", {}},
        {"enabled", 0, "LoadState=loaded\nUnitFileState=enabled\n" + exec, {{"42", true}}},
        {"linked", 0, "LoadState=loaded\nUnitFileState=linked\n" + exec, {{"42", true}}},
        {"static", 0, "LoadState=loaded\nUnitFileState=static\n" + exec, {{"42", true}}},
        {"disabled", 0, "LoadState=loaded\nUnitFileState=disabled\n" + exec, {{"42", false}}},
        {"masked", 0, "LoadState=masked\nUnitFileState=masked\nExecStart=\n", {{"", false}}},
        {"no executable", 0, "LoadState=loaded\nUnitFileState=enabled\nExecStart=\n", {{"", true}}},
        {"an executable without its document",
         0,
         "LoadState=loaded\nUnitFileState=enabled\nExecStart={ path=/nowhere/bin/dorediz-camera ; "
         "}\n",
         {{"", true}}},
        {"lines without a value are passed over",
         0,
         "garbage\n=\nLoadState=loaded\nUnitFileState=enabled\n" + exec,
         {{"42", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemctlRequests::copiesFrom(c.status, c.output), c.copies);
    }
}

}  // namespace
}  // namespace dorediz::upkeep
