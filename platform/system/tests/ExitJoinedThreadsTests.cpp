#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/system/ChildProcess.h"
#include "platform/system/ExitJoinedThreads.h"
#include "platform/system/SerialQueue.h"
#include "platform/system/tests/TestFolder.h"

using namespace dorediz::platform;

namespace {

struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open; });
    }
};

}  // namespace

// The owner's end waits for every thread it owns, the ones still running included.
TEST(ExitJoinedThreads, EndingTheOwnerJoinsWorkStillRunning) {
    Latch latch;
    std::atomic<int> finished = 0;
    {
        ExitJoinedThreads owner;
        for (int i = 0; i < 3; ++i) {
            owner.start([&] {
                latch.wait();
                finished.fetch_add(1);
            });
        }
        latch.release();
    }
    EXPECT_EQ(finished.load(), 3);
}

// A queue destroyed by its own work hands its thread to the process's owner; the work after
// the destruction still runs to its end and later starts join the ended thread.
TEST(ExitJoinedThreads, AQueueDestroyedFromItsOwnWorkEndsItsThreadThroughTheOwner) {
    auto* queue = new SerialQueue("test.self-destroyed");
    Latch done;
    std::atomic<bool> afterDelete = false;
    ASSERT_TRUE(queue->async([&] {
        delete queue;
        afterDelete = true;
        done.release();
    }));
    done.wait();
    EXPECT_TRUE(afterDelete.load());
    Latch ran;
    ExitJoinedThreads::shared().start([&] { ran.release(); });
    ran.wait();
}

// At exit the process's owner waits a bounded time: work that ends within it ends before the
// statics go; work stuck for good (an open of a FIFO nobody writes) ends the process with
// main's status once the wait is over, and the statics that work could read are left alone.
TEST(ExitJoinedThreads, ExitWaitsABoundedTimeForWorkAndKeepsMainsStatus) {
    const dorediz::platform::testing::TestFolder folder;
    const std::filesystem::path fifo = folder / "never-written";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string work;
        std::string output;
        bool cutShort;
    };
    const Case cases[] = {
        {"work that ends within the wait", "300", "main returns\nwork ended\nstatics destroyed\n", false},
        {"a read that never ends", fifo.string(), "main returns\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess::Options options;
        // Far past the wait, and short of for ever.
        options.timeLimit = std::chrono::seconds(30);
        options.captureErrors = true;
        options.environment = {"DOREDIZ_LOG_STDERR=1"};
        const ChildProcess::Result result =
            ChildProcess::run({DOREDIZ_TEST_HELPER, "exit-during-work", c.work}, options);
        ASSERT_TRUE(result.started) << result.failure;
        ASSERT_FALSE(result.timedOut) << "still running 30 s after main returned: " << result.output;
        EXPECT_EQ(result.signal, 0) << result.errors;
        EXPECT_EQ(result.exitCode, 3) << result.errors;
        EXPECT_EQ(result.output, c.output) << result.errors;
        EXPECT_EQ(result.errors.find("1 background thread(s) still running") != std::string::npos, c.cutShort)
            << result.errors;
    }
}
