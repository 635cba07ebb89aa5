#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace dorediz::agent {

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

    std::string name;
    Content content;

    friend bool operator==(const Attachment&, const Attachment&) = default;
};

}  // namespace dorediz::agent
