#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dorediz::text {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// A digest taken piece by piece, for input too large to hold at once.
class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view bytes);
    // The digest of everything given; the stream is used up.
    Sha256Digest finish();

  private:
    void* context_;  // EVP_MD_CTX
};

// The digest as 64 lower-case hexadecimal digits, no separators.
std::string sha256Hex(std::span<const std::uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

// Lower-case hexadecimal of any bytes.
std::string hexLower(std::span<const std::uint8_t> bytes);

}  // namespace dorediz::text
