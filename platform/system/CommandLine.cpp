/*
 * Answers the standard options, reports a wrong command line and builds the version text shown to
 * users. The version joins the compiled-in project version with a commit read from the resources
 * folder, and leaves the commit out when that file gives no usable one. Answering an option ends
 * the process from inside the call, so a program calls it before doing work of its own.
 */
#include "platform/system/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/system/AtomicFile.h"
#include "platform/system/BuildVersion.h"
#include "platform/system/Folders.h"

namespace dorediz::platform {

std::vector<std::string> commaList(std::string_view value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The start may equal the size: for "a," the last round begins at 2, finds an empty item,
    // skips it and ends the loop.
    while (start <= value.size()) {
        // Without a further comma the search gives npos, which the minimum turns into the end of
        // the text.
        const auto comma = std::min(value.find(',', start), value.size());
        if (comma > start) {
            out.emplace_back(value.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return out;
}

std::string_view projectVersion() {
    return DOREDIZ_PROJECT_VERSION;
}

std::string buildCommit() {
    const auto text = AtomicFile::read(Folders::resources() / "build-commit", 64);
    if (!text) {
        return {};
    }
    std::string commit = *text;
    while (!commit.empty() && (commit.back() == '\n' || commit.back() == '\r')) {
        commit.pop_back();
    }
    // Only lower-case hex digits count: "3fa9c1" passes, while "3FA9C1" or text with a space
    // inside gives an empty string.
    const bool hex = !commit.empty() && commit.find_first_not_of("0123456789abcdef") == std::string::npos;
    return hex ? commit : std::string();
}

std::string buildVersion() {
    std::string text(projectVersion());
    if (const std::string commit = buildCommit(); !commit.empty()) {
        text += " (commit ";
        text += commit;
        text += ")";
    }
    return text;
}

void CommandLine::answerStandardOptions(int argc, char** argv, bool version) const {
    // Arguments are taken in order, so the first standard option decides.
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") {
            return;
        }
        if (argument == "-h" || argument == "--help") {
            std::fwrite(usage_.data(), 1, usage_.size(), stdout);
            std::fflush(stdout);
            std::exit(0);
        }
        if (version && argument == "--version") {
            const std::string line = std::string(program_) + " " + buildVersion() + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            std::exit(0);
        }
    }
}

void CommandLine::answerWithoutArguments(int argc, char** argv) const {
    answerStandardOptions(argc, argv);
    // Reached only when no standard option was answered, so a lone "--" also ends with the usage
    // and status 2.
    if (argc > 1) {
        std::exit(wrong());
    }
}

int CommandLine::wrong(std::string_view problem) const {
    if (!problem.empty()) {
        const std::string line = std::string(program_) + ": " + std::string(problem) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    std::fwrite(usage_.data(), 1, usage_.size(), stderr);
    std::fflush(stderr);
    return 2;
}

void eraseArgument(char* argument) {
    if (argument) {
        // The length is measured first and the terminator stays, so the argument then reads as an
        // empty string.
        std::memset(argument, 0, std::strlen(argument));
    }
}

}  // namespace dorediz::platform
