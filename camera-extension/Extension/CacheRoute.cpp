#include "camera-extension/Extension/CacheRoute.h"

// The router's export. Weak, so the service links and runs with the router library or
// without it; loading the library is all the set-up the router needs.
extern "C" const char* dorediz_e5_cache_route() __attribute__((weak));

namespace dorediz::camera {

std::string_view cacheRoute() {
    if (dorediz_e5_cache_route == nullptr) {
        return "unused";
    }
    const char* word = dorediz_e5_cache_route();
    return word != nullptr ? std::string_view(word) : std::string_view("unused");
}

}  // namespace dorediz::camera
