/*
 * Checks path normalisation against a real temporary folder, since links can only be resolved on
 * disk. One test runs a table of paths through both the single-call and the batch form, the other
 * covers a relative path.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "dorediz/OverlayPage/NormalisedPath.h"
#include "dorediz/OverlayPage/tests/WatcherTesting.h"

namespace dorediz::overlay {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;

TEST(NormalisedPath, ResolvesLinksAndDotsAndPlacesMissingPathsThroughTheirExistingParent) {
    TestFolder folder;
    // The temporary folder may itself lie behind a link, so expected paths start from its
    // canonical form while the inputs use the plain one.
    const std::string real = fs::canonical(folder.path()).string();
    fs::create_directories(folder / "page" / "sub");
    fs::create_symlink(folder / "page", folder / "link");
    testing::write(folder / "page" / "cues.json");
    fs::create_symlink(folder / "page" / "cues.json", folder / "page" / "alias.json");
    const std::string base = folder.path().string();
    const struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {base + "/page/cues.json", real + "/page/cues.json"},
        {base + "/link/cues.json", real + "/page/cues.json"},
        {base + "/link/./sub/../cues.json", real + "/page/cues.json"},
        {base + "/page/alias.json", real + "/page/cues.json"},
        {base + "/link/deleted.json", real + "/page/deleted.json"},
        {base + "/link/gone/deeper/../x.json", real + "/page/gone/x.json"},
        {base + "/link/sub/", real + "/page/sub"},
        {base + "/link", real + "/page"},
        {base + "/page/bad\xff\nname", real + "/page/bad\xff\nname"},
        {"/", "/"},
    };
    // Shared by all cases on purpose: a folder resolved for one case must not spoil the answer for
    // a later one.
    PathNormaliser batch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(normalisedPath(c.path), c.expected);
        EXPECT_EQ(batch(c.path), c.expected) << "the batch form differs";
    }
}

TEST(NormalisedPath, MakesARelativePathAbsolute) {
    TestFolder folder;
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before the check and
    // before the folder goes. No "page" exists here, so "page/.." has to cancel out without it.
    fs::current_path(folder.path());
    const std::string got = normalisedPath("page/../cues.json");
    fs::current_path(before);
    EXPECT_EQ(got, (fs::canonical(folder.path()) / "cues.json").string());
}

}  // namespace
}  // namespace dorediz::overlay
