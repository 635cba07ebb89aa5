/*
 * Appends JSON notes to the shared notes file within a per-process budget, and cleans diagnostic
 * text. AppendNote claims a slot from one atomic counter and then calls WriteNote, which
 * serialises the note, checks its size and appends it under a file lock. The claim has to come
 * first, since WriteNote does not look at the counter. SanitizeDiagnostic stands apart from both:
 * it decodes its input character by character and returns the cleaned text to its caller.
 */
#include "overlay-host/Records/OverlayNotes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

#include "overlay-host/Records/OverlayHostPaths.h"

namespace dorediz::overlay {

namespace {

std::atomic<int> notesClaimed{0};

// Decodes one UTF-8 sequence at `i`; false for malformed input.
bool decode(std::string_view text, std::size_t& i, char32_t& code, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
        code = byte;
        length = 1;
    } else if ((byte & 0xE0) == 0xC0) {
        code = byte & 0x1F;
        length = 2;
    } else if ((byte & 0xF0) == 0xE0) {
        code = byte & 0x0F;
        length = 3;
    } else if ((byte & 0xF8) == 0xF0) {
        code = byte & 0x07;
        length = 4;
    } else {
        return false;
    }
    if (i + length > text.size()) {
        return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        code = (code << 6) | (next & 0x3F);
    }
    // Indexed by length, so that overlong forms fail: C0 80 decodes to 0, below the 0x80 a
    // two-byte sequence must reach. Surrogates and codes above 0x10FFFF fail too.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return false;
    }
    return true;
}

bool isNewline(char32_t code) {
    return (code >= 0x0A && code <= 0x0D) || code == 0x85 || code == 0x2028 || code == 0x2029;
}

}  // namespace

int NotesWritten() {
    return notesClaimed.load();
}

namespace notes_detail {

bool ClaimNoteSlot() {
    int used = notesClaimed.load();
    while (used < noteBudget) {
        // A failed exchange reloads `used`, so the limit is checked again: of two threads that
        // both see 7, one takes the last slot and the other reads 8 and leaves.
        if (notesClaimed.compare_exchange_weak(used, used + 1)) {
            return true;
        }
    }
    return false;
}

void ReturnNoteSlot() {
    notesClaimed.fetch_sub(1);
}

void ResetNoteBudgetForTesting() {
    notesClaimed.store(0);
}

bool WriteNote(std::string_view channel, const nlohmann::json& note) {
    std::string line;
    try {
        line = note.dump();
    } catch (const nlohmann::json::exception&) {
        return false;  // invalid UTF-8 in a value
    }
    // Measured without the line feed, so a 2048-byte object still passes and takes 2049 bytes in
    // the file.
    if (line.size() > maxNoteBytes) {
        return false;
    }
    line.push_back('\n');
    const std::string path = NotesFilePath(channel);
    EnsureDirectory(path);
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool written = false;
    if (::flock(fd, LOCK_EX) == 0) {
        written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return written;
}

}  // namespace notes_detail

bool AppendNote(std::string_view channel, const nlohmann::json& note) {
    if (!notes_detail::ClaimNoteSlot()) {
        return false;
    }
    return notes_detail::WriteNote(channel, note);
}

std::optional<std::string> SanitizeDiagnostic(std::string_view value, std::size_t maximum) {
    if (value.empty() || value.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string cleaned;
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < value.size()) {
        char32_t code = 0;
        std::size_t length = 0;
        if (!decode(value, i, code, length)) {
            return std::nullopt;
        }
        std::string_view piece = value.substr(i, length);
        if (isNewline(code)) {
            // CR LF is one newline character.
            if (code == 0x0D && i + 1 < value.size() && value[i + 1] == '\n') {
                length = 2;
            }
            piece = " ";
        }
        const std::size_t pieceUnits = code >= 0x10000 ? 2 : 1;
        if (units + pieceUnits <= maximum) {
            cleaned.append(piece);
        }
        // Counts the whole input, kept or not. With maximum 3, "ab", an emoji and "c" give "ab":
        // the emoji would reach 4 and is left out, and the count stays past the limit, so "c"
        // cannot slip in behind it.
        units += pieceUnits;
        i += length;
    }
    return cleaned;
}

std::optional<std::string> SanitizeDiagnostic(const nlohmann::json& value, std::size_t maximum) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return SanitizeDiagnostic(std::string_view(value.get_ref<const std::string&>()), maximum);
}

}  // namespace dorediz::overlay
