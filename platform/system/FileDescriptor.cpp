/*
 * Takes over and closes an owned descriptor; writing -1 back afterwards keeps a later reset() from
 * closing the number again.
 */
#include "platform/system/FileDescriptor.h"

#include <unistd.h>

namespace dorediz::platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileDescriptor::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace dorediz::platform
