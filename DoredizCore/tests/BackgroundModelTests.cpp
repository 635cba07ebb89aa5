/*
 * Loads the installed background models through BackgroundModel and checks what goes in, what
 * comes out and how loading fails. A test writes half-float planes into input(), calls predict()
 * and reads mask(); the model keeps state between predictions, as the hint plane counts from the
 * second one on. Expected pixels come from a plain scalar resampler written here, so the model's
 * own resampling is measured against a second implementation. The load tests put a pipe in place
 * of a model file and drive a manual clock, so a hanging load needs no long wait.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <numeric>
#include <random>
#include <thread>

#include "DoredizCore/Background/BackgroundModel.h"
#include "DoredizCore/Imaging/CaptureError.h"
#include "platform/ml/Half.h"
#include "platform/ml/Interpreter.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/tests/TfliteWriter.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::core {
namespace {

using platform::testing::TestFolder;

// Root folder handed to bundledURL(), which looks for the files in its "models" subfolder.
std::filesystem::path resources() {
    return std::filesystem::path(DOREDIZ_TEST_BINARY_DIR) / "share/dorediz";
}

// Sets every pixel of one plane of the input to `value`.
void fillPlane(BackgroundModel& model, int plane, float value) {
    // The value is converted to half once and the finished row copied. The planes are stacked
    // vertically in one buffer, so row 5 of plane 2 is buffer row 2 · 288 + 5 = 581.
    std::vector<std::uint16_t> row(BackgroundModel::width, ml::floatToHalf(value));
    for (int y = 0; y < BackgroundModel::height; ++y) {
        std::copy(row.begin(), row.end(), model.input()->row(plane * BackgroundModel::height + y));
    }
}

// Returns the mask as tightly packed floats, row after row. Each row is fetched through row()
// because a buffer's rows can be longer than its pixels.
std::vector<float> maskValues(const BackgroundModel& model) {
    std::vector<float> out(static_cast<std::size_t>(BackgroundModel::width) *
                           BackgroundModel::height);
    for (int y = 0; y < BackgroundModel::height; ++y) {
        ml::halfToFloat(model.mask()->row(y),
                        out.data() + static_cast<std::size_t>(y) * BackgroundModel::width,
                        BackgroundModel::width);
    }
    return out;
}

TEST(BackgroundModelKind, RawValuesAndResourceNames) {
    EXPECT_EQ(allBackgroundModelKinds.size(), 2u);
    EXPECT_EQ(allBackgroundModelKinds[0], BackgroundModelKind::run3);
    EXPECT_EQ(rawValue(BackgroundModelKind::run3), "run3");
    EXPECT_EQ(rawValue(BackgroundModelKind::b0), "b0");
    EXPECT_EQ(resourceName(BackgroundModelKind::run3), "BackgroundRun3");
    EXPECT_EQ(resourceName(BackgroundModelKind::b0), "BackgroundB0");
    // The lookup is exact: another case, a trailing space or an empty string gives no kind, not a
    // default.
    const std::pair<const char*, std::optional<BackgroundModelKind>> cases[] = {
        {"run3", BackgroundModelKind::run3},
        {"b0", BackgroundModelKind::b0},
        {"Run3", std::nullopt},
        {"RUN3", std::nullopt},
        {"B0", std::nullopt},
        {"run3 ", std::nullopt},
        {"", std::nullopt},
        {"b1", std::nullopt},
    };
    for (const auto& [raw, kind] : cases) {
        EXPECT_EQ(backgroundModelKind(raw), kind) << raw;
    }
}

TEST(BackgroundModel, FindsModelFilesInTheResources) {
    // The build installs both.
    for (BackgroundModelKind kind : allBackgroundModelKinds) {
        const auto url = BackgroundModel::bundledURL(kind, resources());
        ASSERT_TRUE(url) << rawValue(kind);
        EXPECT_EQ(url->filename(), std::string(resourceName(kind)) + ".tflite");
    }
    // Only regular files named after the kind count.
    TestFolder folder;
    // Three near misses: a folder with the right name, a file with the wrong extension and one
    // with the wrong case. The last one needs a file system that tells upper from lower case.
    std::filesystem::create_directories(folder / "models/BackgroundB0.tflite");
    std::ofstream(folder / "models/BackgroundRun3.mlmodelc") << "x";
    std::ofstream(folder / "models/backgroundrun3.tflite") << "x";
    EXPECT_FALSE(BackgroundModel::bundledURL(BackgroundModelKind::run3, folder.path()));
    EXPECT_FALSE(BackgroundModel::bundledURL(BackgroundModelKind::b0, folder.path()));
    std::ofstream(folder / "models/BackgroundRun3.tflite") << "x";
    EXPECT_EQ(BackgroundModel::bundledURL(BackgroundModelKind::run3, folder.path()),
              folder / "models/BackgroundRun3.tflite");
    // A folder that does not exist gives an empty result, not an exception.
    EXPECT_FALSE(BackgroundModel::bundledURL(BackgroundModelKind::run3, folder / "missing"));
}

TEST(BackgroundModel, FreshModelHasItsBuffersAndAnEmptyMask) {
    for (BackgroundModelKind kind : allBackgroundModelKinds) {
        SCOPED_TRACE(rawValue(kind));
        BackgroundModel model(kind, *BackgroundModel::bundledURL(kind, resources()),
                              ComputeUnits::cpuAndNeuralEngine);
        EXPECT_EQ(model.kind(), kind);
        EXPECT_GT(model.loadMilliseconds(), 0.0);
        EXPECT_EQ(model.input()->width(), 512);
        // 1152 is 4 · 288: the four planes of inputShape lie one below the other in a
        // single-channel buffer.
        EXPECT_EQ(model.input()->height(), 1152);
        EXPECT_EQ(model.mask()->width(), 512);
        EXPECT_EQ(model.mask()->height(), 288);
        EXPECT_EQ((BackgroundModel::inputShape), (std::array<int, 4>{1, 4, 288, 512}));
        EXPECT_EQ((BackgroundModel::maskShape), (std::array<int, 4>{1, 1, 288, 512}));
        // Reading the mask before the first prediction is allowed and gives zeros, so this must
        // run before predict().
        const auto mask = maskValues(model);
        EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](float v) { return v == 0.0f; }));
        EXPECT_GT(model.predict(), 0.0);
    }
}

TEST(BackgroundModel, BlankWallGivesAnEmptyMask) {
    for (BackgroundModelKind kind : allBackgroundModelKinds) {
        SCOPED_TRACE(rawValue(kind));
        BackgroundModel model(kind, *BackgroundModel::bundledURL(kind, resources()),
                              ComputeUnits::cpuAndNeuralEngine);
        // A beige wall, lit evenly.
        fillPlane(model, 0, 0.82f);
        fillPlane(model, 1, 0.76f);
        fillPlane(model, 2, 0.66f);
        // More than one prediction, because the first one ignores the hint and the later ones
        // blend it in; the mask has to stay empty in both states.
        for (int frame = 0; frame < 3; ++frame) {
            model.predict();
        }
        const auto mask = maskValues(model);
        // The two limits catch different faults: the maximum finds a single bright pixel, the mean
        // a faint haze. A mask of 0.05 everywhere would pass the first and fail the second.
        EXPECT_LT(*std::max_element(mask.begin(), mask.end()), 0.2f);
        EXPECT_LT(std::accumulate(mask.begin(), mask.end(), 0.0) / static_cast<double>(mask.size()),
                  0.01);
    }
}

TEST(BackgroundModel, MaskIsTheSameBitForBitOnEveryThreadCount) {
    // Filling the model's input and writing the mask run in parts on the model's threads, as
    // the model does; the mask must not change by a bit, with and without the hint, nor when
    // the thread count is chosen by timing between two predictions (which must leave the mask
    // and the hint state as they were).
    struct Case {
        std::size_t threads;
        bool choose;
    };
    for (BackgroundModelKind kind : allBackgroundModelKinds) {
        SCOPED_TRACE(rawValue(kind));
        // Holds one mask per frame, both taken from the first case, which runs on one thread. That
        // case must stay first in the list, since every later one is compared with it.
        std::vector<std::vector<std::uint16_t>> reference;
        for (const Case c : {Case{1, false}, Case{3, false}, Case{4, false}, Case{4, true}}) {
            const std::size_t threads = c.threads;
            SCOPED_TRACE(::testing::Message() << threads << (c.choose ? " chosen" : ""));
            ModelConfiguration configuration;
            configuration.threads = threads;
            BackgroundModel model(kind, *BackgroundModel::bundledURL(kind, resources()),
                                  configuration);
            // Seeded anew for each model, so all cases get the same noise, in the hint plane too.
            // A generator shared between cases would give each its own input and the masks could
            // not match.
            std::mt19937 rng(21);
            std::uniform_real_distribution<float> d(0.0f, 1.0f);
            std::vector<float> row(BackgroundModel::width);
            for (int y = 0; y < model.input()->height(); ++y) {
                std::generate(row.begin(), row.end(), [&] { return d(rng); });
                ml::floatToHalf(row.data(), model.input()->row(y), row.size());
            }
            // Frame 0 covers the path without the hint, frame 1 the one with it.
            for (int frame = 0; frame < 2; ++frame) {
                if (c.choose) {
                    // On the fresh model and on one with a mask.
                    const std::vector<float> before = maskValues(model);
                    model.chooseThreads();
                    // The configured 4 threads are an upper limit for the choice, not a fixed
                    // count.
                    EXPECT_LE(model.model().threadCount(), 4u);
                    EXPECT_TRUE(maskValues(model) == before) << "frame " << frame;
                }
                model.predict();
                // The raw 16-bit halves are kept, not floats: a float comparison would take 0 and
                // -0 as equal and so miss a changed bit.
                std::vector<std::uint16_t> mask(static_cast<std::size_t>(BackgroundModel::width) *
                                                BackgroundModel::height);
                for (int y = 0; y < BackgroundModel::height; ++y) {
                    std::memcpy(mask.data() + static_cast<std::size_t>(y) * BackgroundModel::width,
                                model.mask()->row(y), BackgroundModel::width * 2);
                }
                if (reference.size() < 2) {
                    reference.push_back(std::move(mask));
                } else {
                    EXPECT_TRUE(mask == reference[frame]) << "frame " << frame;
                }
            }
        }
    }
}

// One axis of the resampling between the 512 × 288 planes and the model's own size: pixel
// centres aligned, neighbours clamped.
struct AxisSample {
    // The two neighbouring samples and the weight t of hi; lo has the weight 1 - t. At the far
    // edge hi equals lo.
    int lo, hi;
    float t;
};
// Maps output pixel o of `out` pixels to a position among `in` samples. From 512 to 256, pixel 0
// lies at 0.5 · 2 - 0.5 = 0.5: samples 0 and 1, half each. From 256 to 512, pixel 0 would lie at
// -0.25 and is clamped to 0, and pixel 511 at 255.25 is clamped to 255.
AxisSample axisSample(int o, int in, int out) {
    const float v =
        (static_cast<float>(o) + 0.5f) * static_cast<float>(in) / static_cast<float>(out) - 0.5f;
    // Clamped before the cast: otherwise -0.25 would truncate to sample 0 with a weight of -0.25
    // and extrapolate past the edge.
    const float clamped = std::clamp(v, 0.0f, static_cast<float>(in - 1));
    const int lo = static_cast<int>(clamped);
    return {lo, std::min(lo + 1, in - 1), clamped - static_cast<float>(lo)};
}

// Bilinear sample of a plane at output pixel (x, y), one value at a time.
float bilinear(const std::function<float(int, int)>& at, AxisSample sx, AxisSample sy) {
    // Blends along x first, then along y. The results are compared for exact equality, so the
    // order of the float operations matters, not just the formula.
    const float top = at(sx.lo, sy.lo) + (at(sx.hi, sy.lo) - at(sx.lo, sy.lo)) * sx.t;
    const float bottom = at(sx.lo, sy.hi) + (at(sx.hi, sy.hi) - at(sx.lo, sy.hi)) * sx.t;
    // The limit is applied after blending: 1.1 and 0.7 at equal weight give 0.9, while limiting
    // them first would give 0.85.
    return std::clamp(top + (bottom - top) * sy.t, 0.0f, 1.0f);
}

TEST(BackgroundModel, InputAndMaskAreSampledPixelByPixelAndTheHintWeighsOnlyWhereUnsure) {
    constexpr int width = BackgroundModel::width, height = BackgroundModel::height;
    for (BackgroundModelKind kind : allBackgroundModelKinds) {
        SCOPED_TRACE(rawValue(kind));
        BackgroundModel model(kind, *BackgroundModel::bundledURL(kind, resources()),
                              ComputeUnits::cpuAndNeuralEngine);
        // The model's tensor is laid out as batch, height, width, channel, unlike the stacked
        // planes of input(); hence the index (y · mw + x) · 3 + plane further down.
        const std::vector<int> shape = model.model().inputShape(0);
        const int mh = shape[1], mw = shape[2];
        // Colour planes with detail and values past 0…1; the hint also outside 0…1.
        const auto planeValue = [](int plane, int x, int y) {
            // The remainder runs from 0 to 96, so values run from -0.1 to 1.1. The factors differ
            // per plane and per axis, so swapped planes or axes show up. For plane 0 at (10, 20):
            // 30 + 140 = 170, remainder 73, value 0.8125.
            return static_cast<float>((x * (plane + 3) + y * (7 - plane)) % 97) / 80.0f - 0.1f;
        };
        const auto fill = [&] {
            for (int plane = 0; plane < 4; ++plane) {
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        model.input()->row(plane * height + y)[x] =
                            ml::floatToHalf(planeValue(plane, x, y));
                    }
                }
            }
        };
        const auto inputAt = [&](int plane) {
            // Reads back the stored half instead of calling planeValue() again, so the expected
            // value includes the rounding to half.
            return [&model, plane](int x, int y) {
                return ml::halfToFloat(model.input()->row(plane * height + y)[x]);
            };
        };
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            fill();
            model.predict();
            // Read after predict(), which fills the tensor from the planes. Only the three colour
            // planes go in; the hint is applied to the output.
            const std::span<float> in = model.model().input(0);
            for (int y = 0; y < mh; ++y) {
                for (int x = 0; x < mw; ++x) {
                    for (int plane = 0; plane < 3; ++plane) {
                        const float expected = bilinear(inputAt(plane), axisSample(x, width, mw),
                                                        axisSample(y, height, mh));
                        ASSERT_EQ(in[(static_cast<std::size_t>(y) * mw + x) * 3 + plane], expected)
                            << x << ", " << y << " plane " << plane;
                    }
                }
            }
            const std::span<const float> out = model.model().output(0);
            const auto outAt = [&](int x, int y) {
                return out[static_cast<std::size_t>(y) * mw + x];
            };
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // The opposite direction to the input: from the model's mw × mh back to 512 ×
                    // 288, so the sizes trade places in axisSample().
                    const float p =
                        bilinear(outAt, axisSample(x, mw, width), axisSample(y, mh, height));
                    float expected = p;
                    if (round > 0) {
                        // The first prediction has no previous mask to lean on.
                        const float sureness = (2.0f * p - 1.0f) * (2.0f * p - 1.0f);
                        // The hint plane has the mask's size and is read at the same pixel without
                        // resampling, but limited to 0…1 first.
                        const float hint = std::clamp(inputAt(3)(x, y), 0.0f, 1.0f);
                        // At p = 0.5 the sureness is 0 and the hint pulls with the full
                        // hintWeight; at p = 0.75 it is 0.25, leaving three quarters of it; at 0
                        // or 1 the hint has no effect.
                        expected = p + (hint - p) * BackgroundModel::hintWeight * (1.0f - sureness);
                    }
                    ASSERT_EQ(model.mask()->row(y)[x], ml::floatToHalf(expected)) << x << ", " << y;
                }
            }
        }
    }
}

TEST(BackgroundModel, LoadThatHangsFailsAtItsDeadline) {
    // A pipe in place of the model file: opening it blocks until someone writes.
    TestFolder folder;
    const auto pipe = folder / "BackgroundRun3.tflite";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    platform::ManualClock clock;
    ModelConfiguration configuration;
    configuration.clock = &clock;
    configuration.loadDeadline = std::chrono::seconds(20);
    // The constructor blocks until the load ends, so it runs on another thread while this one
    // moves the clock.
    auto loading = std::async(std::launch::async, [&] {
        try {
            BackgroundModel model(BackgroundModelKind::run3, pipe, configuration);
            return std::string("loaded");
        } catch (const ml::ModelError& e) {
            return std::string(e.what());
        }
    });
    // Wait (in real time, for the other thread only) until the load has armed its deadline.
    for (int i = 0; i < 5000 && clock.pendingTimers() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(clock.pendingTimers(), 1u);
    // One second short of the deadline the load must still be waiting. Only the real 50 ms below
    // pass for it, since the manual clock stands still between calls to advance().
    clock.advance(std::chrono::seconds(19));
    EXPECT_EQ(loading.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.advance(std::chrono::seconds(1));
    const std::string result = loading.get();
    EXPECT_NE(result.find("took longer than 20000 ms"), std::string::npos) << result;
    // The next load goes through while the stuck one still hangs.
    const auto url = *BackgroundModel::bundledURL(BackgroundModelKind::b0, resources());
    ModelConfiguration next;
    next.loadDeadline = std::chrono::seconds(30);
    // A stuck load must not hold anything that another load needs.
    EXPECT_NO_THROW(BackgroundModel(BackgroundModelKind::b0, url, next));
    // Release the load thread: the pipe opens, is no regular file, and the late error is dropped.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    // Without blocking, opening a pipe for writing fails unless a reader has it open or is opening
    // it, so success shows that the load thread was still stuck in its open.
    ASSERT_GE(writer, 0);
    ::close(writer);
}

TEST(BackgroundModel, AnAbandonedLoadFailsAtOnceAndLaterOnesStartNone) {
    // A pipe in place of the model file: the read never ends until someone writes.
    TestFolder folder;
    const auto pipe = folder / "BackgroundB0.tflite";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    platform::ManualClock clock;
    // Shared by both loads below through the configuration, and must outlive them. Abandoning is
    // permanent: it ends the waiting load and also refuses those that come later.
    ModelLoadAbandon loads;
    ModelConfiguration configuration;
    configuration.clock = &clock;
    configuration.abandon = &loads;
    const auto load = [&] {
        try {
            BackgroundModel model(BackgroundModelKind::b0, pipe, configuration);
            return std::string("loaded");
        } catch (const ml::ModelError& e) {
            return std::string(e.what());
        }
    };
    auto loading = std::async(std::launch::async, load);
    // Wait (in real time, for the other thread only) until the load waits on its deadline.
    for (int i = 0; i < 5000 && clock.pendingTimers() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(clock.pendingTimers(), 1u);
    // The clock is never advanced here, so the deadline cannot be what ends the load.
    loads.abandon();
    EXPECT_EQ(loading.get(), "loading BackgroundB0.tflite was abandoned");
    // The abandoned load has to take its timer back, or it would stay armed on the clock.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // A load after that does not start: no deadline is armed and it fails in the caller.
    EXPECT_EQ(load(), "loading BackgroundB0.tflite was abandoned");
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // Release the first load's thread once it is in its open (a writer opens only then).
    int writer = -1;
    // The deadline can be armed before the load thread reaches its open, and until then there is
    // no reader and the writer is refused. So this retries, for about five seconds at most.
    for (int i = 0; i < 5000 && writer < 0; ++i) {
        writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_GE(writer, 0);
    ::close(writer);
}

TEST(BackgroundModel, LoadFailuresAndTheirWord) {
    TestFolder folder;
    std::ofstream(folder / "garbage.tflite") << "not a model at all";
    // A valid model that is no segmentation model: one float in, one float out.
    ml::testing::TfliteWriter w;
    // The file parses and its operation is supported, so the load gets as far as the check of the
    // tensor shapes.
    const int x = w.tensor({1, 4});
    const int y = w.tensor({1, 4});
    w.op(ml::testing::tfRelu, {x}, {y});
    const auto bytes = w.finish({x}, {y});
    std::ofstream(folder / "relu.tflite", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::filesystem::create_directories(folder / "folder.tflite");
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {folder / "missing.tflite", "cannot open"},
        {folder / "garbage.tflite", "not a TFLite model"},
        {folder / "relu.tflite", "not a segmentation model"},
        {folder / "folder.tflite", "not a regular file"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path.filename().string());
        try {
            BackgroundModel model(BackgroundModelKind::run3, path,
                                  ComputeUnits::cpuAndNeuralEngine);
            ADD_FAILURE() << "loaded";
        } catch (const ml::ModelError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            EXPECT_EQ(BackgroundModel::loadError(e), "other");
        }
        // placement() reports an unreadable file as an empty result where the constructor throws.
        // It does not ask for a segmentation model, so the one Relu operation is counted.
        const auto counts = BackgroundModel::placement(path, ComputeUnits::cpuAndNeuralEngine);
        if (path.filename() == "relu.tflite") {
            EXPECT_EQ(counts, (OperationCounts{0, 1}));  // readable, just not for segmentation
        } else {
            EXPECT_FALSE(counts);
        }
    }
    EXPECT_EQ(BackgroundModel::loadError(std::runtime_error("x")), "other");
    EXPECT_EQ(BackgroundModel::loadError(CaptureError::pixelBufferAllocationFailed(12)), "other");
}

TEST(BackgroundModel, OperationCountsAreAllOnTheCpu) {
    for (BackgroundModelKind kind : allBackgroundModelKinds) {
        const auto counts = BackgroundModel::placement(
            *BackgroundModel::bundledURL(kind, resources()), ComputeUnits::cpuAndNeuralEngine);
        ASSERT_TRUE(counts);
        // Zero elsewhere and 246 on the CPU, for both kinds. The number belongs to the installed
        // model files and changes with their graphs.
        EXPECT_EQ(*counts, (OperationCounts{0, 246}));
    }
}

TEST(BackgroundModel, HalfBuffersAndTheirErrors) {
    // A half takes 2 bytes, so 512 pixels fill 1024 bytes exactly, whereas 33 pixels need 66 and
    // are padded to 128, the next multiple of 64.
    const auto buffer = BackgroundModel::makeHalfBuffer(512, 288);
    EXPECT_EQ(buffer->bytesPerRow(), 1024u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % 64, 0u);
    const auto odd = BackgroundModel::makeHalfBuffer(33, 2);
    EXPECT_EQ(odd->bytesPerRow(), 128u);
    // Zero, negative and too large sizes are refused with the same error, before any buffer is
    // returned.
    for (const auto& [w, h] : {std::pair{0, 10}, std::pair{10, -1}, std::pair{16385, 1}}) {
        try {
            BackgroundModel::makeHalfBuffer(w, h);
            ADD_FAILURE() << w << "x" << h;
        } catch (const CaptureError& e) {
            EXPECT_EQ(e, CaptureError::pixelBufferAllocationFailed(EINVAL));
        }
    }
}

}  // namespace
}  // namespace dorediz::core
