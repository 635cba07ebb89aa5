#include "dorediz/Overlay/OverlayTraces.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "dorediz/Overlay/OverlayTraceFiles.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Log.h"

namespace dorediz::overlay {

namespace {

const platform::Log& engineLog() {
    static const platform::Log log("com.revudizer.dorediz", "overlay");
    return log;
}

constexpr std::size_t keptEntries = 24;
constexpr std::size_t recordTextCharacters = 96;
constexpr std::size_t noteTextCharacters = 400;
// Records and fragments are a few hundred bytes; anything this large is no trace of ours.
constexpr std::size_t traceByteLimit = 1u << 20;
constexpr std::size_t drainChunk = 64u << 10;

struct FragmentKey {
    const char* extension;
    const char* key;
};
constexpr FragmentKey fragmentKeys[] = {{"phase", "renderer_phase"},
                                        {"signal", "renderer_signal"},
                                        {"reason", "renderer_reason"},
                                        {"reaped", "reaped_by"}};

constexpr const char* attemptKeys[] = {"exit_reason",     "attribution",     "renderer_phase",
                                       "renderer_signal", "renderer_reason", "exit_code",
                                       "signal_name",     "spawn",           "collection",
                                       "error"};

bool isHostNoteEvent(std::string_view event) {
    return event == "overlay_host_degraded" || event == "overlay_host_crash_detail";
}

const std::string* textOf(const Properties& fields, const char* key) {
    const auto found = fields.find(key);
    if (found == fields.end() || !found->is_string()) {
        return nullptr;
    }
    return &found->get_ref<const std::string&>();
}

std::string decimalText(const nlohmann::json& number) {
    if (number.is_number_unsigned()) {
        return std::to_string(number.get<std::uint64_t>());
    }
    if (number.is_number_integer()) {
        return std::to_string(number.get<std::int64_t>());
    }
    const double value = number.get<double>();
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<std::int64_t>(value));
    }
    return fmt::format("{}", value);
}

std::string characters(std::string_view text, std::size_t count) {
    // Plain ASCII, the usual case, needs no break rules: each byte is a character, CR LF one.
    std::size_t end = 0;
    for (std::size_t kept = 0; end < text.size() && kept < count; ++kept) {
        if (static_cast<unsigned char>(text[end]) >= 0x80) {
            return std::string(text::prefixCharacters(text, count));
        }
        end += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    }
    if (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) {
        // What follows may combine with the last character kept.
        return std::string(text::prefixCharacters(text, count));
    }
    return std::string(text.substr(0, end));
}

// At most `keep` entries, in order: texts cut to `characterLimit` (dropped when they hold
// "/" and `dropSlashes`), numbers and Booleans as they are. `skip` is left out.
Properties keptScalars(const ScalarEntries& entries, std::size_t characterLimit, bool dropSlashes,
                       std::string_view skip = {}) {
    Properties kept = Properties::object();
    for (const auto& [key, value] : entries) {
        if (!skip.empty() && key == skip) {
            continue;
        }
        const bool repeated = kept.contains(key);
        if (kept.size() >= keptEntries && !repeated) {
            break;
        }
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            if (dropSlashes && text.find('/') != std::string::npos) {
                continue;
            }
            kept[key] = characters(text, characterLimit);
        } else if (value.is_number() || value.is_boolean()) {
            kept[key] = value;
        }
    }
    return kept;
}

platform::Clock::WallTime modified(const struct stat& status) {
    return platform::Clock::WallTime(std::chrono::duration_cast<platform::Clock::WallTime::duration>(
        std::chrono::seconds(status.st_mtim.tv_sec) +
        std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// A run is named by a process id: canonical decimal digits within 32 bits.
bool isRunName(std::string_view name) {
    if (name.empty() || name.size() > 10 || name.front() == '0') {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
}

// The run of the newest record modified at `earliest` or later; of equal times the first
// listed.
std::optional<std::string> newestRecordSince(const std::filesystem::path& runs,
                                             platform::Clock::WallTime earliest) {
    DIR* listing = ::opendir(runs.c_str());
    if (listing == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> best;
    platform::Clock::WallTime bestTime;
    constexpr std::string_view suffix = ".json";
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (!name.ends_with(suffix)) {
            continue;
        }
        const auto run = name.substr(0, name.size() - suffix.size());
        struct stat status {};
        if (!isRunName(run) ||
            ::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !isOwnRegularFile(status.st_mode, status.st_uid)) {
            continue;
        }
        const auto time = modified(status);
        if (time >= earliest && (!best || time > bestTime)) {
            best = std::string(run);
            bestTime = time;
        }
    }
    ::closedir(listing);
    return best;
}

// Reads from the current offset to the end, counting the non-empty lines; `inLine` says
// whether the text before ended inside a line.
std::size_t countRemainingLines(int fd, bool inLine) {
    std::size_t lines = 0;
    std::string chunk(drainChunk, '\0');
    for (;;) {
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        const char* at = chunk.data();
        const char* end = at + count;
        while (at < end) {
            const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
            const char* feed = found ? static_cast<const char*>(found) : end;
            if (feed > at) {
                inLine = true;
            }
            if (!found) {
                break;
            }
            if (inLine) {
                ++lines;
            }
            inLine = false;
            at = feed + 1;
        }
    }
    return lines + (inLine ? 1 : 0);
}

// Up to `limit` bytes from the start of `fd`; false when reading failed.
bool readHead(int fd, std::size_t limit, std::string& head) {
    head.resize(limit);
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t count = ::read(fd, head.data() + filled, limit - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    head.resize(filled);
    return true;
}

// A host holds the lock only for one write; one that holds it longer has stopped, and the
// main thread must not wait for it. Its notes are read at a later tick.
bool lockWithoutWaiting(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

Properties noteSeconds(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds)) {
        return -1;
    }
    return std::round(*seconds * 10) / 10;
}

OverlayTraces::OverlayTraces(std::filesystem::path channel, platform::Clock& clock)
    : channel_(std::move(channel)),
      folder_(ChannelDirectory(channel_.string())),
      clock_(clock) {}

std::filesystem::path OverlayTraces::runsFolder() const {
    return RunsDirectory(channel_.string());
}

std::filesystem::path OverlayTraces::notesFile() const {
    return NotesFilePath(channel_.string());
}

TakenRun OverlayTraces::takeRunRecord(std::int32_t pid,
                                      std::optional<platform::Clock::WallTime> launchedAt) {
    const auto runs = runsFolder();
    std::optional<std::string> run;
    if (pid >= 1) {
        run = std::to_string(pid);
    } else if (launchedAt) {
        run = newestRecordSince(runs, *launchedAt - std::chrono::seconds(2));
    }
    if (!run) {
        return {};
    }

    const auto recordPath = runs / (*run + ".json");
    if (const auto content = readOwnFile(recordPath, traceByteLimit)) {
        if (const auto entries = readObjectEntries(*content)) {
            ::unlink(recordPath.c_str());
            removeFragments(*run, runs);
            return {keptScalars(*entries, recordTextCharacters, true), "record"};
        }
    }

    // No record that reads: whatever the run's fragments say.
    Properties kept = Properties::object();
    for (const auto& [extension, key] : fragmentKeys) {
        const auto path = runs / (*run + "." + extension);
        const auto content = readOwnFile(path, traceByteLimit);
        if (!content || !text::isValidUtf8(*content)) {
            continue;
        }
        ::unlink(path.c_str());
        if (auto text = fragmentText(*content)) {
            kept[key] = std::move(*text);
        }
    }
    if (!kept.empty()) {
        return {std::move(kept), "fragment"};
    }
    return {};
}

ExitAttribution OverlayTraces::attribute(const Properties& fields, const std::string& collection,
                                         bool runsWritable, bool containerDenied) {
    if (collection == "none" && containerDenied) {
        return {"container_denied", "container_denied"};
    }
    if (fields.contains("reaped_by")) {
        return {"reaped", "successor"};
    }
    if (collection == "fragment") {
        const auto [reason, attribution] = attribute(fields, "record", runsWritable, false);
        const bool known = attribution != "unknown";
        if (runsWritable) {
            return {known ? reason : "supervisor_lost", "supervisor_lost"};
        }
        return {known ? reason : "none", "unknown"};
    }
    const auto* spawn = textOf(fields, "spawn");
    if (spawn && *spawn != "ok") {
        return {*spawn, "spawn"};
    }
    if (const auto* deadline = textOf(fields, "deadline")) {
        return {"hung_" + *deadline, "deadline"};
    }
    const auto* rendererReason = textOf(fields, "renderer_reason");
    const auto* signalName = textOf(fields, "signal_name");
    if (rendererReason && !signalName) {
        return {*rendererReason, "reason"};
    }
    if (rendererReason && signalName) {
        return {*rendererReason + "+" + *signalName, "signal"};
    }
    if (const auto* rendererSignal = textOf(fields, "renderer_signal")) {
        return {*rendererSignal, "signal"};
    }
    if (signalName) {
        return {*signalName, "signal"};
    }
    if (const auto code = fields.find("exit_code"); code != fields.end() && code->is_number()) {
        return {"exit_" + decimalText(*code), "exit_code"};
    }
    return {"none", "unknown"};
}

std::string OverlayTraces::lastPhase(const Properties& fields, const std::string& collection) {
    if (const auto* phase = textOf(fields, "renderer_phase")) {
        return *phase;
    }
    if (collection == "record") {
        if (const auto* spawn = textOf(fields, "spawn")) {
            // Started, yet it never said how far it got.
            return *spawn == "ok" ? "before_main" : "unknown";
        }
    }
    return "unknown";
}

Properties OverlayTraces::sanitize(const Properties& record) {
    ScalarEntries entries;
    if (record.is_object()) {
        for (const auto& [key, value] : record.items()) {
            entries.emplace_back(key, value);
        }
    }
    return keptScalars(entries, recordTextCharacters, true);
}

std::optional<std::string> OverlayTraces::fragmentText(std::string_view content) {
    if (!text::isValidUtf8(content)) {
        return std::nullopt;
    }
    const auto trimmed = text::trimmed(content);
    if (trimmed.empty() || trimmed.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return characters(trimmed, recordTextCharacters);
}

void OverlayTraces::removeFragments(const std::string& run, const std::filesystem::path& folder) {
    for (const char* extension : {"phase", "signal", "reason", "reaped", "json.tmp"}) {
        const auto path = folder / (run + "." + extension);
        ::unlink(path.c_str());
    }
}

void OverlayTraces::sweepStaleRuns() {
    for (const char* leftover : {"overlay.exit", "overlay.signal"}) {
        const auto path = folder_ / leftover;
        ::unlink(path.c_str());
    }
    const auto runs = runsFolder();
    DIR* listing = ::opendir(runs.c_str());
    if (listing == nullptr) {
        return;
    }
    const auto cutoff = clock_.now() - std::chrono::seconds(static_cast<int>(staleRunSeconds));
    const int fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        struct stat status {};
        if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !isOwnRegularFile(status.st_mode, status.st_uid)) {
            continue;
        }
        if (modified(status) < cutoff) {
            ::unlinkat(fd, entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

void OverlayTraces::recordAttempt(const std::string& kind, const Properties& fields,
                                  std::optional<double> uptime) {
    Properties entry = {{"kind", kind},
                        {"attempt", relaunchCount ? relaunchCount() : 0},
                        {"uptime_s", noteSeconds(uptime)}};
    if (fields.is_object()) {
        for (const char* key : attemptKeys) {
            if (const auto found = fields.find(key); found != fields.end()) {
                entry[key] = *found;
            }
        }
    }
    attempts_.push_back(std::move(entry));
    while (attempts_.size() > attemptLimit) {
        attempts_.pop_front();
    }
}

void OverlayTraces::addReplacedRun(std::int32_t pid, const std::string& because) {
    replacedRuns_.push_back({pid, because, clock_.uptime()});
}

void OverlayTraces::claimReplacedRuns() {
    if (replacedRuns_.empty()) {
        return;
    }
    // Notes may reach the engine, which may add runs meanwhile.
    const auto pending = std::move(replacedRuns_);
    replacedRuns_.clear();
    std::vector<ReplacedRun> waiting;
    const auto runs = runsFolder();
    for (const auto& replaced : pending) {
        const double waited =
            std::chrono::duration<double>(clock_.uptime() - replaced.since).count();
        struct stat status {};
        const auto record = runs / (std::to_string(replaced.pid) + ".json");
        const bool recordExists = ::lstat(record.c_str(), &status) == 0;
        const bool gone = replaced.pid < 1 || (::kill(replaced.pid, 0) != 0 && errno == ESRCH);
        TakenRun taken;
        if (gone || recordExists) {
            taken = takeRunRecord(replaced.pid, std::nullopt);
            if (taken.collection != "record") {
                taken.fields["still_running"] = !gone;
            }
        } else if (waited >= replacedWaitSeconds) {
            taken.fields["still_running"] = true;
        } else {
            waiting.push_back(replaced);
            continue;
        }
        const bool runsWritable = ::access(runs.c_str(), W_OK) == 0;
        const bool denied = containerDenied(folder_, channelDirectoryWritable(folder_));
        const auto [reason, attribution] =
            attribute(taken.fields, taken.collection, runsWritable, denied);
        Properties report = taken.fields;
        report["collection"] = taken.collection;
        report["replaced_because"] = replaced.because;
        report["exit_reason"] = reason;
        report["attribution"] = attribution;
        report["last_phase"] = lastPhase(taken.fields, taken.collection);
        report["waited_s"] = noteSeconds(waited);
        note("overlay_host_replaced_exited", report);
    }
    replacedRuns_.insert(replacedRuns_.begin(), waiting.begin(), waiting.end());
}

void OverlayTraces::note(const std::string& event, const Properties& properties) {
    // The text is the message itself, never a format.
    engineLog().write(platform::LogLevel::info,
                      "OverlayEngine: " + event + " " +
                          properties.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

    const std::string at = platform::formatInternetDateTime(clock_.now());
    Properties entry = properties.is_object() ? properties : Properties::object();
    entry["event"] = event;
    entry["at"] = at;
    history_.push_back(std::move(entry));
    while (history_.size() > historyLimit) {
        history_.pop_front();
    }

    const std::string day = at.substr(0, 10);
    if (day != notesDay_) {
        notesDay_ = day;
        notesToday_ = 0;
        capReported_ = false;
    }
    ++notesToday_;
    if (notesToday_ > dailyNoteCap) {
        if (!capReported_) {
            capReported_ = true;
            passOn("overlay_host_notes_capped", {{"cap", dailyNoteCap}});
        }
        return;
    }
    passOn(event, properties);
}

void OverlayTraces::passOn(const std::string& event, const Properties& properties) {
    if (onNote) {
        onNote(event, properties);
    }
}

void OverlayTraces::drainHostNotes() {
    const auto path = notesFile();
    // Never created here, never through a link: the host makes the file.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !isOwnRegularFile(status.st_mode, status.st_uid) ||
        !lockWithoutWaiting(fd)) {
        ::close(fd);
        return;
    }

    std::string head;
    // Appends wait for the lock, so the size stays as it is while it is held.
    if (::fstat(fd, &status) != 0 ||
        !readHead(fd, std::min(static_cast<std::size_t>(status.st_size), drainByteLimit), head)) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return;
    }
    // Past the limit lie only lines no host of ours wrote: they are counted, never kept.
    std::string_view readable(head);
    char probe = 0;
    const bool more = head.size() == drainByteLimit && ::read(fd, &probe, 1) == 1;
    if (more) {
        const auto lastFeed = readable.rfind('\n');
        readable = lastFeed == std::string_view::npos ? std::string_view()
                                                      : readable.substr(0, lastFeed + 1);
    }
    if (!text::isValidUtf8(readable)) {
        // Kept as it is, to be tried again.
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return;
    }
    std::size_t beyond = 0;
    if (more) {
        // The torn end of the head, the probed byte and the rest form the lines beyond.
        bool inLine = readable.size() < head.size();
        if (probe == '\n') {
            beyond = inLine ? 1 : 0;
            inLine = false;
        } else {
            inLine = true;
        }
        beyond += countRemainingLines(fd, inLine);
    }
    (void)::ftruncate(fd, 0);
    ::flock(fd, LOCK_UN);
    ::close(fd);

    std::vector<std::string_view> lines;
    while (!readable.empty()) {
        const auto feed = readable.find('\n');
        const auto line = readable.substr(0, feed);
        if (!line.empty()) {
            lines.push_back(line);
        }
        if (feed == std::string_view::npos) {
            break;
        }
        readable.remove_prefix(feed + 1);
    }
    const std::size_t dropped =
        (lines.size() > linesPerDrain ? lines.size() - linesPerDrain : 0) + beyond;
    if (dropped > 0) {
        note("overlay_host_notes_dropped", {{"dropped", dropped}});
    }
    if (lines.size() > linesPerDrain) {
        lines.resize(linesPerDrain);
    }
    for (const auto line : lines) {
        const auto entries = readObjectEntries(line);
        if (!entries) {
            continue;
        }
        const nlohmann::json* event = nullptr;
        for (const auto& [key, value] : *entries) {
            if (key == "event") {
                event = &value;  // a repeated key: the last one counts
            }
        }
        if (event == nullptr || !event->is_string() ||
            !isHostNoteEvent(event->get_ref<const std::string&>())) {
            continue;
        }
        note(event->get<std::string>(), keptScalars(*entries, noteTextCharacters, false, "event"));
    }
}

Properties OverlayTraces::diagnosticsSnapshot(const EngineFacts& facts) const {
    Properties snapshot = {{"enabled", facts.enabled},
                           {"host_running", facts.hostRunning},
                           {"host_pid", facts.hostPid},
                           {"relaunch_count", facts.relaunchCount},
                           {"consecutive_fast_deaths", facts.consecutiveFastDeaths},
                           {"attempts", Properties(attempts_)},
                           {"history", Properties(history_)},
                           {"heartbeat_age_s", noteSeconds(facts.heartbeatAge)},
                           {"published_frame", facts.publishedFrame}};
    if (facts.giveUp) {
        static constexpr const char* kinds[] = {"missing", "startup", "runtime"};
        snapshot["give_up"] = {{"kind", kinds[static_cast<int>(facts.giveUp->kind)]},
                               {"reason", facts.giveUp->reason},
                               {"attribution", facts.giveUp->attribution}};
    }
    if (facts.hostUptime) {
        snapshot["host_uptime_s"] = noteSeconds(facts.hostUptime);
    }
    return snapshot;
}

bool OverlayTraces::channelDirectoryWritable(const std::filesystem::path& folder) {
    const auto probe = folder / (".overlay.probe-" + std::to_string(::getpid()));
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = fd >= 0;
    if (written) {
        ::close(fd);
    }
    ::unlink(probe.c_str());
    return written;
}

bool OverlayTraces::containerDenied(const std::filesystem::path& folder, bool channelWritable) {
    if (!channelWritable) {
        return false;
    }
    struct stat status {};
    return ::lstat((folder / "overlay-runs").c_str(), &status) != 0;
}

}  // namespace dorediz::overlay
