#pragma once

// A downloaded update archive (an uncompressed tar of one app tree) on its way in: its digest
// and signature checked, its entries walked before anything is unpacked, then unpacked by tar
// into a version folder of its own and made current by renaming a new `current` link over the
// old one. The folder of the previous version stays.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::upkeep {

struct UpdateArchive {
    // Longest name or link target an entry may have, and largest extended header.
    static constexpr std::size_t maxNameBytes = 4096;
    static constexpr std::size_t maxExtendedHeaderBytes = 64 * 1024;
    // Most links one archive may hold (each is remembered while the walk goes on).
    static constexpr std::size_t maxLinks = 4096;
    static constexpr const char* currentLink = "current";

    // The lowercase hex SHA-256 of a file, read in blocks; none when it cannot be read.
    static std::optional<std::string> sha256(const std::filesystem::path& file);
    // Whether `signatureBase64` is a valid Ed25519 signature of the file's bytes by the key
    // in `publicKeyPEM` (a SubjectPublicKeyInfo PEM). False for anything that does not parse.
    static bool signatureMatches(const std::filesystem::path& file, std::string_view signatureBase64,
                                 std::string_view publicKeyPEM);
    // Why the archive must not be unpacked, or none when every entry is a plain file, folder
    // or link that stays inside the folder it is unpacked into. Read once, front to back,
    // skipping file contents.
    static std::optional<std::string> refusal(const std::filesystem::path& archive);
    // A version text usable as a folder name: letters, digits, ".", "_", "-", not starting
    // with "." and at most 64 characters.
    static bool isVersionName(std::string_view version);

    // Unpacks into `appsRoot`/`version` (checking the entries first) and points `current` at
    // it. On any failure the half-made folder is removed, `current` is left as it was and the
    // answer says why; none on success.
    static std::optional<std::string> install(const std::filesystem::path& archive,
                                              const std::filesystem::path& appsRoot,
                                              const std::string& version);
    // Points `appsRoot`/current at `version` by renaming a fresh link over it.
    static std::optional<std::string> switchCurrent(const std::filesystem::path& appsRoot,
                                                    const std::string& version);
};

}  // namespace dorediz::upkeep
