// Qt's and GLib's messages, the real libraries' own among them, through the app's log.
#include <gtest/gtest.h>

#include <glib-object.h>
#include <glib.h>

#include <QLoggingCategory>
#include <QObject>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dorediz/Program/LibraryLog.h"

namespace dorediz::program {
namespace {

// A category with a name of its own, which should reach the log unchanged, where qInfo and the
// like, without one, come out under "qt".
Q_LOGGING_CATEGORY(testCategory, "dorediz.test")

std::vector<std::string> linesOf(const std::string& text) {
    // getline ends a line at the newline and drops it, so a final newline adds no empty entry.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(LibraryLog, QtAndGLibMessagesBecomeLinesOfTheAppsLogAtTheirLevel) {
    ::setenv("DOREDIZ_LOG_STDERR", "1", 1);
    // Lowered to debug, or the two debug messages below would be dropped before they reach stderr.
    platform::Log::setLevel(platform::LogLevel::debug);
    LibraryLog::install();
    ::testing::internal::CaptureStderr();
    // What the libraries themselves print: a connection to no receiver, an unref of nothing.
    QObject sender;
    QObject::connect(&sender, &QObject::destroyed, static_cast<QObject*>(nullptr), [] {});
    // Fails the check at the top of g_object_unref, which GLib reports as a critical before
    // returning; it is expected as an error.
    g_object_unref(nullptr);
    qCDebug(testCategory) << "a debug line";
    qInfo("an info line");
    // The newline must come out as the two characters \n within one line. Written raw, it would
    // split the message into two entries and break both the format and the count.
    qWarning("two\nlines");
    qCritical("a critical line");
    g_log("GStreamer", G_LOG_LEVEL_WARNING, "a warning");
    g_log("GStreamer", G_LOG_LEVEL_MESSAGE, "a message");
    // With no domain given, the category falls back to "glib".
    g_log(nullptr, G_LOG_LEVEL_DEBUG, "no domain");
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStderr());

    const std::regex format(
        R"(\S+ \S+\[\d+\] (debug|info|notice|error|fault) \[com\.revudizer\.dorediz:[^\]]+\] .*)");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, format)) << "not a line of the log: " << line;
    }
    // Only the ends of the lines are compared, as what stands before the level differs from run to
    // run. The order is that of the calls above.
    const std::vector<std::string> expected = {
        " notice [com.revudizer.dorediz:qt.core.qobject.connect] QObject::connect(QObject, "
        "Unknown): invalid nullptr parameter",
        " error [com.revudizer.dorediz:GLib-GObject] g_object_unref: assertion 'G_IS_OBJECT "
        "(object)' failed",
        " debug [com.revudizer.dorediz:dorediz.test] a debug line",
        " info [com.revudizer.dorediz:qt] an info line",
        " notice [com.revudizer.dorediz:qt] two\\nlines",
        " error [com.revudizer.dorediz:qt] a critical line",
        " notice [com.revudizer.dorediz:GStreamer] a warning",
        " info [com.revudizer.dorediz:GStreamer] a message",
        " debug [com.revudizer.dorediz:glib] no domain",
    };
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].ends_with(expected[i])) << lines[i] << "\nwanted" << expected[i];
    }
}

}  // namespace
}  // namespace dorediz::program
