/*
 * Reads tables out of a FlatBuffers byte buffer without a schema, checking positions before it
 * loads from them. A FlatTable starts at root() or from a parent table, and its constructor
 * validates the table's header and vtable once. Field lookups then go through fieldOffset(), and
 * references through follow() or tableAt(). Returned tables, strings and vectors are views, so the
 * buffer must outlive them.
 */
#include "platform/ml/FlatBuffer.h"

#include <fmt/format.h>

namespace dorediz::ml {

namespace {

// Copies bytes because positions need not be aligned for T. It checks nothing itself: the caller
// must have shown that sizeof(T) bytes lie at `at`.
template <typename T>
T load(std::span<const std::uint8_t> data, std::uint64_t at) {
    T value;
    std::memcpy(&value, data.data() + at, sizeof(T));
    return value;
}

[[noreturn]] void damaged(const char* what, std::uint64_t at) {
    throw ModelError(fmt::format("damaged model file: {} at byte {}", what, at));
}

}  // namespace

FlatTable FlatTable::root(std::span<const std::uint8_t> buffer) {
    // Eight bytes hold the root offset and the smallest table header; the upper limit keeps
    // positions within 32 bits.
    if (buffer.size() < 8 || buffer.size() > 0x7fffffffu) {
        throw ModelError(fmt::format("model file of {} bytes is not a FlatBuffer", buffer.size()));
    }
    return FlatTable(buffer, load<std::uint32_t>(buffer, 0));
}

FlatTable::FlatTable(std::span<const std::uint8_t> data, std::uint32_t position)
    : data_(data), position_(position) {
    const std::uint64_t size = data_.size();
    if (std::uint64_t{position} + 4 > size) {
        damaged("table outside the file", position);
    }
    // A table's first word is the signed distance back to its vtable: a table at 20 holding 12 has
    // its vtable at 8. The 64-bit subtraction keeps a result below zero visible.
    const std::int64_t vtable = std::int64_t{position} - load<std::int32_t>(data_, position);
    if (vtable < 0 || static_cast<std::uint64_t>(vtable) + 4 > size) {
        damaged("field table outside the file", position);
    }
    vtable_ = static_cast<std::uint32_t>(vtable);
    vtableSize_ = load<std::uint16_t>(data_, vtable_);
    tableSize_ = load<std::uint16_t>(data_, vtable_ + 2);
    // The vtable begins with two 16-bit sizes, hence at least 4 bytes, and continues in 2-byte
    // slots, hence an even size.
    if (vtableSize_ < 4 || vtableSize_ % 2 != 0 || std::uint64_t{vtable_} + vtableSize_ > size) {
        damaged("bad field table size", vtable_);
    }
    if (tableSize_ < 4 || std::uint64_t{position} + tableSize_ > size) {
        damaged("bad table size", position);
    }
}

std::uint32_t FlatTable::fieldOffset(int field, std::size_t size) const {
    if (field < 0) {
        return 0;
    }
    // Field 0 has its slot at byte 4 and field 3 at byte 10, which needs a vtable of at least 12
    // bytes. A shorter vtable means the field is absent, not that the file is damaged.
    const std::uint32_t slot = 4 + 2 * static_cast<std::uint32_t>(field);
    if (slot + 2 > vtableSize_) {
        return 0;
    }
    const std::uint16_t offset = load<std::uint16_t>(data_, vtable_ + slot);
    if (offset == 0) {
        return 0;
    }
    // Offsets 1 to 3 would overlap the table's own vtable reference. Present fields therefore
    // never yield position 0, which is free to mean absent.
    if (offset < 4 || std::uint64_t{offset} + size > tableSize_) {
        damaged("field outside its table", position_);
    }
    return position_ + offset;
}

std::optional<std::uint32_t> FlatTable::follow(int field) const {
    const std::uint32_t at = fieldOffset(field, 4);
    if (at == 0) {
        return std::nullopt;
    }
    // References count from their own position: 24 stored at byte 100 leads to byte 124.
    const std::uint64_t target = std::uint64_t{at} + load<std::uint32_t>(data_, at);
    if (target >= data_.size()) {
        damaged("reference outside the file", at);
    }
    return static_cast<std::uint32_t>(target);
}

FlatTable::Vector FlatTable::vectorAt(std::uint32_t at, std::size_t elementSize) const {
    if (std::uint64_t{at} + 4 > data_.size()) {
        damaged("vector outside the file", at);
    }
    const std::uint64_t count = load<std::uint32_t>(data_, at);
    const std::uint64_t end = std::uint64_t{at} + 4 + count * elementSize;
    if (end > data_.size()) {
        damaged("vector runs past the end of the file", at);
    }
    return Vector{data_.subspan(at + 4, count * elementSize), static_cast<std::size_t>(count)};
}

std::optional<FlatTable> FlatTable::table(int field) const {
    const auto at = follow(field);
    if (!at) {
        return std::nullopt;
    }
    return FlatTable(data_, *at);
}

std::string_view FlatTable::string(int field) const {
    const auto at = follow(field);
    if (!at) {
        return {};
    }
    const Vector v = vectorAt(*at, 1);
    return {reinterpret_cast<const char*>(v.bytes.data()), v.count};
}

FlatTable::Vector FlatTable::vector(int field, std::size_t elementSize) const {
    const auto at = follow(field);
    if (!at) {
        return {};
    }
    return vectorAt(*at, elementSize);
}

// An absent vector has count 0, so any index into it is reported as damage.
FlatTable FlatTable::tableAt(int field, std::size_t index) const {
    const Vector v = vector(field, 4);
    if (index >= v.count) {
        damaged("table index past the end of its vector", position_);
    }
    // An element's reference is relative to the element, so its absolute position is recovered
    // from the view's pointer.
    const std::uint64_t element =
        static_cast<std::uint64_t>(v.bytes.data() - data_.data()) + 4 * index;
    const std::uint64_t target = element + load<std::uint32_t>(data_, element);
    if (target >= data_.size()) {
        damaged("reference outside the file", element);
    }
    return FlatTable(data_, static_cast<std::uint32_t>(target));
}

}  // namespace dorediz::ml
