#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace dorediz::platform {

// The system calls the V4L2 backend makes, so that a scripted device can stand in for the
// kernel in tests. Results follow the kernel's convention without errno: >= 0 on success,
// −errno on failure.
class VideoIo {
  public:
    virtual ~VideoIo() = default;

    virtual int open(const std::string& path, int flags) = 0;  // a descriptor
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    // Null on failure, with the reason in *error.
    virtual void* mmap(std::size_t length, int fd, off_t offset, int* error) = 0;
    virtual int munmap(void* address, std::size_t length) = 0;
    // Waits until `fd` has a frame to dequeue (1) or `wakeFd` became readable (0).
    virtual int waitReadable(int fd, int wakeFd) = 0;
    // The output side (a loopback device we write frames into): bytes written, or −errno.
    virtual long write(int, const void*, std::size_t) { return -ENOSYS; }
    // Waits until `fd` has an event to dequeue (1) or `wakeFd` became readable (0).
    virtual int waitEvent(int, int) { return -ENOSYS; }

    // The kernel itself.
    static VideoIo& system();
};

}  // namespace dorediz::platform
