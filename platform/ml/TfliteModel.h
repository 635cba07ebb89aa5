#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dorediz::ml {

enum class TensorType { float32, float16, int32 };

// One tensor of the graph as the file declares it. Constant tensors carry their bytes (a view
// into the model file, checked to hold exactly shape × element size bytes).
struct TensorInfo {
    std::string name;
    std::vector<int> shape;
    TensorType type = TensorType::float32;
    std::span<const std::uint8_t> data;

    bool isConstant() const { return !data.empty(); }
    std::size_t elementCount() const;
};

enum class OpKind {
    add,
    averagePool2d,
    conv2d,
    depthwiseConv2d,
    dequantize,
    hardSwish,
    logistic,
    mean,
    mul,
    relu,
    relu6,
    resizeBilinear,
    transposeConvBias,  // the custom "Convolution2DTransposeBias"
};

const char* opKindName(OpKind kind);

enum class Padding { same, valid };
enum class Activation { none, relu, relu6, hardSwish, logistic };

struct OpInfo {
    OpKind kind = OpKind::add;
    std::vector<int> inputs;  // tensor indices; -1 for an optional input left out
    std::vector<int> outputs;
    Padding padding = Padding::same;
    int strideW = 1;
    int strideH = 1;
    int filterW = 1;
    int filterH = 1;
    int dilationW = 1;
    int dilationH = 1;
    int depthMultiplier = 1;
    Activation activation = Activation::none;
    bool keepDims = false;
    bool alignCorners = false;
    bool halfPixelCenters = false;
};

// The first subgraph of a TFLite model, read with our own bounds-checked reader. Every index,
// shape and constant size is validated here; shapes between operators are checked when the
// interpreter plans the graph. Throws ModelError.
struct TfliteModel {
    std::vector<TensorInfo> tensors;
    std::vector<OpInfo> operators;
    std::vector<int> inputs;
    std::vector<int> outputs;
    std::string description;

    // Largest tensor the reader accepts, in elements (64 MB of floats).
    static constexpr std::size_t maxTensorElements = std::size_t{1} << 24;
    static constexpr int maxRank = 4;

    static TfliteModel parse(std::span<const std::uint8_t> file);
};

}  // namespace dorediz::ml
