// What a slide's model is told, the material gathered for it, and the readers of its reply.
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Decks/DeckCards.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/FileBytes.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "DoredizAgent/SlideRebuild/SlideRebuild.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/system/Beneath.h"

namespace dorediz::agent {

namespace {

// Builds the prompt for one slide, gathers the material that goes into it and takes the model's
// answer apart again. The two ends share a small protocol: the prompt asks for ids or a reserved
// word first and for notes starting "Draft.", which split() uses as its cut, and it reserves
// [brackets] for the presenter's own facts, which strange() leaves out. page() fills the run's
// cache of parsed files, and headline() goes through it to describe neighbouring slides. Material
// that cannot be read is mostly returned as an empty optional or a shorter list, so a slide can go
// on with less.
std::string joined(const std::vector<std::string>& parts, std::string_view with) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += with;
        out += parts[i];
    }
    return out;
}

// Works on bytes, so the set must hold ASCII characters only; a multi-byte character in it could
// be cut in half. Text made up of nothing but the set gives an empty view.
std::string_view trimmedOf(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

// Line feed, vertical tab, form feed and carriage return, then next line and the two Unicode
// separators. A CR LF pair counts as two breaks and leaves an empty piece between them, which both
// users of lines() skip.
bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Cut at every line-break character; the pieces in order, empty ones included.
std::vector<std::string> lines(std::string_view text) {
    // Starts with one empty piece, so back() is always valid and empty text yields one empty line.
    std::vector<std::string> out(1);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        const auto c = text::nextCodePoint(text, at);
        if (!c) {
            // A byte that does not decode is kept as it is, and the scan moves on by exactly one
            // byte, so broken text cannot stall the loop.
            out.back().append(text.substr(start, 1));
            at = start + 1;
        } else if (isLineBreak(*c)) {
            out.emplace_back();
        } else {
            out.back().append(text.substr(start, at - start));
        }
    }
    return out;
}

// The letters of the line alone, lower-cased, spell "notes".
bool isNotesHeading(std::string_view line) {
    // Punctuation and emphasis are ignored: "**Notes:**" leaves "Notes" and matches, "Notes for
    // Monday" does not.
    std::string letters;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = at;
        const auto c = text::nextCodePoint(line, at);
        if (!c) {
            at = start + 1;
            continue;
        }
        if (text::isLetter(*c)) letters.append(line.substr(start, at - start));
        // Far more than the word needs; a long line is given up early instead of being read to its
        // end.
        if (letters.size() > 16) return false;
    }
    return text::lowercased(letters) == "notes";
}

bool isOriginalPicture(const std::optional<CueRecord>& record) {
    return record && DeckImport::isOriginal(*record);
}

}  // namespace

// Compares names, not positions in `tools`, where the ascending order puts edit_cue first.
bool SlideRebuild::writesCues(std::string_view tool) {
    return tool == "write_cue" || tool == "edit_cue" || tool == "set_cue";
}

// Only builds text: theme, pictures and neighbours are looked up by the caller. Each entry of
// `out` becomes a line and an empty entry a blank line. The words offered as replies here must
// stay the ones outcome() and split() recognise.
std::string SlideRebuild::instruction(std::int64_t slide, const Deck& deck,
                                      const DeckImport::Page& page, std::string_view file,
                                      std::string_view prefix,
                                      const std::vector<std::string>& media, Original original,
                                      const std::optional<std::string>& theme,
                                      const std::vector<CueRecord>& alwaysOn,
                                      const std::optional<Talk>& talk) {
    const std::string kind = DeckImport::kindWord(file);
    std::vector<std::string> out;
    out.push_back(fmt::format(
        "From the app, not the user: the user agreed to put slide {} of the deck {} \"{}\" on "
        "camera, rebuilt for a call; they do not see this exchange. It is {} {} of their file "
        "{}. What it says, as the file has it:",
        slide, deck.id, deck.name, kind, page.number, file));
    out.emplace_back();
    out.emplace_back(text::trimmed(page.text));
    // Page text that already contains "Notes:" is taken to carry the notes itself; adding them
    // again would show them twice.
    if (!page.notes.empty() && page.text.find("Notes:") == std::string::npos) {
        out.emplace_back();
        out.emplace_back("Notes (the presenter's, never on camera):");
        out.push_back(page.notes);
    }
    if (theme) {
        out.emplace_back();
        out.emplace_back(text::trimmed(*theme));
    }
    if (!media.empty()) {
        out.emplace_back();
        out.push_back("Its pictures, saved to the workspace, the real thing: " + joined(media, ", ") +
                      ".");
    }
    out.emplace_back();
    std::string sentence;
    // Tells the model which picture it is looking at, so that it does not take the largest picture
    // of a page for the whole page.
    switch (original) {
        case Original::drawn:
            sentence = "Its original, the whole " + kind + " as a picture, follows.";
            break;
        case Original::standIn:
            sentence = "The app could not draw the whole " + kind +
                       "; the largest picture on it follows instead.";
            break;
        case Original::none:
            sentence = "The app could not draw this " + kind +
                       " and it holds no picture: go by its text.";
            break;
    }
    out.push_back(sentence + " Make what this slide puts on camera beside the user's face, one of three:");
    out.emplace_back(
        "- Mostly text, a number, a table or a chart: one or two cues with write_cue, in the "
        "file's look under the hard rules. A cue carries the slide's point for a call, not the "
        "slide: a title and a few short lines, about 60 words at most, the numbers and names "
        "exactly as the file has them; cut words, never shrink the type. Leave out what every "
        "page repeats: page numbers, footers, the file's logo.");
    out.emplace_back(
        "- Mostly a photo or a screenshot: one cue showing that picture alone, from its pictures "
        "above, as the thing itself.");
    out.emplace_back(
        "- A title, a section divider, \"Thanks\" or \"Questions?\": nothing.");
    // The same prefix decides in apply() which leftovers may be deleted, so ids outside it would
    // never be cleaned up.
    out.push_back(fmt::format(
        "New cue ids start with {}. A cue an earlier slide of this deck has (the snapshot says "
        "\"on slide N of {}\") that this slide repeats, like the same agenda or header, is "
        "reused, not written again; the same kind of element sits where the earlier slides put "
        "it.",
        prefix, deck.name));
    if (!alwaysOn.empty()) {
        std::vector<std::string> entries;
        for (const CueRecord& cue : alwaysOn) {
            std::string entry = fmt::format("{} at {},{}", cue.id, cue.x, cue.y);
            // The size is given only when both sides are known: "logo at 40,20 300×80", otherwise
            // just "logo at 40,20".
            if (cue.width && cue.height) {
                entry += fmt::format(" {}\u00D7{}", *cue.width, *cue.height);
            }
            entries.push_back(std::move(entry));
        }
        out.push_back("Keep clear of the always-on cues: " + joined(entries, ", ") + ".");
    }
    // `original` is offered only when there is a picture to keep; for a slide without one the
    // choice stays unmentioned.
    std::string keep;
    if (original == Original::standIn) {
        keep = "; or `original` to keep that picture";
    } else if (original == Original::drawn) {
        keep = "; or `original` to keep the picture of the whole " + kind;
    }
    // Without a Talk the slide already has notes, so none are requested and the reply is the ids
    // alone.
    if (!talk) {
        out.push_back(
            "Your reply is only the slide's cues: their ids, comma separated, new or reused; or "
            "`nothing`" +
            keep + ".");
    } else {
        // For position 2 of 5 with a call named "the board", this reads "It is slide 2 of 5 on
        // camera, for the board."
        std::string place = fmt::format("It is slide {} of {} on camera", talk->position,
                                        talk->count);
        if (!talk->call.empty()) place += ", for " + talk->call;
        place += ".";
        if (talk->before) {
            place += " The one before is " + *talk->before + ": open from where it leaves off.";
        }
        if (talk->after) {
            place += " The one after is " + *talk->after + ": end on the way to it.";
        } else {
            place += " It is the last: end on how they close.";
        }
        // "Draft." is more than a label: split() finds the notes by that exact spelling. What
        // stands in brackets is not checked against the page's numbers.
        out.push_back(
            "Then write the slide's notes, the presenter's, seen only by them under the slides "
            "and in the widget while they present: 60 to 120 words they can say in about a "
            "minute, starting \"Draft.\", in their voice. Only what this " +
            kind +
            " says; [brackets] for what only they know (today's numbers, the ask, names, "
            "stories). " +
            place);
        out.push_back(
            "Your reply: on the first line the slide's cues, their ids, comma separated, new or "
            "reused; or `nothing`" +
            keep + ". Then the notes, starting \"Draft.\".");
    }
    return joined(out, "\n");
}

std::optional<DeckImport::Page> SlideRebuild::page(const DeckImport::Origin& origin,
                                                   PageCache& cache) const {
    // Keyed by file name, so several slides of one deck share a single parse.
    auto found = cache.find(origin.file);
    if (found == cache.end()) {
        const auto url = workspace.fileURL(origin.file);
        if (!url) return std::nullopt;
        const FileEntry::Kind kind(origin.file);
        if (kind.kind() == FileEntry::Kind::Case::pdf) {
            std::optional<std::vector<std::string>> texts;
            // The page helper reads the file opened beneath the root now, by a name for that
            // open file: not what the checked name leads to later.
            std::error_code error;
            // The descriptor has to stay open until pdfText returns, because the /proc/self/fd
            // path names it and stops working once it is closed.
            const platform::FileDescriptor opened =
                platform::Beneath::open(workspace.root(), *url, O_RDONLY, error);
            if (executor.services.pdfText && opened.valid()) {
                try {
                    texts = executor.services.pdfText("/proc/self/fd/" +
                                                      std::to_string(opened.get()));
                } catch (const std::exception&) {
                    texts.reset();
                }
            }
            // Reached when there is no PDF hook, the open failed or the hook threw; the caller
            // then keeps the slide's original.
            if (!texts) {
                cache.erase(origin.file);
                return std::nullopt;
            }
            found = cache.insert_or_assign(origin.file, DeckImport::source(*texts, origin.file))
                        .first;
        } else if (kind.kind() == FileEntry::Kind::Case::pptx) {
            try {
                const DeckText text = DeckText::read(*url);
                found = cache.insert_or_assign(origin.file, DeckImport::source(text, origin.file))
                            .first;
            } catch (const std::exception&) {
                cache.erase(origin.file);
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    const auto& pages = found->second.pages;
    // Pages count from 1. A number past the end fails for that slide only: the file's reading
    // stays cached for the others.
    if (origin.page < 1 || origin.page > static_cast<std::int64_t>(pages.size())) {
        return std::nullopt;
    }
    return pages[static_cast<std::size_t>(origin.page - 1)];
}

std::optional<std::string> SlideRebuild::headline(std::int64_t slide, const Deck& deck,
                                                  PageCache& cache) const {
    if (slide < 1 || slide > static_cast<std::int64_t>(deck.slides.size())) return std::nullopt;
    const Deck::Slide& s = deck.slides[static_cast<std::size_t>(slide - 1)];
    std::optional<CueRecord> original;
    // Tried first because a rebuilt slide no longer has the picture among its cues; the recorded
    // id still leads to its page. If that cue is gone, the slide's own cues are searched.
    if (s.original && CueRecord::isValidID(*s.original)) original = workspace.cue(*s.original);
    if (!original) {
        for (const auto& ref : s.cues) {
            auto record = workspace.cue(ref.id);
            if (isOriginalPicture(record)) {
                original = std::move(record);
                break;
            }
        }
    }
    if (!original) return std::nullopt;
    const auto origin = DeckImport::origin(*original);
    if (!origin) return std::nullopt;
    const auto found = page(*origin, cache);
    if (!found) return std::nullopt;
    std::string text;
    if (found->title) {
        text = *found->title;
    } else {
        // A page without a title is named by its first line that is not blank; a page with no text
        // gets no headline.
        for (const std::string& line : lines(found->text)) {
            const auto clean = trimmedOf(line, " \t");
            if (!clean.empty()) {
                text = std::string(clean);
                break;
            }
        }
        if (text.empty()) return std::nullopt;
    }
    // Drops heading marks, so "## Agenda" becomes "Agenda", and caps the text at 80 characters to
    // keep the sentence it is put into short.
    const auto clean = trimmedOf(text, "# ");
    return fmt::format("slide {}, \"{}\"", slide, text::prefixCharacters(clean, 80));
}

std::optional<std::string> SlideRebuild::theme(std::string_view file) const {
    // Other kinds have no theme to read here. The empty result just leaves that paragraph out of
    // the instruction.
    if (FileEntry::Kind(file).kind() != FileEntry::Kind::Case::pptx) return std::nullopt;
    const auto url = workspace.fileURL(file);
    if (!url) return std::nullopt;
    try {
        return DeckText::read(*url).theme;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> SlideRebuild::saveMedia(const DeckImport::Page& page,
                                                 std::string_view file,
                                                 std::string_view prefix) const {
    std::vector<std::string> written;
    if (page.media.empty()) return written;
    const auto url = workspace.fileURL(file);
    if (!url) return written;
    std::optional<ZipArchive> archive;
    // Later pictures are ignored: a page with nine saves the first six.
    const std::size_t count = std::min(maxMedia, page.media.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = page.media[i];
        std::string ext = FileEntry::extension(name);
        // One spelling for both, so the saved name ends in ".jpg" either way.
        if (ext == "jpeg") ext = "jpg";
        // The number comes from the position on the page, not from how many were saved: if the
        // second of three fails, the names end in -m1 and -m3.
        const std::string target = fmt::format("{}-m{}.{}", prefix, i + 1, ext);
        try {
            // Read once for every picture: the bytes of a file that changed in between
            // would belong to another deck.
            if (!archive) archive.emplace(readFileBytes(*url, DeckText::maxFileBytes));
            // The size is checked before the picture is unpacked, so one above 16 MiB is never
            // read into memory. It is skipped like one that is not in the archive.
            const auto size = archive->size(name);
            if (!size || *size > maxMediaBytes) continue;
            workspace.writeFile(target, archive->read(name));
            written.push_back(target);
        } catch (const std::exception&) {
            continue;  // its number stays taken
        }
    }
    return written;
}

std::string SlideRebuild::prefix(const CueRecord& original, std::string_view deck,
                                 std::int64_t slide) {
    // A prefix found in the original's id wins, whatever the slide's present position. Otherwise
    // it is built from deck and number, like "talk-4-". The closing dash keeps slide 4 from
    // matching the cues of slide 40, "talk-40-a". run() and apply() both derive it here and must
    // get the same answer, or the clean-up would miss the slide's cues.
    if (auto rebuilt = DeckImport::rebuiltPrefix(original.id)) return *rebuilt;
    return fmt::format("{}-{}-", DeckImport::stem(deck), slide);
}

// Example: "talk-4-a, talk-4-b", a line "Notes:" and then "Draft. We start with..." give the two
// ids as cues and the text from "Draft." on as notes.
SlideRebuild::Split SlideRebuild::split(const std::optional<std::string>& reply) {
    if (!reply) return {};
    const auto draft = reply->find("Draft.");
    // No marker means no notes: the whole reply is read as the cue line.
    if (draft == std::string::npos) return {*reply, std::nullopt};
    // Removes emphasis left open at the end, as in "Draft. Thanks.**"; the opening marks stand
    // before the marker and stay in the cue part.
    const std::string_view candidate =
        trimmedOf(text::trimmed(std::string_view(*reply).substr(draft)), "*_`");
    std::vector<std::string> kept;
    for (std::string& line : lines(std::string_view(*reply).substr(0, draft))) {
        // A heading the model put above its notes would otherwise end up among the cue ids.
        if (line.empty() || isNotesHeading(line)) continue;
        kept.push_back(std::move(line));
    }
    Split out;
    out.cues = joined(kept, "\n");
    // "Draft." alone is six characters, so a reply with the marker and nothing after it yields no
    // notes.
    if (text::characterCount(candidate) > 6) out.notes = std::string(candidate);
    return out;
}

std::vector<std::string> SlideRebuild::strange(std::string_view notes,
                                               const std::vector<double>& known) {
    // Collects the text outside brackets: "Up 12% [ask for 50]" leaves "Up 12% ", and 50 is not
    // questioned.
    std::string open;
    std::size_t at = 0;
    while (at < notes.size()) {
        const auto bracket = notes.find('[', at);
        if (bracket == std::string_view::npos) {
            open.append(notes.substr(at));
            break;
        }
        const auto close = notes.find(']', bracket + 1);
        // A bracket that is never closed hides nothing; the rest of the text is checked like any
        // other.
        if (close == std::string_view::npos) {
            open.append(notes.substr(at));
            break;
        }
        open.append(notes.substr(at, bracket - at));
        at = close + 1;
    }
    std::vector<std::string> out;
    for (const auto& figure : DeckCards::values(open)) {
        const bool supported = std::any_of(known.begin(), known.end(), [&](double k) {
            // Allows for rounding: within 1.1% of a known value. For 200 the margin is 2.2, so 202
            // passes and 203 is reported. The tiny lower bound keeps a known 0 comparable, where
            // 1.1% would be no margin at all.
            return std::fabs(figure.value - k) <= std::max(0.011 * std::fabs(k), 0.000000001);
        });
        if (!supported) out.push_back(figure.text);
    }
    return out;
}

// Expects at least one number, or the sentence has a gap. It asks for the ids again because
// split() takes cues and notes from one and the same reply.
std::string SlideRebuild::numbersLine(const std::vector<std::string>& numbers) {
    return "From the app, not the user: the notes say " + joined(numbers, ", ") +
           ", which the page does not. Use its numbers, or put the presenter's own in "
           "[brackets]. Reply again in full: the cue ids on the first line, then the notes.";
}

std::string SlideRebuild::clipped(std::string_view text) {
    if (text.size() <= maxNotesBytes) return std::string(text);
    std::string out;
    // Only the start is cut into characters: a long text costs no more than a short one.
    for (const std::string_view character :
         text::characters(text::truncateUtf8(text, maxNotesBytes + 96))) {
        // Stops at 3996 bytes, and the ellipsis takes 3 in UTF-8, so the result stays under
        // maxNotesBytes. The 96 extra bytes above put the raw cut beyond this limit, where a
        // character it damaged is normally not reached.
        if (out.size() + character.size() > maxNotesBytes - 4) break;
        out.append(character);
    }
    return out + "\u2026";
}

JSONValue SlideRebuild::setting(const JSONValue& object, std::string_view key, JSONValue value) {
    JSONValue::Object out;
    // Works on a copy, so the caller's object is unchanged. A value that is not an object is
    // replaced by one holding just this key, and an existing key is overwritten.
    if (const auto* given = object.object()) out = *given;
    out.insert_or_assign(std::string(key), std::move(value));
    return JSONValue(std::move(out));
}

}  // namespace dorediz::agent
