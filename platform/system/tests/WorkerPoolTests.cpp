/*
 * These tests drive parallelFor from outside: tasks bump atomic counters, and the counts are
 * compared once the call has returned. The counters are locals captured by reference, so the
 * checks also lean on parallelFor not returning while a task still runs. Later cases add throwing
 * tasks, nested calls, several calling threads and sessions, where workers left over from one job
 * meet the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/system/WorkerPool.h"

using dorediz::platform::WorkerPool;

TEST(WorkerPool, RunsEveryTaskExactlyOnce) {
    for (std::size_t threads : {1u, 2u, 5u}) {
        WorkerPool pool(threads);
        EXPECT_EQ(pool.threadCount(), threads);
        // 40 tasks fill the claim word; more run in groups.
        for (std::size_t count : {0u, 1u, 3u, 39u, 40u, 41u, 81u, 1000u}) {
            // One counter per index, so a task run twice cannot hide another that was skipped, as
            // it could in a plain sum.
            std::vector<std::atomic<int>> runs(count);
            pool.parallelFor(count, [&](std::size_t i) { runs[i].fetch_add(1); });
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(runs[i].load(), 1) << "threads " << threads << " task " << i;
            }
        }
    }
}

TEST(WorkerPool, UsesSeveralThreads) {
    WorkerPool pool(4);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    pool.parallelFor(4, [&](std::size_t) {
        int now = ++inside;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends as soon as most is at least now,
        // whichever thread raised it.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Wait (bounded) until another task runs at the same time.
        for (int spin = 0; spin < 2000000 && most.load() < 2; ++spin) {
            std::this_thread::yield();
        }
        --inside;
    });
    EXPECT_GE(most.load(), 2);
}

TEST(WorkerPool, RethrowsTheFirstFailureAfterAllTasksEnded) {
    WorkerPool pool(3);
    std::atomic<int> finished{0};
    EXPECT_THROW(pool.parallelFor(50,
                                  [&](std::size_t i) {
                                      ++finished;
                                      // Tasks 3, 13, 23, 33 and 43 throw, but the call can rethrow
                                      // one exception only. The count goes up before the throw, so
                                      // 50 shows that no failure cancelled the remaining tasks.
                                      if (i % 10 == 3) {
                                          throw std::runtime_error("task failed");
                                      }
                                  }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 50);
    // The pool stays usable.
    std::atomic<int> again{0};
    pool.parallelFor(10, [&](std::size_t) { ++again; });
    EXPECT_EQ(again.load(), 10);
}

TEST(WorkerPool, NestedAndConcurrentJobsComplete) {
    WorkerPool pool(4);
    std::atomic<int> inner{0};
    // Eight outer tasks can occupy all four threads, so the inner calls must finish without
    // counting on an idle worker.
    pool.parallelFor(8, [&](std::size_t) { pool.parallelFor(8, [&](std::size_t) { ++inner; }); });
    EXPECT_EQ(inner.load(), 64);

    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int job = 0; job < 50; ++job) {
                pool.parallelFor(7, [&](std::size_t) { ++total; });
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(total.load(), 4 * 50 * 7);
}

TEST(WorkerPool, JobsOfChangingSizeRunCompletelyInsideAndOutsideSessions) {
    // Workers that arrive late, spin through a session or sleep must neither run a task of
    // a finished job nor miss one of the next; tasks of very different lengths make workers
    // come late and leave early.
    struct Case {
        const char* name;
        std::size_t threads;
        bool session;
        int callers;
    };
    const Case cases[] = {
        {"plain jobs", 4, false, 1},
        {"in a session", 4, true, 1},
        {"more workers than tasks", 9, true, 1},
        {"several callers with sessions", 4, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerPool pool(c.threads);
        std::vector<std::atomic<int>> runs(12);
        std::atomic<std::size_t> expected{0};
        const auto caller = [&](int seed) {
            std::optional<WorkerPool::Session> session;
            for (int job = 0; job < 2000; ++job) {
                if (c.session && job % 100 == 0) {
                    session.reset();
                    session.emplace(pool);
                }
                // Gives 2 to 12 tasks: with seed 0, job 0 has 2 and job 3 has 2 + 21 % 11 = 12,
                // the length of runs. A larger range would need a longer vector.
                const std::size_t count = 2 + static_cast<std::size_t>((job * 7 + seed) % 11);
                expected += count;
                pool.parallelFor(count, [&](std::size_t i) {
                    // Makes task 0 outlast the rest in every 50th job.
                    if (i == 0 && job % 50 == 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                    runs[i].fetch_add(1);
                });
            }
        };
        std::vector<std::thread> callers;
        for (int k = 1; k < c.callers; ++k) {
            callers.emplace_back(caller, k);
        }
        caller(0);
        for (auto& t : callers) {
            t.join();
        }
        // Callers share runs and their job sizes differ, so no single index has a simple expected
        // count; the sum is compared instead.
        std::size_t total = 0;
        for (auto& r : runs) {
            total += static_cast<std::size_t>(r.load());
        }
        EXPECT_EQ(total, expected.load());
    }
}

TEST(WorkerPool, SharedPoolIsSizedToTheMachine) {
    WorkerPool& shared = WorkerPool::shared();
    EXPECT_GE(shared.threadCount(), 1u);
    EXPECT_EQ(&shared, &WorkerPool::shared());
}
