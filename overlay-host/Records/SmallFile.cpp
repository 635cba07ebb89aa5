/*
 * Writes and reads short text files through raw descriptors, with a single write or read each
 * time. The reader trims line ends, so a value stored with or without a final newline reads back
 * the same.
 */
#include "overlay-host/Records/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "overlay-host/Records/OverlayHostPaths.h"

namespace dorediz::overlay {

void WriteSmallFile(std::string_view path, std::string_view content) {
    if (path.empty()) {
        return;
    }
    EnsureDirectory(path);
    const std::string name(path);
    const int fd =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    [[maybe_unused]] const auto written = ::write(fd, content.data(), content.size());
    ::close(fd);
}

std::string ReadSmallFile(std::string_view path) {
    const std::string name(path);
    // Non-blocking so that a planted FIFO cannot stall the reader.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    struct stat status {};
    // Checked on the open descriptor rather than the path, so the file tested is the file read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return {};
    }
    char buffer[511];
    const auto count = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (count <= 0) {
        return {};
    }
    std::string text(buffer, static_cast<std::size_t>(count));
    // Only the end is trimmed: " 42 \r\n" becomes " 42", and a file of blanks alone becomes empty.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

}  // namespace dorediz::overlay
