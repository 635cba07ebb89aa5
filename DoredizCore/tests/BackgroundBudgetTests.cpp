#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "DoredizCore/Background/BackgroundBudget.h"

namespace dorediz::core {
namespace {

// Feeds `count` predictions of `ms` each; returns the prediction numbers (1-based, counted
// from the first ever) at which note() answered true.
std::vector<int> feed(BackgroundBudget& b, int count, double ms, int& number) {
    std::vector<int> trues;
    for (int i = 0; i < count; ++i) {
        ++number;
        if (b.note(ms)) {
            trues.push_back(number);
        }
    }
    return trues;
}

TEST(BackgroundBudget, SettleAndFirstWindow) {
    BackgroundBudget b;
    int n = 0;
    // The first 30 are ignored, however slow.
    EXPECT_TRUE(feed(b, 30, 500.0, n).empty());
    EXPECT_TRUE(b.samples.empty());
    EXPECT_EQ(b.seen, 30);
    EXPECT_TRUE(feed(b, 299, 10.0, n).empty());
    EXPECT_EQ(b.windows, 0);
    EXPECT_EQ(b.samples.size(), 299u);
    EXPECT_FALSE(b.p95.has_value());
    // Prediction 330 closes the first window.
    EXPECT_TRUE(feed(b, 1, 10.0, n).empty());
    EXPECT_EQ(b.windows, 1);
    EXPECT_EQ(b.p50, 10.0);
    EXPECT_EQ(b.p95, 10.0);
    EXPECT_TRUE(b.samples.empty());
    EXPECT_GE(b.samples.capacity(), 300u);
    EXPECT_EQ(b.strikes, 0);
}

TEST(BackgroundBudget, PercentileIndicesAndRounding) {
    // A shuffled window of 0, 1, …, 299 (+ offset): p50 is sample 150, p95 sample 284.
    struct Case {
        double offset;
        double p50, p95;
        int strikes;
    };
    const Case cases[] = {
        {0.0, 150.0, 284.0, 1},
        {-256.0, -106.0, 28.0, 0},   // p95 exactly 28.0 is within
        {-256.04, -106.0, 28.0, 0},  // 27.96 rounds to 28.0: within
        {-255.94, -105.9, 28.1, 1},  // 28.06 rounds to 28.1: over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<double> values;
        for (int i = 0; i < 300; ++i) {
            values.push_back(i + c.offset);
        }
        std::shuffle(values.begin(), values.end(), std::mt19937(3));
        BackgroundBudget b;
        b.seen = BackgroundBudget::settle;
        for (double v : values) {
            EXPECT_FALSE(b.note(v));
        }
        EXPECT_DOUBLE_EQ(*b.p50, c.p50);
        EXPECT_DOUBLE_EQ(*b.p95, c.p95);
        EXPECT_EQ(b.strikes, c.strikes);
    }
}

TEST(BackgroundBudget, StrikesNeedThreeWindowsInARow) {
    // Each window's time: > 28 strikes, ≤ 28 clears. Expected: the prediction numbers at which
    // note() says over budget (window k closes at 30 + 300·k).
    struct Case {
        const char* name;
        std::vector<double> windows;
        std::vector<int> trues;
        int strikesAfter;
    };
    const Case cases[] = {
        {"over, over, under, over", {40, 40, 20, 40}, {}, 1},
        {"three over", {40, 40, 40}, {930}, 3},
        {"three over then more over", {40, 40, 40, 40}, {930, 1230}, 4},
        {"exactly at the limit", {28, 28, 28, 28}, {}, 0},
        {"under then three over", {10, 29, 29, 29}, {1230}, 3},
        {"over is cleared by one under", {40, 40, 40, 10, 40}, {930}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundBudget b;
        int n = 0;
        std::vector<int> trues = feed(b, BackgroundBudget::settle, 1.0, n);
        for (double ms : c.windows) {
            const auto t = feed(b, BackgroundBudget::window, ms, n);
            trues.insert(trues.end(), t.begin(), t.end());
        }
        EXPECT_EQ(trues, c.trues);
        EXPECT_EQ(b.strikes, c.strikesAfter);
        EXPECT_EQ(b.windows, static_cast<int>(c.windows.size()));
    }
}

TEST(BackgroundBudget, OnlyTheNinetyFifthPercentileDecides) {
    // Most predictions fast, 5 % slow: p95 is fast when 14 are slow, slow when 16 are.
    for (const auto& [slow, over] : {std::pair{14, false}, std::pair{16, true}}) {
        BackgroundBudget b;
        b.seen = BackgroundBudget::settle;
        for (int i = 0; i < BackgroundBudget::window; ++i) {
            b.note(i < slow ? 100.0 : 5.0);
        }
        EXPECT_EQ(b.strikes, over ? 1 : 0) << slow;
        EXPECT_EQ(b.p50, 5.0);
    }
}

TEST(BackgroundBudget, ComparesFieldByField) {
    BackgroundBudget a, b;
    EXPECT_EQ(a, b);
    a.note(3.0);
    EXPECT_NE(a, b);
    b.note(3.0);
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace dorediz::core
