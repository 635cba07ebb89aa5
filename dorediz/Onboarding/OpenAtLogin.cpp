#include "dorediz/Onboarding/OpenAtLogin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace dorediz::onboarding {

namespace fs = std::filesystem;

namespace {

// A hand-edited entry may be anything; a real one is a few hundred bytes.
constexpr std::size_t maxEntryBytes = 64 * 1024;

fs::path defaultFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        return fs::path(config) / "autostart";
    }
    return platform::Folders::home() / ".config" / "autostart";
}

fs::path defaultProgram() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path("dorediz") : self.parent_path() / "dorediz";
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether the entry's main group leaves it on; one pass over its lines.
bool entrySwitchedOn(std::string_view text) {
    bool inMain = false;
    bool on = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inMain || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            on = false;
        }
    }
    return on;
}

}  // namespace

OpenAtLogin::OpenAtLogin(Environment environment)
    : defaults_(*environment.defaults),
      folder_(environment.autostartFolder.empty() ? defaultFolder() : std::move(environment.autostartFolder)),
      program_(environment.program.empty() ? defaultProgram() : std::move(environment.program)),
      log_(std::move(environment.log)) {
    refresh();
}

std::optional<std::string> OpenAtLogin::programRefusal(const fs::path& program) {
    const std::string path = program.string();
    // The desktop would expand "%" as a field code and GLib refuses the escaped "%%"; a line
    // break would end the Exec line. Either way another program would start.
    if (path.find('%') != std::string::npos) {
        return "the program's path holds \"%\"";
    }
    if (path.find_first_of("\n\r") != std::string::npos) {
        return "the program's path holds a line break";
    }
    return std::nullopt;
}

std::string OpenAtLogin::entryText(const fs::path& program) {
    // Inside a quoted Exec argument `"`, `` ` ``, `$` and `\` take a backslash, and the
    // format's own string escaping doubles every backslash again.
    std::string quoted = "\"";
    for (const char c : program.string()) {
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
        } else if (c == '\\') {
            quoted += "\\\\\\";
        } else if (c == '\n' || c == '\r') {
            continue;  // never written: programRefusal refuses such a path first
        }
        quoted += c;
    }
    quoted += "\"";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=dorediz\n"
           "Comment=Keeps Dorediz Camera ready for your calls\n"
           "Exec=" + quoted + " --at-login\n"
           "Icon=com.revudizer.dorediz\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void OpenAtLogin::refresh() {
    std::error_code error;
    const std::optional<std::string> text = platform::AtomicFile::read(entryPath(), maxEntryBytes, &error);
    enabled.set(text && entrySwitchedOn(*text));
    needsApproval.set(false);
    programRefused.set(programRefusal(program_).has_value());
}

void OpenAtLogin::followActivation(Observable<int>& becameActive) {
    // The first delivery is the current count: it reads the entry again, which is harmless.
    activeObserver_ = becameActive.subscribe([this](const int&) { refresh(); });
}

void OpenAtLogin::set(bool on) {
    defaults_.set(offeredKey, true);
    std::optional<std::string> refused = on ? programRefusal(program_) : std::nullopt;
    const std::error_code error = refused ? std::error_code() : on ? registerEntry() : unregisterEntry();
    if (error) {
        refused = error.message();
    }
    if (refused) {
        log(std::string("dorediz: open at login ") + (on ? "register" : "unregister") + " failed: " + *refused);
    }
    refresh();
}

void OpenAtLogin::turnOnOnce() {
    if (defaults_.getBool(offeredKey).value_or(false)) {
        return;
    }
    defaults_.set(offeredKey, true);
    set(true);
}

std::error_code OpenAtLogin::registerEntry() {
    std::error_code error;
    if (!fs::is_regular_file(program_, error)) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    fs::create_directories(folder_, error);
    if (error) {
        return error;
    }
    return platform::AtomicFile::write(entryPath(), entryText(program_), 0644);
}

std::error_code OpenAtLogin::unregisterEntry() {
    // No entry is already the wanted state.
    std::error_code error;
    fs::remove(entryPath(), error);
    return error;
}

void OpenAtLogin::log(const std::string& line) const {
    if (log_) {
        log_(line);
        return;
    }
    platform::Log("com.revudizer.dorediz", "OpenAtLogin").error("{}", line);
}

}  // namespace dorediz::onboarding
