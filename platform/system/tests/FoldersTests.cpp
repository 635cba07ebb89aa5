/*
 * Checks how the program's folders are chosen from environment variables and how private folders
 * are made or refused. The first tests set variables for the length of a block and compare the
 * resulting paths. The others build real folders, links and files under a temporary folder and
 * look at error codes and modes. The last one crosses each way of choosing the runtime folder with
 * each thing that may already be in its place. Some cases depend on whether the tests run as root,
 * since only root can give a folder to another user.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "platform/system/Folders.h"

using namespace dorediz::platform;
using dorediz::platform::testing::modeOf;
using dorediz::platform::testing::ScopedEnv;
using dorediz::platform::testing::TestFolder;
namespace fs = std::filesystem;

TEST(Folders, OverridesWinOverXdgAndXdgOverHome) {
    ScopedEnv home("HOME", "/home/someone");
    {
        // std::nullopt leaves the variable unset, which is a separate case from the empty string
        // tried below. Later guards for the same variable take over from earlier ones, so the
        // order of the declarations is the order of the cases.
        ScopedEnv control("DOREDIZ_CONTROL_FOLDER", std::nullopt);
        ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(Folders::control(), "/home/someone/.local/share/dorediz");
        ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
        EXPECT_EQ(Folders::control(), "/x/data/dorediz");
        ScopedEnv relative("XDG_DATA_HOME", "relative/data");  // invalid: ignored
        EXPECT_EQ(Folders::control(), "/home/someone/.local/share/dorediz");
        ScopedEnv empty("XDG_DATA_HOME", "");
        EXPECT_EQ(Folders::control(), "/home/someone/.local/share/dorediz");
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "/x/data");
        // An override is the folder itself: no dorediz is added, and the trailing slash goes.
        // XDG_DATA_HOME is set too, to show which one wins.
        ScopedEnv control("DOREDIZ_CONTROL_FOLDER", "/elsewhere/control/");
        EXPECT_EQ(Folders::control(), "/elsewhere/control");
        ScopedEnv relative("DOREDIZ_CONTROL_FOLDER", "rel/control");
        // A relative override counts from the current folder, while a relative XDG value is
        // ignored.
        EXPECT_EQ(Folders::control(), fs::current_path() / "rel/control");
    }
    {
        ScopedEnv over("DOREDIZ_WORKSPACE", std::nullopt);
        // Moving the control folder does not move the workspace: this variable stays set, yet the
        // paths below come from HOME and XDG_DATA_HOME.
        ScopedEnv control("DOREDIZ_CONTROL_FOLDER", "/elsewhere/control");
        ScopedEnv none("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(Folders::workspace(), "/home/someone/.local/share/dorediz/workspace");
        ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
        EXPECT_EQ(Folders::workspace(), "/x/data/dorediz/workspace");
        ScopedEnv forced("DOREDIZ_WORKSPACE", "/tmp/ws/");
        EXPECT_EQ(Folders::workspace(), "/tmp/ws");
    }
    {
        ScopedEnv over("DOREDIZ_RUNTIME_FOLDER", std::nullopt);
        ScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/77");
        EXPECT_EQ(Folders::runtime(), "/run/user/77/dorediz");
        ScopedEnv none("XDG_RUNTIME_DIR", std::nullopt);
        // HOME plays no part here. The name carries the user's id, so users sharing /dev/shm get
        // different folders: uid 1000 gives /dev/shm/dorediz-1000.
        EXPECT_EQ(Folders::runtime(), fs::path("/dev/shm/dorediz-" + std::to_string(getuid())));
        ScopedEnv forced("DOREDIZ_RUNTIME_FOLDER", "/tmp/rt");
        EXPECT_EQ(Folders::runtime(), "/tmp/rt");
    }
    {
        ScopedEnv over("DOREDIZ_CACHES_FOLDER", std::nullopt);
        ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
        EXPECT_EQ(Folders::caches(), "/home/someone/.cache/dorediz");
        ScopedEnv set("XDG_CACHE_HOME", "/x/cache");
        EXPECT_EQ(Folders::caches(), "/x/cache/dorediz");
    }
    {
        ScopedEnv over("DOREDIZ_CONFIG_FOLDER", std::nullopt);
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(Folders::config(), "/home/someone/.config/dorediz");
        ScopedEnv set("XDG_CONFIG_HOME", "/x/config");
        EXPECT_EQ(Folders::config(), "/x/config/dorediz");
    }
}

TEST(Folders, ResourcesBesideBinOrOverridden) {
    {
        ScopedEnv over("DOREDIZ_RESOURCES", std::nullopt);
        // Test programs live in <build>/bin, so resources are <build>/share/dorediz.
        EXPECT_EQ(fs::weakly_canonical(Folders::resources()),
                  fs::weakly_canonical(fs::path(DOREDIZ_TEST_BINARY_DIR) / "share" / "dorediz"));
    }
    ScopedEnv over("DOREDIZ_RESOURCES", "/opt/res");
    EXPECT_EQ(Folders::resources(), "/opt/res");
}

TEST(Folders, EnsurePrivateCreatesWithParentsAtMode0700) {
    TestFolder top;
    const fs::path leaf = top / "a/b/c";
    const mode_t oldMask = ::umask(0);  // even a permissive umask gives 0700
    // The umask belongs to the whole process and is put back right after the call. EXPECT rather
    // than ASSERT matters here: a failed ASSERT would leave the test with the mask still changed.
    EXPECT_FALSE(Folders::ensurePrivate(leaf));
    ::umask(oldMask);
    EXPECT_EQ(modeOf(top / "a"), 0700u);
    EXPECT_EQ(modeOf(top / "a/b"), 0700u);
    EXPECT_EQ(modeOf(leaf), 0700u);
    EXPECT_FALSE(Folders::ensurePrivate(leaf));  // idempotent

    // A umask that takes the owner's write bit away still gives usable 0700 folders.
    const mode_t strictMask = ::umask(0277);
    // With this mask a plain mkdir of mode 0700 gives 0700 & ~0277 = 0500, and an ordinary user
    // could not create y inside such an x.
    EXPECT_FALSE(Folders::ensurePrivate(top / "x/y/z"));
    ::umask(strictMask);
    EXPECT_EQ(modeOf(top / "x"), 0700u);
    EXPECT_EQ(modeOf(top / "x/y/z"), 0700u);

    // An existing folder of ours is tightened; its parents are left alone.
    ASSERT_EQ(::chmod(leaf.c_str(), 0755), 0);
    // Both the leaf and a parent are opened to 0755, so the checks can tell the folder asked for
    // from those above it.
    ASSERT_EQ(::chmod((top / "a").c_str(), 0755), 0);
    EXPECT_FALSE(Folders::ensurePrivate(leaf));
    EXPECT_EQ(modeOf(leaf), 0700u);
    EXPECT_EQ(modeOf(top / "a"), 0755u);
}

TEST(Folders, EnsurePrivateRefusesLinksFilesAndOtherOwners) {
    TestFolder top;
    fs::create_directory(top / "real");
    fs::create_directory_symlink(top / "real", top / "link");
    // The target is an ordinary folder of ours, so the refusal is for the link itself, not for
    // what it leads to.
    EXPECT_EQ(Folders::ensurePrivate(top / "link"), std::errc::too_many_symbolic_link_levels);

    {
        std::FILE* f = std::fopen((top / "file").c_str(), "w");
        std::fclose(f);
    }
    EXPECT_EQ(Folders::ensurePrivate(top / "file"), std::errc::not_a_directory);
    EXPECT_EQ(Folders::ensurePrivate(""), std::errc::invalid_argument);

    if (geteuid() == 0) {
        // As root, a folder handed to another user is someone else's.
        fs::create_directory(top / "theirs");
        ASSERT_EQ(::chown((top / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_EQ(Folders::ensurePrivate(top / "theirs"), std::errc::operation_not_permitted);
    } else {
        // /tmp itself belongs to root.
        EXPECT_EQ(Folders::ensurePrivate("/tmp"), std::errc::operation_not_permitted);
    }
}

// The runtime folder is taken only as this user's own private folder, however it was chosen:
// without XDG_RUNTIME_DIR it is a name in a folder every user can write, and an override or
// XDG_RUNTIME_DIR may name a folder someone else made or can write, links planted in it already.
TEST(Folders, ARuntimeFolderThatMayBePlantedIsRefusedHoweverItWasChosen) {
    {
        ScopedEnv noOverride("DOREDIZ_RUNTIME_FOLDER", std::nullopt);
        ScopedEnv noXdg("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(Folders::runtime(), Folders::runtimeFallback());
    }
    EXPECT_EQ(Folders::runtimeFallback(), fs::path("/dev/shm/dorediz-" + std::to_string(getuid())));

    TestFolder top;
    // One way of choosing the runtime folder: the values of the two variables, std::nullopt for
    // unset, and the folder that must result.
    struct Way {
        const char* what;
        std::optional<std::string> override, xdg;
        fs::path folder;  // the runtime folder this way gives
    };
    // checkRuntime() takes the fallback as a path, so this case can be played out under the test's
    // own folder and leave /dev/shm alone.
    const fs::path standInFallback = top / "shm" / "dorediz-1000";
    fs::create_directory(top / "shm");
    const std::vector<Way> ways{
        {"DOREDIZ_RUNTIME_FOLDER", (top / "override").string() + "/", std::nullopt, top / "override"},
        {"XDG_RUNTIME_DIR", std::nullopt, (top / "xdg").string(), top / "xdg" / "dorediz"},
        {"the fallback", std::nullopt, std::nullopt, standInFallback},
    };
    // What is put in the folder's place before the check, and the verdict expected. plant runs
    // after the place was cleared, so it must make the parents it needs.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        std::errc expected;  // std::errc{} for accepted
        const char* why;     // the refusal's reason
    };
    const std::vector<Case> cases{
        {"missing: made private", [](const fs::path&) {}, std::errc{}, ""},
        {"own private folder",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             ::chmod(folder.c_str(), 0700);
         },
         std::errc{}, ""},
        {"a link to a private folder",
         [&](const fs::path& folder) {
             fs::create_directories(folder.parent_path());
             fs::create_directory(top / "real");
             ::chmod((top / "real").c_str(), 0700);
             fs::create_directory_symlink(top / "real", folder);
         },
         std::errc::too_many_symbolic_link_levels, "it is a symbolic link"},
        {"an open folder",
         [](const fs::path& folder) {
             // The mode is set by a separate chmod because the mode of a newly created folder
             // passes through the umask.
             fs::create_directories(folder);
             ::chmod(folder.c_str(), 0777);
         },
         std::errc::operation_not_permitted, "its mode is 0777, not 0700"},
        {"a readable folder",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             ::chmod(folder.c_str(), 0755);
         },
         std::errc::operation_not_permitted, "its mode is 0755, not 0700"},
        {"a file",
         [](const fs::path& folder) {
             fs::create_directories(folder.parent_path());
             std::fclose(std::fopen(folder.c_str(), "w"));
         },
         std::errc::not_a_directory, "it is not a folder"},
        {"another user's private folder",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             ::chmod(folder.c_str(), 0700);
             // The mode is already 0700 here, so ownership is the one thing left to refuse.
             if (geteuid() == 0) {
                 ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
             }
         },
         std::errc::operation_not_permitted, "it belongs to another user (uid 65534)"},
    };
    for (const Way& way : ways) {
        ScopedEnv override("DOREDIZ_RUNTIME_FOLDER", way.override);
        ScopedEnv xdg("XDG_RUNTIME_DIR", way.xdg);
        const bool chosenNow = way.override || way.xdg;  // else the stand-in is passed as the fallback
        if (chosenNow) {
            // Makes sure the variables lead to the folder about to be planted; otherwise the cases
            // would examine the wrong place.
            ASSERT_EQ(Folders::runtime(), way.folder);
        }
        // Three ways and seven cases make 21 rounds as root, and 18 for other users, who skip the
        // last case.
        for (const Case& c : cases) {
            if (std::string(c.what) == "another user's private folder" && geteuid() != 0) {
                continue;  // only root can give a folder away
            }
            SCOPED_TRACE(std::string(way.what) + ": " + c.what);
            std::error_code ignored;
            // Clears what the last round left. remove_all on a link removes just the link, so its
            // target goes separately, and for XDG_RUNTIME_DIR the folder above goes too, so the
            // missing case starts without a parent.
            fs::remove_all(way.folder, ignored);
            fs::remove_all(top / "real", ignored);
            if (way.xdg) {
                fs::remove_all(*way.xdg, ignored);
            }
            c.plant(way.folder);
            // Taken before the check, to show later that a refused folder kept its mode. Accepted
            // cases do not use it.
            const mode_t planted = modeOf(way.folder);
            const fs::path inside = way.folder / "logs";
            // For a missing folder this call is also the one that makes it: with the fallback
            // nothing else below creates it, yet its mode must be 0700 afterwards.
            const std::error_code checked = Folders::checkRuntime(way.folder, standInFallback);
            // These two calls find the runtime folder from the variables. With neither set they
            // would reach the real fallback, so they run only for the other two ways.
            if (chosenNow) {
                EXPECT_EQ(Folders::ensureRuntime(), checked);
                // Asking for a folder inside the runtime folder must give the same verdict as
                // checking the runtime folder itself, so a refusal cannot be passed by going one
                // level down.
                EXPECT_EQ(Folders::ensurePrivate(inside), checked);
            }
            if (c.expected == std::errc{}) {
                EXPECT_FALSE(checked) << checked.message();
                EXPECT_EQ(modeOf(way.folder), 0700u);
                if (chosenNow) {
                    EXPECT_EQ(modeOf(inside), 0700u);
                }
            } else {
                EXPECT_EQ(checked, c.expected);
                // In the link case this path leads through the link, so it also shows that nothing
                // was made in the link's target.
                EXPECT_FALSE(fs::exists(fs::symlink_status(inside)))
                    << "nothing is made inside a refused runtime folder";
                // This is where the runtime folder differs from others: a mode of 0777 or 0755 is
                // refused and left as found, whereas ensurePrivate() tightens an ordinary folder.
                EXPECT_EQ(modeOf(way.folder), planted) << "nothing may be tightened";
                // One error code covers both a wrong mode and a wrong owner, so the text has to
                // tell them apart.
                EXPECT_EQ(Folders::runtimeRefusal(way.folder, checked),
                          "the runtime folder " + way.folder.string() + " cannot be used: " + c.why);
            }
        }
    }
    // Another folder is not the runtime folder and passes unchecked (ensurePrivate tightens it).
    ScopedEnv override("DOREDIZ_RUNTIME_FOLDER", (top / "override").string());
    fs::create_directory(top / "open");
    ::chmod((top / "open").c_str(), 0777);
    // The same mode of 0777 was a reason for refusal above. Here the path is neither the chosen
    // runtime folder nor the fallback, so the check reports no error.
    EXPECT_FALSE(Folders::checkRuntime(top / "open", standInFallback));
    EXPECT_FALSE(Folders::ensurePrivate(top / "open"));
    EXPECT_EQ(modeOf(top / "open"), 0700u);
}
