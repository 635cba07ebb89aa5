/*
 * Runs a TFLite model on the CPU. The constructor parses the file and has Impl::plan() check every
 * operator, turn the ones that compute something into Steps, fuse activations into the steps
 * before them and assign tensors to shared buffers. invoke() then runs the steps in order, and
 * run() hands each one to a kernel, split over a worker pool where that pays. The thread count is
 * either fixed by setThreadCount() or measured by chooseThreads(), which can leave several pools
 * in place so that predictAndChoose() keeps adjusting the choice. The caller fills input() before
 * invoke() and reads output() after it.
 */
#include "platform/ml/Interpreter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ml/Half.h"
#include "platform/ml/Kernels.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/TfliteModel.h"
#include "platform/system/WorkerPool.h"

namespace dorediz::ml {

namespace {

using kernels::Shape;
using kernels::Window;

// Names the kernel a step runs, which is finer than the operator kind: a conv2d becomes pointwise
// or conv, and a mul becomes mulChannels or broadcast, depending on the shapes.
enum class Mode {
    pointwise,
    conv,
    depthwise,
    depthwiseAny,
    add,
    mulChannels,
    broadcast,
    activation,
    mean,
    averagePool,
    resize,
    transposeConv,
};

// Everything run() needs for one operator, worked out and checked in advance, so that a prediction
// does no validation. in0, in1 and out are tensor numbers, and -1 means there is none. Filters and
// biases are held in the step itself.
struct Step {
    Mode mode = Mode::activation;
    OpKind kind = OpKind::add;
    std::size_t op = 0;  // index of the operator in the file, for messages
    Activation act = Activation::none;
    int in0 = -1;
    int in1 = -1;
    int out = -1;
    Shape is, os;
    Window win;
    int multiplier = 1;
    bool alignCorners = false;
    bool halfPixelCenters = false;
    // Shapes of an add or mul filled up to four dimensions; other kinds of step leave them zero.
    std::array<int, 4> aShape{}, bShape{}, oShape{};
    std::vector<float> weights;
    std::vector<float> bias;
    double work = 0;         // multiply-adds, to bound a model's cost
    double nanoseconds = 0;  // rough time on one thread, to decide whether to split it
};

// Rough nanoseconds per unit of work of each kind of step with the vector kernels, measured
// on the segmentation models: a multiply-add of a matrix product is far cheaper than one of a
// depthwise window, and elementwise steps are bound by memory.
double nanosecondsPerWork(const Step& s) {
    // Multiplied by a step's work, this gives the time split() goes by: a pointwise step of
    // 1,000,000 multiply-adds is put at 30,000 ns, enough for at most ten chunks of 3000 ns.
    switch (s.mode) {
        case Mode::pointwise:
            return 0.03;
        case Mode::conv:
        case Mode::resize:
            return 0.1;
        case Mode::depthwise:
        case Mode::add:
        case Mode::mulChannels:
            return 0.2;
        case Mode::activation:
            return s.act == Activation::logistic ? 0.5 : 0.1;
        case Mode::transposeConv:
        case Mode::averagePool:
        case Mode::mean:
        case Mode::depthwiseAny:
        case Mode::broadcast:
            return 0.4;
    }
    return 0.4;
}

// One tensor of the model, at the same index as in the file. A constant keeps its numbers here and
// has no slot; a tensor that fusing makes superfluous keeps slot -1 as well.
struct Value {
    std::vector<int> shape;
    TensorType type = TensorType::float32;
    std::vector<float> constant;     // float constants (fp16 ones converted)
    std::vector<std::int32_t> ints;  // int32 constants
    bool isConstant = false;
    bool ready = false;  // constant, graph input, or written by an earlier step
    int slot = -1;       // arena slot of a computed tensor
    std::size_t elements = 1;
};

[[noreturn]] void fail(std::size_t op, OpKind kind, const std::string& what) {
    throw ModelError(fmt::format("operator {} ({}): {}", op, opKindName(kind), what));
}

std::string shapeText(const std::vector<int>& s) {
    return fmt::format("[{}]", fmt::join(s, ", "));
}

// Output length along one axis. A kernel of 3 with dilation 2 covers 5 inputs. For 7 inputs,
// stride 2 and a kernel of 3, same padding gives 4 (7 / 2 rounded up) and valid padding gives (7 -
// 3) / 2 + 1 = 3. A kernel wider than the input gives 0 with valid padding.
int outputSize(int in, int k, int stride, int dilation, Padding padding) {
    const int effective = (k - 1) * dilation + 1;
    if (padding == Padding::same) {
        return (in + stride - 1) / stride;
    }
    return in >= effective ? (in - effective) / stride + 1 : 0;
}

// Padding before the first input along one axis. For 8 inputs, 4 outputs, kernel 3 and stride 2,
// the windows need 3 * 2 + 3 = 9 positions, so one is padding; halving rounds down, so the odd one
// goes after the input and this returns 0.
int padBefore(int in, int out, int k, int stride, int dilation, Padding padding) {
    if (padding == Padding::valid) {
        return 0;
    }
    const int effective = (k - 1) * dilation + 1;
    const int total = std::max((out - 1) * stride + effective - in, 0);
    return total / 2;
}

}  // namespace

struct Interpreter::Impl {
    std::vector<std::uint8_t> file;
    std::string description;
    std::size_t operatorCount = 0;
    // Indexed by tensor number. Sized once at the start of plan(), so references into it stay
    // valid while operators are planned.
    std::vector<Value> values;
    std::vector<Step> steps;
    std::vector<int> inputs, outputs;
    // Buffers shared by tensors whose lifetimes do not overlap. They are not resized after
    // allocate(), which keeps the spans from input() and output() valid from one prediction to the
    // next.
    std::vector<std::vector<float>> slots;
    const kernels::KernelSet* kernels = &kernels::bestKernels();
    std::size_t threads = 1;  // of the pool predictions use now
    // The count chosen, for threadCount() from another thread while a prediction runs.
    std::atomic<std::size_t> chosenThreads{1};
    // Upper limit for setThreadCount() and for the counts that chooseThreads() tries.
    std::size_t maxThreads = 1;
    // Does not own the pool: it points at fixedPool or at the pool of one of the candidates.
    platform::WorkerPool* pool = nullptr;  // none for one thread
    std::unique_ptr<platform::WorkerPool> fixedPool;

    // While the thread count keeps being chosen: every count tried, with its pool and the times
    // of its last predictions.
    struct Candidate {
        std::size_t threads = 1;
        std::unique_ptr<platform::WorkerPool> pool;
        // A ring of the latest times: samples keeps counting, so the sixth time replaces the
        // first.
        std::array<double, 5> recent{};
        std::size_t samples = 0;

        void record(double ms) { recent[samples++ % recent.size()] = ms; }
        // Sorts a copy of the filled part only, because the order in the ring decides which time
        // is replaced next. With four samples it takes the third smallest. Without samples it
        // returns 0, so callers look at `samples` first.
        double median() const {
            std::array<double, 5> sorted = recent;
            const std::size_t n = std::min(samples, sorted.size());
            std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n));
            return sorted[n / 2];
        }
    };
    std::vector<Candidate> candidates;
    // Stays on the preferred count even while a probe runs on a neighbouring one.
    std::size_t chosen = 0;  // index in candidates
    std::uint64_t predictions = 0;
    bool probeUp = false;

    // Switches pool and threads together, since split() sizes its chunks by one and hands them to
    // the other.
    void use(std::size_t candidate) {
        pool = candidates[candidate].pool.get();
        threads = candidates[candidate].threads;
    }
    using Around = std::function<void()>;
    void predictAndChoose(const Around& before, const Around& after);
    void runSteps(const Around& before = nullptr, const Around& after = nullptr);

    void plan(const TfliteModel& model);
    void planOperator(const TfliteModel& model, std::size_t index);
    void fuse();
    void allocate();

    // Steps read constants and computed tensors alike through this. The tensor must be a float
    // constant or have been given a slot.
    const float* data(int tensor) const {
        const Value& v = values[tensor];
        return v.isConstant ? v.constant.data() : slots[v.slot].data();
    }
    // Valid only for tensors with a slot; a constant has none, which is why plan() refuses
    // constant graph inputs.
    float* mutableData(int tensor) { return slots[values[tensor].slot].data(); }

    // Runs fn over [0, count) in contiguous chunks when the step takes long enough on one
    // thread that each chunk outweighs handing it out. Several chunks a thread: the pool gives
    // each thread the same share of every step (its data stays in that core's cache), and a
    // thread that finishes early takes chunks of a slower one, so one thread that runs late
    // (another process on its core) does not hold up the step. Chunks start at multiples of
    // `grain`: elementwise kernels take their last few elements one at a time, and the results
    // must not depend on the thread count.
    void split(std::size_t count, double nanoseconds,
               const std::function<void(std::size_t, std::size_t)>& fn, std::size_t grain = 1) {
        constexpr double minimumPartNs = 3000;
        constexpr std::size_t partsPerThread = 8;
        // Three limits apply: eight chunks a thread, one grain a chunk and 3000 ns a chunk. With 4
        // threads, 160 rows and 60,000 ns they allow 32, 160 and 20, so the step runs in 20 chunks
        // of 8 rows.
        std::size_t parts = std::min<std::size_t>(threads * partsPerThread, count / grain);
        parts = std::min<std::size_t>(parts, static_cast<std::size_t>(nanoseconds / minimumPartNs));
        if (parts <= 1 || !pool) {
            fn(0, count);
            return;
        }
        const std::size_t units = count / grain;
        const auto boundary = [&](std::size_t part) {
            // The last chunk also takes the remainder that fills no grain. 100 elements with grain
            // 8 make 12 units, and 4 parts then start at 0, 24, 48 and 72, the last one ending at
            // 100.
            return part == parts ? count : units * part / parts * grain;
        };
        pool->parallelFor(parts, [&](std::size_t part) {
            const std::size_t begin = boundary(part);
            const std::size_t end = boundary(part + 1);
            if (begin < end) {
                fn(begin, end);
            }
        });
    }

    void run(const Step& step);
};

// Turns the parsed model into runnable steps or throws ModelError. Constants and graph inputs are
// marked ready first, so that planOperator() can tell whether each tensor is written before it is
// read.
void Interpreter::Impl::plan(const TfliteModel& model) {
    operatorCount = model.operators.size();
    description = model.description;
    values.resize(model.tensors.size());
    for (std::size_t i = 0; i < model.tensors.size(); ++i) {
        const TensorInfo& t = model.tensors[i];
        Value& v = values[i];
        v.shape = t.shape;
        v.type = t.type;
        v.elements = t.elementCount();
        if (!t.isConstant()) {
            continue;
        }
        v.isConstant = v.ready = true;
        if (t.type == TensorType::int32) {
            v.ints.resize(v.elements);
            std::memcpy(v.ints.data(), t.data.data(), t.data.size());
        } else if (t.type == TensorType::float32) {
            v.constant.resize(v.elements);
            std::memcpy(v.constant.data(), t.data.data(), t.data.size());
        } else {
            // Half floats are widened once, here, so the kernels deal with 32-bit floats only.
            std::vector<std::uint16_t> halves(v.elements);
            std::memcpy(halves.data(), t.data.data(), t.data.size());
            v.constant.resize(v.elements);
            halfToFloat(halves.data(), v.constant.data(), v.elements);
        }
    }
    auto checkFloatIo = [&](int tensor, const char* what) {
        const Value& v = values[tensor];
        if (v.isConstant || v.type != TensorType::float32) {
            throw ModelError(fmt::format("the model's {} is not a float32 tensor", what));
        }
    };
    inputs = model.inputs;
    outputs = model.outputs;
    if (inputs.empty() || outputs.empty()) {
        throw ModelError("the model has no inputs or no outputs");
    }
    for (int t : inputs) {
        checkFloatIo(t, "input");
        // Naming one tensor as two inputs would make the caller's second input overwrite the
        // first.
        if (values[t].ready) {
            throw ModelError("the model names one input twice");
        }
        values[t].ready = true;
    }
    for (std::size_t i = 0; i < model.operators.size(); ++i) {
        planOperator(model, i);
    }
    for (int t : outputs) {
        checkFloatIo(t, "output");
        // Checked after all operators are planned, because only then is it known which tensors get
        // written. A graph input named as an output passes, being ready from the start.
        if (!values[t].ready) {
            throw ModelError("no operator writes the model's output");
        }
    }
    double work = 0;
    for (const Step& s : steps) {
        work += s.work;
    }
    // Summed as doubles, so that absurd sizes give a large number and not a wrapped small one, and
    // compared before any tensor buffer is allocated.
    if (work > maxWork) {
        throw ModelError(fmt::format("the model needs {:.3g} multiply-adds a prediction", work));
    }
    // Fusing comes before the time estimates and allocate(): it drops steps and tensors, and a
    // tensor that nothing writes any more should not take up a slot.
    fuse();
    for (Step& s : steps) {
        s.nanoseconds = s.work * nanosecondsPerWork(s);
    }
    allocate();
}

// Checks one operator against the tensors known so far and appends its Step. Shapes are compared
// with the file's declared output because allocate() sizes buffers from the declared shapes, while
// the kernels loop over the step's.
void Interpreter::Impl::planOperator(const TfliteModel& model, std::size_t index) {
    const OpInfo& op = model.operators[index];
    // Resolves the k-th input to a tensor number. An optional input may be left off the end of the
    // list or given as a negative number, and both come back as -1.
    auto input = [&](std::size_t k, bool required = true) -> int {
        if (k >= op.inputs.size() || op.inputs[k] < 0) {
            if (required) {
                fail(index, op.kind, fmt::format("input {} missing", k));
            }
            return -1;
        }
        const int t = op.inputs[k];
        // Steps run in file order, so a tensor that is not ready yet would be read with stale
        // contents.
        if (!values[t].ready) {
            fail(index, op.kind, fmt::format("reads tensor {} before it is written", t));
        }
        return t;
    };
    if (op.outputs.size() != 1) {
        fail(index, op.kind, "must have exactly one output");
    }
    const int out = op.outputs[0];
    Value& outValue = values[out];
    // One writer per tensor is what lets allocate() work out a lifetime from the last reader
    // alone. This also stops an operator from writing to a constant or a graph input.
    if (outValue.ready) {
        fail(index, op.kind, fmt::format("writes tensor {} a second time", out));
    }
    if (outValue.type != TensorType::float32) {
        fail(index, op.kind, "output is not float32");
    }
    auto floatTensor = [&](int t, const char* what) -> const Value& {
        const Value& v = values[t];
        // Fp16 passes only for constants, which plan() has already widened; a computed fp16 tensor
        // has no kernel here.
        if (v.type != TensorType::float32 && !(v.isConstant && v.type == TensorType::float16)) {
            fail(index, op.kind, fmt::format("{} is not a float tensor", what));
        }
        return v;
    };
    auto image = [&](int t, const char* what) -> Shape {
        const Value& v = floatTensor(t, what);
        // The batch dimension must be 1, which is why Shape can do without it.
        if (v.shape.size() != 4 || v.shape[0] != 1) {
            fail(index, op.kind,
                 fmt::format("{} has shape {}, not [1, h, w, c]", what, shapeText(v.shape)));
        }
        return Shape{v.shape[1], v.shape[2], v.shape[3]};
    };
    auto constant = [&](int t, const char* what) -> const Value& {
        const Value& v = floatTensor(t, what);
        if (!v.isConstant) {
            fail(index, op.kind, fmt::format("{} is not constant", what));
        }
        return v;
    };
    auto expectShape = [&](Shape got, Shape want) {
        if (got.h != want.h || got.w != want.w || got.c != want.c) {
            fail(index, op.kind,
                 fmt::format("output is {}×{}×{}, the inputs give {}×{}×{}", got.h, got.w, got.c,
                             want.h, want.w, want.c));
        }
    };
    // A missing bias leaves step.bias empty, and run() passes that on to the kernel as a null
    // pointer.
    auto biasOf = [&](int t, int count, Step& step) {
        if (t < 0) {
            return;
        }
        const Value& b = constant(t, "bias");
        if (b.elements != static_cast<std::size_t>(count)) {
            fail(index, op.kind,
                 fmt::format("bias has {} values for {} channels", b.elements, count));
        }
        step.bias = b.constant;
    };

    Step step;
    step.kind = op.kind;
    step.op = index;
    step.out = out;
    step.act = op.activation;

    switch (op.kind) {
        case OpKind::dequantize: {
            const int in = input(0);
            Value& src = values[in];
            if (!src.isConstant ||
                (src.type != TensorType::float16 && src.type != TensorType::float32)) {
                fail(index, op.kind, "only constant fp16 tensors are dequantised");
            }
            if (src.elements != outValue.elements) {
                fail(index, op.kind, "input and output sizes differ");
            }
            // Dequantizing happens here, once: the source is held as floats already, so the output
            // becomes a constant with the same numbers. No step is added, and a later convolution
            // can take this tensor as its constant filter.
            outValue.constant = src.constant;
            outValue.isConstant = outValue.ready = true;
            return;
        }
        case OpKind::conv2d: {
            step.in0 = input(0);
            step.is = image(step.in0, "input");
            const Value& filter = constant(input(1), "filter");
            step.os = image(out, "output");
            if (filter.shape.size() != 4 || filter.shape[3] != step.is.c) {
                fail(index, op.kind,
                     fmt::format("filter {} does not fit {} input channels",
                                 shapeText(filter.shape), step.is.c));
            }
            const int oc = filter.shape[0], kh = filter.shape[1], kw = filter.shape[2];
            const int ic = step.is.c;
            // The two zeros are the top and left padding, filled in below once the output size is
            // known.
            step.win = Window{kh, kw, op.strideH, op.strideW, op.dilationH, op.dilationW, 0, 0};
            const Shape want{outputSize(step.is.h, kh, op.strideH, op.dilationH, op.padding),
                             outputSize(step.is.w, kw, op.strideW, op.dilationW, op.padding), oc};
            expectShape(step.os, want);
            step.win.padTop =
                padBefore(step.is.h, want.h, kh, op.strideH, op.dilationH, op.padding);
            step.win.padLeft =
                padBefore(step.is.w, want.w, kw, op.strideW, op.dilationW, op.padding);
            biasOf(input(2, false), oc, step);
            // Dilation does not matter for a 1×1 kernel, and at stride 1 it needs no padding, so
            // each output pixel depends on just the input pixel at its own place.
            const bool pointwise = kh == 1 && kw == 1 && op.strideH == 1 && op.strideW == 1;
            step.mode = pointwise ? Mode::pointwise : Mode::conv;
            // [oc][kh][kw][ic] → [kh][kw][ic][oc], so output channels are contiguous.
            step.weights.resize(filter.elements);
            // With 2 output channels, 3 input channels and a 1×1 kernel, the file's order a b c, d
            // e f becomes a d b e c f: the weights one input value needs for all outputs lie side
            // by side.
            for (int o = 0; o < oc; ++o) {
                for (int y = 0; y < kh; ++y) {
                    for (int x = 0; x < kw; ++x) {
                        for (int i = 0; i < ic; ++i) {
                            step.weights[((static_cast<std::size_t>(y) * kw + x) * ic + i) * oc +
                                         o] =
                                filter.constant[((static_cast<std::size_t>(o) * kh + y) * kw + x) *
                                                    ic +
                                                i];
                        }
                    }
                }
            }
            // Every output value takes kh * kw * ic multiply-adds: a 128×128×16 output from 8
            // channels through a 3×3 kernel comes to 18,874,368. The cast comes first, so the
            // whole product is computed in floating point.
            step.work = static_cast<double>(step.os.size()) * kh * kw * ic;
            break;
        }
        case OpKind::depthwiseConv2d: {
            step.in0 = input(0);
            step.is = image(step.in0, "input");
            const Value& filter = constant(input(1), "filter");
            step.os = image(out, "output");
            if (filter.shape.size() != 4 || filter.shape[0] != 1 ||
                filter.shape[3] % step.is.c != 0) {
                fail(index, op.kind,
                     fmt::format("filter {} does not fit {} input channels",
                                 shapeText(filter.shape), step.is.c));
            }
            const int kh = filter.shape[1], kw = filter.shape[2], oc = filter.shape[3];
            // Output channels made from each input channel: 16 filter channels over 8 input
            // channels give 2. The check above ensures that the division leaves no remainder.
            step.multiplier = oc / step.is.c;
            step.win = Window{kh, kw, op.strideH, op.strideW, op.dilationH, op.dilationW, 0, 0};
            const Shape want{outputSize(step.is.h, kh, op.strideH, op.dilationH, op.padding),
                             outputSize(step.is.w, kw, op.strideW, op.dilationW, op.padding), oc};
            expectShape(step.os, want);
            step.win.padTop =
                padBefore(step.is.h, want.h, kh, op.strideH, op.dilationH, op.padding);
            step.win.padLeft =
                padBefore(step.is.w, want.w, kw, op.strideW, op.dilationW, op.padding);
            biasOf(input(2, false), oc, step);
            step.weights = filter.constant;  // already [kh][kw][c]
            // The kernel for multiplier 1 can be split by rows; depthwiseAny covers the other
            // multipliers and runs on the calling thread.
            step.mode = step.multiplier == 1 ? Mode::depthwise : Mode::depthwiseAny;
            step.work = static_cast<double>(step.os.size()) * kh * kw;
            break;
        }
        case OpKind::transposeConvBias: {
            step.in0 = input(0);
            step.is = image(step.in0, "input");
            const Value& filter = constant(input(1), "filter");
            step.os = image(out, "output");
            // The filter is laid out as [output channels][kh][kw][input channels] and must match
            // both tensors.
            if (filter.shape.size() != 4 || filter.shape[3] != step.is.c ||
                filter.shape[0] != step.os.c) {
                fail(index, op.kind,
                     fmt::format("filter {} does not fit the input and output",
                                 shapeText(filter.shape)));
            }
            const int kh = filter.shape[1], kw = filter.shape[2];
            // For an output 8 high from an input 4 high, kernel 4 and stride 2, the padding comes
            // to 3 * 2 + 4 - 8 = 2 rows, so padTop becomes 1.
            step.win = Window{kh, kw, op.strideH, op.strideW, 1, 1, 0, 0};
            // Padding as the forward convolution from this output back to the input would use.
            step.win.padTop = padBefore(step.os.h, step.is.h, kh, op.strideH, 1, op.padding);
            step.win.padLeft = padBefore(step.os.w, step.is.w, kw, op.strideW, 1, op.padding);
            biasOf(input(2, false), step.os.c, step);
            step.weights = filter.constant;
            step.mode = Mode::transposeConv;
            // Counted from the input side: each input value is spread over a kh × kw window in
            // every output channel.
            step.work = static_cast<double>(step.is.size()) * kh * kw * step.os.c;
            break;
        }
        case OpKind::averagePool2d: {
            step.in0 = input(0);
            step.is = image(step.in0, "input");
            step.os = image(out, "output");
            step.win = Window{op.filterH, op.filterW, op.strideH, op.strideW, 1, 1, 0, 0};
            const Shape want{outputSize(step.is.h, op.filterH, op.strideH, 1, op.padding),
                             outputSize(step.is.w, op.filterW, op.strideW, 1, op.padding),
                             step.is.c};
            expectShape(step.os, want);
            step.win.padTop = padBefore(step.is.h, want.h, op.filterH, op.strideH, 1, op.padding);
            step.win.padLeft = padBefore(step.is.w, want.w, op.filterW, op.strideW, 1, op.padding);
            step.mode = Mode::averagePool;
            step.work = static_cast<double>(step.os.size()) * op.filterH * op.filterW;
            break;
        }
        case OpKind::mean: {
            step.in0 = input(0);
            step.is = image(step.in0, "input");
            const Value& axes = values[input(1)];
            if (!axes.isConstant || axes.type != TensorType::int32) {
                fail(index, op.kind, "axes are not constant integers");
            }
            // Sorting makes the order of the axes irrelevant, so [2, 1] passes like [1, 2]. Axes
            // counted from the end, such as [-3, -2], are refused.
            std::vector<int> sorted(axes.ints.begin(), axes.ints.end());
            std::sort(sorted.begin(), sorted.end());
            if (sorted != std::vector<int>{1, 2}) {
                fail(index, op.kind, "only the mean over height and width is supported");
            }
            // Only the number of elements is compared, because the output may or may not keep the
            // two averaged dimensions: [1, c] and [1, 1, 1, c] both fit.
            if (outValue.elements != static_cast<std::size_t>(step.is.c)) {
                fail(
                    index, op.kind,
                    fmt::format("output {} for {} channels", shapeText(outValue.shape), step.is.c));
            }
            step.os = Shape{1, 1, step.is.c};
            step.mode = Mode::mean;
            step.work = static_cast<double>(step.is.size());
            break;
        }
        case OpKind::resizeBilinear: {
            step.in0 = input(0);
            step.is = image(step.in0, "input");
            step.os = image(out, "output");
            const Value& size = values[input(1)];
            if (!size.isConstant || size.type != TensorType::int32 || size.ints.size() != 2) {
                fail(index, op.kind, "size is not two constant integers");
            }
            // The size tensor holds height, then width, and channels pass through unchanged.
            expectShape(step.os, Shape{size.ints[0], size.ints[1], step.is.c});
            step.alignCorners = op.alignCorners;
            step.halfPixelCenters = op.halfPixelCenters;
            step.mode = Mode::resize;
            // Four units for each output value, one for each neighbour that bilinear interpolation
            // blends.
            step.work = static_cast<double>(step.os.size()) * 4;
            break;
        }
        case OpKind::add:
        case OpKind::mul: {
            step.in0 = input(0);
            step.in1 = input(1);
            const Value& a = floatTensor(step.in0, "first input");
            const Value& b = floatTensor(step.in1, "second input");
            // Checked before padding, since a longer shape would make padded() copy to a place
            // before the start of its array.
            if (a.shape.size() > 4 || b.shape.size() > 4 || outValue.shape.size() > 4) {
                fail(index, op.kind, "rank above 4");
            }
            // Fills up on the left, as broadcasting aligns shapes at their last dimension: [16]
            // becomes [1, 1, 1, 16].
            auto padded = [](const std::vector<int>& s) {
                std::array<int, 4> p{1, 1, 1, 1};
                std::copy(s.begin(), s.end(), p.begin() + (4 - static_cast<long>(s.size())));
                return p;
            };
            step.aShape = padded(a.shape);
            step.bShape = padded(b.shape);
            step.oShape = padded(outValue.shape);
            for (int d = 0; d < 4; ++d) {
                const int x = step.aShape[d], y = step.bShape[d];
                if (x != y && x != 1 && y != 1) {
                    fail(index, op.kind,
                         fmt::format("shapes {} and {} do not broadcast", shapeText(a.shape),
                                     shapeText(b.shape)));
                }
                // In each dimension the sizes are equal or one of them is 1, so the larger one is
                // the output's: 1 and 32 give 32.
                if (step.oShape[d] != std::max(x, y)) {
                    fail(index, op.kind,
                         fmt::format("output {} for inputs {} and {}", shapeText(outValue.shape),
                                     shapeText(a.shape), shapeText(b.shape)));
                }
            }
            // True when the second input holds one value per channel, such as [1, 1, 1, 16].
            const bool channelsOnly = [](const std::array<int, 4>& s) {
                return s[0] == 1 && s[1] == 1 && s[2] == 1;
            }(step.bShape);
            if (step.aShape == step.bShape) {
                step.mode = Mode::add;
            } else if (op.kind == OpKind::mul && channelsOnly && step.bShape[3] == step.oShape[3] &&
                       step.aShape == step.oShape) {
                step.mode = Mode::mulChannels;
            } else if (op.kind == OpKind::mul && step.bShape == step.oShape &&
                       step.aShape[0] == 1 && step.aShape[1] == 1 && step.aShape[2] == 1 &&
                       step.aShape[3] == step.oShape[3]) {
                // The mulChannels kernel expects the full image first and the channel factors
                // second. A product does not depend on the order, so the inputs and their shapes
                // trade places together.
                std::swap(step.in0, step.in1);
                std::swap(step.aShape, step.bShape);
                step.mode = Mode::mulChannels;
            } else {
                step.mode = Mode::broadcast;
            }
            // The test for equal shapes above does not look at the operator, and the add kernel
            // would sum what has to be multiplied.
            if (step.mode == Mode::add && op.kind == OpKind::mul) {
                step.mode = Mode::broadcast;  // same shapes, but a product
            }
            step.os = Shape{step.oShape[1], step.oShape[2], step.oShape[3]};
            // The leading dimension is folded into the height, so that os.size() covers every
            // element: [2, 4, 4, 8] is handled as 8×4×8.
            step.os.h *= step.oShape[0];
            step.work = static_cast<double>(outValue.elements);
            break;
        }
        case OpKind::relu:
        case OpKind::relu6:
        case OpKind::hardSwish:
        case OpKind::logistic: {
            step.in0 = input(0);
            const Value& a = floatTensor(step.in0, "input");
            if (a.shape != outValue.shape) {
                fail(index, op.kind, "input and output shapes differ");
            }
            step.mode = Mode::activation;
            // Replaces the operator's own activation field: here the activation is the whole
            // operation, and fuse() later copies this value into the step before it.
            step.act = op.kind == OpKind::relu        ? Activation::relu
                       : op.kind == OpKind::relu6     ? Activation::relu6
                       : op.kind == OpKind::hardSwish ? Activation::hardSwish
                                                      : Activation::logistic;
            step.work = static_cast<double>(a.elements) * 4;
            break;
        }
    }
    // Marked ready only now, so an operator that names its own output as an input has already
    // failed in input().
    outValue.ready = true;
    steps.push_back(std::move(step));
}

// Lets a step apply the activation that follows it, saving a pass over memory. If a conv writes
// tensor 5 and a relu turns 5 into 6, the conv ends up writing 6 with act = relu, and both the
// relu step and tensor 5 drop out.
void Interpreter::Impl::fuse() {
    // Counts uses and not distinct steps: an add of a tensor to itself counts as two, which rules
    // out fusing the step that wrote it.
    std::vector<int> readers(values.size(), 0);
    for (const Step& s : steps) {
        for (int t : {s.in0, s.in1}) {
            if (t >= 0) {
                ++readers[t];
            }
        }
    }
    std::vector<bool> isOutput(values.size(), false);
    for (int t : outputs) {
        isOutput[t] = true;
    }
    std::vector<Step> fused;
    fused.reserve(steps.size());
    std::vector<bool> absorbed(steps.size(), false);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (absorbed[i]) {
            continue;
        }
        // Moving out of steps[i] is fine because the search below looks only at later steps.
        Step s = std::move(steps[i]);
        const bool canFuse =
            s.act == Activation::none &&
            (s.mode == Mode::pointwise || s.mode == Mode::conv || s.mode == Mode::depthwise ||
             s.mode == Mode::add || s.mode == Mode::mulChannels);
        // The value before activation vanishes in fusing, so nobody else may want it: it must not
        // be a graph output, and its only reader must be the activation.
        if (canFuse && !isOutput[s.out] && readers[s.out] == 1) {
            for (std::size_t j = i + 1; j < steps.size(); ++j) {
                if (steps[j].in0 == s.out || steps[j].in1 == s.out) {
                    if (steps[j].mode == Mode::activation) {
                        s.act = steps[j].act;
                        s.out = steps[j].out;
                        absorbed[j] = true;
                    }
                    // There is just one reader, so the search ends there whether or not it was an
                    // activation.
                    break;
                }
            }
        }
        fused.push_back(std::move(s));
    }
    steps = std::move(fused);
}

// Gives every tensor the steps compute, and every graph input, a slot, reusing slots whose tensors
// are no longer needed. It goes through the steps in running order, so that order must not change
// afterwards.
void Interpreter::Impl::allocate() {
    constexpr std::size_t forever = std::numeric_limits<std::size_t>::max();
    // `never` marks a tensor that no step reads and `forever` one that must outlast the
    // prediction. Both lie far above any step number, so neither matches a step by accident.
    constexpr std::size_t never = forever - 1;
    std::vector<std::size_t> lastUse(values.size(), never);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        for (int t : {steps[i].in0, steps[i].in1}) {
            if (t >= 0) {
                // Later steps overwrite earlier ones, which leaves the number of the last reader.
                lastUse[t] = i;
            }
        }
    }
    for (int t : inputs) {
        // Inputs keep their slots throughout, so the caller can predict again without refilling
        // them.
        lastUse[t] = forever;
    }
    for (int t : outputs) {
        lastUse[t] = forever;
    }
    std::vector<std::size_t> slotSize;
    std::vector<int> freeSlots;
    // Takes the smallest free slot that is large enough: with 100, 400 and 250 floats free, a need
    // of 200 takes the 250. If none fits it opens a new slot, and existing slots are never
    // enlarged.
    auto take = [&](int tensor) {
        const std::size_t need = values[tensor].elements;
        int best = -1;
        for (std::size_t k = 0; k < freeSlots.size(); ++k) {
            const std::size_t size = slotSize[freeSlots[k]];
            if (size >= need && (best < 0 || size < slotSize[freeSlots[best]])) {
                best = static_cast<int>(k);
            }
        }
        if (best >= 0) {
            values[tensor].slot = freeSlots[best];
            freeSlots.erase(freeSlots.begin() + best);
        } else {
            values[tensor].slot = static_cast<int>(slotSize.size());
            slotSize.push_back(need);
        }
    };
    // A step that reads one tensor twice would otherwise free its slot twice, and two live tensors
    // could then be given the same memory.
    std::vector<bool> released(values.size(), false);
    auto release = [&](int tensor) {
        if (!released[tensor]) {
            released[tensor] = true;
            freeSlots.push_back(values[tensor].slot);
        }
    };
    for (int t : inputs) {
        take(t);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        take(s.out);
        // Inputs are released only after the output is placed, so no kernel overwrites its input.
        for (int t : {s.in0, s.in1}) {
            if (t >= 0 && !values[t].isConstant && lastUse[t] == i) {
                release(t);
            }
        }
        // A result nobody reads still needs a place for its kernel to write to, but only during
        // its own step.
        if (lastUse[s.out] == never) {
            release(s.out);
        }
    }
    std::size_t total = 0;
    for (std::size_t size : slotSize) {
        total += size;
    }
    // The limit is applied to the sum of the slots before any of them is allocated. In the
    // message, total * 4 turns floats into bytes and the shift turns bytes into MB: 524,288 floats
    // are 2 MB.
    if (total > maxArenaFloats) {
        throw ModelError(fmt::format("the model needs {} MB of tensor memory", total * 4 >> 20));
    }
    slots.resize(slotSize.size());
    for (std::size_t k = 0; k < slotSize.size(); ++k) {
        // Starting from zeros means that an input the caller has not filled yet reads as zero.
        slots[k].assign(slotSize[k], 0.0f);
    }
}

// Executes one planned step. The split kernels get a half-open range of rows, pixels or elements
// of the output, and each chunk writes to its own range only, so chunks need no locking among
// themselves.
void Interpreter::Impl::run(const Step& s) {
    constexpr std::size_t vectorWidth = 8;  // floats the elementwise kernels take at once
    const float* a = data(s.in0);
    float* out = mutableData(s.out);
    const float* bias = s.bias.empty() ? nullptr : s.bias.data();
    // Splits by output rows for kernels that look at neighbouring input pixels: any chunk may read
    // the whole input, but writes only rows y0 to y1.
    const auto rows = [&](auto&& kernel) {
        split(static_cast<std::size_t>(s.os.h), s.nanoseconds, [&](std::size_t y0, std::size_t y1) {
            kernel(static_cast<int>(y0), static_cast<int>(y1));
        });
    };
    switch (s.mode) {
        case Mode::pointwise: {
            const std::size_t pixels = static_cast<std::size_t>(s.os.h) * s.os.w;
            // Pixels are independent in a 1×1 convolution, so it can be cut anywhere, even in the
            // middle of a row. That still yields chunks for images that are wide but low.
            split(pixels, s.nanoseconds, [&](std::size_t p0, std::size_t p1) {
                kernels->pointwise(a, s.is.c, s.weights.data(), bias, out, s.os.c, s.act, p0, p1);
            });
            break;
        }
        case Mode::conv:
            rows([&](int y0, int y1) {
                kernels->conv2d(a, s.is, s.weights.data(), bias, out, s.os, s.win, s.act, y0, y1);
            });
            break;
        case Mode::depthwise:
            rows([&](int y0, int y1) {
                kernels->depthwise(a, s.is, s.weights.data(), bias, out, s.os, s.win, s.act, y0,
                                   y1);
            });
            break;
        case Mode::depthwiseAny:
            // Runs whole on the calling thread, as do broadcast, mean and averagePool below.
            kernels::depthwiseAny(a, s.is, s.weights.data(), bias, out, s.os, s.win, s.multiplier,
                                  s.act);
            break;
        case Mode::add: {
            const float* b = data(s.in1);
            split(
                s.os.size(), s.nanoseconds,
                [&](std::size_t i0, std::size_t i1) { kernels->add(a, b, out, s.act, i0, i1); },
                vectorWidth);
            break;
        }
        case Mode::mulChannels: {
            const float* b = data(s.in1);
            const std::size_t pixels = static_cast<std::size_t>(s.os.h) * s.os.w;
            split(pixels, s.nanoseconds, [&](std::size_t p0, std::size_t p1) {
                kernels->mulChannels(a, b, out, s.os.c, s.act, p0, p1);
            });
            break;
        }
        case Mode::broadcast:
            // Gets the operator kind, because this one function serves both sums and products.
            kernels::broadcastBinary(s.kind, a, s.aShape.data(), data(s.in1), s.bShape.data(), out,
                                     s.oShape.data(), s.act);
            break;
        case Mode::activation: {
            // Taken from the tensor because planning an activation leaves step.os unset; its input
            // may have any rank.
            const std::size_t n = values[s.out].elements;
            split(
                n, s.nanoseconds,
                [&](std::size_t i0, std::size_t i1) { kernels->activate(a, out, s.act, i0, i1); },
                vectorWidth);
            break;
        }
        case Mode::mean:
            kernels::meanSpatial(a, s.is, out);
            break;
        case Mode::averagePool:
            kernels::averagePool(a, s.is, out, s.os, s.win, s.act);
            break;
        case Mode::resize:
            rows([&](int y0, int y1) {
                kernels->resizeBilinear(a, s.is, out, s.os, s.alignCorners, s.halfPixelCenters, y0,
                                        y1);
            });
            break;
        case Mode::transposeConv:
            rows([&](int y0, int y1) {
                kernels->transposeConvBias(a, s.is, s.weights.data(), bias, out, s.os, s.win, y0,
                                           y1);
            });
            break;
    }
}

// Throws ModelError when the model cannot be planned, so an Interpreter that exists is ready to
// run.
Interpreter::Interpreter(std::vector<std::uint8_t> file, Options options)
    : impl_(std::make_unique<Impl>()) {
    impl_->file = std::move(file);
    const TfliteModel model = TfliteModel::parse(impl_->file);
    impl_->plan(model);
    std::size_t threads = options.threads;
    if (threads == 0) {
        // hardware_concurrency() may return 0 when the number is unknown; one thread is used then.
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    impl_->maxThreads = std::min<std::size_t>(threads, 64);
    // Has to follow maxThreads, to which it clamps its argument.
    setThreadCount(impl_->maxThreads);
}

// Fixes the count and ends any ongoing choosing: with the candidates gone, invoke() runs the steps
// directly. Zero becomes 1, and one thread means no pool at all.
void Interpreter::setThreadCount(std::size_t threads) {
    threads = std::clamp<std::size_t>(threads, 1, impl_->maxThreads);
    impl_->candidates.clear();
    impl_->pool = nullptr;
    impl_->fixedPool.reset();
    if (threads > 1) {
        impl_->fixedPool = std::make_unique<platform::WorkerPool>(threads);
        impl_->pool = impl_->fixedPool.get();
    }
    impl_->threads = threads;
    // Relaxed order is enough, as a reader takes only this number and draws no conclusion about
    // other data.
    impl_->chosenThreads.store(threads, std::memory_order_relaxed);
}

// Times whole predictions for several thread counts and adopts the one chooseThreadCount() picks.
// The model really runs each time, with `before` and `after` inside the measured time, so the
// output afterwards is that of the last run.
std::vector<ThreadTiming> Interpreter::chooseThreads(int rounds, bool keepChoosing,
                                                     const std::function<void()>& before,
                                                     const std::function<void()>& after) {
    using Steady = std::chrono::steady_clock;
    constexpr auto budget = std::chrono::milliseconds(250);
    Impl& p = *impl_;
    std::vector<Impl::Candidate> candidates;
    // Tries 1, 2, 3 and 4, then doubles. With at most 12 threads that gives 1, 2, 3, 4 and 8, and
    // the check below adds 12 itself.
    for (std::size_t n = 1; n <= p.maxThreads; n = n < 4 ? n + 1 : n * 2) {
        candidates.push_back({n, nullptr});
    }
    if (candidates.back().threads != p.maxThreads) {
        candidates.push_back({p.maxThreads, nullptr});
    }
    // A pool per count for the whole measurement, so no prediction pays for starting threads.
    for (Impl::Candidate& c : candidates) {
        if (c.threads > 1) {
            c.pool = std::make_unique<platform::WorkerPool>(c.threads);
        }
    }
    p.fixedPool.reset();
    p.candidates = std::move(candidates);
    std::vector<std::vector<double>> times(p.candidates.size());
    const auto start = Steady::now();
    for (int round = 0; round <= std::max(rounds, 1); ++round) {
        // The time limit applies only from the second timed round on, so every count has at least
        // one time and the medians below always have an element to take.
        if (round > 1 && Steady::now() - start > budget) {
            break;
        }
        // Each round goes through all counts, so a passing load on the machine tends to touch all
        // of them and not just one.
        for (std::size_t k = 0; k < p.candidates.size(); ++k) {
            p.use(k);
            const auto started = Steady::now();
            p.runSteps(before, after);
            const double ms =
                std::chrono::duration<double, std::milli>(Steady::now() - started).count();
            if (round > 0) {  // the first round warms caches and wakes each pool's threads
                times[k].push_back(ms);
                p.candidates[k].record(ms);
            }
        }
    }
    std::vector<ThreadTiming> timings;
    for (std::size_t k = 0; k < p.candidates.size(); ++k) {
        std::vector<double>& t = times[k];
        std::sort(t.begin(), t.end());
        timings.push_back(ThreadTiming{p.candidates[k].threads, t[t.size() / 2]});
    }
    const std::size_t count = chooseThreadCount(timings);
    for (std::size_t k = 0; k < p.candidates.size(); ++k) {
        if (p.candidates[k].threads == count) {
            p.chosen = k;
        }
    }
    p.use(p.chosen);
    p.chosenThreads.store(p.threads, std::memory_order_relaxed);
    if (!keepChoosing) {
        // The pool object stays where it is and only its owner changes, so p.pool remains valid
        // after the candidates are cleared. For a single thread both are null.
        p.fixedPool = std::move(p.candidates[p.chosen].pool);
        p.candidates.clear();
    }
    return timings;
}

// Every probeEvery-th prediction runs on a neighbouring count (one fewer and one more thread
// in turn), and the counts' recent times decide again: a machine that gets busy during a call
// moves the choice to fewer threads, one that calms down back to more. Rare enough that the
// slower probes stay out of the 95th percentile.
void Interpreter::Impl::predictAndChoose(const Around& before, const Around& after) {
    constexpr std::uint64_t probeEvery = 16;
    using Steady = std::chrono::steady_clock;
    std::size_t k = chosen;
    // The counter goes up before the test, so the first probe is the 16th prediction.
    const bool probe = ++predictions % probeEvery == 0;
    if (probe) {
        probeUp = !probeUp;
        // Probes alternate between up and down. At either end of the list, where one direction is
        // missing, the probe goes the other way; with a single candidate it stays put.
        const bool up = probeUp ? k + 1 < candidates.size() : k == 0;
        if (up && k + 1 < candidates.size()) {
            ++k;
        } else if (!up && k > 0) {
            --k;
        }
    }
    use(k);
    const auto start = Steady::now();
    runSteps(before, after);
    // Ordinary predictions are recorded too, so the times of the chosen count stay current while
    // those of its neighbours change only with probes.
    candidates[k].record(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    if (probe) {
        std::vector<ThreadTiming> timings;
        for (const Candidate& c : candidates) {
            // With fewer than three times a single slow run could decide the median, so such
            // counts take no part yet.
            if (c.samples >= 3) {
                timings.push_back(ThreadTiming{c.threads, c.median()});
            }
        }
        const std::size_t count = chooseThreadCount(timings);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i].threads == count && candidates[i].samples >= 3) {
                chosen = i;
            }
        }
    }
    // Returns from the probed count to the chosen one, so that a parallelFor() call between
    // predictions uses the preferred pool.
    use(chosen);
    chosenThreads.store(threads, std::memory_order_relaxed);
}

// Reads the whole file into memory, or throws ModelError with the path in its message.
std::vector<std::uint8_t> Interpreter::readFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw ModelError(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    }
    // Closes the descriptor on every way out, including the exceptions below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks about the open descriptor and not the path, so the answer holds for the file that is
    // read even if the path changes meanwhile. Directories, pipes and devices are refused, since
    // their size does not tell how much there is to read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw ModelError(fmt::format("{} is not a regular file", path.string()));
    }
    // Comes before the buffer is created, so the file's size cannot cause a huge allocation.
    if (static_cast<std::uintmax_t>(info.st_size) > maxFileBytes) {
        throw ModelError(fmt::format("{} is {} bytes, more than a model may be", path.string(),
                                     static_cast<std::uintmax_t>(info.st_size)));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // read() may deliver less than was asked for, so the loop continues from `done`. An
        // interrupted call is repeated, and a return of 0 before the expected size means the file
        // became shorter after fstat.
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw ModelError(fmt::format("cannot read {}: {}", path.string(),
                                         n < 0 ? std::strerror(errno) : "file shrank"));
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::unique_ptr<Interpreter> Interpreter::load(const std::filesystem::path& path, Options options) {
    return std::make_unique<Interpreter>(readFile(path), options);
}

// Defined here because Impl is a complete type only in this file, and unique_ptr needs that to
// delete it.
Interpreter::~Interpreter() = default;

std::size_t Interpreter::inputCount() const {
    return impl_->inputs.size();
}
std::size_t Interpreter::outputCount() const {
    return impl_->outputs.size();
}

const std::vector<int>& Interpreter::inputShape(std::size_t index) const {
    return impl_->values.at(impl_->inputs.at(index)).shape;
}
const std::vector<int>& Interpreter::outputShape(std::size_t index) const {
    return impl_->values.at(impl_->outputs.at(index)).shape;
}

// Writes go straight into the tensor's slot without a copy. An index out of range throws
// std::out_of_range.
std::span<float> Interpreter::input(std::size_t index) {
    const int t = impl_->inputs.at(index);
    return {impl_->mutableData(t), impl_->values[t].elements};
}

std::span<const float> Interpreter::output(std::size_t index) const {
    const int t = impl_->outputs.at(index);
    // A view that the next prediction overwrites. Its length is the tensor's own, since a reused
    // slot can be larger.
    return {impl_->data(t), impl_->values[t].elements};
}

void Interpreter::invoke() {
    invoke(nullptr, nullptr);
}

void Interpreter::invoke(const std::function<void()>& before, const std::function<void()>& after) {
    // Candidates remain only after chooseThreads() was told to keep choosing; otherwise the count
    // is fixed and nothing is timed.
    if (impl_->candidates.empty()) {
        impl_->runSteps(before, after);
    } else {
        impl_->predictAndChoose(before, after);
    }
}

void Interpreter::parallelFor(
    std::size_t count, std::size_t parts,
    const std::function<void(std::size_t, std::size_t, std::size_t)>& fn) {
    // No more parts than items, so no range is empty; a count of 0 gives no calls at all.
    parts = std::min(parts, count);
    const auto range = [&](std::size_t part) {
        // Ranges follow one another without gaps and differ by at most one item: 10 items in 3
        // parts give 0–3, 3–6 and 6–10. The part number lets fn keep separate results for each
        // part.
        fn(part, count * part / parts, count * (part + 1) / parts);
    };
    // Without a pool the same parts run one after another, so fn sees the same ranges either way.
    if (!impl_->pool || parts <= 1) {
        for (std::size_t part = 0; part < parts; ++part) {
            range(part);
        }
        return;
    }
    impl_->pool->parallelFor(parts, range);
}

// Runs one prediction on the current pool. The session is opened before `before` and closed after
// `after`, so it spans the caller's own work as well as the steps.
void Interpreter::Impl::runSteps(const Around& before, const Around& after) {
    std::optional<platform::WorkerPool::Session> session;
    if (pool) {
        session.emplace(*pool);
    }
    if (before) {
        before();
    }
    for (const Step& s : steps) {
        run(s);
    }
    if (after) {
        after();
    }
}

std::size_t Interpreter::operatorCount() const {
    return impl_->operatorCount;
}
// Can be lower than operatorCount(), since dequantize operators and fused activations leave no
// step of their own.
std::size_t Interpreter::stepCount() const {
    return impl_->steps.size();
}
std::size_t Interpreter::threadCount() const {
    return impl_->chosenThreads.load(std::memory_order_relaxed);
}
std::size_t Interpreter::maxThreadCount() const {
    return impl_->maxThreads;
}
const std::string& Interpreter::description() const {
    return impl_->description;
}
const char* Interpreter::kernelName() const {
    return impl_->kernels->name;
}
// Applies from the next prediction on; a thread count that was already measured stays as it is.
void Interpreter::useGenericKernels() {
    impl_->kernels = &kernels::genericKernels();
}

}  // namespace dorediz::ml
