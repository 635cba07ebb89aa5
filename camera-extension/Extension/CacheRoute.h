#pragma once

#include <string_view>

namespace dorediz::camera {

// The model-cache path router's word for its last outcome in this process: "unused",
// "resolved" or "failed". Until the router library is linked into the service, "unused".
std::string_view cacheRoute();

}  // namespace dorediz::camera
