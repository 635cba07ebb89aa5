#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Background/BackgroundBudget.h"
#include "DoredizCore/Background/BackgroundModel.h"
#include "DoredizCore/Background/BackgroundRenderer.h"
#include "DoredizCore/Background/BackgroundStrikes.h"
#include "DoredizCore/Control/BackgroundReport.h"
#include "DoredizCore/Control/BackgroundSetting.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/Resampler.h"
#include "DoredizCore/Pipeline/OutputBufferPool.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"
#include "platform/system/WorkerPool.h"

namespace dorediz::core {

// The one per-frame entry of the background effect. For each new frame it runs the
// segmentation model on a letterboxed copy, then has the renderer blur the room behind the
// person or put the chosen picture there. Around that it loads models on its own queue (and
// warms the compile once per build), prefers `run3` and falls back to `b0` for the rest of a
// call when `run3` is over its time budget (or missing, or broken), keeps the per-build
// strike count, and reports its state.
//
// `apply` and `reset` belong to one frame thread; `prepare` may come from any thread.
class BackgroundStage {
  public:
    using ResolveModel = std::function<std::optional<std::filesystem::path>(BackgroundModelKind)>;
    using ResolvePicture =
        std::function<std::optional<std::filesystem::path>(const BackgroundSetting&)>;
    // One prediction on the model's current input; its time in milliseconds.
    using Predict = std::function<double(BackgroundModel&)>;
    using ReportCallback = std::function<void(const std::optional<BackgroundReport>&)>;

    struct Options {
        ResolveModel resolveModel;                // default: BackgroundModel::bundledURL
        ResolvePicture resolvePicture;            // default: BackgroundSetting::imageURL
        platform::Clock* clock = nullptr;         // default: Clock::system()
        platform::WorkerPool* workers = nullptr;  // default: WorkerPool::shared()
        Predict predict;                          // default: BackgroundModel::predict
        std::size_t modelThreads = 4;             // threads one prediction may use
    };

    static constexpr int blurHeight = BackgroundRenderer::blurHeight;
    // Failed predictions in a row before the failed report; then one try every this many frames.
    static constexpr int failuresToReport = 30;
    // Frames without a reset longer than this make a new call.
    static constexpr std::chrono::seconds newCallAfter{60};
    static constexpr int framesPerReport = 300;
    static constexpr int timingLogEvery = 30;

    explicit BackgroundStage(BackgroundStrikes strikes);
    BackgroundStage(BackgroundStrikes strikes, Options options);
    // Stops the load queue (a running load finishes first) and joins it.
    ~BackgroundStage();
    BackgroundStage(const BackgroundStage&) = delete;
    BackgroundStage& operator=(const BackgroundStage&) = delete;

    // Receives each new report, or none when the effect is switched off. Set it once, first.
    void setOnReport(ReportCallback callback);

    // Starts or drops the model and the picture to match the setting; never waits for a load.
    void prepare(const BackgroundSetting& setting);
    // The output frame: the input itself for mode none, else a new buffer of its size, drawn
    // whole or (with `columns`) at least in those columns, the rest left undefined.
    // Throws the renderer's error or CaptureError when no output buffer can be had.
    PixelBufferRef apply(const PixelBufferRef& frame, const BackgroundSetting& setting,
                         BackgroundRenderer::Columns columns = {});
    // A stream start or camera rebuild: a fresh budget, and a new call after a minute without
    // frames.
    void reset();
    // Loads each kind once and drops it, so the first call does not wait for the compile;
    // skipped when the marker exists, which is written when every kind loaded.
    void compile(const std::vector<BackgroundModelKind>& kinds,
                 const std::optional<std::filesystem::path>& marker);

    // Waits until queued loads, picture decodes and operation counts are done (tests, tools).
    void waitUntilIdle();

    // The kind of the model in use, if any.
    std::optional<BackgroundModelKind> modelKind() const;
    // Threads the model in use predicts on (measured at load), if any.
    std::optional<std::size_t> modelThreadCount() const;
    // Pictures decoded so far (every attempt, good or not).
    int pictureDecodes() const;

    static BackgroundRenderer::Box letterbox(int width, int height) {
        return BackgroundRenderer::letterbox(width, height);
    }
    static BackgroundRenderer::Geometry geometry(int width, int height, double strength) {
        return BackgroundRenderer::geometry(width, height, strength);
    }

  private:
    struct Picture {
        std::string name;
        PixelBufferRef image;
    };
    struct Fitted {
        std::string name;
        int width = 0;
        int height = 0;
        PixelBufferRef buffer;
    };
    struct FailedPicture {
        std::string name;
        std::optional<std::filesystem::file_time_type> modified;
    };

    void load(BackgroundModelKind kind);
    void loadPicture(const std::string& name, const std::filesystem::path& url);
    BackgroundRenderer& ensureRenderer();
    void noteTime(double ms, const std::shared_ptr<BackgroundModel>& model);
    void sendReport(bool force);
    void report(const std::optional<BackgroundReport>& report);
    PixelBufferRef fittedPicture(const BackgroundSetting& setting, int width, int height);
    // Picks the model's thread count by timing it, on the load queue before the model is used.
    void chooseThreads(BackgroundModel& model);
    void startPlacement(const std::shared_ptr<BackgroundModel>& model,
                        const std::filesystem::path& url);
    ModelConfiguration modelConfiguration() const;

    // Outlives the queues below, whose loads watch it.
    mutable ModelLoadAbandon loads_;
    ResolveModel resolveModel_;
    ResolvePicture resolvePicture_;
    BackgroundStrikes strikes_;
    platform::Clock& clock_;
    platform::WorkerPool& workers_;
    Predict predict_;
    std::size_t modelThreads_;

    mutable std::mutex lock_;  // guards the fields up to lastReport_
    bool wanted_ = false;
    bool loading_ = false;
    std::shared_ptr<BackgroundModel> model_;
    std::unique_ptr<BackgroundRenderer> renderer_;
    BackgroundBudget budget_;
    std::optional<std::string> fallback_;
    std::optional<std::string> loadError_;
    bool failed_ = false;
    std::optional<OperationCounts> placement_;
    std::optional<BackgroundReport> lastReport_;
    int framesSinceReport_ = 0;
    std::optional<Picture> picture_;
    std::optional<Fitted> fitted_;
    std::optional<std::string> pictureLoading_;
    std::optional<FailedPicture> pictureFailed_;
    int pictureDecodes_ = 0;
    bool callFellBack_ = false;
    int callStartCount_ = 0;
    bool callHeld_ = false;
    ReportCallback onReport_;

    // The frame thread's own.
    std::weak_ptr<PixelBuffer> lastSource_;
    std::weak_ptr<BackgroundModel> lastModel_;
    bool hasMask_ = false;
    int predictFailures_ = 0;
    int framesSinceTry_ = 0;
    std::optional<platform::Clock::WallTime> lastFrameAt_;
    std::vector<double> recent_;
    long predictions_ = 0;
    platform::Clock::TimePoint loadedAt_{};
    double lastLoadMs_ = -1;
    OutputBufferPool outputs_{3};
    Resampler resampler_;

    // Last: they run work that touches everything above, and are joined first.
    platform::SerialQueue placementQueue_;
    platform::SerialQueue loadQueue_;
};

}  // namespace dorediz::core
