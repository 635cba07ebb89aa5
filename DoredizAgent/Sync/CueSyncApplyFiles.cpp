// Applying the library's look and its files. A fetched file is bounded before it is decoded,
// and lands through the workspace's atomic write (a temporary beside it, renamed into place).
// The log first: Qt's headers define "emit", which Log has as a member.
#include "platform/system/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <memory>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncItemError.h"
#include "DoredizAgent/Sync/SyncNumber.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Text/Sha256.h"
#include "platform/system/Beneath.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

namespace {

const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz", "sync");
    return instance;
}

std::exception_ptr outOfRange(std::string_view what) {
    return std::make_exception_ptr(SyncItemError(fmt::format(
        "The cue library sent {} with a \"rev\" this app cannot read; it was left out.", what)));
}

// Outside the coroutine: g++ 12 cannot keep a format string's array in a coroutine frame.
std::exception_ptr tooLarge(const std::string& name) {
    return std::make_exception_ptr(SyncItemError(fmt::format(
        "The file {} in the cue library is larger than the {} MB this app fetches; it was not "
        "fetched.",
        name, CueSync::maxFileBytes / (1024 * 1024))));
}

// Outside the coroutine for the same reason: an initializer list is an array.
JSONValue::Object getFileRequest(const std::string& name) {
    return JSONValue::Object{{"op", JSONValue("getFile")}, {"name", JSONValue(name)}};
}

}  // namespace

std::optional<std::string> CueSync::fileDigest(const std::filesystem::path& root,
                                               const std::filesystem::path& path) {
    std::error_code error;
    const platform::FileDescriptor file = platform::Beneath::open(root, path, O_RDONLY, error);
    if (!file.valid()) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const auto digest = text::sha256OfFile(file.get());
    if (!digest) {
        return std::nullopt;
    }
    return text::hexLower(*digest);
}

bool CueSync::admitStyle(const JSONValue& style, std::vector<SyncChange>& changes) {
    const SyncNumber rev = SyncNumber::of(style, "rev");
    if (rev.bad()) {
        report(outOfRange("the look"));
        return true;
    }
    const std::int64_t local = ledger_.style ? ledger_.style->rev : 0;
    if (local >= rev.or_(0)) {
        return true;
    }
    if (ledger_.style) {
        const std::string current = lookHash();
        if (current != ledger_.style->hash && ledger_.styleRefused != current) {
            return false;  // edited here since the last sync; the push sends it
        }
    }
    return applyStyle(style, changes);
}

bool CueSync::applyStyle(const JSONValue& style, std::vector<SyncChange>& changes) {
    const std::string* styleText = style.stringMember("styleMD");
    const std::string* themeText = style.stringMember("themeCSS");
    const std::string styleMD = styleText ? *styleText : std::string(Workspace::defaultStyleMD);
    const std::string received = themeText ? *themeText : std::string();
    std::string theme = received;
    try {
        (void)Workspace::brandDeclarations(theme);
    } catch (const WorkspaceError&) {
        theme = Workspace::migratedTheme(received);
        try {
            (void)Workspace::brandDeclarations(theme);
        } catch (const WorkspaceError&) {
            log().notice(
                "CueSync: the library's theme.css fails the brand rules after migration; "
                "applied as no brand");
            theme.clear();
        }
    }
    try {
        Workspace::validateStyleMD(styleMD);
    } catch (...) {
        // Content this app cannot take: told once, and it comes again only when it changes.
        report(std::current_exception());
        return true;
    }
    std::optional<UndoToken> token;
    try {
        token = workspace_.snapshotStyle();
        workspace_.writeStyle(styleMD, theme);
    } catch (...) {
        report(std::current_exception());
        return false;
    }
    wrote_ = true;
    // A repaired theme is recorded as received, so the next push offers the repair.
    const std::string hash = theme == received ? lookHash() : lookHash(styleMD, received);
    ledger_.style = SyncLedger::Part{SyncNumber::of(style, "rev").or_(0), hash};
    ledger_.styleRefused.reset();
    changes.push_back(SyncChange{SyncChange::Kind::style, std::nullopt, std::string(), token,
                                 SyncAuthor(style.member("author")), std::nullopt});
    return true;
}

void CueSync::record(const std::string& name, std::int64_t rev, const std::string& sha) {
    libraryFiles_.erase(name);
    unconfirmedUploads_.erase(name);
    SyncLedger::File entry{rev, sha, 0, 0};
    struct stat info {};
    const std::filesystem::path path = workspace_.filesURL() / name;
    if (::stat(path.c_str(), &info) == 0) {
        entry.size = static_cast<std::int64_t>(info.st_size);
        entry.modified = static_cast<double>(info.st_mtim.tv_sec) +
                         static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
    }
    ledger_.files[name] = entry;
    const Date stamp = now ? now() : clock_->now();
    fileRecordedAt_[name] = std::chrono::duration<double>(stamp.time_since_epoch()).count();
}

Task<bool> CueSync::applyFile(JSONValue item, std::vector<SyncChange>& changes,
                              CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    const std::string* nameText = item.stringMember("name");
    const SyncNumber rev = SyncNumber::of(item, "rev");
    if (!item.object() || !nameText || rev.state == SyncNumber::State::missing ||
        !Workspace::isSafeFileName(*nameText)) {
        co_return true;
    }
    const std::string name = *nameText;
    if (rev.bad()) {
        report(outOfRange("the file " + name));
        co_return true;
    }
    const auto known = ledger_.files.find(name);
    const std::optional<SyncLedger::File> entry =
        known == ledger_.files.end() ? std::nullopt
                                     : std::optional<SyncLedger::File>(known->second);
    if (entry && entry->rev >= rev.value) {
        co_return true;
    }
    const std::optional<std::string> local =
        fileDigest(workspace_.root(), workspace_.filesURL() / name);
    const JSONValue author = item.member("author") ? *item.member("author") : JSONValue();

    if (const JSONValue* deleted = item.member("deleted"); deleted && deleted->boolean() == true) {
        libraryFiles_.erase(name);
        // Only a file still as it was synced goes; one changed here, or never synced, stays.
        if (local && entry && entry->sha256 == *local) {
            try {
                // The library keeps no bytes of a deleted file: the snapshot is the only copy.
                const UndoToken token = workspace_.snapshotFile(name);
                workspace_.deleteFile(name);
                wrote_ = true;
                changes.push_back(SyncChange{SyncChange::Kind::removed, std::nullopt, name, token,
                                             SyncAuthor(&author), std::nullopt});
            } catch (const WorkspaceError&) {
                // Gone meanwhile.
            } catch (...) {
                report(std::current_exception());
                co_return false;
            }
        }
        ledger_.files.erase(name);
        co_return true;
    }

    const std::string* announced = item.stringMember("sha256");
    const std::string libraryDigest = announced ? *announced : std::string();
    if (local) {
        if (*local == libraryDigest) {
            record(name, rev.value, libraryDigest);
            co_return true;
        }
        if (!entry || entry->sha256 != *local) {
            // Edited here, or never synced. Remembered, so the push takes this newer version
            // instead of uploading over it.
            libraryFiles_[name] = LibraryFile{rev.value, libraryDigest, author};
            co_return false;
        }
    }
    const bool taken = co_await takeLibraryFile(name, rev.value, author, changes, cancel);
    co_return taken;
}

Task<bool> CueSync::takeLibraryFile(std::string nameParameter, std::int64_t rev,
                                    JSONValue authorParameter, std::vector<SyncChange>& changes,
                                    CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    const std::string name = nameParameter;
    const JSONValue author = authorParameter;
    JSONValue answer;
    bool fetched = false;
    try {
        answer = co_await request(getFileRequest(name), cancel);
        fetched = true;
    } catch (const platform::CancelledError&) {
    } catch (...) {
        if (alive) {
            report(std::current_exception());
        }
    }
    if (!alive) {
        throw platform::CancelledError();
    }
    if (!fetched) {
        co_return false;
    }
    const std::string* base64 = answer.stringMember("base64");
    if (!base64) {
        co_return false;
    }
    if (static_cast<std::int64_t>(base64->size()) > maxFetchBase64) {
        report(tooLarge(name));
        co_return false;
    }
    // Strict: padding required, no line breaks or other characters.
    const std::optional<std::vector<std::uint8_t>> bytes = text::decodeBase64(*base64);
    if (!bytes) {
        co_return false;
    }
    // The encoding's padding lets one length stand for up to three sizes.
    if (static_cast<std::int64_t>(bytes->size()) > maxFileBytes) {
        report(tooLarge(name));
        co_return false;
    }
    const std::string_view contents(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::optional<UndoToken> token;
    try {
        // The bytes replaced stay one undo away.
        std::error_code missing;
        if (std::filesystem::exists(
                std::filesystem::symlink_status(workspace_.filesURL() / name, missing))) {
            token = workspace_.snapshotFile(name);
        }
        workspace_.writeFile(name, contents);
    } catch (...) {
        report(std::current_exception());
        co_return false;
    }
    wrote_ = true;
    record(name, rev, digest(contents));
    if (token) {
        changes.push_back(SyncChange{SyncChange::Kind::changed, std::nullopt, name, token,
                                     SyncAuthor(&author), std::nullopt});
    }
    co_return true;
}

}  // namespace dorediz::agent
