#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace dorediz::platform {

enum class LogLevel { debug, info, notice, error, fault };

// Hides a value in log messages: `log.info("token {}", Private{token})` writes "<private>".
// Tokens, keys and transcript text go through it or are left out of messages altogether.
template <typename T>
struct Private {
    const T& value;
};
template <typename T>
Private(const T&) -> Private<T>;

// The unified system log: journald (sd_journal_send) with DOREDIZ_SUBSYSTEM and
// DOREDIZ_CATEGORY fields, or stderr when no journal socket exists. Messages below the
// process-wide level (DOREDIZ_LOG_LEVEL, default info) are not formatted at all.
class Log {
  public:
    Log(std::string subsystem, std::string category);

    template <typename... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        emit(LogLevel::debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        emit(LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void notice(fmt::format_string<Args...> format, Args&&... args) const {
        emit(LogLevel::notice, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        emit(LogLevel::error, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void fault(fmt::format_string<Args...> format, Args&&... args) const {
        emit(LogLevel::fault, format, std::forward<Args>(args)...);
    }

    // Writes an already formatted message, through escaped: text from outside (an address, a
    // file name, a peer's answer) can never start a line of its own.
    void write(LogLevel level, std::string_view message) const;

    // The text with every control character (C0, DEL, C1) and every byte that is not part of
    // well-formed UTF-8 written as an escape ("\n", "\t", "\r", "\x1b", "\u0085"); other
    // text, backslashes included, as it is.
    static std::string escaped(std::string_view text);
    // The same for a name from outside on a line of its own text: at most `maxCharacters`
    // characters of it (code points; a byte outside UTF-8 counts as one), "…" in place of
    // the rest. Reads no further into `text` than it keeps.
    static std::string escaped(std::string_view text, std::size_t maxCharacters);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    static bool enabled(LogLevel level);
    static void setLevel(LogLevel level);
    static LogLevel level();

  private:
    template <typename... Args>
    void emit(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
        if (!enabled(level)) {
            return;
        }
        write(level, fmt::format(format, std::forward<Args>(args)...));
    }

    std::string subsystem_;
    std::string category_;
};

}  // namespace dorediz::platform

template <typename T>
struct fmt::formatter<dorediz::platform::Private<T>> : fmt::formatter<std::string_view> {
    template <typename Context>
    auto format(const dorediz::platform::Private<T>&, Context& ctx) const {
        return fmt::formatter<std::string_view>::format("<private>", ctx);
    }
};
