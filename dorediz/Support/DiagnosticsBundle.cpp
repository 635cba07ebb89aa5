/*
 * Collects a JSON report on the overlay: facts about the machine, the engine and app state handed
 * in by the caller, the newest run files and the ends of the newest renderer logs. Facts::current
 * reads the machine and the clock, build puts the report together from those facts and the two
 * folders beside the overlay channel, and trimmed makes a smaller copy of a finished report. Both
 * folder readers pick their files through one helper that keeps the newest few, and a file that
 * cannot be read costs its own content but not the report. Log lines pass through scrubbed, which
 * replaces home folder names, before they are added.
 */
#include "dorediz/Support/DiagnosticsBundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "dorediz/Overlay/OverlayTraceFiles.h"
#include "dorediz/Telemetry/TelemetryClient.h"
#include "dorediz/Telemetry/TelemetryProperties.h"
#include "platform/system/BuildVersion.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/Folders.h"
#include "platform/system/Iso8601.h"

namespace dorediz::support {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using WallTime = platform::Clock::WallTime;

namespace {

std::optional<WallTime> modified(const fs::path& path) {
    struct stat info {};
    // lstat does not follow a link, so a link is dated by itself and not by its target.
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return WallTime(std::chrono::duration_cast<WallTime::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// The `count` newest of the names `dateOf` dates (none: left out), newest first; of equal
// dates the one listed first. Only `count` are held however many the folder has.
std::vector<std::pair<std::string, WallTime>> newest(
    const fs::path& folder, std::size_t count,
    const std::function<std::optional<WallTime>(const std::string&)>& dateOf) {
    std::vector<std::pair<std::string, WallTime>> held;
    std::error_code error;
    // The error code forms do not throw. A missing folder gives an empty result, and an error
    // halfway ends the loop with what is held so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto date = dateOf(name);
        if (!date) {
            continue;
        }
        const WallTime when = *date;
        // After every held entry at least as new: the sort stays stable.
        const auto at = std::find_if(held.begin(), held.end(),
                                     [&](const auto& entry) { return entry.second < when; });
        // The place found lies behind a full list, so this entry is no newer than the ones held.
        if (static_cast<std::size_t>(at - held.begin()) >= count) {
            continue;
        }
        // With a count of 2 and dates 9 and 5 held, a 7 goes between them and the 5 drops off the
        // end.
        held.insert(at, {name, when});
        if (held.size() > count) {
            held.pop_back();
        }
    }
    return held;
}

// The last bytes of an own regular file, from the first whole line when the start was left
// unread; none when the file cannot be read.
std::optional<std::string> tailOf(const fs::path& path, std::size_t limit) {
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps a pipe without
    // a writer from blocking the open. The checks then use the open descriptor, so they concern
    // the very file that is read.
    platform::FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 ||
        !overlay::isOwnRegularFile(info.st_mode, info.st_uid)) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    // A file of 1000 bytes with a limit of 300 skips 700 and reads the last 300.
    const std::size_t skipped = size > limit ? size - limit : 0;
    std::string text(size - skipped, '\0');
    std::size_t done = 0;
    // A read may return less than asked for or be interrupted. Zero means the file became shorter
    // after its size was taken, and the resize below then drops the unfilled bytes.
    while (done < text.size()) {
        const ssize_t got = ::pread(file.get(), text.data() + done, text.size() - done,
                                    static_cast<off_t>(skipped + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    // The cut can fall inside a line and even inside a character, so everything up to the first
    // newline goes. A tail without a newline ends up empty.
    if (skipped > 0) {
        const auto newline = text.find('\n');
        text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
    }
    return text;
}

// Every occurrence of `home` that ends a path component ("/home/ada" in "/home/ada/x", not in
// "/home/adam/x") becomes "~".
std::string replacedHome(std::string text, std::string_view home) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t found = text.find(home); found != std::string::npos; found = text.find(home, found + 1)) {
        const std::size_t end = found + home.size();
        std::size_t next = end;
        const std::optional<char32_t> after = end < text.size() ? text::nextCodePoint(text, next) : std::nullopt;
        // A match that overlaps one already replaced is passed over. So is one followed by
        // something other than a slash or whitespace, including bytes that do not decode; the end
        // of the text counts as a proper end.
        if (found < at || (end < text.size() && (!after || (*after != '/' && !text::isWhitespace(*after))))) {
            continue;
        }
        out.append(text, at, found - at).append("~");
        at = end;
    }
    // A replacement moves the position past a home that is not empty, so zero means nothing was
    // replaced.
    return at == 0 ? text : out.append(text, at, std::string::npos);
}

// The kind is one of Json's own type tests, such as is_object. An empty array passes for each
// kind.
bool isArrayOf(const Json& value, bool (Json::*kind)() const noexcept) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [&](const Json& element) { return (element.*kind)(); });
}

// The value must be an array. Taking the smaller of the two sizes keeps the start inside it when
// it is shorter than the count.
Json lastOf(const Json& array, std::size_t count) {
    return Json(array.end() - static_cast<std::ptrdiff_t>(std::min(count, array.size())), array.end());
}

}  // namespace

DiagnosticsBundle::Facts DiagnosticsBundle::Facts::current(const platform::Clock& clock) {
    Facts facts;
    facts.folder = core::OverlayFrameChannel::defaultURL().parent_path();
    facts.home = platform::Folders::home();
    facts.now = clock.now();
    facts.context = DiagnosticsEnvironment::context();
    facts.security = DiagnosticsEnvironment::securityProducts();
    facts.osVersion = Telemetry::TelemetryClient::readOsVersion("/");
    facts.appVersion = std::string(platform::projectVersion());
    facts.appBuild = platform::buildCommit();
    // An empty version or build is written as "0", so neither field goes out blank.
    for (std::string* text : {&facts.appVersion, &facts.appBuild}) {
        if (text->empty()) {
            text->assign(1, '0');
        }
    }
    return facts;
}

Json DiagnosticsBundle::build(const Json& engine, const Json& app, const Facts& facts) {
    // Setting a key on a JSON array or string throws, so a context that is not an object is
    // replaced by an empty one. The keys set below overwrite those of the same name in the
    // context.
    Json environment = facts.context.is_object() ? facts.context : Json::object();
    std::vector<std::string> products = facts.security.products;
    // Sorting a copy makes the same set of products give the same report, in whatever order they
    // were found.
    std::sort(products.begin(), products.end());
    environment["security_products"] = products;
    environment["security_scan"] = facts.security.scan;
    environment["os_version"] = facts.osVersion;
    environment["app_version"] = facts.appVersion;
    environment["app_build"] = facts.appBuild;
    environment["channel"] = "release";
    return Json{
        {"kind", "overlay"},
        {"created", platform::formatInternetDateTime(facts.now)},
        {"environment", std::move(environment)},
        {"engine", engine},
        {"app", app},
        {"runs", unconsumedRuns(facts.folder / "overlay-runs")},
        {"renderer_logs", rendererLogs(facts.folder / "overlay-logs", facts.home)},
    };
}

Json DiagnosticsBundle::unconsumedRuns(const fs::path& folder) {
    // The length test leaves out a file named just ".json". A run without a readable date sorts
    // last but still takes a place if there is room.
    const auto names = newest(folder, maxRuns, [&](const std::string& name) {
        // An unreadable date counts as the distant past.
        return name.size() > 5 && name.ends_with(".json")
                   ? std::optional(modified(folder / name).value_or(WallTime::min()))
                   : std::nullopt;
    });
    Json runs = Json::array();
    for (const auto& [name, when] : names) {
        const auto text = overlay::readOwnFile(folder / name, maxRunFileBytes);
        const auto entries = text ? overlay::readObjectEntries(*text) : std::nullopt;
        if (!entries) {
            continue;  // not replaced by an older one
        }
        Json run = Json::object();
        // Counts the values kept, so the ones skipped below do not use up the limit.
        std::size_t held = 0;
        for (const auto& [key, value] : *entries) {
            if (held == maxRunEntries) {
                break;
            }
            if (value.is_string()) {
                const auto& text = value.get_ref<const std::string&>();
                // Text with a slash may be a path, so it is left out whole instead of being
                // shortened.
                if (text.find('/') != std::string::npos) {
                    continue;
                }
                run[key] = Telemetry::firstCharacters(text, maxRunTextCharacters);
            } else if (value.is_number() || value.is_boolean()) {
                run[key] = value;
            } else {
                continue;
            }
            ++held;
        }
        runs.push_back(std::move(run));
    }
    return runs;
}

// The line is shortened first, then the user's own home becomes "~", then other names under
// "/home/" become an ellipsis. With the home "/home/ada", "/home/ada/x" turns into "~/x" and
// "/home/bob/x" into "/home/…/x". Own home has to come first, or the general step would hide it
// before it could match.
std::string DiagnosticsBundle::scrubbed(std::string_view line, const fs::path& home) {
    std::string text = Telemetry::firstCharacters(line, maxLineCharacters);
    const std::string own = home.lexically_normal().string();
    // An empty or relative home is not searched for, nor is "/", which would match slashes
    // throughout the line.
    if (own.size() > 1 && own.front() == '/') {
        std::string_view trimmedHome = own;
        while (trimmedHome.size() > 1 && trimmedHome.back() == '/') {
            trimmedHome.remove_suffix(1);
        }
        text = replacedHome(std::move(text), trimmedHome);
    }
    static constexpr std::string_view homes = "/home/";
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(homes, at)) != std::string::npos;) {
        std::size_t end = found + homes.size();
        // The end moves on only after a character that belongs to the name; the break skips that
        // step and leaves it before the separator. In "/home/bob/x" it goes from 6 to 9. Bytes
        // that do not decode count as part of the name.
        for (std::size_t next = end; next < text.size(); end = next) {
            const std::optional<char32_t> c = text::nextCodePoint(text, next);
            if (c && (*c == '/' || text::isWhitespace(*c))) {
                break;
            }
        }
        out.append(text, at, found + homes.size() - at);
        if (end > found + homes.size()) {
            out.append("\u2026");
        }
        at = end;
    }
    return at == 0 ? text : out.append(text, at, std::string::npos);
}

Json DiagnosticsBundle::rendererLogs(const fs::path& folder, const fs::path& home) {
    const auto names = newest(folder, maxLogs, [&](const std::string& name) {
        // "renderer-" has 9 characters and ".log" has 4, so a name must be longer than 13 to have
        // a run in between. Unlike run files, a log without a date is left out.
        return name.size() > 13 && name.starts_with("renderer-") && name.ends_with(".log")
                   ? modified(folder / name)
                   : std::nullopt;
    });
    Json logs = Json::array();
    for (const auto& [name, when] : names) {
        std::string text = tailOf(folder / name, maxLogTailBytes).value_or(std::string());
        // The JSON library throws when it writes out invalid UTF-8, so such a tail is dropped. The
        // log is still listed, with no lines.
        if (!text::isValidUtf8(text)) {
            text.clear();
        }
        std::vector<std::string_view> lines;
        std::string_view rest = text;
        while (!rest.empty()) {
            const auto newline = rest.find('\n');
            const std::string_view line = rest.substr(0, newline);
            if (!line.empty()) {
                // The lines are views into the text above, which must stay unchanged until they
                // have been scrubbed.
                lines.push_back(line);
            }
            rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        }
        Json kept = Json::array();
        const std::size_t from = lines.size() > maxLogLines ? lines.size() - maxLogLines : 0;
        for (std::size_t i = from; i < lines.size(); ++i) {
            kept.push_back(scrubbed(lines[i], home));
        }
        // For "renderer-abc.log", 16 characters long, this takes 3 characters from position 9:
        // "abc".
        logs.push_back({{"run", name.substr(9, name.size() - 13)},
                        {"modified", platform::formatInternetDateTime(when)},
                        {"lines", std::move(kept)}});
    }
    return logs;
}

// The steps add up: each call shortens the log lines, step 2 also cuts the engine's history, and
// step 3 also empties the logs. Parts that do not have the expected shape are left as they are,
// and the bundle passed in is not changed.
Json DiagnosticsBundle::trimmed(const Json& bundle, int step) {
    Json out = bundle;
    out["trimmed"] = step;
    if (const auto logs = out.find("renderer_logs");
        logs != out.end() && isArrayOf(*logs, &Json::is_object)) {
        for (Json& log : *logs) {
            if (const auto lines = log.find("lines"); lines != log.end() &&
                                                       isArrayOf(*lines, &Json::is_string) &&
                                                       lines->size() > trimmedLogLines) {
                *lines = lastOf(*lines, trimmedLogLines);
            }
        }
        if (step >= 3) {
            *logs = Json::array();
        }
    }
    if (step >= 2) {
        if (const auto engine = out.find("engine"); engine != out.end() && engine->is_object()) {
            if (const auto history = engine->find("history"); history != engine->end() &&
                                                              isArrayOf(*history, &Json::is_object) &&
                                                              history->size() > trimmedHistory) {
                *history = lastOf(*history, trimmedHistory);
            }
        }
    }
    return out;
}

}  // namespace dorediz::support
