/*
 * Builds a model in memory as a tree of numbered fields and turns it into bytes only at the end.
 * TfliteWriter gathers tensors, operators, operator codes and buffers in lists whose positions
 * serve as the indices they use to refer to one another, so a tensor must be added before its
 * index can be given to an operator. Its finish() hangs the lists under one graph and one model,
 * and FbWriter then writes that tree depth first, filling in each reference once the position of
 * its target is known. Shapes, data sizes and indices are not checked against each other, which
 * lets a test describe an inconsistent model.
 */
#pragma once

// A small FlatBuffers writer for tests: builds TFLite model files with chosen operators,
// shapes and constants, including files that are wrong on purpose.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dorediz::ml::testing {

// One table: fields by number, each a scalar, a sub-table, a vector or a string.
struct FbTable {
    // `kind` decides which of the other members count: `data` for a scalar, `data` and `count` for
    // a vector or string, `table` or `tables` for references.
    struct Field {
        enum class Kind { scalar, table, bytes, tables } kind = Kind::scalar;
        std::vector<std::uint8_t> data;  // scalar bytes, or vector payload for `bytes`
        std::uint32_t count = 0;         // elements of a `bytes` vector
        std::shared_ptr<FbTable> table;
        std::vector<std::shared_ptr<FbTable>> tables;
    };
    // The sorted order matters: writeTable lays fields out by number and takes the last key as the
    // highest one.
    std::map<int, Field> fields;

    // The width of T is the width in the file, so callers name it explicitly. A plain int passed
    // for a one-byte field would take four bytes.
    template <typename T>
    FbTable& scalar(int field, T value) {
        Field f;
        f.data.resize(sizeof(T));
        std::memcpy(f.data.data(), &value, sizeof(T));
        // Setting a number again replaces the earlier field.
        fields[field] = std::move(f);
        return *this;
    }
    // The pointer must not be null, because writeTable dereferences it.
    FbTable& table(int field, std::shared_ptr<FbTable> t) {
        Field f;
        f.kind = Field::Kind::table;
        f.table = std::move(t);
        fields[field] = std::move(f);
        return *this;
    }
    template <typename T>
    FbTable& vector(int field, const std::vector<T>& values) {
        Field f;
        f.kind = Field::Kind::bytes;
        // Counts elements, not bytes: a shape of four ints has count 4 and 16 bytes of data.
        f.count = static_cast<std::uint32_t>(values.size());
        f.data.resize(values.size() * sizeof(T));
        if (!values.empty()) {
            std::memcpy(f.data.data(), values.data(), f.data.size());
        }
        fields[field] = std::move(f);
        return *this;
    }
    FbTable& string(int field, const std::string& s) {
        Field f;
        f.kind = Field::Kind::bytes;
        f.count = static_cast<std::uint32_t>(s.size());
        f.data.assign(s.begin(), s.end());
        // The terminating zero is stored but not counted, so "t0" has count 2 and three bytes.
        f.data.push_back(0);
        fields[field] = std::move(f);
        return *this;
    }
    FbTable& tables(int field, std::vector<std::shared_ptr<FbTable>> ts) {
        Field f;
        f.kind = Field::Kind::tables;
        f.tables = std::move(ts);
        fields[field] = std::move(f);
        return *this;
    }
};

inline std::shared_ptr<FbTable> fbTable() {
    return std::make_shared<FbTable>();
}

// Lays tables out front to back: every reference points forward, as the format requires.
class FbWriter {
  public:
    std::vector<std::uint8_t> finish(const FbTable& root, const char identifier[5]) {
        // Reserves the header: four bytes for the position of the root table, patched below, and
        // four for the identifier. Assigning also drops the result of an earlier call.
        out_.assign(8, 0);
        std::memcpy(out_.data() + 4, identifier, 4);
        const std::uint32_t at = writeTable(root);
        patch(0, at);
        return out_;
    }

  private:
    void align4() {
        while (out_.size() % 4) {
            out_.push_back(0);
        }
    }
    void put32(std::size_t at, std::uint32_t v) { std::memcpy(out_.data() + at, &v, 4); }
    // References are stored relative to their own position: a slot at 100 that points to 140 holds
    // 40. The target must lie after the slot, or the unsigned subtraction wraps around.
    void patch(std::size_t at, std::uint32_t target) {
        put32(at, target - static_cast<std::uint32_t>(at));
    }

    // Writes the vtable, then the table, then whatever the table refers to, and returns the
    // position of the table itself, which is what references point to.
    std::uint32_t writeTable(const FbTable& t) {
        align4();
        // Inline layout: soffset, then each field in number order, scalars aligned to size.
        std::vector<std::pair<int, std::uint16_t>> offsets;
        // The first four bytes are kept for the distance to the vtable, filled in once both
        // positions are known.
        std::vector<std::uint8_t> body(4, 0);
        for (const auto& [number, f] : t.fields) {
            const std::size_t size = f.kind == FbTable::Field::Kind::scalar ? f.data.size() : 4;
            // For convOptions the one-byte padding sits at 4, the strides move up to 8 and 12, and
            // the activation lands at 16.
            while (body.size() % size) {
                body.push_back(0);
            }
            offsets.emplace_back(number, static_cast<std::uint16_t>(body.size()));
            if (f.kind == FbTable::Field::Kind::scalar) {
                body.insert(body.end(), f.data.begin(), f.data.end());
            } else {
                body.insert(body.end(), 4, 0);
            }
        }
        while (body.size() % 4) {
            body.push_back(0);
        }
        // With no fields, -1 leaves a vtable of just its two size entries.
        const int maxField = t.fields.empty() ? -1 : t.fields.rbegin()->first;
        // Entries left at 0 mark absent fields, for which a reader uses the default. convOptions
        // gives 12, 20, 4, 8, 12, 16: vtable bytes, table bytes, then four field offsets.
        std::vector<std::uint16_t> vtable(2 + maxField + 1, 0);
        vtable[0] = static_cast<std::uint16_t>(vtable.size() * 2);
        vtable[1] = static_cast<std::uint16_t>(body.size());
        for (auto [number, offset] : offsets) {
            vtable[2 + number] = offset;
        }
        const std::size_t vtableAt = out_.size();
        for (std::uint16_t v : vtable) {
            out_.push_back(static_cast<std::uint8_t>(v & 0xff));
            out_.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        // An odd number of two-byte entries would leave the table misaligned.
        align4();
        const std::size_t tableAt = out_.size();
        const std::int32_t soffset = static_cast<std::int32_t>(tableAt - vtableAt);
        std::memcpy(body.data(), &soffset, 4);
        out_.insert(out_.end(), body.begin(), body.end());
        // The table must already be in the output, because its targets are appended after it.
        // Positions are kept as indices, since growing `out_` can move its memory.
        for (auto [number, offset] : offsets) {
            const FbTable::Field& f = t.fields.at(number);
            const std::size_t slot = tableAt + offset;
            switch (f.kind) {
                case FbTable::Field::Kind::scalar:
                    break;
                case FbTable::Field::Kind::table:
                    patch(slot, writeTable(*f.table));
                    break;
                case FbTable::Field::Kind::bytes: {
                    align4();
                    const std::size_t at = out_.size();
                    out_.resize(at + 4);
                    put32(at, f.count);
                    out_.insert(out_.end(), f.data.begin(), f.data.end());
                    patch(slot, static_cast<std::uint32_t>(at));
                    break;
                }
                case FbTable::Field::Kind::tables: {
                    align4();
                    const std::size_t at = out_.size();
                    // All element slots are reserved before the first child is written; otherwise
                    // the children would land between the slots.
                    out_.resize(at + 4 + 4 * f.tables.size());
                    put32(at, static_cast<std::uint32_t>(f.tables.size()));
                    patch(slot, static_cast<std::uint32_t>(at));
                    for (std::size_t k = 0; k < f.tables.size(); ++k) {
                        patch(at + 4 + 4 * k, writeTable(*f.tables[k]));
                    }
                    break;
                }
            }
        }
        return static_cast<std::uint32_t>(tableAt);
    }

    std::vector<std::uint8_t> out_;
};

// Builtin operator codes and option-table tags of the TFLite schema.
enum : int {
    tfAdd = 0,
    tfAveragePool2d = 1,
    tfConv2d = 3,
    tfDepthwiseConv2d = 4,
    tfDequantize = 6,
    tfLogistic = 14,
    tfMul = 18,
    tfRelu = 19,
    tfResizeBilinear = 23,
    tfCustom = 32,
    tfMean = 40,
    tfHardSwish = 117,
};

// A one-subgraph TFLite model under construction.
class TfliteWriter {
  public:
    enum Type : std::int8_t { f32 = 0, f16 = 1, i32 = 2 };

    // Buffer 0 stays empty. Tensors without data leave out their buffer field, which then reads as
    // 0 and leads here.
    TfliteWriter() { buffers_.push_back(fbTable()); }

    int tensor(std::vector<int> shape, Type type = f32, std::vector<std::uint8_t> data = {}) {
        auto t = fbTable();
        t->vector(0, shape).scalar<std::int8_t>(1, type).string(
            3, "t" + std::to_string(tensors_.size()));
        if (!data.empty()) {
            auto b = fbTable();
            b->vector(0, data);
            // The size before the push is the index the new buffer will get.
            t->scalar<std::uint32_t>(2, static_cast<std::uint32_t>(buffers_.size()));
            buffers_.push_back(b);
        }
        tensors_.push_back(t);
        return static_cast<int>(tensors_.size() - 1);
    }
    int constant(std::vector<int> shape, const std::vector<float>& values) {
        std::vector<std::uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return tensor(std::move(shape), f32, std::move(bytes));
    }
    int ints(const std::vector<std::int32_t>& values) {
        std::vector<std::uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return tensor({static_cast<int>(values.size())}, i32, std::move(bytes));
    }

    // Adds an operator; `options` is the builtin options table with its union tag.
    void op(int builtin, std::vector<int> inputs, std::vector<int> outputs,
            std::uint8_t optionsType = 0, std::shared_ptr<FbTable> options = nullptr,
            const std::string& custom = "", std::vector<std::uint8_t> customOptions = {}) {
        // Repeated operators share one code entry. The custom name is part of the key, because all
        // custom operators have the same builtin number.
        const std::string key = std::to_string(builtin) + "/" + custom;
        if (!codeIndex_.count(key)) {
            auto c = fbTable();
            // The code is stored twice. The one-byte field holds at most 127, so larger codes are
            // capped there and only field 3 carries the full number.
            c->scalar<std::int8_t>(0, static_cast<std::int8_t>(std::min(builtin, 127)))
                .scalar<std::int32_t>(2, 1)
                .scalar<std::int32_t>(3, builtin);
            if (!custom.empty()) {
                c->string(1, custom);
            }
            codeIndex_[key] = static_cast<std::uint32_t>(codes_.size());
            codes_.push_back(c);
        }
        auto o = fbTable();
        o->scalar<std::uint32_t>(0, codeIndex_[key]).vector(1, inputs).vector(2, outputs);
        // The tag and its table are written together or not at all.
        if (options) {
            o->scalar<std::uint8_t>(3, optionsType).table(4, options);
        }
        if (!customOptions.empty()) {
            o->vector(5, customOptions);
        }
        ops_.push_back(o);
    }

    std::vector<std::uint8_t> finish(std::vector<int> inputs, std::vector<int> outputs) {
        auto graph = fbTable();
        graph->tables(0, tensors_).vector(1, inputs).vector(2, outputs).tables(3, ops_);
        auto model = fbTable();
        model->scalar<std::uint32_t>(0, 3)
            .tables(1, codes_)
            .tables(2, {graph})
            .string(3, "test model")
            .tables(4, buffers_);
        return FbWriter().finish(*model, "TFL3");
    }

    // Public, so a test can alter single tables before calling finish().
    std::vector<std::shared_ptr<FbTable>> tensors_, ops_, codes_, buffers_;
    std::map<std::string, std::uint32_t> codeIndex_;
};

// Option tables.
inline std::shared_ptr<FbTable> convOptions(int padding, int stride, int act = 0) {
    // One stride serves both axes, and the dilation fields are left at their defaults.
    auto t = fbTable();
    t->scalar<std::int8_t>(0, static_cast<std::int8_t>(padding))
        .scalar<std::int32_t>(1, stride)
        .scalar<std::int32_t>(2, stride)
        .scalar<std::int8_t>(3, static_cast<std::int8_t>(act));
    return t;
}
inline std::shared_ptr<FbTable> depthwiseOptions(int padding, int stride, int act = 0) {
    // The depth multiplier takes field 3 here, which moves the activation to field 4, unlike in
    // convOptions.
    auto t = fbTable();
    t->scalar<std::int8_t>(0, static_cast<std::int8_t>(padding))
        .scalar<std::int32_t>(1, stride)
        .scalar<std::int32_t>(2, stride)
        .scalar<std::int32_t>(3, 1)
        .scalar<std::int8_t>(4, static_cast<std::int8_t>(act));
    return t;
}
inline std::shared_ptr<FbTable> poolOptions(int padding, int stride, int filter) {
    // One stride and one filter size serve both axes; no activation is written.
    auto t = fbTable();
    t->scalar<std::int8_t>(0, static_cast<std::int8_t>(padding))
        .scalar<std::int32_t>(1, stride)
        .scalar<std::int32_t>(2, stride)
        .scalar<std::int32_t>(3, filter)
        .scalar<std::int32_t>(4, filter);
    return t;
}

}  // namespace dorediz::ml::testing
