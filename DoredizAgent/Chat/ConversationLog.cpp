#include "DoredizAgent/Chat/ConversationLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/system/AtomicFile.h"
#include "platform/system/Beneath.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {

namespace {

namespace fs = std::filesystem;

// A reason of its own beside the errno values: the name holds something other than a file.
constexpr int notRegular = -1;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    if (error == ELOOP) {
        throw fs::filesystem_error("conversation log: " + path.filename().string() +
                                       " is a symbolic link, which is never followed",
                                   path, std::error_code(error, std::generic_category()));
    }
    if (error == notRegular) {
        throw fs::filesystem_error(
            "conversation log: " + path.filename().string() + " is not a regular file", path,
            std::make_error_code(std::errc::invalid_argument));
    }
    throw fs::filesystem_error(std::string("conversation log: ") + what, path,
                               std::error_code(error, std::generic_category()));
}

// The log's folder, opened once for a call, so that every read and write of the call happens
// in that folder, and what stands in the log's place is opened without following a symbolic
// link (the folder itself may be reached through links, like the workspace root).
class LogFolder {
  public:
    explicit LogFolder(const fs::path& log) {
        const fs::path folder = log.has_parent_path() ? log.parent_path() : fs::path(".");
        std::error_code error;
        folder_ = platform::Beneath::openParent(folder, folder / log.filename(), error);
        error_ = error.value();
        if (folder_.valid()) {
            pinned_ = fs::path(platform::Beneath::pinned(folder_, "")).parent_path();
        }
    }

    // Invalid with the errno value in `error` when it does not open; ELOOP for a link.
    platform::FileDescriptor open(const std::string& name, int flags, int& error) const {
        if (!folder_.valid()) {
            error = error_;
            return {};
        }
        std::error_code code;
        platform::FileDescriptor file = platform::Beneath::open(pinned_, pinned_ / name, flags, code);
        error = code.value();
        return file;
    }

    // Whether anything, a link included, has the name.
    bool holds(const std::string& name) const {
        struct stat info {};
        return folder_.valid() &&
               !(::fstatat(folder_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
                 errno == ENOENT);
    }

    // An atomic write of the whole file under `name`: its rename replaces whatever has the
    // name, a link included, and never writes through one.
    void replace(const std::string& name, std::string_view contents, const fs::path& shown) const {
        if (!folder_.valid()) {
            fail("write", shown, error_);
        }
        if (const std::error_code ec =
                platform::AtomicFile::write(platform::Beneath::pinned(folder_, name), contents)) {
            throw fs::filesystem_error("conversation log: write", shown, ec);
        }
    }

  private:
    platform::FileDescriptor folder_;
    fs::path pinned_;
    int error_ = 0;
};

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
// them. 0 when it read to its end; else why not: an errno value (ENOENT when it is missing,
// ELOOP for a link) or notRegular.
template <typename Whole, typename Longer>
int eachLine(const LogFolder& folder, const std::string& name, Whole&& whole, Longer&& longer) {
    int error = 0;
    platform::FileDescriptor file = folder.open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK, error);
    if (!file.valid()) {
        return error;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return errno;
    }
    if (!S_ISREG(info.st_mode)) {
        return notRegular;
    }
    LineSplitter splitter;
    std::vector<char> block(std::size_t{1} << 16);
    for (;;) {
        const ssize_t n = ::read(file.get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            break;
        }
        splitter.feed(std::string_view(block.data(), static_cast<std::size_t>(n)), whole, longer);
    }
    splitter.finish(whole, longer);
    return 0;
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

// Writes the lines of the log that do not read to the first free "NAME.unread-N" beside it,
// before a rewrite drops them. Throws when they cannot all be gathered: the rewrite must not
// go ahead then.
void keepUnread(const LogFolder& folder, const fs::path& log) {
    const std::string name = log.filename().string();
    Copied unread;
    const int error = eachLine(
        folder, name,
        [&](std::string_view piece) {
            if (!ConversationLog::decode(piece)) {
                unread.add(piece);
            }
        },
        unread.longer());
    if (error == ELOOP || error == notRegular) {
        fail("read", log, error);
    }
    if (error != 0 && error != ENOENT) {
        fail("not rewritten: the lines that do not read could not be gathered to keep them", log,
             error);
    }
    if (unread.out.empty()) {
        return;
    }
    // The first number not taken: an earlier rewrite's lines stay as they were.
    for (int number = 1;; ++number) {
        const std::string kept = name + ".unread-" + std::to_string(number);
        if (!folder.holds(kept)) {
            folder.replace(kept, unread.out, log.parent_path() / kept);
            return;
        }
    }
}

}  // namespace

void ConversationLog::append(const ConversationEntry& entry) const {
    std::string bytes = line(entry);
    bytes += '\n';

    // Read access too: the last byte says whether the previous line was cut short.
    const LogFolder folder(url_);
    const std::string name = url_.filename().string();
    int error = 0;
    platform::FileDescriptor file =
        folder.open(name, O_RDWR | O_APPEND | O_NOCTTY | O_NONBLOCK, error);
    if (!file.valid()) {
        if (error != ENOENT) {
            fail("open", url_, error);
        }
        folder.replace(name, bytes, url_);
        return;
    }

    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        error = notRegular;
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
    if (eachLine(LogFolder(url_), url_.filename().string(), collected.whole(),
                 Collected::longer()) != 0) {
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
    const LogFolder folder(url_);
    const std::string name = url_.filename().string();
    Copied copy;
    bool marked = false;
    bool already = false;
    const bool read = eachLine(
        folder, name,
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
        copy.longer()) == 0;
    if (read && marked && !already) {
        folder.replace(name, copy.out, url_);
    }
}

void ConversationLog::rewrite(const std::vector<ConversationEntry>& entries) const {
    std::string out;
    for (const ConversationEntry& entry : entries) {
        out += line(entry);
        out += '\n';
    }
    const LogFolder folder(url_);
    keepUnread(folder, url_);
    folder.replace(url_.filename().string(), out, url_);
}

std::filesystem::path ConversationLog::unreadURL(int number) const {
    std::filesystem::path kept = url_;
    kept += ".unread-" + std::to_string(number);
    return kept;
}

}  // namespace dorediz::agent
