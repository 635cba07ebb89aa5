#pragma once

// A helper program for the length of a test (a stand-in, another client's window): started
// with its arguments, and ready once it has printed a given text on standard output. It is
// ended when the object goes: by closing its input (programs that end there) or by SIGTERM.
#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/system/tests/Eventually.h"

namespace dorediz::platform::testing {

class ReadyProcess {
  public:
    enum class End { terminate, closeInput };

    ReadyProcess(const QString& program, const QStringList& arguments, const QByteArray& readyText,
                 End end = End::terminate)
        : end_(end) {
        process_.start(program, arguments);
        process_.waitForStarted(5000);
        ready_ = eventually([&] {
            process_.waitForReadyRead(50);
            output_ += process_.readAllStandardOutput();
            return output_.contains(readyText) || process_.state() == QProcess::NotRunning;
        }) && output_.contains(readyText);
    }
    ~ReadyProcess() { stop(); }
    ReadyProcess(const ReadyProcess&) = delete;
    ReadyProcess& operator=(const ReadyProcess&) = delete;

    void stop() {
        if (process_.state() == QProcess::NotRunning) {
            return;
        }
        if (end_ == End::closeInput) {
            process_.closeWriteChannel();
        } else {
            process_.terminate();
        }
        process_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    // What it printed up to the moment it was ready.
    const QByteArray& output() const { return output_; }
    qint64 pid() const { return process_.processId(); }

  private:
    End end_;
    QProcess process_;
    QByteArray output_;
    bool ready_ = false;
};

}  // namespace dorediz::platform::testing
