/*
 * Measures what a started app costs by looking at its whole process tree. appProcesses() is the
 * common base: idleOver() calls it twice and divides the CPU time used in between by the wall
 * time, and treeMemory() calls it once and adds up the memory of what it finds. The mark from
 * markedEnvironment() has to be in the environment before the app starts, and the same mark has to
 * be passed to the later readings. printSignedInIdleFigures() goes through this for three scenes,
 * each with a user and a launcher of its own.
 */
#include "dorediz/Shell/bench/IdleFigures.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "dorediz/Shell/bench/BenchProcesses.h"
#include "dorediz/Shell/bench/BenchUser.h"
#include "dorediz/Shell/tests/ProcessTable.h"

namespace dorediz::shell::bench {

namespace {

// One process at one reading. The CPU time is a running total since the process started, so only
// the difference between two readings says what a sample cost.
struct Seen {
    std::string program;
    double cpu = 0;
};

// The app and every process it started, with their CPU seconds so far.
std::map<int, Seen> appProcesses(qint64 app, const std::string& mark) {
    // Read once, so that both passes below work on the same snapshot of the processes.
    const std::vector<testing::ProcessEntry> table = testing::processTable(mark);
    std::map<int, Seen> out;
    for (const testing::ProcessEntry& entry : testing::descendantsOf(int(app), table)) {
        out[entry.pid] = {entry.program, cpuSeconds(entry.pid)};
    }
    for (const testing::ProcessEntry& entry : table) {
        // Adds the marked processes that the walk down from the app did not reach; the count check
        // keeps a process found both ways from being read again.
        if (entry.marked && !out.count(entry.pid)) {
            out[entry.pid] = {entry.program, cpuSeconds(entry.pid)};
        }
    }
    return out;
}

// The window of the app LAUNCHER started (its child named dorediz) once mapped, or empty.
QString awaitAppWindow(const QProcess& launcher, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && launcher.state() != QProcess::NotRunning) {
        // The table is read anew on each pass because the launcher starts the app some time after
        // itself. The mark is empty since only descent is used here.
        for (const testing::ProcessEntry& entry : testing::descendantsOf(int(launcher.processId()), testing::processTable(""))) {
            if (entry.program == "dorediz") {
                if (const QString window = firstWindowOf(entry.pid); !window.isEmpty()) {
                    return window;
                }
            }
        }
        QThread::msleep(50);
    }
    return {};
}

}  // namespace

QProcessEnvironment markedEnvironment(QProcessEnvironment environment, std::string& mark) {
    // A new value for each start, so processes left over from an earlier start don't match this
    // one's mark.
    const QString value = QUuid::createUuid().toString(QUuid::WithoutBraces);
    environment.insert(benchMark, value);
    mark = std::string(benchMark) + "=" + value.toStdString();
    return environment;
}

IdleFigure idleOver(qint64 app, const std::string& mark, int seconds) {
    const std::map<int, Seen> before = appProcesses(app, mark);
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(static_cast<unsigned long>(seconds));
    const std::map<int, Seen> after = appProcesses(app, mark);
    // The measured time is the divisor, not `seconds`, because the sleep can overrun and the
    // second reading takes time of its own.
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    IdleFigure figure;
    for (const auto& [pid, seen] : after) {
        // A process started during the sample counts from its start.
        const auto earlier = before.find(pid);
        const double used = seen.cpu - (earlier == before.end() ? 0 : earlier->second.cpu);
        ProcessShare share{pid, seen.program.empty() ? "?" : seen.program, used / elapsed};
        figure.total += share.share;
        // The map runs in order of pid, so the app is put at the front explicitly; the others
        // follow in ascending pid.
        figure.processes.insert(pid == app ? figure.processes.begin() : figure.processes.end(), share);
    }
    // Counts those present at the first reading and gone at the second. A process that both
    // started and ended in between is in neither map and leaves no trace in the figure.
    for (const auto& [pid, seen] : before) {
        figure.ended += after.count(pid) ? 0 : 1;
    }
    return figure;
}

std::string describe(const IdleFigure& figure) {
    std::string each;
    for (const ProcessShare& process : figure.processes) {
        each += fmt::format("{}{} {:.2f} %", each.empty() ? "" : ", ", process.program, process.share * 100);
    }
    std::string text = fmt::format("{:.2f} % of one core in all, {} processes ({})", figure.total * 100,
                                   figure.processes.size(), each);
    if (figure.ended > 0) {
        text += fmt::format("; {} ended during the sample", figure.ended);
    }
    return text;
}

// Uses only the pids and program names from appProcesses(); the CPU times it also reads are
// ignored here.
TreeMemory treeMemory(qint64 app, const std::string& mark) {
    TreeMemory memory;
    for (const auto& [pid, seen] : appProcesses(app, mark)) {
        const Memory each = memoryOf(pid);
        // memoryOf() leaves -1 when it could read no private sizes, and adding that would lower
        // the sums.
        if (each.ussMB < 0) {
            continue;  // gone meanwhile
        }
        ++memory.processes;
        // USS leaves shared pages out and PSS splits them among their users, so both can be added
        // over processes; adding resident sizes would count a shared page once per process.
        memory.ussMB += each.ussMB;
        memory.pssMB += std::max(each.pssMB, 0.0);
        if (pid == app) {
            memory.appUSSMB = each.ussMB;
        }
        // Grouped by name: two processes of one program with 60 and 90 MiB end up as {2, 150}.
        auto& program = memory.programs[seen.program.empty() ? "?" : seen.program];
        ++program.first;
        program.second += each.ussMB;
    }
    return memory;
}

std::string describe(const TreeMemory& memory) {
    std::string each;
    for (const auto& [program, share] : memory.programs) {
        each += fmt::format("{}{} {} of {:.0f} MiB", each.empty() ? "" : ", ", program, share.first, share.second);
    }
    return fmt::format("{:.0f} MiB USS (PSS {:.0f} MiB) over {} processes, the app {:.0f} MiB; {}", memory.ussMB,
                       memory.pssMB, memory.processes, memory.appUSSMB, each);
}

bool printSignedInIdleFigures(const QString& bin, int seconds) {
    // Taken from the renderer's own default, so the pause grows with it if that idle time is
    // changed.
    const auto settle = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::seconds(5) + agent::CueRendererOptions{}.idleClose);
    for (const char* tool : {"secret-tool", "xdotool"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::printf("idle on Home and the Studio: skipped (no %s)\n", tool);
            // A missing tool counts as skipped, not as failed, so the result stays true.
            return true;
        }
    }
    struct Sample {
        const char* where;
        bool previewOn;
        bool studio;
        const char* goal;
    };
    // Home with the preview on (it runs on the Studio only), then the Studio with its live
    // preview of the camera and the cards, and with it off.
    const Sample samples[] = {
        {"Home (preview on)", true, false, "at most 1 %"},
        {"the Studio with the preview on", true, true, "at most 5 %"},
        {"the Studio with the preview off", false, true, "at most 1 %"},
    };
    bool ok = true;
    std::map<bool, double> studio;  // preview on or off: the share of one core
    for (const Sample& sample : samples) {
        // Declared before the launcher, so the launcher is destroyed first and the user's folders
        // outlast it.
        ReturningUser user(bin);
        if (!user.prepare({.deck = false, .previewOn = sample.previewOn, .localBackend = true})) {
            std::printf("idle on %s: the set-up failed\n", sample.where);
            ok = false;
            // A failed scene makes the result false, but the remaining scenes are still measured.
            continue;
        }
        // As scripts/run starts it: the launcher, the stand-ins and the app beside them, every
        // one of them counted.
        std::string mark;
        QProcess launcher;
        launcher.setProcessEnvironment(markedEnvironment(user.environment(), mark));
        launcher.setStandardOutputFile(QProcess::nullDevice());
        launcher.setStandardErrorFile(QProcess::nullDevice());
        launcher.start("python3", {QStringLiteral(DOREDIZ_TEST_SOURCE_DIR) + "/scripts/local-backend", "--bin", bin, "--"});
        const QString window = awaitAppWindow(launcher, 60000);
        QProcess& app = launcher;
        if (window.isEmpty()) {
            std::printf("idle on %s: the app showed no window\n", sample.where);
            std::fflush(stdout);
            ok = false;
            stop(app);
            continue;
        }
        if (sample.studio) {
            // --sync waits until the window is active, so that the key press goes to the app.
            run("xdotool", {"windowactivate", "--sync", window, "key", "--clearmodifiers", "ctrl+2"},
                user.environment());
        }
        // Settled: the restore, the first paint and the overlay's start are behind, and the
        // browsers the first thumbnails and canvas renders started have closed idle.
        QThread::sleep(static_cast<unsigned long>(settle.count()));
        const IdleFigure figure = idleOver(app.processId(), mark, seconds);
        std::printf("idle with the window open on %s, the local backend counted: %s over %d s (goal %s)\n",
                    sample.where, describe(figure).c_str(), seconds, sample.goal);
        std::fflush(stdout);
        if (sample.studio) {
            studio[sample.previewOn] = figure.total;
        }
        stop(app);
    }
    // The comparison needs both Studio scenes; if either failed, the map has fewer than two
    // entries and the line is left out.
    if (studio.size() == 2) {
        std::printf("the Studio's live preview of the 30 fps camera with the cards: %.2f %% of one core with it on "
                    "beside %.2f %% with it off, every process the app started counted (goal at most 5 %%)\n",
                    studio[true] * 100, studio[false] * 100);
        std::fflush(stdout);
    }
    return ok;
}

}  // namespace dorediz::shell::bench
