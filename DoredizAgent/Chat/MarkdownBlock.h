#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::agent {

// One block of an agent reply as the conversation view lays it out, one below the other.
// The replies are light Markdown, split line by line; inline formatting stays in the text.
// Compared by kind and payload.
struct MarkdownBlock {
    enum class Kind {
        paragraph,  // text: the paragraph's lines joined with single spaces
        heading,    // text: the heading without its marks
        bullets,    // items: one per bulleted item
        numbered,   // items: one per numbered item, without the numbers
        code,       // text: the lines between the fences joined with line feeds
    };

    Kind kind = Kind::paragraph;
    std::string text;                // paragraph, heading, code
    std::vector<std::string> items;  // bullets, numbered

    static MarkdownBlock paragraph(std::string text) {
        return {Kind::paragraph, std::move(text), {}};
    }
    static MarkdownBlock heading(std::string text) { return {Kind::heading, std::move(text), {}}; }
    static MarkdownBlock bullets(std::vector<std::string> items) {
        return {Kind::bullets, {}, std::move(items)};
    }
    static MarkdownBlock numbered(std::vector<std::string> items) {
        return {Kind::numbered, {}, std::move(items)};
    }
    static MarkdownBlock code(std::string text) { return {Kind::code, std::move(text), {}}; }

    // The blocks of `text`, in order. Pure; linear in the text's size.
    static std::vector<MarkdownBlock> parse(std::string_view text);

    friend bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;

  private:
    // "1. item", "12) item" (one to three number characters, then "." or ")", then a space):
    // the item, trimmed.
    static std::optional<std::string_view> numberedItem(std::string_view trimmedLine);
    // "# Title" to "###### Title" (then a space): the heading, trimmed.
    static std::optional<std::string_view> headingText(std::string_view trimmedLine);
};

}  // namespace dorediz::agent
