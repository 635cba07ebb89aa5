#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/system/ExitJoinedThreads.h"
#include "platform/system/SerialQueue.h"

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
