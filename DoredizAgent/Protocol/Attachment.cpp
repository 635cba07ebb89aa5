/*
 * Loads a file as an attachment and renders it as a model input part. Both load overloads hand a
 * reader to loaded, which chooses by file kind, converts the bytes and answers nullopt on failure;
 * unread builds a text note for a file that couldn't be read. Text and decks are cut to
 * inlineTextLimit when loaded, so parts only has to wrap or encode what is held. A deck whose full
 * text exceeds the limit is represented by its outline, with a header saying how to get the rest.
 */
#include "DoredizAgent/Protocol/Attachment.h"

#include <exception>
#include <string>

#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/FileBytes.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {

namespace {

std::vector<std::uint8_t> byteVector(const std::string& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The view borrows the vector's memory without copying and is used only during this call.
std::string base64(const std::vector<std::uint8_t>& bytes) {
    return text::encodeBase64(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string fenced(std::string_view name, std::string_view body) {
    std::string out = "File ";
    out += name;
    out += ":\n```\n";
    out += body;
    out += "\n```";
    return out;
}

// The file's bytes, read by `read` (which throws on failure) only for a kind the model takes.
template <typename Read>
std::optional<Attachment> loaded(const FileEntry& entry, const Read& read) {
    // The kind comes from the entry's name alone, before a byte is read.
    const FileEntry::Kind kind(entry.name);
    // Covers the deck conversion as well as the read, so a damaged presentation gives nullopt just
    // like an unreadable file.
    try {
        switch (kind.kind()) {
            case FileEntry::Kind::Case::text: {
                const std::string bytes = read();
                // One invalid sequence rejects the whole file; nothing is replaced or repaired.
                if (!text::isValidUtf8(bytes)) {
                    return std::nullopt;
                }
                return Attachment{entry.name, Attachment::Text{Attachment::capped(bytes)}};
            }
            case FileEntry::Kind::Case::pdf:
                return Attachment{entry.name, Attachment::Pdf{byteVector(read())}};
            case FileEntry::Kind::Case::pptx: {
                // Read into memory, never mapped: a file truncated meanwhile must not fault.
                const DeckText deck = DeckText::read(read());
                return Attachment{entry.name,
                                  Attachment::Deck{Attachment::deckText(deck, entry.name)}};
            }
            case FileEntry::Kind::Case::image:
                return Attachment{entry.name, Attachment::Image{byteVector(read()), kind.mime()}};
            case FileEntry::Kind::Case::other:
                return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Attachment> Attachment::load(const FileEntry& entry,
                                           const std::filesystem::path& url) {
    // The lambda captures by reference, which works because loaded calls it before returning and
    // doesn't keep it.
    return loaded(entry, [&] { return readFileBytes(url, maxFileBytes); });
}

std::optional<Attachment> Attachment::load(const FileEntry& entry,
                                           const std::filesystem::path& root,
                                           const std::filesystem::path& url) {
    return loaded(entry, [&] { return readFileBytesBeneath(root, url, maxFileBytes); });
}

// The note is ordinary Text content, so parts sends it fenced under the file's name like a real
// text file.
Attachment Attachment::unread(std::string_view name) {
    if (FileEntry::extension(name) == "pptx") {
        return Attachment{std::string(name),
                          Text{"(a PowerPoint file that could not be read; ask for a PDF export)"}};
    }
    return Attachment{std::string(name), Text{"(a file that could not be read; ask the person to " +
                                              FileEntry::remedy(name) + ")"}};
}

// The limit counts characters, not bytes. The truncation note is added on top, so a cut result is
// longer than inlineTextLimit.
std::string Attachment::capped(std::string_view text) {
    const std::string_view head = text::prefixCharacters(text, inlineTextLimit);
    // head is a prefix of text, so equal byte sizes mean nothing was cut, and the full count is
    // needed only for longer texts.
    if (head.size() == text.size()) {
        return std::string(text);
    }
    const std::size_t total = text::characterCount(text);
    std::string out(head);
    out += "\n[…truncated: the first ";
    out += std::to_string(inlineTextLimit);
    out += " of ";
    out += std::to_string(total);
    out += " characters are shown]";
    return out;
}

std::string Attachment::deckHeader(std::string_view name) {
    std::string out = "# ";
    out += name;
    out +=
        ", converted by the app\nSlide text in reading order, tables, chart data, SmartArt text "
        "and speaker notes, then the theme. A picture on a slide shows as [image].\nOnly the "
        "text is here: each slide's look, pictures and diagrams are in ";
    out += name;
    out += ", and read_file on it with a slide number shows you that slide.";
    return out;
}

std::string Attachment::longDeckHeader(std::string_view name, std::int64_t slides,
                                       std::int64_t characters) {
    std::string out = "# ";
    out += name;
    out += ", converted by the app\nIts text runs to ";
    out += std::to_string(characters);
    out += " characters over ";
    out += std::to_string(slides);
    out +=
        " slides, too long to attach whole, so this is its outline: each slide's title and what "
        "it holds, then the theme.\nread_file on it with slides (\"12-20\") gives the text of "
        "those slides, speaker notes included; with a slide number as page, that slide's "
        "picture.";
    return out;
}

// Tries the full markdown first and falls back to the outline. The header and the unread note
// count towards the limit, so a deck whose markdown alone would just fit can still get the
// outline.
std::string Attachment::deckText(const DeckText& deck, std::string_view name) {
    const std::string markdown = deck.markdown();
    // What could not be read is said up front, where a cut text still has it.
    std::string unread = unreadNote(deck.unreadSlides());
    // The added line feed puts the note on its own line under the header; an empty note leaves no
    // gap.
    if (!unread.empty()) unread = "\n" + unread;
    std::string full = deckHeader(name) + unread + "\n\n" + markdown;
    if (text::prefixCharacters(full, inlineTextLimit).size() == full.size()) {
        return full;
    }
    // Counts the markdown without the header, since this number tells the model how long the
    // deck's own text is.
    const auto characters = static_cast<std::int64_t>(text::characterCount(markdown));
    // An outline can itself be too long, so it is capped too; header and note come first and so
    // are the last to be cut.
    return capped(longDeckHeader(name, static_cast<std::int64_t>(deck.slides.size()), characters) +
                  unread + "\n\n" + deck.outline());
}

std::vector<JSONValue> Attachment::parts() const {
    JSONValue::Object part;
    if (const auto* image = std::get_if<Image>(&content)) {
        part["type"] = "input_image";
        part["detail"] = "auto";
        // Base64 turns every 3 bytes into 4 characters, so an image of 3,000,000 bytes adds
        // 4,000,000 characters to the request.
        part["image_url"] = "data:" + image->mediaType + ";base64," + base64(image->bytes);
    } else if (const auto* pdf = std::get_if<Pdf>(&content)) {
        part["type"] = "input_file";
        part["filename"] = name;
        part["file_data"] = "data:application/pdf;base64," + base64(pdf->bytes);
    } else if (const auto* t = std::get_if<Text>(&content)) {
        part["type"] = "input_text";
        part["text"] = fenced(name, t->text);
    } else {
        part["type"] = "input_text";
        // The last branch assumes Deck is the only alternative left; another type added to the
        // variant would make std::get throw here.
        part["text"] = fenced(name, std::get<Deck>(content).text);
    }
    return {JSONValue(std::move(part))};
}

}  // namespace dorediz::agent
