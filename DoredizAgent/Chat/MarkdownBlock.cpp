/*
 * Turns reply text into a flat list of blocks in one pass over its lines. The parser gathers
 * paragraph lines, list items or code lines in buffers and flushes a buffer when a line of another
 * sort, a blank line or the end of the text closes it. At most one buffer holds content at a time,
 * so blocks come out in source order. The line helpers expect trimmed input and return nothing
 * when a line is not theirs, which lets the parser try them in turn.
 */
#include "DoredizAgent/Chat/MarkdownBlock.h"

#include <algorithm>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

namespace {

constexpr std::string_view fence = "```";

// Without spaces and tabs at both ends (other white space stays).
std::string_view trimSpaces(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::string joined(const std::vector<std::string_view>& lines, char separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += lines[i];
    }
    return out;
}

}  // namespace

std::optional<std::string_view> MarkdownBlock::numberedItem(std::string_view line) {
    std::size_t at = 0;
    int digits = 0;
    while (at < line.size()) {
        std::size_t next = at;
        const auto cp = text::nextCodePoint(line, next);
        // Digits are counted as code points while the position moves in bytes, since a number
        // character may take several bytes.
        if (!cp || !text::isNumber(*cp)) {
            break;
        }
        at = next;
        ++digits;
    }
    // Room is needed for the mark and the space. For "12) item" the position is 2 and the item
    // starts at byte 4; a bare "1." is refused and ends up as paragraph text.
    if (digits < 1 || digits > 3 || at + 2 > line.size()) {
        return std::nullopt;
    }
    if ((line[at] != '.' && line[at] != ')') || line[at + 1] != ' ') {
        return std::nullopt;
    }
    return trimSpaces(line.substr(at + 2));
}

std::optional<std::string_view> MarkdownBlock::headingText(std::string_view line) {
    std::size_t marks = 0;
    while (marks < line.size() && line[marks] == '#') {
        ++marks;
    }
    // The space is required, so "#tag" is no heading, and neither are seven marks.
    if (marks < 1 || marks > 6 || marks >= line.size() || line[marks] != ' ') {
        return std::nullopt;
    }
    return trimSpaces(line.substr(marks + 1));
}

std::vector<MarkdownBlock> MarkdownBlock::parse(std::string_view text) {
    std::string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        normalized += text[i];
    }
    // Paragraph and code lines are views into this buffer, so it must not change or go away before
    // they are joined.
    const std::string_view all = normalized;

    std::vector<MarkdownBlock> out;
    std::vector<std::string_view> paragraph;
    std::vector<std::string> bulletItems;
    std::vector<std::string> numberedItems;
    // Engaged while inside a fence, even with no lines yet, so an empty code block is still
    // emitted.
    std::optional<std::vector<std::string_view>> codeLines;

    auto emitParagraph = [&] {
        if (!paragraph.empty()) {
            out.push_back(MarkdownBlock::paragraph(joined(paragraph, ' ')));
            paragraph.clear();
        }
    };
    auto emitLists = [&] {
        if (!bulletItems.empty()) {
            out.push_back(MarkdownBlock::bullets(std::move(bulletItems)));
            // A moved-from vector has unspecified contents; clearing makes it surely empty for the
            // next list.
            bulletItems.clear();
        }
        if (!numberedItems.empty()) {
            out.push_back(MarkdownBlock::numbered(std::move(numberedItems)));
            numberedItems.clear();
        }
    };

    std::size_t start = 0;
    for (;;) {
        // Without a further line feed the end becomes the text's size, which also ends the loop
        // below.
        const std::size_t end = std::min(all.find('\n', start), all.size());
        const std::string_view line = all.substr(start, end - start);
        const std::string_view t = trimSpaces(line);

        if (codeLines) {
            if (startsWith(t, fence)) {
                out.push_back(MarkdownBlock::code(joined(*codeLines, '\n')));
                codeLines.reset();
            } else {
                // The untrimmed line is kept, so code indentation survives.
                codeLines->push_back(line);
            }
        } else if (startsWith(t, fence)) {
            // Whatever follows the opening backticks on this line, such as a language name, is
            // dropped.
            emitParagraph();
            emitLists();
            codeLines.emplace();
        } else if (t.empty()) {
            emitParagraph();
            emitLists();
        } else if (startsWith(t, "- ") || startsWith(t, "* ") || startsWith(t, "\xE2\x80\xA2 ")) {
            // The bullet character takes three bytes in UTF-8, so with its space the mark is 4
            // bytes long.
            const std::size_t mark = t[0] == '-' || t[0] == '*' ? 2 : 4;
            emitParagraph();
            // A change of list kind closes the other list, so the two item buffers are never both
            // filled.
            if (!numberedItems.empty()) {
                emitLists();
            }
            bulletItems.emplace_back(trimSpaces(t.substr(mark)));
        } else if (const auto item = numberedItem(t)) {
            emitParagraph();
            if (!bulletItems.empty()) {
                emitLists();
            }
            numberedItems.emplace_back(*item);
        } else if (const auto heading = headingText(t)) {
            emitParagraph();
            emitLists();
            // A heading is complete on its own line and needs no buffer.
            out.push_back(MarkdownBlock::heading(std::string(*heading)));
        } else if (!bulletItems.empty() && startsWith(line, "  ")) {
            bulletItems.back() += ' ';
            bulletItems.back() += t;
        } else if (!numberedItems.empty() && startsWith(line, "  ")) {
            numberedItems.back() += ' ';
            numberedItems.back() += t;
        } else {
            emitLists();
            paragraph.push_back(t);
        }

        if (end == all.size()) {
            break;
        }
        start = end + 1;
    }

    // A fence left open at the end of the text still yields its code.
    if (codeLines) {
        out.push_back(MarkdownBlock::code(joined(*codeLines, '\n')));
    }
    emitParagraph();
    emitLists();
    return out;
}

}  // namespace dorediz::agent
