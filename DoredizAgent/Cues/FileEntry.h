#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::agent {

// One user file in the workspace's "files" folder, and what the agent can do with a file
// judged by its name's extension alone (contents are never inspected here).
struct FileEntry {
    // The kind of a file name: a picture (with its MIME type), text, PDF, PowerPoint, other.
    class Kind {
      public:
        enum class Case { image, text, pdf, pptx, other };

        explicit Kind(std::string_view fileName);
        static Kind image(std::string mime) { return Kind(Case::image, std::move(mime)); }
        static Kind text() { return Kind(Case::text, {}); }
        static Kind pdf() { return Kind(Case::pdf, {}); }
        static Kind pptx() { return Kind(Case::pptx, {}); }
        static Kind other() { return Kind(Case::other, {}); }

        Case kind() const { return case_; }
        // The MIME type of a picture; empty for every other case.
        const std::string& mime() const { return mime_; }

        friend bool operator==(const Kind&, const Kind&) = default;

      private:
        Kind(Case c, std::string mime) : case_(c), mime_(std::move(mime)) {}
        Case case_;
        std::string mime_;
    };

    std::string name;  // inside "files", no folder part
    std::int64_t size = 0;

    Kind kind() const { return Kind(name); }

    // The lower-cased extension of the last path component ("a.tar.gz" gives "gz"; a name
    // without one, or a hidden name such as ".bashrc", gives "").
    static std::string extension(std::string_view fileName);
    // A label of the extension that is safe to report: "none", the extension itself when it
    // is at most 8 ASCII letters and digits, else "other".
    static std::string extensionLabel(std::string_view fileName);
    // What the user is told when an attached file cannot be read; nothing when it can.
    static std::optional<std::string> refusal(std::string_view fileName);
    // The advice part of that message.
    static std::string remedy(std::string_view fileName);

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

}  // namespace dorediz::agent
