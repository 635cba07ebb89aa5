#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/FileEventStream.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Clock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::settle;
using testing::spinUntil;
using testing::TestFolder;

constexpr Clock::Duration latency = 100ms;

void write(const fs::path& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary) << text;
}

bool contains(const FileEventStream::Batch& batch, const fs::path& path) {
    return std::find(batch.paths.begin(), batch.paths.end(), path.string()) != batch.paths.end();
}

class FileEventStreamTest : public ::testing::Test {
  protected:
    std::unique_ptr<FileEventStream> open(FileEventStream::Depth depth) {
        return FileEventStream::open(
            folder.path().string(), depth, latency,
            [this](const FileEventStream::Batch& batch) { batches.push_back(batch); }, clock);
    }
    // The stream has read what was written and holds it for the end of the window.
    bool waitUntilHeld() {
        return spinUntil([&] { return clock.pendingTimers() > 0; });
    }
    bool waitForBatches(std::size_t count) {
        return spinUntil([&] { return batches.size() >= count; });
    }

    TestFolder folder;
    ManualClock clock;
    std::vector<FileEventStream::Batch> batches;
};

TEST_F(FileEventStreamTest, TheFirstEventAfterAQuietPeriodIsDeliveredAtOnceWithItsAbsolutePath) {
    auto stream = open(FileEventStream::Depth::folder);
    ASSERT_NE(stream, nullptr);
    write(folder / "cues.json");
    ASSERT_TRUE(waitForBatches(1));
    EXPECT_FALSE(batches[0].mustRescan);
    EXPECT_TRUE(contains(batches[0], folder / "cues.json"));
    // A write is one creation and one modification of the same path: reported once.
    EXPECT_EQ(std::count(batches[0].paths.begin(), batches[0].paths.end(),
                         (folder / "cues.json").string()),
              1);
}

TEST_F(FileEventStreamTest, EventsInsideTheWindowWaitForItsEndAndComeAsOneBatchInOrder) {
    auto stream = open(FileEventStream::Depth::folder);
    write(folder / "first");
    ASSERT_TRUE(waitForBatches(1));
    clock.advance(30ms);
    write(folder / "a");
    write(folder / "b");
    fs::rename(folder / "a", folder / "c");
    ASSERT_TRUE(waitUntilHeld());
    EXPECT_EQ(batches.size(), 1u);
    clock.advance(69ms);
    settle();
    EXPECT_EQ(batches.size(), 1u) << "delivered before the window ended";
    clock.advance(1ms);
    ASSERT_EQ(batches.size(), 2u);
    const std::vector<std::string> expected{(folder / "a").string(), (folder / "b").string(),
                                            (folder / "a").string(), (folder / "c").string()};
    EXPECT_EQ(batches[1].paths, expected);
}

TEST_F(FileEventStreamTest, AFolderStreamDoesNotReportWhatHappensInsideItsSubfolders) {
    fs::create_directory(folder / "sub");
    auto stream = open(FileEventStream::Depth::folder);
    write(folder / "sub" / "inner");
    write(folder / "outer");
    ASSERT_TRUE(waitForBatches(1));
    EXPECT_FALSE(contains(batches[0], folder / "sub" / "inner"));
    EXPECT_TRUE(contains(batches[0], folder / "outer"));
}

TEST_F(FileEventStreamTest, ATreeStreamWatchesFoldersMadeAfterItStartedAndForgetsRemovedOnes) {
    fs::create_directories(folder / "cues" / "old");
    auto stream = open(FileEventStream::Depth::tree);
    ASSERT_EQ(stream->watchedFolders(), 3u);
    // Made and filled at once: the files may land before the watch does, and are reported.
    fs::create_directories(folder / "cues" / "new" / "deep");
    write(folder / "cues" / "new" / "deep" / "cue.json");
    ASSERT_TRUE(waitForBatches(1));
    EXPECT_TRUE(contains(batches[0], folder / "cues" / "new"));
    EXPECT_TRUE(contains(batches[0], folder / "cues" / "new" / "deep" / "cue.json"));
    EXPECT_EQ(stream->watchedFolders(), 5u);

    clock.advance(latency);
    write(folder / "cues" / "new" / "deep" / "data.json");
    ASSERT_TRUE(waitForBatches(2));
    EXPECT_TRUE(contains(batches[1], folder / "cues" / "new" / "deep" / "data.json"));

    clock.advance(latency);
    fs::remove_all(folder / "cues" / "old");
    ASSERT_TRUE(waitForBatches(3));
    EXPECT_TRUE(contains(batches[2], folder / "cues" / "old"));
    EXPECT_FALSE(batches[2].mustRescan);
    EXPECT_EQ(stream->watchedFolders(), 4u);
}

TEST_F(FileEventStreamTest, AFolderMovedOutOfTheTreeIsForgottenAndOneMovedInIsWatched) {
    TestFolder outside;
    fs::create_directories(folder / "cues" / "leaving");
    fs::create_directories(outside / "arriving");
    write(outside / "arriving" / "cue.json");
    auto stream = open(FileEventStream::Depth::tree);
    fs::rename(folder / "cues" / "leaving", outside / "left");
    fs::rename(outside / "arriving", folder / "cues" / "arrived");
    ASSERT_TRUE(waitForBatches(1));
    EXPECT_TRUE(contains(batches[0], folder / "cues" / "leaving"));
    EXPECT_TRUE(contains(batches[0], folder / "cues" / "arrived" / "cue.json"));

    clock.advance(latency);
    write(outside / "left" / "gone.json");
    write(folder / "cues" / "arrived" / "data.json");
    ASSERT_TRUE(waitForBatches(2));
    EXPECT_EQ(batches[1].paths,
              std::vector<std::string>{(folder / "cues" / "arrived" / "data.json").string()});
}

TEST_F(FileEventStreamTest, TheWatchedFolderRemovedIsOneRescanAndThenSilence) {
    for (const auto depth : {FileEventStream::Depth::folder, FileEventStream::Depth::tree}) {
        SCOPED_TRACE(depth == FileEventStream::Depth::tree ? "tree" : "folder");
        batches.clear();
        const fs::path root = folder / "root";
        fs::create_directories(root / "sub");
        auto stream = FileEventStream::open(
            root.string(), depth, latency,
            [this](const FileEventStream::Batch& batch) { batches.push_back(batch); }, clock);
        ASSERT_NE(stream, nullptr);
        fs::remove_all(root);
        ASSERT_TRUE(waitForBatches(1));
        clock.advance(latency);
        settle();
        ASSERT_EQ(batches.size(), 1u);
        EXPECT_TRUE(batches[0].mustRescan);
        EXPECT_TRUE(stream->hasEnded());

        fs::create_directories(root);
        write(root / "again");
        clock.advance(latency);
        settle();
        EXPECT_EQ(batches.size(), 1u);
        clock.advance(latency);
    }
}

TEST_F(FileEventStreamTest, TheWatchedFolderMovedAwayIsOneRescanAndThenSilence) {
    TestFolder outside;
    const fs::path root = folder / "root";
    fs::create_directories(root);
    auto stream = FileEventStream::open(
        root.string(), FileEventStream::Depth::tree, latency,
        [this](const FileEventStream::Batch& batch) { batches.push_back(batch); }, clock);
    fs::rename(root, outside / "moved");
    ASSERT_TRUE(waitForBatches(1));
    EXPECT_TRUE(batches[0].mustRescan);
    clock.advance(latency);
    write(outside / "moved" / "inside");
    clock.advance(latency);
    settle();
    EXPECT_EQ(batches.size(), 1u);
}

TEST_F(FileEventStreamTest, NoHandlerCallFollowsTheStreamsDestruction) {
    auto stream = open(FileEventStream::Depth::tree);
    write(folder / "first");
    ASSERT_TRUE(waitForBatches(1));
    write(folder / "held");
    ASSERT_TRUE(waitUntilHeld());
    stream.reset();
    clock.advance(latency);
    write(folder / "after");
    settle();
    EXPECT_EQ(batches.size(), 1u);
}

TEST_F(FileEventStreamTest, AHandlerMayDestroyItsOwnStream) {
    std::unique_ptr<FileEventStream> stream;
    int calls = 0;
    stream = FileEventStream::open(
        folder.path().string(), FileEventStream::Depth::tree, latency,
        [&](const FileEventStream::Batch&) {
            ++calls;
            stream.reset();
        },
        clock);
    write(folder / "one");
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
    write(folder / "two");
    clock.advance(latency);
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(FileEventStreamTest, AFolderThatCannotBeWatchedGivesNoStreamAndTheReason) {
    write(folder / "file");
    struct Case {
        fs::path path;
        std::errc reason;
    } cases[] = {{folder / "missing", std::errc::no_such_file_or_directory},
                 {folder / "file", std::errc::not_a_directory}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::error_code error;
        auto stream = FileEventStream::open(
            c.path.string(), FileEventStream::Depth::tree, latency,
            [](const FileEventStream::Batch&) {}, clock, &error);
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(error, std::make_error_code(c.reason));
    }
}

TEST_F(FileEventStreamTest, NamesAreReportedByteForByte) {
    auto stream = open(FileEventStream::Depth::tree);
    const std::string names[] = {"line\nbreak", std::string("bad-\xff\xfe-utf8"), "tab\tand space"};
    for (const std::string& name : names) {
        write(folder / name);
    }
    ASSERT_TRUE(waitForBatches(1));
    for (const std::string& name : names) {
        EXPECT_TRUE(contains(batches[0], folder / name)) << name;
    }
}

// More events than the kernel queues while the main thread is busy: one rescan, bounded.
TEST_F(FileEventStreamTest, ABurstBeyondWhatTheQueueHoldsIsARescan) {
    auto stream = open(FileEventStream::Depth::tree);
    for (int i = 0; i < 20000; ++i) {
        std::ofstream(folder / ("f" + std::to_string(i)));
    }
    ASSERT_TRUE(waitForBatches(1));
    clock.advance(latency);
    settle();
    const bool rescan = std::any_of(batches.begin(), batches.end(),
                                    [](const auto& batch) { return batch.mustRescan; });
    EXPECT_TRUE(rescan);
    for (const auto& batch : batches) {
        EXPECT_LE(batch.paths.size(), FileEventStream::maxBatchPaths);
    }
}

}  // namespace
}  // namespace dorediz::platform
