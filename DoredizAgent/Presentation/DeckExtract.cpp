/*
 * Turns the bytes of a deck into slides and then derives from them what holds for the deck as a
 * whole. read() takes the slide width and the part list from the presentation, has a Reader turn
 * the parts into numbered slides, and passes these to lookOf and logoOf. The order matters: the
 * look needs the finished slides and the theme the Reader came across while reading them, and the
 * faults are copied last. The remaining methods are lookups and tests on the finished value and
 * change nothing.
 */
#include "DoredizAgent/Presentation/DeckExtract.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "DoredizAgent/Presentation/Color.h"
#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/Presentation/DeckExtractReader.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/FileBytes.h"
#include "DoredizAgent/Presentation/OOXMLValues.h"
#include "DoredizAgent/Presentation/PictureProbe.h"
#include "DoredizAgent/Presentation/SlideTextWalk.h"
#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {
namespace {

namespace ns = OOXML::ns;

constexpr double defaultSlideWidth = 9144000;
constexpr double slidePixels = 1920;
// 90% of a 1920 x 1080 slide, as width x height x 10 > this.
constexpr __int128 fullSlideTimes10 = 18662399;

// Contrast ratio of two colours, the same in either order. White on black, with luminances 1 and
// 0, gives 1.05 / 0.05 = 21; equal colours give 1. The 0.05 also keeps the divisor above zero.
bool readable(const std::string& a, const std::string& b) {
    const double la = Color::luminance(a);
    const double lb = Color::luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05) >= 4.5;
}

// One channel differing by 48 of 255 is enough. #141418 and #1E1E24 differ by 10, 10 and 12, so
// they count as the same colour here.
bool distinct(const std::string& a, const std::string& b) {
    return DeckBrief::channelDistance(a, b) >= 48;
}

// Grey-like colours: the spread of the channels stays below 35% of the strongest one. Black is
// accepted before the division, which would otherwise be 0 / 0.
bool unsaturated(const std::string& color) {
    const Color::RGB c = Color::rgb(color);
    const double max = std::max({c.red, c.green, c.blue});
    const double min = std::min({c.red, c.green, c.blue});
    return max == 0 || (max - min) / max < 0.35;
}

// Keys by falling count. The map hands them over in ascending order and the stable sort keeps that
// order among equal counts, so {a: 3, b: 5, c: 3} gives b, a, c.
template <typename Key>
std::vector<Key> ranked(const std::map<Key, std::int64_t>& counts) {
    std::vector<std::pair<Key, std::int64_t>> entries(counts.begin(), counts.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<Key> out;
    for (auto& [key, count] : entries) {
        out.push_back(key);
    }
    return out;
}

// Digits alone are let through, since from_chars would also take a leading minus. An empty string
// and a number beyond 64 bits give nothing; leading zeros are fine, so "007" is 7.
std::optional<std::int64_t> decimal(std::string_view digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Of the two differences on an axis at most one is positive for boxes with sides of zero or more,
// and overlap leaves 0. Boxes 3 apart across and 4 apart down give 5. The sums are made in 128
// bits because a coordinate plus a side may not fit in 64.
double DeckExtract::Box::gap(const Box& other) const {
    const __int128 dx = std::max<__int128>(
        {0, static_cast<__int128>(x) - (static_cast<__int128>(other.x) + other.width),
         static_cast<__int128>(other.x) - (static_cast<__int128>(x) + width)});
    const __int128 dy = std::max<__int128>(
        {0, static_cast<__int128>(y) - (static_cast<__int128>(other.y) + other.height),
         static_cast<__int128>(other.y) - (static_cast<__int128>(y) + height)});
    const double fx = static_cast<double>(dx);
    const double fy = static_cast<double>(dy);
    return std::sqrt(fx * fx + fy * fy);
}

std::string DeckExtract::Paragraph::text() const {
    std::string out;
    for (const Run& run : runs) {
        out += run.text;
    }
    return out;
}

const std::vector<DeckExtract::Paragraph>& DeckExtract::Element::paragraphs() const {
    static const std::vector<Paragraph> none;
    const auto* text = std::get_if<std::vector<Paragraph>>(&kind);
    return text ? *text : none;
}

std::optional<std::string> DeckExtract::Element::picturePath() const {
    const auto* picture = std::get_if<Picture>(&kind);
    return picture ? std::optional<std::string>(picture->path) : std::nullopt;
}

const DeckExtract::Element* DeckExtract::Slide::element(std::int64_t id) const {
    for (const Element& e : elements) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

const DeckExtract::Slide* DeckExtract::slide(std::int64_t number) const {
    if (number < 1 || number > static_cast<std::int64_t>(slides.size())) {
        return nullptr;
    }
    return &slides[static_cast<std::size_t>(number - 1)];
}

// A slide counts when it has no text element and a single picture of at least 1866240 square
// pixels; several smaller pictures do not add up.
bool DeckExtract::isFlattened() const {
    if (slides.empty()) {
        return false;
    }
    std::int64_t pictureSlides = 0;
    for (const Slide& s : slides) {
        bool text = false;
        bool full = false;
        for (const Element& e : s.elements) {
            if (!e.paragraphs().empty()) {
                text = true;
            } else if (e.picturePath() &&
                       static_cast<__int128>(e.box.width) * e.box.height * 10 > fullSlideTimes10) {
                full = true;
            }
        }
        pictureSlides += !text && full ? 1 : 0;
    }
    // Four fifths in whole numbers: 4 of 5 slides give 20 >= 20 and pass, 3 of 4 give 15 < 16 and
    // do not.
    return pictureSlides * 5 >= static_cast<std::int64_t>(slides.size()) * 4;
}

// Parses "s3e12" into slide 3 and element 12. A missing "e", a part that is empty or not a number,
// or an id with no match gives nothing, so callers need not check the string first.
std::optional<std::pair<std::int64_t, DeckExtract::Element>> DeckExtract::picture(
    std::string_view id) const {
    if (!id.starts_with('s')) {
        return std::nullopt;
    }
    const auto e = id.find('e', 1);
    if (e == std::string_view::npos) {
        return std::nullopt;
    }
    const auto number = decimal(id.substr(1, e - 1));
    const auto element = decimal(id.substr(e + 1));
    if (!number || !element) {
        return std::nullopt;
    }
    const Slide* s = slide(*number);
    const Element* found = s ? s->element(*element) : nullptr;
    if (!found) {
        return std::nullopt;
    }
    return std::pair<std::int64_t, Element>{*number, *found};
}

DeckExtract DeckExtract::read(std::string bytes, const platform::CancelToken& cancel) {
    OOXMLPackage package(ZipArchive(std::move(bytes)), DeckText::maxXMLBytes);
    package.setCancel(cancel);
    double width = defaultSlideWidth;
    std::vector<std::string> parts;
    {
        // The presentation's tree is dropped once its slide list is known.
        const auto presentation = package.xml("ppt/presentation.xml");
        if (!presentation) {
            throw DeckText::DeckError::notADeck();
        }
        if (const OOXML::Element* size = presentation->child({ns::presentation, "sldSz"})) {
            const auto cx = OOXML::parseNumber(size->attribute("cx").value_or(""));
            // A zero, negative or endless width would scale every box into nonsense.
            if (cx && std::isfinite(*cx) && *cx > 0) {
                width = *cx;
            }
        }
        parts = SlideTextWalk::slideParts(*presentation, package.rels("ppt/presentation.xml"));
    }
    DeckExtract out;
    {
        // Pixels per file unit: a deck 12192000 wide gets 1920 / 12192000, which is 1 / 6350.
        // Heights use the same factor, so a 4:3 slide is 1440 px high.
        Reader reader(package, slidePixels / width);
        out.slides.reserve(parts.size());
        for (const std::string& part : parts) {
            // The number comes from the slides read so far, and an unreadable part still yields a
            // slide with its fault set, so later slides keep their place in the deck.
            out.slides.push_back(
                reader.slide(static_cast<std::int64_t>(out.slides.size()) + 1, part));
        }
        out.look = lookOf(out.slides, reader.firstTheme());
    }
    package.checkCancel();
    out.logo = logoOf(out.slides, package);
    out.faults = package.faults();
    return out;
}

DeckExtract DeckExtract::read(const std::filesystem::path& file,
                              const platform::CancelToken& cancel) {
    return read(readFileBytes(file, DeckText::maxFileBytes), cancel);
}

std::vector<std::int64_t> DeckExtract::unreadSlides() const {
    std::vector<std::int64_t> out;
    for (const Slide& s : slides) {
        if (s.fault != SlideFault::none) {
            out.push_back(s.number);
        }
    }
    return out;
}

std::optional<std::pair<std::int64_t, DeckExtract::Element>> DeckExtract::pictureElement(
    std::string_view id) const {
    auto found = picture(id);
    if (!found || !found->second.picturePath()) {
        return std::nullopt;
    }
    return found;
}

DeckExtract::Look DeckExtract::lookOf(const std::vector<Slide>& slides,
                                      const std::map<std::string, std::string>& theme) {
    std::map<std::string, std::int64_t> surfaces, inks, accents, fonts;
    const auto minorFont = theme.find("minorFont");
    for (const Slide& s : slides) {
        if (s.dominant) {
            surfaces[*s.dominant] += 1;
        }
    }
    for (const Slide& s : slides) {
        const std::vector<std::string> common = DeckBrief::commonColors(s);
        for (const Element& e : s.elements) {
            if (e.paragraphs().empty()) {
                continue;
            }
            const std::set<std::string> emphasis =
                DeckBrief::emphasisColors(e.paragraphs(), common);
            for (const Paragraph& p : e.paragraphs()) {
                for (const Run& run : p.runs) {
                    // Votes are weighted by trimmed characters, so a long body text outweighs a
                    // short title and blank runs do not count.
                    const auto n =
                        static_cast<std::int64_t>(text::characterCount(text::trimmed(run.text)));
                    if (n == 0) {
                        continue;
                    }
                    if (run.color) {
                        inks[*run.color] += n;
                        if (emphasis.contains(*run.color)) {
                            accents[*run.color] += n;
                        }
                    }
                    // A run without a typeface of its own, or one naming the theme's body
                    // font by reference, is set in the theme's minor font.
                    if (run.font && !run.font->starts_with('+')) {
                        fonts[*run.font] += n;
                    } else if (!run.font || run.font->starts_with("+mn-")) {
                        // A run pointing elsewhere in the theme, as "+mj-lt" does, meets neither
                        // branch and has no vote.
                        if (minorFont != theme.end()) {
                            fonts[minorFont->second] += n;
                        }
                    }
                }
            }
        }
    }

    Look look;
    const std::vector<std::string> rankedSurfaces = ranked(surfaces);
    look.surface = rankedSurfaces.empty() ? "#1E1E24" : rankedSurfaces.front();
    std::vector<std::string> readableInks;
    for (const std::string& ink : ranked(inks)) {
        if (readable(ink, look.surface)) {
            readableInks.push_back(ink);
        }
    }
    // The most used readable ink wins. Without one, white goes on a surface of luminance below 0.4
    // and near-black on a lighter one, so the fallback surface #1E1E24 gets white.
    look.ink = !readableInks.empty()                  ? readableInks.front()
               : Color::luminance(look.surface) < 0.4 ? "#FFFFFF"
                                                      : "#141418";

    // The theme's accents come first, in the order 1 to 6, then the emphasis colours by use. The
    // first that can be read on the surface and told from the ink is taken; if none passes, the
    // accent stays the ink.
    std::vector<std::string> candidates;
    for (int i = 1; i <= 6; ++i) {
        if (const auto it = theme.find("accent" + std::to_string(i)); it != theme.end()) {
            candidates.push_back(it->second);
        }
    }
    for (const std::string& accent : ranked(accents)) {
        candidates.push_back(accent);
    }
    look.accent = look.ink;
    for (const std::string& c : candidates) {
        if (readable(c, look.surface) && distinct(c, look.ink)) {
            look.accent = c;
            break;
        }
    }

    const Color::RGB ink = Color::rgb(look.ink);
    const Color::RGB surface = Color::rgb(look.surface);
    // The ink moved a fifth of the way to the surface: white on black takes the channels from 1 to
    // 0.8, which is #CCCCCC.
    const std::string mix = "#" + Color::hex(ink.red + (surface.red - ink.red) * 0.2,
                                             ink.green + (surface.green - ink.green) * 0.2,
                                             ink.blue + (surface.blue - ink.blue) * 0.2);
    std::optional<std::string> second;
    for (std::size_t i = 1; i < readableInks.size(); ++i) {
        const std::string& c = readableInks[i];
        if (distinct(c, look.ink) && distinct(c, look.accent) && unsaturated(c)) {
            second = c;
            break;
        }
    }
    look.ink2 = second ? *second : readable(mix, look.surface) ? mix : look.ink;

    const std::vector<std::string> rankedFonts = ranked(fonts);
    if (!rankedFonts.empty()) {
        look.font = rankedFonts.front();
    } else if (const auto it = theme.find("minorFont"); it != theme.end()) {
        look.font = it->second;
    }
    return look;
}

std::vector<std::string> DeckExtract::logoOf(const std::vector<Slide>& slides,
                                             const OOXMLPackage& package) {
    const ZipArchive& zip = package.zip();
    // Producers that store one picture file per slide repeat the bytes under new names:
    // pictures are grouped by their content (size and CRC-32 from the archive's directory,
    // nothing decoded), else by path when the archive does not hold them.
    const auto contentKey = [&](const std::string& path) {
        const auto size = zip.size(path);
        const auto crc = zip.crc32(path);
        return size && crc ? fmt::format("{}:{:08x}", *size, *crc) : "path:" + path;
    };
    struct Group {
        std::string path;  // the first picture met
        std::int64_t count = 0;
    };
    std::unordered_map<std::string, Group> groups;
    // The map has no order of its own; this list keeps the keys as first met.
    std::vector<std::string> order;
    for (const Slide& s : slides) {
        // A picture counts once per slide, however often it is placed there. Its key is noted
        // after a placement has passed the corner test, so a copy in the middle does not hide a
        // later one in the corner.
        std::unordered_set<std::string> seen;
        const auto consider = [&](const Element& e) {
            const auto path = e.picturePath();
            if (!path) {
                return;
            }
            std::string key = contentKey(*path);
            if (seen.contains(key)) {
                return;
            }
            const Box& b = e.box;
            // Small, in the top-left or top-right corner of the 1920-px slide.
            if (b.y <= 199 && (b.x <= 249 || b.x >= 1671) && std::max(b.width, b.height) <= 259) {
                auto [it, fresh] = groups.try_emplace(key, Group{*path, 0});
                if (fresh) {
                    order.push_back(key);
                }
                it->second.count += 1;
                seen.insert(std::move(key));
            }
        };
        for (const Element& e : s.elements) {
            consider(e);
        }
        for (const Element& e : s.layoutPictures) {
            consider(e);
        }
    }
    std::vector<std::pair<std::string, double>> kept;
    std::int64_t probeBytes = 0;
    for (const std::string& key : order) {
        const Group& group = groups.at(key);
        if (group.count <= 2) {
            continue;
        }
        double score = 0;
        // Decoding is bounded: past the probe budget, further candidates score 0.
        const std::int64_t size = zip.size(group.path).value_or(0);
        // A picture over the limit or the remaining budget is passed over without being charged,
        // so a smaller one after it can still be decoded.
        if (size <= ZipArchive::maxPartBytes && probeBytes + size <= maxLogoProbeBytes) {
            probeBytes += size;
            try {
                if (const auto probe = PictureProbe::probe(zip.read(group.path))) {
                    score = probe->lightness;
                }
            } catch (const ZipArchive::ZipError&) {
                score = 0;
            }
        }
        kept.emplace_back(group.path, score);
    }
    // Lightest first. Equal scores fall back to the path, which differs between groups, so the
    // result does not depend on std::sort, which is not stable.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<std::string> out;
    for (auto& [path, score] : kept) {
        out.push_back(path);
    }
    return out;
}

}  // namespace dorediz::agent
