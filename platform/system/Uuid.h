#pragma once

#include <string>
#include <string_view>

namespace dorediz::platform {

// A random (version 4) UUID in upper-case text form, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeUuid();

// True for the 36-character 8-4-4-4-12 hexadecimal form (either case).
bool isUuidText(std::string_view text);

}  // namespace dorediz::platform
