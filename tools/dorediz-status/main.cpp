// Shows where Dorediz keeps its files on this machine and what is in those folders.

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizCore/Control/DoredizControlFolder.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Log.h"

namespace fs = std::filesystem;
using dorediz::core::DoredizControlFolder;
using namespace dorediz::platform;

namespace {

// The most that is read of one document, 16777216 bytes, to count its keys.
constexpr std::size_t maxDocumentBytes = 16 * 1024 * 1024;
// A name in the folders is anyone's to choose: shown escaped as the app's log escapes it (it can
// start no line and send the terminal nothing), each of its up to three levels cut at the
// length of a workspace file's name.
constexpr std::size_t maxShownCharacters = 3 * 120;

// "<size> bytes[, <what the JSON is>], modified <time>"
std::string describeFile(const fs::path& path, const struct stat& info) {
    std::string text = fmt::format("{} bytes", static_cast<long long>(info.st_size));
    // Only files with this extension are opened. Others are described from the lstat data alone.
    if (path.extension() == ".json") {
        std::error_code error;
        auto contents = AtomicFile::read(path, maxDocumentBytes, &error);
        if (!contents) {
            // The failure becomes part of the line, so one unreadable document does not end the
            // listing. The parse that follows is called with exceptions off and reports bad text
            // as a discarded value.
            text += fmt::format(", unreadable ({})", error.message());
        } else if (auto document = nlohmann::json::parse(*contents, nullptr, false);
                   document.is_discarded()) {
            text += ", not valid JSON";
        } else if (document.is_object()) {
            text += fmt::format(", JSON object ({} {})", document.size(),
                                document.size() == 1 ? "key" : "keys");
        } else {
            text += ", JSON but not an object";
        }
    }
    // Only whole seconds are used, the nanosecond part of the time is dropped.
    const auto modified = Clock::WallTime{std::chrono::seconds(info.st_mtim.tv_sec)};
    return text + ", modified " + formatInternetDateTime(modified);
}

// Lists the entries below `folder`, two levels deep, in name order; links are not followed.
void listFolder(const fs::path& folder, const fs::path& relative, int depth, bool& any) {
    // Both the opening and each step report through this code instead of throwing. An error ends
    // the loop, and the names gathered so far are still listed.
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder / relative, error), end; !error && it != end;
         it.increment(error)) {
        entries.push_back(it->path().filename());
    }
    // Directory iteration has no defined order, so the names are collected first to give the same
    // output for the same contents.
    std::sort(entries.begin(), entries.end());
    for (const auto& name : entries) {
        const fs::path path = folder / relative / name;
        const std::string shown = Log::escaped((relative / name).string(), maxShownCharacters);
        struct stat info {};
        // lstat describes a link itself and not its target. An entry that vanished since the names
        // were read is skipped and does not count towards any.
        if (::lstat(path.c_str(), &info) != 0) {
            continue;
        }
        any = true;
        if (S_ISDIR(info.st_mode)) {
            fmt::print("  {}/  folder\n", shown);
            // The count starts at 1 in report(). For "a/b/c", "a" is listed at depth 1 and "a/b"
            // at depth 2, where it is named as a folder but not opened, so "c" does not appear.
            if (depth < 2) {
                listFolder(folder, relative / name, depth + 1, any);
            }
        } else if (S_ISLNK(info.st_mode)) {
            fmt::print("  {}  symbolic link\n", shown);
        } else if (S_ISREG(info.st_mode)) {
            fmt::print("  {}  {}\n", shown, describeFile(path, info));
        } else {
            fmt::print("  {}  special file\n", shown);
        }
    }
}

void report(std::string_view title, const fs::path& folder, bool list) {
    struct stat info {};
    // Checked with lstat as well, so a location that is a symbolic link is reported as not a
    // folder, even when it points to one.
    if (::lstat(folder.c_str(), &info) != 0) {
        fmt::print("{}: {} (missing)\n", title, Log::escaped(folder.string()));
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        fmt::print("{}: {} (not a folder)\n", title, Log::escaped(folder.string()));
        return;
    }
    fmt::print("{}: {}\n", title, Log::escaped(folder.string()));
    if (!list) {
        return;
    }
    // Shared by the whole recursion, which sets it on the first entry it can describe. If it is
    // still false afterwards, the folder is marked as empty.
    bool any = false;
    listFolder(folder, {}, 1, any);
    if (!any) {
        fmt::print("  (empty)\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "dorediz-status",
        "usage: dorediz-status\n"
        "Prints the control, calls, runtime, config and caches folders of Dorediz\n"
        "and the documents in them. DOREDIZ_CONTROL_FOLDER, DOREDIZ_RUNTIME_FOLDER\n"
        "and the XDG base folders choose the locations.\n");
    commandLine.answerWithoutArguments(argc, argv);
    report("Control folder", DoredizControlFolder::directoryURL(), true);
    report("Calls folder", DoredizControlFolder::callsDirectoryURL(), true);
    report("Runtime folder", DoredizControlFolder::channelDirectoryURL(), true);
    report("Config folder", Folders::config(), true);
    // For this folder and the next only the location is printed, their contents are not listed.
    report("Caches folder", Folders::caches(), false);
    report("Resources", Folders::resources(), false);
    // A missing folder is part of the report and not a failure, so the status is 0 then as well.
    return 0;
}
