// The stage toolbar's items and More menu, its button style, the ask popover and the
// selected-cue strip, as real widgets over a real selection and session.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "dorediz/Stage/Views/AskPopover.h"
#include "dorediz/Stage/Views/SelectedCueView.h"
#include "dorediz/Stage/Views/tests/StageOverlayTesting.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Views/tests/MenuTesting.h"

namespace dorediz::stage {
namespace {

using testing::OverlayTest;
using views::testing::action;
using views::testing::actionTexts;

class Toolbar : public OverlayTest {
  protected:
    // A deck that keeps `cards` on camera on its every slide.
    void deck(const std::string& id, const std::string& name, std::vector<std::string> cards) {
        agent::Deck d = newDeck(id, name, std::move(cards));
        d.slides.emplace_back();
        workspace().writeDeck(d);
    }
    StageToolbar& bar() { return *overlay->toolbar(); }
    std::vector<std::string> menuTexts() { return actionTexts(*bar().moreMenu()); }
    bool enabled(const char* title) {
        const std::unique_ptr<QMenu> menu = bar().moreMenu();
        const QAction* a = action(*menu, title);
        EXPECT_NE(a, nullptr) << title;
        return a && a->isEnabled();
    }
};

TEST_F(Toolbar, TheMoreMenuListsTheCardsActionsAndHoldsOnlyTheSizeOnesWhileASlideIsUp) {
    card("agenda", 240, 180, 480, 300);
    openStage();
    select("agenda");
    EXPECT_TRUE(bar().askButton()->isEnabled());
    EXPECT_FALSE(bar().undoButton()->isVisibleTo(&bar())) << "nothing to undo yet";
    EXPECT_EQ(bar().moreButton()->accessibleName(), "More");
    EXPECT_EQ(bar().moreButton()->toolTip(), "More");
    EXPECT_EQ(menuTexts(), (std::vector<std::string>{"Bigger", "Smaller", "More compact", "--", "Duplicate", "Hide",
                                                     "--", "Delete"}));
    const std::unique_ptr<QMenu> menu = bar().moreMenu();
    EXPECT_EQ(action(*menu, "Bigger")->shortcut(), QKeySequence("Ctrl++"));
    EXPECT_EQ(action(*menu, "Smaller")->shortcut(), QKeySequence("Ctrl+-"));
    shot("stage-toolbar");

    agent::SlideOnCamera slide;
    slide.deck = "q3";
    session->published.slide.set(slide);
    EXPECT_EQ(menuTexts(), (std::vector<std::string>{"Bigger", "Smaller", "More compact"}));
    session->published.slide.set(std::nullopt);

    action(*menu, "Bigger")->trigger();
    EXPECT_GT(recordScale("agenda"), 1);
    ASSERT_TRUE(stage->showsUndo());
    EXPECT_TRUE(bar().divider()->isVisibleTo(&bar()));
    EXPECT_TRUE(bar().undoButton()->isVisibleTo(&bar()));
    EXPECT_EQ(bar().undoButton()->toolTip(), "Undo the last change");
    shot("stage-toolbar-undo");
    bar().undoButton()->click();
    EXPECT_DOUBLE_EQ(recordScale("agenda"), 1);
}

TEST_F(Toolbar, AWorkingCardHasAskAndMoreCompactOffButBiggerOnWhileAStepExists) {
    card("agenda", 240, 180, 480, 300);
    card("full", 0, 0, 1920, 1080);
    openStage();
    struct Case {
        const char* id;
        bool working;
        bool ask, bigger, compact;
    };
    const Case cases[] = {
        {"agenda", false, true, true, true},
        {"agenda", true, false, true, false},
        {"full", false, true, false, true},  // at its maximum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.working ? " working" : ""));
        agent->selectCue(std::string(c.id));
        working(c.working ? std::set<std::string>{c.id} : std::set<std::string>{});
        EXPECT_EQ(bar().askButton()->isEnabled(), c.ask);
        EXPECT_EQ(enabled("Bigger"), c.bigger);
        EXPECT_EQ(enabled("More compact"), c.compact);
    }
    working({});
    agent->selectCue(std::string("full"));
    const double before = recordScale("full");
    stage->bigger();
    EXPECT_DOUBLE_EQ(recordScale("full"), before) << "no step at the maximum";
}

TEST_F(Toolbar, DeleteOfACardOnDecksIsOffWithTheDecksNamedBelowIt) {
    card("agenda", 240, 180, 480, 300);
    card("logo", 1500, 100, 200, 200);
    card("solo", 1200, 700, 200, 200);
    deck("pitch", "Pitch", {"agenda"});
    deck("demo", "Demo", {"agenda", "logo"});
    // Eleven decks of long names: over 2 KB of names below Delete.
    std::string held = "On Demo";
    for (int i = 0; i < 11; ++i) {
        const std::string name = std::string(190, 'n') + std::to_string(i);
        deck("long" + std::to_string(i), name, {"logo"});
        held += (i == 10 ? " and " : ", ") + name;
    }
    ASSERT_GT(held.size(), 2048u);
    openStage();
    struct Case {
        const char* id;
        std::optional<std::string> held;
    };
    const Case cases[] = {
        {"agenda", "On Pitch and Demo"},
        {"logo", held},  // shown whole
        {"solo", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        agent->selectCue(std::string(c.id));
        const std::vector<std::string> texts = menuTexts();
        EXPECT_EQ(enabled("Delete"), !c.held);
        ASSERT_EQ(texts.back() == "Delete", !c.held);
        if (c.held) {
            EXPECT_EQ(texts.back(), *c.held);
            const std::unique_ptr<QMenu> menu = bar().moreMenu();
            EXPECT_FALSE(menu->actions().back()->isEnabled());
        }
    }
}

TEST_F(Toolbar, TheButtonStyleFillsByPressAndHoverAndDimsWhenOff) {
    StageToolbarButton button("Ask", "sparkles", "Ask dorediz to change it");
    button.resize(button.sizeHint());
    EXPECT_EQ(button.sizeHint().height(), 28);
    EXPECT_EQ(button.fill(), QColor(Qt::transparent));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.hovering());
    EXPECT_EQ(button.fill(), views::Theme::hover());
    button.setDown(true);
    EXPECT_EQ(button.fill(), QColor::fromRgbF(1, 1, 1, 0.12f));
    button.setDown(false);
    button.setEnabled(false);
    EXPECT_EQ(button.fill(), QColor(Qt::transparent)) << "no hover look while off";
    // Off, the whole button is drawn at 0.38: its ink title is dimmer than when on.
    const auto brightest = [&] {
        const QImage image = views::Screenshot::render(button, 1, Qt::black);
        int best = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                best = std::max(best, qGray(image.pixel(x, y)));
            }
        }
        return best;
    };
    const int off = brightest();
    button.setEnabled(true);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    const int on = brightest();
    EXPECT_GT(on, 200);
    EXPECT_NEAR(off, on * 0.38, 20);
}

class Ask : public OverlayTest {
  protected:
    void SetUp() override {
        card("agenda", 240, 180, 480, 300);
        openStage();
        select("agenda");
        overlay->toolbar()->askButton()->click();
    }
    AskPopover& popover() { return *overlay->askPopover(); }
    bool sent() const { return session->published.quickEdits().count("agenda") > 0; }
    void finish() {
        ASSERT_TRUE(
            platform::testing::spinUntil([&] { return !session->quickEditsRunning(); }, std::chrono::seconds(60)));
    }
};

TEST_F(Ask, AskOpensThePopoverBesideTheCardWithTheFieldFocused) {
    EXPECT_TRUE(stage->asking());
    ASSERT_TRUE(popover().isVisible());
    EXPECT_TRUE(popover().opensRight());
    EXPECT_GE(popover().geometry().left(), overlay->askAnchor().right());
    EXPECT_EQ(popover().focusWidget(), popover().field());
    EXPECT_EQ(popover().field()->placeholderText(), "What should change?");
    EXPECT_EQ(popover().sendButton()->accessibleName(), "Send");
    std::vector<std::string> chips;
    for (const AskChipButton* chip : popover().chips()) {
        chips.push_back(chip->text().toStdString());
    }
    EXPECT_EQ(chips, (std::vector<std::string>{"Add my logo", "Add a line", "Change the words"}));
    const QImage image = views::Screenshot::render(popover(), 2, Qt::transparent);
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "stage-ask-popover").isEmpty());
}

TEST_F(Ask, SpacesOnlyKeepSendGreyAndOffAndReturnClosesThePopoverSendingNothing) {
    popover().field()->setText("  \t ");
    EXPECT_FALSE(popover().sendButton()->isEnabled());
    EXPECT_EQ(popover().sendButton()->circle(), views::Theme::shade(views::Theme::Shade::mutedGrey));
    QTest::keyClick(popover().field(), Qt::Key_Return);
    EXPECT_FALSE(stage->asking());
    EXPECT_FALSE(popover().isVisible());
    EXPECT_FALSE(sent());
    EXPECT_EQ(popover().text(), "  \t ") << "the popover keeps its text";
}

TEST_F(Ask, TypedTextGoesOutByReturnOrSendAsTyped) {
    QTest::keyClicks(popover().field(), " make it red ");
    EXPECT_TRUE(popover().sendButton()->isEnabled());
    EXPECT_EQ(popover().sendButton()->circle(), views::Theme::brand());
    popover().sendButton()->click();
    EXPECT_TRUE(sent());
    EXPECT_FALSE(stage->asking());
    EXPECT_EQ(popover().text(), " make it red ") << "not cleared after sending";
    finish();
}

TEST_F(Ask, ALongTextWithControlCharactersReachesTheModelWhole) {
    QString text(100'000, u'x');
    text[10] = u'\x01';
    text[20] = u'\x1b';
    popover().field()->setText(text);
    EXPECT_EQ(popover().text().size(), 100'000) << "the field does not cut long instructions";
    QTest::keyClick(popover().field(), Qt::Key_Return);
    EXPECT_TRUE(sent());
    finish();
}

TEST_F(Ask, AChipThatDoesNotSendFillsTheFieldAndOneThatSendsSendsAtOnce) {
    popover().field()->setText("something");
    popover().chips()[1]->click();
    EXPECT_EQ(popover().text(), "Add a line: ");
    EXPECT_EQ(popover().focusWidget(), popover().field());
    EXPECT_TRUE(stage->asking());
    EXPECT_FALSE(sent());
    popover().chips()[2]->click();
    EXPECT_EQ(popover().text(), "Change the words: ");

    popover().chips()[0]->click();
    EXPECT_TRUE(sent()) << "Add my logo goes at once";
    EXPECT_FALSE(stage->asking());
    finish();
}

class SelectedCue : public OverlayTest {};

TEST_F(SelectedCue, TheStripNamesTheSelectedCueAndItsButtonClearsTheSelection) {
    card("agenda", 240, 180, 480, 300);
    openStage();
    QWidget composer;
    composer.resize(320, 28);
    SelectedCueView view(*agent, &composer);
    view.resize(320, 28);
    composer.show();
    EXPECT_FALSE(view.isVisible()) << "nothing selected";
    agent->selectCue(std::string("agenda"));
    ASSERT_TRUE(view.isVisible());
    EXPECT_EQ(view.label()->text(), "Selected cue: Card agenda");
    EXPECT_EQ(view.label()->toolTip(), "Card agenda");
    EXPECT_EQ(view.clearButton()->accessibleName(), "Clear cue selection");
    EXPECT_EQ(view.clearButton()->toolTip(), "Clear cue selection");
    const QImage image = views::Screenshot::render(view, 2, views::Theme::window());
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "stage-selected-cue").isEmpty());
    view.clearButton()->click();
    EXPECT_EQ(session->published.selectedCueID(), std::nullopt);
    EXPECT_FALSE(view.isVisible());

    agent->selectCue(std::string("gone"));  // an id without a record
    EXPECT_FALSE(view.isVisible());
}

}  // namespace
}  // namespace dorediz::stage
