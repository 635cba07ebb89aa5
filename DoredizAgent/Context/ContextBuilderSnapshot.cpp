/*
 * Writes the workspace snapshot as text: style, cues, files, decks, call, overlay, selection and
 * clock, in that order. snapshot reads the cue and deck lists once and passes them to the line
 * helpers, so the lines rest on the same lists. Its cue loop sets the kept original slides aside;
 * the grouped lines and the file line need that finished list and so come after the loop. The cue,
 * deck and call helpers leave out optional parts that have nothing to tell, which keeps the lines
 * short.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include <fmt/format.h>

#include "DoredizAgent/Context/ContextBuilder.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Text/DateFormat.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Workspace/CueScale.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

namespace {

constexpr std::string_view separator = " · ";

std::string joined(const std::vector<std::string>& items, std::string_view with) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += with;
        }
        out += items[i];
    }
    return out;
}

std::string plural(std::size_t count) {
    return count == 1 ? "" : "s";
}

// In the zone, or in UTC when the zone is unknown, so a clock line never goes missing.
std::string formatted(platform::Clock::WallTime date, std::string_view pattern,
                      std::string_view timeZone) {
    if (auto text = text::formatDate(date, pattern, timeZone)) {
        return *text;
    }
    // If formatting fails in UTC as well, the text is empty rather than an error.
    return text::formatDate(date, pattern, "UTC").value_or(std::string());
}

std::size_t themeLineCount(std::string_view css) {
    std::size_t count = 0;
    for (std::string_view line : Workspace::styleLines(css)) {
        // Only lines with something besides spaces and tabs count, so blank lines in the theme do
        // not raise the number the model reads.
        if (line.find_first_not_of(" \t") != std::string_view::npos) {
            ++count;
        }
    }
    return count;
}

// Builds one line of parts joined by the separator, such as: - timer "Timer" · visible · at 40,60
// · 320×180. Visibility and position are there for every cue; the later parts appear only when
// there is something to tell.
std::string cueLine(const CueRecord& cue, const std::set<std::string>& onCamera,
                    const Workspace& workspace, const std::vector<Deck>& decks) {
    std::vector<std::string> parts;
    parts.push_back("- " + cue.id + " \"" + cue.name + "\"");
    parts.emplace_back(onCamera.count(cue.id) ? "visible" : "hidden");
    parts.push_back(fmt::format("at {},{}", cue.x, cue.y));
    if (cue.width && cue.height) {
        parts.push_back(fmt::format("{}×{}", *cue.width, *cue.height));
    }
    if (cue.scale && *cue.scale != 1) {
        parts.push_back("scale " + CueScale::text(*cue.scale));
    }
    if (auto data = workspace.cueData(cue.id)) {
        parts.push_back("data: " + ContextBuilder::describe(*data));
    }
    if (cue.source && !cue.source->empty()) {
        parts.push_back("from " + *cue.source);
    }
    if (cue.liveTask && !cue.liveTask->empty()) {
        // Long tasks are cut to 90 characters. The head is a prefix, so having fewer bytes than
        // the task means something was cut and the ellipsis is due.
        const std::string_view head = text::prefixCharacters(*cue.liveTask, 90);
        parts.push_back("live: \"" + std::string(head) +
                        (head.size() < cue.liveTask->size() ? "…" : "") + "\"");
    }
    for (std::string& place : Workspace::deckPlaces(cue.id, decks)) {
        parts.push_back(std::move(place));
    }
    return joined(parts, separator);
}

std::string filesLine(const Workspace& workspace, const std::vector<CueRecord>& originals) {
    const std::vector<FileEntry> files = workspace.files();
    if (files.empty()) {
        return "Files: none.";
    }
    // Pictures kept for original slides are counted instead of listed, though the total in the
    // heading includes them: five files with three such pictures give "Files (5): ", two named
    // files and "3 originals' pictures".
    std::set<std::string> pictures;
    for (const CueRecord& cue : originals) {
        if (auto picture = DeckImport::pictureFile(cue, workspace)) {
            pictures.insert(picture->name);
        }
    }
    std::vector<std::string> items;
    std::size_t apart = 0;
    for (const FileEntry& file : files) {
        if (pictures.count(file.name)) {
            ++apart;
            continue;
        }
        items.push_back(file.name + " " + ContextBuilder::fileSize(file.size));
    }
    if (apart > 0) {
        // Worded as the model has always read it.
        items.push_back(
            fmt::format("{} original{}' picture{}", apart, plural(apart), plural(apart)));
    }
    return fmt::format("Files ({}): ", files.size()) + joined(items, separator);
}

// The deck and slide index on camera, when "slide.json" names a slide that exists.
std::optional<std::pair<std::string, std::int64_t>> slideOnCamera(const Workspace& workspace) {
    const std::optional<SlideOnCamera> slide = workspace.slide();
    if (!slide) {
        return std::nullopt;
    }
    const std::optional<Deck> deck = workspace.deck(slide->deck);
    if (!deck || !slide->camera(*deck)) {
        return std::nullopt;
    }
    return std::make_pair(deck->id, slide->index);
}

std::string deckLine(const Deck& deck,
                     const std::optional<std::pair<std::string, std::int64_t>>& camera) {
    std::vector<std::string> parts;
    parts.push_back("- " + deck.id + " \"" + deck.name + "\"");
    parts.push_back(deck.sizeWords());
    if (!deck.alwaysOn.empty()) {
        parts.push_back("always on: " + joined(deck.alwaysOn, ", "));
    }
    std::vector<std::string> strips;
    for (std::size_t i = 0; i < deck.slides.size(); ++i) {
        if (deck.slides[i].layout == Deck::Layout::strip) {
            // Slides are numbered from one for the model: strips at indexes 1 and 3 give "strip
            // slides 2, 4".
            strips.push_back(std::to_string(i + 1));
        }
    }
    if (!strips.empty()) {
        parts.push_back("strip slide" + plural(strips.size()) + " " + joined(strips, ", "));
    }
    // Only the deck on camera gets this part. The index is signed, so it is checked for below zero
    // before the cast and against the slide count before it is used as a subscript.
    if (camera && camera->first == deck.id && camera->second >= 0 &&
        static_cast<std::size_t>(camera->second) < deck.slides.size()) {
        const auto index = static_cast<std::size_t>(camera->second);
        std::string part = fmt::format("slide {} on camera", index + 1);
        if (deck.slides[index].layout == Deck::Layout::strip) {
            part += ", in the strip";
        }
        parts.push_back(std::move(part));
    }
    return joined(parts, separator);
}

// Joins the state into one line, such as "Call: live since 14:05, listening (you/them), 12
// transcript lines". Listening, speakers and the line count are told only within a live call, and
// the last two only while listening.
std::string callLine(const CallState& call, std::string_view timeZone) {
    if (!call.live) {
        return "Call: none.";
    }
    std::vector<std::string> parts;
    std::string live = "Call: live";
    if (call.since) {
        live += " since " + ContextBuilder::clock(*call.since, timeZone);
    }
    parts.push_back(std::move(live));
    if (call.listening) {
        std::string listening = "listening (";
        listening += call.speakersSeparated ? "you/them" : "mic only, speakers not separated";
        if (call.speakersLabeled) {
            listening += ", a letter per voice";
        }
        listening += ")";
        parts.push_back(std::move(listening));
        parts.push_back(fmt::format("{} transcript line{}", call.transcriptLines,
                                    call.transcriptLines == 1 ? "" : "s"));
    } else {
        parts.emplace_back("not listening");
    }
    return joined(parts, ", ");
}

}  // namespace

std::string ContextBuilder::clock(platform::Clock::WallTime date, std::string_view timeZone) {
    return formatted(date, "HH:mm", timeZone);
}

std::string ContextBuilder::dateClock(platform::Clock::WallTime date, std::string_view timeZone) {
    return formatted(date, "EEEE yyyy-MM-dd HH:mm", timeZone);
}

// Kilobytes are rounded to whole numbers and megabytes to one decimal: 1536 bytes is 1.5 KB and
// reads "2 KB". The unit is chosen before rounding, so 1048575 bytes reads "1024 KB" and one byte
// more "1.0 MB".
std::string ContextBuilder::fileSize(std::int64_t bytes) {
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    if (bytes < 1048576) {
        return fmt::format("{} KB", std::llround(static_cast<double>(bytes) / 1024.0));
    }
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

// Lists top-level keys only, in the object's own order, and leaves their values out. An array
// tells its length, a nested object just its braces, and an empty object gives empty text.
std::string ContextBuilder::describe(const JSONValue& data) {
    const JSONValue::Object* object = data.object();
    if (!object) {
        return "value";
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : *object) {
        if (value.object()) {
            keys.push_back(key + "{}");
        } else if (const auto* array = value.array()) {
            keys.push_back(fmt::format("{}[{}]", key, array->size()));
        } else {
            keys.push_back(key);
        }
    }
    return joined(keys, ", ");
}

// Gathers the originals under the deck that uses them, so a large deck costs one line instead of
// one per slide. Groups are keyed by deck name and keep the order of first appearance; an original
// that no deck references goes to "no deck's".
std::vector<std::string> ContextBuilder::originalLines(const std::vector<CueRecord>& originals,
                                                       const std::vector<Deck>& decks) {
    std::vector<std::vector<std::string>> referenced;
    referenced.reserve(decks.size());
    for (const Deck& deck : decks) {
        referenced.push_back(deck.referencedIDs());
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const CueRecord& cue : originals) {
        std::string group = "no deck's";
        for (std::size_t d = 0; d < decks.size(); ++d) {
            const auto& ids = referenced[d];
            if (std::find(ids.begin(), ids.end(), cue.id) != ids.end()) {
                group = decks[d].name + "'s";
                // The first deck that references the cue claims it, so each original is counted
                // once.
                break;
            }
        }
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const auto& g) { return g.first == group; });
        if (it == groups.end()) {
            groups.emplace_back(group, std::vector<std::string>{});
            // The search ended at end(), and growing the vector invalidates old iterators, so this
            // points to the new last group.
            it = std::prev(groups.end());
        }
        it->second.push_back(cue.id);
    }
    std::vector<std::string> lines;
    for (const auto& [group, ids] : groups) {
        // A group is created only to receive an ID, so front and back exist. Three IDs are listed
        // in full; four or more show the first and last, as in "s1 … s4".
        const std::string listed =
            ids.size() <= 3 ? joined(ids, ", ") : ids.front() + " … " + ids.back();
        lines.push_back(fmt::format(
            "- {} original{} of {} slides ({}){}hidden{}each a picture of the whole slide, kept "
            "so its slide can go back to it; read_deck says which",
            ids.size(), plural(ids.size()), group, listed, separator, separator));
    }
    return lines;
}

std::string ContextBuilder::snapshot(const Workspace& workspace, const CallState& call,
                                     const std::optional<std::string>& selected,
                                     platform::Clock::WallTime now, std::string_view timeZone) {
    std::vector<std::string> lines;
    lines.emplace_back("Workspace snapshot");

    const std::string style = workspace.styleMD();
    const std::size_t themeLines = themeLineCount(workspace.themeCSS());
    // A style.md that names no base reads as glass.
    lines.push_back(fmt::format("Style: base {}; theme.css has {} line{}. style.md:",
                                Workspace::styleBase(style).value_or("glass"), themeLines,
                                plural(themeLines)));
    // The mark on each quoted line sets the text of style.md apart from the snapshot's own lines.
    for (std::string_view line : Workspace::styleLines(text::trimmed(style))) {
        lines.push_back("> " + std::string(line));
    }

    const std::vector<CueRecord> cues = workspace.cues();
    const std::vector<Deck> decks = workspace.decks();
    const std::set<std::string> onCamera = workspace.onCamera();
    std::vector<CueRecord> originals;
    if (cues.empty()) {
        lines.emplace_back("Cues: none yet.");
    } else {
        // Counts the originals too, though they are folded into group lines below, so fewer cue
        // lines may follow than the number says.
        lines.push_back(fmt::format("Cues ({}):", cues.size()));
    }
    for (const CueRecord& cue : cues) {
        if (DeckImport::isOriginal(cue)) {
            originals.push_back(cue);
            continue;
        }
        lines.push_back(cueLine(cue, onCamera, workspace, decks));
        lines.push_back("  " + cue.summary);
    }
    for (std::string& line : originalLines(originals, decks)) {
        lines.push_back(std::move(line));
    }

    lines.push_back(filesLine(workspace, originals));

    if (decks.empty()) {
        lines.emplace_back("Decks: none yet.");
    } else {
        lines.push_back(fmt::format("Decks ({}):", decks.size()));
        const auto camera = slideOnCamera(workspace);
        for (const Deck& deck : decks) {
            lines.push_back(deckLine(deck, camera));
        }
    }

    lines.push_back(callLine(call, timeZone));
    // A running overlay gets no line; only the states in which cues cannot reach the camera are
    // told.
    if (call.overlay == CallState::OverlayStatus::off) {
        lines.emplace_back(
            "Overlay: switched off in the app; no cue reaches the camera until it is on again.");
    } else if (call.overlay == CallState::OverlayStatus::stopped) {
        lines.emplace_back(
            "Overlay: the renderer stopped and the app gave up restarting it; no cue reaches the "
            "camera until the user restarts it from the banner in the app.");
    }
    lines.push_back("Selected: " + (selected ? *selected : std::string("nothing")));
    lines.push_back("Clock: " + dateClock(now, timeZone));
    return joined(lines, "\n");
}

}  // namespace dorediz::agent
