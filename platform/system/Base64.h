#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::platform {

// Standard alphabet with "=" padding.
std::string encodeBase64(std::span<const std::uint8_t> bytes);
std::string encodeBase64(std::string_view bytes);
// No value for characters outside the alphabet or a wrong length or padding.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace dorediz::platform
