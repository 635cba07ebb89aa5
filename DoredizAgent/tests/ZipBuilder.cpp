/*
 * Serialises a list of members into one in-memory ZIP archive. A first pass appends each local
 * header with its data and remembers where it landed and which checksum and sizes it got; a second
 * pass turns those notes into central directory records, and the end record closes the archive.
 * The second pass pairs notes with members by index, so the first must leave exactly one note per
 * member. Overrides replace single fields without moving any bytes, so an archive can contradict
 * itself in a chosen place.
 */
#include "DoredizAgent/tests/ZipBuilder.h"

#include <zlib.h>

#include <stdexcept>

namespace dorediz::agent::testing {

namespace {

// ZIP integers are little-endian, so the low byte goes first whatever the host's order; bits above
// the sixteenth are dropped. Through put32, 0x04034B50 comes out as 50 4B 03 04, the "PK"
// signature.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

std::uint32_t ZipBuilder::crc32(std::string_view data) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::size_t at = 0;
    while (at < data.size()) {
        // zlib takes the length as a 32-bit uInt, so longer input is fed in pieces of at most 1
        // GiB, with the running checksum carried between them.
        const std::size_t n = std::min<std::size_t>(data.size() - at, 1u << 30);
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), static_cast<uInt>(n));
        at += n;
    }
    return static_cast<std::uint32_t>(crc);
}

std::string ZipBuilder::deflate(std::string_view data, int level) {
    z_stream s{};
    // Negative window bits ask zlib for a raw deflate stream, without its own header and checksum
    // trailer, which is the form ZIP members hold.
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // Sized for the worst case, so a single Z_FINISH call can complete the stream; the string is
    // then cut to the bytes really produced.
    std::string out(deflateBound(&s, data.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = ::deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    // Checked only after deflateEnd, so the zlib state is released before the throw too.
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    return out;
}

std::string ZipBuilder::build() const {
    struct Written {
        std::uint32_t offset, crc, compressedSize, size;
    };
    std::string out = leading;
    std::vector<Written> written;
    written.reserve(members.size());

    for (const Member& m : members) {
        if (m.sameAs) {
            // Copies an earlier member's note, so both central records point at the same local
            // header. An index that is not yet written, including the member's own, makes at()
            // throw.
            written.push_back(written.at(*m.sameAs));
            continue;
        }
        const std::string data = m.stored        ? *m.stored
                                 : m.method == 8 ? deflate(m.content)
                                                 : m.content;
        Written w;
        // Measured from the start of the output, leading bytes included: with 10 of those, the
        // first member's offset is 10.
        w.offset = static_cast<std::uint32_t>(out.size());
        w.crc = m.crc.value_or(crc32(m.content));
        // The compressed size follows the bytes actually written, while checksum and plain size
        // follow the content, even when stored bytes replace the encoded data.
        w.compressedSize = m.compressedSize.value_or(static_cast<std::uint32_t>(data.size()));
        w.size = m.size.value_or(static_cast<std::uint32_t>(m.content.size()));
        const std::string& localName = m.localName ? *m.localName : m.name;
        const std::uint16_t flags = m.flags | (m.dataDescriptor ? 0x0008 : 0);
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, flags);
        put16(out, m.method);
        put16(out, 0);     // time
        put16(out, 0x21);  // date: 1980-01-01
        // With a data descriptor the real values are unknown to the header and follow the data
        // instead; flag bit 3, set above, tells readers so.
        put32(out, m.dataDescriptor ? 0 : w.crc);
        put32(out, m.dataDescriptor ? 0 : w.compressedSize);
        put32(out, m.dataDescriptor ? 0 : w.size);
        put16(out, static_cast<std::uint32_t>(localName.size()));
        put16(out, static_cast<std::uint32_t>(m.localExtra.size()));
        out += localName;
        out += m.localExtra;
        out += data;
        if (m.dataDescriptor) {
            put32(out, 0x08074B50);
            put32(out, w.crc);
            put32(out, w.compressedSize);
            put32(out, w.size);
        }
        written.push_back(w);
    }

    const auto centralStart = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        const Written& w = written[i];
        const std::uint16_t flags = m.flags | (m.dataDescriptor ? 0x0008 : 0);
        put32(out, 0x02014B50);
        put16(out, 0x031E);  // made by: Unix, 3.0
        put16(out, 20);
        put16(out, flags);
        put16(out, m.method);
        put16(out, 0);
        put16(out, 0x21);
        // For a member with its own data the note already holds any override. The fallback matters
        // for sameAs members, which inherit the other's values unless they override them here.
        put32(out, m.crc.value_or(w.crc));
        put32(out, m.compressedSize.value_or(w.compressedSize));
        put32(out, m.size.value_or(w.size));
        put16(out, static_cast<std::uint32_t>(m.name.size()));
        put16(out, static_cast<std::uint32_t>(m.centralExtra.size()));
        put16(out, static_cast<std::uint32_t>(m.comment.size()));
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, m.localOffset.value_or(w.offset));
        out += m.name;
        out += m.centralExtra;
        out += m.comment;
    }
    const auto centralSize = static_cast<std::uint32_t>(out.size() - centralStart);
    const auto count = total.value_or(static_cast<std::uint16_t>(members.size()));
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, directorySize.value_or(centralSize));
    put32(out, directoryOffset.value_or(centralStart));
    put16(out, static_cast<std::uint32_t>(comment.size()));
    out += comment;
    return out;
}

}  // namespace dorediz::agent::testing
