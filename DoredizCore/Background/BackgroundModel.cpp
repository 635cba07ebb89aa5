#include "DoredizCore/Background/BackgroundModel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "DoredizCore/Imaging/CaptureError.h"
#include "platform/ml/Half.h"
#include "platform/ml/Interpreter.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/TfliteModel.h"
#include "platform/system/ExitJoinedThreads.h"
#include "platform/system/Folders.h"

namespace dorediz::core {

namespace {

using Steady = std::chrono::steady_clock;

double millisecondsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Each model file is read and planned on a thread of its own, so a caller can stop waiting
// for a load that hangs (a file on a stalled network share, a path replaced by a pipe), and a
// load that hangs never holds up the loads after it. An abandoned thread ends with its load;
// the process joins it at exit (its load touches no static exit destroys).
struct LoadState {
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<ml::Interpreter> model;
    std::exception_ptr error;
    bool done = false;
    bool expired = false;
    bool abandoned = false;
};

using Tap = BackgroundModel::Tap;

// Four floats; each lane rounds as the scalar operation would (no fused multiply-add here).
typedef float Lanes __attribute__((vector_size(16)));

Lanes splat(float f) {
    return Lanes{f, f, f, f};
}

// As std::clamp(v, 0, 1) per lane: not-a-number stays.
Lanes clamp01(Lanes v) {
    const Lanes zero{}, one = splat(1.0f);
    v = v < zero ? zero : v;
    return one < v ? one : v;
}

// Four bilinear samples, clamped to 0…1: between rows `a` and `b` (weight `rowT` toward `b`),
// at the columns of taps c[0] to c[3], each as the one-at-a-time sample rounds.
Lanes bilinear4(const float* a, const float* b, const Tap* c, Lanes rowT) {
    const Lanes a0{a[c[0].lo], a[c[1].lo], a[c[2].lo], a[c[3].lo]},
        a1{a[c[0].hi], a[c[1].hi], a[c[2].hi], a[c[3].hi]};
    const Lanes b0{b[c[0].lo], b[c[1].lo], b[c[2].lo], b[c[3].lo]},
        b1{b[c[0].hi], b[c[1].hi], b[c[2].hi], b[c[3].hi]};
    const Lanes t{c[0].t, c[1].t, c[2].t, c[3].t};
    const Lanes top = a0 + (a1 - a0) * t;
    const Lanes bottom = b0 + (b1 - b0) * t;
    return clamp01(top + (bottom - top) * rowT);
}

// Sampling `out` cells from `in` cells with pixel centres aligned; a 2:1 reduction averages
// pixel pairs exactly.
Tap tapOf(int o, int in, int out) {
    const float v =
        (static_cast<float>(o) + 0.5f) * static_cast<float>(in) / static_cast<float>(out) - 0.5f;
    const float clamped = std::clamp(v, 0.0f, static_cast<float>(in - 1));
    const int lo = static_cast<int>(clamped);
    const int hi = std::min(lo + 1, in - 1);
    return Tap{lo, hi, clamped - static_cast<float>(lo)};
}

}  // namespace

void ModelLoadAbandon::abandon() {
    std::map<std::uint64_t, std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        waiting.swap(waiting_);
    }
    for (auto& [id, wake] : waiting) {
        wake();
    }
}

bool ModelLoadAbandon::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

std::uint64_t ModelLoadAbandon::watch(std::function<void()> wake) {
    {
        std::lock_guard lock(mutex_);
        if (!abandoned_) {
            waiting_.emplace(nextId_, std::move(wake));
            return nextId_++;
        }
    }
    wake();
    return 0;
}

void ModelLoadAbandon::forget(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
}

std::optional<std::filesystem::path> BackgroundModel::bundledURL(
    BackgroundModelKind kind, const std::filesystem::path& resources) {
    const std::filesystem::path url =
        resources / "models" / fmt::format("{}.{}", resourceName(kind), fileExtension);
    std::error_code ec;
    if (std::filesystem::is_regular_file(url, ec)) {
        return url;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> BackgroundModel::bundledURL(BackgroundModelKind kind) {
    return bundledURL(kind, platform::Folders::resources());
}

BackgroundModel::BackgroundModel(BackgroundModelKind kind, const std::filesystem::path& url,
                                 ComputeUnits computeUnits)
    : BackgroundModel(kind, url, ModelConfiguration{computeUnits}) {}

BackgroundModel::BackgroundModel(BackgroundModelKind kind, const std::filesystem::path& url,
                                 const ModelConfiguration& configuration)
    : kind_(kind) {
    const auto start = Steady::now();
    model_ = loadModel(url, configuration);
    if (model_->inputCount() != 1 || model_->outputCount() != 1) {
        throw ml::ModelError(fmt::format("{} is not a segmentation model: {} inputs, {} outputs",
                                         url.filename().string(), model_->inputCount(),
                                         model_->outputCount()));
    }
    const std::vector<int>& in = model_->inputShape(0);
    const std::vector<int>& out = model_->outputShape(0);
    if (in.size() != 4 || in[0] != 1 || in[3] != 3 || out != std::vector<int>{1, in[1], in[2], 1}) {
        throw ml::ModelError(fmt::format("{} is not a segmentation model: it maps [{}] to [{}]",
                                         url.filename().string(), fmt::join(in, ", "),
                                         fmt::join(out, ", ")));
    }
    modelHeight_ = in[1];
    modelWidth_ = in[2];
    input_ = makeHalfBuffer(width, inputShape[1] * height);
    mask_ = makeHalfBuffer(width, height);
    std::memset(mask_->data(), 0, mask_->byteCount());
    rowA_.resize(width * adapterParts);
    rowB_.resize(width * adapterParts);
    // The 512 × 288 planes cover the model's whole input, stretched when its aspect differs,
    // as the models' own pipeline feeds them: a black border would shrink the person and
    // show the model margins it never saw in training.
    for (int x = 0; x < modelWidth_; ++x) {
        inputColumns_.push_back(tapOf(x, width, modelWidth_));
    }
    for (int y = 0; y < modelHeight_; ++y) {
        inputRows_.push_back(tapOf(y, height, modelHeight_));
    }
    for (int x = 0; x < width; ++x) {
        maskColumns_.push_back(tapOf(x, modelWidth_, width));
    }
    for (int y = 0; y < height; ++y) {
        maskRows_.push_back(tapOf(y, modelHeight_, height));
    }
    loadMilliseconds_ = millisecondsSince(start);
}

BackgroundModel::~BackgroundModel() = default;

std::unique_ptr<ml::Interpreter> BackgroundModel::loadModel(
    const std::filesystem::path& url, const ModelConfiguration& configuration) {
    if (configuration.abandon && configuration.abandon->abandoned()) {
        throw ml::ModelError(fmt::format("loading {} was abandoned", url.filename().string()));
    }
    auto state = std::make_shared<LoadState>();
    platform::Clock& clock = configuration.clock ? *configuration.clock : platform::Clock::system();
    const ml::Interpreter::Options options{configuration.threads};
    auto work = [state, url, options] {
        std::unique_ptr<ml::Interpreter> model;
        std::exception_ptr error;
        try {
            model = ml::Interpreter::load(url, options);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(state->mutex);
        state->model = std::move(model);
        state->error = error;
        state->done = true;
        state->changed.notify_all();
    };
    try {
        platform::ExitJoinedThreads::shared().start(std::move(work));
    } catch (const std::system_error& error) {
        throw ml::ModelError(std::string("model loading cannot start: ") + error.what());
    }
    const platform::Clock::TimerId timer = clock.scheduleAfter(configuration.loadDeadline, [state] {
        std::lock_guard lock(state->mutex);
        state->expired = true;
        state->changed.notify_all();
    });
    std::uint64_t watch = 0;
    if (configuration.abandon) {
        watch = configuration.abandon->watch([state] {
            std::lock_guard lock(state->mutex);
            state->abandoned = true;
            state->changed.notify_all();
        });
    }
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->done || state->expired || state->abandoned; });
    const bool done = state->done;
    const bool abandoned = state->abandoned;
    lock.unlock();
    clock.cancel(timer);
    if (configuration.abandon) {
        configuration.abandon->forget(watch);
    }
    if (!done && abandoned) {
        throw ml::ModelError(fmt::format("loading {} was abandoned", url.filename().string()));
    }
    if (!done) {
        // The load goes on to its end on its own thread and its result is dropped there.
        throw ml::ModelError(fmt::format(
            "loading {} took longer than {} ms", url.filename().string(),
            std::chrono::duration_cast<std::chrono::milliseconds>(configuration.loadDeadline)
                .count()));
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    return std::move(state->model);
}

HalfBufferRef BackgroundModel::makeHalfBuffer(int width, int height) {
    if (width < 1 || height < 1 || width > HalfBuffer::maxDimension ||
        height > HalfBuffer::maxDimension) {
        throw CaptureError::pixelBufferAllocationFailed(EINVAL);
    }
    HalfBufferRef buffer = HalfBuffer::create(width, height);
    if (!buffer) {
        throw CaptureError::pixelBufferAllocationFailed(ENOMEM);
    }
    return buffer;
}

void BackgroundModel::fillModelInput() {
    model_->parallelFor(static_cast<std::size_t>(modelHeight_), adapterParts,
                        [this](std::size_t part, std::size_t y0, std::size_t y1) {
                            fillModelRows(static_cast<int>(y0), static_cast<int>(y1),
                                          rowA_.data() + part * width, rowB_.data() + part * width);
                        });
}

void BackgroundModel::fillModelRows(int y0, int y1, float* rowA, float* rowB) {
    const std::span<float> in = model_->input(0);
    for (int y = y0; y < y1; ++y) {
        const Tap& ty = inputRows_[y];
        const Lanes rowT = splat(ty.t);
        float* dst = in.data() + static_cast<std::size_t>(y) * modelWidth_ * 3;
        for (int plane = 0; plane < 3; ++plane) {
            ml::halfToFloat(input_->row(plane * height + ty.lo), rowA, width);
            ml::halfToFloat(input_->row(plane * height + ty.hi), rowB, width);
            // Four model pixels at a time; the samples are picked one by one.
            int x = 0;
            for (; x + 4 <= modelWidth_; x += 4) {
                const Lanes v = bilinear4(rowA, rowB, inputColumns_.data() + x, rowT);
                for (int k = 0; k < 4; ++k) {
                    dst[static_cast<std::size_t>(x + k) * 3 + plane] = v[k];
                }
            }
            for (; x < modelWidth_; ++x) {
                const Tap& tx = inputColumns_[x];
                const float top = rowA[tx.lo] + (rowA[tx.hi] - rowA[tx.lo]) * tx.t;
                const float bottom = rowB[tx.lo] + (rowB[tx.hi] - rowB[tx.lo]) * tx.t;
                dst[static_cast<std::size_t>(x) * 3 + plane] =
                    std::clamp(top + (bottom - top) * ty.t, 0.0f, 1.0f);
            }
        }
    }
}

void BackgroundModel::writeMask() {
    model_->parallelFor(static_cast<std::size_t>(height), adapterParts,
                        [this](std::size_t part, std::size_t y0, std::size_t y1) {
                            writeMaskRows(static_cast<int>(y0), static_cast<int>(y1),
                                          rowA_.data() + part * width, rowB_.data() + part * width);
                        });
    hasPrevious_ = true;
}

void BackgroundModel::writeMaskRows(int y0, int y1, float* rowA, float* rowB) {
    const float* out = model_->output(0).data();
    static_assert(width % 4 == 0);
    const Lanes weight = splat(hintWeight);
    const Lanes one = splat(1.0f), two = splat(2.0f);
    for (int y = y0; y < y1; ++y) {
        const Tap& ty = maskRows_[y];
        const Lanes rowT = splat(ty.t);
        const float* r0 = out + static_cast<std::size_t>(ty.lo) * modelWidth_;
        const float* r1 = out + static_cast<std::size_t>(ty.hi) * modelWidth_;
        // The hint plane holds the previous mask.
        ml::halfToFloat(input_->row(3 * height + y), rowA, width);
        // Four mask pixels at a time, the same arithmetic per pixel as one at a time.
        for (int x = 0; x < width; x += 4) {
            const Lanes p = bilinear4(r0, r1, maskColumns_.data() + x, rowT);
            Lanes value = p;
            if (hasPrevious_) {
                // Sure pixels (near 0 or 1) keep the new value; unsure ones lean on the hint.
                const Lanes sure = (two * p - one) * (two * p - one);
                Lanes hint;
                std::memcpy(&hint, rowA + x, sizeof hint);
                value = p + (clamp01(hint) - p) * weight * (one - sure);
            }
            std::memcpy(rowB + x, &value, sizeof value);
        }
        ml::floatToHalf(rowB, mask_->row(y), width);
    }
}

void BackgroundModel::forgetMask() {
    std::memset(mask_->data(), 0, mask_->byteCount());
    hasPrevious_ = false;
}

double BackgroundModel::predict() {
    const auto start = Steady::now();
    model_->invoke([this] { fillModelInput(); }, [this] { writeMask(); });
    return millisecondsSince(start);
}

std::vector<ml::ThreadTiming> BackgroundModel::chooseThreads() {
    // Timed as predict() runs, the input and the mask included; the mask is left as it was
    // loaded (zeros, no previous one), and the model's own input is refilled by every prediction.
    const bool hadPrevious = hasPrevious_;
    std::vector<std::uint16_t> mask(mask_->byteCount() / 2);
    std::memcpy(mask.data(), mask_->data(), mask_->byteCount());
    auto timings =
        model_->chooseThreads(5, true, [this] { fillModelInput(); }, [this] { writeMask(); });
    std::memcpy(mask_->data(), mask.data(), mask_->byteCount());
    hasPrevious_ = hadPrevious;
    return timings;
}

std::string BackgroundModel::loadError(const std::exception&) {
    return "other";
}

std::optional<OperationCounts> BackgroundModel::placement(const std::filesystem::path& url,
                                                          ComputeUnits) {
    try {
        const std::vector<std::uint8_t> file = ml::Interpreter::readFile(url);
        const ml::TfliteModel model = ml::TfliteModel::parse(file);
        // Every operation runs on the CPU here.
        return OperationCounts{0, static_cast<int>(model.operators.size())};
    } catch (const ml::ModelError&) {
        return std::nullopt;
    }
}

}  // namespace dorediz::core
