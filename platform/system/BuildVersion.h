#pragma once

#include <string>
#include <string_view>

namespace dorediz::platform {

// The project's version from the build files, e.g. "0.1.0".
std::string_view projectVersion();
// The git commit the build was made from (abbreviated), or empty when the build did not know.
std::string_view buildCommit();
// "0.1.0 (commit 0123456789ab)", or the version alone.
std::string buildVersion();

}  // namespace dorediz::platform
