// The Home library over a real session whose workspace holds decks and cues, on the manual
// clock: what the two sections derive, presentations dropped and picked (sent to the scripted
// model server), opening decks and cues, the Drive button, the deck and cue tiles' words,
// looks and eye button, a cache that never delivers, increased contrast, and a library far
// larger and stranger than a person makes.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Drive/Views/FileSourceMenu.h"
#include "dorediz/Drive/Views/GoogleDriveStatusView.h"
#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/tests/PDFBuilder.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "dorediz/Home/HomeLibrary.h"
#include "dorediz/OverlayPage/OverlayPageStore.h"
#include "dorediz/Home/HomeLibraryState.h"
#include "dorediz/Home/LibraryTiles.h"
#include "dorediz/Home/TileGrid.h"
#include "dorediz/Home/tests/FlatRenderer.h"
#include "dorediz/Library/CueListView.h"
#include "dorediz/Library/tests/DeckImportTesting.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Session/tests/AgentSessionDeckTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/FilePicker.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::home {
namespace {

using session::testing::SlideSpec;
using views::Screenshot;
using views::Theme;
using Phase = model::GoogleDriveImport::Phase;
using Page = model::AppPage;

namespace fs = std::filesystem;

// The measure is the sum of the three channel differences, with alpha left out, and it must stay
// strictly under the tolerance. At the default of 24, differences of 7, 8 and 8 pass with 23,
// while 8, 8 and 8 make 24 and fail.
bool near(const QColor& a, const QColor& b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < tolerance;
}

// Fills in only the id and a name derived from it. That is enough for the state tests, which
// compare nothing but ids.
agent::CueRecord record(const std::string& id) {
    return agent::CueRecord(id, "Card " + id, "", 0, 0, false, std::nullopt, std::nullopt, {}, {});
}

// Keeps order and duplicates, so comparing the result with a list also checks where a cue stands
// and that it comes once.
std::vector<std::string> ids(const std::vector<agent::CueRecord>& cues) {
    std::vector<std::string> out;
    for (const agent::CueRecord& cue : cues) {
        out.push_back(cue.id);
    }
    return out;
}

// ---- What the sections derive, without a display

TEST(HomeLibraryStateTest, TheCuesSectionKeepsWhatNoDeckOwnsAndADeckCueShownAlone) {
    // The second "agenda" is deliberate: the derived list has to keep the first one's place and
    // drop the repeat.
    const std::vector<agent::CueRecord> cues = {record("agenda"), record("p1"), record("p2"), record("logo"),
                                                record("agenda")};
    const std::map<std::string, std::vector<agent::CueRecord>> deckCues = {{"pitch", {record("p1"), record("p2")}}};
    struct Case {
        const char* name;
        std::set<std::string> onCamera;
        bool slide;
        std::vector<std::string> listed;
    };
    // In the second case p2 returns to its own place in the cue order, between agenda and logo,
    // rather than at the end. The third case differs from it only in the slide flag, which is
    // enough to take p2 out again. In the last case a slide and plain cues on camera leave the
    // list as it was.
    const Case cases[] = {
        {"nothing on camera", {}, false, {"agenda", "logo"}},
        {"a deck cue shown alone", {"p2"}, false, {"agenda", "p2", "logo"}},
        {"a deck cue on camera with a slide", {"p2"}, true, {"agenda", "logo"}},
        {"plain cues on camera change nothing", {"agenda", "logo"}, true, {"agenda", "logo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A single default deck with no link to p1 or p2, so the ownership checked below comes
        // from the deckCues map and not from the decks.
        const std::vector<agent::Deck> decks(1);
        const HomeLibraryState state =
            HomeLibraryState::make({decks, cues, deckCues, c.onCamera, c.slide, Phase::idle()});
        EXPECT_EQ(ids(state.libraryCues), c.listed) << "in the order of the cues, each once";
        EXPECT_EQ(state.deckOwned, (std::set<std::string>{"p1", "p2"}));
    }
}

TEST(HomeLibraryStateTest, DecksDecideBetweenTheDropZoneAndTheGridWithItsMenu) {
    const std::vector<agent::CueRecord> none;
    const std::map<std::string, std::vector<agent::CueRecord>> owned;
    const std::set<std::string> onCamera;
    // Zero is the only count that shows the drop zone, and the header menu is its exact opposite.
    // One deck checks the boundary and fifty that a larger count changes nothing more.
    for (std::size_t count : {0u, 1u, 50u}) {
        SCOPED_TRACE(count);
        const std::vector<agent::Deck> decks(count);
        const HomeLibraryState state = HomeLibraryState::make({decks, none, owned, onCamera, false, Phase::idle()});
        EXPECT_EQ(state.deckCount, count);
        EXPECT_EQ(state.dropZone, count == 0);
        EXPECT_EQ(state.headerMenu, count > 0);
        EXPECT_TRUE(state.libraryCues.empty());
    }
}

TEST(HomeLibraryStateTest, TheDriveButtonWaitsWhileAnImportFetchesOrOffersSheets) {
    struct Case {
        const char* name;
        Phase phase;
        bool enabled;
    };
    // Only the phases between a started fetch and a settled choice of sheets turn the button off.
    // Picking leaves it on, as does a failure, so the user can press it again.
    const Case cases[] = {
        {"idle", Phase::idle(), true},
        {"picking", Phase::picking(), true},
        {"fetching", Phase::fetching("Getting the file"), false},
        {"offering sheets", Phase::offeringSheets({2, 1}), false},
        {"picking sheets", Phase::pickingSheets({2, 1}), false},
        {"failed", Phase::failed("No access"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HomeLibraryState::driveButtonEnabledIn(c.phase), c.enabled);
    }
}

TEST(HomeLibraryStateTest, SlideCountsTakeTheirSUnlessExactlyOne) {
    // Zero takes the plural too, so the singular hangs on the count being exactly one and not on
    // it being below two.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "0 slides"}, {1, "1 slide"}, {2, "2 slides"}, {150, "150 slides"}};
    for (const auto& [count, words] : cases) {
        EXPECT_EQ(HomeLibraryState::slideCount(count).toStdString(), words);
    }
}

TEST(TileGridTest, ColumnsAreAsManyAsFitAt190AndShareTheWidth) {
    struct Case {
        int width;
        int columns;
    };
    // 4 px each side, 12 px between.
    const Case cases[] = {{100, 1}, {198, 1}, {399, 1}, {400, 2}, {602, 3}, {800, 3}, {1200, 5}};
    // A column needs 190 px and a 12 px gap, except that the last has no gap, so the count is
    // (width - 8 + 12) / 202 rounded down, and at least 1. Width 399 gives 403 / 202, one column;
    // width 400 gives 404 / 202, exactly two. Width 100 gives none by the division and still gets
    // its one column.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const TileGrid::Geometry g = TileGrid::geometryFor(c.width, 7, [](int w) { return w / 2; });
        EXPECT_EQ(g.columns, c.columns);
        // Tiles, gaps and margins must add up to the whole width, so what is left over goes into
        // the tiles. At 1200 px that is (1200 - 8 - 48) / 5 = 228.8 px a tile, a fraction, hence
        // the tolerance.
        EXPECT_NEAR(g.tileWidth * g.columns + TileGrid::gap * (g.columns - 1) + 2 * TileGrid::margin, c.width, 0.01);
        // Below 198 px even one column cannot reach the minimum: at 100 px the tile is 92 px wide.
        // The minimum is therefore checked only from 198 up.
        if (c.width >= 198) {
            EXPECT_GE(g.tileWidth, TileGrid::minimumColumn);
        }
        // Division rounded up. Seven tiles in three columns give 9 / 3 = 3 rows, the last holding
        // one tile; in five columns they give 11 / 5 = 2.
        const int rows = (7 + c.columns - 1) / c.columns;
        EXPECT_EQ(g.height, 2 * TileGrid::margin + rows * g.tileHeight + (rows - 1) * TileGrid::gap);
    }
    // An empty grid takes no height at all, not even its two margins.
    EXPECT_EQ(TileGrid::geometryFor(800, 0, [](int w) { return w; }).height, 0);
}

// ---- The sections over a session

class HomeLibraryTest : public library::testing::DeckImportTest {
  protected:
    // The order matters. The scroll area goes first and takes the library with it, which leaves
    // view dangling until it is cleared. Held renders are then released and the event loop
    // settled, so that late pictures are handled while the cache still exists. The cache goes
    // last. A test may end with the renderer still holding, as the one on slide counts does.
    ~HomeLibraryTest() override {
        host.reset();
        view = nullptr;
        platform::testing::settle();
        renderer->release();
        platform::testing::settle();
        cache.reset();
    }

    // The sections in a scroll area of that size, as the Home screen holds them; pictures from
    // the flat renderer, or from the session's own cache (the cue renderer) when asked.
    HomeLibrary& library(int width = 820, int height = 700, bool realPictures = false) {
        // A second call replaces the first view, which is destroyed before the new one is built,
        // so references and tiles from an earlier call are dead afterwards. The flat cache is made
        // once and kept across calls; a test that wants one made for its new workspace resets it
        // first.
        host.reset();
        if (!realPictures && !cache) {
            cache = testing::FlatRenderer::cache(workspace(), renderer);
        }
        auto area = std::make_unique<QScrollArea>();
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scroll area takes ownership in setWidget, so view is only a borrowed pointer. Page
        // changes are recorded instead of carried out, and the picker is the scripted one, so no
        // dialog opens. A null cache is what selects the session's own pictures.
        view = new HomeLibrary(*session, [this](Page page) { pages.push_back(page); }, &picker,
                               realPictures ? nullptr : cache.get());
        // Counting replaces the sound, so a test can tell a refused file from one that was
        // silently ignored.
        view->beep = [this] { ++beeps; };
        area->setWidget(view);
        area->resize(width, height);
        QPalette palette = area->palette();
        palette.setColor(QPalette::Window, Theme::window());
        area->setPalette(palette);
        area->show();
        host = std::move(area);
        platform::testing::settle();
        return *view;
    }
    // The cast holds because library() is the only place that fills host, and it puts a
    // QScrollArea there. Call it only after library().
    QScrollArea& area() { return static_cast<QScrollArea&>(*host); }
    // Renders at twice the size over the window colour, saves the image under the test's binary
    // directory for a person to look at, and returns it for pixel checks. A picture that cannot be
    // saved fails the test but is still returned.
    QImage picture(QWidget& widget, const QString& name) {
        const QImage image = Screenshot::render(widget, 2, Theme::window());
        EXPECT_FALSE(Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "home-library-" + name).isEmpty());
        return image;
    }
    // Sends the drop to the Decks section, the widget that takes presentations. It hides the base
    // class's function of the same name, so the call inside has to be qualified.
    bool drop(const QList<QUrl>& urls, const QString& text = {}) {
        return DeckImportTest::drop(view->decksSection(), urls, text);
    }
    // Settles afterwards, because the tiles and the cue list follow the session through the event
    // loop; without it a check could still see the old state.
    void show(const std::string& id, bool on = true) {
        session->setVisible(id, on);
        platform::testing::settle();
    }
    std::vector<std::string> cueIDs() const { return view->cueGrid()->items(); }
    // The library of one hidden cue, "agenda", and its tile.
    CueTile* agendaTile() {
        // The cue is written before the session begins, so it is there when the library is first
        // laid out. The result can be null if the grid made no tile, which is why callers assert
        // on it before use.
        writeCue("agenda");
        begin();
        library();
        return view->cueTile(0);
    }
    // Waits, in real time, for the first deck and cue tiles' pictures.
    static bool firstPictures(HomeLibrary& home, std::chrono::seconds limit) {
        // Both grids need at least one item in view, since a tile that is missing counts as a
        // picture not yet there. Returns false when the limit passes first.
        return platform::testing::spinUntil(
            [&] {
                return home.deckTile(0) && home.deckTile(0)->picture() && home.cueTile(0) &&
                       home.cueTile(0)->picture();
            },
            limit);
    }

    views::ScriptedFilePicker picker;
    std::shared_ptr<testing::FlatRenderer> renderer = std::make_shared<testing::FlatRenderer>();
    std::unique_ptr<session::SlideThumbnails> cache;
    // Owns the scroll area and through it the library that view points to. Resetting it destroys
    // both, so view must not be used until library() has run again.
    std::unique_ptr<QWidget> host;
    HomeLibrary* view = nullptr;
    std::vector<Page> pages;
    int beeps = 0;
};

// ---- Presentations brought in

TEST_F(HomeLibraryTest, ADroppedPresentationBecomesOneDeckRequestAndTheStudioAnythingElseBeepsOrIsIgnored) {
    session::AgentSession& s = begin();
    library();
    fs::create_directories(root / "drop" / "folder");
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString((root / "drop" / "folder").string()));
    // What a drop leads to: nothing at all, a beep alone, or a deck request and the studio.
    enum class Then { nothing, beep, deck };
    // The URL and the text lead nowhere because they bring no local file, while a local file or
    // folder of the wrong kind earns a beep. The last case joins three checks: the extension
    // matches in capitals, several files make one request, and the first file is the one used.
    const std::tuple<const char*, QList<QUrl>, QString, Then> cases[] = {
        {"text only", {}, "Q3 review", Then::nothing},
        {"a web URL", {QUrl("https://example.com/deck.pptx")}, {}, Then::nothing},
        {"a Keynote file", {file("talk.key")}, {}, Then::beep},
        {"a Word file", {file("notes.docx")}, {}, Then::beep},
        {"a folder", {folder}, {}, Then::beep},
        {"A.PPTX, then two more PowerPoint files", {file("A.PPTX"), file("b.pptx"), file("c.pptx")}, {}, Then::deck},
    };
    for (const auto& [name, urls, text, then] : cases) {
        SCOPED_TRACE(name);
        beeps = 0;
        pages.clear();
        // The session is shared by the cases and its count keeps growing, so each case looks at
        // the difference. Beeps and pages are cleared instead.
        const int before = s.sends();
        EXPECT_TRUE(drop(urls, text)) << "every drop is taken";
        EXPECT_EQ(beeps, then == Then::beep ? 1 : 0);
        EXPECT_EQ(s.sends() - before, then == Then::deck ? 1 : 0);
        EXPECT_EQ(pages, then == Then::deck ? std::vector<Page>{Page::studio} : std::vector<Page>{});
        EXPECT_FALSE(view->deckDropTargeted());
    }
    expectOneDeckRequest("a.pptx");  // only the first file, as the workspace names its copy
}

// Two presentations dropped on Home at once, the same file twice or two files the model gives
// one id, end as one after the other: the first makes the deck, the second import is refused
// with the line an import after it gets, and nothing is left that no deck holds.
TEST_F(HomeLibraryTest, TwoPresentationsDroppedAtOnceMakeOneDeckAndRefuseTheOther) {
    const fs::path drops = root / "drop";
    fs::create_directories(drops);
    // Makes a real PDF of two pages, one upright and one sideways. Only the first page's words
    // differ between the two files, and two pages are what later yield two slide pictures.
    const auto pdf = [&](const std::string& name, const std::string& words) {
        const fs::path path = drops / name;
        std::ofstream(path, std::ios::binary)
            << agent::testing::PDFBuilder::pdf({{612, 792, 0, words}, {792, 612, 0, "Numbers"}});
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    };
    const QUrl north = pdf("north.pdf", "Hello north");
    const QUrl south = pdf("south.pdf", "Hello south");
    struct Case {
        std::string name;
        QUrl first, second;
        std::string firstCopy, secondCopy;  // as the workspace names what was dropped
    };
    const std::vector<Case> cases = {
        {"the same file twice", north, north, "north.pdf", "north-2.pdf"},
        {"two files under one id", north, south, "north.pdf", "south.pdf"},
    };
    // The scripted model's request to import a file. The id and name are the same whatever the
    // file, which is what makes the second import collide with the first. The arguments are dumped
    // to text because the function call carries them as a JSON string inside the JSON.
    const auto importing = [](const std::string& call, const std::string& file) {
        const nlohmann::json arguments = {{"file", file}, {"id", "talk"}, {"name", "Talk"}};
        return tools::ScriptedAnswer::responses({{{"type", "function_call"},
                                                  {"call_id", call},
                                                  {"name", "import_deck"},
                                                  {"arguments", arguments.dump()}}});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        // Each drop takes two answers, first the call to import and then the closing words once
        // the import's output has been sent back. The order of the four therefore relies on the
        // second drop's turn starting only after the first has finished.
        server.play({importing("import-1", c.firstCopy), tools::ScriptedAnswer::responsesText("Made it."),
                     importing("import-2", c.secondCopy), tools::ScriptedAnswer::responsesText("Refused.")});
        // The server serves both cases and keeps its record, so requests from before this point
        // are skipped when the outputs are collected.
        const std::size_t asked = server.requestCount();
        turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
        started().lend(&telemetry, importer.get());
        library();
        EXPECT_TRUE(drop({c.first}));
        // Nothing waits between the two drops, so the second arrives while the first is still on
        // its way; idle() is awaited only after both.
        EXPECT_TRUE(drop({c.second}));
        ASSERT_TRUE(idle());

        // What each import answered the model.
        std::map<std::string, std::string> outputs;
        const std::vector<tools::RecordedRequest> requests = server.requests();
        // Collects the outputs by call id. The map matters: an output that turns up in the input
        // of more than one request still counts once.
        for (std::size_t i = asked; i < requests.size(); ++i) {
            if (!requests[i].json || !requests[i].json->contains("input")) continue;
            for (const nlohmann::json& item : (*requests[i].json)["input"]) {
                if (item.value("type", "") == "function_call_output") {
                    outputs[item.value("call_id", "")] = item.value("output", "");
                }
            }
        }
        // Has to come before the lookups below, because operator[] on the map would create an
        // empty entry for a missing output, and an empty text would pass as no error.
        ASSERT_EQ(outputs.size(), 2u);
        EXPECT_FALSE(outputs["import-1"].starts_with("Error:")) << outputs["import-1"];
        EXPECT_EQ(outputs["import-2"], "Error: There is already a deck talk (\"Talk\"). Pick another id.");
        const std::vector<std::string> events = session::testing::eventTexts(*session);
        EXPECT_EQ(std::count(events.begin(), events.end(), "Made the deck Talk from " + c.firstCopy), 1);

        const agent::Workspace w = workspace();
        const std::optional<agent::Deck> deck = w.deck("talk");
        ASSERT_TRUE(deck);
        // An imported original that the deck does not refer to would be a leftover of the refused
        // import. Each original found must be held by the deck and must come from the first copy.
        const std::vector<std::string> held = deck->referencedIDs();
        for (const agent::CueRecord& cue : w.cues()) {
            if (agent::DeckImport::isOriginal(cue)) {
                EXPECT_NE(std::find(held.begin(), held.end(), cue.id), held.end()) << cue.id;
                EXPECT_EQ(agent::DeckImport::origin(cue)->file, c.firstCopy) << cue.id;
            }
        }
        std::set<std::string> files;
        for (const agent::FileEntry& entry : w.files()) files.insert(entry.name);
        // Both dropped files stay in the workspace, the refused one too, but there is only one set
        // of slide pictures. For the same file dropped twice the set is north.pdf, north-2.pdf,
        // talk-s1.png and talk-s2.png.
        EXPECT_EQ(files, (std::set<std::string>{c.firstCopy, c.secondCopy, "talk-s1.png", "talk-s2.png"}));
        QProcess check;
        // The workspace tool reads the folder from its own process, so it judges what is on disk
        // and not what this session holds in memory. Both its exit code and its last line must
        // report no problems.
        check.start(QStringLiteral(DOREDIZ_TEST_BINARY_DIR "/bin/dorediz-workspace"),
                    {QStringLiteral("check"), QString::fromStdString((root / "workspace").string())});
        ASSERT_TRUE(check.waitForFinished(60000));
        const std::string report = check.readAllStandardOutput().toStdString();
        EXPECT_EQ(check.exitCode(), 0) << report;
        EXPECT_TRUE(report.ends_with("\n0 problems\n")) << report;
        // The library was built on this case's session, so it has to go before the next case sets
        // up a new workspace and session.
        host.reset();
        view = nullptr;
    }
}

TEST_F(HomeLibraryTest, AFileDragLightsTheDropZoneInTheBrandColourUntilItLeaves) {
    begin();
    HomeLibrary& home = library();
    QWidget* zone = home.dropZone();
    // The middle of the zone's top border in the library's coordinates, which is what the pictures
    // of the whole library are sampled by.
    const QPoint edge = zone->mapTo(&home, QPoint(zone->width() / 2, 0));
    const QImage before = picture(home, "drop-zone");
    EXPECT_TRUE(enter(home.decksSection(), {file("Talk.pptx")}));
    EXPECT_TRUE(home.deckDropTargeted());
    const QImage lit = picture(home, "drop-zone-targeted");
    // Somewhere along the dashed top edge the brand colour shows, and only while targeted.
    auto brandOnEdge = [&](const QImage& image) {
        // The border is dashed, so a single point could fall in a gap between two dashes. Scanning
        // 12 px to either side finds a dash, and the wide tolerance of 90 allows for a thin line
        // blended with its background.
        for (int dx = -12; dx <= 12; ++dx) {
            if (near(Screenshot::at(image, edge.x() + dx, edge.y() + 0.5), Theme::brand(), 90)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(brandOnEdge(lit));
    EXPECT_FALSE(brandOnEdge(before));
    leave(home.decksSection());
    EXPECT_FALSE(home.deckDropTargeted());
    EXPECT_TRUE(enter(home.decksSection(), {}, "notes")) << "taken, so that its drop reaches the import";
    EXPECT_FALSE(home.deckDropTargeted()) << "a drag without a file does not light it";
}

TEST_F(HomeLibraryTest, PickingAPresentationSendsItAndShowsTheStudioWhileCancellingDoesNothing) {
    session::AgentSession& s = begin();
    HomeLibrary& home = library();
    // Three picks follow: one cancelled through the button, one of a wrong kind and one PDF. The
    // single beep counted after the second also shows that cancelling was silent.
    picker.cancel();
    home.uploadButton()->click();
    picker.answer({file("notes.txt").toLocalFile()});
    home.pickDeckFile();
    EXPECT_EQ(beeps, 1) << "a file of another kind beeps";
    EXPECT_EQ(s.sends(), 0);
    EXPECT_TRUE(pages.empty());
    picker.answer({file("deck.pdf").toLocalFile()});
    home.pickDeckFile();
    EXPECT_EQ(s.sends(), 1);
    EXPECT_EQ(pages, std::vector<Page>{Page::studio});
    // One file, PDF first, as the library column asks.
    ASSERT_EQ(picker.requests().size(), 3u);
    // All three requests are compared with the library column's own request, so the two ways of
    // choosing a deck file cannot drift apart in the kinds they offer.
    for (const views::FilePicker::Request& request : picker.requests()) {
        EXPECT_FALSE(request.multiple);
        EXPECT_EQ(request.mimeTypes, library::CueListView::deckFileRequest().mimeTypes);
    }
    EXPECT_EQ(picker.requests().front().mimeTypes.front(), "application/pdf");
    expectOneDeckRequest("deck.pdf");
}

// ---- The Decks section

// The drop zone's buttons keep their words (and Google Drive's mark) off their borders.
TEST_F(HomeLibraryTest, TheDropZonesButtonsLeaveRoomBetweenTheirWordsAndTheirBorders) {
    begin();
    HomeLibrary& home = library();
    for (QAbstractButton* button : {home.uploadButton(), home.driveButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        ASSERT_TRUE(button->isVisible());
        // What is left of the button after the text, and after the icon with 4 px beside it, must
        // be at least 24 px, which is 12 on each side. A button without an icon counts nothing for
        // it.
        const int words = QFontMetrics(button->font()).horizontalAdvance(button->text());
        const int mark = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        EXPECT_GE(button->width() - words - mark, 2 * 12);
    }
    picture(home, "drop-zone-buttons");
}

TEST_F(HomeLibraryTest, WithoutDecksTheDropZoneShowsAndTheFirstDeckBringsTheGridAndMenu) {
    session::AgentSession& s = begin();
    HomeLibrary& home = library();
    EXPECT_EQ(home.decksTitle()->text(), "Decks \u00b7 0");
    EXPECT_TRUE(home.dropZone()->isVisible());
    EXPECT_EQ(home.noDecksText()->text(), "No decks yet");
    EXPECT_EQ(home.noDecksHint()->text(), "Drop a PowerPoint or PDF here, or ask for a deck above.");
    EXPECT_EQ(home.uploadButton()->text(), "Upload");
    EXPECT_EQ(home.driveButton()->text(), "Google Drive");
    EXPECT_FALSE(home.driveButton()->icon().isNull());
    ASSERT_NE(home.fileSourceMenu(), nullptr);
    EXPECT_FALSE(home.fileSourceMenu()->isVisible()) << "no header menu without decks";
    EXPECT_FALSE(home.deckGrid()->isVisible());
    picture(home, "empty");

    // The deck is written behind the running session, which picks it up on refresh(); the view is
    // never rebuilt, so this checks the switch from drop zone to grid in place.
    writeDeck("q3", "Q3 review", {SlideSpec{{"a"}}});
    s.refresh();
    platform::testing::settle();
    EXPECT_EQ(home.decksTitle()->text(), "Decks \u00b7 1");
    EXPECT_FALSE(home.dropZone()->isVisible());
    EXPECT_TRUE(home.deckGrid()->isVisible());
    EXPECT_TRUE(home.fileSourceMenu()->isVisible());
    EXPECT_EQ(home.fileSourceMenu()->tint(), Theme::shade(Theme::Shade::mutedGrey, false));
    EXPECT_EQ(home.fileSourceMenu()->toolTip(), "A deck from PowerPoint, PDF or Google Drive");
    ASSERT_NE(home.deckTile(0), nullptr);

    // A new deck lands at the end.
    writeDeck("demo", "Demo", {SlideSpec{{"d"}}});
    s.refresh();
    platform::testing::settle();
    ASSERT_NE(home.deckTile(1), nullptr);
    // By id and by name "demo" would sort before "q3", so finding it second shows that the order
    // is by age and not alphabetical.
    EXPECT_EQ(home.deckTile(1)->deck().id, "demo");
    EXPECT_EQ(home.deckTile(0)->deck().id, "q3");
}

TEST_F(HomeLibraryTest, OpeningTheOpenDeckKeepsItOpenAndAnotherDeckSwitchesTheStudioToIt) {
    writeDeck("q3", "Q3 review", {SlideSpec{{"a"}}});
    writeDeck("demo", "Demo", {SlideSpec{{"d"}}});
    session::AgentSession& s = begin();
    HomeLibrary& home = library();
    ASSERT_NE(home.deckTile(1), nullptr);
    home.deckTile(0)->click();
    EXPECT_EQ(s.openDeckID(), "q3");
    // The second press must not act as a toggle. It still asks for the studio, which is why three
    // clicks leave three entries in pages although the deck changed only twice.
    home.deckTile(0)->click();
    EXPECT_EQ(s.openDeckID(), "q3") << "an open deck stays open";
    home.deckTile(1)->click();
    EXPECT_EQ(s.openDeckID(), "demo");
    EXPECT_EQ(pages, (std::vector<Page>{Page::studio, Page::studio, Page::studio}));
}

TEST_F(HomeLibraryTest, TheDriveButtonIsDisabledWhileTheImportFetchesOrOffersSheetsAndAgainEnabledAfterAFailure) {
    begin();
    HomeLibrary& home = library();
    struct Case {
        Phase phase;
        bool enabled;
    };
    // Idle comes last on purpose. The press after the loop then starts from idle, so any other
    // phase seen afterwards can only come from that press.
    const Case cases[] = {{Phase::fetching("Getting the file"), false},
                          {Phase::offeringSheets({2, 1}), false},
                          {Phase::pickingSheets({2, 1}), false},
                          {Phase::failed("That file is not a presentation."), true},
                          {Phase::idle(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phase.kind));
        importer->phase.set(c.phase);
        EXPECT_EQ(home.driveButton()->isEnabled(), c.enabled);
        if (c.phase.kind == Phase::Kind::failed) {
            EXPECT_FALSE(home.driveStatus()->text().isEmpty()) << "the failure shows under the header";
            picture(home, "drive-failed");
        }
    }
    home.driveButton()->click();
    platform::testing::settle();
    EXPECT_EQ(importer->purpose(), model::GoogleDriveImport::Purpose::deck);
    EXPECT_NE(importer->phase().kind, Phase::Kind::idle) << "the press started the Drive flow";
}

TEST_F(HomeLibraryTest, DeckTilesCountTheirSlidesAndOpenOnAClickEvenWithoutAPicture) {
    struct Case {
        const char* name;
        int slides;
        const char* words;
    };
    const Case cases[] = {{"one", 1, "1 slide"}, {"none", 0, "0 slides"}, {"two", 2, "2 slides"},
                          {"a hundred and fifty", 150, "150 slides"}};
    // With renders held back, no tile gets a picture, so words, tooltip, accessible name and click
    // are all checked in the busy state.
    renderer->holding = true;  // the cache never delivers
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshWorkspace();
        // library() would otherwise keep the cache made for the previous case's workspace.
        cache.reset();
        writeNumbered("talk", "Quarterly talk", c.slides);
        session::AgentSession& s = begin();
        HomeLibrary& home = library();
        DeckTile* tile = home.deckTile(0);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->slideText().toStdString(), c.words);
        EXPECT_EQ(tile->toolTip(), "Open Quarterly talk in the studio");
        EXPECT_EQ(tile->accessibleName(), "Quarterly talk");
        EXPECT_FALSE(tile->picture()) << "busy while nothing is drawn";
        tile->click();
        EXPECT_EQ(s.openDeckID(), "talk");
        EXPECT_EQ(pages.back(), Page::studio);
        if (c.slides == 150) {
            picture(home, "busy");
        }
        // The view goes before the held renders are let through, so they finish with no tile
        // waiting for them. Holding is then set again for the next case, and the event loop is
        // settled before the workspace is replaced.
        host.reset();
        renderer->release();
        renderer->holding = true;
        platform::testing::settle();
        idle();
    }
}

// ---- The Cues section

TEST_F(HomeLibraryTest, ADecksOwnCueIsListedOnlyWhileShownAloneWithNoSlideOnCamera) {
    writeCue("agenda");
    writeDeck("pitch", "Pitch", {SlideSpec{{"p1"}}, SlideSpec{{"p2"}}});
    session::AgentSession& s = begin();
    HomeLibrary& home = library();
    EXPECT_EQ(cueIDs(), std::vector<std::string>{"agenda"});
    EXPECT_EQ(home.cuesTitle()->text(), "Cues \u00b7 1");
    // Nothing but p2 is on camera and no slide is showing, so the deck's cue counts as shown alone
    // and joins the list.
    show("p2");
    EXPECT_EQ(cueIDs(), (std::vector<std::string>{"agenda", "p2"}));
    ASSERT_NE(home.cueTile(1), nullptr);
    EXPECT_STREQ(home.cueTile(1)->eyeSymbol(), "eye.fill");
    // Going to the first slide puts a slide on camera, and from then on the deck's cues are left
    // out whichever of them is visible. The assertion below makes sure the slide really is on, so
    // that the shorter list has the right cause.
    s.openDeckID.set("pitch");
    s.goToSlide(0, session::AgentSession::Via::click);
    platform::testing::settle();
    ASSERT_TRUE(s.published.slide().has_value());
    EXPECT_EQ(cueIDs(), std::vector<std::string>{"agenda"});

    // A new cue lands at the end.
    clock.advance(std::chrono::seconds(5));
    writeCue("timer");
    s.refresh();
    platform::testing::settle();
    EXPECT_EQ(cueIDs(), (std::vector<std::string>{"agenda", "timer"}));
}

TEST_F(HomeLibraryTest, WithoutCuesOutsideDecksTheSectionSaysSoAndCountsZero) {
    // The workspace does hold a cue, p1, but the deck owns it. The count and the empty text
    // therefore go by the derived list and not by the cues on disk.
    writeDeck("pitch", "Pitch", {SlideSpec{{"p1"}}});
    begin();
    HomeLibrary& home = library();
    EXPECT_EQ(home.cuesTitle()->text(), "Cues \u00b7 0");
    EXPECT_TRUE(home.noCuesText()->isVisible());
    EXPECT_EQ(home.noCuesText()->text(), "No cues yet. Ask for one above.");
    EXPECT_FALSE(home.cueGrid()->isVisible());
    EXPECT_EQ(home.cuesTitle()->countLabel()->palette().color(QPalette::WindowText),
              Theme::shade(Theme::Shade::dimGrey, false));
}

TEST_F(HomeLibraryTest, TheEyeOfAHiddenCuePutsItOnCameraWithoutOpeningIt) {
    CueTile* tile = agendaTile();
    ASSERT_NE(tile, nullptr);
    session::AgentSession& s = *session;
    HomeLibrary& home = *view;
    struct Look {
        const char* symbol;
        QColor eye;
        QColor name;
        const char* help;
        const char* eyeName;
        const char* value;
    };
    // Compares the tile's whole appearance with one expected look, so the hidden and shown states
    // can be checked again after each way of changing them. The value is read twice, from the tile
    // and through Qt's accessibility interface, because assistive technology sees the second. A
    // failed assertion leaves only this lambda.
    auto check = [&](const Look& look) {
        EXPECT_STREQ(tile->eyeSymbol(), look.symbol);
        EXPECT_EQ(tile->eyeColour(), look.eye);
        EXPECT_EQ(tile->nameColour(), look.name);
        EXPECT_EQ(tile->eyeButton()->toolTip().toStdString(), look.help);
        EXPECT_EQ(tile->eyeButton()->accessibleName().toStdString(), look.eyeName);
        EXPECT_EQ(tile->accessibleValue().toStdString(), look.value);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(tile);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->text(QAccessible::Value).toStdString(), look.value);
    };
    const Look hidden{"eye.slash", Theme::shade(Theme::Shade::mutedGrey, false),
                      Theme::shade(Theme::Shade::softGrey, false), "Show cue on camera", "Show Card agenda on camera",
                      "Hidden"};
    const Look shown{"eye.fill", Theme::brand(), Theme::ink(), "Hide cue from camera", "Hide Card agenda on camera",
                     "On camera"};
    check(hidden);
    EXPECT_EQ(tile->eyeFill().alpha(), 0);
    EXPECT_EQ(tile->toolTip(), "Card agenda\n");
    EXPECT_EQ(tile->accessibleName(), "Card agenda");

    // A real mouse event on the eye, rather than a call to click(), so that the test would notice
    // if the press also reached the tile underneath and opened the cue.
    QTest::mouseClick(tile->eyeButton(), Qt::LeftButton);
    platform::testing::settle();
    EXPECT_TRUE(s.published.onCamera().count("agenda"));
    check(shown);
    EXPECT_NEAR(tile->eyeFill().alphaF(), 0.14, 0.01);
    EXPECT_TRUE(pages.empty()) << "the eye does not open the cue";
    EXPECT_EQ(s.published.selectedCueID(), std::nullopt);
    const QImage image = picture(home, "cue-on-camera");
    // Two pixels in from the button's corner lies beside the eye symbol, on the square behind it.
    // The expected colour is the brand at 14 % over the window: a channel of 200 over 100 gives
    // (2800 + 8600) / 100 = 114.
    const QPoint eye = tile->eyeButton()->mapTo(&home, QPoint(2, 2));
    EXPECT_TRUE(near(Screenshot::at(image, eye.x(), eye.y()),
                     QColor((Theme::brand().red() * 14 + Theme::window().red() * 86) / 100,
                            (Theme::brand().green() * 14 + Theme::window().green() * 86) / 100,
                            (Theme::brand().blue() * 14 + Theme::window().blue() * 86) / 100),
                     30))
        << "the faint brand square";

    // Shown or hidden elsewhere, the tile follows.
    show("agenda", false);
    check(hidden);
    show("agenda", true);
    check(shown);

    // The tile itself selects the cue and shows the studio.
    tile->click();
    EXPECT_EQ(s.published.selectedCueID(), "agenda");
    EXPECT_EQ(pages, std::vector<Page>{Page::studio});
}

// The camera's picture: the real overlay renderer shows the page the session composes.
TEST_F(HomeLibraryTest, TheEyeOfACueTilePutsItOnTheCameraPictureAndTakesItOff) {
    // A flat cyan card, 300 × 200 at (900, 500) of the 1920-wide canvas.
    workspace().writeCue(agent::CueRecord("agenda", "Agenda", "", 900, 500, false, std::nullopt, std::nullopt, {}, {}),
                         "<div class=\"card\" style=\"width:300px;height:200px;padding:0;margin:0;border:none;"
                         "border-radius:0;box-shadow:none;backdrop-filter:none;background:#00ffff\"></div>",
                         std::nullopt);
    begin();
    HomeLibrary& home = library();
    CueTile* tile = home.cueTile(0);
    ASSERT_NE(tile, nullptr);
    const fs::path channel = root / "page" / "overlay.frame";
    // The page's runtime has to be in place before the renderer starts, since the renderer shows
    // that page. The test stops here if the build carries no runtime.
    ASSERT_NE(overlay::OverlayPageStore{root / "page"}.installRuntime(), overlay::OverlayPageStore::Outcome::notBundled);
    core::OverlayFrameReader frames(channel);
    // A separate process that meets this one only through the channel file. It is given this
    // process's id as its parent, and is asked to shut down through the same channel at the end.
    core::testing::PeerProcess renderer(std::vector<std::string>{
        DOREDIZ_OVERLAY_RENDERER, "--overlay-channel=" + channel.string(), "--parent-pid=" + std::to_string(::getpid())});
    // What the card's middle shows in the newest frame: cyan, clear, or nothing yet.
    enum class Middle { none, cyan, clear, other };
    auto middle = [&] {
        // The frames come from a process running in real time, so their age is judged by the
        // system clock and not by the session's manual one.
        const auto frame = frames.latest(std::chrono::system_clock::now());
        if (!frame || frame->width < 1) {
            return Middle::none;
        }
        // The frame may be smaller than the canvas, so the card's centre at (1050, 600) is scaled
        // first. In a frame 960 px wide the scale is 0.5, which gives row 300 and column 525, or
        // byte 2100 of that row. Rows are stepped by bytesPerRow, which need not equal four times
        // the width.
        const double scale = double(frame->width) / 1920;
        const std::uint8_t* bgra = frame->data->data() + std::size_t(600 * scale) * frame->bytesPerRow +
                                   std::size_t(1050 * scale) * 4;
        if (bgra[3] < 10) {
            return Middle::clear;
        }
        // The bytes run blue, green, red, alpha, so cyan is high in the first two and low in the
        // third. The thresholds leave room for small rounding in the renderer.
        return bgra[0] > 200 && bgra[1] > 200 && bgra[2] < 40 ? Middle::cyan : Middle::other;
    };
    auto becomes = [&](Middle wanted) {
        return platform::testing::spinUntil([&] { return middle() == wanted; }, std::chrono::seconds(120));
    };
    // Waiting for a clear frame first proves that the renderer is up and delivering before the eye
    // is pressed, since no frame at all counts as none and not as clear.
    ASSERT_TRUE(becomes(Middle::clear)) << "the hidden card is not on camera";
    QTest::mouseClick(tile->eyeButton(), Qt::LeftButton);
    EXPECT_TRUE(becomes(Middle::cyan)) << "shown by its eye";
    QTest::mouseClick(tile->eyeButton(), Qt::LeftButton);
    EXPECT_TRUE(becomes(Middle::clear)) << "and hidden again";
    EXPECT_TRUE(pages.empty());
    core::OverlayChannelControl(channel).requestShutdown();
    (void)renderer.wait(std::chrono::seconds(20));
}

TEST_F(HomeLibraryTest, ALongNameIsCutWhileTheEyeStaysVisibleAndTakesItsClick) {
    const std::string longName(500, 'W');
    const std::string rightToLeft = "\u05de\u05e6\u05d2\u05ea \u05e8\u05d1\u05e2\u05d5\u05df \u05e9\u05dc\u05d9\u05e9\u05d9 "
                                    "\u05e2\u05dd \u05e9\u05dd \u05d0\u05e8\u05d5\u05da \u05de\u05d0\u05d5\u05d3 "
                                    "\u05de\u05d0\u05d5\u05d3 \u05de\u05d0\u05d5\u05d3 \u05de\u05d0\u05d5\u05d3";
    for (const std::string& name : {longName, rightToLeft}) {
        SCOPED_TRACE(name.size());
        freshWorkspace();
        workspace().writeCue(agent::CueRecord("long", name, "A summary", 64, 144, false, std::nullopt, std::nullopt,
                                              {}, {}),
                             "<div class=\"card\">long</div>", std::nullopt);
        // substr counts bytes. The 500 letters are cut to 200, while the right-to-left name takes
        // only 85 bytes in UTF-8 and passes whole, so no letter is split in two.
        agent::Deck deck = newDeck("d", name.substr(0, 200), {});  // the longest deck name the workspace keeps
        workspace().writeDeck(deck);
        session::AgentSession& s = begin();
        HomeLibrary& home = library(420, 600);
        CueTile* tile = home.cueTile(0);
        DeckTile* deckTile = home.deckTile(0);
        ASSERT_NE(tile, nullptr);
        ASSERT_NE(deckTile, nullptr);
        for (const QString& shown : {tile->shownName(), deckTile->shownName()}) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << "cut at its end";
            EXPECT_LT(shown.size(), static_cast<qsizetype>(QString::fromStdString(name).size()));
        }
        EXPECT_EQ(tile->accessibleName(), QString::fromStdString(name)) << "the full name for assistive technology";
        QAbstractButton* eye = tile->eyeButton();
        EXPECT_TRUE(eye->isVisible());
        EXPECT_TRUE(tile->rect().contains(eye->geometry()));
        // QRect's right() and bottom() name the last pixel inside, one less than the edge, hence
        // the extra 1. In a tile 200 px wide, an eye whose right() is 187 leaves 200 - 187 - 1 =
        // 12.
        EXPECT_EQ(tile->width() - eye->geometry().right() - 1, 12);
        EXPECT_EQ(tile->height() - eye->geometry().bottom() - 1, 8);
        QTest::mouseClick(eye, Qt::LeftButton);
        platform::testing::settle();
        EXPECT_TRUE(s.published.onCamera().count("long"));
        EXPECT_TRUE(pages.empty());
        if (name == longName) {
            picture(home, "long-names");
        }
        host.reset();
        platform::testing::settle();
    }
}

TEST_F(HomeLibraryTest, TheTileStaysLitWhileThePointerMovesOntoItsEye) {
    CueTile* tile = agendaTile();
    ASSERT_NE(tile, nullptr);
    HomeLibrary& home = *view;
    // An invalid colour stands for no fill at all, which is the state of a tile the pointer is not
    // over.
    EXPECT_FALSE(tile->fill().isValid());
    QTest::mouseMove(tile, QPoint(30, 30));
    platform::testing::settle();
    EXPECT_TRUE(tile->hovering());
    EXPECT_EQ(tile->fill(), Theme::bar());
    // The pointer is now over a child widget of the tile. If the tile took that for leaving, its
    // fill would flicker each time the user reached for the eye.
    QTest::mouseMove(tile->eyeButton(), QPoint(5, 5));
    platform::testing::settle();
    EXPECT_TRUE(tile->hovering()) << "the eye is part of the tile";
    QTest::mouseMove(home.cuesTitle(), QPoint(2, 2));
    platform::testing::settle();
    EXPECT_FALSE(tile->hovering());
}

TEST_F(HomeLibraryTest, IncreasedContrastDrawsTheGreysAndTheHiddenEyeInInkAndTheWellsOutlineStronger) {
    CueTile* tile = agendaTile();
    ASSERT_NE(tile, nullptr);
    HomeLibrary& home = *view;
    // The middle of the well's top edge, which begins one padding below the tile's top. Both
    // pictures are sampled here, away from the rounded corners.
    const QPoint top = tile->mapTo(&home, QPoint(tile->width() / 2, LibraryTile::padding));
    const QImage normal = picture(home, "normal");
    views::Accessibility::shared().setIncreaseContrast(true);
    platform::testing::settle();
    EXPECT_EQ(tile->nameColour(), Theme::ink());
    EXPECT_EQ(tile->eyeColour(), Theme::ink());
    // The text for no cues is among them although a cue exists and the text is not on show, so its
    // colour has to follow the setting even while it is hidden.
    for (QLabel* label : {home.decksTitle()->titleLabel(), home.decksTitle()->countLabel(), home.noDecksHint(),
                          home.noCuesText()}) {
        EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme::ink()) << label->text().toStdString();
    }
    EXPECT_NEAR(TileFrame::outline(true).alphaF(), 0.40, 0.01);
    EXPECT_NEAR(TileFrame::outline(false).alphaF(), 0.07, 0.01);
    const QImage strong = picture(home, "contrast");
    // The outline is drawn over a dark well, so a stronger alpha makes it lighter. The margin of
    // 30 keeps a rounding difference from passing as a change.
    EXPECT_GT(Screenshot::at(strong, top.x(), top.y() + 0.5).lightness(),
              Screenshot::at(normal, top.x(), top.y() + 0.5).lightness() + 30)
        << "the well's outline";
}

TEST_F(HomeLibraryTest, PicturesFillTheDeckWellAndFitInsideTheCueWell) {
    writeDeck("q3", "Q3 review", {SlideSpec{{"a"}}});
    writeCue("agenda");
    begin();
    HomeLibrary& home = library();
    ASSERT_TRUE(firstPictures(home, std::chrono::seconds(20)));
    const QImage image = picture(home, "flat-pictures");
    DeckTile* deck = home.deckTile(0);
    CueTile* cue = home.cueTile(0);
    EXPECT_EQ(deck->picture()->width(), DeckTile::pictureWidth);
    auto at = [&](QWidget* tile, int x, int y) {
        const QPoint p = tile->mapTo(&home, QPoint(x, y));
        return Screenshot::at(image, p.x(), p.y());
    };
    // The well's width, without the padding on both sides. The wells are 16 to 9, so inner * 9 /
    // 32 is half their height: an inner width of 320 puts the centre at (160, 90).
    const int inner = deck->width() - 2 * LibraryTile::padding;
    // The deck's picture reaches the well's corners region; the cue's leaves the gradient round it.
    EXPECT_TRUE(near(at(deck, LibraryTile::padding + 6, LibraryTile::padding + 6), renderer->colour, 30));
    EXPECT_TRUE(near(at(deck, LibraryTile::padding + inner / 2, LibraryTile::padding + inner * 9 / 32),
                     renderer->colour, 6));
    // The cue's picture must not reach this near the corner, so the colour there has to differ
    // clearly, by 60 or more, while the centre below must match almost exactly.
    EXPECT_FALSE(near(at(cue, LibraryTile::padding + 6, LibraryTile::padding + 6), renderer->colour, 60));
    EXPECT_TRUE(near(at(cue, LibraryTile::padding + inner / 2, LibraryTile::padding + inner * 9 / 32),
                     renderer->colour, 6));
}

TEST_F(HomeLibraryTest, FiveHundredCuesAndFiftyDecksMakeOnlyTheTilesInViewUntilScrolledTo) {
    for (int d = 0; d < 50; ++d) {
        writeNumbered("deck" + std::to_string(d), "Deck " + std::to_string(d), 2);
    }
    for (int i = 0; i < 500; ++i) {
        // The zeros keep the order of the ids the same as that of the numbers; without them
        // "cue10" would come before "cue2", and the last tile would not be cue499.
        writeCue(fmt::format("cue{:03}", i));  // made at once: listed by id
    }
    begin();
    HomeLibrary& home = library(820, 600);
    EXPECT_EQ(home.decksTitle()->text(), "Decks \u00b7 50");
    EXPECT_EQ(home.cuesTitle()->text(), "Cues \u00b7 500");
    // Four columns need 4 * 190 + 3 * 12 + 8 = 804 px, so the grid fits them in a view 820 px
    // wide, and a fifth would need 1006.
    EXPECT_EQ(home.deckGrid()->geometryFor(home.deckGrid()->width()).columns, 4);
    EXPECT_GT(home.deckGrid()->madeCount(), 0u);
    EXPECT_LT(home.deckGrid()->madeCount(), 50u);
    EXPECT_EQ(home.cueGrid()->madeCount(), 0u) << "the cues are far below";
    // Asking for a tile that has not been made gives null and does not make it, so the checks
    // themselves leave the count alone.
    EXPECT_EQ(home.cueTile(499), nullptr);
    QScrollBar* bar = area().verticalScrollBar();
    bar->setValue(bar->maximum());
    platform::testing::settle();
    ASSERT_NE(home.cueTile(499), nullptr);
    EXPECT_EQ(home.cueTile(499)->cue().id, "cue499") << "oldest first, the newest last";
    EXPECT_LT(home.cueGrid()->madeCount(), 500u);
    // With four columns, 495 and 499 both have remainder 3, so they share a column one row apart.
    // The later tile must start no higher than the earlier one ends.
    EXPECT_GE(home.cueTile(499)->geometry().top(), home.cueTile(495)->geometry().bottom());
    picture(*host, "scrolled");

    // Back and forth through more tiles than the cache keeps pictures: once every tile has
    // been in view, pictures arriving ask only the tiles in view again, so rendering ends.
    for (int pass = 0; pass < 3; ++pass) {
        for (int step = 0; step <= bar->maximum(); step += area().viewport()->height()) {
            bar->setValue(pass % 2 ? bar->maximum() - step : step);
            platform::testing::settle();
        }
    }
    // Makes sure the cache has had to drop pictures. If all of them fitted, the steady count
    // checked next would prove nothing about tiles asking again for what was dropped.
    EXPECT_GT(static_cast<std::size_t>(renderer->asked), cache->images().size())
        << "more pictures were drawn than the cache keeps";
    // The count must stand still over five more rounds of the event loop. Tiles out of view that
    // asked again for dropped pictures would push out others in turn, and the rendering would
    // never end.
    const int asked = renderer->asked;
    for (int i = 0; i < 5; ++i) {
        platform::testing::settle();
    }
    EXPECT_EQ(renderer->asked, asked) << "no render asks for another";
    EXPECT_FALSE(cache->running());
}

TEST_F(HomeLibraryTest, TheTilesShowTheCueRenderersPictures) {
    writeDeck("q3", "Q3 review", {SlideSpec{{"intro", "agenda"}}, SlideSpec{{"chart"}}});
    writeCue("logo", true);
    session::AgentSession& s = begin();
    // No flat cache is made for this view, so the pictures come from the session's own thumbnails,
    // the same ones whose end is awaited below. Real rendering is slow, hence the limits of two
    // minutes.
    HomeLibrary& home = library(820, 700, /*realPictures=*/true);
    ASSERT_TRUE(firstPictures(home, std::chrono::seconds(120)));
    EXPECT_EQ(home.deckTile(0)->picture()->size(), QSize(320, 180));
    EXPECT_LE(home.cueTile(0)->picture()->width(), CueTile::pictureWidth);
    picture(home, "tiles");
    // A look change asks again; meanwhile each tile keeps its old picture.
    s.published.themeCSS.set(".card{color:red}");
    EXPECT_TRUE(home.deckTile(0)->picture());
    EXPECT_TRUE(home.cueTile(0)->picture());
    // Lets the renders started by the new look finish before the test ends and the view is torn
    // down.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !s.thumbnails().running(); }, std::chrono::seconds(120)));
}

}  // namespace
}  // namespace dorediz::home
