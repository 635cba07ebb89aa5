#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/ThreadChoice.h"

namespace dorediz::ml {

// Runs a float32 TFLite model on the CPU: the operators of the person-segmentation models
// (convolutions, depthwise and transposed convolutions, pooling, mean, bilinear resize,
// elementwise arithmetic and activations) with fp16 weights. Loading reads and checks the
// whole file, folds constant dequantisation, fuses activations into the operator before
// them, packs weights and plans tensor memory; invoke() then allocates nothing.
//
// Not thread-safe: one thread uses an interpreter at a time. Loading throws ModelError.
class Interpreter {
  public:
    struct Options {
        // Threads a prediction may use, the calling thread included; 0 means one per core.
        std::size_t threads = 1;
    };

    // Largest model file accepted, tensor memory a model may plan, and multiply-adds one
    // prediction may take: limits for files that come from outside.
    static constexpr std::uintmax_t maxFileBytes = 64u << 20;
    static constexpr std::size_t maxArenaFloats = std::size_t{1} << 26;
    static constexpr double maxWork = 1e10;

    explicit Interpreter(std::vector<std::uint8_t> file, Options options);
    explicit Interpreter(std::vector<std::uint8_t> file)
        : Interpreter(std::move(file), Options{}) {}
    static std::unique_ptr<Interpreter> load(const std::filesystem::path& path, Options options);
    // The bytes of a model file: a regular file of at most maxFileBytes. Throws ModelError.
    static std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    std::size_t inputCount() const;
    std::size_t outputCount() const;
    // Shape as the file declares it, e.g. {1, 256, 256, 3}.
    const std::vector<int>& inputShape(std::size_t index) const;
    const std::vector<int>& outputShape(std::size_t index) const;
    // NHWC float storage of an input or output, valid for the interpreter's life.
    std::span<float> input(std::size_t index);
    std::span<const float> output(std::size_t index) const;

    void invoke();
    // A prediction with the caller's own work before and after it (filling the input, reading
    // the output) on the same threads, kept awake from the first to the last: `before` and
    // `after` may call parallelFor. Either may be empty.
    void invoke(const std::function<void()>& before, const std::function<void()>& after);
    // Runs fn(part, begin, end) over [0, count) cut into `parts` contiguous ranges on the
    // threads predictions use now: for the caller's own work around a prediction (filling the
    // input, reading the output). Parts run at the same time, so each needs its own scratch.
    void parallelFor(std::size_t count, std::size_t parts,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& fn);

    // Operators in the model file, and the steps left after folding and fusing.
    std::size_t operatorCount() const;
    std::size_t stepCount() const;
    // Threads predictions use now; at most the count the interpreter was made with. May be
    // asked from another thread while a prediction runs.
    std::size_t threadCount() const;
    std::size_t maxThreadCount() const;
    void setThreadCount(std::size_t threads);
    // Times predictions at thread counts from 1 to the most (1, 2, 3, 4, then every doubling,
    // and the most), taking turns so that a change in the machine's load touches every count
    // alike: `rounds` each after one to warm up, fewer when the whole takes longer than about
    // a quarter of a second. Keeps the count chooseThreadCount picks from the medians, and
    // returns the medians. Inputs keep their values; outputs are overwritten.
    //
    // With keepChoosing, invoke() goes on measuring: every 16th prediction runs on one thread
    // fewer or one more, in turn, and the count is chosen again from each count's last few
    // times (threadCount() tells the current choice). setThreadCount() ends it.
    // `before` and `after` are timed with each prediction, as invoke() runs them.
    std::vector<ThreadTiming> chooseThreads(int rounds = 5, bool keepChoosing = false,
                                            const std::function<void()>& before = nullptr,
                                            const std::function<void()>& after = nullptr);
    const std::string& description() const;
    // Name of the kernel set in use ("avx2" or "generic").
    const char* kernelName() const;

    // For tests: run with the baseline kernels even where faster ones exist.
    void useGenericKernels();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::ml
