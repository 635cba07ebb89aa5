#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

struct DeckText;

// A file attached to a chat message, already read into the form the model receives.
struct Attachment {
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Image {
        std::vector<std::uint8_t> bytes;
        std::string mediaType;
        friend bool operator==(const Image&, const Image&) = default;
    };
    struct Pdf {
        std::vector<std::uint8_t> bytes;
        friend bool operator==(const Pdf&, const Pdf&) = default;
    };
    // The readable text of a presentation file.
    struct Deck {
        std::string text;
        friend bool operator==(const Deck&, const Deck&) = default;
    };
    using Content = std::variant<Text, Image, Pdf, Deck>;

    // The most text of one attachment (or one file a tool reads) passed inline, in
    // user-perceived characters.
    static constexpr std::size_t inlineTextLimit = 60000;
    // Larger files are not read at all (they would not fit a request anyway).
    static constexpr std::uint64_t maxFileBytes = 268435456;

    std::string name;
    Content content;

    // Reads one workspace file (`url` is its path) by the kind its name gives. Nothing for a
    // kind the model cannot take, a file that is missing, unreadable or too large, text that
    // is not UTF-8 or a presentation that does not read; the caller attaches unread() then.
    static std::optional<Attachment> load(const FileEntry& entry, const std::filesystem::path& url);
    // The same for a file below `root`, opened once beneath it: a symbolic link at any level
    // below the root is not followed (the file reads as missing).
    static std::optional<Attachment> load(const FileEntry& entry, const std::filesystem::path& root,
                                          const std::filesystem::path& url);
    // A text attachment that tells the model the file was sent but not read.
    static Attachment unread(std::string_view name);
    // Unchanged up to inlineTextLimit characters; longer text is cut there and marked.
    static std::string capped(std::string_view text);

    static std::string deckHeader(std::string_view name);
    static std::string longDeckHeader(std::string_view name, std::int64_t slides,
                                      std::int64_t characters);
    // The whole text with the short header when it fits, else the long header and outline.
    static std::string deckText(const DeckText& text, std::string_view name);

    // The model-input parts: always exactly one.
    std::vector<JSONValue> parts() const;

    friend bool operator==(const Attachment&, const Attachment&) = default;
};

}  // namespace dorediz::agent
