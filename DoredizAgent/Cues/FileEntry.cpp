/*
 * Judges a file by the extension of its name and words the answer for a file that cannot be read.
 * extension() is the step the rest starts from: Kind maps its result to a case, extensionLabel to
 * a short label and remedy to a piece of advice. refusal puts two of these together, asking Kind
 * first and adding the remedy only for the "other" case.
 */
#include "DoredizAgent/Cues/FileEntry.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

template <std::size_t N>
bool among(const std::string& ext, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

constexpr std::array<std::string_view, 12> textExtensions{
    "md", "txt", "csv", "tsv", "json", "html", "css", "js", "yaml", "yml", "xml", "svg"};

}  // namespace

std::string FileEntry::extension(std::string_view fileName) {
    std::string_view name = fileName;
    // Trailing slashes go first, so that "docs/Report.PDF/" is cut to "Report.PDF" and ends as
    // "pdf" rather than as an empty name.
    while (!name.empty() && name.back() == '/') {
        name.remove_suffix(1);
    }
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    // The path rules: ".bashrc" and ".." have no extension; "a." has an empty one.
    const std::filesystem::path last{std::string(name)};
    std::string ext = last.extension().string();
    // The path's extension still carries its dot: ".pdf" becomes "pdf", and the lone "." of "a."
    // becomes empty.
    if (!ext.empty()) {
        ext.erase(0, 1);
    }
    return text::lowercased(ext);
}

// An extension that matches nothing keeps the initial "other". The picture branches replace the
// whole object, so the case and its MIME type are set together.
FileEntry::Kind::Kind(std::string_view fileName) : case_(Case::other) {
    const std::string ext = extension(fileName);
    if (among(ext, textExtensions)) {
        case_ = Case::text;
    } else if (ext == "png") {
        *this = image("image/png");
    } else if (ext == "jpg" || ext == "jpeg") {
        *this = image("image/jpeg");
    } else if (ext == "gif") {
        *this = image("image/gif");
    } else if (ext == "webp") {
        *this = image("image/webp");
    } else if (ext == "pdf") {
        case_ = Case::pdf;
    } else if (ext == "pptx") {
        case_ = Case::pptx;
    }
}

std::string FileEntry::extensionLabel(std::string_view fileName) {
    const std::string ext = extension(fileName);
    if (ext.empty()) {
        return "none";
    }
    // "mp4" is reported as it is, while "backup2024" has 10 characters and becomes "other".
    const bool plain =
        ext.size() <= 8 && std::all_of(ext.begin(), ext.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        });
    return plain ? ext : "other";
}

std::string FileEntry::remedy(std::string_view fileName) {
    const std::string ext = extension(fileName);
    static constexpr std::array<std::string_view, 5> documents{"doc", "docx", "rtf", "odt",
                                                               "pages"};
    static constexpr std::array<std::string_view, 4> sheets{"xls", "xlsx", "ods", "numbers"};
    static constexpr std::array<std::string_view, 3> slides{"ppt", "odp", "key"};
    if (among(ext, documents)) {
        return "save it as a PDF and attach that";
    }
    if (among(ext, sheets)) {
        return "export the sheet as CSV and attach that";
    }
    if (among(ext, slides)) {
        return "export it as a PDF or .pptx and attach that";
    }
    return "attach a PDF, an image, a .pptx or a text file instead";
}

std::optional<std::string> FileEntry::refusal(std::string_view fileName) {
    if (Kind(fileName).kind() != Kind::Case::other) {
        return std::nullopt;
    }
    return "dorediz can't read " + std::string(fileName) + " yet: " + remedy(fileName) + ".";
}

}  // namespace dorediz::agent
