// import_deck through the executor: PDFs drawn by the page helper, a deck written and drawn by
// LibreOffice, the unbuilt-deck answer and every refusal.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PPTXSlideRenderer.h"
#include "DoredizAgent/Services/PresentationServices.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/DamagedDeck.h"
#include "DoredizAgent/tests/HostileDecks.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/PDFBuilder.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using platform::testing::TestFolder;

// The suite shares one deck written by LibreOffice, and each test gets its own folder, workspace,
// renderer and executor. Members are built in the order they are declared, so folder must stay
// above the workspace and renderer that take paths in it, and the workspace above the executor
// built on it.
class ImportDeckTool : public ::testing::Test {
  protected:
    // Writes the deck once for the whole suite. A failure is kept in error and not asserted here,
    // so tests that import only PDFs still run; a test that needs the deck checks error before it
    // uses the file.
    static void SetUpTestSuite() {
        decks = new testing::TempFolder();
        // Slides 1 and 3 carry notes, slide 2 is hidden and slide 4 holds nothing but a picture.
        // The tests count on this: four slides in all, one hidden, and one with a picture to fall
        // back on when no slide can be drawn.
        const nlohmann::json description = {
            {"decks",
             {{{"path", (decks->path() / "q3.pptx").string()},
               {"slides",
                {{{"title", "Q3 review"},
                  {"body", {"Revenue grew", "Hiring on plan"}},
                  {"notes", "Open with the revenue"}},
                 {{"title", "Backup numbers"}, {"body", {"Only if asked"}}, {"hidden", true}},
                 {{"title", "Plan"}, {"body", {"Three steps"}}, {"notes", "Keep it short"}},
                 {{"pictures",
                   {{{"width", 320}, {"height", 240}, {"rgb", {30, 140, 60}}, {"x", 2000},
                     {"y", 2000}, {"w", 16000}, {"h", 12000}}}}}}}}}}};
        error = testing::writeDecksWithLibreOffice(description, decks->path());
    }
    static void TearDownTestSuite() {
        delete decks;
        decks = nullptr;
    }

    ImportDeckTool()
        : w(folder.path(), clock),
          renderer({{}, folder.path() / "slide-work", std::chrono::milliseconds(60'000)}),
          tools(w, ToolServices::none()) {
        w.prepare();
        // Must run before renderOriginal is read below, since the wrapper keeps a copy of the
        // function installed here and hands PDF pages to it.
        lendPresentationRenderers(tools.services);
        // Slides from this test's own renderer; PDF pages as the app draws them.
        auto lent = tools.services.renderOriginal;
        // The copy in lent is captured by value, because the member it came from is overwritten by
        // this very assignment.
        tools.services.renderOriginal = [this, lent](std::filesystem::path file,
                                                     std::int64_t page) {
            if (file.extension() == ".pdf") return lent(file, page);
            return renderer.renderAsync(file, page);
        };
        // This is a second copy of the wrapper. A test that later replaces renderOriginal alone
        // leaves renderSlide pointing at the fixture's renderer.
        tools.services.renderSlide = tools.services.renderOriginal;
        // Records each report of a new deck as its id and how it was made, so a test can tell one
        // import from a repeat that made nothing.
        tools.services.deckMade = [this](std::string id, std::string how) {
            made.emplace_back(std::move(id), std::move(how));
        };
    }

    // Puts the shared deck into the workspace as q3.pptx. It returns void because ASSERT_EQ can
    // only be used in a function that does.
    void addDeck() {
        ASSERT_EQ(error, "") << "LibreOffice could not write the test deck";
        w.writeFile("q3.pptx", testing::readFile(decks->path() / "q3.pptx"));
    }
    // Runs one import_deck call to its end and returns its result. A coroutine awaits the call
    // while this thread spins the event loop, for at most 120 seconds, until the result is there.
    ToolResult run(const std::string& json) {
        std::optional<ToolResult> result;
        bool resumedOnMain = false;
        const FunctionCall call("call-3", "import_deck", JSONValue::parse(json));
        // The lambda needs a name that lives as long as the coroutine: the captured references sit
        // in the closure object, not in the coroutine's own frame, so a temporary lambda would
        // leave them dangling after the first suspension.
        auto body = [&]() -> platform::Task<void> {
            auto pending = tools.run(call);
            result = co_await std::move(pending);
            // Read inside the coroutine straight after the await, so it tells which thread the
            // call resumed its caller on, not which thread the test runs on.
            resumedOnMain = platform::MainThread::isCurrent();
        };
        auto task = body();
        EXPECT_TRUE(platform::testing::spinUntil([&] { return result.has_value(); },
                                                 std::chrono::seconds(120)));
        EXPECT_TRUE(resumedOnMain);
        return result.value_or(ToolResult::error("no result"));
    }
    // q3.pptx as deck q3 with no page renderer at all.
    ToolResult importWithoutRenderer() {
        // An empty function stands for a build that has no renderer. q3.pptx must already be in
        // the workspace, whole or damaged, before this helper is called.
        tools.services.renderOriginal = {};
        tools.services.renderSlide = {};
        const ToolResult result = run(R"({"file": "q3.pptx", "id": "q3", "name": "Q3"})");
        EXPECT_FALSE(result.isError) << result.output;
        return result;
    }
    // Works out the expected brief from the workspace's own q3.pptx, through the same readers and
    // with the same file name, so a change in the brief's wording needs no change here. The file
    // must exist, because its path is dereferenced unchecked.
    std::string brief() const {
        const auto url = *w.fileURL("q3.pptx");
        const DeckText text = DeckText::read(url);
        return DeckBrief::markdown(DeckExtract::read(url), "q3.pptx", &text);
    }

    // Set only between the suite's set-up and tear-down. An empty error beside it means that
    // q3.pptx was written.
    static inline testing::TempFolder* decks = nullptr;
    static inline std::string error;
    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
    PPTXSlideRenderer renderer;
    ChatToolExecutor tools;
    std::vector<std::pair<std::string, std::string>> made;
};

TEST_F(ImportDeckTool, APDFBecomesADeckOfOriginalPictures) {
    // Two page shapes and a page without text: the landscape page shows that the longer side is
    // scaled whichever it is, and the blank page must still become a slide.
    w.writeFile("talk.pdf", testing::PDFBuilder::pdf({{612, 792, 0, "Welcome"},
                                                      {792, 612, 0, "Numbers"},
                                                      {612, 792, 0, ""}}));
    // The spaces around the name are deliberate. They come back unchanged in the answer, the event
    // and the stored deck, so a name is stored as given, though one of blanks alone is refused.
    const ToolResult result = run(R"({"file": "talk.pdf", "id": "talk", "name": " Talk "})");
    ASSERT_FALSE(result.isError) << result.output;
    EXPECT_TRUE(result.output.starts_with(
        "Made the deck talk \" Talk \" from talk.pdf: 3 slides. Every page shows its original "
        "picture for now, beside the face, with its notes.\n"))
        << result.output;
    EXPECT_NE(result.output.find("Next: recommend which few pages go on camera"),
              std::string::npos);
    EXPECT_TRUE(result.workspaceChanged);
    EXPECT_TRUE(result.extraInput.empty());
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0].text, "Made the deck  Talk  from talk.pdf");
    EXPECT_EQ(result.events[0].deckID, "talk");
    // The event is about the deck as a whole, so it names a deck and no single cue.
    EXPECT_FALSE(result.events[0].cueID);
    ASSERT_TRUE(result.events[0].undo);
    EXPECT_EQ(made, (std::vector<std::pair<std::string, std::string>>{{"talk", "import"}}));

    const auto deck = w.deck("talk");
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->name, " Talk ");
    ASSERT_EQ(deck->slides.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& slide = deck->slides[i];
        ASSERT_TRUE(slide.original);
        const auto record = w.cue(*slide.original);
        ASSERT_TRUE(record);
        // Pages count from 1 while the slides are indexed from 0: the slide at index 0 must come
        // from page 1 of talk.pdf.
        EXPECT_EQ(DeckImport::origin(*record),
                  (DeckImport::Origin{static_cast<std::int64_t>(i + 1), "talk.pdf"}));
        const auto picture = DeckImport::pictureFile(*record, w);
        ASSERT_TRUE(picture);
        EXPECT_FALSE(picture->standIn);
        const auto path = w.fileURL(picture->name);
        ASSERT_TRUE(path);
        const auto size = DeckImport::imageSize(testing::readFile(*path));
        ASSERT_TRUE(size);
        // The longer side is what is fixed: a 612 by 792 page comes out 1280 high, and the 792 by
        // 612 page 1280 wide.
        EXPECT_EQ(std::max(size->first, size->second), 1280);
    }

    // Undo takes the deck away again.
    w.restore(*result.events[0].undo);
    EXPECT_FALSE(w.deck("talk"));
}

// Follows one file through its stages: a first import, repeats while the deck is still unbuilt,
// and imports once a slide has a card. The steps share one workspace, so each depends on those
// before it.
TEST_F(ImportDeckTool, APresentationsNextStepFollowsTheStagedBuild) {
    addDeck();
    // Chooses which next step the answer gives. With it on, the app reads the slides itself and
    // the answer only asks for build_deck; with it off, the answer carries the brief so the cards
    // can be written from it.
    tools.services.deckPipeline = true;
    const ToolResult staged = run(R"({"file": "q3.pptx", "id": "q3", "name": "Q3"})");
    ASSERT_FALSE(staged.isError) << staged.output;
    EXPECT_TRUE(staged.output.starts_with("Made the deck q3 \"Q3\" from q3.pptx: "));
    EXPECT_NE(staged.output.find("Every slide shows its original picture"), std::string::npos);
    EXPECT_NE(staged.output.find("1 slide was hidden in the file and is a backup here."),
              std::string::npos);
    EXPECT_TRUE(staged.output.ends_with(
        "Next: build_deck q3 now, in this turn, with how long they talk and to whom; the app "
        "reads the slides and builds the cards. If you do not know yet, ask that once instead; "
        "importing the file again after their answer gives this again."))
        << staged.output;
    const auto deck = w.deck("q3");
    ASSERT_TRUE(deck);
    ASSERT_EQ(deck->slides.size(), 4u);
    EXPECT_EQ(deck->slides[0].notes, "Open with the revenue");
    // A hidden slide is kept in its place and marked, not dropped, which is why the deck has four
    // slides and not three.
    EXPECT_TRUE(deck->slides[1].hidden);

    // Importing it again finds the unbuilt deck, whatever id is asked for.
    const ToolResult again = run(R"({"file": "q3.pptx", "id": "other", "name": "Other"})");
    // The existing deck is found by the file it came from, so the answer names q3 although "other"
    // was asked for. It is a plain text and not an error, because the next step is still open.
    EXPECT_EQ(again, ToolResult::text("The deck q3 \"Q3\" already holds q3.pptx's slides, not "
                                      "built yet; no new deck was made.\n\nNext: build_deck q3 "
                                      "now, in this turn, with how long they talk and to whom."));
    tools.services.deckPipeline = false;
    const ToolResult plain = run(R"({"file": "q3.pptx", "id": "q3", "name": "Q3"})");
    // With the flag off, the repeat finds the same deck but puts the brief between the two
    // sentences. The brief is trimmed because the answer sets its own blank lines around it.
    EXPECT_EQ(plain, ToolResult::text("The deck q3 \"Q3\" already holds q3.pptx's slides, not "
                                      "built yet; no new deck was made.\n\n" +
                                      std::string(text::trimmed(brief())) +
                                      "\n\nNext: build_deck q3 now, in this turn, with every card "
                                      "at once."));
    EXPECT_FALSE(w.deck("other"));
    // Still the one report from the first import; neither repeat counted as making a deck.
    EXPECT_EQ(made.size(), 1u);

    // Once a slide holds a card of its own the deck is built: a new import is made, and
    // without the staged build its answer carries the brief.
    Deck built = *w.deck("q3");
    // One cue beside the slide's original picture is enough to make the deck count as built. The
    // other three slides are left as they were imported.
    built.slides[0].cues.push_back({"extra-card", {}});
    // The record is written before the deck that refers to it, so the stored deck does not name a
    // cue that has no record.
    w.writeCue(CueRecord("extra-card", "Card", "s", 0, 0, true, std::nullopt, std::nullopt,
                         w.now(), w.now()),
               "<h1 style=\"font-size:32px\">Hi</h1>", std::nullopt);
    w.writeDeck(built);
    // The shortcut for unbuilt decks no longer applies, so the same call that was answered with
    // the existing deck is now refused for its taken id.
    EXPECT_EQ(run(R"({"file": "q3.pptx", "id": "q3", "name": "Q3"})"),
              ToolResult::error("There is already a deck q3 (\"Q3\"). Pick another id."));
    // A free id with the same file now makes a second deck, since the first one is built.
    const ToolResult fresh = run(R"({"file": "q3.pptx", "id": "q3-b", "name": "Q3 b"})");
    ASSERT_FALSE(fresh.isError) << fresh.output;
    // Only the first 200 bytes of the trimmed brief are looked for, which is enough to show that
    // the answer carries it.
    EXPECT_NE(fresh.output.find(std::string(text::trimmed(brief())).substr(0, 200)),
              std::string::npos);
    EXPECT_TRUE(fresh.output.ends_with("importing the file again after their answer gives this "
                                       "again."));
    EXPECT_NE(fresh.output.find("Next: build_deck now, in this turn, with every card at once"),
              std::string::npos);
}

TEST_F(ImportDeckTool, WithoutARendererASlideShowsItsLargestPicture) {
    addDeck();
    const ToolResult result = importWithoutRenderer();
    // The two counts add up to the four slides: slide 4 has a photo to show, and slides 1 to 3
    // hold only text.
    EXPECT_NE(result.output.find("The app could not draw 4 slides: 1 shows the largest picture on "
                                 "it instead, and 3 show nothing but the always-on cues until "
                                 "rebuilt."),
              std::string::npos)
        << result.output;
    const auto deck = w.deck("q3");
    ASSERT_TRUE(deck);
    ASSERT_EQ(deck->slides.size(), 4u);
    const auto photo = DeckImport::pictureFile(*w.cue(*deck->slides[3].original), w);
    ASSERT_TRUE(photo);
    EXPECT_TRUE(photo->standIn);
    EXPECT_FALSE(DeckImport::pictureFile(*w.cue(*deck->slides[0].original), w));
}

TEST_F(ImportDeckTool, DamagedSlidesAreNamedInTheAnswerAndTheBrief) {
    ASSERT_EQ(error, "") << "LibreOffice could not write the test deck";
    // Writes the damaged copy under the usual name in place of calling addDeck, which would store
    // the whole one. Slides are numbered from 1 here, so {3} is the slide the answer calls "Slide
    // 3".
    w.writeFile("q3.pptx",
                testing::withDamagedSlides(testing::readFile(decks->path() / "q3.pptx"), {3}));
    const ToolResult result = importWithoutRenderer();
    // Said up front, and by the brief in the answer where the slide is.
    for (const std::string said :
         {"\nSlide 3 could not be read whole (a part of the file is damaged, missing or too "
          "large): what it holds may be missing here. Tell the user in your question.\n",
          "\n## Slide 3 (could not be read whole)\n"}) {
        EXPECT_NE(result.output.find(said), std::string::npos) << result.output;
    }
    // Damage to one slide costs neither the import nor the slide: all four are still in the deck.
    EXPECT_EQ(w.deck("q3")->slides.size(), 4u);
}

TEST_F(ImportDeckTool, ADeckLibreOfficeCannotConvertIsTriedOnce) {
    addDeck();
    const auto soffice = folder.path() / "soffice";
    // Stands in for LibreOffice with a script that starts and then fails at once. Without the
    // execute permission set below it could not start at all, which would be another kind of
    // failure.
    testing::writeFile(soffice, "#!/bin/sh\nexit 1\n");
    std::filesystem::permissions(soffice, std::filesystem::perms::owner_all);
    PPTXSlideRenderer failing({soffice, folder.path() / "failing-work", std::chrono::milliseconds(5'000)});
    // Captures the local renderer by reference. That holds because run returns only after the call
    // has finished or timed out, and failing lives to the end of the test.
    tools.services.renderOriginal = [&failing](std::filesystem::path file, std::int64_t page) {
        return failing.renderAsync(std::move(file), page);
    };
    const ToolResult result = run(R"({"file": "q3.pptx", "id": "q3", "name": "Q3"})");
    ASSERT_FALSE(result.isError) << result.output;
    // Four slides were asked for but the file was converted once, so the failure is remembered for
    // the file and not tried again for each slide.
    EXPECT_EQ(failing.conversions(), 1u);
    // The slide with a photo shows it at once; the others have nothing to show.
    EXPECT_NE(result.output.find("The app could not draw 4 slides: 1 shows the largest picture on "
                                 "it instead, and 3 show nothing but the always-on cues until "
                                 "rebuilt."),
              std::string::npos)
        << result.output;
    // Reading a slide of the unchanged file later tries no conversion either.
    EXPECT_FALSE(failing.render(*w.fileURL("q3.pptx"), 1));
    EXPECT_EQ(failing.conversions(), 1u);
}

TEST_F(ImportDeckTool, ARefusedImportLeavesTheWorkspaceAsItWas) {
    w.writeFile("talk.pdf", testing::PDFBuilder::pdf({{612, 792, 0, "one"}, {612, 792, 0, "two"}}));
    int draws = 0;
    auto lent = tools.services.renderOriginal;
    // Counts the draws and passes them on, so a zero below means that the import never asked for a
    // page, not that drawing failed.
    tools.services.renderOriginal = [&draws, lent](std::filesystem::path file, std::int64_t page) {
        ++draws;
        return lent(std::move(file), page);
    };
    // One character above the limit of 200. The PDF and the id are good, so the name is the only
    // cause for refusal.
    const std::string longName(201, 'n');
    EXPECT_EQ(run(R"({"file": "talk.pdf", "id": "talk", "name": ")" + longName + "\"}"),
              ToolResult::error("The deck's name is 201 characters; the limit is 200."));
    EXPECT_EQ(draws, 0);
    EXPECT_TRUE(w.cues().empty());
    // The one file left is talk.pdf itself; no page picture was written next to it.
    EXPECT_EQ(w.files().size(), 1u);
    EXPECT_FALSE(w.deck("talk"));
    EXPECT_TRUE(w.snapshotIDs().empty());
}

// Two decks dropped at once give two imports of one id that both pass the first look: the one
// that writes first makes the deck, the other is refused as it would be after it, with nothing
// of its own left behind.
TEST_F(ImportDeckTool, TwoImportsOfOneIdAtOnceMakeOneDeck) {
    // The first pages differ in text and shape, but both calls ask for the id "talk" and so for
    // the same cue ids, which makes any mixing of the two imports show below.
    w.writeFile("north.pdf", testing::PDFBuilder::pdf({{612, 792, 0, "North"}, {612, 792, 0, "two"}}));
    w.writeFile("south.pdf", testing::PDFBuilder::pdf({{792, 612, 0, "South"}, {612, 792, 0, "two"}}));
    std::vector<std::optional<ToolResult>> results(2);
    const std::vector<std::string> calls = {R"({"file": "north.pdf", "id": "talk", "name": "North"})",
                                            R"({"file": "south.pdf", "id": "talk", "name": "South"})"};
    // The index is a parameter by value and so is copied into each coroutine's frame, while
    // results and calls are shared by reference and outlive both.
    const auto body = [&](std::size_t i) -> platform::Task<void> {
        auto pending = tools.run(FunctionCall("call-" + std::to_string(i), "import_deck",
                                              JSONValue::parse(calls[i])));
        results[i] = co_await std::move(pending);
    };
    // Both calls are started before either result is waited for, which is what lets them overlap.
    auto first = body(0);
    auto second = body(1);
    ASSERT_TRUE(platform::testing::spinUntil(
        [&] { return results[0].has_value() && results[1].has_value(); }, std::chrono::seconds(120)));

    const auto deck = w.deck("talk");
    ASSERT_TRUE(deck);
    // Which import writes first is not fixed, so the winner is read from the stored deck's name.
    // The other index follows as 1 - winner: if North won at 0, South's result at 1 must be the
    // refusal.
    const std::size_t winner = deck->name == "North" ? 0 : 1;
    EXPECT_FALSE(results[winner]->isError) << results[winner]->output;
    EXPECT_EQ(*results[1 - winner],
              ToolResult::error("There is already a deck talk (\"" + deck->name +
                                "\"). Pick another id."));
    std::set<std::string> cues;
    for (const CueRecord& cue : w.cues()) cues.insert(cue.id);
    EXPECT_EQ(cues, (std::set<std::string>{"talk-s1", "talk-s2"}));
    // The cue ids alone would be the same whichever import wrote them; the origin shows that the
    // loser did not overwrite the winner's cue.
    EXPECT_EQ(DeckImport::origin(*w.cue("talk-s1")),
              (DeckImport::Origin{1, winner == 0 ? "north.pdf" : "south.pdf"}));
    EXPECT_EQ(w.files().size(), 4u);  // both PDFs and the winner's two pictures
    // The single undo point belongs to the winner; the refused import left none.
    EXPECT_EQ(w.snapshotIDs().size(), 1u);
}

// The file is read and drawn as it was when the call checked it: swapped for a link to another
// presentation right after the check (here, as the first page is drawn), every page is still
// the checked file's, by the page helper and by a real LibreOffice conversion alike.
TEST_F(ImportDeckTool, AFileSwappedForALinkAfterTheCheckIsImportedAsChecked) {
    ASSERT_EQ(error, "") << "LibreOffice could not write the test deck";
    const std::filesystem::path other = folder.path() / "other";
    std::filesystem::create_directory(other);
    // The pages field counts the pages of the checked file. The PDF swapped in has only one page,
    // so reading it for page 2 or 3 could not give the pictures expected below.
    struct Case {
        std::string file;
        std::string checked;   // its bytes
        std::filesystem::path swappedIn;
        std::size_t pages;
    };
    const std::vector<Case> cases = {
        {"talk.pdf",
         testing::PDFBuilder::pdf({{612, 792, 0, "one"}, {612, 792, 0, "two"}, {612, 792, 0, "3"}}),
         other / "one.pdf", 3},
        {"q3.pptx", testing::readFile(decks->path() / "q3.pptx"),
         testing::writeSampleDeck(other, "plain.pptx", 1, 0), 4},
    };
    // The table above needs only this file's path; its bytes must be there before the loop runs,
    // when the link is made to point at it.
    testing::writeFile(other / "one.pdf", testing::PDFBuilder::pdf({{792, 612, 0, "other"}}));
    const auto lent = tools.services.renderOriginal;
    // The workspace's name, and the file it is made a link to at the first page.
    std::optional<std::pair<std::string, std::filesystem::path>> swap;
    // Makes the swap on the first draw after swap is set and then clears it, so later pages are
    // passed straight on. That places the change after the call's check but before any page is
    // drawn.
    tools.services.renderOriginal = [&](std::filesystem::path file, std::int64_t page) {
        if (swap) {
            const auto named = w.filesURL() / swap->first;
            // The checked file is moved away first, because a link cannot be created under a name
            // that still exists.
            std::filesystem::rename(named, other / ("was-" + swap->first));
            std::filesystem::create_symlink(swap->second, named);
            swap.reset();
        }
        return lent(std::move(file), page);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        w.writeFile(c.file, c.checked);
        // The id is the file name up to its dot, so talk.pdf gives "talk" and its first cue is
        // "talk-s1".
        const std::string id = c.file.substr(0, c.file.find('.'));
        swap.emplace(c.file, c.swappedIn);
        const ToolResult result =
            run(R"({"file": ")" + c.file + R"(", "id": ")" + id + R"(", "name": "N"})");
        ASSERT_FALSE(result.isError) << result.output;
        EXPECT_FALSE(swap);  // the swap happened
        EXPECT_EQ(result.output.find("could not draw"), std::string::npos) << result.output;
        for (std::size_t page = 1; page <= c.pages; ++page) {
            SCOPED_TRACE(page);
            const auto cue = w.cue(id + "-s" + std::to_string(page));
            ASSERT_TRUE(cue);
            // Both parts matter: the file name shows that each page got a picture of its own, and
            // false shows that it was drawn and not replaced by a picture found on the slide.
            EXPECT_EQ(DeckImport::pictureFile(*cue, w),
                      (DeckImport::PictureFile{id + "-s" + std::to_string(page) + ".png", false}));
        }
    }
}

TEST_F(ImportDeckTool, EveryRefusalNamesItsCause) {
    w.writeFile("talk.pdf", testing::PDFBuilder::pdf({{612, 792, 0, "one"}}));
    w.writeFile("notes.txt", "plain");
    // The two broken files have the right extension and the wrong content, so they pass the check
    // on the kind of file and fail only when read. notes.txt is refused by its extension.
    w.writeFile("broken.pptx", "not a zip");
    w.writeFile("broken.pdf", "%PDF-1.4 nothing");
    w.writeDeck(Deck::fromContent("taken", JSONValue::parse(R"({"name": "Taken", "slides": []})"),
                                  w.now(), w.now()));
    struct Case {
        std::string json;
        std::string message;
    };
    // Begins with the closing quote, so a case puts the opening quote and the id in front: "'" +
    // "Big" + invalid. A missing id reads as an empty one and gives "''".
    const std::string invalid =
        "' is not a valid deck id: lowercase letters, digits and hyphens, up to 48 characters.";
    // Each call has a single fault, so its message shows which check refused it. A path leading
    // out of the folder gets the same answer as a missing file, and the id of 49 letters is one
    // over the limit of 48.
    const std::vector<Case> cases = {
        {R"({"id": "x", "name": "X"})", "There is no file ''."},
        {R"({"file": "gone.pdf", "id": "x", "name": "X"})", "There is no file 'gone.pdf'."},
        {R"({"file": "../talk.pdf", "id": "x", "name": "X"})", "There is no file '../talk.pdf'."},
        {R"({"file": "talk.pdf", "name": "X"})", "'" + invalid},
        {R"({"file": "talk.pdf", "id": "-x", "name": "X"})", "'-x" + invalid},
        {R"({"file": "talk.pdf", "id": "Big", "name": "X"})", "'Big" + invalid},
        {R"({"file": "talk.pdf", "id": ")" + std::string(49, 'a') + R"(", "name": "X"})",
         "'" + std::string(49, 'a') + invalid},
        {R"({"file": "talk.pdf", "id": "taken", "name": "X"})",
         "There is already a deck taken (\"Taken\"). Pick another id."},
        {R"({"file": "talk.pdf", "id": "t"})", "import_deck needs a name."},
        {R"({"file": "talk.pdf", "id": "t", "name": " \n\t "})", "import_deck needs a name."},
        {R"({"file": "notes.txt", "id": "t", "name": "T"})",
         "import_deck takes a PowerPoint file (.pptx) or a PDF; 'notes.txt' is neither."},
        {R"({"file": "broken.pptx", "id": "t", "name": "T"})",
         "'broken.pptx' could not be read as a PowerPoint file."},
        {R"({"file": "broken.pdf", "id": "t", "name": "T"})",
         "'broken.pdf' could not be read as a PDF."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(run(c.json), ToolResult::error(c.message));
    }

    // Page counts the deck cannot hold: nothing drawn, nothing written.
    int draws = 0;
    // Draws nothing and only counts, so the zero checked further down shows that the page counts
    // are refused before any page is asked for.
    tools.services.renderOriginal = [&draws](std::filesystem::path, std::int64_t)
        -> platform::Task<std::optional<PDFPageRender>> {
        ++draws;
        co_return std::nullopt;
    };
    // A slide list naming one slide 150,000 times is refused from the list's count.
    w.writeFile("huge.pptx", testing::hostile::repeatedSlide(150000));
    EXPECT_EQ(run(R"({"file": "huge.pptx", "id": "t", "name": "T"})"),
              ToolResult::error("huge.pptx has 150000 slides; a deck holds at most 150."));
    std::vector<std::string> pages;
    // Captures pages by reference and returns a copy of what it holds at the time of the call, so
    // changing the vector between runs changes how many pages talk.pdf seems to have: first none,
    // then 151.
    tools.services.pdfText = [&pages](std::filesystem::path) { return pages; };
    EXPECT_EQ(run(R"({"file": "talk.pdf", "id": "t", "name": "T"})"),
              ToolResult::error("talk.pdf has no pages."));
    // One page more than the 150 a deck can hold.
    pages.assign(151, "text");
    EXPECT_EQ(run(R"({"file": "talk.pdf", "id": "t", "name": "T"})"),
              ToolResult::error("talk.pdf has 151 pages; a deck holds at most 150."));
    EXPECT_EQ(draws, 0);
    // An empty function means that the build has no way to read a PDF's text, which is refused
    // before the file's pages are considered.
    tools.services.pdfText = {};
    EXPECT_EQ(run(R"({"file": "talk.pdf", "id": "t", "name": "T"})"),
              ToolResult::error("This build cannot read a PDF's pages into a deck."));
    // These last checks cover every refusal above, the table's included, since all of them ran in
    // this one workspace.
    EXPECT_FALSE(w.deck("t"));
    EXPECT_EQ(w.cues().size(), 0u);
    // A refused write leaves no undo point behind.
    EXPECT_TRUE(w.snapshotIDs().empty());
    EXPECT_TRUE(made.empty());
}

}  // namespace
}  // namespace dorediz::agent
