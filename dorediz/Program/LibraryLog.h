#pragma once

// What Qt and the GLib-based libraries the app loads (GStreamer, GIO, GObject) have to say,
// written to the app's log at their level with their source as the category ("qt.multimedia",
// "GLib-GObject", "GStreamer"), instead of raw lines on the terminal the app was started from.

#include <QtGlobal>

#include <string>
#include <string_view>

#include "platform/system/Log.h"

namespace dorediz::program {

class LibraryLog {
  public:
    // Installs Qt's message handler and GLib's log writer (a later call does nothing). At the
    // top of main, before any library speaks; any thread may log after.
    static void install();

    // The app's level for a library's message. A library's warning is a notice: it is no
    // fault of the app's, and most are none at all. Criticals (a failed assertion, something
    // that went wrong) are errors; fatal messages faults.
    static platform::LogLevel qtLevel(QtMsgType type);
    // The level a message of Qt's is written at: its type's, or debug for Qt's own notes that
    // tell of no fault (Qt Multimedia converting video frames on the CPU).
    static platform::LogLevel qtMessageLevel(QtMsgType type, std::string_view message);
    // From GLib's level bits (G_LOG_LEVEL_ERROR ... G_LOG_LEVEL_DEBUG).
    static platform::LogLevel glibLevel(int levelBits);

    // The category a message goes under: "qt" or "qt." + Qt's category, or GLib's log domain
    // ("glib" without one).
    static std::string qtCategory(std::string_view category);
    static std::string glibCategory(std::string_view domain);
};

}  // namespace dorediz::program
