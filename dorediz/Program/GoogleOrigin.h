#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorediz::program {

// Where the program sends its Google API requests (calendar, Drive, Slides, Sheets) when it
// is not Google itself: a test's stand-in. The signed-in person's access tokens go there, so
// only an https origin (scheme, host, optional port; no user, path, query or fragment) is
// taken. Main thread, before the first request.
struct GoogleOrigin {
    // "DOREDIZ_GOOGLE_ORIGIN" names the origin for the app.
    static constexpr const char* environmentName = "DOREDIZ_GOOGLE_ORIGIN";

    // The origin as the clients want it ("https://host[:port]"), or nothing when `text` is not
    // an https origin.
    static std::optional<std::string> parse(std::string_view text);
    // Points every Google API client at `origin`; false, and nothing changed, when it is not
    // an https origin.
    static bool use(std::string_view origin);
    // use() with DOREDIZ_GOOGLE_ORIGIN, if it is set; false only when it is set and refused.
    static bool useFromEnvironment();
};

}  // namespace dorediz::program
