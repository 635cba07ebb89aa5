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

// Splits bytes handed over in pieces into lines while holding at most maxLineBytes of one
// line: a longer line is passed on in pieces as they come and never held whole, so a file of
// any size reads in bounded memory. Empty lines are passed over.
class LineSplitter {
  public:
    // `whole(line)`: each line of at most maxLineBytes, without its line feed;
    // `longer(piece, ends)`: the pieces of a longer line in order, `ends` on its last.
    template <typename Whole, typename Longer>
    void feed(std::string_view bytes, Whole&& whole, Longer&& longer) {
        while (!bytes.empty()) {
            const void* found = std::memchr(bytes.data(), '\n', bytes.size());
            const bool ends = found != nullptr;
            const std::size_t end =
                ends ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data())
                     : bytes.size();
            const std::string_view piece = bytes.substr(0, end);
            bytes.remove_prefix(ends ? end + 1 : end);
            if (!tooLong_ && held_.size() + piece.size() > ConversationLog::maxLineBytes) {
                tooLong_ = true;
                longer(std::string_view(held_), false);
                held_.clear();
            }
            if (tooLong_) {
                longer(piece, ends);
                tooLong_ = !ends;
            } else if (!ends) {
                held_ += piece;
            } else if (held_.empty()) {
                if (!piece.empty()) {
                    whole(piece);
                }
            } else {
                held_ += piece;
                whole(std::string_view(held_));
                held_.clear();
            }
        }
    }

    // The end of the bytes: a last line without its line feed still counts.
    template <typename Whole, typename Longer>
    void finish(Whole&& whole, Longer&& longer) {
        if (tooLong_) {
            longer(std::string_view(), true);
        } else if (!held_.empty()) {
            whole(std::string_view(held_));
        }
        held_.clear();
        tooLong_ = false;
    }

  private:
    std::string held_;
    bool tooLong_ = false;
};

// The file's lines, read a block at a time, to `whole` and `longer` as LineSplitter gives
// them. False when it is missing, not a regular file or cannot be read to its end.
template <typename Whole, typename Longer>
bool eachLine(const std::filesystem::path& path, Whole&& whole, Longer&& longer) {
    platform::FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid()) {
        return false;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    LineSplitter splitter;
    std::vector<char> block(std::size_t{1} << 16);
    for (;;) {
        const ssize_t n = ::read(file.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        splitter.feed(std::string_view(block.data(), static_cast<std::size_t>(n)), whole, longer);
    }
    splitter.finish(whole, longer);
    return true;
}

// Every entry that reads, for entries() and read().
struct Collected {
    std::vector<ConversationEntry> entries;
    auto whole() {
        return [this](std::string_view line) {
            // Each line is judged on its own: one bad byte costs only its line.
            if (auto entry = ConversationLog::decode(line)) {
                entries.push_back(std::move(*entry));
            }
        };
    }
    static auto longer() {
        return [](std::string_view, bool) {};
    }
};

// Lines kept as they were, each ending in a line feed: those the caller adds, and every line
// too long to read.
struct Copied {
    std::string out;
    auto longer() {
        return [this](std::string_view piece, bool ends) {
            out += piece;
            if (ends) {
                out += '\n';
            }
        };
    }
    void add(std::string_view line) {
        out += line;
        out += '\n';
    }
};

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
    Collected collected;
    if (!eachLine(url_, collected.whole(), Collected::longer())) {
        return {};
    }
    return std::move(collected.entries);
}

std::vector<ConversationEntry> ConversationLog::read(std::string_view content) {
    Collected collected;
    LineSplitter splitter;
    splitter.feed(content, collected.whole(), Collected::longer());
    splitter.finish(collected.whole(), Collected::longer());
    return std::move(collected.entries);
}

void ConversationLog::markUndone(std::string_view entryID) const {
    Copied copy;
    bool marked = false;
    bool already = false;
    const bool read = eachLine(
        url_,
        [&](std::string_view piece) {
            if (!marked) {
                if (auto entry = decode(piece); entry && entry->id == entryID) {
                    marked = true;
                    already = entry->undone;
                    copy.add(already ? std::string(piece) : markedUndone(piece));
                    return;
                }
            }
            // Everything else, readable or not, goes back as it was.
            copy.add(piece);
        },
        copy.longer());
    if (read && marked && !already) {
        replaceWhole(url_, copy.out);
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
    Copied unread;
    eachLine(
        url_,
        [&](std::string_view piece) {
            if (!decode(piece)) {
                unread.add(piece);
            }
        },
        unread.longer());
    if (unread.out.empty()) {
        return;
    }
    // The first number not taken: an earlier rewrite's lines stay as they were.
    for (int number = 1;; ++number) {
        const std::filesystem::path kept = unreadURL(number);
        struct stat info {};
        if (::lstat(kept.c_str(), &info) != 0 && errno == ENOENT) {
            replaceWhole(kept, unread.out);
            return;
        }
    }
}

}  // namespace dorediz::agent
