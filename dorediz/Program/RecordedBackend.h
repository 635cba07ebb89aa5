#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::program {

// The backend scripts/run chose, as it records it in the config folder, for the launches the
// desktop makes with none of scripts/run's environment: the autostart entry, the dorediz://
// handler and D-Bus activation all start the bare app.
class RecordedBackend {
  public:
    static constexpr const char* fileName = "backend-choice.json";
    // Set on the launcher's way back to the app, so the app never starts it twice.
    static constexpr const char* relaunchName = "DOREDIZ_RECORDED_LAUNCH";
    // The address the desktop handed over, passed to the launcher outside its command line.
    static constexpr const char* urlName = "DOREDIZ_LAUNCH_URL";

    struct Choice {
        // A backend table, which the app reads as DOREDIZ_BACKEND;
        std::filesystem::path table;
        // or the command that starts (or reuses) the local backend and then this app.
        std::vector<std::string> launcher;
    };
    // The record's choice for the app at SELF; none for a malformed record, relative paths, or
    // a record another build's app wrote. For a malformed one (not a record scripts/run writes)
    // `malformed` gets why.
    static std::optional<Choice> parse(std::string_view json, const std::filesystem::path& self,
                                       std::string* malformed = nullptr);
    static std::filesystem::path recordPath();
    // Before anything else in main: while DOREDIZ_BACKEND is unset, the recorded table becomes
    // it, or the recorded launcher replaces this process, with the app's arguments after "--"
    // (URL, which carries one-time tokens, in the environment instead). Returns where it did not;
    // a record that does not read as one is named in one line on stderr and left for the next
    // scripts/run to replace.
    static void applyFromEnvironment(const std::vector<std::string>& arguments,
                                     const std::optional<std::string>& url);
};

}  // namespace dorediz::program
