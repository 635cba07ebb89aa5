#include "dorediz/Shell/bench/ReturningUserBench.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Shell/bench/BenchProcesses.h"
#include "dorediz/Shell/bench/BenchUser.h"

namespace dorediz::shell::bench {

namespace {

double millisecondsOf(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

bool hasCameraNode() {
    QProcess list;
    list.start("pw-cli", {"ls", "Node"});
    list.waitForFinished(5000);
    return list.readAllStandardOutput().contains("node.name = \"dorediz-camera\"");
}

// A GStreamer PipeWire client reading the camera, scaled down to 160 × 90 RGB.
class FrameTap {
  public:
    static constexpr int width = 160, height = 90, frameBytes = width * height * 3;

    explicit FrameTap(const QProcessEnvironment& environment) {
        process_.setProcessEnvironment(environment);
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start("gst-launch-1.0", {"-q", "pipewiresrc", "target-object=dorediz-camera", "!", "videoconvert", "!",
                                          "videoscale", "!",
                                          QString("video/x-raw,format=RGB,width=%1,height=%2").arg(width).arg(height),
                                          "!", "fdsink", "fd=1"});
    }
    ~FrameTap() { stop(process_); }

    // Drops what arrived so far: the next frame is a fresh one.
    void drain() {
        process_.readAllStandardOutput();
        buffer_.clear();
    }

    // The next whole frame to arrive within `timeoutMs`, empty when none did.
    QByteArray next(int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (buffer_.size() < frameBytes) {
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0 || process_.state() == QProcess::NotRunning) {
                return {};
            }
            if (process_.bytesAvailable() == 0) {
                process_.waitForReadyRead(int(left));
            }
            buffer_ += process_.readAllStandardOutput();
        }
        QByteArray frame = buffer_.left(frameBytes);
        buffer_.remove(0, frameBytes);
        return frame;
    }

  private:
    QProcess process_;
    QByteArray buffer_;
};

// The 480 × 320 cards cover about 1,000 pixels of a 160 × 90 frame; the synthetic camera's
// pattern has neither card's colour.
constexpr int cardPixels = 400;

// Pixels of a flat card's colour in a frame: magenta (the preview's card) or orange (the one
// the starts look for).
int cardColourPixels(const QByteArray& frame, bool orange) {
    int count = 0;
    for (qsizetype at = 0; at + 3 <= frame.size(); at += 3) {
        const auto r = std::uint8_t(frame[at]), g = std::uint8_t(frame[at + 1]), b = std::uint8_t(frame[at + 2]);
        const bool near = orange ? r > 200 && g > 90 && g < 170 && b < 70 : r > 190 && g < 70 && b > 190;
        count += near ? 1 : 0;
    }
    return count;
}

// Process CPU of each pid over the same `seconds`, as shares of one core.
std::vector<double> sharesOver(const std::vector<qint64>& pids, int seconds) {
    std::vector<double> before;
    for (const qint64 pid : pids) {
        before.push_back(cpuSeconds(pid));
    }
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(static_cast<unsigned long>(seconds));
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    std::vector<double> shares;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        shares.push_back((cpuSeconds(pids[i]) - before[i]) / elapsed);
    }
    return shares;
}

}  // namespace

bool printReturningUserFigures(const QString& bin) {
    for (const char* tool : {"gst-launch-1.0", "secret-tool", "xdotool", "pw-cli", "soffice"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            std::printf("returning user: skipped (no %s)\n", tool);
            return true;
        }
    }
    std::printf("returning user: preparing the workspace and the 150-slide deck (LibreOffice)...\n");
    std::fflush(stdout);
    ReturningUser user(bin);
    if (!user.prepare()) {
        std::printf("returning user: the set-up failed\n");
        return false;
    }
    const QProcessEnvironment& environment = user.environment();

    // The camera service's own start to the first frame a PipeWire client receives.
    QProcess camera;
    QElapsedTimer cameraTimer;
    cameraTimer.start();
    startQuiet(camera, bin + "/dorediz-camera", environment);
    while (cameraTimer.elapsed() < 30000 && !hasCameraNode()) {
        QThread::msleep(20);
    }
    double cameraFirstFrame = -1;
    {
        FrameTap tap(environment);
        if (!tap.next(20000).isEmpty()) {
            cameraFirstFrame = millisecondsOf(cameraTimer);
        }
    }
    if (cameraFirstFrame < 0) {
        std::printf("returning user: the camera service gave no frame\n");
        stop(camera);
        return false;
    }

    // The app's memory with the deck open in the studio, then the studio's live preview with
    // only the card on the canvas (the slide taken off, as the camera's figure below has it),
    // before any call made the camera busy (a busy camera keeps the preview off).
    bool ok = true;
    double previewShare = -1;
    double homeShare = -1;
    {
        QProcess app;
        startQuiet(app, bin + "/dorediz", environment);
        const QString window = awaitWindow(app, 30000);
        if (window.isEmpty()) {
            std::printf("returning user: the app showed no window\n");
            ok = false;
        } else {
            QThread::sleep(5);
            homeShare = sharesOver({app.processId()}, 5)[0];
            const Memory homeMemory = memoryOf(app.processId());
            run("xdotool", {"windowactivate", "--sync", window, "key", "--clearmodifiers", "ctrl+2"}, environment);
            // The preview running and the filmstrip's pictures drawn, sampled over two minutes so
            // that growth shows.
            QElapsedTimer studio;
            studio.start();
            std::string samples;
            Memory studioMemory;
            for (const int at : {10, 20, 40, 60, 120}) {
                QThread::msleep(static_cast<unsigned long>(std::max<qint64>(0, at * 1000 - studio.elapsed())));
                studioMemory = memoryOf(app.processId());
                samples += (samples.empty() ? "" : ", ") + std::to_string(at) + " s RSS " +
                           std::to_string(int(studioMemory.rssMB + 0.5)) + " MB (PSS " +
                           std::to_string(int(studioMemory.pssMB + 0.5)) + ")";
            }
            std::printf("app memory with the 150-slide deck open in the studio: %s; peak RSS since the start %.0f MB "
                        "(goal at most 300 MB); on Home before it RSS %.0f MB; dorediz-camera RSS %.0f MB\n",
                        samples.c_str(), studioMemory.peakRSSMB, homeMemory.rssMB,
                        memoryOf(camera.processId()).rssMB);
            // The slide's full-canvas picture would also cover the card the camera's figure looks for.
            ok = run(bin + "/dorediz-workspace", {"take-slide-off", user.workspace()}, environment);
            QThread::sleep(3);
            previewShare = sharesOver({app.processId()}, 10)[0];
            const Memory later = memoryOf(app.processId());
            std::printf("app memory 13 s after the slide went off camera (the deck still open): RSS %.0f MB, PSS %.0f "
                        "MB, peak RSS %.0f MB (goal at most 300 MB)\n",
                        later.rssMB, later.pssMB, later.peakRSSMB);
        }
        stop(app);
    }

    // Start to the first frame showing the on-camera card, with a call app already reading the
    // camera (the service keeps running between starts, as its user unit does). After the last
    // start, the camera service's CPU while it draws that card on the frames it serves: the
    // preview's peer, the same camera frames with the same canvas.
    constexpr int starts = 3;
    double cameraShare = -1;
    double cameraFPS = 0;
    std::vector<double> toCard;
    // The starts look for the orange card: the camera may still hold the magenta one the quit
    // app left on its canvas.
    ok = ok && run(bin + "/dorediz-workspace", {"set-on-camera", user.workspace(), "agenda", "off"}, environment) &&
         run(bin + "/dorediz-workspace", {"set-on-camera", user.workspace(), "notes", "on"}, environment);
    FrameTap tap(environment);
    if (ok) {
        const QByteArray first = tap.next(10000);
        if (cardColourPixels(first, false) > cardPixels) {
            std::printf("note: the camera's first frame to a new client still shows the card of the app that quit\n");
        }
    }
    const auto cardShown = [](const QByteArray& frame) { return cardColourPixels(frame, true) > cardPixels; };
    const auto awaitCardGone = [&tap, &cardShown] {
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 20000) {
            const QByteArray frame = tap.next(1000);
            if (!frame.isEmpty() && !cardShown(frame)) {
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < starts && ok; ++i) {
        QProcess app;
        QElapsedTimer timer;
        timer.start();
        startQuiet(app, bin + "/dorediz", environment);
        double reached = -1;
        int frames = 0, lastCard = -1;
        while (timer.elapsed() < 60000 && app.state() != QProcess::NotRunning) {
            const QByteArray frame = tap.next(1000);
            frames += frame.isEmpty() ? 0 : 1;
            lastCard = frame.isEmpty() ? lastCard : cardColourPixels(frame, true);
            if (!frame.isEmpty() && cardShown(frame)) {
                reached = millisecondsOf(timer);
                break;
            }
        }
        if (reached >= 0 && i == starts - 1) {
            QThread::sleep(2);
            tap.drain();
            const double before = cpuSeconds(camera.processId());
            QElapsedTimer wall;
            wall.start();
            int received = 0;
            while (wall.elapsed() < 10000) {
                received += tap.next(1000).isEmpty() ? 0 : 1;
            }
            const double seconds = double(wall.nsecsElapsed()) / 1e9;
            cameraShare = (cpuSeconds(camera.processId()) - before) / seconds;
            cameraFPS = received / seconds;
        }
        stop(app);
        if (reached < 0) {
            std::printf("returning user: start %d never showed the card on camera (%d frames received, the last "
                        "with %d of its pixels)\n",
                        i + 1, frames, lastCard);
            ok = false;
            break;
        }
        toCard.push_back(reached);
        // The next start counts only once the card has left the picture with the app.
        if (i + 1 < starts && !awaitCardGone()) {
            std::printf("returning user: the card stayed on camera after the app quit; one start measured\n");
            break;
        }
    }
    if (!toCard.empty()) {
        const double card = median(toCard);
        std::printf("returning user's start to the first camera frame with the on-camera card, as a PipeWire client "
                    "receives it: median %.0f ms over %zu starts (goal at most 2000 ms); dorediz-camera's own start "
                    "to its first frame %.0f ms (the app takes %.2f times as long)\n",
                    card, toCard.size(), cameraFirstFrame, cameraFirstFrame > 0 ? card / cameraFirstFrame : 0.0);
    }
    if (previewShare >= 0 && cameraShare >= 0) {
        std::printf("studio preview of the 30 fps camera with the card on the canvas: the app takes %.1f %% of one core "
                    "over 10 s (on Home %.1f %%); dorediz-camera drawing the same card on the frames it served a "
                    "PipeWire client took %.1f %% over 10 s (%.1f frames a second received): the preview costs %.2f "
                    "times the camera service (goal at most 1.2)\n",
                    previewShare * 100, homeShare * 100, cameraShare * 100, cameraFPS,
                    cameraShare > 0 ? previewShare / cameraShare : 0.0);
    }
    stop(camera);
    return ok;
}

}  // namespace dorediz::shell::bench
