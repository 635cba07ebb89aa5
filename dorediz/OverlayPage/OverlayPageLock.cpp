/*
 * Pairs a lock on a file, which other processes can see, with a table private to this process that
 * counts how many live lock objects hold each folder. An attempt to acquire enters the folder with
 * a count of zero before anything can fail; constructing the lock adds one, and destroying it or
 * assigning over it takes that one off. Permission to write is answered from the table alone, the
 * question about another holder from the lock file alone.
 */
#include "dorediz/OverlayPage/OverlayPageLock.h"

#include <unistd.h>

#include <map>
#include <mutex>

#include "dorediz/OverlayPage/OverlayPageStore.h"
#include "platform/system/LockFile.h"

namespace dorediz::overlay {

namespace {

// How much of a holder's record is read.
constexpr std::size_t recordLimit = 159;

// The folders this process tried to lock, with how many of its locks hold each.
std::mutex triedMutex;
// Callers hold triedMutex for as long as they use the returned reference.
std::map<std::string, int>& tried() {
    static std::map<std::string, int> folders;
    return folders;
}

// Works on the text only: "/run/x/../y" and "/run/y" share an entry, a link and its target do not.
std::string key(const std::filesystem::path& folder) {
    return folder.lexically_normal().string();
}

void noteTried(const std::filesystem::path& folder, int held) {
    const std::lock_guard<std::mutex> guard(triedMutex);
    // Adding 0 still creates the entry, and that alone turns mayWrite() from true to false.
    tried()[key(folder)] += held;
}

// The holder as its record names it: a process id and a short name of printable characters.
std::string holderOf(const std::string& content) {
    const std::size_t end = content.find('\n');
    const std::string pid = content.substr(0, end);
    // Without a newline the whole content is taken as the id. "4211\nthe app\n" yields " (pid
    // 4211): the app"; an empty or non-numeric first line yields nothing, so the message simply
    // ends earlier.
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
        // The old folder's count must go while folder_ still names it. The incoming lock was
        // counted when it was built, so nothing is added here.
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

std::optional<std::string> OverlayPageLock::heldByAnother(const std::filesystem::path& folder) {
    const auto record = platform::LockFile::heldElsewhere(folder / fileName, recordLimit);
    if (!record) {
        return std::nullopt;
    }
    return "another dorediz overlay is already running" + holderOf(*record);
}

std::optional<OverlayPageLock> OverlayPageLock::acquire(const std::filesystem::path& folder,
                                                        const std::string& holder,
                                                        std::string& problem) {
    // Noted before the first step that can fail, so every failure below leaves mayWrite() false
    // for this folder.
    noteTried(folder, 0);
    if (const auto error = OverlayPageStore::makeFolder(folder)) {
        problem = "the overlay folder " + folder.string() + " cannot be used: " + error.message();
        return std::nullopt;
    }
    platform::LockFile::Taken taken =
        platform::LockFile::take(folder / fileName, std::to_string(::getpid()) + "\n" + holder + "\n", recordLimit);
    if (taken.held) {
        problem = "another dorediz overlay is already running" + holderOf(taken.record);
        return std::nullopt;
    }
    if (!taken.file.valid()) {
        problem = taken.problem;
        return std::nullopt;
    }
    return OverlayPageLock(std::move(taken.file), folder);
}

}  // namespace dorediz::overlay
