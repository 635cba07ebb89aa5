#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Background/BackgroundModelKind.h"
#include "DoredizCore/Background/HalfBuffer.h"
#include "platform/ml/ThreadChoice.h"
#include "platform/system/Clock.h"

namespace dorediz::ml {
class Interpreter;
}

namespace dorediz::core {

// Where a model may run. Every choice runs on the CPU here; the value is kept so callers say
// what they want the same way everywhere.
enum class ComputeUnits { cpuOnly, cpuAndNeuralEngine, cpuAndGPU, all };

// Lets the owner of loads stop waiting for them as it goes (a stage destroyed as the process
// quits): a load that waits when abandon() is called, or starts after, fails at once with
// ml::ModelError; a read that hangs goes on on its own thread, which exit does not wait for
// long (platform::ExitJoinedThreads).
class ModelLoadAbandon {
  public:
    void abandon();
    bool abandoned() const;

  private:
    friend class BackgroundModel;
    // Runs `wake` on abandon(), or now when abandoned already; forget(id) drops it.
    std::uint64_t watch(std::function<void()> wake);
    void forget(std::uint64_t id);

    mutable std::mutex mutex_;
    bool abandoned_ = false;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::function<void()>> waiting_;
};

struct ModelConfiguration {
    ComputeUnits computeUnits = ComputeUnits::cpuAndNeuralEngine;
    // Threads one prediction may use, the calling thread included; 0: one per core.
    std::size_t threads = 4;
    // A load that has not finished by then fails, so a hung file never stalls the caller.
    platform::Clock::Duration loadDeadline = std::chrono::seconds(20);
    platform::Clock* clock = nullptr;  // Clock::system() when none
    ModelLoadAbandon* abandon = nullptr;  // none: waited for until the deadline
};

// Operations of a model by the device they run on.
struct OperationCounts {
    int neuralEngine = 0;
    int other = 0;
    friend bool operator==(const OperationCounts&, const OperationCounts&) = default;
};

// One loaded person-segmentation model with its input and mask buffers.
//
// The input is 512 × 1152 half floats: four planes of 512 × 288 (red, green, blue, each 0…1,
// then the hint: the previous mask). The mask is 512 × 288 half floats, 1 on the person, and
// starts all zeros. predict() scales the planes to the model's own input size (stretched to
// cover it, as the models are meant to be fed), runs it, scales its mask back to 512 × 288
// and blends it with the hint where the model is unsure, so the mask holds steady from frame
// to frame.
//
// One instance per stage, used on one frame thread at a time.
class BackgroundModel {
  public:
    static constexpr int width = 512;
    static constexpr int height = 288;
    static constexpr std::string_view fileExtension = "tflite";
    // How far an unsure pixel moves towards the previous mask.
    static constexpr float hintWeight = 0.8f;

    // The kind's model file in `resources` ("models/<resource name>.tflite"), when it exists.
    static std::optional<std::filesystem::path> bundledURL(BackgroundModelKind kind,
                                                           const std::filesystem::path& resources);
    static std::optional<std::filesystem::path> bundledURL(BackgroundModelKind kind);

    // Loads the model and creates its buffers. Throws ml::ModelError for a file that cannot
    // be loaded in time or is not a segmentation model, CaptureError for buffers.
    BackgroundModel(BackgroundModelKind kind, const std::filesystem::path& url,
                    ComputeUnits computeUnits);
    BackgroundModel(BackgroundModelKind kind, const std::filesystem::path& url,
                    const ModelConfiguration& configuration);
    ~BackgroundModel();
    BackgroundModel(const BackgroundModel&) = delete;
    BackgroundModel& operator=(const BackgroundModel&) = delete;

    // Loads a model file on the model-load thread and waits for it until the configuration's
    // deadline. Throws ml::ModelError.
    static std::unique_ptr<ml::Interpreter> loadModel(const std::filesystem::path& url,
                                                      const ModelConfiguration& configuration);
    // A zeroed half-float buffer; throws CaptureError::pixelBufferAllocationFailed (EINVAL for
    // a bad size, ENOMEM when memory is short).
    static HalfBufferRef makeHalfBuffer(int width, int height);

    // Runs the model on the current input and writes the mask in place; the time it took in
    // milliseconds. The first prediction (and the first after forgetMask) has no previous mask
    // and takes the model's own values; later ones lean on the hint plane.
    double predict();
    // A new start (a new call): the mask goes to zeros and the next prediction ignores the hint.
    void forgetMask();
    // Times a few predictions at each thread count up to the configured most and keeps the
    // count they favour (ml::chooseThreadCount); returns the timings. The mask and the input
    // are left as they were. Takes a few hundred milliseconds at most.
    // Predictions then go on choosing (ml::Interpreter::chooseThreads), so a machine that
    // gets busier during a call moves the model to fewer threads.
    std::vector<ml::ThreadTiming> chooseThreads();

    // The word the background report records for a failed load.
    static std::string loadError(const std::exception& error);

    // Operation counts of a model file by device, or none when it cannot be read.
    static std::optional<OperationCounts> placement(const std::filesystem::path& url,
                                                    ComputeUnits computeUnits);

    BackgroundModelKind kind() const { return kind_; }
    double loadMilliseconds() const { return loadMilliseconds_; }
    const HalfBufferRef& input() const { return input_; }
    const HalfBufferRef& mask() const { return mask_; }
    // The buffers as arrays: [1, 4, 288, 512] and [1, 1, 288, 512].
    static constexpr std::array<int, 4> inputShape{1, 4, height, width};
    static constexpr std::array<int, 4> maskShape{1, 1, height, width};
    ml::Interpreter& model() { return *model_; }

    // A sample position along one axis: the two neighbours and the weight of the second.
    struct Tap {
        int lo = 0, hi = 0;
        float t = 0;
    };

  private:
    // Both run in parts on the model's threads; rows [y0, y1) with the part's scratch rows.
    void fillModelInput();
    void writeMask();
    void fillModelRows(int y0, int y1, float* rowA, float* rowB);
    void writeMaskRows(int y0, int y1, float* rowA, float* rowB);
    // Parts of the work around a prediction, each with two scratch rows of `width` floats.
    static constexpr std::size_t adapterParts = 8;

    BackgroundModelKind kind_;
    double loadMilliseconds_ = 0;
    HalfBufferRef input_;
    HalfBufferRef mask_;
    bool hasPrevious_ = false;
    std::unique_ptr<ml::Interpreter> model_;
    int modelWidth_ = 0;
    int modelHeight_ = 0;
    std::vector<Tap> inputColumns_, inputRows_;  // model input → 512 × 288 planes
    std::vector<Tap> maskColumns_, maskRows_;    // mask → model output
    std::vector<float> rowA_, rowB_;
};

}  // namespace dorediz::core
