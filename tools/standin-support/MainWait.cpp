/*
 * Puts the caller to sleep in poll() on a process-wide pipe that poke() writes to. The pipe only
 * wakes; whether to end is read from stopSignal, which the handler sets before it pokes. Several
 * pokes can end in one wake-up, so the caller has to look at everything new each time.
 */
#include "tools/standin-support/MainWait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace dorediz::tools {

namespace {

int pipeEnds[2] = {-1, -1};
volatile std::sig_atomic_t stopSignal = 0;

void onStop(int) {
    stopSignal = 1;
    MainWait::poke();
}

}  // namespace

MainWait::MainWait() {
    if (pipeEnds[0] >= 0) {
        throw std::logic_error("one MainWait per process");
    }
    // Non-blocking at both ends: poke() must not hang on a full pipe, and the drain in next() ends
    // when the pipe is empty.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("no pipe for the main thread's wait");
    }
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
}

MainWait::~MainWait() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void MainWait::poke() noexcept {
    // write() may change errno, which the code interrupted by a signal may still have to read.
    const int saved = errno;
    if (pipeEnds[1] >= 0) {
        // A full pipe already holds a poke.
        [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], "x", 1);
    }
    errno = saved;
}

bool MainWait::next(int fd) {
    if (stopSignal) {
        return false;
    }
    pollfd watched[2] = {{pipeEnds[0], POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(watched, fd >= 0 ? 2 : 1, -1) > 0 && (watched[0].revents & POLLIN)) {
        char drained[64];
        while (::read(pipeEnds[0], drained, sizeof drained) > 0) {
        }
    }
    return !stopSignal;
}

bool MainWait::stopped() const {
    return stopSignal != 0;
}

}  // namespace dorediz::tools
