#pragma once

#include <string>
#include <string_view>

namespace dorediz::overlay {

// Replaces a small file's content in place with one write (0600, never through a symbolic
// link), creating its folders first. Nothing for an empty path; failures are ignored.
void WriteSmallFile(std::string_view path, std::string_view content);

// At most 511 bytes of a file with trailing spaces, carriage returns and line feeds removed;
// "" when it is missing, unreadable, empty or not a regular file.
std::string ReadSmallFile(std::string_view path);

}  // namespace dorediz::overlay
