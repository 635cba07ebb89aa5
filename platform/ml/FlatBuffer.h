#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/ml/ModelError.h"

namespace dorediz::ml {

// A read-only view of one FlatBuffers table inside a byte buffer that came from outside.
// Every offset is checked against the buffer before it is followed, so a damaged or hostile
// file gives a ModelError and never a read out of bounds. Only what a schema-less reader
// needs: scalars, sub-tables, vectors of scalars, vectors of tables, strings.
class FlatTable {
  public:
    // The root table of a buffer (its first word is the offset of the root).
    static FlatTable root(std::span<const std::uint8_t> buffer);

    // A field's scalar, or `fallback` when the field is absent.
    template <typename T>
    T scalar(int field, T fallback) const {
        static_assert(std::is_arithmetic_v<T>);
        const std::uint32_t at = fieldOffset(field, sizeof(T));
        if (at == 0) {
            return fallback;
        }
        T value;
        std::memcpy(&value, data_.data() + at, sizeof(T));
        return value;
    }

    bool has(int field) const { return fieldOffset(field, 0) != 0; }

    std::optional<FlatTable> table(int field) const;
    std::string_view string(int field) const;

    // A vector of fixed-size elements: its first byte and length.
    struct Vector {
        std::span<const std::uint8_t> bytes;
        std::size_t count = 0;
    };
    Vector vector(int field, std::size_t elementSize) const;

    // Vectors of 32-bit integers, copied out.
    template <typename Out>
    void readInts(int field, Out& out) const {
        const Vector v = vector(field, 4);
        out.clear();
        out.reserve(v.count);
        for (std::size_t i = 0; i < v.count; ++i) {
            std::int32_t x;
            std::memcpy(&x, v.bytes.data() + 4 * i, 4);
            out.push_back(x);
        }
    }

    // Number of tables in a vector of tables, and one of them.
    std::size_t tableCount(int field) const { return vector(field, 4).count; }
    FlatTable tableAt(int field, std::size_t index) const;

    std::span<const std::uint8_t> buffer() const { return data_; }
    std::uint32_t position() const { return position_; }

  private:
    FlatTable(std::span<const std::uint8_t> data, std::uint32_t position);

    // Absolute offset of a present field with `size` bytes inside the table; 0 when absent.
    std::uint32_t fieldOffset(int field, std::size_t size) const;
    // Absolute position an offset field points to.
    std::optional<std::uint32_t> follow(int field) const;
    Vector vectorAt(std::uint32_t at, std::size_t elementSize) const;

    std::span<const std::uint8_t> data_;
    std::uint32_t position_ = 0;
    std::uint32_t vtable_ = 0;
    std::uint16_t vtableSize_ = 0;
    std::uint16_t tableSize_ = 0;
};

}  // namespace dorediz::ml
