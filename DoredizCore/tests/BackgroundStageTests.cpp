/*
 * Drives a real BackgroundStage through loading, prediction, fallback and picture handling, and
 * checks the reports, model kind and pixels that come out. The fixture swaps the model run for a
 * scripted mask and duration, so a test decides how slow or broken prediction looks while model
 * files are still really loaded. Loading goes on behind the calls, so tests call prepare, then
 * waitUntilIdle, and only then feed frames or read reports. Strikes sit in defaults inside a
 * private folder and outlive a stage, which lets one test seed or inspect them from outside.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>

#include "DoredizCore/Background/BackgroundPicture.h"
#include "DoredizCore/Background/BackgroundStage.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "DoredizCore/tests/TestImages.h"
#include "platform/ml/Half.h"
#include "platform/system/Defaults.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::core {
namespace {

using platform::testing::TestFolder;
using State = BackgroundReport::State;

// The build has to put the model files in share/dorediz under this directory; tests that expect a
// loaded model fail without them.
std::filesystem::path resources() {
    return std::filesystem::path(DOREDIZ_TEST_BINARY_DIR) / "share/dorediz";
}

// Builds an expected report. Fields not passed here, such as load time and operation counts, keep
// their defaults, so comparing a whole report with this one also demands that those fields are
// unset.
BackgroundReport makeReport(State state, std::optional<std::string> model = std::nullopt,
                            std::optional<std::string> fallback = std::nullopt,
                            std::optional<std::string> loadError = std::nullopt) {
    BackgroundReport r;
    r.state = state;
    r.model = std::move(model);
    r.fallback = std::move(fallback);
    r.loadError = std::move(loadError);
    return r;
}

// A stage over the real model files (or none), a manual clock, strikes in a private folder,
// and a prediction that can be scripted.
class BackgroundStageTest : public testing::Test {
  protected:
    BackgroundStageTest() : defaults("com.revudizer.dorediz.test", folder.path()) {}

    // Replaces the stage but keeps the folder, defaults, clock, prediction count and collected
    // reports. A second call in one test therefore acts like a restart that still sees the stored
    // strikes. Without a resolver, the real bundled models are used.
    void make(std::function<std::optional<std::filesystem::path>(BackgroundModelKind)> resolve =
                  nullptr,
              std::size_t modelThreads = 1) {
        BackgroundStage::Options options;
        options.resolveModel = resolve ? std::move(resolve) : [](BackgroundModelKind kind) {
            return BackgroundModel::bundledURL(kind, resources());
        };
        options.resolvePicture = [this](const BackgroundSetting& setting) {
            return setting.imageURL(folder.path());
        };
        options.clock = &clock;
        options.modelThreads = modelThreads;
        options.predict = [this](BackgroundModel& model) -> double {
            // Counted before the scripted throw, so failed attempts show up in the total as well.
            ++predictions;
            if (throwing) {
                throw std::runtime_error("scripted failure");
            }
            // The mask the test asks for; no model run, so hundreds of frames stay cheap.
            const std::uint16_t value = ml::floatToHalf(maskValue);
            for (int y = 0; y < model.mask()->height(); ++y) {
                std::fill_n(model.mask()->row(y), model.mask()->width(), value);
            }
            // The returned milliseconds stand in for a measured duration: the stage judges speed
            // by them, and 40 here comes back as p50 and p95 of 40 in the slow report.
            return model.kind() == BackgroundModelKind::run3 ? run3Ms : b0Ms;
        };
        stage = std::make_unique<BackgroundStage>(BackgroundStrikes(defaults, "build-1"),
                                                  std::move(options));
        stage->setOnReport([this](const std::optional<BackgroundReport>& r) {
            // The lock lets a report arrive from another thread while the test thread is taking
            // the list.
            std::lock_guard lock(mutex);
            reports.push_back(r);
        });
    }

    // Hands over the reports and leaves the list empty, so the next call shows only what happened
    // in between.
    std::vector<std::optional<BackgroundReport>> takeReports() {
        std::lock_guard lock(mutex);
        return std::exchange(reports, {});
    }

    // Applies `count` new frames (two buffers taking turns, so each one is new).
    void frames(int count, const BackgroundSetting& setting) {
        // flip starts at 0, so the first frame is buffers[1] and the second buffers[0]. An even
        // count ends on buffers[0], which matters to a test that then passes a buffer itself and
        // needs it to be new.
        for (int i = 0; i < count; ++i) {
            stage->apply(buffers[flip ^= 1], setting);
        }
    }

    // Must stay above defaults: members are built in declaration order, and the constructor passes
    // this folder's path to defaults.
    TestFolder folder;
    platform::Defaults defaults;
    platform::ManualClock clock;
    std::unique_ptr<BackgroundStage> stage;
    std::mutex mutex;
    std::vector<std::optional<BackgroundReport>> reports;
    std::atomic<int> predictions{0};
    std::atomic<bool> throwing{false};
    // Written to the whole mask at the next prediction: 0 means room everywhere, 1 means a person
    // everywhere. A change has no effect on a buffer already predicted.
    float maskValue = 0.0f;
    double run3Ms = 10;
    double b0Ms = 5;
    PixelBufferRef buffers[2] = {testimages::noise(64, 36, true, 1),
                                 testimages::noise(64, 36, true, 2)};
    int flip = 0;
    const BackgroundSetting blur{BackgroundMode::blur, std::nullopt, BlurStyle::soft, 0.5};
};

TEST_F(BackgroundStageTest, ModeNoneReturnsTheFrameAndOffAfterOnReportsNoneOnce) {
    make();
    const PixelBufferRef frame = buffers[0];
    EXPECT_EQ(stage->apply(frame, BackgroundSetting::none()), frame);
    stage->prepare(BackgroundSetting::none());
    EXPECT_TRUE(takeReports().empty());

    stage->prepare(blur);
    stage->waitUntilIdle();
    // Also drains the loading reports, so the list taken after switching off holds the off report
    // alone.
    ASSERT_FALSE(takeReports().empty());
    stage->prepare(BackgroundSetting::none());
    stage->prepare(BackgroundSetting::none());
    const auto off = takeReports();
    ASSERT_EQ(off.size(), 1u);
    // Off is reported as an empty optional, not as a report with a state of its own.
    EXPECT_FALSE(off[0]);
    EXPECT_FALSE(stage->modelKind());
}

// Loading reports in three steps: warming, ready with a load time, then a further report with the
// operation counts. The ready report must not wait for the counts, hence the check that otherOps
// is still unset there.
TEST_F(BackgroundStageTest, LoadsRun3ThenReportsReadyAndOperationCounts) {
    make();
    stage->prepare(blur);
    stage->waitUntilIdle();
    const auto r = takeReports();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], makeReport(State::warming));
    ASSERT_TRUE(r[1] && r[2]);
    EXPECT_EQ(r[1]->state, State::ready);
    EXPECT_EQ(r[1]->model, "run3");
    EXPECT_TRUE(r[1]->loadMs);
    EXPECT_FALSE(r[1]->otherOps);
    EXPECT_EQ(r[2]->neuralEngineOps, 0);
    EXPECT_GT(r[2]->otherOps.value_or(0), 0);
    EXPECT_EQ(stage->modelKind(), BackgroundModelKind::run3);
}

TEST_F(BackgroundStageTest, ALoadedModelPredictsOnAThreadCountItMeasuredWithinTheMost) {
    for (std::size_t most : {1u, 3u}) {
        SCOPED_TRACE(most);
        make(nullptr, most);
        // No count exists before a model is loaded, because it is chosen by measuring the loaded
        // model.
        EXPECT_FALSE(stage->modelThreadCount());
        stage->prepare(blur);
        stage->waitUntilIdle();
        ASSERT_EQ(stage->modelKind(), BackgroundModelKind::run3);
        const std::optional<std::size_t> threads = stage->modelThreadCount();
        ASSERT_TRUE(threads);
        EXPECT_GE(*threads, 1u);
        EXPECT_LE(*threads, most);
        // Destroys the stage through the unique_ptr; stage->reset() would merely restart it.
        stage.reset();
    }
}

// A missing run3 and an unreadable one both lead to b0 with fallback "load". The difference is
// loadError: a missing file leaves it unset, while a file that exists but is no model gives
// "other". With b0 unusable too, the state is failed and no model is held.
TEST_F(BackgroundStageTest, MissingOrBrokenModelsFallBackOrFail) {
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // stage opens it.
    std::ofstream(folder / "broken.tflite") << "not a model";
    const auto real = [](BackgroundModelKind kind) {
        return BackgroundModel::bundledURL(kind, resources());
    };
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> run3, b0;
        BackgroundReport last;
        std::optional<BackgroundModelKind> kind;
    };
    const Case cases[] = {
        {"run3 missing", std::nullopt, real(BackgroundModelKind::b0),
         makeReport(State::ready, "b0", "load"), BackgroundModelKind::b0},
        {"run3 broken", folder / "broken.tflite", real(BackgroundModelKind::b0),
         makeReport(State::ready, "b0", "load", "other"), BackgroundModelKind::b0},
        {"both missing", std::nullopt, std::nullopt, makeReport(State::failed, {}, "load"),
         std::nullopt},
        {"b0 broken", std::nullopt, folder / "broken.tflite",
         makeReport(State::failed, {}, "load", "other"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make([run3 = c.run3, b0 = c.b0](BackgroundModelKind kind) {
            return kind == BackgroundModelKind::run3 ? run3 : b0;
        });
        stage->prepare(blur);
        stage->waitUntilIdle();
        auto r = takeReports();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0], makeReport(State::warming));
        ASSERT_TRUE(r.back());
        BackgroundReport last = *r.back();
        // Load time and operation counts depend on the machine and model, so they are cleared
        // before the comparison.
        last.loadMs.reset();
        last.neuralEngineOps.reset();
        last.otherOps.reset();
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(stage->modelKind(), c.kind);
        if (!c.kind) {
            // Failed: no further load until the effect goes off and on again.
            stage->prepare(blur);
            stage->waitUntilIdle();
            EXPECT_TRUE(takeReports().empty());
            stage->prepare(BackgroundSetting::none());
            stage->prepare(blur);
            stage->waitUntilIdle();
            r = takeReports();
            // Switching off yields the empty report first; switching on again then starts a new
            // load with warming.
            ASSERT_GE(r.size(), 2u);
            EXPECT_FALSE(r[0]);
            EXPECT_EQ(r[1], makeReport(State::warming));
        }
    }
}

TEST_F(BackgroundStageTest, WhileLoadingTheWholeFrameIsBlurredAtFullStrength) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The resolver blocks until the promise is fulfilled, which holds the stage in its loading
    // state for the whole loop. A shared_future is used because std::function needs a copyable
    // callable.
    make([released](BackgroundModelKind kind) {
        released.wait();
        return BackgroundModel::bundledURL(kind, resources());
    });
    BackgroundRenderer renderer;
    for (BlurStyle style : allBlurStyles) {
        for (BackgroundMode mode : {BackgroundMode::blur, BackgroundMode::image}) {
            // Strength 0.0 and a picture that does not exist: the result must still match a
            // composite at 1.0 with neither mask nor picture, so neither setting counts during
            // loading.
            const BackgroundSetting setting{mode, "none.png", style, 0.0};
            const PixelBufferRef out = stage->apply(buffers[0], setting);
            auto g = BackgroundRenderer::geometry(64, 36, 1.0);
            g.style = static_cast<int>(style);
            PixelBufferRef expected = PixelBuffer::create(64, 36);
            renderer.composite(*buffers[0], nullptr, nullptr, *expected, g);
            for (int y = 0; y < 36; ++y) {
                // Compared row by row over 64 pixels of 4 bytes, which leaves out any padding at
                // the row ends.
                ASSERT_EQ(std::memcmp(out->row(y), expected->row(y), 64 * 4), 0);
            }
        }
    }
    EXPECT_EQ(predictions, 0);
    // Has to come before waitUntilIdle, which would otherwise wait on a resolver that never
    // returns.
    release.set_value();
    stage->waitUntilIdle();
}

TEST_F(BackgroundStageTest, SameBufferPredictsOnce) {
    make();
    stage->prepare(blur);
    stage->waitUntilIdle();
    stage->apply(buffers[0], blur);
    stage->apply(buffers[0], blur);
    EXPECT_EQ(predictions, 1);
    stage->apply(buffers[1], blur);
    // Makes the stage forget the last buffer, so the same buffers[1] is predicted again: 1 + 1 + 1
    // = 3.
    stage->reset();
    stage->apply(buffers[1], blur);
    EXPECT_EQ(predictions, 3);
}

TEST_F(BackgroundStageTest, SlowRun3FallsBackAtPrediction930AndTheNextCallTriesAgain) {
    run3Ms = 40;
    make();
    stage->prepare(blur);
    stage->waitUntilIdle();
    takeReports();
    // At 40 ms a prediction run3 is too slow, yet 929 predictions must not trigger the fallback;
    // the next one does.
    frames(929, blur);
    for (const auto& r : takeReports()) {
        EXPECT_FALSE(r && r->fallback) << "fallback before prediction 930";
    }
    frames(1, blur);
    // Checked before waiting: the strike is stored during the frame that triggers the fallback,
    // not once b0 has loaded.
    EXPECT_EQ(BackgroundStrikes(defaults, "build-1").count(), 1);
    stage->waitUntilIdle();
    EXPECT_EQ(stage->modelKind(), BackgroundModelKind::b0);
    auto r = takeReports();
    ASSERT_GE(r.size(), 2u);
    BackgroundReport slow = makeReport(State::ready, "run3", "slow");
    slow.p50Ms = 40;
    slow.p95Ms = 40;
    // The first report after the fallback still names run3 and carries its timings; b0 appears in
    // a later one, after its load.
    EXPECT_EQ(r[0], slow);
    EXPECT_EQ(r.back()->model, "b0");
    EXPECT_EQ(r.back()->fallback, "slow");

    // The b0 call goes on; a restart within a minute is the same call.
    frames(10, blur);
    clock.advance(std::chrono::seconds(59));
    stage->reset();
    stage->waitUntilIdle();
    EXPECT_EQ(stage->modelKind(), BackgroundModelKind::b0);
    // A longer gap makes the next start a new call. One strike is below the limit of three, so
    // run3 gets another try and the fallback reason disappears.
    clock.advance(std::chrono::seconds(60));
    stage->reset();
    stage->waitUntilIdle();
    EXPECT_EQ(stage->modelKind(), BackgroundModelKind::run3);
    r = takeReports();
    ASSERT_FALSE(r.empty());
    EXPECT_FALSE(r.back()->fallback);
}

TEST_F(BackgroundStageTest, ThreeStrikesStartOnB0AndAHeldBudgetClearsTheCount) {
    // The second argument is the count before this call, so 2 becomes 3 strikes.
    BackgroundStrikes(defaults, "build-1").record(true, 2);
    make();
    stage->prepare(blur);
    stage->waitUntilIdle();
    auto r = takeReports();
    ASSERT_FALSE(r.empty());
    // The reason is present while still warming, because the strikes pick b0 before any load
    // begins.
    EXPECT_EQ(r[0], makeReport(State::warming, {}, "slow"));
    EXPECT_EQ(stage->modelKind(), BackgroundModelKind::b0);

    // Two strikes: run3 is tried, holds its first window, and the count goes back to 0.
    stage->prepare(BackgroundSetting::none());
    BackgroundStrikes(defaults, "build-1").record(true, 1);
    make();
    stage->prepare(blur);
    stage->waitUntilIdle();
    EXPECT_EQ(stage->modelKind(), BackgroundModelKind::run3);
    // At the default 10 ms run3 keeps its budget. The count stays at 2 through prediction 329 and
    // is cleared by prediction 330.
    frames(329, blur);
    EXPECT_EQ(BackgroundStrikes(defaults, "build-1").count(), 2);
    frames(1, blur);
    EXPECT_EQ(BackgroundStrikes(defaults, "build-1").count(), 0);
}

TEST_F(BackgroundStageTest, ThirtyFailedPredictionsReportAndThenRetryEveryThirtiethFrame) {
    make();
    stage->prepare(blur);
    stage->waitUntilIdle();
    takeReports();
    throwing = true;
    frames(30, blur);
    auto r = takeReports();
    // A single report for thirty failures: the first 29 pass without one.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], makeReport(State::failed, "run3", {}, "predict"));
    EXPECT_EQ(predictions, 30);
    // After giving up, 29 frames go by without an attempt and the thirtieth tries once, taking the
    // count from 30 to 31.
    frames(29, blur);
    EXPECT_EQ(predictions, 30);
    frames(1, blur);
    EXPECT_EQ(predictions, 31);
    throwing = false;
    // Recovery waits for the next thirtieth frame, giving 32. That success ends the waiting, so
    // the very next frame predicts again, giving 33.
    frames(30, blur);
    EXPECT_EQ(predictions, 32);
    frames(1, blur);
    EXPECT_EQ(predictions, 33);
}

TEST_F(BackgroundStageTest, PictureBehindThePersonAndABrokenPictureDecodedOnce) {
    make();
    std::ofstream(folder / "broken.png") << "no picture here";
    const BackgroundSetting image{BackgroundMode::image, "broken.png", BlurStyle::frosted, 0.5};
    stage->prepare(image);
    stage->waitUntilIdle();
    for (int i = 0; i < 50; ++i) {
        frames(1, image);
        // Waiting after every frame lets a repeated decode finish and be counted, so the 1 below
        // proves that the failure is remembered.
        stage->waitUntilIdle();
    }
    EXPECT_EQ(stage->pictureDecodes(), 1);

    // The file is replaced by a picture: a new modification time, decoded again.
    PixelBufferRef picture = testimages::noise(128, 72, true, 7);
    ASSERT_TRUE(writePng(folder / "broken.png", *picture));
    // Pushed five seconds on, so the time differs even if both writes fall within the file
    // system's time resolution.
    std::filesystem::last_write_time(
        folder / "broken.png",
        std::filesystem::last_write_time(folder / "broken.png") + std::chrono::seconds(5));
    stage->prepare(image);
    stage->waitUntilIdle();
    EXPECT_EQ(stage->pictureDecodes(), 2);
    // The 50 frames ended on buffers[0], so buffers[1] is new here and gets a prediction;
    // buffers[0] is new again below and picks up the changed mask.
    const PixelBufferRef out = stage->apply(buffers[1], image);
    // The mask says room everywhere: the fitted picture exactly, never frosted.
    PixelBufferRef fitted = PixelBuffer::create(64, 36);
    Resampler resampler;
    BackgroundPicture::fit(*picture, *fitted, resampler);
    for (int y = 0; y < 36; ++y) {
        ASSERT_EQ(std::memcmp(out->row(y), fitted->row(y), 64 * 4), 0) << y;
    }
    // A person everywhere: the frame itself.
    maskValue = 1.0f;
    const PixelBufferRef person = stage->apply(buffers[0], image);
    for (int y = 0; y < 36; ++y) {
        ASSERT_EQ(std::memcmp(person->row(y), buffers[0]->row(y), 64 * 4), 0) << y;
    }
}

TEST_F(BackgroundStageTest, CompileWritesItsMarkerOnlyWhenEveryKindLoads) {
    make();
    const auto marker = folder / "dorediz-compiled" / "build-1";
    stage->compile({BackgroundModelKind::b0}, marker);
    stage->waitUntilIdle();
    EXPECT_TRUE(std::filesystem::exists(marker));

    // No model is found this time. The marker's folder already exists from the first half, so a
    // missing marker can only come from the failed load.
    make([](BackgroundModelKind) { return std::nullopt; });
    const auto other = folder / "dorediz-compiled" / "build-2";
    stage->compile({BackgroundModelKind::b0}, other);
    stage->waitUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace dorediz::core
