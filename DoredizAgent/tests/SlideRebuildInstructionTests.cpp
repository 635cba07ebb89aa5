// What a slide's model is told and how its reply is read.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Services/ToolServices.h"
#include "DoredizAgent/SlideRebuild/SlideRebuild.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "DoredizAgent/tests/ZipBuilder.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using Original = SlideRebuild::Original;
using Talk = SlideRebuild::Talk;

// The slides are left at their defaults, since the instruction tests need no more than the deck's
// id, name and slide count.
Deck deckNamed(std::string id, std::string name, std::size_t slides) {
    Deck deck;
    deck.id = std::move(id);
    deck.name = std::move(name);
    deck.slides.resize(slides);
    return deck;
}

DeckImport::Page pageOf(std::int64_t number, std::string text, std::string notes = "") {
    DeckImport::Page page;
    page.number = number;
    page.text = std::move(text);
    page.notes = std::move(notes);
    return page;
}

// Starts with one empty line, so text without a line break gives one entry, and a trailing break
// gives an empty last one: "a\nb\n" becomes "a", "b" and "".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '\n') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// Pins the complete message, so a change to its wording, order or blank lines has to be made here
// as well. The input exercises the optional parts together: notes, theme, pictures, always-on
// cues, and a talk with a slide on either side.
TEST(SlideRebuildInstruction, AWholeMessageForADrawnSlideInATalk) {
    CueRecord logo("q3-logo", "Logo", "", 1700, 40, true, std::nullopt, std::nullopt, {}, {});
    // With both sizes set, the message gives position and size for this cue. The name tag below
    // has neither and appears with its position alone.
    logo.width = 180;
    logo.height = 90;
    CueRecord name("name-tag", "Name", "", 60, 960, true, std::nullopt, std::nullopt, {}, {});
    // The place in the talk is separate from the place in the deck: this is slide 4 of a six-slide
    // deck, but 2 of 3 on camera.
    const Talk talk{"the Q3 board review", 2, 3, "slide 1, \"Welcome\"", "slide 5, \"Next steps\""};
    // The page text and the theme come with blank lines and spaces around them, and the expected
    // message has them trimmed. The id prefix is passed in ready-made and quoted as it is.
    const std::string text = SlideRebuild::instruction(
        4, deckNamed("q3", "Q3 Review", 6), pageOf(4, "\n## Revenue\nUp 12% to $4.1M\n  ", "Say thanks."),
        "Q3 Review.pptx", "q3-4-", {"q3-4-m1.png", "q3-4-m3.jpg"}, Original::drawn,
        std::string("  Theme: dark, accent #E4572E\n"), {logo, name}, talk);
    const std::string expected =
        "From the app, not the user: the user agreed to put slide 4 of the deck q3 \"Q3 Review\" on "
        "camera, rebuilt for a call; they do not see this exchange. It is slide 4 of their file "
        "Q3 Review.pptx. What it says, as the file has it:\n"
        "\n"
        "## Revenue\nUp 12% to $4.1M\n"
        "\n"
        "Notes (the presenter's, never on camera):\n"
        "Say thanks.\n"
        "\n"
        "Theme: dark, accent #E4572E\n"
        "\n"
        "Its pictures, saved to the workspace, the real thing: q3-4-m1.png, q3-4-m3.jpg.\n"
        "\n"
        "Its original, the whole slide as a picture, follows. Make what this slide puts on camera "
        "beside the user's face, one of three:\n"
        "- Mostly text, a number, a table or a chart: one or two cues with write_cue, in the "
        "file's look under the hard rules. A cue carries the slide's point for a call, not the "
        "slide: a title and a few short lines, about 60 words at most, the numbers and names "
        "exactly as the file has them; cut words, never shrink the type. Leave out what every "
        "page repeats: page numbers, footers, the file's logo.\n"
        "- Mostly a photo or a screenshot: one cue showing that picture alone, from its pictures "
        "above, as the thing itself.\n"
        "- A title, a section divider, \"Thanks\" or \"Questions?\": nothing.\n"
        "New cue ids start with q3-4-. A cue an earlier slide of this deck has (the snapshot says "
        "\"on slide N of Q3 Review\") that this slide repeats, like the same agenda or header, is "
        "reused, not written again; the same kind of element sits where the earlier slides put "
        "it.\n"
        "Keep clear of the always-on cues: q3-logo at 1700,40 180\u00D790, name-tag at 60,960.\n"
        "Then write the slide's notes, the presenter's, seen only by them under the slides and in "
        "the widget while they present: 60 to 120 words they can say in about a minute, starting "
        "\"Draft.\", in their voice. Only what this slide says; [brackets] for what only they know "
        "(today's numbers, the ask, names, stories). It is slide 2 of 3 on camera, for the Q3 "
        "board review. The one before is slide 1, \"Welcome\": open from where it leaves off. The "
        "one after is slide 5, \"Next steps\": end on the way to it.\n"
        "Your reply: on the first line the slide's cues, their ids, comma separated, new or "
        "reused; or `nothing`; or `original` to keep the picture of the whole slide. Then the "
        "notes, starting \"Draft.\".";
    EXPECT_EQ(text, expected);
}

// Each case leaves out or changes one input and checks which lines appear or vanish. Notes that
// the page text already contains are not repeated under a heading of their own, a talk without a
// name loses its "for" part, and without a talk the reply is asked for cues only.
TEST(SlideRebuildInstruction, LinesThatDependOnTheSlide) {
    struct Case {
        const char* name;
        std::string file;
        DeckImport::Page page;
        Original original;
        std::optional<Talk> talk;
        std::vector<std::string> present;  // whole lines
        std::vector<std::string> absent;   // pieces no line holds
    };
    const std::vector<Case> cases{
        {"a PDF page without a picture and without a talk", "board.pdf",
         pageOf(3, "## Page 3\nCosts"), Original::none, std::nullopt,
         {"The app could not draw this page and it holds no picture: go by its text. Make what "
          "this slide puts on camera beside the user's face, one of three:",
          "Your reply is only the slide's cues: their ids, comma separated, new or reused; or "
          "`nothing`."},
         {"Notes (the presenter's", "Keep clear", "Its pictures", "`original`"}},
        {"a stand-in picture", "deck.pptx", pageOf(2, "Photo"), Original::standIn, std::nullopt,
         {"The app could not draw the whole slide; the largest picture on it follows instead. "
          "Make what this slide puts on camera beside the user's face, one of three:",
          "Your reply is only the slide's cues: their ids, comma separated, new or reused; or "
          "`nothing`; or `original` to keep that picture."},
         {}},
        {"notes already in the page text", "deck.pptx",
         pageOf(2, "Plan\n\nNotes: say hi", "say hi"), Original::drawn, std::nullopt, {},
         {"Notes (the presenter's"}},
        {"the last slide of a talk about nothing named", "deck.pptx", pageOf(5, "End"),
         Original::drawn, Talk{"", 2, 5, "slide 4, \"Costs\"", std::nullopt}, {},
         {", for ", "The one after"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No pictures, theme or always-on cues are passed, so the lines about them must be absent
        // rather than present with an empty list.
        const std::string text = SlideRebuild::instruction(
            2, deckNamed("d", "D", 5), c.page, c.file, "d-2-", {}, c.original, std::nullopt, {},
            c.talk);
        // The `present` entries must match whole lines, so extra words before or after them fail
        // the case. The `absent` pieces are searched for in the whole text instead.
        const auto lines = linesOf(text);
        for (const std::string& line : c.present) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << text;
        }
        for (const std::string& piece : c.absent) {
            EXPECT_EQ(text.find(piece), std::string::npos) << piece;
        }
        // Holds for the last case alone, the talk with no slide after this one. Its sentences
        // share a line with the notes request, so they are looked for as a piece that starts with
        // a space and ends at the line break.
        if (c.talk && !c.talk->after) {
            EXPECT_NE(text.find(" It is slide 2 of 5 on camera. The one before is slide 4, "
                                "\"Costs\": open from where it leaves off. It is the last: end "
                                "on how they close.\n"),
                      std::string::npos)
                << text;
        }
    }
}

// An original named after its deck and slide, with or without a trailing number, gives deck, slide
// and dash: q3-s4-2 becomes q3-4-. A name outside that pattern falls back to the deck id cut to 24
// characters, here q3-review-with-a-long-na, followed by the slide number.
TEST(SlideRebuildPrefix, TheOriginalsPatternOrTheDeckStem) {
    struct Case {
        std::string original;
        std::string deck;
        std::int64_t slide;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"q3-s4-2", "q3", 4, "q3-4-"},
        {"q3-s4", "q3", 4, "q3-4-"},
        {"my-cover", "q3-review-with-a-long-name", 7, "q3-review-with-a-long-na-7-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.original);
        const CueRecord record(c.original, "", "", 0, 0, false, std::nullopt, std::nullopt, {}, {});
        EXPECT_EQ(SlideRebuild::prefix(record, c.deck, c.slide), c.expected);
    }
}

// The reply is cut where "Draft." begins, with cues before it and notes from there on. A missing
// reply leaves both parts empty, while a reply that is all notes gives an empty cue string, so the
// two stay distinguishable. "Draft." with nothing behind it is no note; "Draft. Hi", nine
// characters, is one. Headings that say just "notes", blank lines and closing Markdown marks are
// dropped.
TEST(SlideRebuildReply, SplitIntoCuesAndNotes) {
    struct Case {
        const char* name;
        std::optional<std::string> reply;
        SlideRebuild::Split expected;
    };
    const std::vector<Case> cases{
        {"no reply", std::nullopt, {std::nullopt, std::nullopt}},
        {"cues then a draft", "q3-4-title, q3-4-chart\nDraft. Revenue grew 12% this quarter.",
         {"q3-4-title, q3-4-chart", "Draft. Revenue grew 12% this quarter."}},
        {"no draft: all cue line", "q3-4-title\n\nq3-4-chart", {"q3-4-title\n\nq3-4-chart", std::nullopt}},
        {"a bare Draft. has no notes", "nothing\nDraft.", {"nothing", std::nullopt}},
        {"nine characters are notes", "nothing\nDraft. Hi", {"nothing", "Draft. Hi"}},
        {"notes headings and empty lines go", "q3-4-a\r\n\r\n**Notes**\nNOTES:\nNotes:\nDraft. Say it.**",
         {"q3-4-a", "Draft. Say it."}},
        {"a line that only begins with notes stays", "q3-4-a\nnotes here\n`Draft. Go._`",
         {"q3-4-a\nnotes here\n`", "Draft. Go."}},
        {"other line breaks cut too", "q3-4-a\u2028q3-4-b\u0085Draft. Fine words.",
         {"q3-4-a\nq3-4-b", "Draft. Fine words."}},
        {"the draft alone", "Draft. Only words here.", {"", "Draft. Only words here."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SlideRebuild::split(c.reply), c.expected);
    }
}

TEST(SlideRebuildReply, StrangeNumbersAreThoseThePageDoesNotHold) {
    struct Case {
        const char* name;
        std::string notes;
        std::vector<double> known;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"within 1.1 %", "Draft. We grew 12.5% this year.", {12.4}, {}},
        {"outside", "Draft. We grew 15% this year.", {12}, {"15"}},
        {"units count", "Draft. Sales of $4.1M, not 4.5M.", {4100000}, {"4.5M"}},
        {"brackets are the presenter's", "Draft. We grew [15%] and hired [40] people.", {12}, {}},
        {"repeats kept, in order", "Draft. 7 teams, 2,000 users, 7 teams.", {3}, {"7", "2,000", "7"}},
        {"zero only matches zero", "Draft. 0 incidents and 0.001 errors.", {0}, {"0.001"}},
        {"an unclosed bracket checks the rest", "Draft. [note 15 and more", {}, {"15"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result keeps the spelling used in the notes, with its thousands comma or M, along
        // with order and repeats. A percent sign is left off.
        EXPECT_EQ(SlideRebuild::strange(c.notes, c.known), c.expected);
    }
}

TEST(SlideRebuildReply, TheNumbersLine) {
    // The numbers are joined as given, without being parsed or reformatted, so the model sees the
    // spelling that was passed in.
    EXPECT_EQ(SlideRebuild::numbersLine({"15%", "2,000"}),
              "From the app, not the user: the notes say 15%, 2,000, which the page does not. Use "
              "its numbers, or put the presenter's own in [brackets]. Reply again in full: the cue "
              "ids on the first line, then the notes.");
}

// Text of up to 4,000 bytes comes back unchanged. Longer text keeps at most 3,996 bytes and gains
// an ellipsis of three, so the result is 3,999 bytes or fewer. The cut moves back when it would
// split a character or part a letter from its accent.
TEST(SlideRebuildReply, ClippedKeepsWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    std::string fourByte;
    // 1,250 characters of four bytes make 5,000 bytes, which is over the limit. Of these, 999 fit
    // into 3,996 bytes, and the expected text below is built from that many.
    for (int i = 0; i < 1250; ++i) fourByte += "\U0001F600";
    std::string keptFourByte;
    for (int i = 0; i < 999; ++i) keptFourByte += "\U0001F600";
    // The e is byte 3,996 and its combining accent follows, so a plain cut at 3,996 would keep the
    // letter without the accent. Both go, and 3,995 bytes remain.
    const std::string combined = std::string(3995, 'a') + "e\u0301" + "tail" + std::string(100, 'b');
    const std::vector<Case> cases{
        {"4000 bytes stay", std::string(4000, 'x'), std::string(4000, 'x')},
        {"4001 bytes are cut", std::string(4001, 'x'), std::string(3996, 'x') + "\u2026"},
        {"a four-byte script", fourByte, keptFourByte + "\u2026"},
        {"an accent stays with its letter", combined, std::string(3995, 'a') + "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clipped = SlideRebuild::clipped(c.text);
        EXPECT_EQ(clipped, c.expected);
        EXPECT_LE(clipped.size(), 4000u);
    }
    // A hostile length costs no more than its start.
    EXPECT_EQ(SlideRebuild::clipped(std::string(64u << 20, 'z')).size(), 3996u + 3u);
}

// Setting a key replaces its value and leaves the object's other keys alone. A value that is no
// object, such as an array, is given up for a new object with just that key. Null is stored as a
// value and does not remove the key.
TEST(SlideRebuildReply, SettingAKey) {
    const JSONValue object = JSONValue::parse(R"({"id":"a","visible":true})");
    EXPECT_EQ(SlideRebuild::setting(object, "visible", JSONValue(false)),
              JSONValue::parse(R"({"id":"a","visible":false})"));
    EXPECT_EQ(SlideRebuild::setting(JSONValue::parse("[1,2]"), "visible", JSONValue(nullptr)),
              JSONValue::parse(R"({"visible":null})"));
}

// ---- Workspace look-ups

class SlideRebuildMaterial : public ::testing::Test {
  protected:
    void SetUp() override { ws.prepare(); }
    // Services default to none, so a test that needs one has to pass it in. Each call builds a
    // separate object on the fixture's workspace.
    SlideRebuild rebuild(ToolServices services = ToolServices::none()) const {
        return SlideRebuild(ws, nullptr, ChatToolExecutor(ws, std::move(services)),
                            RequestMeta::Context(), nullptr);
    }
    // Declared before the workspace, whose path is taken from it. The order also lets the
    // workspace go first when the fixture is destroyed, while its folder still exists.
    platform::testing::TestFolder folder;
    Workspace ws{folder.path() / "ws"};
};

TEST_F(SlideRebuildMaterial, PDFPagesComeThroughTheTextServiceOncePerRun) {
    // These bytes are no real document. The file has to exist under this name, and its page texts
    // come from the pdfText function below.
    ws.writeFile("board.pdf", "%PDF-1.4 stand-in");
    int reads = 0;
    bool readable = false;
    ToolServices services = ToolServices::none();
    // Captures by reference, so setting `readable` later changes what this function returns even
    // though the services have been passed on by then.
    services.pdfText = [&](std::filesystem::path) -> std::optional<std::vector<std::string>> {
        ++reads;
        if (!readable) return std::nullopt;
        return std::vector<std::string>{"Welcome", "## Pricing\nPlans", "Thanks"};
    };
    const SlideRebuild r = rebuild(services);
    SlideRebuild::PageCache cache;
    // An unreadable text leaves no entry, so the next look-up reads again.
    EXPECT_FALSE(r.page({2, "board.pdf"}, cache));
    // Had the failure been cached, every later look-up in this run would miss as well, even after
    // the text became readable.
    EXPECT_TRUE(cache.empty());
    readable = true;
    struct Case {
        std::int64_t page;
        std::optional<std::string> title;
    };
    // The title is the page's first line with its Markdown marks still on, as "## Pricing" shows.
    // Pages count from 1, so 0 and 4 lie outside a file of three pages and give nothing.
    for (const Case& c : std::vector<Case>{{1, "Welcome"}, {2, "## Pricing"}, {0, {}}, {4, {}}}) {
        SCOPED_TRACE(c.page);
        const auto page = r.page({c.page, "board.pdf"}, cache);
        EXPECT_EQ(page ? page->title : std::nullopt, c.title);
    }
    // One read for the failed attempt and one that filled the cache; the four look-ups in the loop
    // share the second.
    EXPECT_EQ(reads, 2);
    // A file that does not exist and a type that holds no pages both give nothing rather than an
    // error.
    EXPECT_FALSE(r.page({1, "missing.pdf"}, cache));
    EXPECT_FALSE(r.page({1, "notes.txt"}, cache));
}

TEST_F(SlideRebuildMaterial, HeadlinesOfNeighbouringSlides) {
    ws.writeFile("board.pdf", "%PDF-1.4 stand-in");
    const std::string longTitle(100, 'T');
    // Four pages, each for one branch: a plain title, one longer than a headline may be, an empty
    // page, and one whose title is taken away further down.
    DeckImport::Source source =
        DeckImport::source(std::vector<std::string>{"Welcome", longTitle, "", "Thanks"}, "board.pdf");
    const DeckImport::Pictures pictures{{1, {"PNG", 10, 10, "png", false}}};
    auto skeleton = DeckImport::writeSkeleton(source, "board", "Board", pictures, ws);
    // Slide 4 names its original only among its cues.
    skeleton.deck.slides[3].original.reset();
    const SlideRebuild r = rebuild();
    // The run's cache is all there is to read; a page without a title reads its first text
    // line, Markdown heading marks cut.
    SlideRebuild::PageCache cache;
    cache["board.pdf"] = source;
    // With the title gone, the headline has to come from the text. Its blank lines are skipped,
    // and "## Thanks ##" loses the marks on both sides to become Thanks.
    cache["board.pdf"].pages[3].title.reset();
    cache["board.pdf"].pages[3].text = "\n  \t\n## Thanks ##\nmore";
    struct Case {
        std::int64_t slide;
        std::optional<std::string> expected;
    };
    // A title of 100 letters is cut to 80. The deck has slides 1 to 4, so 0 and 5 have no
    // headline.
    const std::vector<Case> cases{
        {1, "slide 1, \"Welcome\""},
        {2, "slide 2, \"" + std::string(80, 'T') + "\""},
        {4, "slide 4, \"Thanks\""},
        {0, std::nullopt},
        {5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slide);
        EXPECT_EQ(r.headline(c.slide, skeleton.deck, cache), c.expected);
    }
}

// Eight pictures are listed on the page, but not all can be saved. The third is 20 MiB and over
// the size limit, and the fifth is listed without being in the zip.
TEST_F(SlideRebuildMaterial, MediaSavedWithGapsWhereAPictureCannotBeCopied) {
    testing::ZipBuilder zip;
    for (int i = 1; i <= 8; ++i) {
        if (i == 3) {
            zip.add("ppt/media/clip3.mp4", std::string(20u << 20, 'v'));  // over 16 MiB
        } else if (i != 5) {
            zip.add("ppt/media/image" + std::to_string(i) + (i == 2 ? ".JPEG" : ".png"),
                    "picture " + std::to_string(i));
        }
    }
    ws.writeFile("deck.pptx", zip.build());
    DeckImport::Page page = pageOf(4, "Pictures");
    // Lists the same names as the zip, plus the fifth one that was left out of it, so that look-up
    // has to fail without ending the loop in saveMedia.
    for (int i = 1; i <= 8; ++i) {
        page.media.push_back(i == 3 ? "ppt/media/clip3.mp4"
                                    : "ppt/media/image" + std::to_string(i) +
                                          (i == 2 ? ".JPEG" : ".png"));
    }
    const SlideRebuild r = rebuild();
    const auto saved = r.saveMedia(page, "deck.pptx", "q3-4");
    // File numbers follow the place in the page's list, so skipped pictures leave gaps at 3 and 5
    // instead of moving the rest up. Places after the sixth are not saved: image7 is in the zip,
    // yet q3-4-m7.png is not written. The .JPEG ending becomes .jpg.
    EXPECT_EQ(saved, (std::vector<std::string>{"q3-4-m1.png", "q3-4-m2.jpg", "q3-4-m4.png",
                                               "q3-4-m6.png"}));
    // Checks the content as well as the name, since a shift in numbering could put another
    // picture's bytes under m2.
    EXPECT_EQ(testing::slurp(ws.filesURL() / "q3-4-m2.jpg"), "picture 2");
    EXPECT_FALSE(std::filesystem::exists(ws.filesURL() / "q3-4-m7.png"));
    EXPECT_TRUE(r.saveMedia(page, "gone.pptx", "q3-4").empty());
    EXPECT_TRUE(r.saveMedia(pageOf(1, "none"), "deck.pptx", "q3-1").empty());
    // A file that is no zip must give an empty list and no theme instead of throwing, so that a
    // damaged deck does not stop the run.
    ws.writeFile("broken.pptx", "not a zip");
    EXPECT_TRUE(r.saveMedia(page, "broken.pptx", "q3-9").empty());
    EXPECT_FALSE(r.theme("broken.pptx"));
    EXPECT_FALSE(r.theme("board.pdf"));
}

// ---- Outcome of a reply

TEST_F(SlideRebuildMaterial, OutcomesOfCueLines) {
    const auto now = platform::Clock::system().now();
    for (const char* id : {"q3-4-title", "q3-4-chart", "q3-4-old"}) {
        ws.writeCue(CueRecord(id, id, "", 0, 0, false, std::nullopt, std::nullopt, now, now),
                    "<div>x</div>", std::nullopt);
    }
    // Holds the picture of the whole slide. It exists in the workspace like the others, so looking
    // up its id is not enough to keep it out of a slide's cues.
    ws.writeCue(CueRecord("q3-s4", "Original", "", 0, 0, false, "original: slide 4 of q3.pptx",
                          std::nullopt, now, now),
                "<div>x</div>", std::nullopt);
    std::string twenty;
    std::vector<std::string> many;
    for (int i = 1; i <= 20; ++i) {
        const std::string id = "many-" + std::to_string(i);
        ws.writeCue(CueRecord(id, id, "", 0, 0, false, std::nullopt, std::nullopt, now, now),
                    "<div>x</div>", std::nullopt);
        twenty += id + ", ";
        // All twenty cues exist and are named in the reply, so the cut to the first sixteen comes
        // from the limit and not from a failed look-up.
        if (i <= 16) many.push_back(id);
    }
    using O = SlideRebuild::Outcome;
    // `written` holds the ids of cues written during the run. One of them may be gone by the time
    // the outcome is decided, as gone-cue shows, and is then left out.
    struct Case {
        const char* name;
        std::optional<std::string> reply;
        std::vector<std::string> written;
        O expected;
    };
    const std::vector<Case> cases{
        {"two named cues in order", "q3-4-chart, q3-4-title", {}, O::rebuiltAs({"q3-4-chart", "q3-4-title"})},
        {"nothing", " Nothing. ", {"q3-4-title"}, O::emptied()},
        {"original in backticks", "`original`", {}, O::keptOriginal()},
        {"words decide nothing, the written cues do", "Original picture", {"q3-4-old", "gone-cue"},
         O::rebuiltAs({"q3-4-old"})},
        {"the original cue is never a slide cue", "q3-s4, q3-4-title, q3-4-title", {},
         O::rebuiltAs({"q3-4-title"})},
        {"sixteen at most", twenty, {}, O::rebuiltAs(many)},
        {"upper case is read", "Q3-4-TITLE", {}, O::rebuiltAs({"q3-4-title"})},
        {"no cue and nothing written", "see above", {}, O::fellBackFor("the reply named no cue")},
        {"no reply", std::nullopt, {}, O::fellBackFor("the run did not finish")},
        {"no reply, cues written", std::nullopt, {"q3-4-title", "q3-4-chart"},
         O::rebuiltAs({"q3-4-title", "q3-4-chart"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SlideRebuild::outcome(c.reply, c.written, ws), c.expected);
    }
}

}  // namespace
}  // namespace dorediz::agent

namespace dorediz::agent {
namespace {

// A model reply is outside input: a huge or hostile one is read in one pass, and only ids of
// the cue-id form are ever looked up in the workspace.
TEST_F(SlideRebuildMaterial, HostileRepliesAreReadInOnePass) {
    std::string brackets;
    // None of these brackets is closed, so every 1 counts as a number to check, which gives
    // 200,000. Searching to the end of the text again for each bracket would take time that grows
    // with the square of the length.
    for (int i = 0; i < 200000; ++i) brackets += "[[ 1 ";
    // 4 MiB of line breaks ahead of the draft, which must not turn into cue text or be walked
    // again for each line.
    std::string lines(4u << 20, '\n');
    std::string notesLines;
    for (int i = 0; i < 100000; ++i) notesLines += "notes\n";
    std::string ids;
    // Slashes and dots are not part of the cue-id form, so these words are passed over without a
    // workspace look-up.
    for (int i = 0; i < 100000; ++i) ids += "../../etc/passwd-" + std::to_string(i) + " ";
    struct Case {
        const char* name;
        std::string reply;
        std::size_t strangeCount;
    };
    const std::vector<Case> cases{
        {"unclosed brackets", "q3-1-a\nDraft. " + brackets, 200000},
        {"only line breaks before the draft", lines + "Draft. Fine words.", 0},
        {"a hundred thousand headings", notesLines + "Draft. Fine words.", 0},
        {"path-like ids", ids + "\nDraft. Fine words.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto split = SlideRebuild::split(c.reply);
        // Each reply does contain a draft, and it has to be found however much comes before it.
        // The next line dereferences the notes, so the test stops here if they are missing.
        ASSERT_TRUE(split.notes);
        // No number is known here, so each one outside closed brackets is strange. The other three
        // replies hold no number in their notes and give 0.
        EXPECT_EQ(SlideRebuild::strange(*split.notes, {}).size(), c.strangeCount);
        // The first reply names q3-1-a, which has the right form but was never written to this
        // workspace, so it counts as no cue, just like the other three.
        EXPECT_EQ(SlideRebuild::outcome(split.cues, {}, ws),
                  SlideRebuild::Outcome::fellBackFor("the reply named no cue"));
    }
}

}  // namespace
}  // namespace dorediz::agent
