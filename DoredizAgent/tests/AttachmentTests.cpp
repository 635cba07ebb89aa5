/*
 * Pins how an attached file becomes content for a request: its kind follows from the ending of its
 * name, its text is capped at 60000 characters as a reader counts them, and the result turns into
 * one JSON part. The fixture's tests write files into a TestFolder and read them back through
 * Attachment::load, while the cap, deck and part tests build their values in memory. Headers and
 * notes are spelled out here word for word, so a changed wording fails. The last test stands apart
 * and checks when a CallState yields metadata.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Context/CallState.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Protocol/Attachment.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/tests/HandDeck.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using platform::testing::TestFolder;
using testing::spit;

// Characters of different byte lengths: one byte, a letter with a combining accent, a
// flag (two regional indicators) and a family emoji joined with zero-width joiners.
const std::vector<std::string> mixed{"a", "e\u0301", "\U0001F1E9\U0001F1EA",
                                     "\U0001F468\u200D\U0001F469\u200D\U0001F467"};

// Cycles through mixed, so count means whole characters while the byte length runs ahead: four
// characters take 1 + 3 + 8 + 18 = 30 bytes, and repeated(60000) is 450000 bytes long. A shorter
// result is a prefix of a longer one, which lets the tests write the expected cut of
// repeated(70000) as repeated(60000).
std::string repeated(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += mixed[i % mixed.size()];
    }
    return out;
}

// The suffix that a cut text carries. total is the length before the cut, in characters; 60000 is
// written out and not taken from the code under test, so moving the limit makes these tests fail.
std::string note(std::size_t total) {
    return "\n[…truncated: the first 60000 of " + std::to_string(total) + " characters are shown]";
}

// The limit itself still passes: 60000 characters come back unchanged, while 60001 lose one
// character and gain the note. The note comes on top of the 60000, so a capped text is longer than
// the limit.
TEST(AttachmentCap, CountsCharactersAndCutsBetweenThem) {
    const struct {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"exactly the limit in ASCII", std::string(60000, 'x'), std::string(60000, 'x')},
        {"one over in ASCII", std::string(60001, 'x'), std::string(60000, 'x') + note(60001)},
        {"the limit in multi-byte characters", repeated(60000), repeated(60000)},
        {"70000 mixed characters", repeated(70000), repeated(60000) + note(70000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string capped = Attachment::capped(c.text);
        EXPECT_EQ(capped, c.expected);
    }
    // The cut leaves the accent on its letter and the family whole: the kept part is exactly
    // the first 60000 characters, counted again.
    const std::string cut = Attachment::capped(repeated(70000));
    // Takes the note off by its size in bytes, which is right only because the cut text ends in
    // exactly note(70000); the last row of the table compares that same input in full.
    const std::string kept = cut.substr(0, cut.size() - note(70000).size());
    EXPECT_EQ(text::characterCount(kept), 60000u);
    // 59999 % 4 is 3, so the last kept character is the family emoji, the longest entry of mixed.
    // A cut that counted bytes or code points would end somewhere else.
    EXPECT_TRUE(kept.ends_with(mixed[59999 % mixed.size()]));
}

// GoogleTest constructs a new fixture object for each test, so each one has a TestFolder of its
// own and can reuse file names freely.
class AttachmentLoad : public ::testing::Test {
  protected:
    // Uses the overload without a root, with the same name for the entry and for the file on disk.
    // The entry's second field stays 0 whatever the file holds, so no expectation here depends on
    // it.
    std::optional<Attachment> load(const std::string& name) {
        return Attachment::load(FileEntry{name, 0}, folder.path() / name);
    }
    void write(const std::string& name, const std::string& bytes) {
        spit(folder.path() / name, bytes);
    }
    TestFolder folder;
};

// A deck of one slide that holds nothing but a title placeholder. The test builds it twice, once
// for the file and once for the expected text, so both builds must read back to the same markdown.
std::string smallDeck() {
    testing::HandDeck deck;
    deck.slide(testing::slideXml(
        "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"t\"/><p:cNvSpPr/><p:nvPr><p:ph "
        "type=\"title\"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>Plan "
        "for Q3</a:t></a:r></a:p></p:txBody></p:sp>"));
    return deck.build();
}

TEST_F(AttachmentLoad, EachKindOfFileBecomesItsContent) {
    write("notes.md", "# Notes\nCafé\n");
    // The pictures are stubs that no decoder would accept: the test asks only for the media type
    // and for the bytes passed on unchanged. photo.JPG checks that the ending is matched whatever
    // its case.
    write("photo.jpeg", "\xff\xd8\xff jpeg");
    write("photo.JPG", "\xff\xd8\xff JPG");
    write("shot.png", "\x89PNG");
    write("anim.gif", "GIF89a");
    write("pic.webp", "RIFF");
    write("report.pdf", "%PDF-1.4");
    write("plan.pptx", smallDeck());

    EXPECT_EQ(load("notes.md"), (Attachment{"notes.md", Attachment::Text{"# Notes\nCafé\n"}}));
    const struct {
        const char* name;
        const char* mime;
    } pictures[] = {{"photo.jpeg", "image/jpeg"},
                    {"photo.JPG", "image/jpeg"},
                    {"shot.png", "image/png"},
                    {"anim.gif", "image/gif"},
                    {"pic.webp", "image/webp"}};
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        const auto a = load(p.name);
        // ASSERT and not EXPECT, because the next line dereferences the optional; the same holds
        // for the pointer from std::get_if two lines down.
        ASSERT_TRUE(a);
        const auto* image = std::get_if<Attachment::Image>(&a->content);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->mediaType, p.mime);
        EXPECT_EQ(std::string(image->bytes.begin(), image->bytes.end()),
                  testing::slurp(folder.path() / p.name));
    }
    EXPECT_EQ(
        load("report.pdf"),
        (Attachment{"report.pdf", Attachment::Pdf{{'%', 'P', 'D', 'F', '-', '1', '.', '4'}}}));

    const auto deck = load("plan.pptx");
    ASSERT_TRUE(deck);
    const auto* text = std::get_if<Attachment::Deck>(&deck->content);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, Attachment::deckHeader("plan.pptx") + "\n\n" +
                              DeckText::read(smallDeck()).markdown());
    // The comparison above runs the same reader on both sides and would also hold if both lost the
    // slide's text, so this looks for the title itself.
    EXPECT_NE(text->text.find("Plan for Q3"), std::string::npos);
}

// Each name fails for its own reason: bytes that are not UTF-8, a deck that is no archive, a kind
// that is not taken, a missing file and a directory. load answers nullopt to all five without
// saying why; the wording comes from unread, which has only the name to go by.
TEST_F(AttachmentLoad, WhatCannotBeReadGivesNothingAndTheCallerSaysSo) {
    // \xc3 opens a two-byte UTF-8 sequence, and \x28, a plain parenthesis, cannot continue it.
    write("bad.txt", std::string("ok \xc3\x28 broken", 13));
    write("fake.pptx", "this is no archive");
    write("letter.docx", "PK whatever");
    fs::create_directories(folder.path() / "folder.txt");
    for (const char* name : {"bad.txt", "fake.pptx", "letter.docx", "missing.png", "folder.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(load(name), std::nullopt);
    }
    EXPECT_EQ(Attachment::unread("fake.pptx"),
              (Attachment{"fake.pptx", Attachment::Text{"(a PowerPoint file that could not be "
                                                        "read; ask for a PDF export)"}}));
    // Compares only the contents, since the names differ: the PowerPoint wording must also be
    // chosen for an ending in capitals.
    EXPECT_EQ(Attachment::unread("OLD.PPTX").content, Attachment::unread("fake.pptx").content);
    EXPECT_EQ(Attachment::unread("letter.docx"),
              (Attachment{"letter.docx",
                          Attachment::Text{"(a file that could not be read; ask the person to "
                                           "save it as a PDF and attach that)"}}));
    EXPECT_EQ(std::get<Attachment::Text>(Attachment::unread("bad.txt").content).text,
              "(a file that could not be read; ask the person to attach a PDF, an image, a "
              ".pptx or a text file instead)");
}

TEST_F(AttachmentLoad, AFileLargerThanAnyRequestIsNotRead) {
    // Sparse: the size is there without the disk space, and nothing of it is read.
    for (const char* name : {"huge.txt", "huge.pdf", "huge.png", "huge.pptx"}) {
        SCOPED_TRACE(name);
        // The comma operator runs write first, because resize_file needs an existing file to
        // extend. One byte over maxFileBytes is the smallest size that must be refused.
        fs::resize_file((write(name, ""), folder.path() / name), Attachment::maxFileBytes + 1);
        EXPECT_EQ(load(name), std::nullopt);
    }
}

// Below a root the file is opened beneath it: a link at any level reads as missing, and
// what lies outside is neither read nor changed.
TEST_F(AttachmentLoad, BelowARootNoLinkAtAnyLevelIsFollowed) {
    const fs::path root = folder.path() / "workspace";
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(root / "files" / "deep");
    fs::create_directories(outside / "deep");
    // Both targets exist with readable text, so a nullopt in the table below cannot be put down to
    // a missing file.
    for (const fs::path& at : {outside / "notes.txt", outside / "deep" / "notes.txt"}) {
        spit(at, "outside");
    }
    spit(root / "files" / "deep" / "notes.txt", "inside");
    fs::create_symlink(outside / "notes.txt", root / "files" / "linked.txt");
    fs::create_directory_symlink(outside, root / "files" / "away");
    fs::create_directory_symlink(outside, root / "elsewhere");
    // In order: a plain path, a link as the last step, a linked folder one and then two levels
    // above the file, a link directly below the root, and a path that leaves the root through
    // \"..\" with no link in it.
    const struct {
        fs::path path;
        std::optional<std::string> text;
    } cases[] = {
        {root / "files" / "deep" / "notes.txt", "inside"},
        {root / "files" / "linked.txt", std::nullopt},
        {root / "files" / "away" / "notes.txt", std::nullopt},
        {root / "files" / "away" / "deep" / "notes.txt", std::nullopt},
        {root / "elsewhere" / "deep" / "notes.txt", std::nullopt},
        {root / ".." / "outside" / "notes.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The entry is notes.txt in each row and each path ends in .txt, so no row can fail
        // because of its kind.
        const auto a = Attachment::load(FileEntry{"notes.txt", 0}, root, c.path);
        if (c.text) {
            EXPECT_EQ(a, (Attachment{"notes.txt", Attachment::Text{*c.text}}));
        } else {
            EXPECT_EQ(a, std::nullopt);
        }
    }
    EXPECT_EQ(testing::slurp(outside / "notes.txt"), "outside");
    EXPECT_EQ(testing::slurp(outside / "deep" / "notes.txt"), "outside");
}

TEST_F(AttachmentLoad, ALongTextFileArrivesCapped) {
    // 70000 characters are 525000 bytes here. The note must give the first number, so load has to
    // count characters and not report the file's size.
    write("long.txt", repeated(70000));
    const auto a = load("long.txt");
    ASSERT_TRUE(a);
    EXPECT_EQ(std::get<Attachment::Text>(a->content).text, repeated(60000) + note(70000));
}

// The body line drives the length of the full text and the title, with a tenth as many filler
// letters, that of the outline. The two arguments thus choose which of them passes the limit.
DeckText slidesOf(std::size_t count, std::size_t lineLength) {
    DeckText deck;
    for (std::size_t i = 0; i < count; ++i) {
        DeckText::Slide s;
        s.number = static_cast<std::int64_t>(i + 1);
        s.title = "Title " + std::to_string(i + 1) + " " + std::string(lineLength / 10, 't');
        s.lines = {std::string(lineLength, 'b')};
        deck.slides.push_back(std::move(s));
    }
    return deck;
}

TEST(AttachmentDeckText, TheWholeTextWhenItFitsElseTheOutline) {
    const DeckText small = slidesOf(3, 100);
    EXPECT_EQ(Attachment::deckText(small, "q3.pptx"),
              Attachment::deckHeader("q3.pptx") + "\n\n" + small.markdown());

    // 40 body lines of 2000 letters make 80000 characters, over the limit, while the titles add
    // only 200 filler letters each, 8000 in all, so the outline still fits.
    const DeckText big = slidesOf(40, 2000);
    const std::string outlined = Attachment::deckText(big, "big.pptx");
    // The length named in the header is that of the whole markdown in characters, not that of the
    // outline which follows it.
    const std::string header = Attachment::longDeckHeader(
        "big.pptx", 40, static_cast<std::int64_t>(text::characterCount(big.markdown())));
    EXPECT_EQ(outlined, header + "\n\n" + big.outline());
    EXPECT_EQ(header,
              "# big.pptx, converted by the app\nIts text runs to " +
                  std::to_string(text::characterCount(big.markdown())) +
                  " characters over 40 slides, too long to attach whole, so this is its outline: "
                  "each slide's title and what it holds, then the theme.\nread_file on it with "
                  "slides (\"12-20\") gives the text of those slides, speaker notes included; "
                  "with a slide number as page, that slide's picture.");

    // Titles so long that even the outline is over the limit: it is cut like any text.
    const DeckText huge = slidesOf(150, 6000);
    // 150 titles with 600 filler letters each come to 90000 characters before anything else in the
    // outline is counted.
    const std::string cut = Attachment::deckText(huge, "huge.pptx");
    // Checks only that a cut was made, leaving the total open; the next line checks that the
    // header at the front survived it.
    EXPECT_NE(cut.find("\n[…truncated: the first 60000 of "), std::string::npos);
    EXPECT_TRUE(cut.starts_with("# huge.pptx, converted by the app\nIts text runs to "));
    EXPECT_EQ(Attachment::deckHeader("d.pptx"),
              "# d.pptx, converted by the app\nSlide text in reading order, tables, chart data, "
              "SmartArt text and speaker notes, then the theme. A picture on a slide shows as "
              "[image].\nOnly the text is here: each slide's look, pictures and diagrams are in "
              "d.pptx, and read_file on it with a slide number shows you that slide.");
}

TEST(AttachmentParts, OnePartPerAttachmentWithDataURLs) {
    // The base64 rows cover both endings: the three bytes ff d8 ff fill four characters, /9j/,
    // with no padding, while the four bytes of %PDF need eight, the last two being padding. Text
    // and Deck share one form, a fenced block under the file's name.
    const struct {
        Attachment attachment;
        const char* json;
    } cases[] = {
        {{"a.txt", Attachment::Text{"hi\nthere"}},
         R"({"text":"File a.txt:\n```\nhi\nthere\n```","type":"input_text"})"},
        {{"q.pptx", Attachment::Deck{"# q"}},
         R"({"text":"File q.pptx:\n```\n# q\n```","type":"input_text"})"},
        {{"p.jpg", Attachment::Image{{0xff, 0xd8, 0xff}, "image/jpeg"}},
         R"({"detail":"auto","image_url":"data:image/jpeg;base64,/9j/","type":"input_image"})"},
        {{"r.pdf", Attachment::Pdf{{'%', 'P', 'D', 'F'}}},
         R"({"file_data":"data:application/pdf;base64,JVBERg==","filename":"r.pdf","type":"input_file"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attachment.name);
        const auto parts = c.attachment.parts();
        ASSERT_EQ(parts.size(), 1u);
        // Compared as text, so the order of the keys counts; the expected strings have them
        // sorted.
        EXPECT_EQ(parts[0].text(), c.json);
    }
}

TEST(CallStateMeta, OnlyALiveOrListenedCallSendsMetadata) {
    using Overlay = CallState::OverlayStatus;
    // All four states are built with the same name, so the first row shows that a name alone, with
    // both flags off, yields no metadata.
    const struct {
        bool live;
        bool listening;
        std::optional<RequestMeta::Call> meta;
    } cases[] = {
        {false, false, std::nullopt},
        {true, false, RequestMeta::Call(true, false, "zoom.us")},
        {false, true, RequestMeta::Call(false, true, "zoom.us")},
        {true, true, RequestMeta::Call(true, true, "zoom.us")},
    };
    for (const auto& c : cases) {
        // A bool prints as 0 or 1, so a trace of 10 means live and not listening.
        SCOPED_TRACE(std::to_string(c.live) + std::to_string(c.listening));
        const CallState state(c.live, std::nullopt, c.listening, true, false, 4, "zoom.us",
                              Overlay::running);
        EXPECT_FALSE(state.preparingCall);
        EXPECT_EQ(state.meta(), c.meta);
    }
    // The two functions must undo each other for these statuses. A string that matches none of
    // them exactly, whether by case or by being empty, gives nullopt and not a default status.
    for (Overlay o : {Overlay::running, Overlay::off, Overlay::stopped}) {
        EXPECT_EQ(CallState::overlayStatus(CallState::rawValue(o)), o);
    }
    EXPECT_EQ(CallState::rawValue(Overlay::stopped), "stopped");
    EXPECT_EQ(CallState::overlayStatus("Running"), std::nullopt);
    EXPECT_EQ(CallState::overlayStatus(""), std::nullopt);
}

}  // namespace
}  // namespace dorediz::agent
