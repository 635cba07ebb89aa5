// The filmstrip offscreen over a started session and its real workspace: the strip's groups,
// drops (refused and taken) as synthetic drop events and through a real drag, clicks, the
// context menu, the notes row's loads and commits, and screenshots for review.
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>

#include "dorediz/Library/tests/FilmstripTesting.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Views/tests/MenuTesting.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz::library::testing {
namespace {

using Via = session::AgentSession::Via;
using views::testing::action;
using views::testing::actionTexts;

void saveShot(QWidget& widget, const char* name) {
    const QImage shot = views::Screenshot::render(widget, 2, views::Theme::bar());
    EXPECT_FALSE(views::Screenshot::save(shot, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
}

TEST_F(FilmstripTest, TheStripShowsThePathThenTheBackupsAndTheBackupHintOnlyWithoutBackups) {
    Filmstrip& f = stripOn(std::nullopt);
    EXPECT_EQ(f.title()->text(), "Quarterly talk");
    EXPECT_EQ(f.sizeWords()->text(), "12 slides, 3 of them backups");
    EXPECT_EQ(f.closeButton()->accessibleName(), "Close Quarterly talk");
    EXPECT_EQ(f.path(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(f.backups(), (std::vector<std::int64_t>{9, 10, 11}));
    // Left to right: the path, its end, the backup line, the backups, their end.
    std::vector<QWidget*> inOrder;
    for (std::int64_t i = 0; i < 9; ++i) {
        inOrder.push_back(f.thumbnail(i));
    }
    inOrder.push_back(f.pathEnd());
    inOrder.push_back(f.backupLine());
    for (std::int64_t i = 9; i < 12; ++i) {
        inOrder.push_back(f.thumbnail(i));
    }
    inOrder.push_back(f.backupsEnd());
    EXPECT_EQ(f.thumbnail(0)->geometry().topLeft(), QPoint(16, 12));
    for (std::size_t k = 1; k < inOrder.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(inOrder[k]->geometry().left(), inOrder[k - 1]->geometry().right() + 1 + 12);
    }
    EXPECT_EQ(f.pathEnd()->size(), QSize(24, 81));
    EXPECT_EQ(f.thumbnail(0)->size(), QSize(144, 100));
    EXPECT_FALSE(f.backupLine()->showsHint()) << "the deck has backups";
    EXPECT_EQ(f.backupLine()->toolTip(), "Backups: the clicker skips them; click one to show it");
    EXPECT_FALSE(f.thumbnail(0)->face().picture) << "no picture before the render lands";
    saveShot(f, "filmstrip-pending");
    // The greys turn to ink under increased contrast, and back.
    const QColor muted = f.sizeWords()->palette().color(QPalette::WindowText);
    views::Accessibility::shared().setIncreaseContrast(true);
    EXPECT_EQ(f.sizeWords()->palette().color(QPalette::WindowText), views::Theme::ink());
    EXPECT_EQ(f.notesLabel()->palette().color(QPalette::WindowText), views::Theme::ink());
    views::Accessibility::shared().setIncreaseContrast(false);
    EXPECT_EQ(f.sizeWords()->palette().color(QPalette::WindowText), muted);
    EXPECT_NE(muted, views::Theme::ink());

    // All on the path: the hint shows; one backup takes it away.
    for (std::int64_t i : {9, 10, 11}) {
        session->setBackup(i, false);
    }
    EXPECT_TRUE(f.backups().empty());
    EXPECT_TRUE(f.backupLine()->showsHint());
    EXPECT_EQ(f.sizeWords()->text(), "12 slides");
    EXPECT_EQ(f.backupLine()->width(), 1 + 12 + 120);
    saveShot(f, "filmstrip-no-backups");
    session->setBackup(3, true);
    EXPECT_EQ(f.backups(), std::vector<std::int64_t>{3});
    EXPECT_FALSE(f.backupLine()->showsHint());
    EXPECT_GT(f.thumbnail(3)->geometry().left(), f.backupLine()->geometry().left());
}

TEST_F(FilmstripTest, DropsThatNameNoSlideOfThisDeckAreRefusedAndStoreNothing) {
    Filmstrip& f = stripOn(1);
    focusNotes(true);
    typeNotes(" typed");
    const std::vector<std::string> before = order();
    struct Case {
        const char* what;
        std::optional<QString> text;
    };
    const std::vector<Case> cases{
        {"no text", std::nullopt},
        {"empty", QString()},
        {"only the mark", QStringLiteral("#")},
        {"no number", QStringLiteral("talk#")},
        {"no mark", QStringLiteral("talk2")},
        {"negative", QStringLiteral("talk#-1")},
        {"plus sign", QStringLiteral("talk#+1")},
        {"past the end", QStringLiteral("talk#12")},
        {"past int64", QStringLiteral("talk#99999999999999999999")},
        {"another deck", QStringLiteral("other#2")},
        {"two marks", QStringLiteral("ta#lk#2")},
        {"mark at the end", QStringLiteral("talk#2#")},
        {"spaces", QStringLiteral(" talk#2")},
        {"a huge text", QStringLiteral("talk#") + QString(4'000'000, QLatin1Char('1'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (QWidget* target : std::vector<QWidget*>{f.thumbnail(0), f.pathEnd(), f.backupLine(), f.backupsEnd()}) {
            EXPECT_FALSE(dropOn(target, c.text));
        }
        EXPECT_EQ(order(), before);
        EXPECT_EQ(storedNotes(1), "Open with the numbers") << "a refused drop commits nothing";
        EXPECT_EQ(f.draft(), "Open with the numbers typed");
    }
    EXPECT_EQ(Filmstrip::droppedSlide(nullptr, f.deck()), std::nullopt);
}

TEST_F(FilmstripTest, WhereATakenDropPutsTheSlide) {
    struct Case {
        const char* what;
        QString text;
        std::function<QWidget*(Filmstrip&)> target;
        std::vector<int> expected;  // card numbers, negative for a backup
    };
    const std::vector<int> unchanged{1, 2, 3, 4, 5, 6, 7, 8, 9, -10, -11, -12};
    const std::vector<Case> cases{
        {"its own thumbnail", "talk#4", [](Filmstrip& f) { return f.thumbnail(4); }, unchanged},
        {"the last path slide on the path end", "talk#8", [](Filmstrip& f) { return f.pathEnd(); }, unchanged},
        {"the last backup on the backups end", "talk#11", [](Filmstrip& f) { return f.backupsEnd(); }, unchanged},
        {"a path slide on the backup line", "talk#2",
         [](Filmstrip& f) { return f.backupLine(); }, {1, 2, 4, 5, 6, 7, 8, 9, -3, -10, -11, -12}},
        {"a path slide on the backups end", "talk#2",
         [](Filmstrip& f) { return f.backupsEnd(); }, {1, 2, 4, 5, 6, 7, 8, 9, -10, -11, -12, -3}},
        {"a backup on the path end", "talk#10",
         [](Filmstrip& f) { return f.pathEnd(); }, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, -10, -12}},
        {"a path slide before another", "talk#6",
         [](Filmstrip& f) { return f.thumbnail(1); }, {1, 7, 2, 3, 4, 5, 6, 8, 9, -10, -11, -12}},
        {"a path slide before a backup", "talk#0",
         [](Filmstrip& f) { return f.thumbnail(10); }, {2, 3, 4, 5, 6, 7, 8, 9, -10, -1, -11, -12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshWorkspace();
        Filmstrip& f = stripOn(std::nullopt);
        EXPECT_TRUE(dropOn(c.target(f), c.text));
        std::vector<std::string> expected;
        for (int n : c.expected) {
            expected.push_back("talk-" + std::to_string(std::abs(n)) + (n < 0 ? "*" : ""));
        }
        EXPECT_EQ(order(), expected);
        // The strip follows the republished deck.
        EXPECT_EQ(f.deck(), *storedDeck("talk"));
        strip.reset();
    }
}

TEST_F(FilmstripTest, AThumbnailDragsItsTextAndThatTextDroppedOnTheBackupsEndMovesIt) {
    Filmstrip& f = stripOn(std::nullopt);
    FilmstripThumbnail* source = f.thumbnail(1);
    std::unique_ptr<QMimeData> data(source->dragData());
    EXPECT_EQ(data->text(), "talk#1");
    EXPECT_TRUE(data->hasText());
    EXPECT_TRUE(dropOn(f.backupsEnd(), data->text()));
    EXPECT_EQ(order(), (std::vector<std::string>{"talk-1", "talk-3", "talk-4", "talk-5", "talk-6", "talk-7", "talk-8",
                                                 "talk-9", "talk-10*", "talk-11*", "talk-12*", "talk-2*"}));
    EXPECT_EQ(session->slideOnCamera(), std::nullopt) << "a drop is no click";
    // A press that moves past the drag distance starts a drag (which the offscreen desktop ends
    // at once) and is no click when the button comes up.
    QTest::mousePress(f.thumbnail(2), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    QMouseEvent moved(QEvent::MouseMove, QPointF(90, 40), f.thumbnail(2)->mapToGlobal(QPointF(90, 40)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.thumbnail(2), &moved);
    QTest::mouseRelease(f.thumbnail(2), Qt::LeftButton, Qt::NoModifier, QPoint(90, 40));
    EXPECT_EQ(session->slideOnCamera(), std::nullopt);
    // A press and release in place is a click.
    QTest::mouseClick(f.thumbnail(0), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    EXPECT_EQ(session->slideOnCamera(), 0);
}

TEST_F(FilmstripTest, NotesTypedOnSlideTwoLandThereBeforeSlideFiveGoesOnCamera) {
    Filmstrip& f = stripOn(1);
    EXPECT_EQ(f.notesLabel()->text(), "Notes, slide 2");
    EXPECT_EQ(f.notesEditor()->toPlainText(), "Open with the numbers");
    EXPECT_EQ(f.notesEditor()->accessibleName(), "Notes for slide 2");
    focusNotes(true);
    f.notesEditor()->clear();
    typeNotes("Start with the chart");
    EXPECT_EQ(f.draft(), "Start with the chart");
    EXPECT_EQ(storedNotes(1), "Open with the numbers") << "not stored while typing";

    std::optional<std::string> notesWhenSlideMoved;
    model::Subscription watch = session->published.slide.subscribe([&](const auto& slide) {
        if (slide && slide->index == 4) {
            notesWhenSlideMoved = storedNotes(1);
        }
    });
    f.thumbnail(4)->click();
    EXPECT_EQ(notesWhenSlideMoved, "Start with the chart");
    EXPECT_EQ(session->slideOnCamera(), 4);
    EXPECT_EQ(f.draftSlide(), 4);
    EXPECT_EQ(f.notesLabel()->text(), "Notes, slide 5");
    EXPECT_EQ(f.notesEditor()->toPlainText(), "");
    EXPECT_EQ(f.loaded(), "");
    EXPECT_TRUE(f.thumbnail(1)->face().hasNotes);
    EXPECT_EQ(f.scrollTarget(), std::max(0, f.thumbnail(4)->geometry().center().x() -
                                                f.strip()->viewport()->width() / 2));
    EXPECT_EQ(f.strip()->horizontalScrollBar()->value(), f.scrollTarget());
}

// The strip scrolls its current slide to the centre as it opens, before the studio's layout
// has given it its width: the width it then gets counts, even while that scroll runs, so the
// first slide is never left cut at the leading edge.
TEST_F(FilmstripTest, AResizeWhileTheStripScrollsAimsAtTheNewWidth) {
    views::Accessibility::shared().setReduceMotion(false);
    writeTalk();
    session::AgentSession& s = openOn("talk", 6);
    strip = std::make_unique<Filmstrip>(s, s.thumbnails(), *s.openDeck());
    Filmstrip& f = *strip;
    strip->resize(400, 240);
    strip->show();
    strip->layout()->activate();
    const auto centred = [&f] {
        const int seen = f.strip()->viewport()->width();
        return std::clamp(f.thumbnail(6)->geometry().center().x() - seen / 2, 0, f.strip()->widget()->width() - seen);
    };
    ASSERT_GT(f.scrollTarget(), 0);
    for (const int width : {1100, 630, 900}) {
        SCOPED_TRACE(width);
        // Each resize lands while the scroll before it still runs.
        f.resize(width, 240);
        f.layout()->activate();
        EXPECT_EQ(f.scrollTarget(), centred());
    }
}

// As the studio has it: the strip is made and laid out while its page is hidden, and shown
// later; the strip's own width counts, not the size its hidden scroll view last had.
TEST_F(FilmstripTest, AStripLaidOutWhileHiddenShowsItsFirstSlideWholeWhenShown) {
    views::Accessibility::shared().setReduceMotion(true);
    writeTalk();
    session::AgentSession& s = openOn("talk", 0);
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* f = new Filmstrip(s, s.thumbnails(), *s.openDeck());
    column->addWidget(f);
    page.resize(630, 260);
    column->activate();
    page.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(f->width(), 630);
    EXPECT_EQ(f->scrollTarget(), 0);
    EXPECT_EQ(f->strip()->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(f->thumbnail(0)->mapTo(f, QPoint(0, 0)).x(), 16) << "the first slide starts at the strip's padding";
    views::Accessibility::shared().setReduceMotion(false);
}

// The studio's stage column in a 1280 × 800 window is about 630 wide: a long deck name and
// the hint give way (cut with "…"), and the close button stays whole inside the row.
TEST_F(FilmstripTest, AShortHeaderRowCutsItsTextsAndKeepsTheCloseButton) {
    ensureCue("talk-6-original");
    const std::string name = "Quarterly business review for the board and the whole company";
    writeDeck("talk", name, talkSlides());
    Filmstrip& f = stripOn(std::nullopt, false);
    struct Case {
        int width;
        bool cut;
    };
    for (const Case c : {Case{1100, false}, Case{630, true}, Case{420, true}}) {
        SCOPED_TRACE(c.width);
        f.resize(c.width, 240);
        f.layout()->activate();
        const QRect close = f.closeButton()->geometry();
        EXPECT_EQ(close.size(), QSize(24, 24));
        EXPECT_EQ(close.right() + 1 + 12, f.width()) << "the close button keeps its place at the trailing edge";
        EXPECT_LE(f.hint()->geometry().right(), close.left());
        EXPECT_EQ(f.sizeWords()->text().toStdString(), "12 slides, 3 of them backups");
        EXPECT_GE(f.sizeWords()->width(), f.sizeWords()->sizeHint().width());
        EXPECT_EQ(f.title()->fullText().toStdString(), name);
        EXPECT_EQ(f.title()->text().endsWith(QStringLiteral("\u2026")), c.cut);
        EXPECT_EQ(f.title()->text() == f.title()->fullText(), !c.cut);
        EXPECT_LE(f.title()->fontMetrics().horizontalAdvance(f.title()->text()), f.title()->width());
        if (c.width == 630) {
            saveShot(f, "filmstrip-long-name");
        }
    }
    EXPECT_EQ(f.closeButton()->accessibleName().toStdString(), "Close " + name);
}

TEST_F(FilmstripTest, TypingWhileTheSessionRepublishesTheDeckKeepsTheTextAndStoresItWhenFocusGoes) {
    Filmstrip& f = stripOn(2);
    focusNotes(true);
    typeNotes("Mention the pilot");
    // Another change to the same deck, as the agent would make it.
    session->setLayout(std::int64_t{7}, agent::Deck::Layout::strip);
    session->setNotes(6, "Someone else's words", "talk");
    EXPECT_TRUE(f.deck().slides[7].layout == agent::Deck::Layout::strip) << "the deck was republished";
    EXPECT_EQ(f.notesEditor()->toPlainText(), "Mention the pilot");
    EXPECT_EQ(f.draft(), "Mention the pilot");
    EXPECT_EQ(storedNotes(2), "");
    focusNotes(false);
    EXPECT_EQ(storedNotes(2), "Mention the pilot");
    EXPECT_EQ(storedNotes(6), "Someone else's words");
    EXPECT_EQ(f.loaded(), "Mention the pilot");
    // Unfocused, an outside change to the slide's notes shows at once.
    session->setNotes(2, "Rewritten", "talk");
    EXPECT_EQ(f.notesEditor()->toPlainText(), "Rewritten");
}

TEST_F(FilmstripTest, ClickingTheSlideOnCameraTakesItOffAndItStaysCurrent) {
    Filmstrip& f = stripOn(3);
    EXPECT_TRUE(f.thumbnail(3)->face().onCamera);
    EXPECT_EQ(f.thumbnail(3)->toolTip(), "On camera. Click to take it off");
    EXPECT_EQ(f.thumbnail(3)->accessibleLabel(), "Slide 4, camera in the strip, on camera");
    saveShot(f, "filmstrip-on-camera");
    f.thumbnail(3)->click();
    EXPECT_EQ(session->slideOnCamera(), std::nullopt);
    EXPECT_EQ(f.currentSlide(), 3);
    const ThumbnailFace& face = f.thumbnail(3)->face();
    EXPECT_TRUE(face.current);
    EXPECT_FALSE(face.onCamera);
    EXPECT_EQ(f.thumbnail(3)->toolTip(), "Put this slide on camera");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(f.thumbnail(3));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_TRUE(a->state().selected);
    EXPECT_EQ(a->text(QAccessible::Name), "Slide 4, camera in the strip");
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(f.thumbnail(2))->state().selected);
    // The 36 % border of the current slide, brighter than the 7 % of the others.
    const QImage shot = views::Screenshot::render(f, 1, views::Theme::bar());
    const QPoint current = f.thumbnail(3)->mapTo(&f, QPoint(70, 0));
    const QPoint other = f.thumbnail(2)->mapTo(&f, QPoint(70, 0));
    EXPECT_GT(views::Screenshot::at(shot, current.x(), current.y() + 0.5).lightness(),
              views::Screenshot::at(shot, other.x(), other.y() + 0.5).lightness() + 40);
    saveShot(f, "filmstrip-current-off-camera");
    // The accessibility default action is the click.
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(session->slideOnCamera(), 3);
}

TEST_F(FilmstripTest, AccessibleLabelsSayWhatEachSlideIs) {
    Filmstrip& f = stripOn(10);
    struct Case {
        std::int64_t slide;
        const char* label;
    };
    for (const Case& c : std::vector<Case>{{0, "Slide 1"},
                                           {3, "Slide 4, camera in the strip"},
                                           {9, "Slide 10, a backup"},
                                           {10, "Slide 11, a backup, on camera"}}) {
        SCOPED_TRACE(c.slide);
        EXPECT_EQ(f.thumbnail(c.slide)->accessibleName(), c.label);
    }
    EXPECT_EQ(f.thumbnail(5)->face().showing, agent::DeckEdit::Showing::cues);
}

TEST_F(FilmstripTest, WithNoCurrentSlideTheNotesRowShowsTheHintAndNoEditor) {
    Filmstrip& f = stripOn(std::nullopt);
    f.show();
    EXPECT_EQ(f.notesLabel()->text(), "Notes");
    EXPECT_TRUE(f.notesHint()->isVisible());
    EXPECT_EQ(f.notesHint()->text(), "Click a slide to show it and write its notes. Only you see them.");
    EXPECT_FALSE(f.notesEditor()->isVisible());
    EXPECT_EQ(f.draftSlide(), std::nullopt);
    // A current slide outside the deck counts as none.
    session->published.lastShownSlide.set(40);
    EXPECT_EQ(f.draftSlide(), std::nullopt);
    EXPECT_EQ(f.notesLabel()->text(), "Notes");
    for (std::int64_t i = 0; i < 12; ++i) {
        EXPECT_FALSE(f.thumbnail(i)->face().current);
    }
    session->published.lastShownSlide.set(1);
    EXPECT_EQ(f.notesLabel()->text(), "Notes, slide 2");
    EXPECT_TRUE(f.notesEditor()->isVisible());
    EXPECT_FALSE(f.notesHint()->isVisible());
}

TEST_F(FilmstripTest, ClosingTheDeckWithUnsavedNotesStoresThemOnThatDeck) {
    Filmstrip& f = stripOn(2);
    focusNotes(true);
    typeNotes("Thank the team");
    f.closeButton()->click();
    EXPECT_EQ(session->openDeckID(), std::nullopt);
    EXPECT_EQ(session->slideOnCamera(), std::nullopt);
    EXPECT_EQ(storedNotes(2), "Thank the team");
    strip.reset();

    // Typed again, with another deck opened before the filmstrip goes: still this deck's.
    freshWorkspace();
    writeTalk();
    writeNumbered("other", "Other", 4);
    Filmstrip& g = stripOn(2, /*writeDeckFirst=*/false);
    focusNotes(true);
    typeNotes("Keep it short");
    EXPECT_EQ(storedNotes(2), "");
    session->openDeckID.set(std::string("other"));
    EXPECT_EQ(g.draftSlide(), std::nullopt);
    strip.reset();
    EXPECT_EQ(storedNotes(2), "Keep it short");
    EXPECT_EQ(storedNotes(2, "other"), "");

    // Typed and the filmstrip taken off the screen with the deck still open.
    Filmstrip& h = stripOn(4, /*writeDeckFirst=*/false);
    focusNotes(true);
    typeNotes("Pause here");
    EXPECT_EQ(h.draft(), "Pause here");
    strip.reset();
    EXPECT_EQ(storedNotes(4), "Pause here");
}

TEST_F(FilmstripTest, TheMenuEditsOneSlideAndActsOnTheDeckAsItIsWhenChosen) {
    Filmstrip& f = stripOn(std::nullopt);
    std::unique_ptr<QMenu> path = f.menu(1);
    EXPECT_EQ(actionTexts(*path), (std::vector<std::string>{"Duplicate", "Make a Backup", "Camera Strip", "--", "Delete"}));
    EXPECT_FALSE(action(*path, "Camera Strip")->isChecked());
    EXPECT_TRUE(action(*path, "Delete")->property("destructive").toBool());
    std::unique_ptr<QMenu> backup = f.menu(9);
    EXPECT_EQ(actionTexts(*backup)[1], "Put on the Path");
    std::unique_ptr<QMenu> withOriginal = f.menu(5);
    EXPECT_EQ(actionTexts(*withOriginal),
              (std::vector<std::string>{"Duplicate", "Make a Backup", "Camera Strip", "--", "Show", "Cues", "Original",
                                        "Nothing", "--", "Delete"}));
    EXPECT_TRUE(action(*withOriginal, "Cues")->isChecked());

    action(*withOriginal, "Original")->trigger();
    EXPECT_EQ(agent::DeckEdit::showing(storedDeck("talk")->slides[5]), agent::DeckEdit::Showing::original);
    EXPECT_EQ(f.thumbnail(5)->face().showing, agent::DeckEdit::Showing::original);

    // Each item stores typed notes first.
    session->goToSlide(1, Via::click);
    focusNotes(true);
    typeNotes("!");
    action(*f.menu(3), "Camera Strip")->trigger();
    EXPECT_EQ(storedNotes(1), "Open with the numbers!");
    EXPECT_EQ(storedDeck("talk")->slides[3].layout, agent::Deck::Layout::camera);
    action(*f.menu(1), "Make a Backup")->trigger();
    EXPECT_TRUE(storedDeck("talk")->slides[1].hidden);
    EXPECT_EQ(f.backups(), (std::vector<std::int64_t>{1, 9, 10, 11}));
    action(*f.menu(0), "Duplicate")->trigger();
    EXPECT_EQ(storedDeck("talk")->slides.size(), 13u);

    // A menu left open while the deck loses slides: its item names an index no longer there.
    std::unique_ptr<QMenu> last = f.menu(12);
    for (int i = 0; i < 3; ++i) {
        action(*f.menu(0), "Delete")->trigger();
    }
    ASSERT_EQ(storedDeck("talk")->slides.size(), 10u);
    const std::vector<std::string> before = order();
    action(*last, "Delete")->trigger();
    action(*last, "Duplicate")->trigger();
    EXPECT_EQ(order(), before);
    EXPECT_EQ(f.menu(40)->actions().size(), 0) << "no menu for a slide the deck lacks";
}

TEST_F(FilmstripTest, BigEmptyAndAllBackupDecksAndHugeNotesAreDrawnWithoutHarm) {
    struct Case {
        const char* what;
        std::vector<SlideSpec> slides;
        std::size_t path;
    };
    std::vector<SlideSpec> big;
    for (int i = 0; i < 150; ++i) {
        big.push_back({{"big-" + std::to_string(i % 20)}});
    }
    std::vector<SlideSpec> hidden{session::testing::backup({"h-1"}), session::testing::backup({"h-2"})};
    const std::vector<Case> cases{{"150 slides", big, 150}, {"no slides", {}, 0}, {"every slide a backup", hidden, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshWorkspace();
        writeDeck("talk", "Edge", c.slides);
        Filmstrip& f = stripOn(std::nullopt, /*writeDeckFirst=*/false);
        EXPECT_EQ(f.path().size(), c.path);
        EXPECT_EQ(f.thumbnail(static_cast<std::int64_t>(c.slides.size())), nullptr);
        EXPECT_EQ(f.backupLine()->showsHint(), f.backups().empty());
        if (c.slides.empty()) {
            EXPECT_FALSE(dropOn(f.pathEnd(), QStringLiteral("talk#0")));
        }
        strip.reset();
    }
    // 100 KB typed into the notes: kept in the editor; the session decides what it stores.
    freshWorkspace();
    Filmstrip& f = stripOn(0);
    focusNotes(true);
    const QString huge(100 * 1024, QLatin1Char('n'));
    f.notesEditor()->setPlainText(huge);
    EXPECT_EQ(f.draft().size(), 100u * 1024);
    focusNotes(false);
    EXPECT_NE(storedNotes(0), f.draft()) << "the workspace keeps notes short";
    EXPECT_TRUE(session->published.lastError());
    EXPECT_EQ(f.notesEditor()->toPlainText(), huge) << "the typed text stays in front of the user";
}

TEST_F(FilmstripTest, TheTwelveSlideDeckIsDrawnWithItsPicturesOnceTheyRender) {
    Filmstrip& f = stripOn(4);
    f.show();
    session::SlideThumbnails& cache = session->thumbnails();
    ASSERT_TRUE(platform::testing::spinUntil(
        [&] {
            for (std::int64_t i = 0; i < 12; ++i) {
                if (!f.thumbnail(i)->face().picture) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(120)));
    // At the size the thumbnail paints it in device pixels, no larger.
    const int width = int(std::ceil(FilmstripThumbnail::boxWidth * f.devicePixelRatioF()));
    EXPECT_EQ(f.thumbnail(0)->face().picture->size(), QSize(width, width * 9 / 16));
    saveShot(f, "filmstrip-pictures");
    // A look change asks again; meanwhile each place keeps its old picture.
    session->published.themeCSS.set(".card{color:red}");
    EXPECT_TRUE(f.thumbnail(0)->face().picture);
    EXPECT_FALSE(cache.queue().empty());
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !cache.running(); }, std::chrono::seconds(120)));
}

}  // namespace
}  // namespace dorediz::library::testing
