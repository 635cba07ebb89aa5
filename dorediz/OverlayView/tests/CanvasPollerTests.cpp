// The canvas poller and model over a frame channel written in this process, on a manual clock:
// each tick is the clock moved by 33 ms, then the poller's queue and the main thread settled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "DoredizCore/Channels/ChannelFile.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "dorediz/OverlayView/CanvasPoller.h"
#include "dorediz/OverlayView/OverlayCanvasModel.h"
#include "dorediz/OverlayView/tests/PumpEvents.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::overlayview {
namespace {

using namespace std::chrono_literals;
using Kind = CanvasPoller::Result::Kind;
using testing::pumpUntil;

// A whole frame of one premultiplied colour, rows `width × 4` bytes apart.
std::vector<std::uint8_t> solid(int width, int height, std::uint32_t argb) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        std::memcpy(&pixels[i], &argb, 4);
    }
    return pixels;
}

std::uint32_t firstPixel(const QImage& image) {
    std::uint32_t value = 0;
    std::memcpy(&value, image.constBits(), 4);
    return value;
}

// Sets one 32-bit header word of a channel file, as another (foreign) writer would.
void poke(const std::filesystem::path& file, std::size_t offset, std::uint32_t value) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* base = ::mmap(nullptr, core::OverlayFrameChannel::headerSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(base, MAP_FAILED);
    reinterpret_cast<std::atomic<std::uint32_t>*>(static_cast<std::uint8_t*>(base) + offset)->store(value);
    ::munmap(base, core::OverlayFrameChannel::headerSize);
    ::close(fd);
}

class CanvasPollerRun : public ::testing::Test {
  protected:
    void start() {
        poller.start([this](CanvasPoller::Result result) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
        });
        settle();
    }
    // Runs what is due now on the queue.
    void settle() {
        poller.waitIdle();
        clock.runDue();
        poller.waitIdle();
    }
    void tick() {
        clock.advance(CanvasPoller::interval);
        poller.waitIdle();
    }
    // The results so far, each one acknowledged as the model would.
    std::vector<CanvasPoller::Result> taken() {
        std::vector<CanvasPoller::Result> out;
        {
            std::lock_guard lock(mutex);
            out.swap(results);
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            poller.delivered();
        }
        poller.waitIdle();
        return out;
    }
    core::OverlayFrameWriter& writer(int width = 64, int height = 36) {
        if (!writer_) {
            writer_.emplace(url(), width, height, 1000, clock);
        }
        return *writer_;
    }
    void publish(std::uint32_t argb) {
        const auto pixels = solid(int(writer().width()), int(writer().height()), argb);
        writer().publish(pixels.data(), std::size_t(writer().bytesPerRow()));
    }
    std::filesystem::path url() const { return folder / "overlay.frame"; }

    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    CanvasPoller poller{url(), clock};
    std::optional<core::OverlayFrameWriter> writer_;
    std::mutex mutex;
    std::vector<CanvasPoller::Result> results;
};

TEST_F(CanvasPollerRun, WithNoRendererItReportsGoneOnceAndThenShowsTheFirstFrameAtOnce) {
    start();
    auto first = taken();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].kind, Kind::gone);
    for (int i = 0; i < 5; ++i) {
        tick();
    }
    EXPECT_TRUE(taken().empty()) << "gone is said once per run";

    // The reader looks for the channel again once a second.
    publish(0xff112233);
    std::vector<CanvasPoller::Result> shown;
    for (int i = 0; i < 31 && shown.empty(); ++i) {
        tick();
        shown = taken();
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, Kind::frame);
    EXPECT_EQ(firstPixel(shown[0].frame), 0xff112233u);
    EXPECT_EQ(shown[0].frame.colorSpace(), QColorSpace(QColorSpace::SRgb));
}

TEST_F(CanvasPollerRun, AnUnchangedFrameIsCopiedOnceAndNothingIsReadWhileAResultIsInFlight) {
    publish(0xff010203);
    start();
    ASSERT_EQ(taken().size(), 1u);
    for (int i = 0; i < 4; ++i) {
        tick();
    }
    EXPECT_TRUE(taken().empty());

    // Not acknowledged: the next frame waits for delivered().
    publish(0xff040506);
    tick();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(results.size(), 1u);
    }
    publish(0xff070809);
    tick();
    tick();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(results.size(), 1u) << "a second result while one is in flight";
    }
    taken();
    tick();
    auto later = taken();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(firstPixel(later[0].frame), 0xff070809u);
}

TEST_F(CanvasPollerRun, ARestartedWriterAtTheSameSequenceNumberStillShowsBecauseThePidIsPartOfTheKey) {
    writer();
    poke(url(), core::OverlayFrameChannel::Offset::writerPid, 1);  // a writer that has gone
    publish(0xff0000ff);
    start();
    auto before = taken();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(before[0].kind, Kind::frame);

    // This process takes the channel over and starts counting again: its first frame has the
    // same sequence number as the old writer's.
    writer_.reset();
    publish(0xff00ff00);
    tick();
    auto after = taken();
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(after[0].kind, Kind::frame);
    EXPECT_EQ(firstPixel(after[0].frame), 0xff00ff00u);
}

TEST_F(CanvasPollerRun, RowsOfUnequalStridesAreCopiedWithTheShorterOne) {
    // 1001 pixels: 4004 bytes a row in the channel, 4032 in a buffer.
    writer(1001, 5);
    std::vector<std::uint8_t> pixels(std::size_t(1001) * 4 * 5);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = std::uint8_t(i * 7 + i / 4004);
    }
    writer().publish(pixels.data(), 1001 * 4);
    start();
    auto shown = taken();
    ASSERT_EQ(shown.size(), 1u);
    const QImage& frame = shown[0].frame;
    ASSERT_EQ(frame.width(), 1001);
    ASSERT_GT(frame.bytesPerLine(), 4004);
    for (int y = 0; y < 5; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(std::memcmp(frame.constScanLine(y), pixels.data() + std::size_t(y) * 4004, 4004), 0);
    }
}

TEST_F(CanvasPollerRun, ImpossibleHeadersShowNoFrameAndAReplacedFileIsMappedAgain) {
    publish(0xff445566);
    start();
    ASSERT_EQ(taken().size(), 1u);

    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    };
    for (const Case c : {Case{"a width of 100,000 pixels", core::OverlayFrameChannel::Offset::width, 100000},
                         Case{"a stride below width × 4", core::OverlayFrameChannel::Offset::bytesPerRow, 63 * 4}}) {
        SCOPED_TRACE(c.what);
        poke(url(), c.offset, c.value);
        tick();
        auto gone = taken();
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_EQ(gone[0].kind, Kind::gone);
        writer_.reset();  // the next writer repairs the header
        publish(0xff445566);
        tick();
        auto back = taken();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].kind, Kind::frame);
    }

    // Another file renamed over the channel while the poller has the old one mapped.
    const std::filesystem::path other = folder / "other.frame";
    {
        core::OverlayFrameWriter replacement(other, 32, 16, 1000, clock);
        const auto pixels = solid(32, 16, 0xff998877);
        // Twice: this process's first frame in a fresh channel would have the old key.
        replacement.publish(pixels.data(), 32 * 4);
        replacement.publish(pixels.data(), 32 * 4);
        std::filesystem::rename(other, url());
    }
    std::optional<CanvasPoller::Result> seen;
    for (int i = 0; i < 60 && !seen; ++i) {
        tick();
        for (auto& result : taken()) {
            if (result.kind == Kind::frame && result.frame.width() == 32) {
                seen = std::move(result);
            }
        }
    }
    ASSERT_TRUE(seen) << "the poller kept reading the replaced file";
    EXPECT_EQ(firstPixel(seen->frame), 0xff998877u);
}

// The model over a shown window whose surface attaches to the model's display.
class CanvasModelRun : public ::testing::Test {
  protected:
    void SetUp() override {
        window.setGeometry(40, 40, 320, 180);
        surface->setGeometry(0, 0, 320, 180);
        surface->setDisplay(&model.display());
        subscription = model.frameSize.subscribe([this](const std::optional<QSizeF>& size) { sizes.push_back(size); });
        sizes.clear();
    }
    bool shown() {
        window.show();
        return pumpUntil([&] { return model.polling(); });
    }
    // One tick, and its result applied on the main thread.
    void tick(platform::Clock::Duration by = CanvasPoller::interval) {
        model.poller().waitIdle();
        clock.advance(by);
        model.poller().waitIdle();
        QCoreApplication::processEvents();
        model.poller().waitIdle();
    }
    void publish(std::uint32_t argb) {
        const auto pixels = solid(int(writer->width()), int(writer->height()), argb);
        writer->publish(pixels.data(), std::size_t(writer->bytesPerRow()));
    }

    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    std::optional<core::OverlayFrameWriter> writer{std::in_place, folder / "overlay.frame", 64, 36, 1000, clock};
    OverlayCanvasModel model{{folder / "overlay.frame", &clock}};
    QWidget window;
    surfaces::FrameSurfaceView* surface = new surfaces::FrameSurfaceView(&window);
    platform::Subscription subscription;
    std::vector<std::optional<QSizeF>> sizes;
};

TEST_F(CanvasModelRun, ASizeChangePublishesTheNewSizeAndTheSameSizeNothing) {
    model.setActive(true);
    ASSERT_TRUE(shown());
    publish(0xff101010);
    tick(0ns);
    ASSERT_FALSE(model.display().current().isNull());
    EXPECT_EQ(sizes, (std::vector<std::optional<QSizeF>>{QSizeF(64, 36)}));

    publish(0xff202020);
    tick();
    EXPECT_EQ(firstPixel(model.display().current()), 0xff202020u);
    EXPECT_EQ(sizes.size(), 1u) << "a frame of the same size publishes nothing";

    ASSERT_TRUE(writer->reshape(128, 72, 2000));
    publish(0xff303030);
    tick();
    EXPECT_EQ(model.display().current().width(), 128);
    EXPECT_EQ(sizes.back(), QSizeF(128, 72));
    EXPECT_EQ(sizes.size(), 2u);
}

TEST_F(CanvasModelRun, SwitchingOffWithAFrameInFlightClearsTheDisplayAndDropsTheLateFrame) {
    model.setActive(true);
    ASSERT_TRUE(shown());
    publish(0xff101010);
    tick(0ns);
    ASSERT_FALSE(model.display().current().isNull());
    const std::uint64_t generation = model.generation();

    publish(0xff202020);
    model.poller().waitIdle();
    clock.advance(CanvasPoller::interval);
    model.poller().waitIdle();  // the frame is on its way to the main thread
    model.setActive(false);
    EXPECT_TRUE(model.display().current().isNull());
    EXPECT_FALSE(model.frameSize());
    EXPECT_FALSE(model.polling());
    EXPECT_EQ(model.generation(), generation + 1);
    QCoreApplication::processEvents();
    model.poller().waitIdle();
    EXPECT_TRUE(model.display().current().isNull()) << "the late frame was shown";
    EXPECT_EQ(sizes, (std::vector<std::optional<QSizeF>>{QSizeF(64, 36), std::nullopt}));
}

TEST_F(CanvasModelRun, AChannelThatGoesAwayEmptiesTheCanvas) {
    model.setActive(true);
    ASSERT_TRUE(shown());
    publish(0xff101010);
    tick(0ns);
    ASSERT_TRUE(model.frameSize());
    // No heartbeat for longer than the channel's timeout.
    tick(core::OverlayFrameChannel::heartbeatTimeout + 1s);
    EXPECT_TRUE(model.display().current().isNull());
    EXPECT_FALSE(model.frameSize());
}

bool onX11() {
    return QGuiApplication::platformName() == "xcb";
}

bool xdotool(const QStringList& arguments) {
    return QProcess::execute("xdotool", arguments) == 0;
}

// Minimised and restored through the window manager (xdotool), while a result of the old run
// is held on the poller's queue until the new run has begun.
TEST_F(CanvasModelRun, OnX11MinimisingStopsPollingAndARestoredRunDropsTheOldRunsLateResult) {
    if (!onX11() || QProcess::execute("xdotool", {"version"}) != 0) {
        GTEST_SKIP() << "needs an X display with a window manager, and xdotool";
    }
    model.setActive(true);
    ASSERT_TRUE(shown());
    publish(0xff101010);
    tick(0ns);
    ASSERT_FALSE(model.display().current().isNull());
    const QString id = QString::number(window.winId());

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    model.poller().queue().async([released] { released.wait(); });
    publish(0xff202020);
    clock.advance(CanvasPoller::interval);  // the old run's tick waits behind the block

    ASSERT_TRUE(xdotool({"windowminimize", id}));
    ASSERT_TRUE(pumpUntil([&] { return !model.polling(); })) << "minimising did not stop polling";
    EXPECT_TRUE(model.display().current().isNull());
    const std::uint64_t stopped = model.generation();
    publish(0xff303030);

    ASSERT_TRUE(xdotool({"windowactivate", "--sync", id}) || xdotool({"windowmap", "--sync", id}));
    ASSERT_TRUE(pumpUntil([&] { return model.polling(); })) << "restoring did not start polling";
    EXPECT_EQ(model.generation(), stopped + 1);

    release.set_value();
    model.poller().waitIdle();
    QCoreApplication::processEvents();
    model.poller().waitIdle();
    EXPECT_TRUE(model.display().current().isNull()) << "a result of the stopped run was shown";

    clock.runDue();  // the new run's first tick
    model.poller().waitIdle();
    ASSERT_TRUE(pumpUntil([&] { return !model.display().current().isNull(); }));
    EXPECT_EQ(firstPixel(model.display().current()), 0xff303030u);
}

}  // namespace
}  // namespace dorediz::overlayview
