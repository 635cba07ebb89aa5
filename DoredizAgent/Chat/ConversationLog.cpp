#include "DoredizAgent/Chat/ConversationLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/system/AtomicFile.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(std::string("conversation log: ") + what, path,
                                            std::error_code(error, std::generic_category()));
}

// The whole file, or nothing when it is missing or cannot be read.
std::optional<std::string> readWhole(const std::filesystem::path& path) {
    platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::string out;
    out.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == out.size()) {
            // The file may have grown since fstat; read on until the end.
            out.resize(out.size() + 65536);
        }
        const ssize_t n = ::read(file.get(), out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return out;
}

// Calls `line` with each non-empty line of `all`, without its line feed.
template <typename F>
void eachLine(std::string_view all, F&& line) {
    std::size_t start = 0;
    while (start < all.size()) {
        const void* found = std::memchr(all.data() + start, '\n', all.size() - start);
        const std::size_t end =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - all.data())
                  : all.size();
        if (end > start) {
            line(all.substr(start, end - start));
        }
        start = end + 1;
    }
}

// Every non-empty line that does not read as an entry, each ending in a line feed.
std::string unreadLines(std::string_view all) {
    std::string out;
    eachLine(all, [&](std::string_view piece) {
        if (!ConversationLog::decode(piece)) {
            out += piece;
            out += '\n';
        }
    });
    return out;
}

void writeAll(int fd, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void replaceWhole(const std::filesystem::path& path, std::string_view contents) {
    if (const std::error_code ec = platform::AtomicFile::write(path, contents)) {
        throw std::filesystem::filesystem_error("conversation log: write", path, ec);
    }
}

}  // namespace

void ConversationLog::append(const ConversationEntry& entry) const {
    std::string bytes = line(entry);
    bytes += '\n';

    // Read access too: the last byte says whether the previous line was cut short.
    platform::FileDescriptor file(::open(url_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (!file.valid()) {
        if (errno != ENOENT) {
            fail("open", url_, errno);
        }
        replaceWhole(url_, bytes);
        return;
    }

    int error = 0;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        error = errno;
    } else {
        // The chat is the user's alone: a log an older version left readable to others is
        // tightened, at best (the entry matters more).
        if ((info.st_mode & 077) != 0) {
            ::fchmod(file.get(), info.st_mode & 0700);
        }
        if (info.st_size > 0) {
            char last = 0;
            const ssize_t n = ::pread(file.get(), &last, 1, info.st_size - 1);
            if (n != 1) {
                error = n < 0 ? errno : EIO;
            } else if (last != '\n') {
                bytes.insert(bytes.begin(), '\n');
            }
        }
    }
    if (error == 0) {
        writeAll(file.get(), bytes, error);
    }
    // A failure to close is not reported: the bytes are already with the kernel.
    file.reset();
    if (error != 0) {
        fail("append", url_, error);
    }
}

std::vector<ConversationEntry> ConversationLog::entries() const {
    const std::optional<std::string> content = readWhole(url_);
    if (!content) {
        return {};
    }
    return read(*content);
}

void ConversationLog::markUndone(std::string_view entryID) const {
    const std::optional<std::string> content = readWhole(url_);
    if (!content) {
        return;
    }
    const std::string_view all = *content;
    std::string out;
    out.reserve(all.size() + 8);
    bool marked = false;
    bool already = false;
    eachLine(all, [&](std::string_view piece) {
        if (!marked) {
            if (auto entry = decode(piece); entry && entry->id == entryID) {
                marked = true;
                already = entry->undone;
                out += already ? std::string(piece) : markedUndone(piece);
                out += '\n';
                return;
            }
        }
        // Everything else, readable or not, goes back as it was.
        out += piece;
        out += '\n';
    });
    if (already) {
        return;
    }
    if (marked) {
        replaceWhole(url_, out);
    }
}

void ConversationLog::rewrite(const std::vector<ConversationEntry>& entries) const {
    std::string out;
    for (const ConversationEntry& entry : entries) {
        out += line(entry);
        out += '\n';
    }
    keepUnread();
    replaceWhole(url_, out);
}

std::filesystem::path ConversationLog::unreadURL(int number) const {
    std::filesystem::path kept = url_;
    kept += ".unread-" + std::to_string(number);
    return kept;
}

void ConversationLog::keepUnread() const {
    const std::optional<std::string> content = readWhole(url_);
    if (!content) {
        return;
    }
    const std::string unread = unreadLines(*content);
    if (unread.empty()) {
        return;
    }
    // The first number not taken: an earlier rewrite's lines stay as they were.
    for (int number = 1;; ++number) {
        const std::filesystem::path kept = unreadURL(number);
        struct stat info {};
        if (::lstat(kept.c_str(), &info) != 0 && errno == ENOENT) {
            replaceWhole(kept, unread);
            return;
        }
    }
}

}  // namespace dorediz::agent
