// The deck controls over the application model and a started session on a real workspace,
// with the real widget panel and hot keys on a private Xvfb display: the derived texts, the
// buttons and the slides menu stepping real slides, the clicker hint as the keyboard, the
// composer and another X client's grab change it, and screenshots for review.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Surfaces/FloatingWidgetPanel.h"
#include "dorediz/Surfaces/NoMoveFramesKey.h"
#include "dorediz/Surfaces/X11HotKeys.h"
#include "dorediz/Surfaces/tests/FixedSizeView.h"
#include "dorediz/Surfaces/tests/X11TestClient.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Views/tests/MenuTesting.h"
#include "dorediz/Widget/DeckControls.h"
#include "dorediz/Widget/tests/WidgetSession.h"

namespace dorediz::widget {
namespace {

namespace fs = std::filesystem;
using Via = session::AgentSession::Via;
using Hint = DeckControls::Hint;
using views::testing::actionTexts;

template <typename Condition>
bool pumpUntil(Condition condition) {
    return platform::testing::eventually([&] {
        model::testing::drainEvents();
        return condition();
    });
}

class DeckControlsTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        views::Fonts::registerAppFonts();
        x11 = QGuiApplication::platformName() == "xcb";
        fs::create_directories(root / "page");
        writeWorkspace();
        panel = std::make_unique<surfaces::FloatingWidgetPanel>(*defaults, surfaces::testing::FixedSizeView::make, [] {
            return std::vector<surfaces::FloatingPanelController::DeviceScreen>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
        });
        auto made = testing::makeSession(root, clock);
        agent = made.get();
        model::AppModel::Environment env = environment();
        env.widgetPanel = panel.get();
        env.services.agent = std::move(made);
        if (x11) {
            env.services.hotKeys = std::make_unique<surfaces::X11HotKeys>();
        }
        make(std::move(env));
        agent->start();
        open("talk");
    }
    void TearDown() override {
        controls.reset();
        ModelFixture::TearDown();
        panel.reset();
    }

    // "talk": twelve slides, the last three backups; slide 2 has notes, slide 3 names a cue
    // without a record, slide 7 has notes of blanks only, slide 9 names no cue. "empty" has none.
    void writeWorkspace() {
        const agent::Workspace w(root / "workspace", clock);
        w.prepare();
        agent::Deck talk;
        talk.id = "talk";
        talk.name = "Quarterly talk";
        for (int i = 1; i <= 12; ++i) {
            const std::string id = "talk-" + std::to_string(i);
            w.writeCue(agent::CueRecord(id, "Card " + std::to_string(i), "", 64, 144, false, std::nullopt,
                                        std::nullopt, {}, {}),
                       "<div class=\"card\"><h1>" + id + "</h1></div>", std::nullopt);
            agent::Deck::Slide slide;
            if (i != 9) {
                slide.cues.push_back({id, {}});
            }
            slide.hidden = i > 9;
            talk.slides.push_back(slide);
        }
        talk.slides[1].notes = "  Open with the numbers\n\n";
        talk.slides[2].cues.push_back({"ghost", {}});
        talk.slides[6].notes = "   \n \n  ";
        w.writeDeck(talk);
        agent::Deck empty;
        empty.id = "empty";
        empty.name = "Empty";
        clock.advance(std::chrono::seconds(1));
        w.writeDeck(empty);
    }

    DeckControls& open(const std::string& deck) {
        controls.reset();
        agent->openDeckID.set(deck);
        model->openDeckChanged(deck);
        controls = std::make_unique<DeckControls>(*model, *agent, *agent->openDeck(), /*composerFocused=*/false);
        controls->resize(260, controls->sizeHint().height());
        return *controls;
    }
    void showWidget() {
        model->showWidget(/*folded=*/false, /*automatic=*/false, model::WidgetOpenSource::button);
        ASSERT_TRUE(pumpUntil([&] { return panel->hasPanel() && panel->controller().panel()->isVisible(); }));
    }
    void shoot(const char* name) {
        views::Screenshot::fit(*controls, 260);
        const QImage shot = views::Screenshot::render(*controls, 2, views::Theme::raised());
        EXPECT_FALSE(views::Screenshot::save(shot, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
    }

    bool x11 = false;
    std::unique_ptr<surfaces::FloatingWidgetPanel> panel;
    session::AgentSession* agent = nullptr;
    std::unique_ptr<DeckControls> controls;
};

TEST_F(DeckControlsTest, WhatTheControlsSayFollowsTheSlideOnCameraAndTheLastShown) {
    struct Case {
        const char* what;
        std::optional<std::int64_t> shown;  // on camera, or taken off again when `off`
        bool off;
        QString position;
        QString accessible;
        bool previous;
        bool next;
        QString upNext;
        QString notes;
    };
    const QString none = QStringLiteral("\u2013 / 12");
    const std::vector<Case> cases{
        {"nothing shown yet", std::nullopt, false, none, "No slide on camera", true, true, "1, Card 1", ""},
        {"the first slide", 0, false, "1 / 12", "Slide 1 of 12 on camera", false, true, "2, Card 2", ""},
        {"a slide with notes", 1, false, "2 / 12", "Slide 2 of 12 on camera", true, true, "3, Card 3, ghost",
         "Open with the numbers"},
        {"notes of blanks only", 6, false, "7 / 12", "Slide 7 of 12 on camera", true, true, "8, Card 8", ""},
        {"before the empty slide", 7, false, "8 / 12", "Slide 8 of 12 on camera", true, true, "9, Empty slide", ""},
        {"the last path slide", 8, false, "9 / 12", "Slide 9 of 12 on camera", true, false, "end of the deck", ""},
        {"a backup", 10, false, "11 / 12", "Slide 11 of 12 on camera, a backup", true, false, "end of the deck", ""},
        {"taken off after slide 2", 1, true, none, "No slide on camera", true, true, "3, Card 3, ghost",
         "Open with the numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        agent->takeSlideOff();
        agent->published.lastShownSlide.set(std::nullopt);
        if (c.shown) {
            agent->goToSlide(*c.shown, Via::click);
        }
        if (c.off) {
            agent->takeSlideOff();
        }
        DeckControls& d = *controls;
        EXPECT_EQ(d.position(), c.position);
        EXPECT_EQ(d.positionLabel()->text(), c.position);
        EXPECT_EQ(d.accessiblePosition(), c.accessible);
        EXPECT_EQ(d.positionLabel()->accessibleName(), c.accessible);
        EXPECT_EQ(d.previousButton()->isEnabled(), c.previous);
        EXPECT_EQ(d.nextButton()->isEnabled(), c.next);
        EXPECT_EQ(d.upNextText(), c.upNext);
        EXPECT_EQ(d.upNextLabel()->text(), c.upNext);
        EXPECT_EQ(d.notesText(), c.notes);
        EXPECT_EQ(d.notesBox()->isVisibleTo(&d), !c.notes.isEmpty()) << "no box for no notes";
    }
    agent->goToSlide(1, Via::click);
    shoot("deck-controls-notes");
    views::Accessibility::shared().setIncreaseContrast(true);
    EXPECT_EQ(controls->upNextLabel()->palette().color(QPalette::WindowText), views::Theme::ink());
    EXPECT_EQ(controls->positionLabel()->palette().color(QPalette::WindowText), views::Theme::ink());
    views::Accessibility::shared().setIncreaseContrast(false);
    EXPECT_NE(controls->upNextLabel()->palette().color(QPalette::WindowText), views::Theme::ink());
    // A current slide outside the deck gives no notes and no backup words.
    agent->published.lastShownSlide.set(40);
    agent->takeSlideOff();
    EXPECT_EQ(controls->notesText(), "");
}

TEST_F(DeckControlsTest, LabelsNameTheCuesInTheSlidesOrder) {
    const agent::Deck& deck = controls->deck();
    const std::vector<agent::CueRecord>& cues = agent->published.cues();
    struct Case {
        std::int64_t slide;
        const char* label;
    };
    for (const Case& c : std::vector<Case>{{0, "Card 1"}, {2, "Card 3, ghost"}, {8, "Empty slide"}, {99, "Empty slide"}}) {
        SCOPED_TRACE(c.slide);
        EXPECT_EQ(DeckControls::label(deck, c.slide, cues), c.label);
    }
    EXPECT_EQ(DeckControls::label(deck, 0, {}), "talk-1") << "an id without a record stands for itself";
}

TEST_F(DeckControlsTest, TheButtonsStepThePathAndSkipTheBackups) {
    DeckControls& d = *controls;
    EXPECT_EQ(d.previousButton()->toolTip(), "Previous slide (← or Page Up)");
    EXPECT_EQ(d.previousButton()->accessibleName(), "Previous slide (← or Page Up)");
    EXPECT_EQ(d.nextButton()->toolTip(), "Next slide (→ or Page Down)");
    EXPECT_EQ(d.slidesButton()->toolTip(), "Put any slide on camera");
    // Nothing shown yet: both show the first slide of the path.
    d.previousButton()->click();
    EXPECT_EQ(agent->slideOnCamera(), 0);
    agent->takeSlideOff();
    agent->published.lastShownSlide.set(std::nullopt);
    d.nextButton()->click();
    EXPECT_EQ(agent->slideOnCamera(), 0);
    d.nextButton()->click();
    EXPECT_EQ(agent->slideOnCamera(), 1);
    // From a backup to the nearest path slide before it.
    agent->goToSlide(10, Via::click);
    d.previousButton()->click();
    EXPECT_EQ(agent->slideOnCamera(), 8);
    EXPECT_FALSE(d.nextButton()->isEnabled());
    agent->goToSlide(9, Via::click);
    EXPECT_EQ(d.upNextText(), "end of the deck");
}

TEST_F(DeckControlsTest, ADeckWithoutSlidesHasNothingToStepTo) {
    DeckControls& d = open("empty");
    EXPECT_EQ(d.position(), QStringLiteral("\u2013 / 0"));
    EXPECT_EQ(d.accessiblePosition(), "No slide on camera");
    EXPECT_FALSE(d.nextButton()->isEnabled());
    EXPECT_TRUE(d.previousButton()->isEnabled());
    EXPECT_EQ(d.upNextText(), "end of the deck");
    EXPECT_EQ(d.notesText(), "");
    d.previousButton()->click();
    EXPECT_EQ(agent->slideOnCamera(), std::nullopt);
    EXPECT_TRUE(d.slidesMenu()->actions().isEmpty());
    shoot("deck-controls-empty");
}

TEST_F(DeckControlsTest, TheSlidesMenuListsThePathThenTheBackupsAndItsCheckedItemTakesTheSlideOff) {
    agent->goToSlide(1, Via::click);
    QMenu* menu = controls->slidesMenu();
    EXPECT_EQ(actionTexts(*menu),
              (std::vector<std::string>{"1  Card 1", "2  Card 2", "3  Card 3, ghost", "4  Card 4", "5  Card 5", "6  Card 6",
                                        "7  Card 7", "8  Card 8", "9  Empty slide", "--", "Backups", "10  Card 10",
                                        "11  Card 11", "12  Card 12"}));
    EXPECT_TRUE(menu->actions()[1]->isChecked());
    EXPECT_FALSE(menu->actions()[1]->icon().isNull()) << "the checkmark";
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    menu->actions()[1]->trigger();
    EXPECT_EQ(agent->slideOnCamera(), std::nullopt);
    EXPECT_EQ(agent->published.lastShownSlide(), 1);
    controls->slidesMenu()->actions()[12]->trigger();
    EXPECT_EQ(agent->slideOnCamera(), 10) << "a backup goes on camera when picked";
    // The menu of a deck that lost slides since: the session ignores the stale index.
    QMenu* stale = controls->slidesMenu();
    QAction* last = stale->actions().back();
    agent->deleteSlide(11);
    agent->deleteSlide(10);
    last->trigger();
    EXPECT_EQ(agent->openDeck()->slides.size(), 10u);
}

TEST_F(DeckControlsTest, TheControlsAreMarkedSoADragOnThemLeavesThePanel) {
    EXPECT_TRUE(surfaces::isMarkedNoMove(controls.get()));
}

TEST_F(DeckControlsTest, TheHintFollowsTheKeyboardAndTheComposerAndAClickGivesThePanelTheKeyboard) {
    if (!x11 || QStandardPaths::findExecutable("xdotool").isEmpty()) {
        GTEST_SKIP() << "needs an X display";
    }
    showWidget();
    model->setWindowVisible(true);
    model->openDeckChanged(std::string("talk"));
    EXPECT_EQ(model->clickerKeysHeld(), true);
    DeckControls& d = *controls;
    d.show();
    EXPECT_EQ(d.hint(), Hint::clickerWaiting);
    EXPECT_TRUE(d.hintButton()->isVisibleTo(&d));
    EXPECT_FALSE(d.hintOnRow()->isVisibleTo(&d));
    EXPECT_EQ(d.hintButtonLabel()->text(),
              "Clicker sends → ←? Click here first. Page Up and Page Down work anywhere.");
    EXPECT_EQ(d.hintButton()->toolTip(),
              "The clicker's → and ← reach dorediz while the widget has the keyboard, as they reach a slideshow in front");
    shoot("deck-controls-waiting");

    d.setComposerFocused(true);
    QTest::mouseClick(d.hintButton(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    ASSERT_TRUE(pumpUntil([&] { return model->widgetHasKeyboard(); }));
    EXPECT_EQ(d.hint(), Hint::clickerWaiting) << "the composer still holds the focus";
    d.setComposerFocused(false);
    EXPECT_EQ(d.hint(), Hint::clickerOn);
    EXPECT_TRUE(d.hintOnRow()->isVisibleTo(&d));
    EXPECT_FALSE(d.hintButton()->isVisibleTo(&d));
    EXPECT_EQ(d.hintOnRow()->accessibleName(), "Clicker on: → ← Home End move the slides.");
    agent->goToSlide(1, Via::click);
    shoot("deck-controls-clicker-on");
}

TEST_F(DeckControlsTest, WithPageUpHeldByAnotherClientTheHintSaysSo) {
    if (!x11) {
        GTEST_SKIP() << "needs an X display";
    }
    surfaces::RivalClient rival;
    ASSERT_EQ(rival.grab(surfaces::keycodeOf(Qt::Key_PageUp), 0), 0);
    model->setWindowVisible(true);
    model->openDeckChanged(std::string("talk"));
    EXPECT_EQ(model->clickerKeysHeld(), false);
    DeckControls& d = *controls;
    EXPECT_EQ(d.hint(), Hint::clickerBlocked);
    EXPECT_EQ(d.hintButtonLabel()->text(), "Another app holds Page Up and Page Down. Click here for the clicker.");
    EXPECT_TRUE(d.hintButton()->isVisibleTo(&d));
    shoot("deck-controls-blocked");
}

}  // namespace
}  // namespace dorediz::widget
