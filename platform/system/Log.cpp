/*
 * Filters log messages by level, makes them printable on one line and sends them to the journal or
 * to stderr. write() checks the level first, so a dropped message costs no formatting, then
 * escapes the text once for both destinations. stderr serves when no journal is there, when the
 * environment asks for it, and when the journal refuses a message. The level is one atomic shared
 * by the whole process, read from the environment at first use and replaced by setLevel().
 */
#include "platform/system/Log.h"

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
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
    // Unset, empty and unknown names all end here; the comparison is case-sensitive.
    return LogLevel::info;
}

std::atomic<LogLevel>& currentLevel() {
    // Initialised once, at the first call, even with several threads. A setLevel() that comes
    // first still wins, as the environment is read before its store.
    static std::atomic<LogLevel> level{levelFromEnvironment()};
    return level;
}

// DOREDIZ_LOG_STDERR=1 sends messages to stderr even when a journal runs.
bool journalAvailable() {
    // Read at each call, unlike the socket test below, whose first answer holds for the life of
    // the process.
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
    // For a value outside the enumerators; there is no default case in the switch.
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
            // Nowhere is left to report a failure to, so the rest of the line is dropped.
            return;
        }
        // A write may take only part of the line; the loop goes on with what is left.
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t sequenceLength(std::string_view text) {
    // `text` must not be empty, as byte 0 is read unchecked. ASCII gives 0 here too, so callers
    // deal with it apart.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The bounds of the second byte shut out overlong forms (E0, F0), surrogates (ED) and
        // values above U+10FFFF (F4).
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

// Besides the controls, the line and paragraph separators (U+2028, U+2029) are escaped too:
// many viewers break a line at them.
std::string Log::escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        // Printable ASCII only; 0x7F (DEL) is a control character and falls through to the \x
        // form.
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x80) {
            out += fmt::format("\\x{:02x}", c);
        } else if (const std::size_t length = sequenceLength(text.substr(at)); length == 0) {
            // One byte at a time, so the scan picks up again at the next byte: FF followed by "a"
            // becomes \xffa.
            out += fmt::format("\\x{:02x}", c);
        } else {
            // U+0080 to U+009F: the C1 controls, NEL among them; U+2028 and U+2029, which
            // many viewers break the line at.
            const auto second = static_cast<unsigned char>(text[at + 1]);
            if (c == 0xC2 && second < 0xA0) {
                out += fmt::format("\\u{:04x}", second);
            } else if (c == 0xE2 && second == 0x80 &&
                       (text[at + 2] == '\xa8' || text[at + 2] == '\xa9')) {
                out += text[at + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            } else {
                out.append(text.substr(at, length));
            }
            at += length;
            continue;
        }
        ++at;
    }
    return out;
}

std::string Log::escaped(std::string_view text, std::size_t maxCharacters) {
    std::size_t end = 0;
    for (std::size_t count = 0; end < text.size() && count < maxCharacters; ++count) {
        // Steps over whole sequences, so the cut never splits a character. ASCII and malformed
        // bytes, for which the length is 0, count as one each: with a limit of 2, "héllo" is cut
        // after 3 bytes and gives "hé…".
        end += std::max<std::size_t>(1, sequenceLength(text.substr(end)));
    }
    // The raw text is cut and then escaped, so no escape is cut in half; the result can be longer
    // than maxCharacters.
    return end < text.size() ? escaped(text.substr(0, end)) + "…" : escaped(text);
}

Log::Log(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool Log::enabled(LogLevel level) {
    // Relaxed order is enough, as the level guards no other data; a change may just reach other
    // threads a little later.
    return level >= currentLevel().load(std::memory_order_relaxed);
}

void Log::setLevel(LogLevel level) {
    currentLevel().store(level, std::memory_order_relaxed);
}

LogLevel Log::level() {
    return currentLevel().load(std::memory_order_relaxed);
}

void Log::write(LogLevel level, std::string_view raw) const {
    if (!enabled(level)) {
        return;
    }
    // Done before either destination sees the text: a line break inside a message must not look
    // like the start of another entry.
    const std::string message = escaped(raw);
    if (journalAvailable()) {
        // The precision in %.*s is an int, hence the cast. Each format is followed by its own
        // arguments, and the null pointer ends the list.
        const int result =
            sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(),
                            "PRIORITY=%i", syslogPriority(level), "SYSLOG_IDENTIFIER=%s",
                            program_invocation_short_name, "DOREDIZ_SUBSYSTEM=%s",
                            subsystem_.c_str(), "DOREDIZ_CATEGORY=%s", category_.c_str(), nullptr);
        // A negative result is an error; the message then goes to stderr, so that it is not lost.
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
