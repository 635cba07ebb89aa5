#include "platform/system/Log.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/system/Iso8601.h"

namespace dorediz::platform {

namespace {

LogLevel levelFromEnvironment() {
    const char* value = std::getenv("DOREDIZ_LOG_LEVEL");
    const std::string_view name = value ? value : "";
    if (name == "debug")
        return LogLevel::debug;
    if (name == "notice")
        return LogLevel::notice;
    if (name == "error")
        return LogLevel::error;
    if (name == "fault")
        return LogLevel::fault;
    return LogLevel::info;
}

std::atomic<LogLevel>& currentLevel() {
    static std::atomic<LogLevel> level{levelFromEnvironment()};
    return level;
}

// DOREDIZ_LOG_STDERR=1 sends messages to stderr even when a journal runs.
bool journalAvailable() {
    if (const char* forced = std::getenv("DOREDIZ_LOG_STDERR"); forced && *forced == '1') {
        return false;
    }
    static const bool available = ::access("/run/systemd/journal/socket", W_OK) == 0;
    return available;
}

int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return LOG_DEBUG;
        case LogLevel::info:
            return LOG_INFO;
        case LogLevel::notice:
            return LOG_NOTICE;
        case LogLevel::error:
            return LOG_ERR;
        case LogLevel::fault:
            return LOG_CRIT;
    }
    return LOG_INFO;
}

std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::notice:
            return "notice";
        case LogLevel::error:
            return "error";
        case LogLevel::fault:
            return "fault";
    }
    return "info";
}

void writeStderr(std::string_view line) {
    // One write per message so lines of concurrent threads do not interleave.
    while (!line.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

Log::Log(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool Log::enabled(LogLevel level) {
    return level >= currentLevel().load(std::memory_order_relaxed);
}

void Log::setLevel(LogLevel level) {
    currentLevel().store(level, std::memory_order_relaxed);
}

LogLevel Log::level() {
    return currentLevel().load(std::memory_order_relaxed);
}

void Log::write(LogLevel level, std::string_view message) const {
    if (!enabled(level)) {
        return;
    }
    if (journalAvailable()) {
        const int result =
            sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(),
                            "PRIORITY=%i", syslogPriority(level), "SYSLOG_IDENTIFIER=%s",
                            program_invocation_short_name, "DOREDIZ_SUBSYSTEM=%s",
                            subsystem_.c_str(), "DOREDIZ_CATEGORY=%s", category_.c_str(), nullptr);
        if (result >= 0) {
            return;
        }
    }
    writeStderr(fmt::format("{} {}[{}] {} [{}:{}] {}\n",
                            formatInternetDateTime(std::chrono::system_clock::now()),
                            program_invocation_short_name, ::getpid(), levelName(level), subsystem_,
                            category_, message));
}

}  // namespace dorediz::platform
