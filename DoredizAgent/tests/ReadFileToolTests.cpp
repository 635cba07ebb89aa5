// read_file against real files: text, pictures, PDFs drawn by the page helper and a deck
// written and drawn by LibreOffice.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PPTXSlideRenderer.h"
#include "DoredizAgent/Services/PresentationServices.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/DamagedDeck.h"
#include "DoredizAgent/tests/EntrySwapper.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/PDFBuilder.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using platform::testing::TestFolder;

// Gives 1000 characters with a space at index 1, 7, 13 and so on: one single letter, then words of
// five. The body has break points but no repeated long pattern of its own that would matter to the
// tests, which rely on its length.
std::string bigBody() {
    std::string line(1000, 'w');
    for (std::size_t i = 1; i < line.size(); i += 6) line[i] = ' ';
    return line;
}

class ReadFileTool : public ::testing::Test {
  protected:
    // Runs once for the suite, so the tests share one set of decks written by LibreOffice. A
    // failure is kept in error, and the tests that need a deck check it before they use one.
    static void SetUpTestSuite() {
        decks = new testing::TempFolder();
        // Distinct lines: equal ones are counted, not repeated.
        std::vector<std::string> lines;
        // The body must exceed the 60,000 characters the tool shows. Ten lines of 1007 characters
        // and 55 of 1008 make 65,510, so reading the slide "Wall" is cut short.
        for (int i = 0; i < 65; ++i) lines.push_back("Line " + std::to_string(i) + " " + bigBody());
        // The first deck has five slides, of which the third is hidden; the range, page and damage
        // tests below count on that number and position. The second deck holds the oversized slide
        // followed by a short one.
        const nlohmann::json description = {
            {"decks",
             {{{"path", (decks->path() / "talk.pptx").string()},
               {"slides",
                {{{"title", "Opening"}, {"body", {"Welcome all"}}, {"notes", "Say hello"}},
                 {{"title", "Numbers"}, {"body", {"Revenue grew"}}},
                 {{"title", "Backup"}, {"body", {"Only if asked"}}, {"hidden", true}},
                 {{"title", "Plan"}, {"body", {"Three steps"}}},
                 {{"title", "Thanks"}}}}},
              {{"path", (decks->path() / "long.pptx").string()},
               {"slides", {{{"title", "Wall"}, {"body", lines}}, {{"title", "After"}}}}}}}};
        error = testing::writeDecksWithLibreOffice(description, decks->path());
    }
    static void TearDownTestSuite() {
        delete decks;
        decks = nullptr;
    }

    // The initialisers depend on the order of the fields: the workspace needs folder and clock,
    // and the executor needs the workspace. The executor starts with no services. The shared
    // renderers are then lent to it, and renderSlide is replaced by one that draws through this
    // fixture's own renderer and work folder.
    ReadFileTool()
        : w(folder.path(), clock),
          renderer({{}, folder.path() / "slide-work", std::chrono::milliseconds(60'000)}),
          tools(w, ToolServices::none()) {
        w.prepare();
        lendPresentationRenderers(tools.services);
        // The lambda holds a pointer to the fixture, so a drawing has to end before the fixture
        // does. run() waits for the result for that reason.
        tools.services.renderSlide = [this](std::filesystem::path file, std::int64_t slide) {
            return renderer.renderAsync(std::move(file), slide);
        };
    }

    // Copies a shared deck into this test's workspace under the name given, so a test can change
    // or replace its copy and leave the shared one as it was.
    void addDeck(const std::string& name, const std::string& as) {
        ASSERT_EQ(error, "") << "LibreOffice could not write the test decks";
        w.writeFile(as, testing::readFile(decks->path() / name));
    }
    // Takes the synchronous path through the executor. Slides are not drawn on this path, even
    // with renderSlide set, so tests that expect a slide's picture go through run().
    ToolResult execute(const std::string& json) {
        return tools.execute(FunctionCall("call-1", "read_file", JSONValue::parse(json)));
    }
    // Takes the asynchronous path: starts the call as a coroutine and spins the event loop until a
    // result is there. The wait of 90 seconds is longer than the renderer's limit of 60, so a slow
    // drawing can report its own failure first. On a timeout the caller gets an error result in
    // place of an empty optional.
    ToolResult run(const std::string& json) {
        std::optional<ToolResult> result;
        bool resumedOnMain = false;
        const FunctionCall call("call-2", "read_file", JSONValue::parse(json));
        // The closure is a named variable because a coroutine lambda reads its captures from the
        // closure object, which must outlive each suspension. The result and the thread check are
        // set in the same resumption, and the check shows that callers get control back on the
        // main thread.
        auto body = [&]() -> platform::Task<void> {
            auto pending = tools.run(call);
            result = co_await std::move(pending);
            resumedOnMain = platform::MainThread::isCurrent();
        };
        auto task = body();
        EXPECT_TRUE(platform::testing::spinUntil([&] { return result.has_value(); },
                                                 std::chrono::seconds(90)));
        EXPECT_TRUE(resumedOnMain);
        return result.value_or(ToolResult::error("no result"));
    }
    // Reads one string from an input item, content[part][key]. In the items tested here part 0 is
    // the sentence that introduces the attachment and part 1 is the picture or file itself.
    static std::string text(const JSONValue& item, std::size_t part, const char* key) {
        const JSONValue* content = item.object()->find("content") == item.object()->end()
                                       ? nullptr
                                       : &item.object()->at("content");
        return *content->array()->at(part).object()->at(key).string();
    }

    // Static because the suite's set-up and tear-down have no fixture object. The fields after
    // these two belong to a single test and are declared in the order in which they depend on each
    // other.
    static inline testing::TempFolder* decks = nullptr;
    static inline std::string error;
    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
    PPTXSlideRenderer renderer;
    ChatToolExecutor tools;
};

// The files are chosen so that each fails at a different point: a valid PDF, a .pptx that is no
// zip, text that is not valid UTF-8 and a type the tool does not read. No case draws anything.
TEST_F(ReadFileTool, EveryRefusalNamesItsCause) {
    w.writeFile("notes.txt", "plain");
    w.writeFile("talk.pdf", testing::PDFBuilder::pdf({{612, 792, 0, "one"}}));
    w.writeFile("deck.pptx", "not a zip");
    w.writeFile("bad.txt", "\xff\xfe broken");
    w.writeFile("archive.zip", "PK");
    const std::string longName = std::string(118, 'a') + ".txt";
    struct Case {
        std::string json;
        std::string message;
    };
    // The expected messages also fix which check comes first. A number as name counts as an empty
    // name. Slides together with page is refused before the file type is looked at. Asking for
    // page 2 of deck.pptx reports that no picture can be made, not that the deck is unreadable. A
    // page of 0.5 is below 1 and so is refused like -3.
    const std::vector<Case> cases = {
        {R"({})", "There is no file ''."},
        {R"({"name": 7})", "There is no file ''."},
        {R"({"name": "gone.txt"})", "There is no file 'gone.txt'."},
        {R"({"name": "../notes.txt"})", "There is no file '../notes.txt'."},
        {R"({"name": "a\\notes.txt"})", "There is no file 'a\\notes.txt'."},
        {R"({"name": ".notes.txt"})", "There is no file '.notes.txt'."},
        {R"({"name": ")" + longName + R"("})", "There is no file '" + longName + "'."},
        {R"({"name": "talk.pdf", "slides": "1", "page": 1})",
         "Give page for a slide's picture or slides for their text, not both."},
        {R"({"name": "talk.pdf", "slides": "1"})",
         "'talk.pdf' is not a PowerPoint file; slides is only for those. Call again with slides "
         "null."},
        {R"({"name": "deck.pptx", "slides": "1"})",
         "'deck.pptx' could not be read as a PowerPoint file."},
        {R"({"name": "deck.pptx", "page": 2})",
         "This build cannot turn a slide into a picture. Tell the user to export the "
         "presentation as a PDF and drop it in."},
        {R"({"name": "notes.txt", "page": 1})",
         "'notes.txt' is not a PDF or a PowerPoint file; page is only for those. Call again "
         "with page null."},
        {R"({"name": "talk.pdf", "page": 0.5})", "Pages count from 1."},
        {R"({"name": "talk.pdf", "page": -3})", "Pages count from 1."},
        {R"({"name": "talk.pdf", "page": 4})", "'talk.pdf' has 1 page; there is no page 4."},
        {R"({"name": "deck.pptx"})", "'deck.pptx' could not be read as a PowerPoint file."},
        {R"({"name": "bad.txt"})", "'bad.txt' is not a text, image, PDF or PowerPoint file."},
        {R"({"name": "archive.zip"})",
         "'archive.zip' is not a text, image, PDF or PowerPoint file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(execute(c.json), ToolResult::error(c.message));
    }
    // A malformed range is reported although deck.pptx cannot be read either, so the range is
    // parsed before the file is opened as a deck. Zero, a reversed range, an open end, a third
    // number and two numbers without a dash are all refused.
    for (const char* range : {"0", "3-2", "-2", "2-", "1-2-3", "two", "1-x", "", "1 2"}) {
        SCOPED_TRACE(range);
        // The JSON is put together by hand. The empty range also gets an explicit null page, which
        // shows that null counts as not given.
        const std::string json = std::string(R"({"name": "deck.pptx", "slides": ")") + range +
                                 (std::string(range).empty() ? "\", \"page\": null}" : "\"}");
        if (std::string(range).empty()) {
            // An empty range is no range: the whole file is read.
            EXPECT_EQ(execute(json).output,
                      "Error: 'deck.pptx' could not be read as a PowerPoint file.");
            continue;
        }
        EXPECT_EQ(execute(json), ToolResult::error("slides is one slide (\"7\") or a range "
                                                   "(\"12-20\"), counting from 1."));
    }

    // Without the page renderer a PDF page cannot be drawn.
    tools.services.renderPDFPage = {};
    // The page exists and the file is valid, so the absent renderer is the only cause left for
    // this refusal.
    EXPECT_EQ(execute(R"({"name": "talk.pdf", "page": 1})"),
              ToolResult::error("This build cannot turn a PDF page into a picture. Tell the user "
                                "to export that page as an image and drop it in."));
    // A drawing that never happened wrote nothing.
    EXPECT_FALSE(w.fileURL("talk-p4.png"));
}

TEST_F(ReadFileTool, WholeFilesArriveByKind) {
    w.writeFile("notes.txt", "Agenda:\n- one\n");
    std::string huge;
    // Ten characters but eleven bytes, as é takes two in UTF-8. The message below must say 70000
    // and not 77000, so the limit counts characters, and a cut by bytes would show up here.
    for (int i = 0; i < 7000; ++i) huge += "ab\u00e9cdefghi";  // 70,000 characters
    w.writeFile("huge.txt", huge);
    // Only the PNG signature followed by plain letters. Attaching a whole picture passes its bytes
    // on without decoding them, so this is enough.
    const std::string png = "\x89PNG\r\n\x1a\nrest";
    w.writeFile("shot.png", png);
    const std::string pdf = testing::PDFBuilder::pdf({{612, 792, 0, "hello"}});
    w.writeFile("talk.pdf", pdf);

    EXPECT_EQ(execute(R"({"name": "notes.txt"})"), ToolResult::text("Agenda:\n- one\n"));
    // A number for slides counts as not given, so the text file is read whole; a slides string on
    // a file that is no deck is refused, as the PDF case above shows.
    const ToolResult cut = execute(R"({"name": "huge.txt", "slides": 5})");
    EXPECT_FALSE(cut.isError);
    EXPECT_NE(cut.output.find("\n[…truncated: the first 60000 of 70000 characters are shown]"),
              std::string::npos);

    // The raw string leaves \t to the JSON parser, which makes a tab of it. A range of nothing but
    // white space counts as none, so the picture is attached and not refused.
    const ToolResult picture = execute(R"({"name": "shot.png", "slides": " \t "})");
    EXPECT_EQ(picture.output, "Attached shot.png to your input; it follows this result.");
    ASSERT_EQ(picture.extraInput.size(), 1u);
    // The picture travels as an extra input item with the user role beside the tool's output,
    // whose text only says that it follows.
    EXPECT_EQ(*picture.extraInput[0].object()->at("role").string(), "user");
    EXPECT_EQ(text(picture.extraInput[0], 0, "text"), "Attached shot.png as you asked.");
    EXPECT_EQ(text(picture.extraInput[0], 1, "image_url"),
              "data:image/png;base64," + text::encodeBase64(png));
    EXPECT_FALSE(picture.workspaceChanged);

    const ToolResult whole = execute(R"({"name": "talk.pdf"})");
    EXPECT_EQ(whole.output, "Attached talk.pdf to your input; it follows this result.");
    ASSERT_EQ(whole.extraInput.size(), 1u);
    // A whole PDF goes along as a file with its original bytes, whereas a single page is drawn and
    // goes along as a PNG.
    EXPECT_EQ(text(whole.extraInput[0], 1, "type"), "input_file");
    EXPECT_EQ(text(whole.extraInput[0], 1, "file_data"),
              "data:application/pdf;base64," + text::encodeBase64(pdf));

    addDeck("talk.pptx", "talk.pptx");
    // A deck comes back as text in the output itself, so nothing is attached. The words looked for
    // are in the body of the second slide.
    const ToolResult deck = run(R"({"name": "talk.pptx"})");
    EXPECT_FALSE(deck.isError) << deck.output;
    EXPECT_NE(deck.output.find("Revenue grew"), std::string::npos);
    EXPECT_TRUE(deck.extraInput.empty());
}

TEST_F(ReadFileTool, APDFPageIsSavedUnderFilesAndAttached) {
    // Only the second page is landscape, so the size in the reply shows which page was drawn.
    w.writeFile("talk.pdf", testing::PDFBuilder::pdf(
                                {{612, 792, 0, "one"}, {792, 612, 0, "two"}, {612, 792, 0, "3"}}));
    // The fraction is dropped, so 2.9 means page 2. The page of 792 by 612 points is scaled to a
    // width of 1920, and 612 × 1920 / 792 = 1483.6 gives the height of 1484.
    const ToolResult page = run(R"({"name": "talk.pdf", "page": 2.9})");
    ASSERT_FALSE(page.isError) << page.output;
    EXPECT_EQ(page.output,
              "Saved page 2 of talk.pdf to the workspace as talk-p2.png (1920\u00D71484), the "
              "real page, ready to show as <img src=\"files/talk-p2.png\">. It is attached "
              "after this result; check it is the page the user meant.");
    const auto saved = w.fileURL("talk-p2.png");
    ASSERT_TRUE(saved);
    // The saved file is read back and compared with the attachment, so the model is shown the very
    // bytes that a cue would show.
    const std::string bytes = testing::readFile(*saved);
    EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
    ASSERT_EQ(page.extraInput.size(), 1u);
    EXPECT_EQ(text(page.extraInput[0], 0, "text"), "Page 2 of talk.pdf, as saved.");
    EXPECT_EQ(text(page.extraInput[0], 1, "detail"), "auto");
    EXPECT_EQ(text(page.extraInput[0], 1, "image_url"),
              "data:image/png;base64," + text::encodeBase64(bytes));
    EXPECT_TRUE(page.events.empty());
    // Saving a page picture does not count as a workspace change and raises no events, although a
    // new file is there.
    EXPECT_FALSE(page.workspaceChanged);

    EXPECT_EQ(run(R"({"name": "talk.pdf", "page": 7})"),
              ToolResult::error("'talk.pdf' has 3 pages; there is no page 7."));
    // It has a PDF header and no pages. The reply must say that the file is unreadable, not that
    // page 1 is out of range.
    w.writeFile("broken.pdf", "%PDF-1.4 nothing else");
    EXPECT_EQ(run(R"({"name": "broken.pdf", "page": 1})"),
              ToolResult::error("'broken.pdf' could not be read as a PDF."));

    // A picture whose name would pass the safe-name limit is refused and nothing is written.
    const std::string stem(116, 'r');
    // The PDF's own name has 116 + 4 = 120 characters and is accepted. The picture's suffix
    // "-p1.png" adds seven, which makes 123 and passes the limit.
    w.writeFile(stem + ".pdf", testing::PDFBuilder::pdf({{612, 792, 0, "one"}}));
    const ToolResult tooLong = run(R"({"name": ")" + stem + R"(.pdf", "page": 1})");
    EXPECT_TRUE(tooLong.isError);
    EXPECT_EQ(tooLong.output, "Error: '" + stem + "-p1.png' is not a usable file name.");
    EXPECT_FALSE(w.fileURL(stem + "-p1.png"));
}

TEST_F(ReadFileTool, SlideRangesReadTheDecksText) {
    addDeck("talk.pptx", "talk.pptx");
    // The expected text comes from the same reader the tool's decks go through, so this test is
    // about the choice of slides and the header. What a slide's text looks like is not checked
    // here.
    const DeckText reading = DeckText::read(*w.fileURL("talk.pptx"));
    struct Case {
        std::string range;
        std::string header;
        std::int64_t first, last;
    };
    // An end past the last slide is cut back, so 3-99 becomes 3-5. White space around the numbers
    // and the dash is skipped, as is a leading plus sign. The doubled backslash leaves \t for the
    // JSON parser to turn into a tab. A range of one slide, 1-1, is headed like a single number.
    for (const Case& c : std::vector<Case>{{"3-99", "Slides 3-5", 3, 5},
                                           {" 2 ", "Slides 2", 2, 2},
                                           {"2 \\t-\\t 4", "Slides 2-4", 2, 4},
                                           {"+1-1", "Slides 1", 1, 1}}) {
        SCOPED_TRACE(c.range);
        const ToolResult result = run(R"({"name": "talk.pptx", "slides": ")" + c.range + "\"}");
        EXPECT_EQ(result, ToolResult::text(c.header + " of talk.pptx, 5 in all:\n\n" +
                                           reading.markdown(c.first, c.last)));
    }
    // A first slide past the end is an error, unlike a last slide past the end, since no slide
    // would be left to show.
    EXPECT_EQ(run(R"({"name": "talk.pptx", "slides": "7"})"),
              ToolResult::error("'talk.pptx' has 5 slides; there is no slide 7."));

    addDeck("long.pptx", "long.pptx");
    // The limit holds for a range as it does for a whole text file, and the cut adds the advice to
    // ask for fewer slides after the usual notice.
    const ToolResult cut = run(R"({"name": "long.pptx", "slides": "1-2"})");
    EXPECT_FALSE(cut.isError);
    EXPECT_TRUE(cut.output.starts_with("Slides 1-2 of long.pptx, 2 in all:\n\n"));
    EXPECT_TRUE(cut.output.ends_with(" characters are shown]\nAsk for fewer slides to read the "
                                     "rest."));
    EXPECT_NE(cut.output.find("[…truncated: the first 60000 of "), std::string::npos);
}

TEST_F(ReadFileTool, SlidesThatCouldNotBeReadWholeAreNamed) {
    // This test writes the deck itself, with damaged bytes, and not through addDeck, so it has to
    // check for a LibreOffice failure on its own.
    ASSERT_EQ(error, "") << "LibreOffice could not write the test decks";
    w.writeFile("talk.pptx",
                testing::withDamagedSlides(testing::readFile(decks->path() / "talk.pptx"), {2, 4}));
    const std::string both =
        "Slides 2, 4 could not be read whole (a part of the file is damaged, missing or too "
        "large): what they hold may be missing here.";
    const std::string one =
        "Slide 4 could not be read whole (a part of the file is damaged, missing or too large): "
        "what it holds may be missing here.";
    // Damage to some slides does not fail the read: the rest of the text is returned together with
    // a note that names the slides concerned.
    const ToolResult whole = run(R"({"name": "talk.pptx"})");
    EXPECT_FALSE(whole.isError);
    EXPECT_NE(whole.output.find("\n" + both + "\n\n"), std::string::npos) << whole.output;
    struct Case {
        std::string range;
        std::optional<std::string> note;
    };
    // The note covers the damaged slides inside the range asked for. The range 3-4 holds one of
    // them and gets the singular wording; slide 1 alone gets no note.
    for (const Case& c : std::vector<Case>{{"1-5", both}, {"3-4", one}, {"1", std::nullopt}}) {
        SCOPED_TRACE(c.range);
        const ToolResult result = run(R"({"name": "talk.pptx", "slides": ")" + c.range + "\"}");
        EXPECT_FALSE(result.isError);
        const auto head = result.output.find("in all:\n\n");
        ASSERT_NE(head, std::string::npos) << result.output;
        // Skips "in all:" and two line breaks, 7 + 2 = 9 characters, so the next check proves that
        // the note stands directly under the header, before any slide text.
        const std::string rest = result.output.substr(head + 9);
        if (c.note) {
            EXPECT_TRUE(rest.starts_with(*c.note + "\n\n")) << result.output;
        } else {
            EXPECT_EQ(result.output.find("could not be read whole"), std::string::npos);
        }
    }
}

TEST_F(ReadFileTool, ASlideIsDrawnSavedAndAttached) {
    addDeck("talk.pptx", "talk.pptx");
    // Slide pictures share the naming of PDF pages, stem and number, and here measure 1280 by 720.
    const ToolResult slide = run(R"({"name": "talk.pptx", "page": 2})");
    ASSERT_FALSE(slide.isError) << slide.output;
    EXPECT_EQ(slide.output,
              "Saved slide 2 of talk.pptx to the workspace as talk-p2.png (1280\u00D7720), the "
              "real slide, ready to show as <img src=\"files/talk-p2.png\">. It is attached after "
              "this result; check it is the slide the user meant.");
    ASSERT_EQ(slide.extraInput.size(), 1u);
    EXPECT_EQ(text(slide.extraInput[0], 0, "text"), "Slide 2 of talk.pptx, as saved.");
    // Kept for two checks: that the attachment holds the saved bytes, and further down that a PDF
    // page of the same name has replaced them.
    const std::string slideBytes = testing::readFile(*w.fileURL("talk-p2.png"));
    EXPECT_EQ(text(slide.extraInput[0], 1, "image_url"),
              "data:image/png;base64," + text::encodeBase64(slideBytes));

    // A page of a PDF with the same stem lands in the same file.
    w.writeFile("talk.pdf", testing::PDFBuilder::pdf({{612, 792, 0, "a"}, {612, 792, 0, "b"}}));
    ASSERT_FALSE(run(R"({"name": "talk.pdf", "page": 2})").isError);
    EXPECT_NE(testing::readFile(*w.fileURL("talk-p2.png")), slideBytes);

    struct Case {
        std::string json;
        std::string message;
    };
    // The messages speak of slides where those for a PDF speak of pages. The count of 5 includes
    // the hidden slide.
    for (const Case& c : std::vector<Case>{
             {R"({"name": "talk.pptx", "page": 0})", "Slides count from 1."},
             {R"({"name": "talk.pptx", "page": 9})",
              "'talk.pptx' has 5 slides; there is no slide 9."},
             {R"({"name": "gone.pptx", "page": 3})", "There is no file 'gone.pptx'."},
         }) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(run(c.json), ToolResult::error(c.message));
    }
    // The hidden slide 3 is drawn like the others.
    const ToolResult hidden = run(R"({"name": "talk.pptx", "page": 3})");
    ASSERT_FALSE(hidden.isError) << hidden.output;
    EXPECT_TRUE(hidden.output.starts_with("Saved slide 3 of talk.pptx to the workspace as talk-p3.png (1280\u00D7720)"))
        << hidden.output;

    // A visible slide the renderer cannot draw is a read failure; a hidden one it left out
    // points to its text; no renderer, no picture.
    tools.services.renderSlide = [](std::filesystem::path, std::int64_t)
        -> platform::Task<std::optional<PDFPageRender>> { co_return std::nullopt; };
    // The renderer now returns nothing for any slide, so the two different replies come from
    // whether the deck marks the slide as hidden.
    EXPECT_EQ(run(R"({"name": "talk.pptx", "page": 1})"),
              ToolResult::error("'talk.pptx' could not be read as a PowerPoint file."));
    EXPECT_EQ(run(R"({"name": "talk.pptx", "page": 3})"),
              ToolResult::error("Slide 3 of 'talk.pptx' is hidden in the file and cannot be drawn. Read its "
                                "text with slides \"3\"."));
    tools.services.renderSlide = {};
    EXPECT_EQ(run(R"({"name": "talk.pptx", "page": 1})"),
              ToolResult::error("This build cannot turn a slide into a picture. Tell the user to "
                                "export the presentation as a PDF and drop it in."));
}

// The file is read from what was opened beneath the root, not opened again by the path
// checked: a link is refused at each level, and one swapped in for a checked file between
// the check and the read (a second process swaps them as fast as it can) is never followed.
TEST(ReadFileToolLinks, NoLinkIsFollowedNotEvenOneSwappedInAfterTheCheck) {
    namespace fs = std::filesystem;
    TestFolder folder;
    platform::ManualClock clock;
    const fs::path outside = folder / "outside";
    fs::create_directories(outside);
    testing::spit(outside / "notes.txt", "SECRET from outside");
    // The arguments are built as a JSON object and not parsed from text, so a file name needs no
    // escaping.
    const auto read = [](const ChatToolExecutor& tools, const std::string& name) {
        return tools
            .execute(FunctionCall("call-1", "read_file",
                                  JSONValue(JSONValue::Object{{"name", name}})))
            .output;
    };

    // A linked folder "files", and a linked file in it.
    const Workspace linkedFolder(folder / "linked-folder", clock);
    linkedFolder.prepare();
    // prepare() must have run first: the real folder is removed and a link to the outside folder
    // takes its name, so notes.txt would be found if links were followed.
    fs::remove_all(linkedFolder.filesURL());
    fs::create_directory_symlink(outside, linkedFolder.filesURL());
    EXPECT_EQ(read(ChatToolExecutor(linkedFolder, ToolServices::none()), "notes.txt"),
              "Error: There is no file 'notes.txt'.");
    const Workspace w(folder / "workspace", clock);
    w.prepare();
    const ChatToolExecutor tools(w, ToolServices::none());
    fs::create_symlink(outside / "notes.txt", w.filesURL() / "linked.txt");
    EXPECT_EQ(read(tools, "linked.txt"), "Error: There is no file 'linked.txt'.");

    w.writeFile("notes.txt", "inside");
    // The link waits under a second name in the same folder, ready for the swapper to exchange
    // with the real file.
    fs::create_symlink(outside / "notes.txt", w.filesURL() / ".swap");
    int readInside = 0;
    {
        // The inner block ends the swapper's life before the final checks. The assertion after it
        // makes sure that swapping is under way, as the loop would otherwise prove nothing.
        testing::EntrySwapper swapper(w.filesURL(), "notes.txt", ".swap");
        ASSERT_TRUE(swapper.swapping());
        // Each read may meet the real file or the link, so both the text and a refusal are
        // accepted. The one thing ruled out is text from outside the workspace.
        for (int i = 0; i < 2000; ++i) {
            const std::string output = read(tools, "notes.txt");
            ASSERT_EQ(output.find("SECRET"), std::string::npos) << "read " << i;
            readInside += output == "inside" ? 1 : 0;
        }
    }
    // Without this the loop would also pass if each read were refused. At least one must have
    // reached the real file while the swapping went on.
    EXPECT_GT(readInside, 0);
    EXPECT_EQ(testing::slurp(outside / "notes.txt"), "SECRET from outside");
}

}  // namespace
}  // namespace dorediz::agent

namespace dorediz::agent {
namespace {

// A PDF's page is drawn from the file checked and opened beneath the root: swapped for a link
// to another PDF after the check (here, just before the page helper runs), the page is still
// the checked file's, and the other file is never read.
TEST(ReadFileToolLinks, APDFPageSwappedForALinkAfterTheCheckIsTheCheckedFilesPage) {
    namespace fs = std::filesystem;
    TestFolder folder;
    platform::ManualClock clock;
    const Workspace w(folder / "workspace", clock);
    w.prepare();
    // The checked file has one page; the other file two, and landscape.
    w.writeFile("talk.pdf", testing::PDFBuilder::pdf({{612, 792, 0, "checked"}}));
    const fs::path other = folder / "other.pdf";
    testing::spit(other, testing::PDFBuilder::pdf({{792, 612, 0, "other"}, {792, 612, 0, "two"}}));
    ChatToolExecutor tools(w, ToolServices::none());
    lendPresentationRenderers(tools.services);
    // Copies the real renderer before the service is replaced, since the wrapper below passes the
    // work on to it.
    const auto draw = tools.services.renderPDFPage;
    tools.services.renderPDFPage = [&](fs::path file, std::int64_t page) {
        const fs::path named = w.filesURL() / "talk.pdf";
        // Swaps just when the name is still a regular file, so a call that finds the link in place
        // leaves it alone. Renaming moves the checked file without changing its contents, and
        // whatever already has it open keeps reading it.
        if (!fs::is_symlink(named)) {
            fs::rename(named, folder / "checked.pdf");
            fs::create_symlink(other, named);
        }
        return draw(std::move(file), page);
    };
    const auto read = [&](int page) {
        return tools.execute(FunctionCall(
            "call-1", "read_file",
            JSONValue::parse(R"({"name": "talk.pdf", "page": )" + std::to_string(page) + "}")));
    };
    const ToolResult first = read(1);
    // The checked page is portrait: 612 × 1920 / 792 = 1483.6, so 1484 wide and 1920 high. The
    // other PDF's landscape page would be reported as 1920×1484.
    EXPECT_NE(first.output.find(" (1484\u00D71920)"), std::string::npos) << first.output;
    // The name is a link now, and refused as one; a link swapped in after the check of a page
    // past the checked file's end reads the checked file's page count, not the other's page.
    fs::remove(w.filesURL() / "talk.pdf");
    // Puts the checked file back under its name, so the tool's check passes again and the wrapper
    // swaps a second time. The other PDF does have a page 2, so a reply that counts one page must
    // come from the checked file.
    fs::rename(folder / "checked.pdf", w.filesURL() / "talk.pdf");
    EXPECT_EQ(read(2), ToolResult::error("'talk.pdf' has 1 page; there is no page 2."));
}

}  // namespace
}  // namespace dorediz::agent
