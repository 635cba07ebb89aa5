#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dorediz::text {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// The digest of what an open file holds from its position to its end, read in pieces so a
// large file is never held at once; none when a read fails.
std::optional<Sha256Digest> sha256OfFile(int fd);

// The digest as 64 lower-case hexadecimal digits, no separators.
std::string sha256Hex(std::span<const std::uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

// Lower-case hexadecimal of any bytes.
std::string hexLower(std::span<const std::uint8_t> bytes);

}  // namespace dorediz::text
