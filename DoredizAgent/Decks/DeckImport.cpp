/*
 * Decides whether a new deck may take an id and name, and reads the naming scheme that links
 * imported slides to their cues. An original picture is recognised by its record's source text,
 * which origin() parses into page and file. rebuiltPrefix() turns the original's id into the
 * prefix shared by the cues rebuilt from it.
 */
#include "DoredizAgent/Decks/DeckImport.h"

#include <charconv>
#include <vector>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"

namespace dorediz::agent {

namespace {

constexpr std::string_view originalPrefix = "original: ";

// Empty text is refused, so callers need no length check of their own.
bool allDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Nothing means the id and name can be used. Only WorkspaceError becomes a refusal text; other
// exceptions pass through.
std::optional<std::string> DeckImport::refusal(std::string_view id, std::string_view name,
                                               const Workspace& workspace) {
    if (!CueRecord::isValidID(id)) {
        return WorkspaceError::invalidDeckID(std::string(id)).errorDescription();
    }
    if (const std::optional<Deck> taken = workspace.deck(id)) {
        return "There is already a deck " + std::string(id) + " (\"" + taken->name +
               "\"). Pick another id.";
    }
    Deck named;
    named.id = std::string(id);
    named.name = std::string(name);
    try {
        Workspace::validate(named);
    } catch (const WorkspaceError& e) {
        return e.errorDescription();
    }
    return std::nullopt;
}

bool DeckImport::isOriginal(const CueRecord& record) {
    return record.source && record.source->starts_with(originalPrefix);
}

// "original: slide 12 of My talk.pptx" gives page 12 and file "My talk.pptx".
std::optional<DeckImport::Origin> DeckImport::origin(const CueRecord& record) {
    if (!isOriginal(record)) {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(*record.source).substr(originalPrefix.size());
    // At most three splits at spaces, empty parts dropped; the last part keeps the rest.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    std::size_t i = 0;
    // Stopping after three parts is what keeps spaces in the file name; the remainder becomes the
    // fourth part.
    for (; i < rest.size() && parts.size() < 3; ++i) {
        if (rest[i] == ' ') {
            if (i > start) {
                parts.push_back(rest.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    if (start < rest.size()) {
        parts.push_back(rest.substr(start));
    }
    if (parts.size() != 4 || (parts[0] != "slide" && parts[0] != "page") || parts[2] != "of") {
        return std::nullopt;
    }
    std::string_view number = parts[1];
    // The sign is handled by hand because std::from_chars does not accept a leading "+".
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        if (!allDigits(number.substr(1))) {
            return std::nullopt;
        }
    } else if (!allDigits(number)) {
        return std::nullopt;
    }
    const bool negative = number.front() == '-';
    if (number.front() == '+' || negative) {
        number.remove_prefix(1);
    }
    std::int64_t page = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), page);
    // Digits too large for 64 bits end here as no origin.
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return Origin{negative ? -page : page, std::string(parts[3])};
}

// Both "talk-s3" and "talk-s3-2" give "talk-3-". Scanning from the end makes "my-s2-talk-s3" give
// "my-s2-talk-3-". The scan stops at index 1, so the part before "-s" is never empty.
std::optional<std::string> DeckImport::rebuiltPrefix(std::string_view id) {
    // ^(.+)-s([0-9]+)(-[0-9]+)?$ with a greedy first group: the last "-s" that fits wins.
    for (std::size_t at = id.size(); at-- > 1;) {
        if (id.substr(at, 2) != "-s") {
            continue;
        }
        const std::string_view tail = id.substr(at + 2);
        const std::size_t dash = tail.find('-');
        const std::string_view page = tail.substr(0, dash);
        if (!allDigits(page)) {
            continue;
        }
        if (dash != std::string_view::npos && !allDigits(tail.substr(dash + 1))) {
            continue;
        }
        return std::string(id.substr(0, at)) + "-" + std::string(page) + "-";
    }
    return std::nullopt;
}

// Cutting at 24 characters can leave a dash at the end, as in "annual-results-overview-2"; it is
// removed so that appending "-4-" does not double it. A name of dashes alone becomes "deck".
std::string DeckImport::stem(std::string_view name) {
    std::string_view out = text::prefixCharacters(name, 24);
    while (!out.empty() && out.back() == '-') {
        out.remove_suffix(1);
    }
    return out.empty() ? std::string("deck") : std::string(out);
}

}  // namespace dorediz::agent
