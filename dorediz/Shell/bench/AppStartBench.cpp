// AppStartBench: how long `dorediz` takes from its start to its main window mapped (found with
// xdotool's window search) and to a signed-out user's sign-in screen painted in it, beside
// app-model-host's start to "ready" in the same run, and the share of one core the app and
// every process it started use idle with the window open on the sign-in screen, with it
// closed, and (with the throw-away keyring) on Home and on the Studio with the preview on and
// off (IdleFigures.h). Each start has a throw-away runtime folder of its own. Run it on a display
// with a window manager:
//     DOREDIZ_SERVICES="xvfb wm" scripts/with-services build/default/bin/AppStartBench
// With PipeWire and the throw-away keyring too (DOREDIZ_SERVICES="pipewire keyring xvfb wm")
// it goes on with a returning user's figures (ReturningUserBench.h); with --returning-user it
// prints only those, with --idle only the idle figures (the sign-in screen's with the memory of
// everything the app started) and the quit's last process. It also times `scripts/run --build` to
// the same window, the local backend's stand-ins starting beside the app, against the bare app
// (--local-backend prints only these two). Last, a quit: from Ctrl+Q to the main window unmapped
// and to every process the app (or scripts/run) started gone, each program's end beside it
// (QuitFigures.h; --quit prints only these).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dorediz/Shell/bench/BenchProcesses.h"
#include "dorediz/Shell/bench/IdleFigures.h"
#include "dorediz/Shell/bench/QuitFigures.h"
#include "dorediz/Shell/bench/ReturningUserBench.h"
#include "dorediz/Shell/tests/X11Desktop.h"

namespace {

namespace shell = dorediz::shell;
using shell::bench::firstWindowOf;
using shell::bench::median;
using shell::bench::stop;

// A runtime folder of its own (0700, as the session's is) for one start.
struct Runtime {
    QTemporaryDir folder;
    Runtime() { QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner); }
};

QProcessEnvironment environmentIn(const QString& runtime) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", environment.value("DBUS_SESSION_BUS_ADDRESS"));
    return environment;
}

// Whether the window's sign-in screen is painted: the white "Continue with Google" button down
// the column 6 px inside its left edge, read from the X server.
bool signInPainted(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry) {
        return false;
    }
    const int width = geometry->width, height = geometry->height;
    std::free(geometry);
    if (width < 260 || height < 1) {
        return false;
    }
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(width / 2 - 124), 0, 1,
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (!image) {
        return false;
    }
    const int length = xcb_get_image_data_length(image);
    const std::uint8_t* data = xcb_get_image_data(image);
    int white = 0;
    for (int at = 0; at + 4 <= length; at += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, data + at, 4);
        white += (pixel & 0xffffff) == 0xffffff ? 1 : 0;
    }
    std::free(image);
    return white >= 30;
}

// Milliseconds from the start of `dorediz` to its window on screen, and with `painted` to that
// window passing it too; negative when it never came.
double appStart(const QString& program, bool (*painted)(xcb_connection_t*, xcb_window_t) = nullptr) {
    Runtime runtime;
    QProcess app;
    app.setProcessEnvironment(environmentIn(runtime.folder.path()));
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    QElapsedTimer timer;
    timer.start();
    app.start(program, {});
    double reached = -1;
    QString window;
    while (timer.elapsed() < 20000 && app.state() != QProcess::NotRunning) {
        if (window.isEmpty()) {
            window = firstWindowOf(app.processId());
        }
        if (!window.isEmpty() && (!painted || painted(connection, window.toUInt()))) {
            reached = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::msleep(5);
    }
    xcb_disconnect(connection);
    stop(app);
    return reached;
}

// Milliseconds from the start of `scripts/run --build BUILD` to a "dorediz" window on screen,
// the local backend started beside the app; negative when none came. The run is ended as the
// terminal's user ends it, and its stand-ins with it.
double scriptsRunStart(const QString& build, const QProcessEnvironment& environment) {
    Runtime runtime;
    QProcessEnvironment own = environment;
    own.insert("XDG_RUNTIME_DIR", runtime.folder.path());
    QProcess run;
    run.setProcessEnvironment(own);
    run.setStandardOutputFile(QProcess::nullDevice());
    run.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    run.start(QStringLiteral(DOREDIZ_TEST_SOURCE_DIR "/scripts/run"), {"--build", build});
    double reached = -1;
    while (timer.elapsed() < 20000 && run.state() != QProcess::NotRunning) {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--name", "^dorediz$"});
        search.waitForFinished(5000);
        if (!search.readAllStandardOutput().trimmed().isEmpty()) {
            reached = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::msleep(5);
    }
    stop(run);
    return reached;
}

// The bare app beside `scripts/run --build` of the same build, in folders of their own kept
// over the starts (so only the first makes the local backend's update key).
bool printLocalBackendStart(const QString& bin, int runs) {
    QTemporaryDir folders;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", folders.path() + "/data");
    environment.insert("XDG_CONFIG_HOME", folders.path() + "/config");
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", environment.value("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove("DOREDIZ_BACKEND");
    const QString build = QDir(bin + "/..").absolutePath();
    std::vector<double> bare, run;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(appStart(bin + "/dorediz"));
        run.push_back(scriptsRunStart(build, environment));
    }
    const double bareMedian = median(bare);
    const double runMedian = median(run);
    std::printf("start to main window mapped, bare app: median %.0f ms over %d starts\n", bareMedian, runs);
    std::printf("scripts/run --build to main window mapped (the local backend beside it): median %.0f ms over %d starts, "
                "%+.0f ms beside the bare app (goal at most +100 ms)\n",
                runMedian, runs, runMedian - bareMedian);
    std::fflush(stdout);
    return bareMedian > 0 && runMedian > 0;
}

// Milliseconds from the start of app-model-host to its "ready" line.
double hostStart(const QString& program) {
    Runtime runtime;
    QProcess host;
    host.setProcessEnvironment(environmentIn(runtime.folder.path()));
    QElapsedTimer timer;
    timer.start();
    host.start(program, {});
    QByteArray out;
    double ready = -1;
    while (timer.elapsed() < 20000 && host.state() != QProcess::NotRunning) {
        host.waitForReadyRead(5);
        out += host.readAllStandardOutput();
        if (out.contains("ready\n")) {
            ready = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
    }
    host.closeWriteChannel();  // its input's end quits it
    if (!host.waitForFinished(10000)) {
        stop(host);
    }
    return ready;
}

// A new user's idle app on a machine with a camera (the synthetic one): the window open on the
// sign-in screen, then the same run with the window closed, each after a settling pause, the
// app and every process it started counted. Folders of its own, so nobody is signed in.
bool printSignInIdle(const QString& program, int seconds) {
    QTemporaryDir folders;
    for (const char* name : {"run", "control", "config"}) {
        QDir(folders.path()).mkpath(name);
    }
    QFile::setPermissions(folders.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = environmentIn(folders.path() + "/run");
    environment.insert("DOREDIZ_RUNTIME_FOLDER", folders.path() + "/run");
    environment.insert("DOREDIZ_CONTROL_FOLDER", folders.path() + "/control");
    environment.insert("DOREDIZ_CONFIG_FOLDER", folders.path() + "/config");
    environment.insert("DOREDIZ_WORKSPACE", folders.path() + "/workspace");
    environment.insert("DOREDIZ_SYNTHETIC_CAMERAS", "synthetic:pattern?size=1280x720&fps=30");
    std::string marked;
    QProcess app;
    shell::bench::startQuiet(app, program, shell::bench::markedEnvironment(environment, marked));
    const QString window = shell::bench::awaitWindow(app, 20000);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool painted = false;
    for (int i = 0; i < 400 && !window.isEmpty() && !painted; ++i) {
        painted = signInPainted(connection, window.toUInt());
        QThread::msleep(25);
    }
    xcb_disconnect(connection);
    if (!painted) {
        std::printf("idle on the sign-in screen: the sign-in screen never showed\n");
        stop(app);
        return false;
    }
    QThread::sleep(3);
    const shell::bench::IdleFigure open = shell::bench::idleOver(app.processId(), marked, seconds);
    std::printf("idle with the window open on the sign-in screen (a camera present): %s over %d s (goal at most 1 %%)\n",
                shell::bench::describe(open).c_str(), seconds);
    std::printf("memory of everything the app started on the sign-in screen: %s (goal at most 185 MiB USS)\n",
                shell::bench::describe(shell::bench::treeMemory(app.processId(), marked)).c_str());
    shell::testing::closeWindow(window.toUInt());
    QThread::sleep(3);
    const shell::bench::IdleFigure closed = shell::bench::idleOver(app.processId(), marked, seconds);
    std::printf("idle with the window closed: %s over %d s (goal under 1 %%)\n", shell::bench::describe(closed).c_str(),
                seconds);
    std::fflush(stdout);
    stop(app);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "AppStartBench: needs an X display with a window manager\n");
        return 1;
    }
    const QString bin = QCoreApplication::applicationDirPath();
    if (QCoreApplication::arguments().contains("--returning-user")) {
        return shell::bench::printReturningUserFigures(bin) ? 0 : 1;
    }
    if (QCoreApplication::arguments().contains("--local-backend")) {
        return printLocalBackendStart(bin, 5) ? 0 : 1;
    }
    if (QCoreApplication::arguments().contains("--quit")) {
        return shell::bench::printQuitFigures(bin, 5) ? 0 : 1;
    }
    if (QCoreApplication::arguments().contains("--idle")) {
        const bool signIn = printSignInIdle(bin + "/dorediz", 10);
        const bool quitTail = shell::bench::printQuitTail(bin, 3);
        const bool signedIn = qgetenv("DOREDIZ_KEYRING") != "1" || shell::bench::printSignedInIdleFigures(bin, 10);
        return signIn && quitTail && signedIn ? 0 : 1;
    }
    constexpr int runs = 5;
    std::vector<double> app, host, signIn;
    for (int i = 0; i < runs; ++i) {
        host.push_back(hostStart(bin + "/app-model-host"));
        app.push_back(appStart(bin + "/dorediz"));
        signIn.push_back(appStart(bin + "/dorediz", signInPainted));
    }
    const double appMedian = median(app);
    const double hostMedian = median(host);
    std::printf("start to main window mapped: median %.0f ms over %d starts (goal at most 1500 ms)\n", appMedian, runs);
    std::printf("start to the sign-in screen painted: median %.0f ms over %d starts (goal under 1500 ms)\n",
                median(signIn), runs);
    std::printf("app-model-host start to ready: median %.0f ms; the app takes %.2f times as long\n", hostMedian,
                hostMedian > 0 ? appMedian / hostMedian : 0.0);
    bool ok = printLocalBackendStart(bin, runs);
    ok = printSignInIdle(bin + "/dorediz", 10) && ok;
    ok = shell::bench::printQuitFigures(bin, runs) && ok;
    if (qgetenv("DOREDIZ_KEYRING") != "1") {
        std::printf("idle on Home and the Studio: skipped (needs the throw-away keyring, DOREDIZ_SERVICES=\"keyring xvfb "
                    "wm\")\n");
    } else {
        ok = shell::bench::printSignedInIdleFigures(bin, 10) && ok;
    }
    if (qgetenv("DOREDIZ_KEYRING") != "1" || !QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pipewire-0")) {
        std::printf("returning user: skipped (needs DOREDIZ_SERVICES=\"pipewire keyring xvfb wm\")\n");
        return ok ? 0 : 1;
    }
    return shell::bench::printReturningUserFigures(bin) && ok ? 0 : 1;
}
