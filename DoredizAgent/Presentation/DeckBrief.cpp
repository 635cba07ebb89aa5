/*
 * Turns an extracted slide deck into a Markdown brief for a model, working from its arguments and
 * keeping nothing between calls. For each slide, blocks() writes every paragraph through line(),
 * joins short labels to the text beside them and puts the result in reading order. Which colours
 * count as emphasis is decided first, from the slide's common colours and the element's own mix.
 * markdown() then ties small pictures to the nearest block and writes text, tables, pictures and
 * notes, using ids such as s3e12 to link text lines and pictures.
 */
#include "DoredizAgent/Presentation/DeckBrief.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "DoredizAgent/Presentation/Color.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {
namespace {

// The channel difference, in levels of 0 to 255, from which two colours count as different.
// Exactly 48 is enough: "000000" and "303030" are distinct, "000000" and "2F2F2F" are not.
constexpr double distinctDistance = 48;

// Trimming first keeps spaces around a run from adding weight to its colour; spaces between words
// still count.
std::size_t visibleCharacters(const std::string& text) {
    return text::characterCount(text::trimmed(text));
}

// Brief caps: what a model is shown of one slide.
constexpr std::size_t maxLinesPerSlide = 40;
constexpr std::size_t maxPicturesPerSlide = 20;
constexpr std::size_t maxTableLines = 40;
// Both sides must be greater than this, so a picture 23 px high is left out and one of 24 px is
// kept.
constexpr std::int64_t minPictureSide = 23;  // smaller pictures are decoration
constexpr std::int64_t maxIconSide = 280;
constexpr double maxIconGap = 140;
// Blocks whose tops fall in the same band are read from left to right. Tops at 81 and 119 share a
// band, while 79 and 81 do not.
constexpr std::int64_t bandHeight = 40;

bool isHorizontalSpace(char32_t cp) {
    return text::isWhitespace(cp) && !text::isNewline(cp);
}

// `text` without horizontal white space at both ends (line breaks stay).
std::string_view trimmedHorizontally(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const auto cp = text::nextCodePoint(text, next);
        if (!cp || !isHorizontalSpace(*cp)) break;
        begin = next;
    }
    std::size_t end = text.size();
    // UTF-8 continuation bytes have the form 10xxxxxx, so the inner loop steps back to the byte
    // that starts the last character. The `at != end` test accepts that character only if it ends
    // exactly at `end`, so a malformed tail stays in the text.
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t at = start;
        const auto cp = text::nextCodePoint(text, at);
        if (!cp || at != end || !isHorizontalSpace(*cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool beginsWithSpace(std::string_view text) {
    std::size_t at = 0;
    const auto cp = text::nextCodePoint(text, at);
    return cp && isHorizontalSpace(*cp);
}

// Tells line() whether to put a space back after the marks, once the run's own spaces have been
// trimmed.
bool endsWithSpace(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    const auto cp = text::nextCodePoint(text, start);
    return cp && isHorizontalSpace(*cp);
}

// The pieces between runs of white space, joined with single spaces.
std::string collapsedSpaces(std::string_view text) {
    std::string out;
    bool pending = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        const auto cp = text::nextCodePoint(text, at);
        if (cp && text::isWhitespace(*cp)) {
            // A space is owed only once something has been written, and it is paid by the next
            // character. That drops white space at both ends, so " a \n b " becomes "a b".
            pending = !out.empty();
            continue;
        }
        if (pending) {
            out += ' ';
            pending = false;
        }
        out.append(text.substr(start, at - start));
    }
    return out;
}

// Works in one pass and does not search the inserted text again. `what` must not be empty: the
// search would find it at the same place for ever.
std::string replacedAll(std::string text, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t found = text.find(what); found != std::string::npos;
         found = text.find(what, at)) {
        out.append(text, at, found - at);
        out += with;
        at = found + what.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

// Lets blocks() measure a label by what a reader sees: "[[01]]" counts as two characters.
std::string withoutMarks(std::string text) {
    return replacedAll(replacedAll(replacedAll(std::move(text), "[[", ""), "]]", ""), "__", "");
}

std::string reference(std::int64_t slide, std::int64_t element) {
    return fmt::format("s{}e{}", slide, element);
}

// A missing size does not count as 0; the result is empty only when both are.
std::optional<std::int64_t> largest(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    if (a && b) return std::max(*a, *b);
    return a ? a : b;
}

}  // namespace

// Marks go around the run's core and its outer spaces are put back outside them. Runs "Save " and
// "40%" in an emphasis colour give "[[Save]] [[40%]]", which the last step joins to "[[Save
// 40%]]". Spaces are collapsed before that, so a wider gap between two spans still matches the
// single space searched for.
std::string DeckBrief::line(const DeckExtract::Paragraph& paragraph,
                            const std::set<std::string>& emphasis) {
    std::string joined;
    for (const DeckExtract::Run& run : paragraph.runs) {
        const std::string raw = replacedAll(run.text, "\n", " ");
        const std::string_view core = trimmedHorizontally(raw);
        // A run of spaces gets no marks, but it must stay or the words on both sides would run
        // together.
        if (core.empty()) {
            joined += raw;
            continue;
        }
        std::string marked(core);
        if (run.underline) {
            marked = "__" + marked + "__";
        }
        // An inherited colour is not marked even when it equals an emphasis colour; the run has to
        // set it itself.
        if (run.color && !run.inherited && emphasis.contains(*run.color)) {
            marked = "[[" + marked + "]]";
        }
        if (beginsWithSpace(raw)) joined += ' ';
        joined += marked;
        if (endsWithSpace(raw)) joined += ' ';
    }
    // Neighbouring emphasised words form one span.
    return replacedAll(replacedAll(collapsedSpaces(joined), "]] [[", " "), "]][[", "");
}

std::vector<DeckBrief::Block> DeckBrief::blocks(const DeckExtract::Slide& slide) {
    const std::vector<std::string> common = commonColors(slide);
    std::vector<const DeckExtract::Element*> ordered;
    for (const DeckExtract::Element& e : slide.elements) {
        ordered.push_back(&e);
    }
    // Going from left to right puts a label into `out` before the text to its right looks for it.
    // The pointers refer to the slide's own elements, so nothing is copied.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->box.x < b->box.x; });

    std::vector<Block> out;
    for (const DeckExtract::Element* element : ordered) {
        const auto& paragraphs = element->paragraphs();
        if (paragraphs.empty()) {
            continue;
        }
        const std::set<std::string> emphasis = emphasisColors(paragraphs, common);
        std::vector<Line> lines;
        for (const DeckExtract::Paragraph& p : paragraphs) {
            Line l{line(p, emphasis), std::nullopt};
            for (const DeckExtract::Run& run : p.runs) {
                l.px = largest(l.px, run.px);
            }
            if (!l.text.empty()) {
                lines.push_back(std::move(l));
            }
        }
        if (lines.empty()) {
            continue;
        }
        const DeckExtract::Box& box = element->box;
        Block* badge = nullptr;
        // Looks for a label such as "1" or "01" just left of this text. With a label at x 100, y
        // 200, 40×40 and a text at x 160, y 205, 30 high, the overlap is 30, above 0.6 × 30 = 18,
        // and the distance is 160 - 140 = 20, so they join. A negative distance means that the
        // boxes overlap sideways.
        if (lines.size() == 1) {
            for (Block& b : out) {
                if (b.lines.size() != 1 || text::characterCount(withoutMarks(b.lines[0].text)) > 2) {
                    continue;
                }
                const double overlap =
                    static_cast<double>(std::min(b.box.y + b.box.height, box.y + box.height) -
                                        std::max(b.box.y, box.y));
                const double smaller = static_cast<double>(std::min(b.box.height, box.height));
                const std::int64_t distance = box.x - (b.box.x + b.box.width);
                if (overlap >= 0.6 * smaller && distance >= -100 && distance < 80) {
                    badge = &b;
                    break;
                }
            }
        }
        if (badge) {
            // The joined block keeps the label's id and place in `out`, and its box grows to cover
            // both. "1 Plan" is now longer than two characters, so it does not serve as a label
            // for a further text.
            Line& l = badge->lines[0];
            l.text += " " + lines[0].text;
            l.px = largest(l.px, lines[0].px);
            const std::int64_t top = std::min(badge->box.y, box.y);
            const std::int64_t bottom =
                std::max(badge->box.y + badge->box.height, box.y + box.height);
            badge->box = {badge->box.x, top, box.x + box.width - badge->box.x, bottom - top};
        } else {
            out.push_back({element->id, box, std::move(lines)});
        }
    }
    // Fixed bands give the sort a consistent order. A rule such as "less than 40 px apart is the
    // same row" would not: tops at 0, 30 and 60 would match in pairs, but not the first with the
    // last.
    std::stable_sort(out.begin(), out.end(), [](const Block& a, const Block& b) {
        const std::int64_t bandA = a.box.y / bandHeight;
        const std::int64_t bandB = b.box.y / bandHeight;
        return bandA != bandB ? bandA < bandB : a.box.x < b.box.x;
    });
    return out;
}

// A picture used on several slides gets the id of its first use in deck order; none when no
// element shows that path.
std::optional<std::string> DeckBrief::ref(std::string_view path, const DeckExtract& deck) {
    for (const DeckExtract::Slide& slide : deck.slides) {
        for (const DeckExtract::Element& e : slide.elements) {
            if (const auto p = e.picturePath(); p && *p == path) {
                return reference(slide.number, e.id);
            }
        }
    }
    return std::nullopt;
}

// `text` may be null; the brief then has no tables and charts section.
std::string DeckBrief::markdown(const DeckExtract& deck, std::string_view file,
                                const DeckText* text) {
    std::vector<std::string> lines{
        fmt::format("# {}: the slides, for build_deck", file),
        "",
        "Text in reading order. [[x]] is the file's emphasis colour, __x__ underlined. A line "
        "ending in `· icon sNeM` has that picture beside it in the file: a row made from that "
        "line takes that icon. Pictures are ids sNeM: slide N, element M.",
    };
    if (const std::string unread = unreadNote(deck.unreadSlides()); !unread.empty()) {
        lines.push_back("");
        lines.push_back(unread);
    }
    if (!deck.logo.empty()) {
        if (const auto logo = ref(deck.logo.front(), deck)) {
            lines.push_back("");
            lines.push_back("The deck's logo: " + *logo +
                            ". Use it as `logo`; it is left out of the slides below.");
        }
    }
    // The line above names just the first logo, but every logo path is kept out of the icons and
    // the picture lists.
    const std::set<std::string> logos(deck.logo.begin(), deck.logo.end());

    for (const DeckExtract::Slide& slide : deck.slides) {
        lines.push_back("");
        lines.push_back(fmt::format("## Slide {}{}{}", slide.number,
                                    slide.hidden ? " (hidden in the file)" : "",
                                    slide.fault != SlideFault::none ? " (could not be read whole)"
                                                                    : ""));

        std::vector<const DeckExtract::Element*> pictures;
        for (const DeckExtract::Element& e : slide.elements) {
            const auto path = e.picturePath();
            if (path && !logos.contains(*path) && e.box.width > minPictureSide &&
                e.box.height > minPictureSide) {
                pictures.push_back(&e);
            }
        }

        const std::vector<Block> blocks = DeckBrief::blocks(slide);
        // Shares its index with `blocks`: attached[b] holds the pictures that belong to blocks[b].
        std::vector<std::vector<const DeckExtract::Element*>> attached(blocks.size());
        for (const DeckExtract::Element* picture : pictures) {
            // A picture with a longer side above the limit is not tied to text, but still appears
            // under "Pictures:".
            if (std::max(picture->box.width, picture->box.height) > maxIconSide) {
                continue;
            }
            std::optional<std::size_t> nearest;
            double nearestGap = 0;
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                if (blocks[i].box.width <= 0) continue;
                const double gap = blocks[i].box.gap(picture->box);
                // The strict comparison gives a tie to the block that comes first in reading
                // order.
                if (!nearest || gap < nearestGap) {
                    nearest = i;
                    nearestGap = gap;
                }
            }
            if (nearest && nearestGap <= maxIconGap) {
                attached[*nearest].push_back(picture);
            }
        }

        std::size_t written = 0;
        std::size_t total = 0;
        // Holds paths, not element ids, so a symbol repeated beside several blocks is named once
        // on the slide, at the first block that has it.
        std::set<std::string> used;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            for (std::size_t l = 0; l < blocks[b].lines.size(); ++l) {
                ++total;
                // Counting goes on past the cap so that the rest can be stated: 45 lines give 40
                // written and "5 more lines". Icons of skipped lines do not enter `used`, so their
                // pictures are not listed as being beside text.
                if (total > maxLinesPerSlide) continue;
                ++written;
                const Line& entry = blocks[b].lines[l];
                std::string out = "- " + entry.text;
                if (entry.px) out += fmt::format("  ({}px)", *entry.px);
                // Icons were matched to the box of the whole block, so they go on its first line
                // and are not repeated on the others.
                if (l == 0) {
                    std::vector<std::string> icons;
                    for (const DeckExtract::Element* picture : attached[b]) {
                        if (used.insert(*picture->picturePath()).second) {
                            icons.push_back(reference(slide.number, picture->id));
                        }
                    }
                    for (std::size_t i = 0; i < icons.size(); ++i) {
                        out += (i ? ", " : "  · icon ") + icons[i];
                    }
                }
                lines.push_back(std::move(out));
            }
        }
        if (total > maxLinesPerSlide) {
            lines.push_back(fmt::format("- … {} more lines", total - written));
        }

        if (text) {
            // Slides are matched by number, not by position, so the two lists need not line up.
            const auto plain =
                std::find_if(text->slides.begin(), text->slides.end(),
                             [&](const DeckText::Slide& s) { return s.number == slide.number; });
            if (plain != text->slides.end()) {
                std::vector<std::string> tables;
                for (const std::string& l : plain->lines) {
                    // Table rows, charts and SmartArt are recognised by how their plain text line
                    // begins.
                    if (l.starts_with("|") || l.starts_with("Chart") || l.starts_with("SmartArt")) {
                        tables.push_back(l);
                    }
                }
                if (!tables.empty()) {
                    lines.push_back("");
                    lines.push_back("Tables and charts:");
                    for (std::size_t i = 0; i < tables.size() && i < maxTableLines; ++i) {
                        lines.push_back(tables[i]);
                    }
                }
            }
        }

        // Copies of one picture become a single entry with a count. A vector searched by path
        // keeps the slide's order, where a map would sort by path.
        std::vector<std::pair<const DeckExtract::Element*, std::size_t>> groups;
        for (const DeckExtract::Element* picture : pictures) {
            const auto same = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
                return *g.first->picturePath() == *picture->picturePath();
            });
            if (same == groups.end()) {
                groups.emplace_back(picture, 1);
            } else {
                ++same->second;
            }
        }
        if (!groups.empty()) {
            lines.push_back("");
            lines.push_back("Pictures:");
            for (std::size_t i = 0; i < groups.size() && i < maxPicturesPerSlide; ++i) {
                const auto& [e, count] = groups[i];
                // std::get throws for another kind of element, so `pictures` must hold picture
                // elements only; the picturePath() test above sees to that.
                const auto& picture = std::get<DeckExtract::Element::Picture>(e->kind);
                std::string out = "- " + reference(slide.number, e->id);
                if (count >= 2) out += fmt::format(" \u00D7{}", count);
                out += fmt::format(": shown {}\u00D7{} at {},{}", e->box.width, e->box.height,
                                   e->box.x, e->box.y);
                if (!picture.description.empty()) {
                    out += ", \"" + picture.description + "\"";
                }
                // The test is by path, so the note also appears when the icon above carries the id
                // of another copy of the same picture.
                if (used.contains(picture.path)) out += ", beside text above";
                lines.push_back(std::move(out));
            }
        }

        if (!slide.notes.empty()) {
            lines.push_back("");
            // A line break in the notes would split this entry, so each one becomes a space.
            lines.push_back("Notes in the file: " + replacedAll(slide.notes, "\n", " "));
        }
    }
    std::string out;
    for (const std::string& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

// Gives the largest of the three channel differences. "#4472C4" and "#4472F480" are 48 apart: blue
// goes from 196 to 244, and rgb() reads six digits, so alpha plays no part.
double DeckBrief::channelDistance(const std::string& a, const std::string& b) {
    // Whole channel levels: components are level / 255, and scaling their difference back
    // would put colours exactly 48 levels apart a rounding error below 48.
    const Color::RGB x = Color::rgb(a);
    const Color::RGB y = Color::rgb(b);
    const auto level = [](double c) { return std::round(c * 255); };
    return std::max({std::abs(level(x.red) - level(y.red)),
                     std::abs(level(x.green) - level(y.green)),
                     std::abs(level(x.blue) - level(y.blue))});
}

// Gives at most two colours, ranked by the visible characters they cover, so one long paragraph
// outweighs several short labels. Inherited colours count too, since this measures what the slide
// looks like.
std::vector<std::string> DeckBrief::commonColors(const DeckExtract::Slide& slide) {
    std::map<std::string, std::size_t> totals;
    for (const DeckExtract::Element& element : slide.elements) {
        for (const DeckExtract::Paragraph& p : element.paragraphs()) {
            for (const DeckExtract::Run& run : p.runs) {
                if (run.color) {
                    totals[*run.color] += visibleCharacters(run.text);
                }
            }
        }
    }
    std::vector<std::pair<std::string, std::size_t>> ranked(totals.begin(), totals.end());
    // The map is in ascending text order already; a stable sort keeps it for equal totals.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ranked.size() && i < 2; ++i) {
        out.push_back(ranked[i].first);
    }
    return out;
}

// Decides which of one element's colours line() marks. With several colours, the one covering the
// most characters is the normal text and the others are compared with it; with a single colour,
// the slide's common colours are the measure.
std::set<std::string> DeckBrief::emphasisColors(
    const std::vector<DeckExtract::Paragraph>& paragraphs, const std::vector<std::string>& common) {
    std::map<std::string, std::size_t> totals;
    std::set<std::string> explicitColors;
    for (const DeckExtract::Paragraph& p : paragraphs) {
        for (const DeckExtract::Run& run : p.runs) {
            // Blank runs are skipped because their colour cannot be seen and would otherwise make
            // a one-colour element look like two.
            if (!run.color || text::trimmed(run.text).empty()) {
                continue;
            }
            totals[*run.color] += visibleCharacters(run.text);
            if (!run.inherited) {
                explicitColors.insert(*run.color);
            }
        }
    }
    // Without this return, `main` below would point past the end of an empty map.
    if (totals.empty()) {
        return {};
    }
    // Largest total; the map's order makes the smaller text win a tie.
    auto main = totals.begin();
    for (auto it = totals.begin(); it != totals.end(); ++it) {
        if (it->second > main->second) {
            main = it;
        }
    }
    std::set<std::string> out;
    if (totals.size() > 1) {
        // With 30 characters in "#333333" and 5 in "#C00000", the first is the main colour and red
        // differs by 192 - 51 = 141, so the second is emphasis if some run sets it directly. The
        // main colour has distance 0 to itself and drops out.
        for (const auto& [color, total] : totals) {
            if (explicitColors.contains(color) &&
                channelDistance(color, main->first) >= distinctDistance) {
                out.insert(color);
            }
        }
        return out;
    }
    // A colour that is itself among the common ones has distance 0 and fails here, so a slide
    // written in a single colour gets no marks.
    const bool standsOut = std::all_of(common.begin(), common.end(), [&](const std::string& c) {
        return channelDistance(main->first, c) >= distinctDistance;
    });
    if (standsOut && explicitColors.contains(main->first)) {
        out.insert(main->first);
    }
    return out;
}

}  // namespace dorediz::agent
