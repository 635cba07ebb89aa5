// The Markdown brief a model reads of a presentation: reading order, marks, icons, caps.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "DoredizAgent/Presentation/DeckBrief.h"

namespace dorediz::agent {
namespace {

using Box = DeckExtract::Box;

// The defaults give a run with no colour, no size and no underline, so a case names only what it
// tests; `{}` for the colour means none as well.
DeckExtract::Run run(std::string text, std::optional<std::string> color = std::nullopt,
                     bool inherited = false, std::optional<std::int64_t> px = std::nullopt,
                     bool underline = false) {
    DeckExtract::Run r;
    r.text = std::move(text);
    r.color = std::move(color);
    r.inherited = inherited;
    r.px = px;
    r.underline = underline;
    return r;
}

// Each inner vector becomes one paragraph, so `{{run("a"), run("b")}}` is one paragraph of two
// runs and `{{run("a")}, {run("b")}}` is two paragraphs.
DeckExtract::Element text(std::int64_t id, Box box, std::vector<std::vector<DeckExtract::Run>> ps) {
    std::vector<DeckExtract::Paragraph> paragraphs;
    for (auto& runs : ps) {
        DeckExtract::Paragraph p;
        p.runs = std::move(runs);
        paragraphs.push_back(std::move(p));
    }
    // The element's third member takes either paragraphs, as here, or a Picture, as in picture().
    return {id, box, std::move(paragraphs)};
}

DeckExtract::Element picture(std::int64_t id, Box box, std::string path,
                             std::string description = {}) {
    return {id, box, DeckExtract::Element::Picture{std::move(path), std::move(description)}};
}

DeckExtract::Slide slide(std::int64_t number, std::vector<DeckExtract::Element> elements,
                         std::string notes = {}, bool hidden = false) {
    DeckExtract::Slide s;
    s.number = number;
    s.elements = std::move(elements);
    s.notes = std::move(notes);
    s.hidden = hidden;
    return s;
}

// Whole-brief comparisons start with this text, so a change to the preamble in DeckBrief::markdown
// must be repeated here to the character.
const std::string opening =
    "# deck.pptx: the slides, for build_deck\n"
    "\n"
    "Text in reading order. [[x]] is the file's emphasis colour, __x__ underlined. A line ending "
    "in `· icon sNeM` has that picture beside it in the file: a row made from that line takes "
    "that icon. Pictures are ids sNeM: slide N, element M.\n";

// Without a logo, pictures or notes those sections are absent, not empty. A slide with no elements
// still gets its heading, and the line feed in its notes becomes a space, which keeps the notes on
// one line.
TEST(DeckBrief, TheSmallestBriefAndAHiddenSlide) {
    DeckExtract deck;
    deck.slides = {slide(1, {text(2, {0, 0, 100, 40}, {{run("Hello")}})}),
                   slide(2, {}, "Line one\nline two", true)};
    EXPECT_EQ(DeckBrief::markdown(deck, "deck.pptx", nullptr),
              opening +
                  "\n## Slide 1\n- Hello\n"
                  "\n## Slide 2 (hidden in the file)\n"
                  "\nNotes in the file: Line one line two\n");
}

// Neighbouring faulty slides are reported as a range, and both kinds of fault share one wording.
// Slide 4 is as empty as slide 2 but has no fault, so it must get a plain heading: emptiness alone
// is not reported.
TEST(DeckBrief, SlidesThatCouldNotBeReadWholeAreNamed) {
    DeckExtract deck;
    deck.slides = {slide(1, {text(2, {0, 0, 100, 40}, {{run("Hello")}})}), slide(2, {}),
                   slide(3, {}, "", true), slide(4, {})};
    deck.slides[1].fault = SlideFault::damaged;
    deck.slides[2].fault = SlideFault::tooLarge;
    EXPECT_EQ(DeckBrief::markdown(deck, "deck.pptx", nullptr),
              opening +
                  "\nSlides 2\u20133 could not be read whole (a part of the file is damaged, "
                  "missing or too large): what they hold may be missing here.\n"
                  "\n## Slide 1\n- Hello\n"
                  "\n## Slide 2 (could not be read whole)\n"
                  "\n## Slide 3 (hidden in the file) (could not be read whole)\n"
                  "\n## Slide 4\n");
}

// The emphasis colours are passed in, so these cases cover only the marking and the joining of
// runs. Marks are merged across runs of the same style, and a space at the edge of a run must
// survive between words while white space at the start of the line goes.
TEST(DeckBrief, LinesMarkEmphasisAndUnderlining) {
    const std::set<std::string> red{"#E00000"};
    struct Case {
        std::string name;
        std::vector<DeckExtract::Run> runs;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"second run emphasised", {run("Revenue "), run("grew", "#E00000")},
         "Revenue [[grew]]"},
        {"neighbours form one span", {run("big ", "#E00000"), run("news", "#E00000"), run(" now")},
         "[[big news]] now"},
        {"touching spans join", {run("ab", "#E00000"), run("cd", "#E00000")}, "[[abcd]]"},
        {"underline inside emphasis", {run("new", "#E00000", false, std::nullopt, true)},
         "[[__new__]]"},
        {"inherited colour is not marked", {run("x", "#E00000", true)}, "x"},
        {"line feeds and white space", {run("  a\nb\t "), run(" "), run("c\u00A0\u00A0d")},
         "a b c d"},
        {"blank run kept as separator", {run("a"), run("\t"), run("b")}, "a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckExtract::Paragraph p;
        p.runs = c.runs;
        EXPECT_EQ(DeckBrief::line(p, red), c.line);
    }
}

TEST(DeckBrief, EmphasisFollowsTheSlidesCommonColours) {
    // Black and white carry most text; a red element stands out only when red is set on it.
    auto body = text(1, {0, 0, 900, 300},
                     {{run(std::string(60, 'b'), "#000000", true)}, {run(std::string(50, 'w'), "#FFFFFF", true)}});
    // Only the inherited flag differs between the two slides, so it alone decides whether the
    // marks appear. The body lies at y 0 and the red text at y 400, which makes the red one block
    // 1.
    const auto slideWith = [&](bool inherited) {
        return slide(1, {body, text(2, {0, 400, 300, 40}, {{run("red", "#E00000", inherited, 32)}})});
    };
    EXPECT_EQ(DeckBrief::blocks(slideWith(false))[1].lines,
              (std::vector<DeckBrief::Line>{{"[[red]]", 32}}));
    EXPECT_EQ(DeckBrief::blocks(slideWith(true))[1].lines,
              (std::vector<DeckBrief::Line>{{"red", 32}}));
    // One element of the slide's main colour marks nothing.
    const auto plain = slide(1, {text(1, {0, 0, 900, 40}, {{run("all black", "#000000")}})});
    EXPECT_EQ(DeckBrief::blocks(plain)[0].lines[0].text, "all black");
    // Sizes: the largest run's.
    const auto sized = slide(1, {text(1, {0, 0, 900, 40}, {{run("a", std::nullopt, false, 32), run("b", std::nullopt, false, 18)}})});
    EXPECT_EQ(DeckBrief::blocks(sized)[0].lines[0].px, 32);
}

// A badge is a very short text just left of its label. It ends at x 140, so a label at 160 leaves
// a gap of 20 and joins, while one at 220 leaves 80 and stays a block of its own.
TEST(DeckBrief, BadgesJoinTheirLabelsAndBlocksFollowBands) {
    struct Case {
        std::string name;
        std::vector<DeckExtract::Element> elements;
        std::vector<std::string> firstLines;
    };
    // In the band cases the expected order can't come from x or input order alone: at y 39 the
    // later element moves ahead because its x is smaller, and one pixel lower it comes second
    // despite that smaller x.
    const std::vector<Case> cases = {
        {"a badge and its label",
         {text(5, {100, 100, 40, 40}, {{run("1")}}), text(6, {160, 100, 400, 40}, {{run("Plan")}})},
         {"1 Plan"}},
        {"three characters are no badge",
         {text(5, {100, 100, 40, 40}, {{run("123")}}), text(6, {160, 100, 400, 40}, {{run("Plan")}})},
         {"123", "Plan"}},
        {"too far to the right",
         {text(5, {100, 100, 40, 40}, {{run("1")}}), text(6, {220, 100, 400, 40}, {{run("Plan")}})},
         {"1", "Plan"}},
        {"y 10 and 39 share a band, ordered by x",
         {text(1, {500, 10, 100, 20}, {{run("right")}}), text(2, {100, 39, 100, 20}, {{run("left")}})},
         {"left", "right"}},
        {"y 40 starts the next band",
         {text(1, {500, 10, 100, 20}, {{run("top")}}), text(2, {100, 40, 100, 20}, {{run("next")}})},
         {"top", "next"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const DeckBrief::Block& b : DeckBrief::blocks(slide(1, c.elements))) {
            got.push_back(b.lines[0].text);
        }
        EXPECT_EQ(got, c.firstLines);
    }
    const auto joined = DeckBrief::blocks(slide(1, {text(5, {100, 90, 40, 40}, {{run("1", {}, false, 20)}}),
                                                    text(6, {160, 100, 400, 50}, {{run("Plan", {}, false, 30)}})}));
    // ASSERT stops the test here if the join failed, since the checks below index the first block.
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].id, 5);
    // The joined box encloses both: left 100, top 90, right max(140, 560) = 560, bottom max(130,
    // 150) = 150, so 460 wide and 60 high. The id comes from the badge and the size from the
    // larger text.
    EXPECT_EQ(joined[0].box, (Box{100, 90, 460, 60}));
    EXPECT_EQ(joined[0].lines[0].px, 30);
}

TEST(DeckBrief, IconsPicturesAndCaps) {
    DeckExtract deck;
    // The text block spans x 100 to 700, which the distances below are measured from. Three
    // pictures share one path so that they collapse into a single row under the first id, and the
    // last one matches deck.logo.
    std::vector<DeckExtract::Element> first{
        text(1, {100, 100, 600, 40}, {{run("Row with icon")}, {run("second line")}}),
        picture(2, {800, 100, 64, 64}, "ppt/media/icon.png"),       // 100 px right: an icon
        picture(3, {850, 290, 64, 64}, "ppt/media/far.png"),        // about 212 px away: none
        picture(4, {100, 700, 300, 100}, "ppt/media/wide.png", "A chart"),
        picture(5, {100, 900, 20, 200}, "ppt/media/thin.png"),      // too thin to mention
        picture(6, {1500, 100, 100, 100}, "ppt/media/dup.png"),
        picture(7, {1500, 300, 100, 100}, "ppt/media/dup.png"),
        picture(8, {1500, 500, 100, 100}, "ppt/media/dup.png"),
        picture(9, {1800, 0, 60, 60}, "ppt/media/logo.png"),
    };
    std::vector<DeckExtract::Element> second;
    // Each line i and picture i share y 40 * i with a gap of 50 px between them, so a picture
    // belongs to exactly its own line. The counts 45 and 25 exceed the caps of 40 lines and 20
    // pictures.
    for (int i = 0; i < 45; ++i) {
        second.push_back(text(100 + i, {100, 40 * i, 600, 30}, {{run(fmt::format("line {}", i))}}));
    }
    for (int i = 0; i < 25; ++i) {
        second.push_back(picture(200 + i, {750, 40 * i, 30, 30}, fmt::format("ppt/media/p{}.png", i)));
    }
    deck.slides = {slide(1, first, "Notes here"), slide(2, second)};
    deck.logo = {"ppt/media/logo.png"};
    DeckText plain;
    DeckText::Slide s1;
    s1.number = 1;
    // Only the table rows, the chart line and the SmartArt line are expected in the brief; the
    // first and last entries are ordinary text and must not show up under tables.
    s1.lines = {"Row with icon", "| a | b |", "|---|---|", "Chart (bar)", "SmartArt:", "Not a table"};
    plain.slides = {s1};

    const std::string brief = DeckBrief::markdown(deck, "deck.pptx", &plain);
    std::string expected = opening +
                           "\nThe deck's logo: s1e9. Use it as `logo`; it is left out of the slides below.\n"
                           "\n## Slide 1\n"
                           "- Row with icon  · icon s1e2\n"
                           "- second line\n"
                           "\nTables and charts:\n| a | b |\n|---|---|\nChart (bar)\nSmartArt:\n"
                           "\nPictures:\n"
                           "- s1e2: shown 64×64 at 800,100, beside text above\n"
                           "- s1e3: shown 64×64 at 850,290\n"
                           "- s1e4: shown 300×100 at 100,700, \"A chart\"\n"
                           "- s1e6 ×3: shown 100×100 at 1500,100\n"
                           "\nNotes in the file: Notes here\n"
                           "\n## Slide 2\n";
    for (int i = 0; i < 40; ++i) {
        expected += fmt::format("- line {}{}\n", i, i < 25 ? fmt::format("  · icon s2e{}", 200 + i) : "");
    }
    // 45 lines less the 40 shown leaves 5. The five pictures over their cap are dropped without
    // such a note.
    expected += "- … 5 more lines\n\nPictures:\n";
    for (int i = 0; i < 20; ++i) {
        expected += fmt::format("- s2e{}: shown 30×30 at 750,{}, beside text above\n", 200 + i, 40 * i);
    }
    EXPECT_EQ(brief, expected);
    // A path used by several elements resolves to the first of them, the same id that the
    // collapsed row shows; an unknown path gives no value.
    EXPECT_EQ(DeckBrief::ref("ppt/media/dup.png", deck), "s1e6");
    EXPECT_EQ(DeckBrief::ref("ppt/media/none.png", deck), std::nullopt);
}

// Builds a one-slide deck, so ids in the result start with s1e. The local `text` hides the helper
// of that name inside this function.
std::string briefOf(std::vector<DeckExtract::Element> elements, std::vector<std::string> plain = {}) {
    DeckExtract deck;
    deck.slides = {slide(1, std::move(elements))};
    DeckText text;
    DeckText::Slide s;
    s.number = 1;
    s.lines = std::move(plain);
    text.slides = {s};
    return DeckBrief::markdown(deck, "deck.pptx", &text);
}

std::size_t count(std::string_view in, std::string_view what) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches would count too; the
    // strings counted below can't overlap in these briefs.
    for (auto at = in.find(what); at != std::string_view::npos; at = in.find(what, at + 1)) ++n;
    return n;
}

// Each limit is tested on both sides, one unit apart, so moving a cap or changing `<=` to `<`
// breaks a check.
TEST(DeckBrief, EachCapAtItsBoundary) {
    const auto block = text(1, {100, 100, 600, 40}, {{run("Row")}});  // right edge at 700
    const auto icon = [&](Box box) { return briefOf({block, picture(2, box, "ppt/media/i.png")}); };
    // 840 - 700 = 140 px is the widest gap that still makes an icon; the next line tries 141. The
    // pair after that does the same for the side length, 280 against 281.
    EXPECT_NE(icon({840, 100, 64, 64}).find("- Row  · icon s1e2"), std::string::npos);
    EXPECT_EQ(icon({841, 100, 64, 64}).find("· icon s1e2"), std::string::npos);
    EXPECT_NE(icon({720, 100, 280, 280}).find("- Row  · icon s1e2"), std::string::npos);
    EXPECT_EQ(icon({720, 100, 281, 100}).find("· icon s1e2"), std::string::npos);
    // At x 2000 the picture is too far away to be an icon, so this tests only the list. A side of
    // 24 is listed; at 23 the id must be missing from the whole brief.
    EXPECT_NE(icon({2000, 0, 24, 24}).find("- s1e2: shown 24×24"), std::string::npos);
    EXPECT_EQ(icon({2000, 0, 23, 24}).find("s1e2"), std::string::npos);

    const auto lines = [&](int n) {
        std::vector<DeckExtract::Element> elements;
        for (int i = 0; i < n; ++i) elements.push_back(text(i + 1, {0, 40 * i, 100, 30}, {{run("l")}}));
        return briefOf(elements);
    };
    // At exactly 40 lines there is no remainder note; the 41st line is replaced by one that counts
    // it.
    EXPECT_EQ(count(lines(40), "- l\n"), 40u);
    EXPECT_EQ(lines(40).find("more lines"), std::string::npos);
    EXPECT_EQ(count(lines(41), "- l\n"), 40u);
    EXPECT_NE(lines(41).find("- … 1 more lines\n"), std::string::npos);

    const auto pictures = [&](int n) {
        std::vector<DeckExtract::Element> elements;
        for (int i = 0; i < n; ++i) {
            // Each picture has its own path, since repeated paths would collapse into one row and
            // never reach the cap.
            elements.push_back(picture(i + 1, {2000, 40 * i, 30, 30}, fmt::format("ppt/media/{}.png", i)));
        }
        return briefOf(elements);
    };
    EXPECT_EQ(count(pictures(20), ": shown "), 20u);
    EXPECT_EQ(count(pictures(21), ": shown "), 20u);

    // Table lines are cut at 40 as well: the 41st is left out.
    const auto tables = [&](int n) { return briefOf({block}, std::vector<std::string>(n, "| a |")); };
    EXPECT_EQ(count(tables(40), "| a |"), 40u);
    EXPECT_EQ(count(tables(41), "| a |"), 40u);
}

// The distance is that of the channel that differs most. 0x68 - 0x40 = 40 in all three channels
// stays below 48, where a sum would give 120; 0x40 = 64 in blue alone reaches it, where a mean
// would give about 21.
TEST(DeckBrief, ColoursFortyLevelsApartAreNotDistinct) {
    EXPECT_LT(DeckBrief::channelDistance("#404040", "#686868"), 48);
    EXPECT_GE(DeckBrief::channelDistance("#000000", "#000040"), 48);
}

}  // namespace
}  // namespace dorediz::agent
