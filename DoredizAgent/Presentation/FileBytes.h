#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace dorediz::agent {

// The whole file read with pread into memory. Not mapped: a shared or private mapping of a
// file that another writer truncates faults with SIGBUS on the next read. Throws
// std::filesystem::filesystem_error (with the errno) when the file cannot be opened or read,
// or is no regular file (a directory, a FIFO, a device).
std::string readFileBytes(const std::filesystem::path& file);

// The same with a size cap: a file larger than maxBytes (or one that grows past it while it
// is read) throws filesystem_error with EFBIG before its bytes are held. The buffer is
// allocated once at the file's size; nothing is copied.
std::string readFileBytes(const std::filesystem::path& file, std::uint64_t maxBytes);

// The same for a file below `root`, opened once through platform::Beneath: a symbolic link
// at any level below the root fails with ELOOP, and the bytes are those of the file opened,
// whatever its path leads to meanwhile.
std::string readFileBytesBeneath(const std::filesystem::path& root,
                                 const std::filesystem::path& file, std::uint64_t maxBytes);

}  // namespace dorediz::agent
