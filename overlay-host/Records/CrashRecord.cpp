/*
 * Gathers crashes from two sources, the ".crash" fragments in the run folder and the coredumpctl
 * list, and turns those it can read into JSON notes. A scan merges both sources into candidates
 * timed in milliseconds, takes the lock file, drops what the mark already covers and works through
 * the rest from oldest to newest. The mark and lock files are shared with other processes on the
 * channel, while the coredumpctl path override is shared within the process under a mutex.
 */
#include "overlay-host/Records/CrashRecord.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/OverlayNotes.h"
#include "overlay-host/Records/SignalNames.h"
#include "overlay-host/Records/SmallFile.h"
#include "platform/system/AtomicFile.h"

extern char** environ;

namespace dorediz::overlay {

namespace {

std::mutex coredumpctlMutex;
std::string coredumpctlOverride;

std::string cleanOr(std::string_view value, std::size_t maximum, const char* fallback) {
    auto cleaned = SanitizeDiagnostic(value, maximum);
    return cleaned ? *cleaned : std::string(fallback);
}

// Accepts a whole decimal number with nothing after it: "42" gives 42, while "42ms", "" and a
// value beyond long long give none.
std::optional<long long> parseInteger(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    const std::string copy(text);
    // strtoll reports overflow through errno and does not clear it on success, so an older error
    // would otherwise reject a good number.
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), &end, 10);
    if (errno != 0 || end == copy.c_str() || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

// "image(symbol+0xoff) [0xaddr]", "image(+0xoff) [0xaddr]" or "image [0xaddr]".
std::optional<std::string> frameEntry(std::string_view line) {
    if (line.starts_with("[")) {
        return std::nullopt;  // an address alone names nothing
    }
    std::string_view imagePath = line;
    std::string_view symbol;
    std::string_view offset;
    if (const auto open = line.find('('); open != std::string_view::npos) {
        imagePath = line.substr(0, open);
        const auto close = line.find(')', open);
        std::string_view inside = line.substr(
            open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
        // The last plus splits, so a symbol that itself holds one stays whole: "operator++0x1c"
        // gives "operator+" and "+0x1c".
        if (const auto plus = inside.rfind('+'); plus != std::string_view::npos) {
            symbol = inside.substr(0, plus);
            offset = inside.substr(plus);
        } else {
            symbol = inside;
        }
    } else if (const auto space = line.find(' '); space != std::string_view::npos) {
        imagePath = line.substr(0, space);
    }
    if (const auto slash = imagePath.rfind('/'); slash != std::string_view::npos) {
        imagePath = imagePath.substr(slash + 1);
    }
    const auto image = SanitizeDiagnostic(imagePath, 32);
    const auto name = SanitizeDiagnostic(symbol, 48);
    std::string suffix;
    // The offset does not pass through SanitizeDiagnostic, so it is kept only when nothing but hex
    // digits follows "+0x".
    if (offset.starts_with("+0x") &&
        offset.find_first_not_of("0123456789abcdefABCDEF", 3) == std::string_view::npos) {
        suffix = std::string(offset);
    }
    // "/usr/lib/libx.so(run+0x1c) [0x7f00]" becomes "libx.so!run+0x1c", provided sanitizing leaves
    // both names as they are; without a symbol it is "libx.so+0x1c".
    if (image && name) {
        return *image + "!" + *name + suffix;
    }
    if (image) {
        return *image + suffix;
    }
    if (name) {
        return *name + suffix;
    }
    return std::nullopt;
}

std::string signalNameOf(long long signal) {
    // The range is checked on the wide value: 4294967307 would otherwise narrow to 11 and pass as
    // signal 11.
    const char* name =
        signal > 0 && signal < 65 ? KnownSignalName(static_cast<int>(signal)) : nullptr;
    return name ? name : "unknown";
}

bool isOverlayExecutable(std::string_view exe) {
    const auto slash = exe.rfind('/');
    const auto name = slash == std::string_view::npos ? exe : exe.substr(slash + 1);
    return name == "dorediz-overlay" || name == "dorediz-overlay-renderer";
}

std::string findCoredumpctl() {
    {
        std::lock_guard lock(coredumpctlMutex);
        if (!coredumpctlOverride.empty()) {
            return coredumpctlOverride;
        }
    }
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) {
            continue;
        }
        const std::string candidate = folder + "/coredumpctl";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Runs coredumpctl with an argument vector and a time limit; none when it cannot run.
std::optional<std::string> runCoredumpctl(const std::string& program) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of programs this process starts; the dup2 below gives
    // coredumpctl a standard output without that flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> arguments{program, "--json=short", "--no-pager", "--quiet", "list"};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (failed != 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    // The write end had to be closed in this process first, or read would never report the end of
    // the output once coredumpctl exits.
    std::string output;
    // One deadline covers the whole output: the time left is worked out again on each round, so a
    // slow trickle cannot stretch the ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd ready{pipeFds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            timedOut = polled == 0;
            break;
        }
        char buffer[4096];
        const auto count = ::read(pipeFds[0], buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(count));
        // More than 16 MiB is treated like a timeout: the child is killed and the output collected
        // so far is discarded.
        if (output.size() > 16 * 1024 * 1024) {
            timedOut = true;
            break;
        }
    }
    ::close(pipeFds[0]);
    if (timedOut) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        return std::nullopt;
    }
    return output;
}

// One crash from either source, so that both kinds can be sorted together by time. A set entry
// selects the coredumpctl digest; otherwise path is read.
struct Candidate {
    std::int64_t timeMs = 0;
    std::string path;                     // a crash record, or
    std::optional<nlohmann::json> entry;  // a coredumpctl entry
};

// The returned descriptor is what carries a later flock, so it must stay open for as long as the
// lock is needed. Close-on-exec keeps it out of programs this process starts, which could
// otherwise hold the lock on. Gives -1 when the file cannot be opened.
int openLock(std::string_view channel) {
    const std::string lockPath = CrashLockPath(channel);
    EnsureDirectoryFor(lockPath);
    return ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// A crash fragment, never through a link nor from anything but a regular file; as much of it
// as the digest reads at most.
std::optional<std::string> readCrashFragment(const std::string& path) {
    // O_NONBLOCK matters while the file type is still unknown: opening a FIFO that has no writer
    // would otherwise block here, ahead of the fstat check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    std::string text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        constexpr std::size_t limit = 256 * 1024;
        char buffer[16384];
        ssize_t count = 0;
        while (text.size() < limit && (count = ::read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(fd);
        return text;
    }
    ::close(fd);
    return std::nullopt;
}

}  // namespace

// A record is the magic line, then "key value" lines, then a line "frames" with one stack frame on
// each line after it. Facts that are missing or unusable either become "unknown" or leave their
// field out.
std::optional<nlohmann::json> DigestCrashReport(const std::string& path, std::int64_t crashedAtMs) {
    const std::optional<std::string> text = readCrashFragment(path);
    if (!text) {
        return std::nullopt;
    }
    std::istringstream file(*text);
    std::string line;
    if (!std::getline(file, line) || line != crashRecordMagic) {
        return std::nullopt;
    }
    nlohmann::json note = {{"event", "overlay_host_crash_detail"}, {"crashed_at_ms", crashedAtMs}};
    std::map<std::string, std::string> facts;
    std::vector<std::string> frames;
    bool inFrames = false;
    std::size_t linesRead = 0;
    // At most 255 lines after the magic line are used; the counter reaches 256 on the next one and
    // ends the loop.
    while (std::getline(file, line) && ++linesRead < 256) {
        if (inFrames) {
            frames.push_back(line);
        } else if (line == "frames") {
            inFrames = true;
        } else if (const auto space = line.find(' '); space != std::string::npos) {
            // Split at the first space, so a value may itself hold spaces. emplace keeps the first
            // of two lines with the same key.
            facts.emplace(line.substr(0, space), line.substr(space + 1));
        }
    }
    // The view points into facts, so the map must not change while one is in use. A missing key
    // gives an empty view, which parseInteger turns into none.
    const auto fact = [&](const char* key) -> std::string_view {
        const auto found = facts.find(key);
        return found == facts.end() ? std::string_view() : std::string_view(found->second);
    };
    if (auto version = SanitizeDiagnostic(fact("version"), 24)) {
        note["crashed_version"] = *version;
    }
    note["signal"] = cleanOr(fact("signal"), 24, "unknown");
    note["exc_type"] = cleanOr(fact("code"), 32, "unknown");
    if (auto address = SanitizeDiagnostic(fact("address"), 64)) {
        note["exc_subtype"] = *address;
    }
    if (auto pid = parseInteger(fact("pid"))) {
        note["pid"] = *pid;
    }
    if (auto parentPid = parseInteger(fact("parent_pid"))) {
        note["parent_pid"] = *parentPid;
    }
    if (auto build = SanitizeDiagnostic(fact("os_build"), 24)) {
        note["os_build"] = *build;
    } else {
        note["os_build"] = "unknown";
    }
    note["proc"] = cleanOr(fact("proc"), 48, "unknown");
    note["parent"] = cleanOr(fact("parent"), 48, "unknown");
    if (auto uptime = parseInteger(fact("uptime_ms")); uptime && *uptime > 0) {
        note["uptime_ms"] = *uptime;
    }
    note["queue"] = cleanOr(fact("queue"), 64, "unknown");
    // The handler left its own frames out: what follows is the code that faulted.
    if (fact("via_signal_handler") == "1") {
        note["via_signal_handler"] = true;
    }
    std::vector<std::string> entries;
    // Takes the first three frames that name something; other lines are passed over and do not
    // count. They are joined as "a < b < c" in the order of the record.
    for (const auto& frame : frames) {
        if (entries.size() == 3) {
            break;
        }
        if (auto entry = frameEntry(frame)) {
            entries.push_back(*entry);
        }
    }
    if (!entries.empty()) {
        std::string joined = entries[0];
        for (std::size_t i = 1; i < entries.size(); ++i) {
            joined += " < " + entries[i];
        }
        note["frames"] = joined;
    }
    return note;
}

std::optional<nlohmann::json> DigestCoredumpEntry(const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("time") || !entry["time"].is_number()) {
        return std::nullopt;
    }
    // The entry counts in microseconds and the note in milliseconds: 1700000000123456 becomes
    // 1700000000123.
    nlohmann::json note = {{"event", "overlay_host_crash_detail"},
                           {"crashed_at_ms", entry["time"].get<std::int64_t>() / 1000}};
    const long long signal = entry.value("sig", 0LL);
    note["signal"] = signalNameOf(signal);
    note["exc_type"] = "coredump";
    if (entry.contains("pid") && entry["pid"].is_number()) {
        note["pid"] = entry["pid"].get<std::int64_t>();
    }
    std::string exe = entry.value("exe", std::string());
    if (const auto slash = exe.rfind('/'); slash != std::string::npos) {
        exe = exe.substr(slash + 1);
    }
    note["proc"] = cleanOr(exe, 48, "unknown");
    return note;
}

int DigestNewCrashReports(std::string_view channel) {
    namespace fs = std::filesystem;
    std::vector<Candidate> candidates;
    // Turns true once a source could be read, even if it held no crash, which keeps the results 0
    // and -1 apart.
    bool anySource = false;

    std::error_code error;
    fs::directory_iterator runs(RunsDirectory(channel), error);
    if (!error) {
        anySource = true;
        for (const auto& entry : runs) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".crash") || !entry.is_regular_file(error)) {
                continue;
            }
            struct stat status {};
            if (::lstat(entry.path().c_str(), &status) != 0) {
                continue;
            }
            // The file's modification time stands for the crash time: 1700000000 s and 250400000
            // ns give 1700000000250.
            const double ms = static_cast<double>(status.st_mtim.tv_sec) * 1000.0 +
                              static_cast<double>(status.st_mtim.tv_nsec) / 1e6;
            candidates.push_back({static_cast<std::int64_t>(std::llround(ms)), entry.path(), {}});
        }
    }
    if (const std::string program = findCoredumpctl(); !program.empty()) {
        if (auto output = runCoredumpctl(program)) {
            anySource = true;
            // With exceptions turned off, text that is not JSON gives a discarded value, which is
            // no array and so adds no candidate.
            const auto list = nlohmann::json::parse(*output, nullptr, false);
            if (list.is_array()) {
                const auto uid = static_cast<std::int64_t>(::getuid());
                for (const auto& item : list) {
                    // An entry without a uid gets -1, which the widened user id never equals, so
                    // it is left out.
                    if (!item.is_object() || !item.contains("time") || !item["time"].is_number() ||
                        item.value("uid", std::int64_t{-1}) != uid ||
                        !isOverlayExecutable(item.value("exe", std::string()))) {
                        continue;
                    }
                    candidates.push_back({item["time"].get<std::int64_t>() / 1000, {}, item});
                }
            }
        }
    }
    if (!anySource) {
        return -1;
    }

    const int lock = openLock(channel);
    if (lock >= 0) {
        ::flock(lock, LOCK_EX);
    }
    // Read the mark only under the lock: another scan may just have moved it.
    const std::string markPath = CrashMarkPath(channel);
    // Text that is not a number counts as 0, so each crash with a positive time is then new. A
    // crash timed exactly at the mark counts as done.
    const std::int64_t mark = parseInteger(ReadSmallFile(markPath)).value_or(0);
    std::erase_if(candidates, [mark](const Candidate& c) { return c.timeMs <= mark; });
    // Oldest first matters because the mark is a single time: of five new crashes four are
    // handled, the mark stops at the fourth, and the fifth is still newer than it. Newest first
    // would leave the older ones behind the mark.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.timeMs < b.timeMs; });

    // A record younger than a second may still be being written: it waits for the next scan.
    const std::int64_t settled = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count() -
                                 1000;
    int handled = 0;
    for (const auto& candidate : candidates) {
        // The slot is claimed last, so none is taken for a crash left to a later scan. As the
        // times never fall, the first candidate that is too young ends the loop.
        if (handled == 4 || candidate.timeMs > settled || !notes_detail::ClaimNoteSlot()) {
            break;
        }
        // The mark moves first, so a record that cannot be digested is never tried again.
        platform::AtomicFile::write(markPath, std::to_string(candidate.timeMs));
        const auto note = candidate.entry ? DigestCoredumpEntry(*candidate.entry)
                                          : DigestCrashReport(candidate.path, candidate.timeMs);
        if (note) {
            notes_detail::WriteNote(channel, *note);
        } else {
            // A crash that gave no note hands its slot back, yet still counts towards the four.
            notes_detail::ReturnNoteSlot();
        }
        ++handled;
    }
    if (lock >= 0) {
        ::flock(lock, LOCK_UN);
        ::close(lock);
    }
    return handled;
}

void HoldCrashScansUntilExit(std::string_view channel) {
    const int lock = openLock(channel);
    if (lock >= 0) {
        ::flock(lock, LOCK_EX);
        // Deliberately never closed: the system drops the lock when the process ends.
    }
}

void SetCoredumpctlPathForTesting(std::string path) {
    std::lock_guard lock(coredumpctlMutex);
    coredumpctlOverride = std::move(path);
}

}  // namespace dorediz::overlay
