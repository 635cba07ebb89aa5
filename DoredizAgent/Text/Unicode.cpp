#include "DoredizAgent/Text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::text {

namespace {

// Byte offsets of every character boundary in `text`, starting with 0 and ending with size.
// The break iterator runs on a UTF-8 UText, so its indices are byte offsets.
std::vector<std::size_t> boundaries(std::string_view text, std::size_t limit = SIZE_MAX) {
    std::vector<std::size_t> out{0};
    if (text.empty()) {
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    // Making an iterator costs far more than most texts it is asked about (a deck counts
    // the characters of every run), so each thread keeps one and gives it each new text.
    thread_local UErrorCode made = U_ZERO_ERROR;
    thread_local const std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), made));
    if (U_FAILURE(made)) {
        status = made;
    }
    if (U_FAILURE(status) || !it) {
        utext_close(ut);
        // Without ICU data, code points are the best approximation.
        for (std::size_t i = 0; i < text.size() && out.size() <= limit;) {
            nextCodePoint(text, i);
            out.push_back(i);
        }
        return out;
    }
    it->setText(ut, status);
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE && out.size() <= limit;
         b = it->next()) {
        out.push_back(static_cast<std::size_t>(b));
    }
    utext_close(ut);
    return out;
}

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string normalize(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = instance(status);
    if (U_FAILURE(status)) {
        return repairUtf8(text);
    }
    icu::UnicodeString result = n->normalize(toUnicode(text), status);
    if (U_FAILURE(status)) {
        return repairUtf8(text);
    }
    return toUtf8(result);
}

bool isSpaceOrBreak(char32_t cp) {
    return isWhitespace(cp);
}

}  // namespace

std::size_t characterCount(std::string_view text) {
    return boundaries(text).size() - 1;
}

std::vector<std::string_view> characters(std::string_view text) {
    const auto b = boundaries(text);
    std::vector<std::string_view> out;
    out.reserve(b.size() - 1);
    for (std::size_t i = 1; i < b.size(); ++i) {
        out.push_back(text.substr(b[i - 1], b[i] - b[i - 1]));
    }
    return out;
}

std::string_view prefixCharacters(std::string_view text, std::size_t count) {
    if (count >= text.size()) {
        // A character is at least one byte, so the whole text fits.
        return text;
    }
    const auto b = boundaries(text, count);
    return text.substr(0, b.size() > count ? b[count] : b.back());
}

bool isLetter(char32_t cp) {
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_L_MASK) != 0;
}

bool isNumber(char32_t cp) {
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0;
}

bool isWhitespace(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool isNewline(char32_t cp) {
    return cp == 0x0A || cp == 0x0B || cp == 0x0C || cp == 0x0D || cp == 0x85 || cp == 0x2028 ||
           cp == 0x2029;
}

std::string lowercased(std::string_view text) {
    return toUtf8(toUnicode(text).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text) {
    return toUtf8(toUnicode(text).toUpper(icu::Locale::getRoot()));
}

std::string caseFolded(std::string_view text) {
    return toUtf8(toUnicode(text).foldCase());
}

std::string nfkc(std::string_view text) {
    return normalize(text, &icu::Normalizer2::getNFKCInstance);
}

std::string nfc(std::string_view text) {
    return normalize(text, &icu::Normalizer2::getNFCInstance);
}

std::string_view trimmedEnd(std::string_view text) {
    // Walk forward remembering where the last non-space code point ended; text is short
    // enough in practice that a forward scan is simpler than decoding backwards.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto cp = nextCodePoint(text, i);
        if (!cp || !isSpaceOrBreak(*cp)) {
            keep = i;
        }
    }
    return text.substr(0, keep);
}

std::string_view trimmed(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t before = i;
        auto cp = nextCodePoint(text, i);
        if (!cp || !isSpaceOrBreak(*cp)) {
            start = before;
            break;
        }
        start = i;
    }
    return trimmedEnd(text.substr(start));
}

std::string_view emailName(std::string_view email) {
    while (!email.empty()) {
        const std::size_t at = email.find('@');
        const std::string_view piece = email.substr(0, at);
        if (!piece.empty()) {
            return piece;
        }
        if (at == std::string_view::npos) {
            break;
        }
        email.remove_prefix(at + 1);
    }
    return {};
}

}  // namespace dorediz::text
