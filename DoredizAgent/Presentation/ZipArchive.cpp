/*
 * Parses a ZIP central directory held in memory and decodes single members when asked. The
 * constructor finds the end record, checks the directory's bounds and fills a name lookup and an
 * ordered name list, neither of which changes afterwards. read() takes sizes, method and checksum
 * from that lookup, uses the member's local header to find where its data starts, then decodes and
 * verifies the bytes. Failures found along the way are thrown as ZipError values built by the
 * factory functions.
 */
#include "DoredizAgent/Presentation/ZipArchive.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

namespace {

constexpr std::uint32_t centralSignature = 0x02014B50;
constexpr std::uint32_t localSignature = 0x04034B50;
// Sizes of the fixed part of each record. Names, extra fields and comments follow that part, and
// their lengths are added separately.
constexpr std::int64_t endRecordSize = 22;
constexpr std::int64_t centralHeaderSize = 46;
constexpr std::int64_t localHeaderSize = 30;
// The comment length is a 16-bit field, which bounds how far back the end record can start.
constexpr std::int64_t largestComment = 65535;

// Neither reader checks bounds, so callers must first make sure that the bytes lie within b. The
// casts to unsigned char stop bytes from 0x80 up from being sign-extended. The bytes 0x50 0x4B
// read as 0x4B50.
std::uint16_t le16(std::string_view b, std::int64_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t le32(std::string_view b, std::int64_t at) {
    // The upper half is widened to 32 unsigned bits before the shift; as a promoted int, a value
    // such as 0xFFFF would overflow.
    return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2))
                                                         << 16;
}

// Highest position of the end-of-central-directory signature within the last
// 22 + 65,535 bytes, or -1.
std::int64_t findEndRecord(std::string_view b) {
    const auto n = static_cast<std::int64_t>(b.size());
    if (n < endRecordSize) {
        return -1;
    }
    const std::int64_t lowest = std::max<std::int64_t>(0, n - (largestComment + endRecordSize));
    // Starting 22 bytes before the end means that a match has room for the full record, so the
    // constructor can read its fields unchecked. In a 100-byte archive the first position tried is
    // 78. Going backwards returns the match nearest the end.
    for (std::int64_t at = n - endRecordSize; at >= lowest; --at) {
        if (b[at] == 0x50 && b[at + 1] == 0x4B && b[at + 2] == 0x05 && b[at + 3] == 0x06) {
            return at;
        }
    }
    return -1;
}

std::string inflateRaw(std::string_view input, std::int64_t size, bool& ok) {
    // The whole output is allocated up front from the declared size, so the caller must limit size
    // first, as read() does.
    std::string out(static_cast<std::size_t>(size), '\0');
    z_stream stream{};
    ok = false;
    // Negative window bits select raw DEFLATE data, since ZIP members carry no zlib header or
    // trailer.
    if (inflateInit2(&stream, -15) != Z_OK) {
        return {};
    }
    // zlib's input pointer may be declared non-const, hence the cast; inflate does not write to
    // the input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // The output buffer is the declared size, so the decoder never writes more than that.
    const int rc = inflate(&stream, Z_FINISH);
    const auto produced = static_cast<std::int64_t>(stream.total_out);
    inflateEnd(&stream);
    // An exact match with the declared size is what decides. Z_BUF_ERROR is accepted because the
    // output can be full before the decoder has seen the end of the stream. Whether the bytes are
    // the right ones is left to the checksum in read().
    ok = (rc == Z_STREAM_END || rc == Z_BUF_ERROR || rc == Z_OK) && produced == size;
    return out;
}

}  // namespace

// The text is built once here, so what() can return a pointer into the object without allocating,
// as its noexcept requires.
ZipArchive::ZipError::ZipError(Kind kind, std::string detail, std::int64_t number)
    : kind_(kind), detail_(std::move(detail)), number_(number) {
    switch (kind_) {
        case Kind::unsupported:
            description_ = fmt::format("The archive uses {}, which is not supported.", detail_);
            break;
        case Kind::tooManyEntries:
            description_ =
                fmt::format("The archive holds {} entries, more than {}.", number_, maxEntries);
            break;
        case Kind::partTooLarge:
            description_ = fmt::format("{} inflates to {} bytes, more than {}.", detail_, number_,
                                       maxPartBytes);
            break;
        case Kind::missing:
            description_ = fmt::format("The archive has no {}.", detail_);
            break;
        case Kind::corrupt:
            description_ = fmt::format("{} could not be read.", detail_);
            break;
        case Kind::notAZip:
            description_ = "The file is not a zip archive.";
            break;
    }
}

// The factories are the way to make an error from outside, as the constructor is private. Each
// leaves the fields its kind does not use empty or zero, so that operator== compares equal errors
// as equal.
ZipArchive::ZipError ZipArchive::ZipError::unsupported(std::string what) {
    return ZipError(Kind::unsupported, std::move(what), 0);
}
ZipArchive::ZipError ZipArchive::ZipError::tooManyEntries(std::int64_t count) {
    return ZipError(Kind::tooManyEntries, {}, count);
}
ZipArchive::ZipError ZipArchive::ZipError::partTooLarge(std::string name, std::int64_t size) {
    return ZipError(Kind::partTooLarge, std::move(name), size);
}
ZipArchive::ZipError ZipArchive::ZipError::missing(std::string name) {
    return ZipError(Kind::missing, std::move(name), 0);
}
ZipArchive::ZipError ZipArchive::ZipError::corrupt(std::string name) {
    return ZipError(Kind::corrupt, std::move(name), 0);
}
ZipArchive::ZipError ZipArchive::ZipError::notAZip() {
    return ZipError(Kind::notAZip, {}, 0);
}

ZipArchive::ZipArchive(std::string data)
    : data_(std::make_shared<const std::string>(std::move(data))) {
    // The view is taken from the shared string, because data has already been moved from.
    const std::string_view b = *data_;
    const std::int64_t end = findEndRecord(b);
    if (end < 0) {
        throw ZipError::notAZip();
    }
    const std::uint16_t total = le16(b, end + 10);
    const std::uint32_t directorySize = le32(b, end + 12);
    const std::uint32_t directoryOffset = le32(b, end + 16);
    // All-ones fields mean that the real values are in ZIP64 records. This test must precede the
    // entry limit, or a count of 65535 would be reported as too many entries.
    if (total == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        throw ZipError::unsupported("ZIP64");
    }
    if (total > maxEntries) {
        throw ZipError::tooManyEntries(total);
    }
    // The sum is done in 64 bits: in 32 bits, 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and pass.
    // The directory has to end at or before the end record.
    if (std::int64_t{directoryOffset} + std::int64_t{directorySize} > end) {
        throw ZipError::notAZip();
    }

    entries_.reserve(total);
    names_.reserve(total);
    std::int64_t at = directoryOffset;
    for (std::uint32_t record = 0; record < total; ++record) {
        // The bounds test comes first, so the signature and the fixed fields below are read within
        // the data.
        if (at + centralHeaderSize > end || le32(b, at) != centralSignature) {
            throw ZipError::notAZip();
        }
        const std::uint16_t flags = le16(b, at + 8);
        Entry entry;
        entry.method = le16(b, at + 10);
        entry.crc32 = le32(b, at + 16);
        const std::uint32_t compressedSize = le32(b, at + 20);
        const std::uint32_t size = le32(b, at + 24);
        const std::uint16_t nameLength = le16(b, at + 28);
        const std::uint16_t extraLength = le16(b, at + 30);
        const std::uint16_t commentLength = le16(b, at + 32);
        const std::uint32_t localOffset = le32(b, at + 42);
        // The extra field and comment are not read, so their lengths are not tested here. If they
        // lead past the directory, the bounds test of the next record fails.
        if (at + centralHeaderSize + nameLength > end) {
            throw ZipError::notAZip();
        }
        // Names need not be valid UTF-8; ill-formed bytes become U+FFFD.
        std::string name = text::repairUtf8(b.substr(at + centralHeaderSize, nameLength));
        // Bit 0 marks an encrypted member. One such member refuses the whole archive, even if it
        // would not be read.
        if (flags & 1) {
            throw ZipError::unsupported("encryption");
        }
        if (compressedSize == 0xFFFFFFFF || size == 0xFFFFFFFF || localOffset == 0xFFFFFFFF) {
            throw ZipError::unsupported("ZIP64");
        }
        entry.compressedSize = compressedSize;
        entry.size = size;
        entry.localOffset = localOffset;
        // The map copies the name, so the local string can still be moved into names_ afterwards.
        auto [it, inserted] = entries_.try_emplace(name, entry);
        if (inserted) {
            names_.push_back(std::move(name));
        } else {
            it->second = entry;  // a later record of the same name wins, at the first position
        }
        at += centralHeaderSize + nameLength + extraLength + commentLength;
    }
}

const ZipArchive::Entry* ZipArchive::find(std::string_view name) const {
    // The transparent hash and comparison let a string_view be looked up without building a
    // string. The result points into entries_ and is valid as long as this archive is.
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

std::optional<std::int64_t> ZipArchive::size(std::string_view name) const {
    const Entry* entry = find(name);
    if (!entry) {
        return std::nullopt;
    }
    // Zero means that the member exists and is empty; an unknown name gives nullopt instead.
    return entry->size;
}

std::optional<std::uint32_t> ZipArchive::crc32(std::string_view name) const {
    const Entry* entry = find(name);
    if (!entry) {
        return std::nullopt;
    }
    return entry->crc32;
}

bool ZipArchive::contains(std::string_view name) const {
    return find(name) != nullptr;
}

std::string ZipArchive::read(std::string_view name) const {
    const Entry* entry = find(name);
    if (!entry) {
        throw ZipError::missing(std::string(name));
    }
    // Checked before anything is decoded, because inflateRaw() allocates the declared size. A
    // member of exactly maxPartBytes is accepted.
    if (entry->size > maxPartBytes) {
        throw ZipError::partTooLarge(std::string(name), entry->size);
    }
    const std::string_view b = *data_;
    const auto n = static_cast<std::int64_t>(b.size());
    const std::int64_t header = entry->localOffset;
    if (header + localHeaderSize > n || le32(b, header) != localSignature) {
        throw ZipError::corrupt(std::string(name));
    }
    // The local header's own name and extra lengths are used, since its extra field may differ
    // from the one in the directory. A header at 100 with an 8-byte name and 4 extra bytes puts
    // the data at 142.
    const std::int64_t start =
        header + localHeaderSize + le16(b, header + 26) + le16(b, header + 28);
    // Needed before substr, which would quietly shorten a range that runs past the end.
    if (start + entry->compressedSize > n) {
        throw ZipError::corrupt(std::string(name));
    }
    const std::string_view input = b.substr(start, entry->compressedSize);

    std::string out;
    if (entry->method == 8) {
        // An empty member has nothing to inflate, so out stays empty and goes on to the checksum
        // test.
        if (entry->size > 0) {
            bool ok = false;
            out = inflateRaw(input, entry->size, ok);
            if (!ok) {
                throw ZipError::corrupt(std::string(name));
            }
        }
    } else if (entry->method == 0) {
        // Stored data is copied as it is, so its two sizes must agree.
        if (entry->compressedSize != entry->size) {
            throw ZipError::corrupt(std::string(name));
        }
        out.assign(input);
    } else {
        throw ZipError::unsupported(fmt::format("compression method {}", entry->method));
    }
    // The central directory's CRC-32 catches damage that still decodes to the declared size.
    const auto crc =
        ::crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    // Stored, inflated and empty members all pass this test; the CRC-32 of no bytes is 0.
    if (static_cast<std::uint32_t>(crc) != entry->crc32) {
        throw ZipError::corrupt(std::string(name));
    }
    return out;
}

}  // namespace dorediz::agent
