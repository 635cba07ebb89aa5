/*
 * Turns the bytes of a TFLite file into a TfliteModel, throwing ModelError for what it cannot
 * accept. parse works in order of dependency: operator codes and buffers first, then the tensors
 * of the first subgraph, which refer to buffers, then the operators, which refer to codes and
 * tensors. For each operator kindOf maps the code to an OpKind, and readOptions then fills in the
 * parameters and checks their ranges. Constant data is not copied but kept as views, so the file's
 * bytes must outlive the model.
 */
#include "platform/ml/TfliteModel.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "platform/ml/FlatBuffer.h"
#include "platform/ml/ModelError.h"

namespace dorediz::ml {

namespace {

// Field numbers of the TFLite schema tables we read.
namespace model {
constexpr int operatorCodes = 1, subgraphs = 2, description = 3, buffers = 4;
}
namespace opcode {
constexpr int deprecatedBuiltin = 0, customCode = 1, builtin = 3;
}
namespace subgraph {
constexpr int tensors = 0, inputs = 1, outputs = 2, operators = 3;
}
namespace tensor {
constexpr int shape = 0, type = 1, buffer = 2, name = 3, sparsity = 6;
}
namespace op {
constexpr int opcodeIndex = 0, inputs = 1, outputs = 2, optionsType = 3, options = 4,
              customOptions = 5;
}
namespace buffer {
// offset and size describe data kept outside the FlatBuffer; data is the inline vector. parse
// chooses between them by the value of offset.
constexpr int data = 0, offset = 1, size = 2;
}

// Operator codes as the TFLite schema numbers them. They are part of the file format, so the
// values must not change; a new one also needs a case in kindOf.
enum Builtin : int {
    kAdd = 0,
    kAveragePool2d = 1,
    kConv2d = 3,
    kDepthwiseConv2d = 4,
    kDequantize = 6,
    kLogistic = 14,
    kMul = 18,
    kRelu = 19,
    kRelu6 = 21,
    kResizeBilinear = 23,
    kCustom = 32,
    kMean = 40,
    kHardSwish = 117,
};

// BuiltinOptions union tags.
enum OptionsType : int {
    kConv2dOptions = 1,
    kDepthwiseConv2dOptions = 2,
    kPool2dOptions = 5,
    kAddOptions = 11,
    kResizeBilinearOptions = 15,
    kMulOptions = 21,
    kReducerOptions = 27,
};

// One entry of the model's operator code table. kindOf looks at custom only when builtin is
// kCustom.
struct Code {
    int builtin = 0;
    std::string custom;
};

// Maps the schema's numbers, which differ from the order of Activation. hardSwish and logistic are
// never returned here, because in a model they are operators of their own. Number 2, a clamp to
// -1…1, is refused like other values without a case.
Activation activationOf(std::int8_t value) {
    switch (value) {
        case 0:
            return Activation::none;
        case 1:
            return Activation::relu;
        case 3:
            return Activation::relu6;
        default:
            throw ModelError(fmt::format("unsupported fused activation {}", value));
    }
}

// Built-in options count from 0; the custom transpose convolution counts from 1 and therefore
// decodes its padding itself in readOptions.
Padding paddingOf(std::int8_t value) {
    if (value == 0) {
        return Padding::same;
    }
    if (value == 1) {
        return Padding::valid;
    }
    throw ModelError(fmt::format("unknown padding {}", value));
}

// Both bounds are inclusive. The message gives the name, the value and the range.
int checkedParameter(const char* what, std::int32_t value, std::int32_t low, std::int32_t high) {
    if (value < low || value > high) {
        throw ModelError(fmt::format("{} {} outside {}…{}", what, value, low, high));
    }
    return value;
}

// float32 and int32 both take 4 bytes; a new TensorType of another width needs its own case.
std::size_t elementSize(TensorType type) {
    return type == TensorType::float16 ? 2 : 4;
}

void readOptions(OpInfo& info, const FlatTable& table, int builtin,
                 std::span<const std::uint8_t> custom) {
    const int type = table.scalar<std::uint8_t>(op::optionsType, 0);
    const std::optional<FlatTable> options = table.table(op::options);
    // False means the operator has no options table, and the defaults of OpInfo stand. A table of
    // another type is an error, because the same field numbers would then mean other things.
    auto expect = [&](int wanted) -> bool {
        if (!options) {
            return false;
        }
        if (type != wanted) {
            throw ModelError(
                fmt::format("operator {} has options of type {}", opKindName(info.kind), type));
        }
        return true;
    };
    switch (builtin) {
        case kConv2d:
            if (expect(kConv2dOptions)) {
                info.padding = paddingOf(options->scalar<std::int8_t>(0, 0));
                // The first argument is the field's number in the options table, the second the
                // value used when the file leaves the field out. Width comes before height.
                info.strideW = options->scalar<std::int32_t>(1, 1);
                info.strideH = options->scalar<std::int32_t>(2, 1);
                info.activation = activationOf(options->scalar<std::int8_t>(3, 0));
                info.dilationW = options->scalar<std::int32_t>(4, 1);
                info.dilationH = options->scalar<std::int32_t>(5, 1);
            }
            break;
        case kDepthwiseConv2d:
            if (expect(kDepthwiseConv2dOptions)) {
                info.padding = paddingOf(options->scalar<std::int8_t>(0, 0));
                info.strideW = options->scalar<std::int32_t>(1, 1);
                info.strideH = options->scalar<std::int32_t>(2, 1);
                // The depth multiplier takes field 3, so the activation and the dilations sit one
                // place later than in kConv2d.
                info.depthMultiplier = options->scalar<std::int32_t>(3, 1);
                info.activation = activationOf(options->scalar<std::int8_t>(4, 0));
                info.dilationW = options->scalar<std::int32_t>(5, 1);
                info.dilationH = options->scalar<std::int32_t>(6, 1);
            }
            break;
        case kAveragePool2d:
            // Missing options are an error here, unlike for the other built-in kinds: the filter
            // size is stored nowhere else, whereas a convolution has it in the shape of its
            // weights.
            if (!expect(kPool2dOptions)) {
                throw ModelError("average pool without its options");
            }
            info.padding = paddingOf(options->scalar<std::int8_t>(0, 0));
            info.strideW = options->scalar<std::int32_t>(1, 1);
            info.strideH = options->scalar<std::int32_t>(2, 1);
            info.filterW = options->scalar<std::int32_t>(3, 1);
            info.filterH = options->scalar<std::int32_t>(4, 1);
            info.activation = activationOf(options->scalar<std::int8_t>(5, 0));
            break;
        case kAdd:
            if (expect(kAddOptions)) {
                info.activation = activationOf(options->scalar<std::int8_t>(0, 0));
            }
            break;
        case kMul:
            if (expect(kMulOptions)) {
                info.activation = activationOf(options->scalar<std::int8_t>(0, 0));
            }
            break;
        case kResizeBilinear:
            if (expect(kResizeBilinearOptions)) {
                // Fields 0 and 1 are the deprecated output height and width of the schema, so
                // reading starts at 2.
                info.alignCorners = options->scalar<std::uint8_t>(2, 0) != 0;
                info.halfPixelCenters = options->scalar<std::uint8_t>(3, 0) != 0;
            }
            break;
        case kMean:
            if (expect(kReducerOptions)) {
                info.keepDims = options->scalar<std::uint8_t>(0, 0) != 0;
            }
            break;
        case kCustom: {
            // A plain struct of three 32-bit words: padding (1 same, 2 valid), stride w, h.
            if (custom.size() < 12) {
                throw ModelError("Convolution2DTransposeBias without its parameters");
            }
            std::int32_t words[3];
            // Copied out because the bytes need not be aligned for a 32-bit read. Bytes after the
            // first 12 are ignored.
            std::memcpy(words, custom.data(), sizeof words);
            if (words[0] != 1 && words[0] != 2) {
                throw ModelError(fmt::format("transpose convolution padding {}", words[0]));
            }
            info.padding = words[0] == 1 ? Padding::same : Padding::valid;
            info.strideW = words[1];
            info.strideH = words[2];
            break;
        }
        // The remaining kinds, such as relu or dequantize, take no parameters from the file.
        default:
            break;
    }
    // Run for every kind, as untouched fields hold 1 and pass. The lower bound rules out zero and
    // negative steps. The upper bounds keep positions within int: a dimension of 65536 times a
    // stride of 4096 is 2^28.
    checkedParameter("stride", info.strideW, 1, 4096);
    checkedParameter("stride", info.strideH, 1, 4096);
    checkedParameter("filter size", info.filterW, 1, 4096);
    checkedParameter("filter size", info.filterH, 1, 4096);
    checkedParameter("dilation", info.dilationW, 1, 64);
    checkedParameter("dilation", info.dilationH, 1, 64);
    checkedParameter("depth multiplier", info.depthMultiplier, 1, 4096);
}

// Called per operator, not per entry of the code table, so an unsupported code that no operator of
// the first subgraph uses does not stop the model from loading.
OpKind kindOf(const Code& code) {
    switch (code.builtin) {
        case kAdd:
            return OpKind::add;
        case kAveragePool2d:
            return OpKind::averagePool2d;
        case kConv2d:
            return OpKind::conv2d;
        case kDepthwiseConv2d:
            return OpKind::depthwiseConv2d;
        case kDequantize:
            return OpKind::dequantize;
        case kLogistic:
            return OpKind::logistic;
        case kMul:
            return OpKind::mul;
        case kRelu:
            return OpKind::relu;
        case kRelu6:
            return OpKind::relu6;
        case kResizeBilinear:
            return OpKind::resizeBilinear;
        case kMean:
            return OpKind::mean;
        case kHardSwish:
            return OpKind::hardSwish;
        case kCustom:
            if (code.custom == "Convolution2DTransposeBias") {
                return OpKind::transposeConvBias;
            }
            throw ModelError(fmt::format("unsupported custom operator \"{}\"", code.custom));
        default:
            throw ModelError(fmt::format("unsupported operator {}", code.builtin));
    }
}

}  // namespace

// The switch has no default, so a compiler can warn when a new OpKind lacks a name. The final
// return is reached only by a value outside the enumerators.
const char* opKindName(OpKind kind) {
    switch (kind) {
        case OpKind::add:
            return "ADD";
        case OpKind::averagePool2d:
            return "AVERAGE_POOL_2D";
        case OpKind::conv2d:
            return "CONV_2D";
        case OpKind::depthwiseConv2d:
            return "DEPTHWISE_CONV_2D";
        case OpKind::dequantize:
            return "DEQUANTIZE";
        case OpKind::hardSwish:
            return "HARD_SWISH";
        case OpKind::logistic:
            return "LOGISTIC";
        case OpKind::mean:
            return "MEAN";
        case OpKind::mul:
            return "MUL";
        case OpKind::relu:
            return "RELU";
        case OpKind::relu6:
            return "RELU6";
        case OpKind::resizeBilinear:
            return "RESIZE_BILINEAR";
        case OpKind::transposeConvBias:
            return "Convolution2DTransposeBias";
    }
    return "?";
}

// An empty shape is a scalar and counts as 1. For tensors that came through parse the product
// cannot overflow, since it is limited to maxTensorElements there.
std::size_t TensorInfo::elementCount() const {
    std::size_t count = 1;
    for (int d : shape) {
        count *= static_cast<std::size_t>(d);
    }
    return count;
}

TfliteModel TfliteModel::parse(std::span<const std::uint8_t> file) {
    // The identifier fills bytes 4 to 7, after the 4-byte offset of the root table. The size is
    // tested first so that the comparison stays inside the file.
    if (file.size() < 8 || std::memcmp(file.data() + 4, "TFL3", 4) != 0) {
        throw ModelError("not a TFLite model (no \"TFL3\" identifier)");
    }
    const FlatTable root = FlatTable::root(file);
    TfliteModel out;
    out.description = std::string(root.string(model::description));

    std::vector<Code> codes;
    const std::size_t codeCount = root.tableCount(model::operatorCodes);
    for (std::size_t i = 0; i < codeCount; ++i) {
        const FlatTable c = root.tableAt(model::operatorCodes, i);
        const int deprecated = c.scalar<std::int8_t>(opcode::deprecatedBuiltin, 0);
        const int builtin = c.scalar<std::int32_t>(opcode::builtin, 0);
        // Old files set only the 8-bit field, leaving the other at 0; newer ones put codes too big
        // for it in the 32-bit field and 127 in the old one. The larger value is right in both
        // cases: 3 and 0 give 3, 127 and 150 give 150.
        codes.push_back(
            Code{std::max(deprecated, builtin), std::string(c.string(opcode::customCode))});
    }

    // Constant data of every buffer, as views into the file.
    std::vector<std::span<const std::uint8_t>> buffers;
    const std::size_t bufferCount = root.tableCount(model::buffers);
    // Each buffer adds exactly one entry, even an empty one, so that positions in the vector match
    // the buffer numbers used by tensors.
    for (std::size_t i = 0; i < bufferCount; ++i) {
        const FlatTable b = root.tableAt(model::buffers, i);
        const std::uint64_t offset = b.scalar<std::uint64_t>(buffer::offset, 0);
        const std::uint64_t size = b.scalar<std::uint64_t>(buffer::size, 0);
        // Offsets 0 and 1 do not point at outside data, so such a buffer is read from its inline
        // vector.
        if (offset > 1) {
            // Data stored after the FlatBuffer, addressed from the start of the file.
            if (offset > file.size() || size > file.size() - offset) {
                throw ModelError(fmt::format("buffer {} lies outside the file", i));
            }
            buffers.push_back(file.subspan(offset, size));
        } else {
            buffers.push_back(b.vector(buffer::data, 1).bytes);
        }
    }

    if (root.tableCount(model::subgraphs) < 1) {
        throw ModelError("model has no subgraph");
    }
    // Any further subgraphs are ignored.
    const FlatTable graph = root.tableAt(model::subgraphs, 0);

    const std::size_t tensorCount = graph.tableCount(subgraph::tensors);
    // Bounds the work and memory that a count taken from the file can cause; operators get the
    // same limit below.
    if (tensorCount > 100000) {
        throw ModelError("model has too many tensors");
    }
    for (std::size_t i = 0; i < tensorCount; ++i) {
        const FlatTable t = graph.tableAt(subgraph::tensors, i);
        TensorInfo info;
        info.name = std::string(t.string(tensor::name));
        t.readInts(tensor::shape, info.shape);
        if (info.shape.size() > maxRank) {
            throw ModelError(
                fmt::format("tensor \"{}\" has rank {}", info.name, info.shape.size()));
        }
        std::size_t elements = 1;
        for (int d : info.shape) {
            // Dimensions of 0 or -1, which would mean an empty or still unknown size, are refused,
            // so every accepted shape is fixed and has at least one element.
            if (d < 1 || d > 65536) {
                throw ModelError(fmt::format("tensor \"{}\" has dimension {}", info.name, d));
            }
            elements *= static_cast<std::size_t>(d);
            // Tested after each factor, not once at the end. The product is at most 2^24 before a
            // multiplication by at most 2^16, so it stays within 2^40 and cannot wrap a 64-bit
            // size_t.
            if (elements > maxTensorElements) {
                throw ModelError(fmt::format("tensor \"{}\" is too large", info.name));
            }
        }
        // A type left out reads as 0, float32. Quantized 8-bit tensors are among those refused.
        const int type = t.scalar<std::int8_t>(tensor::type, 0);
        switch (type) {
            case 0:
                info.type = TensorType::float32;
                break;
            case 1:
                info.type = TensorType::float16;
                break;
            case 2:
                info.type = TensorType::int32;
                break;
            default:
                throw ModelError(
                    fmt::format("tensor \"{}\" has unsupported type {}", info.name, type));
        }
        if (t.has(tensor::sparsity)) {
            throw ModelError(fmt::format("tensor \"{}\" is sparse", info.name));
        }
        const std::uint32_t bufferIndex = t.scalar<std::uint32_t>(tensor::buffer, 0);
        // Index 0 is also what a tensor without a buffer field gets, so it is accepted even when
        // the model has no buffers. That is why the next condition tests the range again before
        // indexing.
        if (bufferIndex >= buffers.size() && bufferIndex != 0) {
            throw ModelError(fmt::format("tensor \"{}\" names buffer {}", info.name, bufferIndex));
        }
        // A tensor with an empty buffer keeps data empty, and isConstant then reports false: its
        // values are not in the file.
        if (bufferIndex < buffers.size() && !buffers[bufferIndex].empty()) {
            info.data = buffers[bufferIndex];
            // The match must be exact, so that code reading a constant by its shape stays within
            // the view. A float16 tensor of shape 3×4 must hold 24 bytes.
            if (info.data.size() != elements * elementSize(info.type)) {
                throw ModelError(fmt::format("tensor \"{}\" holds {} bytes for {} elements",
                                             info.name, info.data.size(), elements));
            }
        }
        out.tensors.push_back(std::move(info));
    }

    // Compares with out.tensors, so it may only be used once all tensors have been read. An index
    // of -1 passes only where an input may be left out, such as the bias of a convolution.
    auto checkIndices = [&](const std::vector<int>& indices, bool optionalAllowed) {
        for (int index : indices) {
            if ((index == -1 && optionalAllowed)) {
                continue;
            }
            if (index < 0 || static_cast<std::size_t>(index) >= out.tensors.size()) {
                throw ModelError(fmt::format("tensor index {} out of range", index));
            }
        }
    };
    graph.readInts(subgraph::inputs, out.inputs);
    graph.readInts(subgraph::outputs, out.outputs);
    // The graph's own inputs and outputs must all exist, so -1 is refused here.
    checkIndices(out.inputs, false);
    checkIndices(out.outputs, false);

    const std::size_t opCount = graph.tableCount(subgraph::operators);
    if (opCount > 100000) {
        throw ModelError("model has too many operators");
    }
    for (std::size_t i = 0; i < opCount; ++i) {
        const FlatTable o = graph.tableAt(subgraph::operators, i);
        const std::uint32_t codeIndex = o.scalar<std::uint32_t>(op::opcodeIndex, 0);
        if (codeIndex >= codes.size()) {
            throw ModelError(fmt::format("operator {} names operator code {}", i, codeIndex));
        }
        OpInfo info;
        // Set before readOptions, which uses the kind in its error message.
        info.kind = kindOf(codes[codeIndex]);
        o.readInts(op::inputs, info.inputs);
        o.readInts(op::outputs, info.outputs);
        checkIndices(info.inputs, true);
        checkIndices(info.outputs, false);
        // The custom bytes are fetched for every operator, but only the kCustom case reads them.
        readOptions(info, o, codes[codeIndex].builtin, o.vector(op::customOptions, 1).bytes);
        out.operators.push_back(std::move(info));
    }
    return out;
}

}  // namespace dorediz::ml
