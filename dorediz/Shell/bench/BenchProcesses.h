#pragma once

// What the whole-app figures read about the processes they start: the app's window, their CPU
// time and their memory, from xdotool and /proc.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace dorediz::shell::bench {

// The first mapped window named "dorediz" of that process, or empty.
inline QString firstWindowOf(qint64 pid) {
    QProcess search;
    search.start("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", "^dorediz$"});
    search.waitForFinished(5000);
    return QString::fromUtf8(search.readAllStandardOutput()).section('\n', 0, 0).trimmed();
}

// A process of the bench with its output dropped.
inline void startQuiet(QProcess& process, const QString& program, const QProcessEnvironment& environment) {
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, {});
}

// The app's window once mapped, within `timeoutMs`; empty when none came.
inline QString awaitWindow(const QProcess& app, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && app.state() != QProcess::NotRunning) {
        const QString window = firstWindowOf(app.processId());
        if (!window.isEmpty()) {
            return window;
        }
        QThread::msleep(20);
    }
    return {};
}

// SIGTERM, then SIGKILL after ten seconds.
inline void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// User and system CPU seconds of the whole process, every thread counted.
inline double cpuSeconds(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) {
        return 0;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// Resident, proportional and unique (its private pages) set sizes in MB (smaps_rollup) and
// the resident peak since the start (VmHWM); negative when unreadable.
struct Memory {
    double rssMB = -1;
    double pssMB = -1;
    double ussMB = -1;
    double peakRSSMB = -1;
};

inline Memory memoryOf(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory memory;
    std::string key;
    double kB = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> key >> kB)) {
            continue;
        }
        if (key == "Rss:") {
            memory.rssMB = kB / 1024;
        } else if (key == "Pss:") {
            memory.pssMB = kB / 1024;
        } else if (key == "Private_Clean:" || key == "Private_Dirty:") {
            memory.ussMB = std::max(memory.ussMB, 0.0) + kB / 1024;
        }
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        if (fields >> key >> kB && key == "VmHWM:") {
            memory.peakRSSMB = kB / 1024;
        }
    }
    return memory;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace dorediz::shell::bench
