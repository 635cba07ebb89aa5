/*
 * Starts the app in throw-away user folders, sends it Ctrl+Q and times how its window and its
 * processes go away. Both entry points run startThenQuit, which builds the environment, waits for
 * a window and lets the app settle before quitOnce sends the key and measures. Each run comes back
 * as one Quit, whose times are milliseconds from a single clock, with a negative value for a
 * moment that was not seen. printQuitFigures folds these into a Summary for the bare app and
 * another for scripts/run, while printQuitTail measures from the unmapped window onwards.
 */
#include "dorediz/Shell/bench/QuitFigures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dorediz/Shell/bench/BenchProcesses.h"
#include "dorediz/Shell/bench/IdleFigures.h"
#include "dorediz/Shell/tests/ProcessTable.h"

namespace dorediz::shell::bench {

namespace {

using testing::ProcessEntry;

constexpr int quitLimitMs = 15000;

// One quit: milliseconds from the key to the window unmapped and to the last process gone
// (negative when it did not come within the limit), the end of each program, and what still
// ran once the last one was gone.
struct Quit {
    double unmapped = -1;
    double gone = -1;
    // Keyed by program name, so several processes of one program share an entry, which holds the
    // latest of their ends.
    std::map<std::string, double> ends;
    std::vector<std::string> left;
};

// The app's processes now: ROOT and its descendants, and every process with the mark.
std::vector<ProcessEntry> processesOf(int root, const std::string& mark) {
    const std::vector<ProcessEntry> table = testing::processTable(mark);
    std::vector<ProcessEntry> out = testing::descendantsOf(root, table);
    std::set<int> seen;
    for (const ProcessEntry& entry : out) {
        seen.insert(entry.pid);
    }
    for (const ProcessEntry& entry : table) {
        // The set turns away a pid already taken as a descendant. Without it a marked descendant
        // would be listed, and later watched, twice.
        if (entry.marked && seen.insert(entry.pid).second) {
            out.push_back(entry);
        }
    }
    return out;
}

// The first mapped "dorediz" window of ROOT or of a dorediz under it, within `timeoutMs`.
QString awaitWindowUnder(const QProcess& root, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // Gives up early once the root process has ended, so a start that fails at once does not use
    // up the whole timeout.
    while (timer.elapsed() < timeoutMs && root.state() != QProcess::NotRunning) {
        for (const ProcessEntry& entry : testing::descendantsOf(int(root.processId()), testing::processTable(""))) {
            if (entry.program == "dorediz") {
                if (const QString window = firstWindowOf(entry.pid); !window.isEmpty()) {
                    return window;
                }
            }
        }
        QThread::msleep(20);
    }
    return {};
}

// Whether an X event says WINDOW left the screen.
bool unmaps(const xcb_generic_event_t* event, xcb_window_t window) {
    // The top bit of response_type is set on events another client sent with SendEvent. Masking it
    // off lets those match the same event codes.
    switch (event->response_type & ~0x80) {
        case XCB_UNMAP_NOTIFY:
            return reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == window;
        case XCB_DESTROY_NOTIFY:
            return reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == window;
        default:
            return false;
    }
}

// Ctrl+Q to the app ROOT started (or is), its window WINDOW activated first.
Quit quitOnce(QProcess& root, const QString& window, const std::string& mark) {
    Quit quit;
    // The key sent below names no window, so it goes to whichever has the focus. With --sync,
    // xdotool returns only once this window is active.
    QProcess::execute("xdotool", {"windowactivate", "--sync", window});
    struct Watched {
        std::string program;
        int pidfd;
    };
    std::vector<Watched> watched;
    for (const ProcessEntry& entry : processesOf(int(root.processId()), mark)) {
        // A pidfd stays tied to this very process even if its pid is reused, and becomes readable
        // when the process ends. The call fails for a process that has ended since the table was
        // read, and that one is then not watched.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, entry.pid, 0));
        if (pidfd >= 0) {
            watched.push_back({entry.program.empty() ? "?" : entry.program, pidfd});
        }
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t id = window.toUInt();
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // X lets several clients select structure events on one window, so this connection hears of
    // the unmap without disturbing the app that owns it.
    xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &mask);
    // A round trip: the selection holds before the key goes.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    // The clock starts before xdotool does, so the figures include the time xdotool takes to start
    // and send the key.
    QElapsedTimer timer;
    timer.start();
    QProcess key;
    key.start("xdotool", {"key", "ctrl+q"});
    // Runs until the window is seen to go and every watched process has ended, in either order, or
    // until the limit is reached.
    while (timer.elapsed() < quitLimitMs && (quit.unmapped < 0 || !watched.empty())) {
        // Emptied before each poll because xcb may already have read events into its own queue,
        // and the descriptor does not become readable for those.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if (quit.unmapped < 0 && unmaps(event, id)) {
                quit.unmapped = double(timer.nsecsElapsed()) / 1e6;
            }
            std::free(event);
        }
        // Slot 0 is the X connection, so watched[i] is found at ready[i + 1]. The list is rebuilt
        // on each turn because watched shrinks.
        std::vector<pollfd> ready{{xcb_get_file_descriptor(connection), POLLIN, 0}};
        for (const Watched& each : watched) {
            ready.push_back({each.pidfd, POLLIN, 0});
        }
        if (::poll(ready.data(), ready.size(), 20) <= 0) {
            continue;
        }
        const double now = double(timer.nsecsElapsed()) / 1e6;
        // Goes from the back so that erasing an entry moves only ones already handled. The lower
        // indexes still match their slots in ready.
        for (std::size_t i = watched.size(); i-- > 0;) {
            if (ready[i + 1].revents != 0) {
                // A program's first end starts from the 0 that the map inserts. With two processes
                // of one program ending at 120 and 180, the entry becomes 180.
                quit.ends[watched[i].program] = std::max(quit.ends[watched[i].program], now);
                ::close(watched[i].pidfd);
                watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // The overall end is set only when nothing watched is left: ends of 90, 140 and 210 give
        // 210. If the limit is reached first, it stays negative.
        if (watched.empty()) {
            for (const auto& [program, at] : quit.ends) {
                quit.gone = std::max(quit.gone, at);
            }
        }
    }
    // Filled only when the limit ran out, and the pidfds still open are closed here.
    for (const Watched& each : watched) {
        quit.left.push_back(each.program);
        ::close(each.pidfd);
    }
    // Marked ones no parent chain leads to any more, or started during the quit.
    if (watched.empty()) {
        for (const ProcessEntry& entry : testing::processTable(mark)) {
            if (entry.marked) {
                quit.left.push_back(entry.program.empty() ? "?" : entry.program);
            }
        }
    }
    xcb_disconnect(connection);
    key.waitForFinished(5000);
    // Comes after the leftovers are listed, so that they show what the quit itself left running.
    stop(root);
    return quit;
}

struct Summary {
    std::vector<double> unmapped, gone;
    std::map<std::string, std::vector<double>> ends;
    std::map<std::string, int> left;
    int failed = 0;

    void add(const Quit& quit) {
        // Also catches the default Quit that startThenQuit returns when no window appeared.
        if (quit.unmapped < 0 && quit.gone < 0) {
            ++failed;
            return;
        }
        unmapped.push_back(quit.unmapped);
        gone.push_back(quit.gone);
        for (const auto& [program, at] : quit.ends) {
            ends[program].push_back(at);
        }
        for (const std::string& program : quit.left) {
            ++left[program];
        }
    }

    void print(const char* what) const {
        std::vector<std::pair<double, std::string>> each;
        for (const auto& [program, at] : ends) {
            // The median goes first in the pair so that the sort orders programs by when they
            // ended, and by name on a tie. Medians of 180 for one and 120 for another print the
            // 120 first.
            each.emplace_back(median(at), program);
        }
        std::sort(each.begin(), each.end());
        std::string programs;
        for (const auto& [at, program] : each) {
            programs += fmt::format("{}{} {:.0f}", programs.empty() ? "" : ", ", program, at);
        }
        std::printf("Ctrl+Q to main window unmapped, %s: median %.0f ms over %zu quits\n", what, median(unmapped),
                    unmapped.size());
        std::printf("Ctrl+Q to every process it started gone, %s: median %.0f ms over %zu quits (goal about 200 ms); "
                    "each program's median end in ms: %s\n",
                    what, median(gone), gone.size(), programs.c_str());
        std::string leftOver;
        for (const auto& [program, times] : left) {
            leftOver += fmt::format("{}{} in {} quits", leftOver.empty() ? "" : ", ", program, times);
        }
        if (!leftOver.empty() || failed > 0) {
            std::printf("  %s: still running after the quit: %s; %d starts failed\n", what,
                        leftOver.empty() ? "none" : leftOver.c_str(), failed);
        }
        std::fflush(stdout);
    }
};

// Private folders for one start: a new user's, with a synthetic camera.
QProcessEnvironment newUser(const QString& folder) {
    for (const char* name : {"run", "control", "config", "data", "xdg-config"}) {
        QDir(folder).mkpath(name);
    }
    // The XDG base directory rules ask for a runtime folder that only its owner can enter, read
    // and write.
    QFile::setPermissions(folder + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", folder + "/run");
    environment.insert("XDG_DATA_HOME", folder + "/data");
    environment.insert("XDG_CONFIG_HOME", folder + "/xdg-config");
    // Programs that open the system bus reach the session bus instead.
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", environment.value("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert("DOREDIZ_RUNTIME_FOLDER", folder + "/run");
    environment.insert("DOREDIZ_CONTROL_FOLDER", folder + "/control");
    environment.insert("DOREDIZ_CONFIG_FOLDER", folder + "/config");
    environment.insert("DOREDIZ_WORKSPACE", folder + "/workspace");
    environment.insert("DOREDIZ_SYNTHETIC_CAMERAS", "synthetic:pattern?size=1280x720&fps=30");
    // A backend table named in the caller's own environment would otherwise be inherited, and the
    // app ends at start-up when a named table does not load.
    environment.remove("DOREDIZ_BACKEND");
    return environment;
}

// One start of PROGRAM (ARGUMENTS), settled on its sign-in screen, then its quit.
Quit startThenQuit(const QString& program, const QStringList& arguments) {
    // Declared before the process so that it is destroyed after it: the folders are removed only
    // once the QProcess is gone.
    QTemporaryDir folder;
    std::string mark;
    QProcess root;
    root.setProcessEnvironment(markedEnvironment(newUser(folder.path()), mark));
    root.setStandardOutputFile(QProcess::nullDevice());
    root.setStandardErrorFile(QProcess::nullDevice());
    root.start(program, arguments);
    const QString window = awaitWindowUnder(root, 30000);
    if (window.isEmpty()) {
        stop(root);
        return {};
    }
    // Settled: the camera service, the overlay host and (through scripts/run) the stand-ins
    // are up and idle.
    QThread::sleep(4);
    return quitOnce(root, window, mark);
}

}  // namespace

bool printQuitFigures(const QString& bin, int runs) {
    // absolutePath resolves the "..", so a bin of /work/build/bin gives /work/build.
    const QString build = QDir(bin + "/..").absolutePath();
    Summary bare, run;
    for (int i = 0; i < runs; ++i) {
        // The two kinds of start take turns within each round, so a machine that slows down over
        // the bench affects both.
        bare.add(startThenQuit(bin + "/dorediz", {}));
        run.add(startThenQuit(QStringLiteral(DOREDIZ_TEST_SOURCE_DIR "/scripts/run"), {"--build", build}));
    }
    bare.print("bare app");
    run.print("scripts/run --build (the stand-ins and the launcher counted)");
    // The emptiness checks make zero runs return false rather than count as a success.
    return bare.failed == 0 && run.failed == 0 && !bare.gone.empty() && !run.gone.empty();
}

bool printQuitTail(const QString& bin, int runs) {
    // From the window unmapped: the last process but the app, whose own end waits for the
    // telemetry flush (its bound spent only while the analytics host does not answer), the
    // app's end, and each program's.
    std::vector<double> tails, appEnds;
    std::map<std::string, std::vector<double>> ends;
    std::map<std::string, int> lastOnes;
    std::map<std::string, int> left;
    for (int i = 0; i < runs; ++i) {
        const Quit quit = startThenQuit(bin + "/dorediz", {});
        // Counted before the check below, so a quit that ran into the limit still reports what it
        // left running.
        for (const std::string& program : quit.left) {
            ++left[program];
        }
        // Both moments are needed here because the tail is a difference between times.
        if (quit.unmapped < 0 || quit.gone < 0) {
            continue;
        }
        double tail = 0;
        std::string last = "none";
        for (const auto& [program, at] : quit.ends) {
            // A program that ended before the window went counts as 0. With the window unmapped at
            // 90, ends at 70 and 240 become 0 and 150.
            const double since = std::max(0.0, at - quit.unmapped);
            ends[program].push_back(since);
            if (program == "dorediz") {
                appEnds.push_back(since);
            } else if (since >= tail) {
                tail = since;
                last = program;
            }
        }
        tails.push_back(tail);
        ++lastOnes[last];
    }
    std::string last, each;
    for (const auto& [program, times] : lastOnes) {
        last += fmt::format("{}{} in {}", last.empty() ? "" : ", ", program, times);
    }
    for (const auto& [program, at] : ends) {
        each += fmt::format("{}{} {:.0f}", each.empty() ? "" : ", ", program, median(at));
    }
    std::printf("the quit's last process, window unmapped to the last process the app started gone: median %.0f ms "
                "over %zu quits (goal at most 500 ms; last to end: %s); the app itself %.0f ms, its telemetry flush "
                "included; each program's median end in ms: %s\n",
                median(tails), tails.size(), last.c_str(), median(appEnds), each.c_str());
    std::string leftOver;
    for (const auto& [program, times] : left) {
        leftOver += fmt::format("{}{} in {} quits", leftOver.empty() ? "" : ", ", program, times);
    }
    if (!leftOver.empty()) {
        std::printf("  still running after the quit: %s\n", leftOver.c_str());
    }
    std::fflush(stdout);
    // A run skipped above leaves tails shorter than runs, so one incomplete quit makes the result
    // false.
    return !tails.empty() && int(tails.size()) == runs;
}

}  // namespace dorediz::shell::bench
