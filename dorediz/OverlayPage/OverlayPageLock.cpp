#include "dorediz/OverlayPage/OverlayPageLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "dorediz/OverlayPage/OverlayPageStore.h"

namespace dorediz::overlay {

namespace {

// The folders this process tried to lock, with how many of its locks hold each.
std::mutex triedMutex;
std::map<std::string, int>& tried() {
    static std::map<std::string, int> folders;
    return folders;
}

std::string key(const std::filesystem::path& folder) {
    return folder.lexically_normal().string();
}

void noteTried(const std::filesystem::path& folder, int held) {
    const std::lock_guard<std::mutex> guard(triedMutex);
    tried()[key(folder)] += held;
}

// The holder as its file names it: a process id and a short name of printable characters.
std::string holderOf(int fd) {
    char text[160] = {};
    const ssize_t count = ::pread(fd, text, sizeof text - 1, 0);
    if (count <= 0) {
        return {};
    }
    const std::string content(text, static_cast<std::size_t>(count));
    const std::size_t end = content.find('\n');
    const std::string pid = content.substr(0, end);
    if (pid.empty() || pid.size() > 10 || pid.find_first_not_of("0123456789") != std::string::npos) {
        return {};
    }
    std::string name;
    if (end != std::string::npos) {
        for (std::size_t i = end + 1; i < content.size() && content[i] != '\n' && name.size() < 64; ++i) {
            const unsigned char c = static_cast<unsigned char>(content[i]);
            name.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
        }
    }
    return " (pid " + pid + ")" + (name.empty() ? std::string() : ": " + name);
}

}  // namespace

OverlayPageLock::OverlayPageLock(platform::FileDescriptor file, std::filesystem::path folder)
    : file_(std::move(file)), folder_(std::move(folder)) {
    noteTried(folder_, 1);
}

OverlayPageLock::OverlayPageLock(OverlayPageLock&& other) noexcept
    : file_(std::move(other.file_)), folder_(std::move(other.folder_)) {}

OverlayPageLock& OverlayPageLock::operator=(OverlayPageLock&& other) noexcept {
    if (this != &other) {
        if (file_.valid()) {
            noteTried(folder_, -1);
        }
        file_ = std::move(other.file_);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

OverlayPageLock::~OverlayPageLock() {
    if (file_.valid()) {
        noteTried(folder_, -1);
    }
}

bool OverlayPageLock::mayWrite(const std::filesystem::path& folder) {
    const std::lock_guard<std::mutex> guard(triedMutex);
    const auto found = tried().find(key(folder));
    return found == tried().end() || found->second > 0;
}

std::optional<OverlayPageLock> OverlayPageLock::acquire(const std::filesystem::path& folder,
                                                        const std::string& holder,
                                                        std::string& problem) {
    noteTried(folder, 0);
    if (const auto error = OverlayPageStore::makeFolder(folder)) {
        problem = "the overlay folder " + folder.string() + " cannot be used: " + error.message();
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
        problem = "another dorediz overlay is already running" + holderOf(fd);
        return std::nullopt;
    }
    const std::string content = std::to_string(::getpid()) + "\n" + holder + "\n";
    if (::ftruncate(fd, 0) == 0) {
        (void)!::pwrite(fd, content.data(), content.size(), 0);
    }
    return OverlayPageLock(std::move(file), folder);
}

}  // namespace dorediz::overlay
