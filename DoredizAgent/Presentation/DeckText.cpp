/*
 * Turns a PowerPoint package into slide records and renders those records as Markdown. Both read()
 * overloads end in one path: the slide list is taken from the presentation part, a single
 * SlideTextWalk visits the slides in that order, and the theme and faults are gathered afterwards.
 * Rendering, the outline and page mapping work only on the resulting records and never reopen the
 * file. slideCount() and part() each open the file on their own and need no earlier read().
 */
#include "DoredizAgent/Presentation/DeckText.h"

#include "DoredizAgent/Presentation/FileBytes.h"
#include "DoredizAgent/Presentation/OOXMLValues.h"
#include "DoredizAgent/Presentation/SlideTextWalk.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"

namespace dorediz::agent {
namespace {

namespace ns = OOXML::ns;

// Counted in characters, including the "…" that label() puts in place of cut text.
constexpr std::size_t labelLimit = 80;
constexpr std::string_view hiddenMark = " (hidden in the file)";

// A hidden slide 3 titled "Plan" starts "## Slide 3 (hidden in the file): Plan". The result has no
// trailing newline, since slidesMarkdown() adds the separators and the final one.
std::string slideMarkdown(const DeckText::Slide& slide) {
    std::string out = "## Slide " + std::to_string(slide.number);
    if (slide.hidden) {
        out += hiddenMark;
    }
    if (slide.title) {
        out += ": " + *slide.title;
    }
    for (const std::string& line : slide.lines) {
        out += "\n" + line;
    }
    if (!slide.notes.empty()) {
        out += "\n\nNotes:";
        for (const std::string& line : slide.notes) {
            out += "\n" + line;
        }
    }
    return out;
}

std::string slidesMarkdown(const std::vector<const DeckText::Slide*>& slides) {
    std::string out;
    for (std::size_t i = 0; i < slides.size(); ++i) {
        if (i > 0) {
            out += "\n\n";
        }
        out += slideMarkdown(*slides[i]);
    }
    return out + "\n";
}

// Names a slide in the outline: its title, else its first line that does not begin with "[", in
// quotes so that it can be told from a real title.
std::string label(const DeckText::Slide& slide) {
    if (slide.title) {
        return *slide.title;
    }
    for (const std::string& line : slide.lines) {
        if (line.starts_with("[")) {
            continue;
        }
        std::string_view shown = OOXML::trimmedLine(line);
        std::string quoted(shown);
        // Text of 80 characters stays whole; 81 become the first 79 plus "…", so the quoted text
        // never exceeds the limit.
        if (text::characterCount(shown) > labelLimit) {
            quoted = std::string(text::prefixCharacters(shown, labelLimit - 1)) + "…";
        }
        return "\"" + quoted + "\"";
    }
    return "(no title)";
}

// The parts the presentation's slide list names, in order, with the presentation's
// relationships in `rels`; its tree is dropped once the list is known.
std::vector<std::string> slideList(OOXMLPackage& package, OOXMLPackage::Rels& rels) {
    const auto presentation = package.xml("ppt/presentation.xml");
    if (!presentation) {
        throw DeckText::DeckError::notADeck();
    }
    rels = package.rels("ppt/presentation.xml");
    return SlideTextWalk::slideParts(*presentation, rels);
}

}  // namespace

const std::set<std::string, std::less<>> DeckText::showableMedia{"png", "jpg", "jpeg", "gif"};
const std::set<std::string, std::less<>> DeckText::noisePlaceholders{"sldNum", "dt", "ftr"};

DeckText::DeckError::DeckError(Kind kind)
    : kind_(kind), description_("The file is not a PowerPoint deck.") {}

// Throws DeckError when the presentation part can't be had. The slide list fills `rels`, which the
// theme lookup needs later, so it has to come first.
DeckText DeckText::read(std::string bytes, const platform::CancelToken& cancel) {
    OOXMLPackage package(ZipArchive(std::move(bytes)), maxXMLBytes);
    package.setCancel(cancel);
    OOXMLPackage::Rels rels;
    const std::vector<std::string> parts = slideList(package, rels);
    SlideTextWalk walk(package);
    DeckText out;
    out.slides.reserve(parts.size());
    for (const std::string& part : parts) {
        // Numbers follow the position in the slide list from 1, not the part's file name.
        out.slides.push_back(walk.slide(static_cast<std::int64_t>(out.slides.size()) + 1, part));
    }
    out.theme = walk.theme(rels);
    // Taken last, after the slides and the theme have been read through the package.
    out.faults = package.faults();
    return out;
}

DeckText DeckText::read(const std::filesystem::path& file, const platform::CancelToken& cancel) {
    return read(readFileBytes(file, maxFileBytes), cancel);
}

// Parses the presentation part but no slide, so it costs far less than read(). Hidden slides count
// too.
std::size_t DeckText::slideCount(const std::filesystem::path& file) {
    OOXMLPackage package(ZipArchive(readFileBytes(file, maxFileBytes)), maxXMLBytes);
    OOXMLPackage::Rels rels;
    return slideList(package, rels).size();
}

std::vector<std::int64_t> DeckText::unreadSlides() const {
    std::vector<std::int64_t> out;
    for (const Slide& s : slides) {
        if (s.fault != SlideFault::none) {
            out.push_back(s.number);
        }
    }
    return out;
}

// Any standard exception, from an unreadable file to a damaged archive, becomes nullopt. The size
// is checked before reading so that an oversized member is not unpacked.
std::optional<std::string> DeckText::part(std::string_view member,
                                          const std::filesystem::path& file) {
    try {
        const ZipArchive zip(readFileBytes(file, maxFileBytes));
        const auto size = zip.size(member);
        if (!size || *size > ZipArchive::maxPartBytes) {
            return std::nullopt;
        }
        return zip.read(member);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Folds runs of equal lines into one with a count: "Box", "Box", "Cat" give "Box ×2", "Cat". Equal
// lines that are apart stay separate.
std::vector<std::string> DeckText::tidy(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    std::string_view last;
    std::int64_t count = 0;
    const auto flush = [&] {
        if (count == 0) {
            return;
        }
        std::string line(last);
        if (count >= 2) {
            line += " ×" + std::to_string(count);
        }
        out.push_back(std::move(line));
    };
    for (const std::string& line : lines) {
        // Lines shorter than two code points after trimming are dropped without ending a run, so
        // "Box", "x", "Box" still gives "Box ×2".
        if (text::codePointCount(OOXML::trimmedLine(line)) < 2) {
            continue;
        }
        if (count > 0 && line == last) {
            ++count;
            continue;
        }
        flush();
        // A view into `lines`, valid because the caller's vector outlives the loop and the last
        // flush.
        last = line;
        count = 1;
    }
    // The last run has no following line to trigger its output.
    flush();
    return out;
}

std::string DeckText::markdown() const {
    std::vector<const Slide*> all;
    for (const Slide& s : slides) {
        all.push_back(&s);
    }
    std::string out = slidesMarkdown(all);
    if (theme) {
        out += "\n" + *theme + "\n";
    }
    return out;
}

// Both ends are inclusive, and the theme is left out. A range that matches no slide gives a single
// newline.
std::string DeckText::markdown(std::int64_t first, std::int64_t last) const {
    std::vector<const Slide*> chosen;
    for (const Slide& s : slides) {
        if (s.number >= first && s.number <= last) {
            chosen.push_back(&s);
        }
    }
    return slidesMarkdown(chosen);
}

// Zero gives an empty string, which outline() drops from its list.
std::string DeckText::countWords(std::int64_t count, std::string_view one,
                                 std::string_view plural) {
    if (count == 0) {
        return {};
    }
    if (count == 1) {
        return std::string(one);
    }
    return std::to_string(count) + " " + std::string(plural);
}

std::string DeckText::outline() const {
    std::string out = "## Outline\n";
    if (slides.empty()) {
        out += "\n";
    }
    for (const Slide& s : slides) {
        std::string line = std::to_string(s.number) + ". " + label(s);
        if (s.hidden) {
            line += hiddenMark;
        }
        std::vector<std::string> parts;
        // A slide with one chart, three pictures and notes ends in " — a chart, 3 pictures,
        // notes".
        for (std::string part :
             {countWords(s.charts, "a chart", "charts"), countWords(s.tables, "a table", "tables"),
              countWords(s.smartArt, "SmartArt", "SmartArt diagrams"),
              countWords(s.pictures, "a picture", "pictures"),
              std::string(s.notes.empty() ? "" : "notes")}) {
            if (!part.empty()) {
                parts.push_back(std::move(part));
            }
        }
        if (!parts.empty()) {
            line += " — ";
            for (std::size_t i = 0; i < parts.size(); ++i) {
                line += (i > 0 ? ", " : "") + parts[i];
            }
        }
        out += line + "\n";
    }
    if (theme) {
        out += "\n" + *theme + "\n";
    }
    return out;
}

// Maps slide numbers to zero-based page indexes of a rendering with `drawn` pages. With slide 2 of
// three hidden, 3 pages give 1→0, 2→1, 3→2; 2 pages give 1→0, 3→1; any other count gives nullopt,
// as pages can't be matched to slides.
std::optional<std::map<std::int64_t, std::int64_t>> DeckText::pages(std::int64_t drawn) const {
    std::int64_t shown = 0;
    for (const Slide& s : slides) {
        shown += s.hidden ? 0 : 1;
    }
    const bool all = drawn == static_cast<std::int64_t>(slides.size());
    if (!all && drawn != shown) {
        return std::nullopt;
    }
    std::map<std::int64_t, std::int64_t> out;
    for (const Slide& s : slides) {
        if (all || !s.hidden) {
            // The size is taken before the insertion, so it is the index of the next page.
            out.emplace(s.number, static_cast<std::int64_t>(out.size()));
        }
    }
    return out;
}

}  // namespace dorediz::agent
