/*
 * Tests the BGRA pixel buffer and the pool that recycles such buffers. A buffer taken from the
 * pool goes back when its last reference is dropped, so the tests steer the free count through
 * scopes, clear() and thread ends instead of a return call. They also fix that the pool grows on
 * demand, keeps what it grew, and may be destroyed while a buffer is still held.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include "DoredizCore/Imaging/CaptureError.h"
#include "DoredizCore/Imaging/PixelBufferPool.h"

using namespace dorediz::core;

TEST(PixelBuffer, RowsAreAlignedAndPadded) {
    for (int width : {1, 15, 16, 17, 1279, 1920}) {
        PixelBufferRef buffer = PixelBuffer::create(width, 3);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->bytesPerRow() % 64, 0u);
        EXPECT_GE(buffer->bytesPerRow(), static_cast<std::size_t>(width) * 4);
        // Padding is the least that reaches a multiple of 64: width 16 needs 64 bytes and gets
        // none, width 17 needs 68 and gets a row of 128.
        EXPECT_LT(buffer->bytesPerRow(), static_cast<std::size_t>(width) * 4 + 64);
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->row(y)) % 64, 0u);
        }
        EXPECT_EQ(buffer->pixelFormat(), 0x42475241u);
        EXPECT_EQ(buffer->pixelRow(2)[width - 1], 0u) << "new buffers are transparent black";
    }
    EXPECT_FALSE(PixelBuffer::create(0, 10));
    EXPECT_FALSE(PixelBuffer::create(10, -1));
    EXPECT_FALSE(PixelBuffer::create(PixelBuffer::maxDimension + 1, 1));
}

TEST(PixelBufferPool, RefusesBadArgumentsWithEinval) {
    struct Case {
        int width, height;
        std::uint32_t format;
        int minimum;
    };
    // Each case has one bad argument and is otherwise valid, so a refusal can be traced to it.
    for (Case c : {Case{0, 10, pixelFormatBGRA, 3}, Case{10, -1, pixelFormatBGRA, 3},
                   Case{20000, 10, pixelFormatBGRA, 3}, Case{10, 10, 0x34323076, 3},
                   Case{10, 10, pixelFormatBGRA, -1}}) {
        try {
            PixelBufferPool pool(c.width, c.height, c.format, c.minimum);
            ADD_FAILURE() << "pool of " << c.width << "x" << c.height << " was made";
        } catch (const CaptureError& error) {
            EXPECT_EQ(error, CaptureError::pixelBufferPoolFailed(EINVAL));
        }
    }
}

TEST(PixelBufferPool, SteadyStateReusesTheMinimumBuffers) {
    PixelBufferPool pool(64, 32, pixelFormatBGRA, 3);
    EXPECT_EQ(pool.allocatedCount(), 3u);
    EXPECT_EQ(pool.freeCount(), 3u);
    std::vector<const PixelBuffer*> seen;
    for (int frame = 0; frame < 100; ++frame) {
        // Both references end with the loop body, so the next frame finds all three buffers free
        // again.
        PixelBufferRef a = pool.makeBuffer();
        PixelBufferRef b = pool.makeBuffer();
        ASSERT_EQ(a->width(), 64);
        ASSERT_EQ(a->height(), 32);
        EXPECT_TRUE(pool.owns(*a));
        EXPECT_NE(a->data(), b->data());
    }
    EXPECT_EQ(pool.allocatedCount(), 3u) << "no allocation once the pool exists";
    EXPECT_EQ(pool.freeCount(), 3u);

    // Consumers holding more than the minimum make it grow, and it keeps what it grew.
    std::vector<PixelBufferRef> held;
    // Three buffers exist already, so holding five at once makes the pool add two.
    for (int i = 0; i < 5; ++i) {
        held.push_back(pool.makeBuffer());
    }
    EXPECT_EQ(pool.allocatedCount(), 5u);
    held.clear();
    EXPECT_EQ(pool.freeCount(), 5u);
    // Same size as the pool's buffers, so owns() has to go by origin and not by dimensions.
    PixelBufferRef own = PixelBuffer::create(64, 32);
    EXPECT_FALSE(pool.owns(*own));
}

TEST(PixelBufferPool, BuffersOutliveTheirPool) {
    PixelBufferRef survivor;
    {
        PixelBufferPool pool(16, 16, pixelFormatBGRA, 1);
        survivor = pool.makeBuffer();
        survivor->fill(packBGRA(1, 2, 3));
    }
    // The pool is gone by now, yet the last pixel must still hold what was written before.
    EXPECT_EQ(survivor->pixelRow(15)[15], packBGRA(1, 2, 3));
    survivor.reset();  // frees the memory; ASan checks there is no leak or double free
}

TEST(PixelBufferPool, ManyThreadsTakeAndReturnBuffers) {
    PixelBufferPool pool(32, 8, pixelFormatBGRA, 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // `t` is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < 2000; ++i) {
                PixelBufferRef buffer = pool.makeBuffer();
                // A buffer handed to two threads at once would show the other's value.
                buffer->fill(static_cast<std::uint32_t>(t));
                for (int y = 0; y < 8; ++y) {
                    // A failed ASSERT returns from this lambda and so ends one thread; the others
                    // run on.
                    ASSERT_EQ(buffer->pixelRow(y)[31], static_cast<std::uint32_t>(t));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each of the six threads holds one buffer at a time, so six is the most that can be needed.
    // The counts are read after the joins, when every reference has been dropped.
    EXPECT_LE(pool.allocatedCount(), 6u);
    EXPECT_EQ(pool.freeCount(), pool.allocatedCount());
}
