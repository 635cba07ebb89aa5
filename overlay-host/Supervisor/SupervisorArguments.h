#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorediz::overlay {

// The supervisor's command line, parsed once.
struct Arguments {
    bool collectOnly = false;            // "--collect-only"
    long long afterMs = 0;               // "--after-ms=N"
    std::string channel;                 // "--overlay-channel=PATH", else the default
    std::vector<std::string> forwarded;  // "--overlay-…" and "--parent-pid…", in order

    static Arguments Parse(const std::vector<std::string>& arguments);  // without argument 0
};

// The rest of the first argument that begins with `name` + "=", or "".
std::string ArgumentValue(const std::vector<std::string>& arguments, std::string_view name);

// "SIGHUP" … "SIGTERM" for the signals the run record names, "other" for the rest.
std::string SignalName(int signal);
// "EPERM", "ENOENT", … for the errors a spawn reports, "other" for the rest.
std::string SpawnErrorName(int error);

}  // namespace dorediz::overlay
