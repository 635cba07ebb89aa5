/*
 * Takes over the message output of Qt and GLib and turns each message into a line of the app's
 * log. install hooks one callback into each library; a callback picks out the text, asks the
 * class's static functions for a level and a category, and passes all three to write, which drops
 * the message when its level is off. The mapping functions keep no state, so callbacks on several
 * threads share nothing through them.
 */
#include "dorediz/Program/LibraryLog.h"

#include <glib.h>

#include <QMessageLogContext>
#include <QString>

#include <mutex>

namespace dorediz::program {

namespace {

constexpr const char* subsystem = "com.revudizer.dorediz";

void write(platform::LogLevel level, const std::string& category, std::string_view message) {
    // Checked before the Log object is made, so a message that is switched off costs no category
    // string.
    if (!platform::Log::enabled(level)) {
        return;
    }
    platform::Log(subsystem, category).write(level, message);
}

// What Qt says of itself without any fault: on a machine without a GPU, every first video
// frame converted.
constexpr std::string_view harmlessQtNotes[] = {
    "No RHI backend. Using CPU conversion.",
};

// Qt may give a null category pointer, from which no string_view can be built; the empty string
// stands in for it and comes out as "qt".
void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string text = message.toStdString();
    write(LibraryLog::qtMessageLevel(type, text),
          LibraryLog::qtCategory(context.category ? context.category : ""), text);
}

GLogWriterOutput glibMessage(GLogLevelFlags level, const GLogField* fields, gsize count,
                             gpointer) {
    // Both views point into GLib's own fields, so they are used up before this returns. A missing
    // field leaves its view empty.
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (key != "GLIB_DOMAIN" && key != "MESSAGE") {
            continue;
        }
        // A length of -1 marks a NUL-terminated value.
        const auto* text = static_cast<const char*>(fields[i].value);
        const std::string_view value =
            text == nullptr ? std::string_view()
            : fields[i].length < 0
                ? std::string_view(text)
                : std::string_view(text, static_cast<std::size_t>(fields[i].length));
        (key == "MESSAGE" ? message : domain) = value;
    }
    write(LibraryLog::glibLevel(level), LibraryLog::glibCategory(domain), message);
    // Tells GLib the message is dealt with, so it does not fall back to printing it itself.
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void LibraryLog::install() {
    // GLib takes its writer once per process and aborts at a second.
    static std::once_flag installed;
    std::call_once(installed, [] {
        qInstallMessageHandler(qtMessage);
        g_log_set_writer_func(glibMessage, nullptr, nullptr);
    });
}

platform::LogLevel LibraryLog::qtLevel(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return platform::LogLevel::debug;
        case QtInfoMsg:
            return platform::LogLevel::info;
        case QtWarningMsg:
            return platform::LogLevel::notice;
        case QtCriticalMsg:
            return platform::LogLevel::error;
        case QtFatalMsg:
            return platform::LogLevel::fault;
    }
    return platform::LogLevel::notice;
}

// The note is searched for anywhere in the text because Qt may put a function's name before it.
// Critical and fatal messages skip the search and keep their level even if they contain a note.
platform::LogLevel LibraryLog::qtMessageLevel(QtMsgType type, std::string_view message) {
    if (type == QtWarningMsg || type == QtInfoMsg || type == QtDebugMsg) {
        for (const std::string_view note : harmlessQtNotes) {
            if (message.find(note) != std::string_view::npos) {
                return platform::LogLevel::debug;
            }
        }
    }
    return qtLevel(type);
}

// Tested from the gravest bit down, so a value with several bits gets the worst one's level:
// WARNING | INFO is a notice. Bits not tested here, such as G_LOG_FLAG_FATAL, do not raise the
// level.
platform::LogLevel LibraryLog::glibLevel(int levelBits) {
    if ((levelBits & G_LOG_LEVEL_ERROR) != 0) {
        return platform::LogLevel::fault;
    }
    if ((levelBits & G_LOG_LEVEL_CRITICAL) != 0) {
        return platform::LogLevel::error;
    }
    if ((levelBits & G_LOG_LEVEL_WARNING) != 0) {
        return platform::LogLevel::notice;
    }
    if ((levelBits & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
        return platform::LogLevel::info;
    }
    return platform::LogLevel::debug;
}

std::string LibraryLog::qtCategory(std::string_view category) {
    if (category.empty() || category == "default") {
        return "qt";
    }
    return std::string(category);
}

std::string LibraryLog::glibCategory(std::string_view domain) {
    return domain.empty() ? std::string("glib") : std::string(domain);
}

}  // namespace dorediz::program
