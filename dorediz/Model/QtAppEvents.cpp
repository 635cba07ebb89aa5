#include "dorediz/Model/QtAppEvents.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace dorediz::model {

namespace {

int signalWriteEnd = -1;

constexpr int handledSignals[] = {SIGTERM, SIGINT, SIGHUP};

void signalArrived(int signal) {
    // Only async-signal-safe work here: the signal's number into the pipe the event loop watches.
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t written = ::write(signalWriteEnd, &byte, 1);
}

}  // namespace

QtAppEvents::QtAppEvents() {
    if (signalWriteEnd != -1) {
        throw std::logic_error("QtAppEvents: one per process");
    }
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("QtAppEvents: no pipe for signals");
    }
    signalWriteEnd = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        ssize_t got = 0;
        while ((got = ::read(pipe_[0], buffer, sizeof buffer)) > 0) {
            if (onSignal) {
                for (ssize_t i = 0; i < got; ++i) {
                    onSignal(buffer[i]);
                }
            }
        }
        if (!onSignal) {
            terminate();
            QCoreApplication::quit();
        }
    });
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, notifier_.get(), [this] { terminate(); });
    }
    struct sigaction action {};
    action.sa_handler = signalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : handledSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

QtAppEvents::~QtAppEvents() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal : handledSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    notifier_.reset();
    signalWriteEnd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void QtAppEvents::becameActive() {
    if (onBecameActive) {
        onBecameActive();
    }
}

void QtAppEvents::camerasChanged() {
    if (onCamerasChanged) {
        onCamerasChanged();
    }
}

void QtAppEvents::terminate() {
    if (terminated_) {
        return;
    }
    terminated_ = true;
    if (onWillTerminate) {
        onWillTerminate();
    }
}

}  // namespace dorediz::model
