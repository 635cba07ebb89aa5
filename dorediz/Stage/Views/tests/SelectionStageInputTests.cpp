// The interaction view over the stage selection through its adapter: synthetic Qt mouse events
// on the view reach a real selection over a real session and workspace (the fixture of the
// session's stage tests); no frame is painted, so the cards are found by the selection alone.

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>

#include "dorediz/OverlayView/OverlayInteractionView.h"
#include "dorediz/Stage/Views/SelectionStageInput.h"
#include "dorediz/Stage/tests/StageTesting.h"

namespace dorediz::overlayview {
namespace {

using session::testing::StageTest;

class SelectionInput : public StageTest {
  protected:
    void SetUp() override {
        card("agenda", 240, 180, 480, 300);
        card("other", 1200, 600, 300, 200);
        open();
        input = std::make_shared<SelectionStageInput>(*stage);
        OverlayInteractionView::Environment environment;
        environment.frameURL = root / "page" / "overlay.frame";
        environment.clock = &clock;
        environment.writer = [this] { return bridge->open(); };
        view = std::make_unique<OverlayInteractionView>(false, nullptr, nullptr, std::move(environment));
        view->resize(640, 360);  // a third of the canvas
        view->setSelection(input);
    }
    void TearDown() override { view.reset(); }

    // View points for canvas points.
    static QPointF at(double canvasX, double canvasY) { return {canvasX / 3, canvasY / 3}; }
    void mouse(QEvent::Type type, QPointF point, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, point, view->mapToGlobal(point), button, held, Qt::NoModifier);
        event.setTimestamp(stamp += 500);  // never a double click
        QApplication::sendEvent(view.get(), &event);
    }
    void click(QPointF point, Qt::MouseButton button = Qt::LeftButton) {
        mouse(QEvent::MouseButtonPress, point, button, button);
        mouse(QEvent::MouseButtonRelease, point, button, Qt::NoButton);
    }
    std::optional<std::string> selected() const { return session->published.selectedCueID(); }

    std::shared_ptr<SelectionStageInput> input;
    std::unique_ptr<OverlayInteractionView> view;
    ulong stamp = 1000;
};

TEST_F(SelectionInput, ClicksOnTheViewSelectTheCardUnderThePointAndDeselectOnEmptyStage) {
    struct Case {
        const char* name;
        QPointF point;
        std::optional<std::string> selected;
    };
    const Case cases[] = {
        {"on the agenda", at(300, 200), "agenda"},
        {"on the other card", at(1250, 650), "other"},
        {"on empty stage", at(1800, 1000), std::nullopt},
        {"on the agenda's far corner", at(719, 479), "agenda"},
        {"just past it", at(722, 482), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view->cueHit(c.point), c.selected.has_value());
        click(c.point);
        EXPECT_EQ(selected(), c.selected);
    }
}

TEST_F(SelectionInput, DraggingACardOnTheViewMarksTheDragAndMeasuresAfterIt) {
    const int before = agent->measures;
    mouse(QEvent::MouseButtonPress, at(300, 200), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(stage->dragging());
    mouse(QEvent::MouseMove, at(330, 230), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(stage->dragging());
    mouse(QEvent::MouseMove, at(420, 300), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at(420, 300), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(stage->dragging());
    EXPECT_EQ(selected(), std::nullopt) << "a drag is no click";
    measureNow();
    EXPECT_EQ(agent->measures, before + 1) << "the page may have moved the card";
}

TEST_F(SelectionInput, ARightClickOnACardShowsItsMenuWhoseItemsActOnIt) {
    click(at(1800, 1000), Qt::RightButton);
    EXPECT_EQ(view->shownMenu(), nullptr) << "no menu on empty stage";

    click(at(300, 200), Qt::RightButton);
    QMenu* menu = view->shownMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(selected(), "agenda");
    std::vector<std::string> titles;
    QAction* hide = nullptr;
    for (QAction* action : menu->actions()) {
        titles.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        if (action->text() == "Hide") {
            hide = action;
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Ask dorediz…", "-", "Bigger", "Smaller", "More compact", "-",
                                                "Duplicate", "Hide", "Delete"}));
    ASSERT_NE(hide, nullptr);
    hide->trigger();
    EXPECT_FALSE(session->onCamera().count("agenda"));
    EXPECT_TRUE(stage->ghost());
    menu->close();
}

TEST_F(SelectionInput, TheMenuShowsShortcutsStatesAndASubtitleLineUnderItsItem) {
    int ran = 0;
    std::vector<model::ActionMenuItem> items(3);
    items[0].title = "Bigger";
    items[0].shortcut = "Ctrl++";
    items[0].run = [&] { ++ran; };
    items[1] = model::ActionMenuItem::line();
    items[2].title = "Delete";
    items[2].enabled = false;
    items[2].subtitle = "On Q3 review";
    const std::unique_ptr<QMenu> menu = SelectionStageInput::menu(items);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence("Ctrl++"));
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Delete");
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_EQ(actions[3]->text(), "On Q3 review");
    EXPECT_FALSE(actions[3]->isEnabled());
    actions[0]->trigger();
    EXPECT_EQ(ran, 1);
}

TEST_F(SelectionInput, OnceTheSelectionIsGoneTheInputAnswersNothing) {
    select("agenda");
    stage.reset();
    EXPECT_EQ(input->cue(at(300, 200)), std::nullopt);
    EXPECT_EQ(input->stageMenu(at(300, 200)), nullptr);
    input->stageClicked(at(1250, 650));
    input->stageDragging(true);
    EXPECT_EQ(selected(), "agenda");
    EXPECT_FALSE(view->cueHit(at(300, 200)));
    click(at(1250, 650));
    EXPECT_EQ(selected(), "agenda") << "the view's clicks reach no one";
    click(at(1250, 650), Qt::RightButton);
    EXPECT_EQ(view->shownMenu(), nullptr);
}

}  // namespace
}  // namespace dorediz::overlayview
