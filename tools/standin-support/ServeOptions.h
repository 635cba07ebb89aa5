#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::tools {

// What the stand-ins of the local backend take to be ready before they run: "--port PORT"
// (the port of 127.0.0.1 they listen on; 0 for any free one) and "--authority FILE" (a test
// authority made by test-authority, which the set shares and their client already trusts).

// The port of `value`, nothing for text that is no port.
std::optional<int> portOption(std::string_view value);
// The PEM of FILE, read up to 64 KiB; throws std::runtime_error naming FILE when it cannot be.
std::string authorityFrom(const std::filesystem::path& file);

}  // namespace dorediz::tools
