#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/OverlayPage/WorkspaceWatcher.h"
#include "dorediz/OverlayPage/tests/WatcherTesting.h"
#include "platform/system/ChildProcess.h"

namespace dorediz::overlay {
namespace {

namespace fs = std::filesystem;
using platform::testing::spinUntil;
using platform::testing::TestFolder;
using testing::LogCapture;
using testing::write;

TEST(WorkspaceFilter, CallsBackForARescanOrTheFirstPathTheAppDidNotWrite) {
    const std::string root = "/home/u/workspace";
    const auto in = [&](const std::string& rest) { return root + rest; };
    testing::expectCases(&WorkspaceWatcher::callsBack, root, {
        {"only the app's own",
         {in("/history/cues/a/1.json"), in("/sync/ledger.json"), in("/state.json"),
          in("/conversation.jsonl"), in("/conversation.jsonl.unread-3"), in("/.hidden"), in("/cues/a/.cue.json.swp"),
          in("/cues/a/cue.json.sb-12ab"), in("")},
         false, false},
        {"one changed cue among them",
         {in("/history/x"), in("/state.json"), in("/cues/a/cue.json"), in("/sync/y")}, false,
         true},
        {"a state document inside a cue folder", {in("/cues/a/state.json")}, false, true},
        {"a conversation log one level down", {in("/files/conversation.jsonl")}, false, true},
        {"a top-level history file name", {in("/historyfile")}, false, true},
        {"a path outside the root", {"/home/u/other/cue.json"}, false, true},
        {"a sibling sharing the root's name as prefix", {"/home/u/workspace2/cue.json"}, false,
         true},
        {"the root's parent", {"/home/u"}, false, true},
        {"a new cue folder", {in("/cues/new")}, false, true},
        {"a name with a newline and bad UTF-8", {in("/cues/a\n\xff/cue.json")}, false, true},
        {"a hidden name with a newline", {in("/cues/.a\n\xff")}, false, false},
        {"nothing", {}, false, false},
        {"a rescan with only the app's own", {in("/state.json")}, true, true},
        {"a rescan with none", {}, true, true},
    });
}

TEST(WorkspaceFilter, EveryPathIsNormalisedBeforeItIsPlaced) {
    const std::string root = "/w";
    const auto toRoot = [](const std::string& path) {
        return path == "/link/state.json" ? std::string("/w/state.json") : path;
    };
    EXPECT_FALSE(WorkspaceWatcher::callsBack({"/link/state.json"}, false, root, toRoot));
    EXPECT_TRUE(WorkspaceWatcher::callsBack({"/link/cue.json"}, false, root, toRoot));
}

class WorkspaceWatcherTest : public ::testing::Test {
  protected:
    WorkspaceWatcherTest() {
        fs::create_directories(root() / "cues" / "agenda");
        fs::create_directories(root() / "history" / "cues" / "agenda");
        fs::create_directories(root() / "sync");
        write(root() / "cues" / "agenda" / "cue.json");
    }
    fs::path root() const { return folder / "workspace"; }
    std::unique_ptr<WorkspaceWatcher> watch() {
        return std::make_unique<WorkspaceWatcher>(root(), [this] { ++calls; }, clock);
    }
    void settleWindow() { testing::settleWindow(clock, WorkspaceWatcher::latency); }

    TestFolder folder;
    platform::ManualClock clock;
    int calls = 0;
};

TEST_F(WorkspaceWatcherTest, OnlyTheAppsOwnWritesCallNothingAndOneCueWriteAmongThemCallsOnce) {
    auto watcher = watch();
    ASSERT_TRUE(watcher->isWatching());
    const auto appOwned = [&] {
        write(root() / "history" / "cues" / "agenda" / "17.json");
        write(root() / "sync" / "ledger.json");
        write(root() / "state.json");
        write(root() / "conversation.jsonl");
        write(root() / "conversation.jsonl.unread-1");
        write(root() / ".lock");
        write(root() / "cues" / "agenda" / "cue.json.sb-1a2b");
        fs::rename(root() / "cues" / "agenda" / "cue.json.sb-1a2b",
                   root() / "cues" / "agenda" / ".cue.json.old");
    };
    appOwned();
    settleWindow();
    settleWindow();
    EXPECT_EQ(calls, 0);

    appOwned();
    write(root() / "cues" / "agenda" / "cue.json", R"({"name":"Agenda"})");
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    settleWindow();
    EXPECT_EQ(calls, 1);
}

TEST_F(WorkspaceWatcherTest, AStateDocumentInsideACueFolderCallsBack) {
    auto watcher = watch();
    write(root() / "cues" / "agenda" / "state.json");
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
}

TEST_F(WorkspaceWatcherTest, ACueFolderMadeAfterTheWatcherStartedIsWatched) {
    auto watcher = watch();
    fs::create_directories(root() / "cues" / "by-hand");
    ASSERT_TRUE(spinUntil([&] { return calls == 1; }));
    settleWindow();
    write(root() / "cues" / "by-hand" / "cue.json");
    ASSERT_TRUE(spinUntil([&] { return calls == 2; }));
}

TEST_F(WorkspaceWatcherTest, AWorkspaceReachedThroughASymbolicLinkStillPlacesItsPaths) {
    fs::create_symlink(root(), folder / "link");
    auto watcher = std::make_unique<WorkspaceWatcher>(folder / "link", [this] { ++calls; }, clock);
    EXPECT_EQ(watcher->rootPath(), fs::canonical(root()).string());
    write(root() / "state.json");
    settleWindow();
    EXPECT_EQ(calls, 0);
    write(root() / "cues" / "agenda" / "cue.json", "changed");
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
}

TEST_F(WorkspaceWatcherTest, ARootDeletedWhileWatchedCallsOnceAndThenNothingUntilWatchedAgain) {
    auto watcher = watch();
    fs::remove_all(root());
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    settleWindow();
    EXPECT_EQ(calls, 1);
    fs::create_directories(root() / "cues" / "agenda");
    write(root() / "cues" / "agenda" / "cue.json");
    settleWindow();
    EXPECT_EQ(calls, 1);

    watcher = watch();
    write(root() / "cues" / "agenda" / "cue.json", "again");
    ASSERT_TRUE(spinUntil([&] { return calls == 2; }));
}

TEST_F(WorkspaceWatcherTest, AMissingRootIsNotMadeAndIsOneLogLine) {
    fs::remove_all(root());
    LogCapture log;
    auto watcher = watch();
    const std::string said = log.text();
    EXPECT_FALSE(watcher->isWatching());
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_NE(said.find("WorkspaceWatcher: could not watch the workspace\n"), std::string::npos)
        << said;
}

TEST_F(WorkspaceWatcherTest, NothingCallsBackAfterTheWatcherIsDestroyed) {
    auto watcher = watch();
    write(root() / "cues" / "agenda" / "cue.json", "changed");
    watcher.reset();
    settleWindow();
    write(root() / "cues" / "agenda" / "cue.json", "again");
    settleWindow();
    EXPECT_EQ(calls, 0);
}

// More folders than the watch limit allows: the batches that meet the limit are rescans (the
// owner's re-read catches what the unwatched folders hold), and the limit is logged once.
TEST_F(WorkspaceWatcherTest, FoldersBeyondTheWatchLimitMakeRescansAndOneLogLine) {
    for (int i = 0; i < 10; ++i) {
        fs::create_directories(root() / "cues" / ("cue-" + std::to_string(i)));
    }
    platform::ChildProcess::Options options;
    options.captureErrors = true;
    options.environment = {"DOREDIZ_LOG_STDERR=1"};
    const auto result =
        platform::ChildProcess::run({WATCH_LIMIT_HELPER, "6", root().string()}, options);
    if (result.exitCode == 77) {
        GTEST_SKIP() << "no user namespace here: " << result.errors;
    }
    ASSERT_TRUE(result.exitedCleanly()) << result.failure << result.output << result.errors;
    EXPECT_EQ(result.output, "called 1\ncalled 2\ncalled 3\n");
    const std::string line = "FileEventStream: the watch limit is reached";
    const std::size_t first = result.errors.find(line);
    EXPECT_NE(first, std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find(line, first + 1), std::string::npos) << result.errors;
}

}  // namespace
}  // namespace dorediz::overlay
