/*
 * Checks where the program's temporary folder lies, how it is created and how it is emptied, using
 * real folders and environment variables. The first two tests let the environment choose the
 * place; the others pass a location of their own, so they don't depend on the machine. Success is
 * an empty std::error_code, which is why EXPECT_FALSE around removeLeftovers() means that it
 * worked.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "TestFolder.h"
#include "platform/system/AppTemp.h"

using namespace dorediz::platform;
using dorediz::platform::testing::modeOf;
using dorediz::platform::testing::ScopedEnv;
using dorediz::platform::testing::TestFolder;
namespace fs = std::filesystem;

namespace {

void put(const fs::path& file, const std::string& text = "x") {
    // An ofstream creates no folders, so the parents have to exist before the file is opened.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

}  // namespace

TEST(AppTemp, LiesInTheRuntimeFolderElseInTheCachesFolder) {
    // The overrides are cleared first, so that a value set in the developer's shell can't decide
    // the result.
    ScopedEnv runtimeOverride("DOREDIZ_RUNTIME_FOLDER", std::nullopt);
    ScopedEnv cachesOverride("DOREDIZ_CACHES_FOLDER", std::nullopt);
    ScopedEnv cache("XDG_CACHE_HOME", "/x/cache");
    const struct {
        const char* name;
        std::optional<std::string> runtime;
        fs::path expected;
    } cases[] = {
        {"runtime folder", "/run/user/1000", "/run/user/1000/dorediz/tmp"},
        {"no runtime folder", std::nullopt, "/x/cache/dorediz/tmp"},
        {"a relative runtime folder counts as none", "run/user", "/x/cache/dorediz/tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set inside the loop, so each case has its own value in place when location() runs. With
        // "run/user" the path is not absolute, and the answer falls back to /x/cache plus
        // dorediz/tmp.
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        EXPECT_EQ(AppTemp::location(), c.expected);
    }
}

TEST(AppTemp, TheFolderIsMadePrivateWithItsParents) {
    TestFolder root;
    ScopedEnv runtimeOverride("DOREDIZ_RUNTIME_FOLDER", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", root.path().string());
    const auto folder = AppTemp::folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, root.path() / "dorediz" / "tmp");
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_EQ(modeOf(*folder), 0700u);
    // The call made this parent too, so it has to be closed to other users just like the last
    // folder.
    EXPECT_EQ(modeOf(root.path() / "dorediz"), 0700u);
}

TEST(AppTemp, ALinkOrAFileInItsPlaceIsRefused) {
    TestFolder root;
    fs::create_directories(root / "elsewhere");
    put(root / "elsewhere" / "keep.txt");
    fs::create_directory_symlink(root / "elsewhere", root / "linked");
    put(root / "file");
    const struct {
        const char* name;
        fs::path location;
        std::errc error;
    } cases[] = {
        {"a link", root / "linked", std::errc::too_many_symbolic_link_levels},
        {"a file", root / "file", std::errc::not_a_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        EXPECT_FALSE(AppTemp::folder(c.location, &error));
        EXPECT_EQ(error, std::make_error_code(c.error));
        // Emptying has to refuse with the same error as opening: following the link would delete
        // keep.txt in a folder that isn't ours.
        EXPECT_EQ(AppTemp::removeLeftovers(c.location), std::make_error_code(c.error));
    }
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "keep.txt")) << "nothing removed through a link";
}

TEST(AppTemp, LeftoversAreRemovedAndLinksAreNotFollowed) {
    TestFolder root;
    const fs::path temp = root / "tmp";
    put(root / "outside" / "keep.txt");
    put(temp / "dorediz-pasted" / "A" / "pasted-image.png");
    put(temp / "loose.bin");
    // put() has already made this folder, so this also covers accepting an existing one.
    ASSERT_TRUE(AppTemp::folder(temp));
    // The link points at a folder with content. Removal has to delete the link itself; descending
    // through it would take keep.txt along.
    fs::create_directory_symlink(root / "outside", temp / "link");
    EXPECT_FALSE(AppTemp::removeLeftovers(temp));
    EXPECT_TRUE(fs::is_directory(temp));
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_TRUE(fs::exists(root / "outside" / "keep.txt"));
    // A missing folder is made, and nothing is left to remove.
    EXPECT_FALSE(AppTemp::removeLeftovers(root / "fresh" / "tmp"));
    EXPECT_TRUE(fs::is_directory(root / "fresh" / "tmp"));
}
