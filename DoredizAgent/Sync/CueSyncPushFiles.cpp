// The file step of the push pass: uploads of what the library lacks, deletions of what went
// here. Unlike the other steps it keeps going: a file that fails waits out its own back-off.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncNumber.h"
#include "DoredizAgent/Text/Base64.h"
#include "platform/system/Beneath.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

namespace {

// An empty text stands for a body that is not an object or lacks a string "message".
std::string answerMessage(const JSONValue& body) {
    const std::string* message = body.object() ? body.stringMember("message") : nullptr;
    return message ? *message : std::string();
}

struct Attributes {
    std::int64_t size = 0;
    double modified = 0;
};

Attributes attributesOf(const std::filesystem::path& path) {
    Attributes out;
    struct stat info {};
    // Looks at a link itself, not its target. If the file cannot be examined both fields stay 0.
    if (::lstat(path.c_str(), &info) == 0) {
        out.size = static_cast<std::int64_t>(info.st_size);
        // Seconds with a fraction: 100 s and 500000000 ns give 100.5.
        out.modified = static_cast<double>(info.st_mtim.tv_sec) +
                       static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    }
    return out;
}

// The bytes of a regular file of at most `limit` bytes; a link below the workspace root is
// never followed, at any level.
std::optional<std::string> readBounded(const std::filesystem::path& root,
                                       const std::filesystem::path& path, std::int64_t limit) {
    std::error_code error;
    const platform::FileDescriptor file = platform::Beneath::open(root, path, O_RDONLY, error);
    if (!file.valid()) {
        return std::nullopt;
    }
    struct stat info {};
    // Checked on the open descriptor, so the type and size belong to the very file that is read,
    // even if the path is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // A read may return fewer bytes than asked for, so it repeats until the size is reached; an
    // interrupted call is simply made again.
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // Shorter than it said: it changed under us; the next pass sees the new size.
            return std::nullopt;
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

JSONValue::Object putFileRequest(const std::string& name, std::string base64,
                                 const std::string& who) {
    // Carries no base revision, so a newer library version has to be noticed before sending, which
    // pushFiles does through libraryFiles_.
    return JSONValue::Object{{"op", JSONValue("putFile")},
                             {"name", JSONValue(name)},
                             {"base64", JSONValue(std::move(base64))},
                             {"who", JSONValue(who)}};
}

JSONValue::Object deleteFileRequest(const std::string& name, const std::string& who) {
    return JSONValue::Object{
        {"op", JSONValue("deleteFile")}, {"name", JSONValue(name)}, {"who", JSONValue(who)}};
}

bool isCancellation(const std::exception_ptr& error) {
    // An exception_ptr can only be examined by rethrowing it; everything but a cancellation ends
    // in false.
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancelledError&) {
        return true;
    } catch (...) {
    }
    return false;
}

// A modification time this close to when it was recorded may share its tick with a later
// same-size edit (coarse file-system stamps), so such a file is read again.
constexpr double coarseStampSeconds = 2.0;

}  // namespace

// For each local file the cheap tests come first: kind, size and time against the ledger,
// back-off, size limit. Only then are the bytes read and hashed, compared with ledger and library,
// and uploaded if still needed. Deletions follow. A failed file is reported and the loop goes on;
// only a cancellation or the end of the owner leaves early.
Task<void> CueSync::pushFiles(std::vector<SyncChange>& changes, CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    const std::vector<FileEntry> entries = workspace_.files();
    const std::string author = who ? who(SyncSubject::look()) : std::string("user");
    std::set<std::string> present;
    for (const FileEntry& entry : entries) {
        // Holds every local name, including files the loop below skips, so that a skipped file is
        // not taken for a deleted one.
        present.insert(entry.name);
    }
    for (const FileEntry& entry : entries) {
        const std::string name = entry.name;
        const auto kind = entry.kind().kind();
        // These two kinds are not uploaded by this step.
        if (kind == FileEntry::Kind::Case::pdf || kind == FileEntry::Kind::Case::pptx) {
            continue;
        }
        const std::filesystem::path path = workspace_.filesURL() / name;
        const Attributes attrs = attributesOf(path);
        const auto known = ledger_.files.find(name);
        if (known != ledger_.files.end() && known->second.size == attrs.size &&
            known->second.modified == attrs.modified) {
            const auto recorded = fileRecordedAt_.find(name);
            // Modified at 99.0 and recorded at 100.5 is 1.5 s apart, so the file is read again. If
            // its bytes are the same the record time moves on, and once it is 2 s or more past the
            // modification the file is skipped unread.
            const bool coarse = recorded != fileRecordedAt_.end() &&
                                std::abs(recorded->second - attrs.modified) < coarseStampSeconds;
            if (!coarse) {
                continue;
            }
        }
        const Date stamp = now ? now() : clock_->now();
        const auto held = fileBackoff_.find(name);
        // The wait holds only for the file that failed: an edit changes size or time and is tried
        // at once.
        if (held != fileBackoff_.end() && held->second.size == attrs.size &&
            held->second.modified == attrs.modified && stamp < held->second.until) {
            continue;
        }
        if (attrs.size > maxFileBytes) {
            continue;
        }
        const std::optional<std::string> bytes = readBounded(workspace_.root(), path, maxFileBytes);
        if (!bytes) {
            continue;
        }
        const std::string sha = digest(*bytes);
        const double stampSeconds =
            std::chrono::duration<double>(stamp.time_since_epoch()).count();
        // Touched but not changed: the new size and time are noted so later passes can skip it,
        // and nothing is sent.
        if (known != ledger_.files.end() && known->second.sha256 == sha) {
            known->second.size = attrs.size;
            known->second.modified = attrs.modified;
            fileRecordedAt_[name] = stampSeconds;
            fileBackoff_.erase(name);
            continue;
        }
        if (const auto newer = libraryFiles_.find(name); newer != libraryFiles_.end()) {
            const LibraryFile library = newer->second;
            const auto mine = unconfirmedUploads_.find(name);
            // True when the library holds bytes this client sent without hearing the answer. Say
            // an upload was lost, the library shows it as revision 5 over a base of 4, and the
            // file was edited here since: the higher revision is our own, so the edit is uploaded
            // instead of being overwritten.
            const bool ours = mine != unconfirmedUploads_.end() && mine->second == library.sha256;
            const std::int64_t base = known != ledger_.files.end() ? known->second.rev : 0;
            // Both sides already hold the same bytes, so only the revision is recorded.
            if (library.sha256 == sha) {
                record(name, library.rev, sha);
                fileBackoff_.erase(name);
                continue;
            }
            if (library.rev > base && !ours) {
                // Changed in the library since this client last read it: the library's version
                // wins, as with a cue, and the bytes here stay one undo away.
                const bool taken =
                    co_await takeLibraryFile(name, library.rev, library.author, changes, cancel);
                // alive is tested first because nothing else may be relied on once the owner is
                // gone. A file that was not taken for another reason is left for a later pass.
                if (!alive || (!taken && cancel.isCancelled())) {
                    throw platform::CancelledError();
                }
                if (taken) {
                    fileBackoff_.erase(name);
                }
                continue;
            }
        }
        JSONValue::Object request = putFileRequest(name, text::encodeBase64(*bytes), author);
        std::exception_ptr failure;
        try {
            const CueSyncTransport::Answer answer = co_await send(std::move(request), cancel);
            if (!alive) {
                throw platform::CancelledError();
            }
            if (answer.status == 200) {
                const SyncNumber rev =
                    answer.body.object() ? SyncNumber::of(answer.body, "rev") : SyncNumber{};
                // Size and time are those measured before the bytes were read, so an edit made
                // during the upload shows as a difference next time.
                ledger_.files[name] = SyncLedger::File{rev.or_(0), sha, attrs.size, attrs.modified};
                fileRecordedAt_[name] = stampSeconds;
                fileBackoff_.erase(name);
                unconfirmedUploads_.erase(name);
                libraryFiles_.erase(name);
            } else if (answer.status == 413 || answer.status == 422) {
                // Refused bytes are recorded too, with revision 0, so the same content is not sent
                // on every pass; an edit changes the hash and is offered again.
                ledger_.files[name] = SyncLedger::File{0, sha, attrs.size, attrs.modified};
                fileRecordedAt_[name] = stampSeconds;
                fileBackoff_.erase(name);
                unconfirmedUploads_.erase(name);
                report(std::make_exception_ptr(
                    CueSyncError::refused(name, answerMessage(answer.body))));
            } else {
                // Caught just below, so that a bad status and a failed transport share the same
                // back-off.
                throw CueSyncError::http(answer.status, answerMessage(answer.body));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            continue;
        }
        // A cancelled upload says nothing about the file, so it leaves without a back-off or a
        // report.
        if (!alive || cancel.isCancelled() || isCancellation(failure)) {
            throw platform::CancelledError();
        }
        // The library may have taken it before the answer was lost.
        unconfirmedUploads_[name] = sha;
        const auto previous = fileBackoff_.find(name);
        // Repeated failures wait 30, 60, 120, 240 and then 300 seconds. An edit lifts the wait but
        // not the doubling; success or a refusal removes the entry and starts again at 30.
        const double delay =
            previous == fileBackoff_.end() ? 30.0 : std::min(previous->second.delay * 2, 300.0);
        const Date retryAt = (now ? now() : clock_->now()) +
                             std::chrono::duration_cast<Date::duration>(
                                 std::chrono::duration<double>(delay));
        fileBackoff_[name] = FileBackoff{retryAt, delay, attrs.size, attrs.modified};
        report(failure);
    }

    // Only names in the ledger can be deleted in the library; a file this client never recorded is
    // not touched. They are collected first because the loop below erases from the same map.
    std::vector<std::string> gone;
    for (const auto& [name, file] : ledger_.files) {
        if (!present.count(name)) {
            gone.push_back(name);
        }
    }
    for (const std::string& name : gone) {
        JSONValue::Object request = deleteFileRequest(name, author);
        std::exception_ptr failure;
        try {
            const CueSyncTransport::Answer answer = co_await send(std::move(request), cancel);
            if (!alive) {
                throw platform::CancelledError();
            }
            if (answer.status == 200) {
                ledger_.files.erase(name);
                fileBackoff_.erase(name);
                fileRecordedAt_.erase(name);
            } else {
                // The ledger entry stays, so the deletion is asked for again on the next pass;
                // deletions have no back-off.
                throw CueSyncError::http(answer.status, answerMessage(answer.body));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            continue;
        }
        if (!alive || cancel.isCancelled() || isCancellation(failure)) {
            throw platform::CancelledError();
        }
        report(failure);
    }
}

}  // namespace dorediz::agent
