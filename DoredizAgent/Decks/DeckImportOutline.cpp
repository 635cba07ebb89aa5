/*
 * Composes the import's answer from the source, the deck and the drawn pictures. Lines are
 * gathered in one list and joined with newlines at the end: first the deck, then notes on undrawn,
 * hidden and unread pages. After those the answer forks. With a brief it ends early with
 * instructions to build; without one it lists the pages with their facts and asks for a choice of
 * slides.
 */
#include <fmt/format.h>

#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {
namespace {

std::string plural(std::int64_t count, std::string_view word) {
    return fmt::format("{} {}{}", count, word, count == 1 ? "" : "s");
}

// A single item is named by the `one` phrase and larger counts use digits: 1 gives "a chart", 3
// gives "3 charts". Callers skip zero.
std::string counted(std::int64_t count, std::string_view one, std::string_view many) {
    return count == 1 ? std::string(one) : fmt::format("{} {}", count, many);
}

}  // namespace

std::string DeckImport::outline(const Source& source, const Deck& deck, const Pictures& pictures,
                                bool libraryWasEmpty, const std::optional<std::string>& brief,
                                bool staged) {
    const std::string kind = kindWord(source.file);
    std::int64_t standIns = 0;
    for (const auto& [number, picture] : pictures) {
        standIns += picture.standIn ? 1 : 0;
    }
    const auto pages = static_cast<std::int64_t>(source.pages.size());
    const std::int64_t undrawn = pages - static_cast<std::int64_t>(pictures.size());
    const std::int64_t missing = standIns + undrawn;
    std::int64_t hidden = 0;
    for (const Page& p : source.pages) hidden += p.hidden ? 1 : 0;

    std::vector<std::string> lines;
    lines.push_back(fmt::format(
        "Made the deck {} \"{}\" from {}: {}. Every {} shows its original picture for now, "
        "beside the face, with its notes.",
        deck.id, deck.name, source.file, deck.sizeWords(), kind));
    if (missing >= 1) {
        std::vector<std::string> parts;
        if (standIns >= 1) {
            parts.push_back(fmt::format("{} show{} the largest picture on {} instead", standIns,
                                        standIns == 1 ? "s" : "", standIns == 1 ? "it" : "them"));
        }
        if (undrawn >= 1) {
            parts.push_back(fmt::format("{} show{} nothing but the always-on cues until rebuilt",
                                        undrawn, undrawn == 1 ? "s" : ""));
        }
        // Either part can be absent, so the joining words go in only before the second one.
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? ", and " : "") + parts[i];
        lines.push_back(fmt::format(
            "The app could not draw {}: {}. Tell the user in your question; the rebuild works from "
            "the text either way.",
            plural(missing, kind), joined));
    }
    if (hidden >= 1) {
        lines.push_back(fmt::format("{} {}{} hidden in the file and {} here.", hidden, kind,
                                    hidden == 1 ? " was" : "s were",
                                    hidden == 1 ? "is a backup" : "are backups"));
    }
    std::vector<std::int64_t> unread;
    for (const Page& p : source.pages) {
        if (p.unread) unread.push_back(p.number);
    }
    if (!unread.empty()) {
        lines.push_back(unreadNote(unread) + " Tell the user in your question.");
    }
    // A brief replaces the page list, the theme and the question at the end, so this branch
    // returns on its own.
    if (brief) {
        lines.push_back("");
        // When staged, the brief's text is left out and only the call to make next is given;
        // otherwise the trimmed brief is part of the answer.
        if (staged) {
            lines.push_back(fmt::format(
                "Next: build_deck {} now, in this turn, with how long they talk and to whom; the "
                "app reads the slides and builds the cards. If you do not know yet, ask that once "
                "instead; importing the file again after their answer gives this again.",
                deck.id));
        } else {
            lines.push_back(std::string(text::trimmed(*brief)));
            lines.push_back("");
            lines.push_back(
                "Next: build_deck now, in this turn, with every card at once: this answer does "
                "not reach the next turn. build_deck writes the deck and its cues itself; no "
                "write_cue or write_deck. If you do not know yet how long they talk and to whom, "
                "ask that once instead; importing the file again after their answer gives this "
                "again.");
        }
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
        return out;
    }
    lines.push_back("");
    lines.push_back(fmt::format("The {}s:", kind));
    for (const Page& p : source.pages) {
        std::string title = "(no title)";
        if (p.title) {
            const std::string_view t = *p.title;
            title = "\"" +
                    (text::characterCount(t) > 70 ? std::string(text::prefixCharacters(t, 69)) + "\u2026"
                                                  : std::string(t)) +
                    "\"";
        }
        std::vector<std::string> facts;
        // Zero counts of charts, tables and pictures are left out, while the word count is given
        // even at 0, so the list of facts is never empty.
        if (p.charts) facts.push_back(counted(p.charts, "a chart", "charts"));
        if (p.tables) facts.push_back(counted(p.tables, "a table", "tables"));
        if (p.pictures) facts.push_back(counted(p.pictures, "a picture", "pictures"));
        facts.push_back(plural(p.words, "word"));
        if (!p.notes.empty()) facts.push_back("notes");
        if (p.hidden) facts.push_back("hidden in the file");
        if (p.unread) facts.push_back("could not be read whole");
        std::string joined;
        for (std::size_t i = 0; i < facts.size(); ++i) joined += (i ? ", " : "") + facts[i];
        // The number shown is the page's own, not its position in this loop.
        lines.push_back(fmt::format("{}. {} \u00B7 {}", p.number, title, joined));
    }
    if (source.theme) {
        lines.push_back("");
        lines.push_back(std::string(text::trimmed(*source.theme)));
        // The advice on style rests on the file's theme, so it is given only when there is one.
        if (libraryWasEmpty) {
            lines.push_back("");
            lines.push_back(
                "The user's library had no cues of its own: before rebuilding, set their style "
                "from the file's theme with write_style.");
        }
    }
    lines.push_back("");
    lines.push_back(fmt::format(
        "Next: recommend which few {0}s go on camera in one ask_user, your pick first; the rest "
        "become backups. Read the {0}s you need with read_file first. Rebuild nothing until the "
        "user agrees, then call rebuild_slides.",
        kind));
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace dorediz::agent
