// The look: "style.md" names one of five base looks on its base line, "theme.css" holds the
// brand (accent, body font, display font) in one ":root" block.

#include <unicode/uchar.h>

#include <algorithm>

#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

namespace {

using text::Regex;

// Like the accessors below, this compiles its pattern on the first call and keeps it for later
// ones; the language makes that first call safe across threads.
const Regex& commentRegex() {
    static const Regex r(Workspace::commentPattern);
    return r;
}
const Regex& rootBlockRegex() {
    static const Regex r(Workspace::rootBlockPattern);
    return r;
}
const Regex& declarationRegex() {
    static const Regex r(Workspace::declarationPattern);
    return r;
}
const Regex& hexRegex() {
    static const Regex r(Workspace::hexPattern);
    return r;
}
// The one pattern here matched without regard to case.
const Regex& colorCallRegex() {
    static const Regex r(Workspace::colorCallPattern, Regex::caseInsensitive);
    return r;
}
const Regex& fontListRegex() {
    static const Regex r(Workspace::fontListPattern);
    return r;
}

// Tab and the Unicode space separators.
bool isSpaceOrTab(char32_t cp) {
    // The category takes in the no-break space U+00A0 but not line feed or carriage return, so
    // trimming never crosses a line break.
    return cp == '\t' || u_charType(static_cast<UChar32>(cp)) == U_SPACE_SEPARATOR;
}

// Removes whole code points from both ends and stops at bytes that do not decode. The result is a
// view into the caller's text and must not outlive it.
std::string_view trimSpacesAndTabs(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const auto cp = text::nextCodePoint(text, next);
        if (!cp || !isSpaceOrTab(*cp)) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last code point.
        std::size_t lead = end - 1;
        // UTF-8 continuation bytes have 10 as their top bits. For U+00A0, stored as C2 A0, the
        // step goes from A0 back to C2.
        while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
            --lead;
        }
        std::size_t at = lead;
        const auto cp = text::nextCodePoint(text, at);
        // The decoded code point has to finish exactly at `end`; otherwise the tail holds stray
        // bytes, and these are kept.
        if (!cp || at != end || !isSpaceOrTab(*cp)) {
            break;
        }
        end = lead;
    }
    return text.substr(begin, end - begin);
}

// Lines end at "\n"; "\r\n" ends one too (the "\r" is not part of the line); a lone "\r"
// does not.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Only a line that "\n" ended loses its "\r"; on an unterminated last line it stays.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Empty lines count too: "a\n" gives "a" and "", and an empty text gives one empty line.
        // This keeps the indexes from baseLine in step with styleLines.
        out.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

bool isBrandToken(std::string_view name) {
    return std::find(Workspace::brandTokens.begin(), Workspace::brandTokens.end(), name) !=
           Workspace::brandTokens.end();
}

// A space takes the comment's place so the text on its two sides does not run together.
std::string withoutComments(std::string_view css) {
    return commentRegex().replaceAll(css, " ");
}

// Builds the error and leaves the throw to the caller. For "body { color: red }" the excerpt and
// the word are both "body"; for "@import url(x);" the excerpt is "@import url(x)" and the word
// "@import".
WorkspaceError outside(std::string_view stretch) {
    const std::string_view trimmed = text::trimmed(stretch);
    std::string_view head = trimmed.substr(0, trimmed.find_first_of("{;"));
    head = trimSpacesAndTabs(head);
    // A stretch that opens with "{" or ";" has nothing before it, so the whole stretch is quoted.
    if (head.empty()) {
        head = trimmed;
    }
    // Cut by characters, not bytes, so a multi-byte character is not split in the message.
    const std::string excerpt(text::prefixCharacters(head, 60));
    std::string word;
    // Finds the first piece between spaces that is not empty.
    for (std::size_t i = 0; i < excerpt.size();) {
        const std::size_t space = excerpt.find(' ', i);
        const std::string_view piece(excerpt.data() + i,
                                     (space == std::string::npos ? excerpt.size() : space) - i);
        if (!piece.empty()) {
            word = std::string(piece);
            break;
        }
        if (space == std::string::npos) {
            break;
        }
        i = space + 1;
    }
    if (word.empty()) {
        word = excerpt;
    }
    return WorkspaceError::badThemeToken(word,
                                         "`" + excerpt + "` is outside the one `:root { }` block.");
}

}  // namespace

// ---- Reading and writing the files

std::string Workspace::styleMD() const {
    return readText(root_, styleURL()).value_or(std::string(defaultStyleMD));
}

std::string Workspace::themeCSS() const {
    return readText(root_, themeURL()).value_or(std::string());
}

// Falls back to "glass" both when there is no base line and when it names an unknown look.
std::string Workspace::styleBase() const {
    return styleBase(styleMD()).value_or("glass");
}

// Both texts are checked before either file is written, so a refused theme leaves the old style in
// place too. brandDeclarations is called only for what it throws.
void Workspace::writeStyle(std::string_view markdown, std::string_view css) const {
    validateStyleMD(markdown);
    brandDeclarations(css);
    writeDocument(root_, styleURL(), markdown);
    writeDocument(root_, themeURL(), css);
}

void Workspace::writeStyleMD(std::string_view markdown) const {
    validateStyleMD(markdown);
    writeDocument(root_, styleURL(), markdown);
}

// ---- style.md

std::vector<std::string_view> Workspace::styleLines(std::string_view markdown) {
    return lines(markdown);
}

// Gives the index of the first base line and the untrimmed text after its colon; later base lines
// are ignored. "  Base: Glass" on the first line gives 0 and " Glass".
std::optional<std::pair<std::size_t, std::string>> Workspace::baseLine(std::string_view markdown) {
    const auto all = lines(markdown);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string_view trimmed = trimSpacesAndTabs(all[i]);
        if (text::lowercased(trimmed).rfind("base:", 0) != 0) {
            continue;
        }
        // Skip the five characters that read "base:" in any case.
        const std::string_view head = text::prefixCharacters(trimmed, 5);
        return std::make_pair(i, std::string(trimmed.substr(head.size())));
    }
    return std::nullopt;
}

// Trims and lowercases the name, swaps an alias for its target once, then accepts it only if it is
// in `styleBases`. An alias target therefore has to be listed there itself.
std::optional<std::string> Workspace::normalizedBase(std::string_view name) {
    std::string base = text::lowercased(trimSpacesAndTabs(name));
    for (const auto& [alias, target] : styleBaseAliases) {
        if (base == alias) {
            base = std::string(target);
            break;
        }
    }
    if (std::find(styleBases.begin(), styleBases.end(), base) == styleBases.end()) {
        return std::nullopt;
    }
    return base;
}

std::optional<std::string> Workspace::styleBase(std::string_view markdown) {
    auto line = baseLine(markdown);
    return line ? normalizedBase(line->second) : std::nullopt;
}

// A text without a base line passes, since styleBase then uses the default; a base line with an
// unknown name does not.
void Workspace::validateStyleMD(std::string_view markdown) {
    if (static_cast<std::int64_t>(markdown.size()) > maxStyleBytes) {
        throw WorkspaceError::styleTooLarge(static_cast<std::int64_t>(markdown.size()));
    }
    // NUL is valid UTF-8, so it needs a test of its own.
    if (markdown.find('\0') != std::string_view::npos || !text::isValidUtf8(markdown)) {
        throw WorkspaceError::styleNotText();
    }
    // The line is fetched here because styleBase returns nothing both for a missing line and for a
    // bad name.
    auto line = baseLine(markdown);
    if (line && !normalizedBase(line->second)) {
        throw WorkspaceError::badStyleBase(std::string(trimSpacesAndTabs(line->second)));
    }
}

// ---- theme.css

bool Workspace::isBrandValue(std::string_view raw, std::string_view token) {
    // Tests a value for one token: the accent takes a hex colour or a colour call, and any other
    // token is held to the font list pattern. Callers pass only brand tokens.
    const std::string_view value = text::trimmed(raw);
    if (value.empty()) {
        return false;
    }
    if (token == "--brand-accent") {
        if (hexRegex().contains(value)) {
            return true;
        }
        const auto call = colorCallRegex().firstMatch(value);
        if (!call) {
            return false;
        }
        // Lowercased so that "VAR(" and "URL(" are caught as well, at any depth inside the call.
        const std::string inner = text::lowercased(call->group(value, 2).value_or(""));
        if (inner.find("var(") != std::string::npos || inner.find("url(") != std::string::npos) {
            return false;
        }
        // Parentheses must balance and never close before they open. "a)(b" would end at 0, but
        // its first ")" takes the depth to -1 and is refused; "(a" ends at 1 and fails at the
        // return.
        int depth = 0;
        for (char c : inner) {
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (depth < 0) {
                return false;
            }
        }
        return depth == 0;
    }
    return fontListRegex().contains(value);
}

// The strict reader behind writeStyle, validateThemeCSS and brand. It throws at the first thing it
// does not accept, and otherwise returns name and value pairs in the order written. Blank CSS, or
// CSS of comments alone, gives an empty list.
std::vector<std::pair<std::string, std::string>> Workspace::brandDeclarations(
    std::string_view css) {
    // The views below point into this string, so it has to live until the end of the method.
    const std::string plain = withoutComments(css);
    const std::string_view trimmed = text::trimmed(plain);
    std::vector<std::pair<std::string, std::string>> out;
    if (trimmed.empty()) {
        return out;
    }
    const auto block = rootBlockRegex().firstMatch(trimmed);
    if (!block) {
        throw outside(trimmed);
    }
    // Anything after the block is refused, a second ":root" block included.
    const std::string_view rest = text::trimmed(trimmed.substr(block->end));
    if (!rest.empty()) {
        throw outside(rest);
    }
    const std::string_view body = block->group(trimmed, 1).value_or("");
    std::size_t start = 0;
    while (start <= body.size()) {
        // Taking the body's size when no ";" is left lets the last declaration go without one. For
        // "a:1", `end` is 3 and `start` becomes 4, past the size of 3, which ends the loop.
        const std::size_t end = std::min(body.find(';', start), body.size());
        const std::string_view piece = text::trimmed(body.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) {
            continue;
        }
        // Only the first colon splits; later ones stay in the value.
        const std::size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
            throw WorkspaceError::badThemeToken(
                std::string(piece), "`" + std::string(piece) + "` is not a declaration.");
        }
        const std::string name(trimSpacesAndTabs(piece.substr(0, colon)));
        const std::string value(text::trimmed(piece.substr(colon + 1)));
        if (!isBrandToken(name)) {
            throw WorkspaceError::badThemeToken(name, "`" + name + "` is not one of them.");
        }
        // A repeated name is refused even when both values are the same.
        const bool twice =
            std::any_of(out.begin(), out.end(), [&](const auto& d) { return d.first == name; });
        if (twice) {
            throw WorkspaceError::badThemeToken(name, "`" + name + "` is set twice.");
        }
        if (!isBrandValue(value, name)) {
            throw WorkspaceError::badThemeToken(
                name, "`" + name + ": " + value + "` is not a value it takes.");
        }
        out.emplace_back(name, value);
    }
    return out;
}

void Workspace::validateThemeCSS(std::string_view css) {
    brandDeclarations(css);
}

// The forgiving reader: one bad declaration empties the whole map, so a caller gets the full brand
// or none.
std::map<std::string, std::string> Workspace::brand(std::string_view css) {
    std::map<std::string, std::string> out;
    try {
        for (auto& [name, value] : brandDeclarations(css)) {
            out.emplace(std::move(name), std::move(value));
        }
    } catch (const WorkspaceError&) {
        out.clear();
    }
    return out;
}

// Rebuilds a theme from the declarations found in any CSS, wherever they stand. Where
// brandDeclarations would throw, this drops what does not fit.
std::string Workspace::migratedTheme(std::string_view css) {
    const std::string plain = withoutComments(css);
    std::map<std::string, std::string> declared;
    for (const auto& m : declarationRegex().allMatches(plain)) {
        // Assignment lets a later declaration of the same name replace an earlier one.
        declared[std::string(m.group(plain, 1).value_or(""))] =
            std::string(text::trimmed(m.group(plain, 2).value_or("")));
    }
    // The value declared for `name` when it is acceptable for `token`.
    auto passing = [&](const char* name, const char* token) -> std::optional<std::string> {
        auto it = declared.find(name);
        if (it == declared.end() || !isBrandValue(it->second, token)) {
            return std::nullopt;
        }
        return it->second;
    };
    // The brand name is tried first; the older name counts only when the first is missing or its
    // value is not acceptable. The two fonts follow the same order.
    std::optional<std::string> accent = passing("--brand-accent", "--brand-accent");
    if (!accent) {
        accent = passing("--accent", "--brand-accent");
    }
    std::optional<std::string> font = passing("--brand-font", "--brand-font");
    if (!font) {
        font = passing("--font", "--brand-font");
    }
    std::optional<std::string> display = passing("--brand-font-display", "--brand-font-display");
    if (!display) {
        display = passing("--font-display", "--brand-font-display");
        // An old display font that only repeats the body font is no brand of its own.
        auto oldFont = declared.find("--font");
        // The old body font is compared as declared, even if it was not acceptable itself. With
        // "--font: Georgia" and "--font-display: Georgia" only "--brand-font" is written. A
        // display font given under its brand name skips this test.
        const std::optional<std::string> comparison =
            oldFont != declared.end() ? std::optional<std::string>(oldFont->second) : font;
        if (display && comparison && *display == *comparison) {
            display.reset();
        }
    }
    std::vector<std::string> entries;
    // The order has to match `brandTokens`, because the loop pairs the two by index; a new token
    // needs its value added here at the same position.
    const std::optional<std::string>* values[] = {&accent, &font, &display};
    for (std::size_t i = 0; i < brandTokens.size(); ++i) {
        if (*values[i]) {
            entries.push_back("  " + std::string(brandTokens[i]) + ": " + **values[i] + ";");
        }
    }
    // Nothing usable gives an empty text, not an empty block.
    if (entries.empty()) {
        return {};
    }
    std::string out = ":root {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out += entries[i];
        // Newlines go between entries only; the closing text brings the one after the last.
        out += i + 1 < entries.size() ? "\n" : "";
    }
    out += "\n}\n";
    return out;
}

}  // namespace dorediz::agent
