#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/OverlayPage/OverlayLayoutWatcher.h"
#include "dorediz/OverlayPage/tests/WatcherTesting.h"

namespace dorediz::overlay {
namespace {

namespace fs = std::filesystem;
using platform::testing::settle;
using platform::testing::spinUntil;
using platform::testing::TestFolder;
using testing::LogCapture;
using testing::settleWindow;
using testing::write;

TEST(OverlayLayoutFilter, CallsBackForARescanOrTheFirstLayoutPath) {
    const std::string layout = "/run/page/overlay-layout.json";
    testing::expectCases(&OverlayLayoutWatcher::callsBack, layout, {
        {"the layout alone", {layout}, false, true},
        {"renamed into place beside a cue list",
         {"/run/page/cues.json", "/run/page/overlay-layout.json.tmp", layout}, false, true},
        {"the layout twice", {layout, "/run/page/cues.json", layout}, false, true},
        {"only the page and the cue list", {"/run/page/cues.json", "/run/page/overlay.html"}, false,
         false},
        {"style sheets and stamps",
         {"/run/page/base.css", "/run/page/preset.css", "/run/page/theme.css",
          "/run/page/cues.version"},
         false, false},
        {"the temporary name only", {"/run/page/overlay-layout.json.tmp"}, false, false},
        {"a layout file in another folder", {"/run/other/overlay-layout.json"}, false, false},
        {"the folder itself", {"/run/page"}, false, false},
        {"nothing", {}, false, false},
        {"a rescan with any paths", {"/run/page/cues.json"}, true, true},
        {"a rescan with none", {}, true, true},
    });
}

class OverlayLayoutWatcherTest : public ::testing::Test {
  protected:
    std::unique_ptr<OverlayLayoutWatcher> watch(const fs::path& directory) {
        return std::make_unique<OverlayLayoutWatcher>(directory, [this] { ++calls; }, clock);
    }
    void settleWindow() { testing::settleWindow(clock, OverlayLayoutWatcher::latency); }
    // What the renderer does with a layout report.
    static void storeLayout(const fs::path& page) {
        write(page / "overlay-layout.json.tmp", R"({"v":1,"components":{}})");
        fs::rename(page / "overlay-layout.json.tmp", page / "overlay-layout.json");
    }

    TestFolder folder;
    platform::ManualClock clock;
    int calls = 0;
};

TEST_F(OverlayLayoutWatcherTest, ALayoutRenamedIntoPlaceBesideACueListCallsBackExactlyOnce) {
    const fs::path page = folder / "page";
    auto watcher = watch(page);
    ASSERT_TRUE(watcher->isWatching());
    EXPECT_EQ(watcher->layoutPath(), (fs::canonical(page) / "overlay-layout.json").string());
    write(page / "cues.json");
    storeLayout(page);
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    settleWindow();
    settleWindow();
    EXPECT_EQ(calls, 1);
}

// Private, as the composer and the frame channel insist for the runtime folder: one made here
// with the umask's permissions would be refused as the page folder later.
TEST_F(OverlayLayoutWatcherTest, TheFolderAndItsMissingParentsAreMadePrivate) {
    const fs::path page = folder / "run" / "page";
    auto watcher = watch(page);
    ASSERT_TRUE(watcher->isWatching());
    for (const fs::path& made : {folder / "run", page}) {
        SCOPED_TRACE(made.string());
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST_F(OverlayLayoutWatcherTest, ThePageItsStyleSheetsAndTheCueListNeverCallBack) {
    const fs::path page = folder / "page";
    auto watcher = watch(page);
    for (const char* name : {"cues.json", "overlay.html", "base.css", "preset.css", "theme.css",
                             "cues.version", "overlay-runtime.js"}) {
        write(page / name, "x");
    }
    settleWindow();
    fs::remove(page / "cues.json");
    settleWindow();
    EXPECT_EQ(calls, 0);
    storeLayout(page);
    ASSERT_TRUE(spinUntil([&] { return calls > 0; })) << "the watcher still watches";
}

TEST_F(OverlayLayoutWatcherTest, APageFolderReachedThroughASymbolicLinkStillMatches) {
    fs::create_directories(folder / "real" / "page");
    fs::create_symlink(folder / "real", folder / "link");
    auto watcher = watch(folder / "link" / "page" / "." / ".." / "page");
    EXPECT_EQ(watcher->layoutPath(),
              (fs::canonical(folder / "real" / "page") / "overlay-layout.json").string());
    storeLayout(folder / "real" / "page");
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    settleWindow();
    EXPECT_EQ(calls, 1);
}

TEST_F(OverlayLayoutWatcherTest, AFolderThatCannotBeWatchedIsOneLogLineAndNoCallback) {
    write(folder / "file", "not a folder");
    const fs::path page = folder / "file" / "page";
    LogCapture log;
    auto watcher = watch(page);
    const std::string said = log.text();
    EXPECT_FALSE(watcher->isWatching());
    EXPECT_NE(said.find("OverlayLayoutWatcher: could not watch " + page.string() + "\n"),
              std::string::npos)
        << said;
    settleWindow();
    EXPECT_EQ(calls, 0);
}

TEST_F(OverlayLayoutWatcherTest, NothingCallsBackAfterTheWatcherIsDestroyed) {
    const fs::path page = folder / "page";
    auto watcher = watch(page);
    storeLayout(page);
    watcher.reset();
    settleWindow();
    storeLayout(page);
    settleWindow();
    EXPECT_EQ(calls, 0);
}

TEST_F(OverlayLayoutWatcherTest, TheCallbackMayDestroyItsWatcher) {
    const fs::path page = folder / "page";
    std::unique_ptr<OverlayLayoutWatcher> watcher;
    watcher = std::make_unique<OverlayLayoutWatcher>(
        page,
        [&] {
            ++calls;
            watcher.reset();
        },
        clock);
    storeLayout(page);
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    storeLayout(page);
    settleWindow();
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace dorediz::overlay
