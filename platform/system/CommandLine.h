#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorediz::platform {

// The command-line conventions every program keeps: "-h" or "--help" prints the usage on
// standard output and exits 0, "--version" prints the program's name and the build's version
// and exits 0, and a wrong command line prints the usage on standard error and exits 2.
//
// `usage` is the whole text, starting with "usage: NAME …" and ending with a line feed.
class CommandLine {
  public:
    CommandLine(std::string_view program, std::string_view usage)
        : program_(program), usage_(usage) {}

    // Answers --help and --version when one is among the arguments (before a "--"), and ends
    // the process then; otherwise returns. A stand-in whose own "--version" takes a value
    // passes `version` false.
    void answerStandardOptions(int argc, char** argv, bool version = true) const;
    // For a program that takes no arguments: answers --help and --version, and ends the
    // process with status 2 (and the usage) for any other argument.
    void answerWithoutArguments(int argc, char** argv) const;
    // Prints `problem` (when given) and the usage on standard error; returns the exit status 2.
    [[nodiscard]] int wrong(std::string_view problem = {}) const;

    std::string_view usage() const { return usage_; }

  private:
    std::string_view program_;
    std::string_view usage_;
};

// The items of a comma-separated option value ("a,b,,c" gives a, b and c).
std::vector<std::string> commaList(std::string_view value);

// Blanks an argument's bytes in place, so that /proc/PID/cmdline (readable by every local
// user) no longer shows it. Call it once the argument has been copied.
void eraseArgument(char* argument);

}  // namespace dorediz::platform
