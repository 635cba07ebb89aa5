/*
 * Describes running processes as applications by joining /proc with the installed desktop entries
 * and the windows on screen. application() and applications() both go through Impl::build(), which
 * takes the executable, sandbox id, parent and start time from /proc and looks for a display name
 * in the entry index. That index is read once, on first need, and then kept, while the window and
 * process data are read anew on each call. A process without a known executable is left out; other
 * missing data leaves a fallback or default value.
 */
#include "platform/desktop/RunningApplications.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/desktop/WindowList.h"
#include "platform/video/ProcessFiles.h"

namespace dorediz::platform {
namespace {

// Desktop entries and sandbox files are small; anything longer is not read further.
constexpr std::size_t maxFileBytes = 64 * 1024;
// Counts entries over all folders together, not per folder.
constexpr std::size_t maxEntries = 4096;
constexpr std::size_t maxProcesses = 65536;

// Reads in small steps: most files are absent or tiny, and the scan reads several per process.
std::string readAtMost(const std::filesystem::path& file, std::size_t limit = maxFileBytes) {
    std::string text;
    std::ifstream in(file, std::ios::binary);
    char chunk[4096];
    // Reads until the stream ends rather than asking for a size first, since files in /proc report
    // a size of zero. A missing file gives an empty string, which the callers treat like a file
    // without the wanted keys.
    while (in && text.size() < limit) {
        // The last step shrinks to what is left, so the text can't exceed the limit.
        in.read(chunk, std::streamsize(std::min(sizeof chunk, limit - text.size())));
        text.append(chunk, std::size_t(std::max<std::streamsize>(in.gcount(), 0)));
    }
    return text;
}

// Strips "\r" too, so files with Windows line ends parse alike. A blank string has no first
// position and gives an empty one.
std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r");
    const auto last = s.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The keys of one group of a key file ("[Desktop Entry]", "[Application]").
std::vector<std::pair<std::string, std::string>> group(const std::string& text,
                                                       const std::string& name) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            // Each header switches the state on or off, so keys of other groups, such as the
            // actions of a desktop entry, don't mix with the wanted ones.
            inside = line == "[" + name + "]";
            continue;
        }
        // Splits at the first "=", leaving later ones in the value: "Exec=run --mode=x" gives
        // "Exec" and "run --mode=x".
        const auto eq = line.find('=');
        if (inside && eq != std::string::npos) {
            keys.emplace_back(trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1)));
        }
    }
    return keys;
}

// The first of several equal keys wins, and a missing key looks the same as an empty one. Keys
// must match exactly, so "Name" doesn't pick up a translated "Name[de]".
std::string value(const std::vector<std::pair<std::string, std::string>>& keys,
                  const std::string& key) {
    for (const auto& [k, v] : keys) {
        if (k == key) {
            return v;
        }
    }
    return {};
}

// The program an Exec line starts, by its last path component.
std::string execProgram(const std::string& exec) {
    std::string program;
    if (!exec.empty() && exec[0] == '"') {
        // For "/opt/a b/run" in quotes followed by %U, the closing quote is at 13, so 12
        // characters are taken and the result is "run". Without a closing quote the rest of the
        // line is taken.
        program = exec.substr(1, exec.find('"', 1) - 1);
    } else {
        program = exec.substr(0, exec.find_first_of(" \t"));
    }
    return std::filesystem::path(program).filename().string();
}

struct Entry {
    std::string id;  // file name without ".desktop"
    std::string name;
    std::string program;
    std::string wmClass;  // lower-cased
    std::string flatpak;
};

// The user's own folder comes first, and build() stops at the first match, so a user's entry takes
// precedence over a system-wide one. An empty variable counts as unset.
std::vector<std::filesystem::path> defaultFolders() {
    std::vector<std::filesystem::path> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home) {
        folders.emplace_back(std::filesystem::path(home) / "applications");
    } else if (const char* h = std::getenv("HOME")) {
        folders.emplace_back(std::filesystem::path(h) / ".local/share/applications");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::istringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    std::string dir;
    while (std::getline(list, dir, ':')) {
        if (!dir.empty()) {
            folders.emplace_back(std::filesystem::path(dir) / "applications");
        }
    }
    return folders;
}

}  // namespace

struct RunningApplications::Impl {
    Options options;
    std::set<std::int32_t> regularPids() const;
    std::optional<long long> bootSeconds() const;
    std::optional<RunningApplication> build(std::int32_t pid, const std::set<std::int32_t>& regular,
                                            std::optional<long long> boot) const;
    mutable std::once_flag indexed;
    mutable std::vector<Entry> entries;

    // Fills the list on first use and returns the same one afterwards, so entries installed later
    // don't show up in this object. The once_flag lets several threads ask at the same time; both
    // members are mutable because the callers are const.
    const std::vector<Entry>& index() const {
        std::call_once(indexed, [this] {
            for (const auto& folder : options.entryFolders) {
                std::error_code error;
                // With the error code, a folder that doesn't exist yields an empty range instead
                // of an exception.
                for (const auto& file : std::filesystem::directory_iterator(folder, error)) {
                    if (entries.size() >= maxEntries) {
                        return;
                    }
                    if (file.path().extension() != ".desktop") {
                        continue;
                    }
                    const auto keys = group(readAtMost(file.path()), "Desktop Entry");
                    entries.push_back({file.path().stem().string(), value(keys, "Name"),
                                       execProgram(value(keys, "Exec")),
                                       lower(value(keys, "StartupWMClass")), value(keys, "X-Flatpak")});
                }
            }
        });
        return entries;
    }
};

// An empty folder list means the defaults, not that no entries are to be used.
RunningApplications::RunningApplications(Options options) : impl_(std::make_unique<Impl>()) {
    if (options.entryFolders.empty()) {
        options.entryFolders = defaultFolders();
    }
    impl_->options = std::move(options);
}

// Defaulted after Impl is defined, so that the destructor is generated where that type is
// complete.
RunningApplications::~RunningApplications() = default;

// An unreadable or absent file arrives as empty text and gives nullopt, which build() takes to
// mean the process isn't a Flatpak.
std::optional<std::string> RunningApplications::flatpakID(const std::string& info) {
    std::string id = value(group(info, "Application"), "name");
    if (id.empty()) {
        return std::nullopt;
    }
    return id;
}

namespace {

// Field `number` (3 is the state) of a "/proc/PID/stat" text as a decimal of at most
// `digits` digits. The command name may hold spaces and parentheses: fields count from the
// last ')'.
std::optional<std::uint64_t> statNumber(const std::string& stat, int number, std::size_t digits) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The first field after the parenthesis is number 3. In "12 (a (b) c) S 7", field 3 is "S" and
    // field 4 is "7".
    for (int index = 3; index <= number; ++index) {
        if (!(fields >> field)) {
            return std::nullopt;
        }
    }
    // Signs and letters are refused, and the digit limit keeps the conversions in range: 19 digits
    // fit 64 unsigned bits, and the 9 that parentPid() allows fit an int32_t.
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos ||
        field.size() > digits) {
        return std::nullopt;
    }
    return std::stoull(field);
}

}  // namespace

std::optional<std::uint64_t> RunningApplications::startTicks(const std::string& stat) {
    return statNumber(stat, 22, 19);
}

std::optional<std::int32_t> RunningApplications::parentPid(const std::string& stat) {
    const auto parent = statNumber(stat, 4, 9);
    return parent ? std::optional<std::int32_t>(std::int32_t(*parent)) : std::nullopt;
}

std::optional<RunningApplication> RunningApplications::application(std::int32_t pid) const {
    return impl_->build(pid, impl_->regularPids(), impl_->bootSeconds());
}

std::vector<std::pair<std::int32_t, RunningApplication>> RunningApplications::applications()
    const {
    std::vector<std::int32_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(impl_->options.proc, error)) {
        const std::string name = entry.path().filename().string();
        // Skips the entries of /proc that aren't processes, such as "self" or "stat". Nine digits
        // at most keep the number within int32_t.
        if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        pids.push_back(std::int32_t(std::stol(name)));
        if (pids.size() >= maxProcesses) {
            break;
        }
    }
    // Directory order is unspecified; sorting makes the result ascend by pid.
    std::sort(pids.begin(), pids.end());
    // Windows and boot time are fetched once for the whole list, so each process is judged against
    // the same snapshot and the queries aren't repeated per pid.
    const std::set<std::int32_t> regular = impl_->regularPids();
    const std::optional<long long> boot = impl_->bootSeconds();
    std::vector<std::pair<std::int32_t, RunningApplication>> listed;
    for (const std::int32_t pid : pids) {
        if (auto app = impl_->build(pid, regular, boot)) {
            listed.emplace_back(pid, std::move(*app));
        }
    }
    return listed;
}

// A process counts as regular if at least one of its windows is normal and at the normal level.
// Without a window list the set is empty and no application is regular.
std::set<std::int32_t> RunningApplications::Impl::regularPids() const {
    std::set<std::int32_t> pids;
    if (options.windows) {
        for (const DesktopWindow& window : options.windows->onScreen()) {
            if (window.pid && window.normal && window.level == WindowList::normalLevel) {
                pids.insert(*window.pid);
            }
        }
    }
    return pids;
}

std::optional<long long> RunningApplications::Impl::bootSeconds() const {
    std::istringstream stat(readAtMost(options.proc / "stat"));
    std::string line;
    while (std::getline(stat, line)) {
        // Searching backwards from position 0 can match only at the start of the line, and 6 is
        // the length of "btime ".
        if (line.rfind("btime ", 0) == 0) {
            return std::atoll(line.c_str() + 6);
        }
    }
    return std::nullopt;
}

std::optional<RunningApplication> RunningApplications::Impl::build(
    std::int32_t pid, const std::set<std::int32_t>& regular, std::optional<long long> boot) const {
    const auto& proc = options.proc;
    const auto executable = executableOf(pid, proc);
    if (!executable) {
        return std::nullopt;
    }
    const std::filesystem::path exe(*executable);
    RunningApplication app;
    app.folder = exe.parent_path();
    const std::string program = exe.filename().string();
    // Looks through the process's own root, because the sandbox's file isn't visible under the
    // host's root.
    const auto flatpak = flatpakID(readAtMost(proc / std::to_string(pid) / "root/.flatpak-info"));
    app.identity = flatpak ? *flatpak : *executable;
    app.name = program;
    const std::string lowerProgram = lower(program);
    for (const Entry& entry : index()) {
        // A sandboxed process is matched by its Flatpak id alone, so a host program with the same
        // file name can't lend it a name. For the others the program name must match exactly, or
        // the window class regardless of case.
        const bool matches =
            flatpak ? (entry.id == *flatpak || entry.flatpak == *flatpak)
                    : (entry.program == program || entry.wmClass == lowerProgram);
        // An entry without a name is passed over, so a later match may still supply one; failing
        // that, the program's file name stays.
        if (matches && !entry.name.empty()) {
            app.name = entry.name;
            break;
        }
    }
    app.regular = regular.count(pid) > 0;
    const std::string stat = readAtMost(proc / std::to_string(pid) / "stat", 4096);
    app.parent = parentPid(stat).value_or(0);
    const auto ticks = startTicks(stat);
    const long hertz = ::sysconf(_SC_CLK_TCK);
    // The start time is counted in clock ticks since boot. With boot at 1000 s, 12345 ticks and
    // 100 ticks per second, that is 123450 ms, so 1123.45 s. Multiplying before dividing keeps the
    // fraction of a second. If a part is missing, launched keeps its default.
    if (ticks && boot && hertz > 0) {
        app.launched = std::chrono::system_clock::time_point(
            std::chrono::seconds(*boot) +
            std::chrono::milliseconds(*ticks * 1000 / std::uint64_t(hertz)));
    }
    return app;
}

}  // namespace dorediz::platform
