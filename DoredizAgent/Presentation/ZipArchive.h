#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dorediz::agent {

// Reader of ZIP archives held in memory: the container of .pptx files. Reads the central
// directory once and decodes single members on demand. Stored and DEFLATE members only;
// no ZIP64, no encryption, no multi-disk archives. Member names are lookup keys, never paths.
// Copies share the archive's bytes; a value may be used from any thread.
class ZipArchive {
  public:
    static constexpr std::int64_t maxEntries = 20000;
    static constexpr std::int64_t maxPartBytes = 16777216;

    class ZipError : public std::exception {
      public:
        enum class Kind { unsupported, tooManyEntries, partTooLarge, missing, corrupt, notAZip };

        static ZipError unsupported(std::string what);
        static ZipError tooManyEntries(std::int64_t count);
        static ZipError partTooLarge(std::string name, std::int64_t size);
        static ZipError missing(std::string name);
        static ZipError corrupt(std::string name);
        static ZipError notAZip();

        Kind kind() const { return kind_; }
        // The text of unsupported, or the member name of partTooLarge, missing and corrupt.
        const std::string& detail() const { return detail_; }
        // The count of tooManyEntries or the size of partTooLarge.
        std::int64_t number() const { return number_; }
        // The user-facing text.
        const std::string& errorDescription() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

        bool operator==(const ZipError& other) const {
            return kind_ == other.kind_ && detail_ == other.detail_ && number_ == other.number_;
        }

      private:
        ZipError(Kind kind, std::string detail, std::int64_t number);
        Kind kind_;
        std::string detail_;
        std::int64_t number_;
        std::string description_;
    };

    // Parses the central directory; throws ZipError.
    explicit ZipArchive(std::string data);

    // The uncompressed bytes of one member; throws ZipError.
    std::string read(std::string_view name) const;
    // The member's uncompressed size from the central directory.
    std::optional<std::int64_t> size(std::string_view name) const;
    bool contains(std::string_view name) const;
    // The member's CRC-32 from the central directory: with size(), a content key that needs
    // no decoding (read() checks that the bytes match it).
    std::optional<std::uint32_t> crc32(std::string_view name) const;

    // Member names in central-directory order, each once (at its first record).
    const std::vector<std::string>& names() const { return names_; }
    std::string_view data() const { return *data_; }

  private:
    struct Entry {
        std::uint16_t method = 0;
        std::uint32_t crc32 = 0;
        std::int64_t compressedSize = 0;
        std::int64_t size = 0;
        std::int64_t localOffset = 0;
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };

    const Entry* find(std::string_view name) const;

    std::shared_ptr<const std::string> data_;
    std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> entries_;
    std::vector<std::string> names_;
};

}  // namespace dorediz::agent
