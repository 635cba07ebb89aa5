#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::agent::testing {

// Writes ZIP archives byte by byte for tests, well-formed by default, with knobs to break
// every field the reader looks at.
struct ZipBuilder {
    struct Member {
        std::string name;
        std::string content;
        std::uint16_t method = 8;  // 0 stored, 8 deflate, others written as given
        bool dataDescriptor = false;
        std::uint16_t flags = 0;
        // Overrides of the central record's fields (the local header gets them too unless a
        // data descriptor is used, which zeroes the local sizes as real writers do).
        std::optional<std::uint32_t> crc;
        std::optional<std::uint32_t> compressedSize;
        std::optional<std::uint32_t> size;
        std::optional<std::uint32_t> localOffset;
        // The bytes stored as the member's data, instead of the encoded content.
        std::optional<std::string> stored;
        // A different name and extra field in the local header than in the central record.
        std::optional<std::string> localName;
        std::string localExtra;
        std::string centralExtra;
        std::string comment;
        // No local header or data of its own: the central record points at member sameAs's.
        std::optional<std::size_t> sameAs;
    };

    std::vector<Member> members;
    std::string leading;  // bytes before the first local header
    std::string comment;  // the archive comment after the end record
    std::optional<std::uint16_t> total;
    std::optional<std::uint32_t> directorySize;
    std::optional<std::uint32_t> directoryOffset;

    Member& add(std::string name, std::string content, std::uint16_t method = 8) {
        Member m;
        m.name = std::move(name);
        m.content = std::move(content);
        m.method = method;
        members.push_back(std::move(m));
        return members.back();
    }

    std::string build() const;

    static std::string deflate(std::string_view data, int level = 6);
    static std::uint32_t crc32(std::string_view data);
};

}  // namespace dorediz::agent::testing
