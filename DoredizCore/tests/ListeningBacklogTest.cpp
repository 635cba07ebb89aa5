/*
 * Checks a queue that holds chunks under a frame budget until a consumer attaches, then hands them
 * over and passes later chunks straight on. While nobody is attached, append evicts the oldest
 * chunks to stay within budget and counts their frames as lost. Attaching reports the loss, feeds
 * the kept chunks in order and returns both totals. The last test runs append and attach on
 * different threads to show that the switch neither loses nor reorders chunks.
 */
#include "DoredizCore/Listening/ListeningBacklog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dorediz::core {
namespace {

struct Chunk {
    int id = 0;
    std::int64_t frames = 0;
};

using Backlog = ListeningBacklog<Chunk>;
using Flush = Backlog::Flush;

std::unique_ptr<Backlog> makeBacklog(std::int64_t capacity) {
    return std::make_unique<Backlog>(capacity, [](const Chunk& c) { return c.frames; });
}

struct Attached {
    std::vector<int> fed;
    std::vector<std::int64_t> lostReports;
};

// The callbacks keep a reference to out and are used again by later appends, so out must live as
// long as chunks may still arrive.
Flush attach(Backlog& backlog, Attached& out) {
    return backlog.attach([&](std::int64_t lost) { out.lostReports.push_back(lost); },
                          [&](Chunk c) { out.fed.push_back(c.id); });
}

// In "oldest dropped first", 40 + 50 + 30 = 120 exceeds 100, so chunk 1 goes: 80 frames stay and
// 40 are lost. A chunk that can't fit even an empty backlog clears the rest and is lost too, as in
// 50 + 40 + 101 = 191.
TEST(ListeningBacklog, BudgetTable) {
    struct Case {
        std::string name;
        std::int64_t capacity;
        std::vector<Chunk> chunks;
        Flush pending;
        std::vector<int> handedOver;
    };
    const std::vector<Case> cases = {
        {"within budget", 100, {{1, 40}, {2, 60}}, {100, 0}, {1, 2}},
        {"oldest dropped first", 100, {{1, 40}, {2, 50}, {3, 30}}, {80, 40}, {2, 3}},
        {"several dropped for one", 100, {{1, 30}, {2, 30}, {3, 30}, {4, 90}}, {90, 90}, {4}},
        {"capacity zero loses everything", 0, {{1, 5}, {2, 1}}, {0, 6}, {}},
        {"zero-frame chunks fit a zero budget", 0, {{1, 0}, {2, 0}}, {0, 0}, {1, 2}},
        {"negative capacity is zero", -10, {{1, 3}}, {0, 3}, {}},
        {"negative frames count as zero", 10, {{1, -50}, {2, 10}}, {10, 0}, {1, 2}},
        {"chunk larger than budget drops all and itself",
         100,
         {{1, 50}, {2, 40}, {3, 101}},
         {0, 191},
         {}},
        {"after an oversized chunk collecting goes on",
         100,
         {{1, 50}, {2, 101}, {3, 20}},
         {20, 151},
         {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backlog = makeBacklog(c.capacity);
        for (const auto& chunk : c.chunks)
            backlog->append(chunk);
        EXPECT_EQ(backlog->pending(), c.pending);

        Attached out;
        EXPECT_EQ(attach(*backlog, out), c.pending);
        EXPECT_EQ(out.fed, c.handedOver);
        // A loss is reported once, as a single total; without a loss the callback must not run at
        // all.
        if (c.pending.lost > 0) {
            EXPECT_EQ(out.lostReports, std::vector<std::int64_t>{c.pending.lost});
        } else {
            EXPECT_TRUE(out.lostReports.empty());
        }
        EXPECT_EQ(backlog->pending(), (Flush{0, 0}));
    }
}

TEST(ListeningBacklog, AttachedChunksPassStraightThroughAndSecondAttachIsIgnored) {
    auto backlog = makeBacklog(10);
    backlog->append({1, 5});
    Attached first;
    EXPECT_EQ(attach(*backlog, first), (Flush{5, 0}));

    // Past the budget: nothing is held or dropped once attached.
    backlog->append({2, 1000});
    backlog->append({3, 1000});
    EXPECT_EQ(first.fed, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(backlog->pending(), (Flush{0, 0}));

    Attached second;
    EXPECT_EQ(attach(*backlog, second), (Flush{0, 0}));
    backlog->append({4, 1});
    EXPECT_TRUE(second.fed.empty());
    EXPECT_TRUE(second.lostReports.empty());
    EXPECT_EQ(first.fed.back(), 4);
}

// With one frame per chunk and room for 1000, the first 4000 of 5000 chunks are evicted, so ids
// 4000 to 4999 remain.
TEST(ListeningBacklog, EvictsManyChunksInOrder) {
    // Far more than any internal compaction step: order and counts must stay exact.
    auto backlog = makeBacklog(1000);
    for (int i = 0; i < 5000; ++i)
        backlog->append({i, 1});
    EXPECT_EQ(backlog->pending(), (Flush{1000, 4000}));
    Attached out;
    attach(*backlog, out);
    ASSERT_EQ(out.fed.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(out.fed[i], 4000 + i);
}

TEST(ListeningBacklog, ChunksAppendedDuringHandOverFollowTheBacklogInOrder) {
    // The budget is far above the 20000 frames sent, so a missing chunk can only come from the
    // hand-over, not from eviction.
    auto backlog = makeBacklog(1'000'000);
    constexpr int kTotal = 20000;
    std::atomic<int> appended{0};
    std::thread capture([&] {
        for (int i = 0; i < kTotal; ++i) {
            backlog->append({i, 1});
            // The count is published after the append, so a reader that sees 5000 knows at least
            // 5000 chunks are in the backlog.
            appended.store(i + 1, std::memory_order_release);
        }
    });
    while (appended.load(std::memory_order_acquire) < kTotal / 4)
        std::this_thread::yield();

    std::vector<int> fed;  // only touched under the backlog's lock
    const Flush flush = backlog->attach(nullptr, [&](Chunk c) { fed.push_back(c.id); });
    // The join must come before fed is read, because the capture thread feeds it directly once the
    // consumer is attached.
    capture.join();

    EXPECT_GE(flush.frames, kTotal / 4);
    EXPECT_EQ(flush.lost, 0);
    ASSERT_EQ(fed.size(), static_cast<std::size_t>(kTotal));
    for (int i = 0; i < kTotal; ++i)
        ASSERT_EQ(fed[i], i);
}

}  // namespace
}  // namespace dorediz::core
