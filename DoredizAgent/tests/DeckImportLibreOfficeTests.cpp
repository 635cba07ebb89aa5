// PowerPoint slides drawn through one LibreOffice conversion per file, and whole imports of a
// LibreOffice-made deck and a PDF through import-deck, walked with dorediz-workspace.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <QImage>

#include <thread>

#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/PPTXSlideRenderer.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/DamagedDeck.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/PDFBuilder.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/tests/EventLoop.h"

#ifndef DOREDIZ_TEST_BINARY_DIR
#error "DOREDIZ_TEST_BINARY_DIR names the build tree"
#endif

namespace dorediz::agent {
namespace {

// Filled in by `ask` and polled by the test that started it. It lives on the test's stack, so it
// has to outlast the coroutine that writes to it.
struct AsyncAsk {
    std::optional<PDFPageRender> result;
    bool done = false;
    bool resumedOnMain = false;
};

// `file` is taken by value because a coroutine keeps its parameters in its own frame, so the path
// is still there after a suspension. `renderer` and `into` are plain pointers and must stay alive
// until `done` is set.
platform::Task<> ask(PPTXSlideRenderer* renderer, std::filesystem::path file, std::int64_t slide,
                     AsyncAsk* into) {
    into->result = co_await renderer->renderAsync(std::move(file), slide);
    into->resumedOnMain = platform::MainThread::isCurrent();
    // Set last, so that whoever sees `done` also finds `result` and `resumedOnMain` filled in.
    into->done = true;
}

// Google Test builds a new fixture object for each test, so `local` starts fresh each time, while
// the decks are made once and shared through the static members.
class LibreOfficeImport : public ::testing::Test {
  protected:
    struct Coloured {
        std::vector<int> rgb;
        bool hidden;
    };
    // Both the deck's content and the expected answers come from this table; entry i is slide i +
    // 1. Any two colours differ by more than 30 in at least one channel, so a page taken from the
    // wrong slide fails `middleIs`. Slides 1, 3 and 5 are hidden, which gives the "3 slides were
    // hidden" of the import's answer.
    static inline const std::vector<Coloured> colours = {
        {{220, 30, 30}, true},  {{30, 200, 40}, false}, {{30, 40, 220}, true},
        {{230, 210, 20}, false}, {{200, 30, 200}, true},
    };
    static nlohmann::json colouredSlides() {
        nlohmann::json slides = nlohmann::json::array();
        for (std::size_t i = 0; i < colours.size(); ++i) {
            slides.push_back({{"title", "Colour " + std::to_string(i + 1)},
                              {"panels", {{{"x", 0}, {"y", 0}, {"w", 28000}, {"h", 15750}, {"rgb", colours[i].rgb}}}},
                              {"hidden", colours[i].hidden}});
        }
        return slides;
    }
    // Whether the picture's middle is near `rgb`.
    static bool middleIs(const std::string& png, const std::vector<int>& rgb) {
        const QImage image =
            QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()));
        const QRgb middle = image.pixel(image.width() / 2, image.height() / 2);
        // A tolerance of 30 per channel leaves room for small shifts in drawing: {220, 30, 30}
        // accepts a red of 190 to 250 with green and blue up to 60. `rgb` must hold three values.
        return std::abs(qRed(middle) - rgb[0]) <= 30 && std::abs(qGreen(middle) - rgb[1]) <= 30 &&
               std::abs(qBlue(middle) - rgb[2]) <= 30;
    }

    static void SetUpTestSuite() {
        folder = new testing::TempFolder();
        deckPath = folder->path() / "q3.pptx";
        hiddenPath = folder->path() / "backups.pptx";
        std::string longNotes;
        // Each line is 83 or 84 bytes, so fifty of them with their line breaks come to about 4,200
        // bytes. That is just over the 4,000 the imported notes may hold, which forces the cut
        // checked in the import test.
        for (int i = 0; i < 50; ++i) {
            longNotes += "Line " + std::to_string(i) + " of the notes, long enough to pass four "
                         "thousand bytes in all before the end." + (i < 49 ? "\n" : "");
        }
        const nlohmann::json description = {
            {"decks",
             {{{"path", deckPath.string()},
               {"slides",
                {{{"title", "Q3 review"}, {"body", {"Revenue grew", "Hiring on plan"}}},
                 {{"title", "Backup numbers"}, {"body", {"Only if asked"}}, {"hidden", true}},
                 {{"pictures",
                   {{{"width", 320}, {"height", 240}, {"rgb", {30, 140, 60}}, {"x", 2000},
                     {"y", 2000}, {"w", 16000}, {"h", 12000}}}}},
                 {{"title", "Plan"}, {"body", {"Three steps"}}, {"notes", longNotes}},
                 {{"title", "Budget"}, {"table", {{"Item", "Q1"}, {"Travel", "10"}}}},
                 {{"title", "Thanks"}}}}},
              // Hidden slides first, in the middle and last, each a colour of its own.
              {{"path", hiddenPath.string()}, {"slides", colouredSlides()}}}}};
        // Kept rather than asserted here, so that `SetUp` can fail each test with the reason. An
        // empty string means both decks were written.
        error = testing::writeDecksWithLibreOffice(description, folder->path());
    }
    static void TearDownTestSuite() {
        delete folder;
        // Cleared so that no stale pointer is left if the suite is set up again in the same
        // process, as with a repeated run.
        folder = nullptr;
    }
    // A fatal failure in `SetUp` makes Google Test skip the test body, so no test goes on to open
    // a deck that was not written.
    void SetUp() override { ASSERT_EQ(error, "") << "LibreOffice could not write the test deck"; }

    // Writes an executable shell script that stands in for LibreOffice. The name may contain a
    // space, as "writes nothing" does.
    std::filesystem::path script(const std::string& name, const std::string& body) {
        const auto path = local.path() / name;
        testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // Runs a program of the build tree; its standard output.
    std::pair<int, std::string> run(const std::string& program, std::vector<std::string> args) {
        // Successive runs in a test use the same file, so the output is read back before
        // returning. Error output is not collected here; the refusal checks call `runProgram`
        // themselves for that.
        const auto out = local.path() / "out.txt";
        args.insert(args.begin(), std::string(DOREDIZ_TEST_BINARY_DIR) + "/bin/" + program);
        const int status = testing::runProgram(args, {}, {}, out);
        return {status, testing::readFile(out)};
    }

    static inline testing::TempFolder* folder = nullptr;
    static inline std::filesystem::path deckPath;
    static inline std::filesystem::path hiddenPath;
    static inline std::string error;
    testing::TempFolder local;
};

TEST_F(LibreOfficeImport, SlidesComeFromOneConversionPerUnchangedFile) {
    // The first member names the program to run; left empty, the choice falls to the renderer. The
    // failure test puts its scripts there. A minute is allowed because a real LibreOffice has to
    // start.
    PPTXSlideRenderer renderer({{}, local.path() / "work", std::chrono::milliseconds(60'000)});
    const auto copy = local.path() / "deck.pptx";
    // This test changes the modification time, so it works on a copy and leaves the suite's shared
    // deck alone.
    std::filesystem::copy_file(deckPath, copy);
    // The hidden slide 2 is drawn like the others.
    for (const std::int64_t slide : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(slide);
        const auto drawn = renderer.render(copy, slide);
        // Fatal, because the next lines dereference the picture.
        ASSERT_TRUE(drawn && drawn->picture());
        EXPECT_EQ(drawn->picture()->width, 1280);
        EXPECT_EQ(drawn->picture()->height, 720);
    }
    // Slide numbers start at 1. A number outside the deck gets an answer carrying the slide count,
    // which is different from the empty optional given for a missing file or a failed conversion.
    // Neither ask starts another conversion.
    EXPECT_EQ(renderer.render(copy, 7), PDFPageRender::outOfRange(6));
    EXPECT_EQ(renderer.render(copy, 0), PDFPageRender::outOfRange(6));
    EXPECT_EQ(renderer.conversions(), 1u);
    // Slide 3 is mostly the green photo.
    const auto photo = renderer.render(copy, 3);
    const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(photo->picture()->png.data()),
                                          static_cast<int>(photo->picture()->png.size()));
    // The photo spans 2000 to 18000 across and 2000 to 14000 down on a 28000 by 15750 slide, so
    // the middle at 14000, 7875 falls inside it. A blank white page would have equal green and red
    // and fail the comparison.
    const QRgb middle = image.pixel(image.width() / 2, image.height() / 2);
    EXPECT_GT(qGreen(middle), qRed(middle));

    // A missing file answers none and keeps the conversion.
    EXPECT_FALSE(renderer.render(local.path() / "gone.pptx", 1));
    EXPECT_TRUE(renderer.render(copy, 1));
    EXPECT_EQ(renderer.conversions(), 1u);

    // A new modification time converts again; two asks at once share that conversion.
    const timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
    // A fixed time far from the one the copy just received makes the change certain, without
    // waiting for the file system's clock to move on.
    ASSERT_EQ(::utimes(copy.c_str(), later), 0);
    std::optional<PDFPageRender> a, b;
    // The threads ask for different slides, which shows that the conversion is shared per file and
    // not per slide. Each writes its own optional, and both are read after the joins. The count
    // rises from 1 to 2, not to 3.
    std::thread first([&] { a = renderer.render(copy, 1); });
    std::thread second([&] { b = renderer.render(copy, 4); });
    first.join();
    second.join();
    EXPECT_TRUE(a && a->picture());
    EXPECT_TRUE(b && b->picture());
    EXPECT_EQ(renderer.conversions(), 2u);

    // From the main thread the work runs on the blocking pool and the answer comes back there.
    AsyncAsk asked;
    auto task = ask(&renderer, copy, 5, &asked);
    // The wait has to keep the event loop turning: the coroutine resumes on this thread, so
    // blocking here would keep `done` from ever being set.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return asked.done; }, std::chrono::seconds(60)));
    EXPECT_TRUE(asked.resumedOnMain);
    EXPECT_TRUE(asked.result && asked.result->picture());
    // Slide 5 comes out of the conversion the two threads shared, since the file has not changed
    // since.
    EXPECT_EQ(renderer.conversions(), 2u);
}

// Each slide gets its own page, hidden ones included, wherever they stand in the deck.
TEST_F(LibreOfficeImport, HiddenSlidesAtTheStartInTheMiddleAndAtTheEndAreDrawnAsTheirOwnPages) {
    PPTXSlideRenderer renderer({{}, local.path() / "work", std::chrono::milliseconds(60'000)});
    for (std::size_t i = 0; i < colours.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const auto drawn = renderer.render(hiddenPath, static_cast<std::int64_t>(i + 1));
        ASSERT_TRUE(drawn && drawn->picture());
        // If hidden slides were left out of the conversion, slides 2 and 4 alone would become
        // pages, and asking for slide 1 would show the green of slide 2.
        EXPECT_TRUE(middleIs(drawn->picture()->png, colours[i].rgb));
    }
    EXPECT_EQ(renderer.render(hiddenPath, 6), PDFPageRender::outOfRange(5));
    EXPECT_EQ(renderer.conversions(), 1u);
}

TEST_F(LibreOfficeImport, ADeckWithHiddenSlidesImportsWithEverySlideDrawn) {
    const auto ws = local.path() / "ws";
    // The workspace folder has to be prepared before a deck can be imported into it.
    ASSERT_EQ(run("dorediz-workspace", {"prepare", ws.string()}).first, 0);
    const auto [status, answer] = run("import-deck", {ws.string(), hiddenPath.string(), "--id", "backups"});
    ASSERT_EQ(status, 0) << answer;
    EXPECT_EQ(answer.find("could not draw"), std::string::npos) << answer;
    EXPECT_NE(answer.find("3 slides were hidden in the file and are backups here."), std::string::npos) << answer;
    const Workspace w(ws);
    const auto deck = w.deck("backups");
    ASSERT_TRUE(deck);
    // Fatal, because the loop below indexes `slides` by the colour table.
    ASSERT_EQ(deck->slides.size(), colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // A slide's picture cue is named after the deck id and the slide's number from 1, and its
        // file is that name with ".png".
        const std::string id = "backups-s" + std::to_string(i + 1);
        EXPECT_EQ(deck->slides[i].hidden, colours[i].hidden);
        const auto cue = w.cue(id);
        ASSERT_TRUE(cue);
        const auto picture = DeckImport::pictureFile(*cue, w);
        EXPECT_EQ(picture, (DeckImport::PictureFile{id + ".png", false}));
        const auto url = w.fileURL(id + ".png");
        ASSERT_TRUE(url);
        // Checks the stored file itself, so a picture saved under another slide's name would be
        // caught even though all the names are right.
        EXPECT_TRUE(middleIs(testing::readFile(*url), colours[i].rgb));
    }
}

// Success and failure are remembered differently. A good conversion is repeated when the
// modification time changes, as the first test shows; a failed one is tied to the file's bytes and
// survives a new name or time.
TEST_F(LibreOfficeImport, AFailedConversionIsRememberedUntilTheFileChanges) {
    struct Case {
        std::string name;
        std::string body;
    };
    // Three ways to fail: a non-zero exit, running past the time limit, and a clean exit with no
    // output. `exec` replaces the shell with `sleep`, so the process the renderer started is the
    // one that hangs and no child is left behind it.
    const std::vector<Case> cases = {{"refuses", "exit 1"},
                                     {"hangs", "exec sleep 30"},
                                     {"writes nothing", "exit 0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new renderer per case starts the count at zero. The limit of 500 ms ends the hanging
        // script long before its 30 seconds are up.
        PPTXSlideRenderer renderer(
            {script(c.name, c.body), local.path() / "work", std::chrono::milliseconds(500)});
        const auto copy = local.path() / (c.name + ".pptx");
        std::filesystem::copy_file(deckPath, copy);
        for (const std::int64_t slide : {1, 3, 4}) {
            EXPECT_FALSE(renderer.render(deckPath, slide));
        }
        EXPECT_EQ(renderer.conversions(), 1u);
        // The same bytes under another name, or touched, are the same deck.
        EXPECT_FALSE(renderer.render(copy, 1));
        const timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
        ASSERT_EQ(::utimes(copy.c_str(), later), 0);
        EXPECT_FALSE(renderer.render(copy, 1));
        EXPECT_EQ(renderer.conversions(), 1u);
        // Changed bytes are tried again.
        testing::writeFile(copy, testing::readFile(deckPath) + std::string(16, '\0'));
        EXPECT_FALSE(renderer.render(copy, 1));
        // The sixteen zero bytes added at the end are enough to make it another deck, so the
        // script runs a second time.
        EXPECT_EQ(renderer.conversions(), 2u);
    }
}

// One workspace is used throughout and the steps build on each other: the refusals need the deck
// q3 to exist, the second import needs its copied file, and the walk needs the PDF's deck.
TEST_F(LibreOfficeImport, ADeckAndAPdfImportedWalkedAndComposed) {
    const auto ws = local.path() / "ws";
    ASSERT_EQ(run("dorediz-workspace", {"prepare", ws.string()}).first, 0);
    const auto [status, answer] =
        run("import-deck", {ws.string(), deckPath.string(), "--id", "q3", "--name", "Q3 review"});
    ASSERT_EQ(status, 0) << answer;
    // Compares everything before the theme section. Titles and body text count as words and notes
    // do not: slide 1 has 2 + 2 + 3 = 7, and slide 4 has "Plan" and "Three steps", 3, despite its
    // long notes.
    EXPECT_EQ(answer.substr(0, answer.find("\n\n## Theme")),
              "Made the deck q3 \"Q3 review\" from q3.pptx: 6 slides, 1 of them backup. Every slide "
              "shows its original picture for now, beside the face, with its notes.\n"
              "1 slide was hidden in the file and is a backup here.\n"
              "\n"
              "The slides:\n"
              "1. \"Q3 review\" · 7 words\n"
              "2. \"Backup numbers\" · 5 words, hidden in the file\n"
              "3. (no title) · a picture, 0 words\n"
              "4. \"Plan\" · 3 words, notes\n"
              "5. \"Budget\" · a table, 26 words\n"
              "6. \"Thanks\" · 1 word");
    EXPECT_NE(answer.find("The user's library had no cues of its own"), std::string::npos);
    EXPECT_TRUE(answer.ends_with("then call rebuild_slides.\n"));

    // This object is asked again after later imports made by other processes, so its answers must
    // follow the folder and not a copy read at the start.
    const Workspace w(ws);
    const auto first = w.cue("q3-s1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->x, 1160);
    EXPECT_EQ(first->width, 700);
    // A 1280 x 720 picture shown 700 wide is 393.75 tall, cut down to 393.
    EXPECT_EQ(first->height, 393);
    EXPECT_EQ(DeckImport::pictureFile(*first, w), (DeckImport::PictureFile{"q3-s1.png", false}));
    EXPECT_EQ(DeckImport::pictureFile(*w.cue("q3-s2"), w), (DeckImport::PictureFile{"q3-s2.png", false}));
    const auto deck = w.deck("q3");
    ASSERT_TRUE(deck);
    ASSERT_EQ(deck->slides.size(), 6u);
    EXPECT_TRUE(deck->slides[1].hidden);
    EXPECT_LE(deck->slides[3].notes.size(), 4000u);
    // The notes are cut at a line break and end with an ellipsis on a line of its own. The
    // ellipsis counts towards the 4,000 bytes.
    EXPECT_TRUE(deck->slides[3].notes.ends_with("\n\u2026"));

    // Refused before anything is copied or written: an id that is taken (the deck and its
    // picture cues stay as they are), an empty one, one over 48 characters, a name over 200.
    const auto cues = w.cues();
    // Taken together with the cues and snapshots as the state that each refused import must leave
    // unchanged.
    const auto files = w.files();
    const auto snapshots = w.snapshotIDs();
    struct Refusal {
        std::vector<std::string> args;
        std::string error;
    };
    // Starts with the closing quote, so each case puts the opening quote and the id in front. The
    // empty id gives "'' is not a valid deck id".
    const std::string invalid =
        "' is not a valid deck id: lowercase letters, digits and hyphens, up to 48 characters.";
    // Each case breaks a single rule. The last one pairs a new, valid id with a name one character
    // over the limit, so that the name alone can be the cause.
    for (const Refusal& r : std::vector<Refusal>{
             {{"--id", "q3"}, "There is already a deck q3 (\"Q3 review\"). Pick another id."},
             {{"--id", ""}, "'" + invalid},
             {{"--id", std::string(60, 'a')}, "'" + std::string(60, 'a') + invalid},
             {{"--id", "q3-long", "--name", std::string(201, 'n')},
              "The deck's name is 201 characters; the limit is 200."}}) {
        SCOPED_TRACE(r.error);
        std::vector<std::string> args{ws.string(), deckPath.string()};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const auto errors = local.path() / "errors.txt";
        args.insert(args.begin(), std::string(DOREDIZ_TEST_BINARY_DIR) + "/bin/import-deck");
        EXPECT_EQ(testing::runProgram(args, {}, {}, local.path() / "out.txt", errors), 1);
        EXPECT_EQ(testing::readFile(errors), "import-deck: " + r.error + "\n");
        EXPECT_EQ(w.cues(), cues);
        EXPECT_EQ(w.files(), files);
        EXPECT_EQ(w.snapshotIDs(), snapshots);
        // The existing deck still points at its own picture cue, so the refused import did not
        // replace it.
        EXPECT_EQ(w.deck("q3")->slides[0].original, "q3-s1");
    }
    // The same file again under a new id: the copy already in "files" is the one imported.
    ASSERT_EQ(run("import-deck", {ws.string(), deckPath.string(), "--id", "q3b"}).first, 0);
    std::vector<std::string> decks;
    for (const FileEntry& entry : w.files()) {
        if (entry.name.ends_with(".pptx")) decks.push_back(entry.name);
    }
    EXPECT_EQ(decks, std::vector<std::string>{"q3.pptx"});
    // The cue records the slide number and the name of the file in the workspace, so both decks
    // trace back to the one q3.pptx.
    EXPECT_EQ(DeckImport::origin(*w.cue("q3b-s1")), (DeckImport::Origin{1, "q3.pptx"}));

    // A damaged slide is named in the answer; a LibreOffice that cannot convert the deck is
    // asked once for all of its slides.
    const auto damaged = local.path() / "damaged.pptx";
    testing::writeFile(damaged, testing::withDamagedSlides(testing::readFile(deckPath), {4}));
    const auto asked = local.path() / "asked.txt";
    // Appends one line per start, so the file's content counts the runs. The quotes keep a path
    // with spaces in one piece.
    const auto soffice = script("soffice", "echo asked >> '" + asked.string() + "'\nexit 1");
    ::setenv("DOREDIZ_SOFFICE", soffice.c_str(), 1);
    const auto [damagedStatus, damagedAnswer] =
        run("import-deck", {ws.string(), damaged.string(), "--id", "damaged"});
    ::unsetenv("DOREDIZ_SOFFICE");
    // The variable is removed before this check, because a fatal failure returns at once and would
    // otherwise leave the failing script in place for later tests. The import itself succeeds:
    // slides that cannot be read or drawn are reported and do not stop it.
    ASSERT_EQ(damagedStatus, 0) << damagedAnswer;
    EXPECT_NE(damagedAnswer.find("\nSlide 4 could not be read whole (a part of the file is damaged, "
                                 "missing or too large): what it holds may be missing here. Tell "
                                 "the user in your question.\n"),
              std::string::npos)
        << damagedAnswer;
    // The slide's title and text are lost, but its notes are still found.
    EXPECT_NE(damagedAnswer.find("\n4. (no title) · 0 words, notes, could not be read whole\n"),
              std::string::npos)
        << damagedAnswer;
    // One line for six slides: the failure of the first ask answers the rest.
    EXPECT_EQ(testing::readFile(asked), "asked\n");

    // A PDF: pages, not slides.
    const auto pdf = local.path() / "report.pdf";
    testing::writeFile(pdf, testing::PDFBuilder::pdf({{612, 792, 0, "Summary"},
                                                      {792, 612, 90, "Numbers"},
                                                      {612, 792, 0, ""}}));
    // With no id or name given, both are taken from the file name, "report".
    const auto [pdfStatus, pdfAnswer] = run("import-deck", {ws.string(), pdf.string()});
    ASSERT_EQ(pdfStatus, 0) << pdfAnswer;
    // The whole answer is compared here, so a PDF import must not add the theme section a
    // PowerPoint deck gets.
    EXPECT_EQ(pdfAnswer,
              "Made the deck report \"report\" from report.pdf: 3 slides. Every page shows its "
              "original picture for now, beside the face, with its notes.\n"
              "\n"
              "The pages:\n"
              "1. \"Summary\" · 1 word\n"
              "2. \"Numbers\" · 1 word\n"
              "3. (no title) · 0 words\n"
              "\n"
              "Next: recommend which few pages go on camera in one ask_user, your pick first; the "
              "rest become backups. Read the pages you need with read_file first. Rebuild nothing "
              "until the user agrees, then call rebuild_slides.\n");
    // A 989 x 1280 page picture is shown 560 px tall.
    EXPECT_EQ(w.cue("report-s1")->width, 432);
    // 1428 + 432 = 1860, the same right edge as the PowerPoint slide's 1160 + 700. The width
    // changes with the picture's shape and the right edge stays put.
    EXPECT_EQ(w.cue("report-s1")->x, 1428);

    // The walk: each slide puts its original on camera and on the composed page.
    const auto page = local.path() / "page";
    for (const std::string slide : {"1", "2", "3"}) {
        SCOPED_TRACE(slide);
        const auto [shown, printed] = run("dorediz-workspace", {"show-slide", ws.string(), "report", slide});
        ASSERT_EQ(shown, 0) << printed;
        EXPECT_NE(printed.find("report-s" + slide), std::string::npos) << printed;
        // `compose` is not told which slide to use; it takes what `show-slide` left in the
        // workspace, so the two must run in this order.
        ASSERT_EQ(run("dorediz-workspace", {"compose", ws.string(), page.string()}).first, 0);
        const std::string cues = testing::readFile(page / "cues.json");
        // The quotes are part of the search, so "report-s1" cannot match a longer id that begins
        // the same way.
        EXPECT_NE(cues.find("\"report-s" + slide + "\""), std::string::npos) << cues;
        EXPECT_TRUE(std::filesystem::exists(page / "files" / ("report-s" + slide + ".png")));
        // The page folder is reused on each pass, so this also shows that the previous slide's cue
        // was taken off and not just joined by the new one.
        for (const std::string other : {"1", "2", "3"}) {
            if (other != slide) {
                EXPECT_EQ(cues.find("\"report-s" + other + "\""), std::string::npos);
            }
        }
    }

    // Files that are no presentation are refused with the reader's words; nothing is written.
    const auto ole = local.path() / "old.ppt";
    testing::writeFile(ole, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4096, '\0'));
    const auto [oleStatus, oleAnswer] = run("import-deck", {ws.string(), ole.string()});
    EXPECT_EQ(oleStatus, 1);
    // "old" is the id the file name would have given, as report.pdf became "report".
    EXPECT_FALSE(w.deck("old"));
    // Its copy in "files" is taken back with the rest.
    EXPECT_FALSE(w.fileURL("old.ppt"));
}

}  // namespace
}  // namespace dorediz::agent
