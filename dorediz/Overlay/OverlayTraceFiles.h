#pragma once

// Careful reading of the files the overlay host leaves: only this user's own regular files,
// never through a link, never more than a given size; JSON objects walked entry by entry in
// the file's own order under a nesting limit.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorediz::overlay {

// Whether lstat-style `mode` and `owner` name a regular file of the current user.
bool isOwnRegularFile(unsigned mode, unsigned owner);

// The whole content of `path`, or none when it is missing, a link, not a regular file of this
// user, or longer than `limit` bytes.
std::optional<std::string> readOwnFile(const std::filesystem::path& path, std::size_t limit);

// The entries of a JSON object whose values are texts, numbers or Booleans, in the text's own
// order (lists, objects and nulls are left out). None when `text` is not one JSON object, or
// nests deeper than `maxDepth`.
using ScalarEntries = std::vector<std::pair<std::string, nlohmann::json>>;
inline constexpr std::size_t traceJsonMaxDepth = 512;
std::optional<ScalarEntries> readObjectEntries(std::string_view text,
                                               std::size_t maxDepth = traceJsonMaxDepth);

}  // namespace dorediz::overlay
