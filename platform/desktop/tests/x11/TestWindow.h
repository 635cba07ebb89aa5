/*
 * Starts a helper process that opens an X11 window and tracks it through the text the process
 * prints. The constructor blocks until the window's id has been read or the process has ended, so
 * an id of 0 means that no window came up. Output gathers in one string that both the constructor
 * and clicks() extend and search.
 */
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/system/tests/Eventually.h"

namespace dorediz::platform::testing {

// One window of tools/x11-window (or a copy of it under another name), ended with the test.
class TestWindow {
  public:
    explicit TestWindow(const QStringList& arguments,
                        const QString& program = QStringLiteral(DOREDIZ_X11_WINDOW)) {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.start();
        process_.waitForStarted(10000);
        eventually([&] {
            process_.waitForReadyRead(50);
            output_ += QString::fromUtf8(process_.readAllStandardOutput());
            const auto at = output_.indexOf(QLatin1String("window 0x"));
            // The line must be complete, as a read may end in the middle of the number.
            if (at >= 0 && output_.indexOf('\n', at) > at) {
                // Skips the 7 characters of "window ": "window 0x1e00003" gives 0x1e00003, as base
                // 16 accepts the prefix.
                id_ = output_.mid(at + 7, output_.indexOf('\n', at) - at - 7).toUInt(nullptr, 16);
            }
            return id_ != 0 || process_.state() == QProcess::NotRunning;
        });
    }
    ~TestWindow() {
        // End of input asks the program to quit; after 3 seconds it is killed.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    std::uint32_t id() const { return id_; }
    QString hexID() const { return QStringLiteral("0x%1").arg(id_, 0, 16); }
    std::int32_t pid() const { return std::int32_t(process_.processId()); }
    // The clicks the window has counted so far.
    int clicks() {
        process_.waitForReadyRead(20);
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        // The last count printed wins: after "clicks 1" and "clicks 2" the result is 2.
        const auto at = output_.lastIndexOf(QLatin1String("clicks "));
        return at < 0 ? 0 : output_.mid(at + 7).section('\n', 0, 0).toInt();
    }

    // Everything the window printed so far.
    const QString& output() const { return output_; }

  private:
    QProcess process_;
    QString output_;
    std::uint32_t id_ = 0;
};

// Runs a program to its end and gives its standard output.
inline std::string runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return process.readAllStandardOutput().toStdString();
}

}  // namespace dorediz::platform::testing
