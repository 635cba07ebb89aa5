/*
 * Puts the background effect on camera frames: apply runs the model for a mask and composites,
 * while loadQueue_ loads models and decodes pictures and placementQueue_ counts a model's
 * operations. What these threads share, such as model_, picture_, budget_ and the loading flags,
 * is guarded by lock_. The last source, the failure counts and the recent times are used by apply,
 * noteTime and reset without it, so those calls belong on one thread. prepare starts the loads,
 * run3 first unless it has proved slow, and B0 when run3 fails or falls over budget.
 */
#include "DoredizCore/Background/BackgroundStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "DoredizCore/Background/BackgroundPicture.h"
#include "DoredizCore/Imaging/CaptureError.h"
#include "platform/ml/Interpreter.h"
#include "platform/system/Log.h"

namespace dorediz::core {

namespace {

// Made on first use; the language makes that first call thread-safe, which matters as the frame
// thread and both queues log here.
const platform::Log& timingLog() {
    static const platform::Log log("com.revudizer.dorediz.background", "timing");
    return log;
}

// Compares the control blocks, not the addresses, so a new object that lands at a freed one's
// address does not pass for the old. An expired or empty weak pointer matches nothing, not even a
// null strong one.
template <typename T>
bool sameObject(const std::weak_ptr<T>& weak, const std::shared_ptr<T>& strong) {
    return !weak.expired() && !weak.owner_before(strong) && !strong.owner_before(weak);
}

// Gives nullopt instead of throwing when the time can't be read. Two nullopts compare equal, so a
// file that stays unreadable counts as unchanged.
std::optional<std::filesystem::file_time_type> modifiedTime(const std::filesystem::path& path) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return time;
}

// Cuts the fraction off, for log lines only: 12.9 gives 12, where sendReport rounds the same time
// to 13.
long wholeMilliseconds(double ms) {
    return static_cast<long>(ms);
}

}  // namespace

BackgroundStage::BackgroundStage(BackgroundStrikes strikes)
    : BackgroundStage(std::move(strikes), Options{}) {}

BackgroundStage::BackgroundStage(BackgroundStrikes strikes, Options options)
    : resolveModel_(std::move(options.resolveModel)),
      resolvePicture_(std::move(options.resolvePicture)),
      strikes_(std::move(strikes)),
      clock_(options.clock ? *options.clock : platform::Clock::system()),
      workers_(options.workers ? *options.workers : platform::WorkerPool::shared()),
      predict_(std::move(options.predict)),
      modelThreads_(options.modelThreads),
      resampler_(workers_),
      placementQueue_("com.revudizer.dorediz.background.placement",
                      platform::QueuePriority::utility),
      loadQueue_("com.revudizer.dorediz.background.load", platform::QueuePriority::utility) {
    if (!resolveModel_) {
        resolveModel_ = [](BackgroundModelKind kind) { return BackgroundModel::bundledURL(kind); };
    }
    if (!resolvePicture_) {
        resolvePicture_ = [](const BackgroundSetting& setting) { return setting.imageURL(); };
    }
    // The returned number is the prediction's time in milliseconds, which apply hands to noteTime,
    // so a replacement has to return one too.
    if (!predict_) {
        predict_ = [](BackgroundModel& model) { return model.predict(); };
    }
    // Reads the member because the parameter has been moved from. The count is kept as the state
    // at the start of the call, for noteTime to hand back with a strike.
    callStartCount_ = strikes_.count();
}

BackgroundStage::~BackgroundStage() {
    // A load that hangs (a model on a stalled share) holds up no quit.
    loads_.abandon();
    // Jobs on both queues hold a bare this, so both stop before the members go. The load queue
    // goes first because its jobs put work on the other.
    loadQueue_.shutdown(platform::SerialQueue::Shutdown::drop);
    placementQueue_.shutdown(platform::SerialQueue::Shutdown::drop);
}

// A callback set late hears nothing of the current state until it next changes, as report drops
// repeats. It is called on the frame thread or on one of the queues.
void BackgroundStage::setOnReport(ReportCallback callback) {
    std::lock_guard lock(lock_);
    onReport_ = std::move(callback);
}

ModelConfiguration BackgroundStage::modelConfiguration() const {
    ModelConfiguration configuration;
    configuration.computeUnits = ComputeUnits::cpuAndNeuralEngine;
    configuration.threads = modelThreads_;
    // Ties every load to loads_, so that the destructor's abandon reaches one that is under way;
    // load then checks the same object to tell giving up from failing.
    configuration.abandon = &loads_;
    return configuration;
}

std::optional<BackgroundModelKind> BackgroundStage::modelKind() const {
    std::lock_guard lock(lock_);
    if (!model_) {
        return std::nullopt;
    }
    return model_->kind();
}

std::optional<std::size_t> BackgroundStage::modelThreadCount() const {
    std::lock_guard lock(lock_);
    if (!model_) {
        return std::nullopt;
    }
    return model_->model().threadCount();
}

int BackgroundStage::pictureDecodes() const {
    std::lock_guard lock(lock_);
    return pictureDecodes_;
}

void BackgroundStage::waitUntilIdle() {
    // A load may queue an operation count, and a count nothing further.
    loadQueue_.sync([] {});
    placementQueue_.sync([] {});
}

// Preparing

void BackgroundStage::prepare(const BackgroundSetting& setting) {
    // Switching off drops the model and pictures and clears failed_, so switching on again gets a
    // fresh try even after B0 failed. loading_ stays as it is: a load under way finds wanted_
    // false and discards its model, or is kept if the effect is back on by then.
    if (setting.mode() == BackgroundMode::none) {
        bool wasWanted = false;
        {
            std::lock_guard lock(lock_);
            wasWanted = wanted_;
            wanted_ = false;
            failed_ = false;
            loadError_.reset();
            model_.reset();
            picture_.reset();
            fitted_.reset();
            budget_ = BackgroundBudget{};
        }
        // Sends the empty report only on the change from wanted to unwanted.
        if (wasWanted) {
            report(std::nullopt);
        }
        return;
    }
    bool startLoad = false;
    bool fellBack = false;
    bool needPicture = false;
    const std::string name = setting.image().value_or("");
    {
        std::lock_guard lock(lock_);
        wanted_ = true;
        // apply comes through here with every frame that has an effect, so loading_ lets just the
        // first of them queue a load, and failed_ keeps later ones from retrying until the effect
        // is switched off.
        if (!model_ && !loading_ && !failed_) {
            loading_ = true;
            startLoad = true;
            fellBack = callFellBack_;
        }
        if (setting.mode() == BackgroundMode::image && !name.empty()) {
            needPicture = !(picture_ && picture_->name == name) && pictureLoading_ != name;
        }
    }
    if (startLoad) {
        // B0 comes first if run3 already fell back in this call or the recorded strikes say so.
        const bool onB0 = fellBack || strikes_.startOnB0();
        if (onB0) {
            std::lock_guard lock(lock_);
            fallback_ = "slow";
        }
        BackgroundReport warming;
        warming.state = BackgroundReport::State::warming;
        if (onB0) {
            warming.fallback = "slow";
        }
        // Reported before the load is queued, so that warming can't arrive after the load's own
        // ready or failed report.
        report(warming);
        const BackgroundModelKind kind = onB0 ? BackgroundModelKind::b0 : BackgroundModelKind::run3;
        loadQueue_.async([this, kind] { load(kind); });
    }
    if (!needPicture) {
        return;
    }
    // Path and file time are looked up without lock_, since the file system may be slow. The
    // picture state can change meanwhile and is therefore checked again below.
    const std::optional<std::filesystem::path> url = resolvePicture_(setting);
    // A picture that did not decode is tried again only once its file changes.
    const std::optional<std::filesystem::file_time_type> modified =
        url ? modifiedTime(*url) : std::nullopt;
    {
        std::lock_guard lock(lock_);
        if ((picture_ && picture_->name == name) || pictureLoading_ == name) {
            return;
        }
        if (pictureFailed_ && pictureFailed_->name == name &&
            pictureFailed_->modified == modified) {
            return;
        }
        pictureLoading_ = name;
    }
    if (url) {
        loadQueue_.async([this, name, path = *url] { loadPicture(name, path); });
    }
}

void BackgroundStage::loadPicture(const std::string& name, const std::filesystem::path& url) {
    // Read before decoding: if the file is replaced during the decode, the older time is stored
    // with the failure, and the next prepare sees a difference and tries again.
    const std::optional<std::filesystem::file_time_type> modified = modifiedTime(url);
    std::string error;
    PixelBufferRef image = BackgroundPicture::decode(url, &error);
    if (!image) {
        timingLog().error("Background picture {} did not decode: {}", name, error);
    }
    std::lock_guard lock(lock_);
    // Counts failed decodes as well as good ones.
    ++pictureDecodes_;
    pictureLoading_.reset();
    if (image) {
        picture_ = Picture{name, std::move(image)};
        pictureFailed_.reset();
    } else {
        pictureFailed_ = FailedPicture{name, modified};
    }
}

// Loading

void BackgroundStage::load(BackgroundModelKind kind) {
    // Whoever queues a load has set loading_ already, and it stays set through a fallback from
    // run3 to B0, so no second load can start in between.
    ensureRenderer();
    const std::optional<std::filesystem::path> url = resolveModel_(kind);
    if (url) {
        try {
            auto model = std::make_shared<BackgroundModel>(kind, *url, modelConfiguration());
            // Must come before model_ is set: from then on the frame thread may predict with the
            // model while threads are still being timed.
            chooseThreads(*model);
            bool kept = false;
            {
                std::lock_guard lock(lock_);
                loading_ = false;
                if (wanted_) {
                    model_ = model;
                    budget_ = BackgroundBudget{};
                    placement_.reset();
                    // Only run3 clears the reason and the error. With B0 loaded they stay, so the
                    // ready report still tells why the smaller choice is in use.
                    if (kind == BackgroundModelKind::run3) {
                        fallback_.reset();
                        loadError_.reset();
                    }
                    kept = true;
                }
            }
            if (kept) {
                timingLog().info("Loaded {} in {} ms.", rawValue(kind),
                                 wholeMilliseconds(model->loadMilliseconds()));
                // Goes out at once without operation counts; startPlacement sends a second report
                // when they are known.
                sendReport(true);
                startPlacement(model, *url);
            }
            return;
        } catch (const std::exception& e) {
            timingLog().error("{} did not load: {}", rawValue(kind), e.what());
            if (loads_.abandoned()) {
                return;  // the stage is going: no fallback, nothing to report
            }
            std::lock_guard lock(lock_);
            loadError_ = BackgroundModel::loadError(e);
        }
    }
    std::optional<BackgroundReport> failedReport;
    {
        std::lock_guard lock(lock_);
        // A failed load leaves a working model in place. For example, when reset asks for run3
        // while B0 is drawing and run3 does not load, B0 simply carries on.
        if (model_) {
            loading_ = false;
            return;
        }
        if (kind == BackgroundModelKind::b0) {
            loading_ = false;
            failed_ = true;
            BackgroundReport r;
            r.state = BackgroundReport::State::failed;
            r.fallback = fallback_;
            r.loadError = loadError_;
            failedReport = r;
        } else {
            fallback_ = "load";
        }
    }
    if (failedReport) {
        report(failedReport);
        return;
    }
    // Goes one level deep at most, because every path for B0 returns above.
    load(BackgroundModelKind::b0);
}

void BackgroundStage::chooseThreads(BackgroundModel& model) {
    // With a single thread there is nothing to choose, so the timing runs are skipped.
    if (model.model().maxThreadCount() <= 1) {
        return;
    }
    const std::vector<ml::ThreadTiming> timings = model.chooseThreads();
    std::string measured;
    for (const ml::ThreadTiming& t : timings) {
        measured += fmt::format("{}{}: {:.2f} ms", measured.empty() ? "" : ", ", t.threads,
                                t.milliseconds);
    }
    timingLog().info("{} predicts on {} of {} threads ({}).", rawValue(model.kind()),
                     model.model().threadCount(), model.model().maxThreadCount(), measured);
}

// Holds the model weakly, so that one replaced while its count waits in the queue can be freed;
// the count itself needs only the path.
void BackgroundStage::startPlacement(const std::shared_ptr<BackgroundModel>& model,
                                     const std::filesystem::path& url) {
    std::weak_ptr<BackgroundModel> weak = model;
    placementQueue_.async([this, weak, url] {
        const std::optional<OperationCounts> counts =
            BackgroundModel::placement(url, ComputeUnits::cpuAndNeuralEngine);
        {
            std::lock_guard lock(lock_);
            // Counts of a model no longer in use describe nothing.
            if (!sameObject(weak, model_)) {
                return;
            }
            placement_ = counts;
        }
        sendReport(true);
    });
}

// The frame thread and the load queue both call this, and whichever is first makes the renderer.
// The reference is used after lock_ is released, so renderer_ must not be replaced while the stage
// lives.
BackgroundRenderer& BackgroundStage::ensureRenderer() {
    std::lock_guard lock(lock_);
    if (!renderer_) {
        renderer_ = std::make_unique<BackgroundRenderer>(workers_);
    }
    return *renderer_;
}

// Loads each kind once and drops it again, without touching model_ or the reports. The marker is
// written only when every kind loaded, so one failure makes the next run repeat them all.
void BackgroundStage::compile(const std::vector<BackgroundModelKind>& kinds,
                              const std::optional<std::filesystem::path>& marker) {
    std::error_code ec;
    if (marker && std::filesystem::exists(*marker, ec)) {
        timingLog().info("Models compiled already for this build; nothing loaded.");
        return;
    }
    loadQueue_.async([this, kinds, marker] {
        bool all = true;
        for (BackgroundModelKind kind : kinds) {
            const std::optional<std::filesystem::path> url = resolveModel_(kind);
            if (!url) {
                timingLog().error("{} did not compile: {}", rawValue(kind), "no model file");
                all = false;
                continue;
            }
            try {
                BackgroundModel model(kind, *url, modelConfiguration());
                timingLog().info("Compiled {} in {} ms; not kept.", rawValue(kind),
                                 wholeMilliseconds(model.loadMilliseconds()));
            } catch (const std::exception& e) {
                timingLog().error("{} did not compile: {}", rawValue(kind), e.what());
                all = false;
            }
        }
        if (all && marker) {
            // An error here is ignored: without the marker the models are just loaded again next
            // time.
            std::error_code ignored;
            std::filesystem::create_directories(marker->parent_path(), ignored);
            std::ofstream(*marker).close();
        }
    });
}

// Per frame

PixelBufferRef BackgroundStage::apply(const PixelBufferRef& frame, const BackgroundSetting& setting,
                                      BackgroundRenderer::Columns columns) {
    // Stamped before the mode check, so frames without an effect also count as the call going on
    // when reset measures the gap.
    lastFrameAt_ = clock_.now();
    // Returns the frame untouched and does not call prepare, so the model stays loaded until
    // prepare itself is given this mode.
    if (setting.mode() == BackgroundMode::none) {
        return frame;
    }
    if (!frame) {
        throw CaptureError::invalidDimensions(0, 0);
    }
    prepare(setting);
    BackgroundRenderer& renderer = ensureRenderer();
    std::shared_ptr<BackgroundModel> model;
    {
        std::lock_guard lock(lock_);
        // The local copy keeps the model alive for the whole frame, even if a load swaps model_ or
        // prepare drops it meanwhile.
        model = model_;
    }
    const int width = frame->width(), height = frame->height();
    BackgroundRenderer::Geometry g = geometry(width, height, setting.strength());

    // The same frame object with the same model reuses its mask. A swapped model, a new frame or a
    // failed last prediction leads to a new one.
    if (model && !(sameObject(lastModel_, model) && sameObject(lastSource_, frame) && hasMask_)) {
        bool attempt = true;
        // After failuresToReport failures in a row only one frame in that many is tried. Were it
        // 3, two frames would be skipped and the third tried; a success ends the skipping.
        if (predictFailures_ >= failuresToReport) {
            ++framesSinceTry_;
            if (framesSinceTry_ < failuresToReport) {
                attempt = false;
            } else {
                framesSinceTry_ = 0;
            }
        }
        if (attempt) {
            try {
                // Has to precede predict_, since it fills the input from this frame and from the
                // mask the previous prediction left.
                renderer.pack(*frame, *model->mask(), *model->input(), g);
                const double ms = predict_(*model);
                lastSource_ = frame;
                lastModel_ = model;
                hasMask_ = true;
                predictFailures_ = 0;
                noteTime(ms, model);
            } catch (const std::exception& e) {
                hasMask_ = false;
                ++predictFailures_;
                // Tests for equality, so a run of failures is logged and reported once, not again
                // on each later try.
                if (predictFailures_ == failuresToReport) {
                    timingLog().error("{} failed {} predictions in a row: {}",
                                      rawValue(model->kind()), failuresToReport, e.what());
                    BackgroundReport r;
                    r.model = std::string(rawValue(model->kind()));
                    r.state = BackgroundReport::State::failed;
                    {
                        std::lock_guard lock(lock_);
                        r.fallback = fallback_;
                    }
                    r.loadError = "predict";
                    report(r);
                }
            }
        }
    }

    PixelBufferRef picture;
    if (model && hasMask_) {
        g.mode = 1;
        if (setting.mode() == BackgroundMode::image) {
            picture = fittedPicture(setting, width, height);
            // Until the picture is decoded and fitted, or if that fails, mode 1 blurs the room
            // instead.
            if (picture) {
                g.mode = 2;
            }
        }
    } else {
        // While the model loads (or after it failed) the whole frame is blurred at full strength.
        g = geometry(width, height, 1.0);
        g.mode = 0;
    }
    // Set last because the fallback above builds a new geometry, whose style is 0. The setting's
    // values must match the numbering in Geometry.
    g.style = static_cast<std::int32_t>(setting.blur());

    PixelBufferRef output = outputs_.makeBuffer(width, height);
    // In mode 0 there may be no model at all, so its mask is not touched.
    renderer.composite(*frame, g.mode == 0 ? nullptr : model->mask().get(), picture.get(), *output,
                       g, columns);
    return output;
}

PixelBufferRef BackgroundStage::fittedPicture(const BackgroundSetting& setting, int width,
                                              int height) {
    std::lock_guard lock(lock_);
    if (!picture_ || picture_->name != setting.image().value_or("")) {
        return nullptr;
    }
    // One fitted copy is kept, for one name and size; a change of either fits the picture anew.
    if (fitted_ && fitted_->name == picture_->name && fitted_->width == width &&
        fitted_->height == height) {
        return fitted_->buffer;
    }
    PixelBufferRef buffer = PixelBuffer::create(width, height);
    if (!buffer || !BackgroundPicture::fit(*picture_->image, *buffer, resampler_)) {
        return nullptr;
    }
    fitted_ = Fitted{picture_->name, width, height, buffer};
    return buffer;
}

void BackgroundStage::noteTime(double ms, const std::shared_ptr<BackgroundModel>& model) {
    // Stamped again after the prediction, so that a slow one does not add to the gap reset sees.
    lastFrameAt_ = clock_.now();
    // A different load time marks a newly loaded model, and the counts start over for it.
    if (predictions_ == 0 || model->loadMilliseconds() != lastLoadMs_) {
        loadedAt_ = clock_.uptime();
        lastLoadMs_ = model->loadMilliseconds();
        predictions_ = 0;
        recent_.clear();
    }
    ++predictions_;
    recent_.push_back(ms);
    // Sorted, the list gives the median from its middle and the maximum from its end. The fixed
    // index needs timingLogEvery to be at least 16.
    if (static_cast<int>(recent_.size()) == timingLogEvery) {
        std::sort(recent_.begin(), recent_.end());
        const double seconds = std::chrono::duration<double>(clock_.uptime() - loadedAt_).count();
        timingLog().info("{} predictions {} at {:.1f} s: p50 {:.1f} ms, max {:.1f} ms",
                         rawValue(model->kind()), predictions_, seconds, recent_[15],
                         recent_.back());
        recent_.clear();
    }

    // Decisions are taken under lock_ and carried out after its release, as report takes the lock
    // itself.
    bool fellBack = false;
    bool first = false;
    bool cleared = false;
    int startCount = 0;
    std::optional<double> p50, p95;
    {
        std::lock_guard lock(lock_);
        const bool over = budget_.note(ms);
        const bool isRun3 = model->kind() == BackgroundModelKind::run3;
        // The model may have been replaced during the prediction, and its slowness must then not
        // trigger another load. Setting loading_ under the same lock claims the load before
        // prepare or reset can start one.
        if (over && isRun3 && model_ == model && !loading_) {
            first = !callFellBack_;
            fallback_ = "slow";
            loading_ = true;
            callFellBack_ = true;
            fellBack = true;
        }
        // A full window without a strike is recorded as good, once per call because of callHeld_,
        // and not after a fallback.
        if (!fellBack && isRun3 && budget_.windows >= 1 && budget_.strikes == 0 && !callFellBack_ &&
            !callHeld_) {
            callHeld_ = true;
            cleared = true;
        }
        startCount = callStartCount_;
        p50 = budget_.p50;
        p95 = budget_.p95;
    }
    if (fellBack) {
        if (first) {
            // At most one strike per call. The count from the call's start goes along because the
            // same call may already have recorded a good window.
            strikes_.record(true, startCount);
        }
        timingLog().info(
            "run3 over budget for {} windows (p50 {} ms, p95 {} ms): B0 for this call.",
            BackgroundBudget::strikesToFail, p50.value_or(-1), p95.value_or(-1));
        // The state is ready, not warming, because run3 keeps drawing until load puts B0 in its
        // place.
        BackgroundReport r;
        r.model = std::string(rawValue(BackgroundModelKind::run3));
        r.state = BackgroundReport::State::ready;
        r.p50Ms = p50;
        r.p95Ms = p95;
        r.fallback = "slow";
        report(r);
        loadQueue_.async([this] { load(BackgroundModelKind::b0); });
        return;
    }
    if (cleared) {
        strikes_.record(false);
    }
    sendReport(false);
}

void BackgroundStage::reset() {
    const auto now = clock_.now();
    // No frame yet, or a long enough gap, means a new call; a shorter break, such as a stream
    // restart, keeps the call's fallback and strike flags.
    const bool newCall = !lastFrameAt_ || now - *lastFrameAt_ >= newCallAfter;
    const int count = newCall ? strikes_.count() : 0;
    bool restore = false;
    std::shared_ptr<BackgroundModel> model;
    {
        std::lock_guard lock(lock_);
        budget_ = BackgroundBudget{};
        if (newCall) {
            callFellBack_ = false;
            callHeld_ = false;
            callStartCount_ = count;
            if (model_) {
                // Goes back to run3 only if slowness put B0 there, not a failed load, and while
                // strikes remain below the limit. B0 draws until run3 is loaded.
                restore = model_->kind() == BackgroundModelKind::b0 && fallback_ == "slow" &&
                          !loading_ && wanted_ && count < BackgroundStrikes::limit;
                if (restore) {
                    loading_ = true;
                }
            }
        }
        model = model_;
    }
    if (model) {
        // The next frame starts without the previous person's shape as its hint.
        model->forgetMask();
    }
    // Forgetting these makes even the same frame object predict again, and the failure count
    // starts afresh.
    lastSource_.reset();
    lastModel_.reset();
    hasMask_ = false;
    predictFailures_ = 0;
    framesSinceTry_ = 0;
    if (restore) {
        loadQueue_.async([this] { load(BackgroundModelKind::run3); });
    }
    // Every stream start resets the stage: only one that had predicted since its load has
    // something to tell.
    const platform::LogLevel level = predictions_ > 0 ? platform::LogLevel::info : platform::LogLevel::debug;
    // Asked first so that the message is not formatted for nothing.
    if (platform::Log::enabled(level)) {
        timingLog().write(level, fmt::format("Reset ({}), {} predictions since the load.",
                                             newCall ? "new call" : "same call", predictions_));
    }
}

// Reports

void BackgroundStage::sendReport(bool force) {
    std::optional<BackgroundReport> r;
    {
        std::lock_guard lock(lock_);
        if (!model_ || !wanted_) {
            return;
        }
        ++framesSinceReport_;
        // noteTime calls this after each prediction, so timings go out every framesPerReport of
        // them; loads and operation counts force a report at once.
        if (!force && framesSinceReport_ < framesPerReport) {
            return;
        }
        framesSinceReport_ = 0;
        BackgroundReport ready;
        ready.model = std::string(rawValue(model_->kind()));
        ready.state = BackgroundReport::State::ready;
        ready.loadMs = static_cast<std::int64_t>(std::llround(model_->loadMilliseconds()));
        ready.p50Ms = budget_.p50;
        ready.p95Ms = budget_.p95;
        // The counts stay unset until placement has been worked out for this model.
        if (placement_) {
            ready.neuralEngineOps = placement_->neuralEngine;
            ready.otherOps = placement_->other;
        }
        ready.fallback = fallback_;
        ready.loadError = loadError_;
        r = ready;
    }
    report(r);
}

void BackgroundStage::report(const std::optional<BackgroundReport>& r) {
    ReportCallback callback;
    {
        std::lock_guard lock(lock_);
        // Comparing and storing under one lock keeps two threads from both sending the same
        // report.
        if (lastReport_ == r) {
            return;
        }
        lastReport_ = r;
        callback = onReport_;
    }
    // Called on a copy with lock_ released, so the callback may call back into the stage or be
    // replaced meanwhile.
    if (callback) {
        callback(r);
    }
}

}  // namespace dorediz::core
