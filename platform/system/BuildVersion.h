#pragma once

#include <string>
#include <string_view>

namespace dorediz::platform {

// The project's version from the build files, e.g. "0.1.0".
std::string_view projectVersion();
// The git commit the build was made from (abbreviated), as the build left it in the resources
// ("build-commit"), or empty when it is not known.
std::string buildCommit();
// "0.1.0 (commit 0123456789ab)", or the version alone.
std::string buildVersion();

}  // namespace dorediz::platform
