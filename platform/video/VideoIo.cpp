/*
 * Makes the device calls through the matching Linux system calls and hands errors back as values,
 * so callers need not read errno. The control, write and poll calls are repeated when a signal
 * interrupts them. Both waits share one poll loop that watches the device and a wake descriptor
 * together, which lets another thread end a wait that has no time limit.
 */
#include "platform/video/VideoIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace dorediz::platform {

namespace {

class KernelVideoIo final : public VideoIo {
  public:
    int open(const std::string& path, int flags) override {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    }
    // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could
    // hit one that another thread has just been given.
    int close(int fd) override { return ::close(fd) == 0 ? 0 : -errno; }
    int ioctl(int fd, unsigned long request, void* argument) override {
        int result;
        do {
            result = ::ioctl(fd, request, argument);
        } while (result < 0 && errno == EINTR);
        return result >= 0 ? result : -errno;
    }
    void* mmap(std::size_t length, int fd, off_t offset, int* error) override {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
        // mmap reports failure as MAP_FAILED, which is not null, so it is translated here; *error
        // is left alone on success.
        if (address == MAP_FAILED) {
            *error = errno;
            return nullptr;
        }
        return address;
    }
    int munmap(void* address, std::size_t length) override {
        return ::munmap(address, length) == 0 ? 0 : -errno;
    }
    long write(int fd, const void* data, std::size_t size) override {
        ssize_t written;
        do {
            written = ::write(fd, data, size);
        } while (written < 0 && errno == EINTR);
        return written >= 0 ? long(written) : -errno;
    }
    // An unplugged device reports POLLERR; the dequeue that follows says ENODEV.
    int waitReadable(int fd, int wakeFd) override {
        const int result = waitFor(fd, POLLIN, wakeFd);
        return result == 2 ? 1 : result;
    }
    int waitEvent(int fd, int wakeFd) override {
        const int result = waitFor(fd, POLLPRI, wakeFd);
        // Without an event to dequeue, an error or hang-up would wake every wait at once.
        return result == 2 ? -ENODEV : result;
    }

  private:
    static int waitFor(int fd, short events, int wakeFd) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, events, 0}};
        for (;;) {
            const int result = ::poll(fds, 2, -1);
            if (result < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return -errno;
            }
            // The wake descriptor is looked at first, so a wake wins over a frame that is ready at
            // the same moment. Nothing is read from it here, so it stays readable for the next
            // wait.
            if (fds[0].revents) {
                return 0;
            }
            if (!(fds[1].revents & events)) {
                return 2;  // only POLLERR, POLLHUP or POLLNVAL
            }
            return 1;
        }
    }
};

}  // namespace

VideoIo& VideoIo::system() {
    static KernelVideoIo io;
    return io;
}

}  // namespace dorediz::platform
