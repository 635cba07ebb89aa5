// build_deck with a whole slide spec, through the executor, on a deck that LibreOffice wrote and
// the import's own operations turned into original-picture cues.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/DeckBuild/DeckBuild.h"
#include "DoredizAgent/DeckPipeline/Limiter.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Presentation/DeckExtract.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Workspace/SampleCues.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

using platform::testing::TestFolder;

// Long words in broad capitals: at the longest lengths the checks allow, three quotes of them
// do not fit between the card's place and the bottom of the canvas, in fewer words than a cue
// may carry.
std::string broadWords(std::size_t characters) {
    // Words are taken in a fixed cycle, so a shorter result is a prefix of a longer one.
    // broadWords(150) gives 17 words in 148 characters, as an eighteenth would make 157;
    // broadWords(70) gives 8 words in 69 characters.
    std::string out;
    const std::string words[] = {"MOMENTUM", "WORKFLOW", "MAXIMUM", "HOMEWORK"};
    // The loop has no end condition of its own; the length check inside ends it. A limit below 8
    // gives an empty string, as even the first word does not fit.
    for (std::size_t i = 0;; ++i) {
        const std::string& next = words[i % 4];
        // The extra 1 is the space before the next word, which the first word does not need.
        if (out.size() + (out.empty() ? 0 : 1) + next.size() > characters) return out;
        out += (out.empty() ? "" : " ") + next;
    }
}

nlohmann::json twelveSlides() {
    nlohmann::json slides = nlohmann::json::array();
    for (int n = 1; n <= 12; ++n) {
        // The title and the body line are the texts that statement() repeats, so a card made by it
        // says only what stands on its page. Change them in both places together.
        nlohmann::json slide = {{"title", "Topic " + std::to_string(n)},
                                {"body", {"Point " + std::to_string(n) + " grew"}}};
        // The tall cards of the later tests take all their texts from broadWords. As the
        // 70-character text begins this 150-character one, both stand on page 9. The body has to
        // be a JSON array here, since push_back on a string throws.
        if (n == 9) slide["body"].push_back(broadWords(150));
        // Pages with an even number carry notes and the odd ones have none. The check that a
        // file's own notes win over a card's drafted ones therefore looks at page 4.
        if (n % 2 == 0) slide["notes"] = "Notes of page " + std::to_string(n);
        // The one picture on page 1 serves as the logo in the specs. The outer braces make an
        // array that holds a single object.
        if (n == 1)
            slide["pictures"] = {{{"width", 64}, {"height", 48}, {"rgb", {240, 240, 240}},
                                  {"x", 24000}, {"y", 500}, {"w", 2000}, {"h", 1500}}};
        // The one picture on page 2 is what the picture card shows.
        if (n == 2)
            slide["pictures"] = {{{"width", 200}, {"height", 150}, {"rgb", {20, 20, 30}},
                                  {"flat", true}, {"x", 14000}, {"y", 3000}, {"w", 10000},
                                  {"h", 7500}}};
        slides.push_back(slide);
    }
    return slides;
}

// The first picture element of a slide as a card names it.
std::string pictureRef(const DeckExtract& extract, std::int64_t number) {
    // The first element with a picture path wins, in the order of the extract. The slide must
    // exist, as the result of slide() is used unchecked. Element 4 on page 2 would give "s2e4".
    for (const auto& element : extract.slide(number)->elements)
        if (element.picturePath())
            return "s" + std::to_string(number) + "e" + std::to_string(element.id);
    // A page without a picture gives an empty reference.
    return {};
}

// A render that first waits at the gate, when there is one.
platform::Task<std::optional<CanvasRender>> gatedRender(Limiter* gate, CueRenderer* renderer,
                                                        Workspace workspace,
                                                        std::vector<std::string> ids,
                                                        std::set<std::string> pictures) {
    // The workspace, ids and pictures are taken by value, so the coroutine's frame holds them
    // however long it waits here. The gate and the renderer are only pointers and must outlive the
    // task. A null gate means no wait.
    if (gate) co_await gate->acquire();
    // The renderer is asked only after the gate has opened, so a waiting build does not occupy it
    // and another build can draw meanwhile.
    auto render = renderer->render(workspace, pictures, ids);
    co_return co_await std::move(render);
}

// Fixture with one presentation written once for the whole suite and a fresh workspace for each
// test. A test calls importDeck first, then build with a JSON spec, and reads the outcome from the
// ToolResult, the workspace and the collected summaries.
class DeckBuildTool : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Held by a raw pointer so that the folder's lifetime is that of the suite;
        // TearDownTestSuite deletes it.
        decks = new testing::TempFolder();
        const nlohmann::json description = {
            {"decks", {{{"path", (decks->path() / "q3 talk.pptx").string()},
                        {"slides", twelveSlides()}}}}};
        // The outcome is kept, not checked here. An empty string means success, and importDeck
        // compares it in each test that needs the deck.
        error = testing::writeDecksWithLibreOffice(description, decks->path());
    }
    static void TearDownTestSuite() {
        delete decks;
        decks = nullptr;
    }

    // The executor works on the workspace, and the workspace on the folder and the clock. Members
    // are initialised in the order of their declaration, so folder, clock, w and tools have to
    // stay declared in that order.
    DeckBuildTool() : w(folder.path(), clock), tools(w, ToolServices::none()) {
        w.prepare();
        // One summary is added per reported outcome, refusals included, so the tests can count the
        // outcomes and read the last one with back().
        tools.services.deckBuilt = [this](const DeckBuildSummary& s) { summaries.push_back(s); };
    }

    // The deck "q3" as the import makes it: one original-picture cue per page.
    void importDeck() {
        // ASSERT_EQ returns without a value, so this has to stay a void function; the extract is
        // handed on through a member.
        ASSERT_EQ(error, "") << "LibreOffice could not write the test deck";
        // Each test gets its own copy of the shared file, so what a build does to its workspace
        // cannot reach the next test.
        w.writeFile("q3 talk.pptx", testing::readFile(decks->path() / "q3 talk.pptx"));
        const auto url = *w.fileURL("q3 talk.pptx");
        const DeckImport::Source source = DeckImport::source(DeckText::read(url), "q3 talk.pptx");
        DeckImport::Pictures pictures;
        // Pages count from 1. Each gets marker text such as "PNG-3" in place of real image data,
        // with a stated size of 1920 by 1080.
        for (std::int64_t page = 1; page <= 12; ++page)
            pictures[page] = {"PNG-" + std::to_string(page), 1920, 1080, "png", false};
        // After this the deck's slides show the cues q3-s1 to q3-s12, which the tests later find
        // as originals and backups.
        DeckImport::writeSkeleton(source, "q3", "Q3 talk", pictures, w);
        // Read from the same file as the deck, so the element numbers in pictureRef fit what the
        // build finds there.
        extract = DeckExtract::read(url);
    }

    // Runs one tool call to its end by turning the event loop, so that a test can use the
    // coroutine like a plain function.
    ToolResult build(const std::string& json) {
        std::optional<ToolResult> result;
        const FunctionCall call("call-46", "build_deck", JSONValue::parse(json));
        // The coroutine reaches result and call through the lambda object, so body must stay a
        // named local for as long as the task runs. Calling a temporary lambda would leave the
        // captures dangling.
        auto body = [&]() -> platform::Task<void> {
            auto pending = tools.run(call);
            result = co_await std::move(pending);
        };
        auto task = body();
        // An empty optional means still running. After 120 seconds the expectation fails and the
        // caller gets the error "no result" in place of an empty optional.
        EXPECT_TRUE(platform::testing::spinUntil([&] { return result.has_value(); },
                                                 std::chrono::seconds(120)));
        return result.value_or(ToolResult::error("no result"));
    }

    // "Draft." and 45 times "word" make 46 words. None of it occurs in the file's own notes, so a
    // test can tell which of the two a slide ended up with.
    static std::string draftNotes() {
        std::string notes = "Draft.";
        for (int i = 0; i < 45; ++i) notes += " word";
        return notes;
    }
    // The body is pasted in as raw JSON, so it must be a complete object. The page number also
    // makes the title: card(3, ...) has from [3] and the title "Topic 3". A hidden card becomes a
    // backup.
    static std::string card(std::int64_t from, const std::string& body, bool hidden = false) {
        return R"({"from": [)" + std::to_string(from) + R"(], "title": "Topic )" +
               std::to_string(from) + R"(", "notes": ")" + draftNotes() + R"(", "hidden": )" +
               (hidden ? "true" : "false") +
               R"(, "card": )" + body + "}";
    }
    // For page 3 this gives the title "Topic 3" and the line "Point 3 grew", both found on that
    // page. A title that is not there is refused, as the refusal test shows.
    static std::string statement(std::int64_t from) {
        return R"({"type": "statement", "title": "Topic )" + std::to_string(from) +
               R"(", "line": "Point )" + std::to_string(from) + R"( grew"})";
    }
    // Needs importDeck first, as both picture references come from the extract. Pages 1 to 5 get
    // cards, page 5 as a backup, and pages 6 to 12 are left out: 4 on camera, 1 backup card and 7
    // original pages.
    std::string fiveCards() const {
        const std::string photo = pictureRef(extract, 2);
        return R"({"id": "q3", "logo": ")" + pictureRef(extract, 1) + R"(", "slides": [)" +
               card(1, statement(1)) + "," +
               card(2, R"({"type": "picture", "title": "Topic 2", "picture": ")" + photo +
                           R"("})") +
               "," + card(3, statement(3)) + "," + card(4, statement(4)) + "," +
               card(5, statement(5), true) + "]}";
    }

    // Static, as the suite's set-up fills these two before any fixture object exists.
    static inline testing::TempFolder* decks = nullptr;
    static inline std::string error;
    TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
    ChatToolExecutor tools;
    DeckExtract extract;
    std::vector<DeckBuildSummary> summaries;
};

TEST_F(DeckBuildTool, FiveCardsGiveFiveCardSlidesSevenPageSlidesThePicturesAndTheLogo) {
    importDeck();
    const ToolResult result = build(fiveCards());
    ASSERT_FALSE(result.isError) << result.output;
    // Only the first line of the output is compared. The counts add up to the file's 12 pages: 4 +
    // 1 + 7.
    EXPECT_EQ(result.output.substr(0, result.output.find('\n')),
              "Built Q3 talk from q3 talk.pptx: 4 slides on camera, 1 backup card, and 7 more "
              "backups showing the file's own page.");
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0].text, "Built Q3 talk: 4 slides on camera");
    EXPECT_EQ(result.events[0].deckID, "q3");
    ASSERT_TRUE(result.events[0].undo);
    // The undo point named by the event has to be one that the workspace can really go back to.
    EXPECT_TRUE(w.canRestore(*result.events[0].undo));
    EXPECT_TRUE(result.workspaceChanged);

    const auto deck = w.deck("q3");
    ASSERT_TRUE(deck);
    ASSERT_EQ(deck->slides.size(), 12u);
    const std::vector<std::string> cards{"q3-1-card", "q3-2-card", "q3-3-card", "q3-4-card",
                                         "q3-5-card"};
    for (std::size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const auto& slide = deck->slides[i];
        ASSERT_EQ(slide.cues.size(), 1u);
        // Indexes 0 to 4 are the cards and index 4 is the hidden one. Each card slide still names
        // its page's imported cue as its original, so the page is not lost.
        if (i < 5) {
            EXPECT_EQ(slide.cues[0].id, cards[i]);
            EXPECT_EQ(slide.original, "q3-s" + std::to_string(i + 1));
            EXPECT_EQ(slide.hidden, i == 4);
        } else {
            // A page without a card keeps its imported cue and goes to the backups.
            EXPECT_EQ(slide.cues[0].id, "q3-s" + std::to_string(i + 1));
            EXPECT_TRUE(slide.hidden);
        }
    }
    // The spec drafts other notes for page 4, so this text can only come from the file.
    EXPECT_EQ(deck->slides[3].notes, "Notes of page 4") << "the file's own notes are kept";
    EXPECT_EQ(deck->alwaysOn, std::vector<std::string>{"q3-logo"});

    const auto record = w.cue("q3-2-card");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "Topic 2");
    EXPECT_EQ(record->summary, "Picture card from slide 2 of q3 talk.pptx, in the file's look");
    EXPECT_EQ(record->source, "card: slide 2 of q3 talk.pptx");
    // The cue itself is written off camera, though its slide is not hidden.
    EXPECT_FALSE(record->visible);
    // A picture's file name is the deck's id, the card's reference and ".png": reference s2e4
    // would give q3-s2e4.png. The card's HTML must name the same file.
    const std::string photo = "q3-" + pictureRef(extract, 2) + ".png";
    EXPECT_TRUE(w.fileURL(photo)) << photo;
    EXPECT_NE(w.cueHTML("q3-2-card")->find(photo), std::string::npos);
    const auto logo = w.cue("q3-logo");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->source, "card: logo of q3 talk.pptx");

    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_TRUE(summaries[0].built);
    EXPECT_EQ(summaries[0].slides, 12);
    EXPECT_EQ(summaries[0].onCamera, 4);
    EXPECT_EQ(summaries[0].backupCards, 1);
    EXPECT_EQ(summaries[0].originalBackups, 7);
    // The backup card counts too: statements on pages 1, 3, 4 and 5, and the picture on page 2.
    EXPECT_EQ(summaries[0].types, "statement:4,picture:1");
}

// A card the user keeps on camera in the cards' column (the welcome card at the top left)
// moves the slides' cards to the right edge; hidden, or elsewhere, it leaves them in the slot.
TEST_F(DeckBuildTool, TheCardsGoWhereNoCueOnCameraLies) {
    struct Case {
        std::int64_t x, y;
        bool visible;
        std::int64_t cardX;
    };
    // The right-hand place leaves 64 pixels to the canvas edge at 1920. In the third case the
    // welcome cue starts at 1300, outside the cards' column, so the cards keep their usual place.
    const std::vector<Case> cases = {
        {64, 64, true, 1920 - 64 - DeckCards::slot.width},
        {64, 64, false, DeckCards::slot.x},
        {1300, 64, true, DeckCards::slot.x},
    };
    importDeck();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + (c.visible ? " on camera" : " hidden"));
        // The same id is written in each round, so there is one welcome cue at a time, with a new
        // place or visibility.
        w.writeCue(CueRecord("welcome", "Welcome", "", c.x, c.y, c.visible, std::nullopt, std::nullopt,
                             clock.now(), clock.now()),
                   "<div class=\"card\">Welcome</div>", std::nullopt);
        // From the second round on this rebuilds a deck that already has cards, so each round also
        // has to clear away the cards of the one before.
        const ToolResult result = build(fiveCards());
        ASSERT_FALSE(result.isError) << result.output;
        std::size_t cards = 0;
        for (const CueRecord& record : w.cues()) {
            // Cards are picked by the form of their id and not by a fixed list, as a rebuild may
            // name them q3-1-card-2 while the old q3-1-card is still in use.
            if (!DeckBuild::isCardID("q3", record.id)) continue;
            ++cards;
            EXPECT_EQ(record.x, c.cardX) << record.id;
            EXPECT_EQ(record.y, DeckCards::slot.y) << record.id;
        }
        // Proves that the loop met the cards at all and that none from an earlier round is left.
        EXPECT_EQ(cards, 5u);
    }
}

// A new workspace's sample cues on camera, the welcome card in the cards' column and the agenda
// in the right one: drawn in Chromium with them, the deck's cards and its logo lie over neither,
// and nothing runs past the canvas.
TEST_F(DeckBuildTool, TheCardsAndTheLogoLieClearOfTheSampleCuesWhenDrawn) {
    // The samples go in while the workspace has no cues yet; importDeck then writes twelve of its
    // own.
    ASSERT_TRUE(SampleCues::addIfEmpty(w, clock));
    importDeck();
    const std::filesystem::path agent =
        std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "agent";
    auto renderer = std::make_unique<CueRenderer>(OverlayComposer::baseCSSFrom(agent),
                                                  OverlayComposer::presetsFrom(agent));
    // The service borrows the renderer through a raw pointer, so no build may run once the
    // unique_ptr has let it go. With this service set, the build has its cards drawn.
    tools.services.renderOnly = [this, r = renderer.get()](std::vector<std::string> ids,
                                                          std::set<std::string> pictures) {
        return r->render(w, pictures, ids);
    };
    const ToolResult result = build(fiveCards());
    ASSERT_FALSE(result.isError) << result.output;
    const auto review = std::filesystem::path(DOREDIZ_TEST_BINARY_DIR) / "review";
    std::filesystem::create_directories(review);
    // One plain statement, the picture card and the backup: the kinds of card that fiveCards
    // makes.
    for (const char* card : {"q3-1-card", "q3-2-card", "q3-5-card"}) {
        SCOPED_TRACE(card);
        const std::vector<std::string> ids{"welcome", "agenda", "q3-logo", card};
        // The outer optional says that the drawing has ended; the inner one is the renderer's
        // answer, which may itself be empty. Both are checked before use.
        std::optional<std::optional<CanvasRender>> render;
        auto drawing = [&]() -> platform::Task<void> {
            render = co_await renderer->render(w, std::set<std::string>{}, ids);
        };
        auto task = drawing();
        ASSERT_TRUE(platform::testing::spinUntil([&] { return render.has_value(); },
                                                 std::chrono::seconds(60)));
        ASSERT_TRUE(*render);
        const CanvasRender& drawn = **render;
        // One measurement per cue is required first. Otherwise a cue that was not drawn could pass
        // as one without problems.
        ASSERT_EQ(drawn.measurements.size(), ids.size());
        EXPECT_EQ(drawn.problems(std::nullopt), 0) << drawn.report(std::nullopt);
        // This picture is saved for a person to look at; the test asserts only that there is one.
        if (std::string(card) == "q3-1-card") {
            std::optional<std::optional<QImage>> picture;
            auto shooting = [&]() -> platform::Task<void> {
                picture = co_await renderer->picture(w, ids, 960);
            };
            auto shot = shooting();
            ASSERT_TRUE(platform::testing::spinUntil([&] { return picture.has_value(); },
                                                     std::chrono::seconds(60)));
            ASSERT_TRUE(*picture);
            (*picture)->save(
                QString::fromStdString((review / "deck-cards-beside-sample-cues.png").string()));
        }
    }
}

TEST_F(DeckBuildTool, ASecondBuildReplacesStaleCardsAndPictures) {
    importDeck();
    ASSERT_FALSE(build(fiveCards()).isError);
    const std::string photo = "q3-" + pictureRef(extract, 2) + ".png";
    ASSERT_TRUE(w.fileURL(photo));

    // Page 2 now a statement: its picture and the first build's cards go.
    const ToolResult second = build(R"({"id": "q3", "slides": [)" + card(1, statement(1)) + "," +
                                    card(2, statement(2)) + "]}");
    ASSERT_FALSE(second.isError) << second.output;
    // Two of the 12 pages have cards now, which leaves 10.
    EXPECT_NE(second.output.find("and 10 more backups"), std::string::npos) << second.output;
    const auto deck = w.deck("q3");
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->slides[0].cues[0].id, "q3-1-card-2")
        << "the old deck still named q3-1-card while the new cards were written";
    for (const char* gone : {"q3-1-card", "q3-2-card", "q3-3-card", "q3-5-card"}) {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(w.cue(gone));
    }
    EXPECT_FALSE(w.fileURL(photo)) << "the picture no card uses any more is removed";
    EXPECT_TRUE(w.cue("q3-s2")) << "original pictures are never stale";
    // The second spec names no logo, yet the logo cue of the first build stays.
    EXPECT_TRUE(w.cue("q3-logo"));

    const ToolResult third = build(R"({"id": "q3", "slides": [)" + card(1, statement(1)) + "]}");
    ASSERT_FALSE(third.isError) << third.output;
    // The second build removed q3-1-card, so the plain name is free again and the suffix does not
    // grow with each build.
    EXPECT_EQ(w.deck("q3")->slides[0].cues[0].id, "q3-1-card");
    EXPECT_NE(third.output.find("and 11 more backups"), std::string::npos);
    EXPECT_EQ(summaries.size(), 3u);
}

TEST_F(DeckBuildTool, RefusalsLeaveTheWorkspaceAsItWas) {
    importDeck();
    w.writeDeck(Deck::fromContent("byhand", JSONValue::parse(R"({"name": "By hand", "slides": []})"),
                                  {}, {}));
    // Taken after both decks are in place, so that any difference at the end comes from the
    // refused calls.
    const std::vector<std::string> before = w.deckIDs();
    const auto snapshots = w.snapshotIDs();
    struct Case {
        std::string args;
        std::string output;
    };
    // Arguments that are no object, and an id that is no string, both count as the empty id. The
    // last case has a valid deck and page but a title that does not stand on page 3.
    const std::vector<Case> cases = {
        {R"([1, 2])", "Error: There is no deck ''. The snapshot lists the decks."},
        {R"({"id": 7})", "Error: There is no deck ''. The snapshot lists the decks."},
        {R"({"id": "nope"})", "Error: There is no deck 'nope'. The snapshot lists the decks."},
        {R"({"id": "byhand", "slides": []})",
         "Error: By hand was not imported from a file: build_deck rebuilds an imported .pptx "
         "deck."},
        {R"({"id": "q3", "slides": [)" +
             card(3, R"({"type": "statement", "title": "Invented words entirely"})") + "]}",
         "Error: Nothing was built. Change these and call build_deck again with the whole "
         "spec:\n- slide 1 (Topic 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolResult result = build(c.args);
        EXPECT_TRUE(result.isError);
        // Only the start is compared, as the last message goes on with details of the refusal.
        EXPECT_EQ(result.output.substr(0, c.output.size()), c.output) << result.output;
        EXPECT_TRUE(result.events.empty());
        EXPECT_FALSE(result.workspaceChanged);
    }
    EXPECT_EQ(w.deckIDs(), before);
    EXPECT_EQ(w.snapshotIDs(), snapshots);
    EXPECT_FALSE(w.cue("q3-3-card"));
    // The summary callback must run for refused calls too, even for those that name no deck.
    ASSERT_EQ(summaries.size(), cases.size()) << "every outcome is reported";
    EXPECT_EQ(summaries.back().refusals, 1);
    EXPECT_FALSE(summaries.back().built);
}

TEST_F(DeckBuildTool, ACardThatCannotBeWrittenTakesBackTheCardsBeforeIt) {
    importDeck();
    // A plain file where the third card's folder would go.
    testing::writeFile(w.cuesURL() / "q3-3-card", "in the way");
    // Slides 1 and 2 can be written, and the third fails on the file in its way. The build then
    // has to undo its own work, as the checks below show.
    const ToolResult result = build(fiveCards());
    ASSERT_TRUE(result.isError);
    // rfind with position 0 finds the text only at the very start, so this is a starts-with check.
    EXPECT_EQ(result.output.rfind("Error: slide 3: ", 0), 0u) << result.output;
    EXPECT_TRUE(result.events.empty()) << "every card written was removed again";
    EXPECT_FALSE(w.cue("q3-1-card"));
    EXPECT_FALSE(w.cue("q3-2-card"));
    // The deck still shows the imported cue, so it must not be pointed at the new cards before all
    // of them are written.
    EXPECT_EQ(w.deck("q3")->slides[0].cues[0].id, "q3-s1") << "the deck is unchanged";
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_FALSE(summaries[0].built);
}

TEST_F(DeckBuildTool, OneCardTooTallForTheCanvasTakesBackEveryCardOfTheBuild) {
    importDeck();
    const std::filesystem::path agent =
        std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "agent";
    auto renderer = std::make_unique<CueRenderer>(OverlayComposer::baseCSSFrom(agent),
                                                  OverlayComposer::presetsFrom(agent));
    // Keeps the ids of each drawing in order, so the test can see how many there were and what was
    // drawn together.
    std::vector<std::vector<std::string>> rendered;
    tools.services.renderOnly = [this, r = renderer.get(), &rendered](
                                    std::vector<std::string> ids, std::set<std::string> pictures) {
        rendered.push_back(ids);
        return r->render(w, pictures, ids);
    };
    // Every text at the longest the checks allow, all of it standing on page 9.
    const std::string quote = R"({"text": ")" + broadWords(150) + R"(", "who": ")" +
                              broadWords(70) + R"("})";
    // Title and three quotes come to 83 words: 8 for the title and 17 + 8 for each quote. The card
    // passes the checks on its text and fails only when its height is measured.
    const std::string tall = R"({"type": "quotes", "title": ")" + broadWords(70) +
                             R"(", "quotes": [)" + quote + "," + quote + "," + quote + "]}";
    std::string spec = R"({"id": "q3", "logo": ")" + pictureRef(extract, 1) + R"(", "slides": [)";
    for (std::int64_t page = 1; page <= 10; ++page) {
        if (page > 1) spec += ",";
        // The tall card is a backup: it is still checked, sixth after the nine on camera.
        spec += page == 9 ? card(9, tall, true) : card(page, statement(page));
    }
    spec += "]}";
    const auto before = w.deck("q3");
    const ToolResult result = build(spec);
    // The service still holds the raw pointer after this, so no further build may follow in this
    // test.
    renderer.reset();

    ASSERT_TRUE(result.isError) << result.output;
    // Backups are placed after the cards on camera. Page 9 is ninth in the spec but becomes slide
    // 10, behind the nine visible cards.
    const std::string opening =
        "Error: Nothing was built. Change these and call build_deck again with the whole spec:\n"
        "- slide 10 (Topic 9): too much for the card (q3-9-card ";
    EXPECT_EQ(result.output.substr(0, opening.size()), opening) << result.output;
    // The number of pixels before this text depends on how the fonts are laid out, so it is left
    // out of the comparison.
    EXPECT_NE(result.output.find("px past the bottom of the canvas): cut words or items."),
              std::string::npos)
        << result.output;
    // The search starts behind the first entry, so a second list item would be found.
    EXPECT_EQ(result.output.find("\n- ", opening.size()), std::string::npos)
        << "only the card that spills is named";
    EXPECT_TRUE(result.events.empty());
    EXPECT_FALSE(result.workspaceChanged);

    ASSERT_EQ(rendered.size(), 10u) << "every card is drawn, one at a time";
    for (std::int64_t page = 1; page <= 10; ++page) {
        SCOPED_TRACE(page);
        EXPECT_FALSE(w.cue("q3-" + std::to_string(page) + "-card")) << "no card stays behind";
    }
    EXPECT_EQ(rendered[0], (std::vector<std::string>{"q3-1-card", "q3-logo"}))
        << "each card is drawn with the always-on logo";
    EXPECT_FALSE(w.cue("q3-logo")) << "the logo cue written before the check goes with the cards";
    // The logo's picture counts as well: a refused build must leave no picture file of this deck.
    for (const FileEntry& entry : w.files()) {
        EXPECT_FALSE(DeckBuild::isPictureName("q3", entry.name)) << entry.name << " stays behind";
    }
    ASSERT_TRUE(before);
    EXPECT_EQ(w.deck("q3")->slides, before->slides) << "the deck is unchanged";
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_FALSE(summaries[0].built);
    EXPECT_EQ(summaries[0].refusals, 1);
}

// Two builds of one deck at once, each drawn by the real renderer: the one that lands first
// makes the deck; the other is refused, as the deck it was built from is gone, and takes back
// every card, logo and picture it wrote. Asked again, it builds.
TEST_F(DeckBuildTool, TwoBuildsOfOneDeckAtOnceLandOneAndRefuseTheOther) {
    importDeck();
    const std::filesystem::path agent =
        std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "agent";
    auto renderer = std::make_unique<CueRenderer>(OverlayComposer::baseCSSFrom(agent),
                                                  OverlayComposer::presetsFrom(agent));
    // Both builds share this one renderer, and each draws the workspace as it is at that moment.
    tools.services.renderOnly = [this, r = renderer.get()](std::vector<std::string> ids,
                                                           std::set<std::string> pictures) {
        return r->render(w, pictures, ids);
    };
    // The two specs start with different pages, so the first slide's cue id tells which build made
    // the deck.
    const std::vector<std::string> specs = {
        fiveCards(),
        R"({"id": "q3", "slides": [)" + card(6, statement(6)) + "," + card(7, statement(7)) + "]}"};
    std::vector<std::optional<ToolResult>> results(2);
    const auto body = [&](std::size_t i) -> platform::Task<void> {
        auto pending = tools.run(FunctionCall("call-" + std::to_string(i), "build_deck",
                                              JSONValue::parse(specs[i])));
        results[i] = co_await std::move(pending);
    };
    // Both builds are under way before the loop is turned until both have ended, so they overlap.
    // Awaiting the first here would make them run one after the other.
    auto first = body(0);
    auto second = body(1);
    ASSERT_TRUE(platform::testing::spinUntil(
        [&] { return results[0].has_value() && results[1].has_value(); },
        std::chrono::seconds(240)));

    // Either build may win, so the test asks only that exactly one fails and works out the winner
    // from that.
    ASSERT_NE(results[0]->isError, results[1]->isError)
        << results[0]->output << "\n" << results[1]->output;
    const std::size_t winner = results[0]->isError ? 1 : 0;
    EXPECT_EQ(results[1 - winner]->output,
              "Error: Q3 talk changed while this build ran (another build or an edit wrote it), "
              "so nothing was built. Call build_deck again to build it as it is now.");
    EXPECT_TRUE(results[1 - winner]->events.empty());
    EXPECT_FALSE(results[1 - winner]->workspaceChanged);
    const auto deck = w.deck("q3");
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->slides[0].cues[0].id, winner == 0 ? "q3-1-card" : "q3-6-card");

    // Every cue is the deck's, every file the presentation or one a cue of it shows.
    const std::vector<std::string> held = deck->referencedIDs();
    std::vector<std::string> cues;
    for (const CueRecord& cue : w.cues()) cues.push_back(cue.id);
    for (const std::string& id : cues) {
        EXPECT_TRUE(std::find(held.begin(), held.end(), id) != held.end())
            << id << " is no deck's";
    }
    const std::set<std::string> shown = w.filesShown(cues);
    for (const FileEntry& entry : w.files()) {
        if (entry.name == "q3 talk.pptx") continue;
        EXPECT_TRUE(shown.count(entry.name)) << entry.name << " is shown by no cue";
    }
    EXPECT_EQ(w.snapshotIDs().size(), 1u) << "one undo point, the winner's";
    // The report goes to a folder of its own, so it does not turn up as a stray file in the
    // workspace being checked.
    const testing::TempFolder logs;
    // A separate program reads the folder from disk, so this tests what was really written and not
    // what the Workspace object remembers.
    const int checked = testing::runProgram(
        {std::string(DOREDIZ_TEST_BINARY_DIR) + "/bin/dorediz-workspace", "check",
         folder.path().string()},
        {}, {}, logs.path() / "check.out");
    const std::string report = testing::readFile(logs.path() / "check.out");
    EXPECT_EQ(checked, 0) << report;
    EXPECT_TRUE(report.ends_with("0 problems\n")) << report;

    // One after the other, the refused build now lands on the winner's deck.
    const ToolResult again = build(specs[1 - winner]);
    EXPECT_FALSE(again.isError) << again.output;
    // The service is cleared before the renderer goes, so that no pointer to a destroyed renderer
    // is left in it.
    tools.services.renderOnly = nullptr;
    renderer.reset();
}

// One build refused by its own check while another build of the deck is being drawn: the
// refused one wrote the logo first and takes it back; the other one lands with its logo and the
// logo's picture in place, as if it had come after.
TEST_F(DeckBuildTool, ABuildRefusedWhileAnotherIsDrawnLeavesTheOtherItsLogo) {
    importDeck();
    const std::filesystem::path agent =
        std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "agent";
    auto renderer = std::make_unique<CueRenderer>(OverlayComposer::baseCSSFrom(agent),
                                                  OverlayComposer::presetsFrom(agent));
    // The first build's first drawing waits until the second build draws; the second build's
    // first drawing waits until the first build has ended. The first build draws again only
    // once the second one has drawn.
    Limiter firstWaits(0), secondWaits(0);
    // The flags record that a drawing was asked for, not that it has ended. The test waits on them
    // to know how far each build has come.
    bool firstDrawn = false, secondStarted = false, secondDrawn = false;
    tools.services.renderOnly = [&, r = renderer.get()](std::vector<std::string> ids,
                                                        std::set<std::string> pictures) {
        Limiter* gate = nullptr;
        // The first call comes from the first build and stops at its gate. The next one, once
        // secondStarted is set, is the second build's and stops at the other. Later calls get a
        // null gate and run straight through.
        if (!firstDrawn) {
            gate = &firstWaits;
            firstDrawn = true;
        } else if (secondStarted && !secondDrawn) {
            gate = &secondWaits;
            secondDrawn = true;
        }
        return gatedRender(gate, r, w, std::move(ids), std::move(pictures));
    };
    const std::string quote = R"({"text": ")" + broadWords(150) + R"(", "who": ")" +
                              broadWords(70) + R"("})";
    const std::string tall = R"({"type": "quotes", "title": ")" + broadWords(70) +
                             R"(", "quotes": [)" + quote + "," + quote + "," + quote + "]}";
    // The first card fits and the second is the tall one. The build therefore gets through its
    // first drawing and is refused at a later one.
    const std::string refused = R"({"id": "q3", "logo": ")" + pictureRef(extract, 1) +
                                R"(", "slides": [)" + card(1, statement(1)) + "," +
                                card(9, tall) + "]}";
    std::vector<std::optional<ToolResult>> results(2);
    // The spec is taken by value, as the coroutine needs it in its own frame and must not depend
    // on the caller's string.
    const auto body = [&](std::size_t i, std::string spec) -> platform::Task<void> {
        auto pending = tools.run(FunctionCall("call-" + std::to_string(i), "build_deck",
                                              JSONValue::parse(spec)));
        results[i] = co_await std::move(pending);
    };
    auto first = body(0, refused);
    // Once the first drawing is asked for, the first build has already written its logo and first
    // card. Only then may the second one start.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return firstDrawn; }, std::chrono::seconds(60)));
    secondStarted = true;
    auto second = body(1, fiveCards());
    ASSERT_TRUE(
        platform::testing::spinUntil([&] { return secondDrawn; }, std::chrono::seconds(60)));
    // The second build is held at its gate with its cards written, while the first one runs on,
    // fails and cleans up.
    firstWaits.release();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return results[0].has_value(); },
                                             std::chrono::seconds(120)));
    EXPECT_TRUE(results[0]->isError);
    EXPECT_NE(results[0]->output.find("too much for the card"), std::string::npos)
        << results[0]->output;
    // Opened only after the first build has ended, so the second one lands when the shared logo
    // has already been taken back.
    secondWaits.release();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return results[1].has_value(); },
                                             std::chrono::seconds(120)));
    tools.services.renderOnly = nullptr;
    renderer.reset();

    ASSERT_FALSE(results[1]->isError) << results[1]->output;
    const auto deck = w.deck("q3");
    ASSERT_TRUE(deck);
    // The refused build's q3-1-card still existed when the second build wrote its own cards, so
    // these got the suffix.
    EXPECT_EQ(deck->slides[0].cues[0].id, "q3-1-card-2");
    EXPECT_EQ(deck->alwaysOn, std::vector<std::string>{"q3-logo"});
    const auto logo = w.cue("q3-logo");
    ASSERT_TRUE(logo) << "the logo the refused build took back is written again";
    // The cue alone is not enough: the one picture file that it shows has to be there again too.
    const std::set<std::string> shown = w.filesShown({"q3-logo"});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(w.fileURL(*shown.begin()));
    const std::vector<std::string> held = deck->referencedIDs();
    for (const CueRecord& cue : w.cues()) {
        EXPECT_TRUE(std::find(held.begin(), held.end(), cue.id) != held.end())
            << cue.id << " is no deck's";
    }
    const testing::TempFolder logs;
    const int checked = testing::runProgram(
        {std::string(DOREDIZ_TEST_BINARY_DIR) + "/bin/dorediz-workspace", "check",
         folder.path().string()},
        {}, {}, logs.path() / "check.out");
    const std::string report = testing::readFile(logs.path() / "check.out");
    EXPECT_EQ(checked, 0) << report;
    EXPECT_TRUE(report.ends_with("0 problems\n")) << report;
}

TEST_F(DeckBuildTool, TheSlideOnCameraGoesOffOnlyWhenItsSlideNowShowsOtherCues) {
    importDeck();
    // showSlide counts from 0, so this puts slide 1 on camera, still with the imported picture
    // q3-s1.
    w.showSlide(0, *w.deck("q3"));
    ASSERT_TRUE(w.slide());
    // Slide 1 turns from the original picture into a card: the slide on camera moved.
    ASSERT_FALSE(build(fiveCards()).isError);
    EXPECT_FALSE(w.slide());

    // Index 5 is slide 6, which has no card in fiveCards. It shows q3-s6 before and after the
    // build, so it may stay on camera.
    w.showSlide(5, *w.deck("q3"));
    ASSERT_FALSE(build(fiveCards()).isError);
    ASSERT_TRUE(w.slide()) << "slide 6 still shows page 6";
    EXPECT_EQ(w.slide()->index, 5);
}

TEST(DeckBuildNames, CardAndPictureNamesMatchOnlyTheirStem) {
    struct Case {
        std::string name;
        bool card;
        bool picture;
    };
    // The stem has to be followed by a dash, so q3x does not match. A card id may end in a number
    // as in -card-2, but not in a bare dash. A picture name needs both the slide and the element
    // number and ".png" in small letters.
    const std::vector<Case> cases = {
        {"q3-4-card", true, false},    {"q3-4-card-2", true, false},
        {"q3-s4", false, false},       {"q3-logo", false, false},
        {"q3x-4-card", false, false},  {"q3-4-cards", false, false},
        {"q3-s4e2.png", false, true},  {"q3-s4e2.PNG", false, false},
        {"q3-s4.png", false, false},   {"q3x-s4e2.png", false, false},
        {"q3-4-card-", false, false},  {"q3-s4e2.", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeckBuild::isCardID("q3", c.name), c.card);
        EXPECT_EQ(DeckBuild::isPictureName("q3", c.name), c.picture);
    }
}

TEST(DeckBuildRefs, PicturesOfACardInOrderWithRepeatsAndTheTypeTally) {
    const JSONValue rows = JSONValue::parse(R"({"type": "rows", "picture": "s2e3",
        "rows": [{"icon": "s2e4"}, {"photo": "s2e4"}, "x", {"icon": 5}], "steps": 3})");
    // The card's own picture comes first, then those of the rows in order, and s2e4 is listed
    // twice as two rows use it. The row "x", the icon 5 and the steps are passed over without an
    // error.
    EXPECT_EQ(DeckBuild::refs(rows), (std::vector<std::string>{"s2e3", "s2e4", "s2e4"}));
    // A card that is no object has no pictures, even when its text looks like a reference.
    EXPECT_TRUE(DeckBuild::refs(JSONValue("s1e1")).empty());
    std::vector<DeckCards::Slide> slides(4);
    slides[0].card = rows;
    slides[1].card = JSONValue::parse(R"({"type": "quotes"})");
    slides[2].card = JSONValue::parse(R"({"type": "rows"})");
    slides[3].card = JSONValue::parse(R"({"type": "unknown"})");
    // Slides 1 and 3 are rows and slide 2 is quotes; the type "unknown" of slide 4 is left out of
    // the tally.
    EXPECT_EQ(DeckBuild::types(slides), "rows:2,quotes:1");
    EXPECT_EQ(DeckBuild::types({}), "");
}

}  // namespace
}  // namespace dorediz::agent
