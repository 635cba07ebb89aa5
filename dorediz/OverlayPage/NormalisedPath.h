#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace dorediz::overlay {

// A path as both watchers compare it: absolute, symbolic links resolved, "." and ".."
// removed, no trailing "/". A path that no longer exists is resolved through its longest
// existing part, so a deleted file still compares with the path it had. Bytes are kept as
// they are (names need not be UTF-8).
std::string normalisedPath(std::string_view path);

// The same for the many paths of one batch: the folders they lie in are resolved once each.
class PathNormaliser {
  public:
    std::string operator()(const std::string& path);

  private:
    std::unordered_map<std::string, std::string> folders_;
};

}  // namespace dorediz::overlay
