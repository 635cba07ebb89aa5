// Content versions of the user's files, the "?v=" stamps on their addresses in card HTML, the
// next slide's picture list, and the page folder's copy of the files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Text/Sha256.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Beneath.h"
#include "platform/system/FileDescriptor.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

namespace {

// Every address search in this file looks for this text first. What follows it is compared with
// the file keys, and both boundary checks are made in the searched text itself.
constexpr std::string_view marker = "files/";
// O_NONBLOCK keeps the open from waiting when the name belongs to a pipe with no writer; stamp()
// then refuses whatever is not a regular file. O_NOCTTY keeps a terminal device from becoming the
// controlling terminal, and O_CLOEXEC keeps the descriptor out of programs started later.
constexpr int readFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr std::string_view unreservedURLCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

// The code point that ends just before `at`, and where it starts; nothing at the start.
std::optional<std::pair<char32_t, std::size_t>> previousCodePoint(std::string_view text,
                                                                  std::size_t at) {
    if (at == 0) {
        return std::nullopt;
    }
    std::size_t start = at - 1;
    // Steps back over continuation bytes (10xxxxxx), at most to four bytes before `at`, the
    // longest UTF-8 sequence. For "é" (C3 A9) with `at` 2, it starts at the A9 and moves to the
    // C3.
    while (start > 0 && at - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    std::size_t offset = start;
    auto cp = text::nextCodePoint(text, offset);
    // Decoding must end exactly at `at`. A sequence that is cut short or followed by surplus
    // continuation bytes fails this, and only the last byte is then taken as the previous
    // character.
    if (!cp || offset != at) {
        // A stray byte: it is no letter or number.
        return std::pair<char32_t, std::size_t>{U'\uFFFD', at - 1};
    }
    return std::pair<char32_t, std::size_t>{*cp, start};
}

// Characters that make a following "files/" the tail of a longer word. Letters and numbers outside
// ASCII count too, so "éfiles/" is refused just as "my-files/" is.
bool isWordLike(char32_t c) {
    return c == U'_' || c == U'-' || text::isLetter(c) || text::isNumber(c);
}

// Decided from the name alone; the content is not looked at.
bool isImageName(std::string_view name) {
    return FileEntry::Kind(name).kind() == FileEntry::Kind::Case::image;
}

// The entry that fits right after a "files/" ending at `keyStart`, if any.
const OverlayComposer::FileRewriteEntry* fitting(
    std::string_view text, std::size_t keyStart,
    const std::vector<OverlayComposer::FileRewriteEntry>& entries) {
    // `keyStart` is at most the text's length, so substr cannot throw. The shorter substr below is
    // clamped at the end of the text, where a longer key simply compares unequal.
    const std::string_view rest = text.substr(keyStart);
    // The first fit wins, so the entries must come longest key first. With files "photo" and
    // "photo 1.png", the address "files/photo 1.png" would otherwise match "photo", since the
    // space after it is a valid right boundary. The returned pointer is into `entries` and lives
    // only as long as they do.
    for (const auto& entry : entries) {
        if (rest.substr(0, entry.key.size()) == entry.key &&
            OverlayComposer::isValidRightBoundary(text, keyStart + entry.key.size())) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::string OverlayComposer::fileVersion(std::string_view bytes) {
    const auto digest = text::sha256(bytes);
    return text::hexLower(std::span(digest.data(), 6));
}

std::string OverlayComposer::hash(std::string_view textBytes) {
    // Unsigned arithmetic wraps modulo 2^32, which the result relies on. For "a": 5381 * 33 + 97 =
    // 177670, which is "3t3a" in base 36.
    std::uint32_t h = 5381;
    for (unsigned char b : textBytes) {
        h = h * 33u + b;
    }
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    // Digits come out lowest first and are reversed afterwards. The do loop gives "0" for a zero
    // hash instead of an empty string.
    do {
        out += digits[h % 36];
        h /= 36;
    } while (h != 0);
    std::reverse(out.begin(), out.end());
    return out;
}

OverlayComposer::FileVersions& OverlayComposer::fileVersions() {
    // Made on first use, with initialisation that is safe between threads, and shared by every
    // composer in the process. Entries are keyed by path, so a workspace file and its page copy
    // are remembered separately.
    static FileVersions shared;
    return shared;
}

std::optional<OverlayComposer::FileVersions::Stamp> OverlayComposer::FileVersions::stamp(int fd) {
    struct stat info {};
    // Examining the descriptor rather than the path ties the stamp to the file that will be read,
    // even if the name is pointed at another file meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return Stamp{
        static_cast<std::int64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::optional<std::string> OverlayComposer::FileVersions::version(const fs::path& file) {
    // O_NOFOLLOW refuses a link only in the last part of the path; the overload with a root covers
    // the folders below that root as well. Both hand over to the descriptor overload, so they
    // share one memory.
    const platform::FileDescriptor opened(::open(file.c_str(), readFlags | O_NOFOLLOW));
    return opened.valid() ? version(opened.get(), file) : std::nullopt;
}

std::optional<std::string> OverlayComposer::FileVersions::version(const fs::path& root,
                                                                  const fs::path& file) {
    std::error_code error;
    const platform::FileDescriptor opened = platform::Beneath::open(root, file, readFlags, error);
    return opened.valid() ? version(opened.get(), file) : std::nullopt;
}

std::optional<std::string> OverlayComposer::FileVersions::version(int fd, const fs::path& file) {
    // The stamp is taken before the bytes are read. If the file is changed during the read, the
    // older stamp is what gets remembered, and the next call sees a different one and hashes
    // again.
    const auto now = stamp(fd);
    if (!now) {
        return std::nullopt;
    }
    const std::string key = file.string();
    {
        // The lock ends with this block, before any reading. Two threads may therefore hash the
        // same file at once; that costs time but leaves the map intact.
        std::lock_guard hold(lock_);
        if (auto it = known_.find(key); it != known_.end() && it->second.stamp == *now) {
            return it->second.version;
        }
    }
    // The caller may already have read from this descriptor, and a version must cover the file
    // from its first byte. A descriptor that cannot seek gives no version.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    const auto bytes = platform::AtomicFile::readOpen(fd, Workspace::maxDocumentBytes);
    if (!bytes) {
        return std::nullopt;
    }
    std::string version = fileVersion(*bytes);
    const auto wallNanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now().time_since_epoch())
            .count();
    // A file modified at 10.0 s and hashed at 11.5 s is not remembered; at 12.0 s it is. A
    // modification time ahead of the clock gives a negative age, so such a file is hashed on each
    // call as well.
    if (wallNanos - now->modifiedNanos >= 2'000'000'000) {
        std::lock_guard hold(lock_);
        known_[key] = Known{*now, version};
    }
    return version;
}

// For "my pic#1.png" the result is "my%20pic#1.png" and "my%20pic%231.png". For "my pic.png" both
// forms are the same and only one is returned; a name of unreserved characters alone returns none.
std::vector<std::string> OverlayComposer::encodedFileNames(std::string_view name) {
    std::vector<std::string> out;
    std::string spaces;
    for (char c : name) {
        if (c == ' ') {
            spaces += "%20";
        } else {
            spaces += c;
        }
    }
    if (spaces != name) {
        out.push_back(spaces);
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string full;
    // Works byte by byte, so "é" becomes "%C3%A9". The unsigned type matters: a negative char
    // would index outside `hex`.
    for (unsigned char c : name) {
        if (unreservedURLCharacters.find(static_cast<char>(c)) != std::string_view::npos) {
            full += static_cast<char>(c);
        } else {
            full += '%';
            full += hex[c >> 4];
            full += hex[c & 0x0F];
        }
    }
    if (full != name && full != spaces) {
        out.push_back(full);
    }
    return out;
}

std::vector<OverlayComposer::FileRewriteEntry> OverlayComposer::fileRewriteEntries(
    const std::vector<std::string>& texts) const {
    // Pointers into `texts`, used only within this call. With no text holding the marker, the
    // workspace's files are not even listed.
    std::vector<const std::string*> kept;
    for (const std::string& t : texts) {
        if (t.find(marker) != std::string::npos) {
            kept.push_back(&t);
        }
    }
    if (kept.empty()) {
        return {};
    }
    struct Remembered {
        std::string name;
        std::vector<std::string> encoded;
        std::string version;
    };
    std::vector<Remembered> remembered;
    for (const FileEntry& file : workspace_.files()) {
        std::vector<std::string> encoded = encodedFileNames(file.name);
        std::vector<std::string> candidates{file.name};
        candidates.insert(candidates.end(), encoded.begin(), encoded.end());
        // A plain substring test that spares unmentioned files the hashing. It ignores boundaries,
        // so "files/ab.png" also lets in a file named "ab"; fitting() applies the boundaries
        // later.
        const bool referenced =
            std::any_of(candidates.begin(), candidates.end(), [&](const std::string& c) {
                const std::string address = std::string(marker) + c;
                return std::any_of(kept.begin(), kept.end(), [&](const std::string* t) {
                    return t->find(address) != std::string::npos;
                });
            });
        if (!referenced) {
            continue;
        }
        // A file whose version cannot be had gets no entry, so its addresses stay unstamped.
        if (auto version =
                fileVersions().version(workspace_.root(), workspace_.filesURL() / file.name)) {
            remembered.push_back({file.name, std::move(encoded), std::move(*version)});
        }
    }
    std::vector<FileRewriteEntry> entries;
    std::set<std::string> keys;
    // All real names are entered before any encoded form. If both "a b.png" and "a%20b.png" exist,
    // the key "a%20b.png" thus belongs to the file really called that, and the encoded form of the
    // other is dropped.
    for (const Remembered& r : remembered) {
        entries.push_back({r.name, r.name, r.version, isImageName(r.name)});
        keys.insert(r.name);
    }
    for (const Remembered& r : remembered) {
        for (const std::string& form : r.encoded) {
            if (keys.insert(form).second) {
                entries.push_back({r.name, form, r.version, isImageName(r.name)});
            }
        }
    }
    // Longest key first is what fitting() depends on. Byte order among equal lengths keeps
    // different keys in the same order however the workspace lists its files.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FileRewriteEntry& a, const FileRewriteEntry& b) {
                         if (a.key.size() != b.key.size()) {
                             return a.key.size() > b.key.size();
                         }
                         return a.key < b.key;
                     });
    return entries;
}

bool OverlayComposer::isValidLeftBoundary(std::string_view text, std::size_t at) {
    const auto before = previousCodePoint(text, at);
    if (!before) {
        return true;
    }
    // After a slash only a leading "./" is accepted. `"./files/` passes, while "img/files/",
    // "../files/" and "x./files/" are refused because they name some other folder.
    if (before->first == U'/') {
        const auto dot = previousCodePoint(text, before->second);
        if (!dot || dot->first != U'.') {
            return false;
        }
        const auto beforeDot = previousCodePoint(text, dot->second);
        if (!beforeDot) {
            return true;
        }
        const char32_t c = beforeDot->first;
        return !(isWordLike(c) || c == U'/' || c == U'.');
    }
    return !isWordLike(before->first);
}

bool OverlayComposer::isValidRightBoundary(std::string_view text, std::size_t at) {
    // The end of the text is a valid boundary; a position past it is not.
    if (at >= text.size()) {
        return at == text.size();
    }
    switch (text[at]) {
        case '"':
        case '\'':
        case '`':
        case ')':
        case '>':
        case '#':
        case ',':
        case ';':
        case '\\':
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            return true;
        // A "?" ends up here, so an address that already carries "?v=" is not stamped a second
        // time.
        default:
            return false;
    }
}

std::string OverlayComposer::bustFileURLs(std::string_view text,
                                          const std::vector<FileRewriteEntry>& entries) {
    if (entries.empty() || text.find(marker) == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    // A stamp is 15 bytes ("?v=" and 12 digits), so the spare 64 hold four of them before the
    // string may have to grow.
    out.reserve(text.size() + 64);
    std::size_t p = 0;
    while (true) {
        const std::size_t found = text.find(marker, p);
        if (found == std::string_view::npos) {
            out.append(text.substr(p));
            return out;
        }
        const std::size_t keyStart = found + marker.size();
        const FileRewriteEntry* entry =
            isValidLeftBoundary(text, found) ? fitting(text, keyStart, entries) : nullptr;
        // The address keeps the form it was written in: "files/my%20pic.png" becomes
        // "files/my%20pic.png?v=" and the version. Without a fit, only the marker is passed over,
        // so the search goes on right behind it and still advances.
        if (entry) {
            const std::size_t keyEnd = keyStart + entry->key.size();
            out.append(text.substr(p, keyEnd - p));
            out.append("?v=").append(entry->version);
            p = keyEnd;
        } else {
            out.append(text.substr(p, keyStart - p));
            p = keyStart;
        }
    }
}

std::vector<std::string> OverlayComposer::pictures(
    const std::vector<std::string>& ofCues, const std::vector<FileRewriteEntry>& entries) const {
    std::vector<std::string> out;
    if (ofCues.empty() || entries.empty()) {
        return out;
    }
    std::set<std::string> seen;
    for (const std::string& id : ofCues) {
        const auto html = workspace_.cueHTML(id);
        if (!html || html->find(marker) == std::string::npos) {
            continue;
        }
        const std::string_view text = *html;
        std::size_t p = 0;
        // The scan follows the same steps as bustFileURLs, and the address is built from the key
        // as written. It therefore equals, character for character, the one stamped into the card.
        for (std::size_t found; (found = text.find(marker, p)) != std::string_view::npos;) {
            const std::size_t keyStart = found + marker.size();
            const FileRewriteEntry* entry =
                isValidLeftBoundary(text, found) ? fitting(text, keyStart, entries) : nullptr;
            if (!entry) {
                p = keyStart;
                continue;
            }
            if (entry->isImage) {
                std::string address = std::string(marker) + entry->key + "?v=" + entry->version;
                // Duplicates are judged by the whole address, so one file written both plainly and
                // encoded is listed twice.
                if (seen.insert(address).second) {
                    out.push_back(std::move(address));
                }
            }
            p = keyStart + entry->key.size();
        }
    }
    return out;
}

bool OverlayComposer::mirrorFiles(const std::vector<FileRewriteEntry>& shown) const {
    // Only what the cards show: the page folder is in the small, memory-backed runtime
    // folder, and a file there is a file the page can show.
    const fs::path copies = filesURL();
    Workspace::createFolder(copies);
    std::set<std::string> names;
    std::uint64_t total = 0;
    for (const FileRewriteEntry& entry : shown) {
        // A file can have several entries, one for each form of its name; its size must count
        // once.
        if (names.insert(entry.name).second) {
            if (const auto info =
                    Workspace::entryStatus(workspace_.root(), workspace_.filesURL() / entry.name)) {
                total += static_cast<std::uint64_t>(info->st_size);
            }
        }
    }
    // Checked before anything is removed or written, so a refusal leaves the existing copies as
    // they were.
    if (total > mirrorLimit_) {
        throw std::runtime_error(fmt::format(
            "the files the cards show come to {} MB, more than the page folder takes ({} MB); "
            "show fewer or smaller files",
            (total + (1u << 20) - 1) >> 20, mirrorLimit_ >> 20));
    }
    bool changed = false;
    // Removal comes before copying, so outdated copies do not take up room beside the new ones.
    for (const std::string& name : Workspace::folderNames(copies)) {
        if (names.count(name) == 0) {
            std::error_code ignored;
            fs::remove_all(copies / name, ignored);
            changed = true;
        }
    }
    for (const std::string& name : names) {
        // Never a file behind a link: nothing from outside the workspace goes on the page.
        // Opened once beneath the root, so the bytes copied are those the version is of.
        if (!Workspace::isSafeFileName(name)) {
            continue;
        }
        const fs::path source = workspace_.filesURL() / name;
        std::error_code error;
        const platform::FileDescriptor opened =
            platform::Beneath::open(workspace_.root(), source, readFlags, error);
        if (!opened.valid()) {
            continue;
        }
        const fs::path copy = copies / name;
        const auto version = fileVersions().version(opened.get(), source);
        if (!version) {
            continue;
        }
        // Compares content, not times: a source saved again with the same bytes causes no write
        // and no reported change. A missing copy has no version, differs from the source's, and is
        // written.
        if (fileVersions().version(copy) == version) {
            continue;
        }
        // Hashing may have left the descriptor at the file's end, whereas a remembered version
        // leaves it untouched; rewinding covers both cases.
        if (::lseek(opened.get(), 0, SEEK_SET) != 0) {
            continue;
        }
        const auto bytes = platform::AtomicFile::readOpen(opened.get(), Workspace::maxDocumentBytes);
        if (!bytes) {
            continue;
        }
        Workspace::writeDocument(copy, *bytes);
        changed = true;
    }
    return changed;
}

}  // namespace dorediz::agent
