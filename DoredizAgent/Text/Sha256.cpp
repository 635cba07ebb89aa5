/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, for bytes in memory in a single call
 * and for an open file in 64 KiB pieces, and writes bytes as hexadecimal text. The in-memory
 * functions throw when hashing fails, while the file function returns no value, so callers handle
 * the two differently.
 */
#include "DoredizAgent/Text/Sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

namespace dorediz::text {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest out{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != out.size()) {
        // Only a broken crypto library gets here; a wrong digest must never pass as right.
        throw std::runtime_error("SHA-256 failed");
    }
    return out;
}

Sha256Digest sha256(std::string_view bytes) {
    return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Sha256Digest> sha256OfFile(int fd) {
    // The smart pointer frees the context on every early return below.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                         &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // An interrupted read delivered no bytes, so retrying neither skips nor repeats data.
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        // Only the bytes just read are hashed; a short read leaves the rest of the buffer stale or
        // uninitialised.
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) {
            return std::nullopt;
        }
    }
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

std::string hexLower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High half first: 0xA7 gives index 10, then 7, so "a7".
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    return hexLower(sha256(bytes));
}

std::string sha256Hex(std::string_view bytes) {
    return hexLower(sha256(bytes));
}

}  // namespace dorediz::text
