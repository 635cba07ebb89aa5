#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::core {

// What the camera helper needs to know about the service manager. The camera service runs as
// the systemd user unit below; the helper drives it with `systemctl --user`, always through an
// argument vector and never a shell. A relaunch starts the installed unit: nothing is written
// at run time that the service manager would load.
struct CameraJob {
    CameraJob() = delete;

    static constexpr std::string_view unit = "dorediz-camera.service";

    struct Status {
        bool exists = false;  // the unit's job is running or on its way up or down
        std::optional<std::int32_t> pid;
        std::optional<std::string> state;  // systemd's ActiveState

        static Status absent() { return {}; }
        bool operator==(const Status&) const = default;
    };

    // Arguments after the systemctl executable.
    static std::vector<std::string> showArguments();   // inspect
    static std::vector<std::string> stopArguments();   // hand the camera off
    static std::vector<std::string> startArguments();  // relaunch

    // Reads `systemctl show` output ("Key=Value" lines). A non-zero exit code, a unit systemd
    // does not know, and a unit that is inactive or failed all mean there is no job.
    static Status status(std::string_view showOutput, int exitCode);

    // A decimal signed 32-bit integer with an optional sign; nothing else, no overflow.
    static std::optional<std::int32_t> parsePid(std::string_view text);
};

}  // namespace dorediz::core
