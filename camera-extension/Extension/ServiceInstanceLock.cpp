#include "camera-extension/Extension/ServiceInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/Folders.h"

namespace dorediz::camera {

std::optional<ServiceInstanceLock> ServiceInstanceLock::acquire(const std::filesystem::path& folder,
                                                                std::string& problem) {
    if (const auto error = platform::Folders::ensurePrivate(folder)) {
        problem = "the runtime folder " + folder.string() + " cannot be used: " + error.message();
        return std::nullopt;
    }
    const auto path = folder / fileName;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        problem = "the lock " + path.string() + " cannot be opened: " + std::strerror(errno);
        return std::nullopt;
    }
    platform::FileDescriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        problem = "the lock " + path.string() + " is not a file of this user";
        return std::nullopt;
    }
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno != EWOULDBLOCK) {
            problem = "the lock " + path.string() + " cannot be taken: " + std::strerror(errno);
            return std::nullopt;
        }
        char holder[32] = {};
        const ssize_t count = ::pread(fd, holder, sizeof holder - 1, 0);
        std::string pid = count > 0 ? std::string(holder, static_cast<std::size_t>(count)) : "";
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) {
            pid.pop_back();
        }
        problem = "another camera service is already running" +
                  (pid.empty() ? std::string() : " (pid " + pid + ")");
        return std::nullopt;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return ServiceInstanceLock(std::move(file));
}

}  // namespace dorediz::camera
