// The stage selection's cases over the fixture of StageTesting.h, except the one that measures
// in Chromium.

#include "dorediz/Stage/tests/StageTesting.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::session::testing {
namespace {

using model::ActionMenuItem;
using Corner = agent::CueScale::Corner;

TEST_F(StageTest, AClickSelectsTheLaterOfOverlappingCardsAndMissesUnmeasuredOnes) {
    card("first", 100, 100, 400, 200);
    card("second", 300, 200, 400, 200);
    card("hidden", 900, 600, 300, 100, false);
    card("unmeasured", 1200, 100, 300, 100);
    sizes.erase("unmeasured");
    StageSelection& s = open();
    ASSERT_EQ(s.measured().size(), 2u);
    EXPECT_EQ(agent->asked, (std::vector<std::string>{"first", "second", "unmeasured"}));
    struct Case {
        CanvasPoint at;
        std::optional<std::string> selected;
    };
    const Case cases[] = {
        {{350, 250}, "second"},      // the overlap: later in the cue order
        {{150, 150}, "first"},
        {{100, 100}, "first"},       // left and top edges are inside
        {{500, 150}, std::nullopt},  // the right edge of first is outside
        {{699.5, 399.5}, "second"},
        {{700, 300}, std::nullopt},
        {{300, 400}, std::nullopt},  // the bottom edge of second is outside
        {{1250, 150}, std::nullopt}, // on camera but not measured
        {{950, 650}, std::nullopt},  // off camera
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
        session->selectCue("first");
        s.stageClicked(c.at);
        EXPECT_EQ(session->published.selectedCueID(), c.selected);
        EXPECT_EQ(s.cue(c.at), c.selected);
    }
    session->selectCue("first");
    s.stageClicked(std::nullopt);
    EXPECT_EQ(session->published.selectedCueID(), std::nullopt);
}

TEST_F(StageTest, FiveCueChangesWithinTheQuietPeriodCauseOneMeasurement) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    EXPECT_EQ(agent->measures, 1);
    std::vector<std::size_t> published;
    auto watch = s.measured.subscribe([&](const auto& m) { published.push_back(m.size()); });
    published.clear();
    for (int i = 0; i < 5; ++i) {
        session->published.cues.set(session->published.cues());
        clock.advance(std::chrono::milliseconds(40));
        platform::testing::settle();
    }
    EXPECT_EQ(agent->measures, 1);
    clock.advance(std::chrono::milliseconds(250));
    platform::testing::settle();
    EXPECT_EQ(agent->measures, 2);
    EXPECT_TRUE(published.empty()) << "an unchanged measurement is not published again";

    agent->sizes["agenda"] = sized(500, 250);
    s.stageDragging(true);
    EXPECT_TRUE(s.dragging());
    s.stageDragging(false);
    measureNow();
    EXPECT_EQ(agent->measures, 3);
    EXPECT_EQ(s.measured().at("agenda").width, 500);

    s.stop();
    session->published.cues.set(session->published.cues());
    measureNow();
    EXPECT_EQ(agent->measures, 3) << "no measuring while the stage is not shown";
    EXPECT_EQ(s.measured().size(), 1u) << "stopping keeps the measurements";
    EXPECT_TRUE(agent->monitor.expired()) << "stopping removes the key monitor";
}

TEST_F(StageTest, UnusableSizesAndScalesNeverMakeABoxThatCannotBeUsed) {
    card("zero", 100, 100, 0, 200);
    card("negative", 300, 100, -5, 200);
    card("nil", 600, 600, 200, 100);
    card("small", 900, 600, 200, 100);
    card("huge", 0, 0, 1'000'000'000, 1'000'000'000);
    StageSelection& s = open();
    // Scales the workspace would refuse, as a synced cue list could still carry them.
    std::vector<agent::CueRecord> cues = session->published.cues();
    for (agent::CueRecord& cue : cues) {
        cue.scale = cue.id == "nil" ? 0.0 : cue.id == "small" ? -3.0 : cue.id == "huge" ? 1e308 : 1.0;
    }
    session->published.cues.set(cues);
    measureNow();
    EXPECT_FALSE(s.measured().count("zero"));
    EXPECT_FALSE(s.measured().count("negative"));
    ASSERT_TRUE(s.box("nil"));
    EXPECT_EQ(s.box("nil")->scale, 1) << "a zero scale counts as 1";
    EXPECT_EQ(s.box("nil")->width, 200);
    EXPECT_EQ(s.box("small")->scale, 1);
    const auto huge = s.box("huge");
    ASSERT_TRUE(huge);
    EXPECT_TRUE(std::isfinite(huge->width));
    EXPECT_EQ(huge->scale, 4) << "held to the largest scale";
    EXPECT_EQ(s.cue(CanvasPoint{1800, 50}), "huge");
    session->selectCue("huge");
    EXPECT_FALSE(s.canBigger());
    s.bigger();
    EXPECT_TRUE(changes().empty());
}

TEST_F(StageTest, DuplicateIDsInTheCueListTakeTheFirstRecord) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    EXPECT_EQ(s.cue(CanvasPoint{150, 150}), "agenda");
    std::vector<agent::CueRecord> cues = session->published.cues();
    cues.front().x = 900;
    session->published.cues.set(cues);
    EXPECT_EQ(s.cue(CanvasPoint{150, 150}), std::nullopt) << "the hit test follows a moved card at once";
    EXPECT_EQ(s.cue(CanvasPoint{950, 150}), "agenda");
    cues.front().x = 100;
    agent::CueRecord twin = cues.front();
    twin.x = 1500;
    twin.scale = 2;
    cues.push_back(twin);
    session->published.cues.set(cues);
    measureNow();
    EXPECT_EQ(s.box("agenda")->x, 100);
    EXPECT_EQ(s.cue(CanvasPoint{1550, 150}), std::nullopt) << "the second record has no box of its own";
    EXPECT_EQ(s.measured().at("agenda").scale, 1);
    EXPECT_EQ(agent->asked, (std::vector<std::string>{"agenda"}));
}

TEST_F(StageTest, TheMenuSelectsTheCardAndOffersWhatTheCardAllows) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    EXPECT_FALSE(s.stageMenu(CanvasPoint{1800, 1000})) << "no menu on empty stage";

    const auto menu = s.stageMenu(CanvasPoint{150, 150});
    ASSERT_TRUE(menu);
    EXPECT_EQ(s.selectedID(), "agenda");
    std::vector<std::string> titles;
    for (const ActionMenuItem& item : *menu) {
        titles.push_back(item.separator ? "-" : item.title + (item.enabled ? "" : " (off)"));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Ask dorediz…", "-", "Bigger", "Smaller", "More compact", "-",
                                                "Duplicate", "Hide", "Delete"}));
    EXPECT_EQ((*menu)[2].shortcut, "Ctrl++");
    EXPECT_EQ((*menu)[3].shortcut, "Ctrl+-");
    EXPECT_EQ((*menu)[0].symbol, "sparkles");
    (*menu)[0].run();
    EXPECT_TRUE(s.asking());

    agent::SlideOnCamera slide;
    slide.deck = "q3";
    session->published.slide.set(slide);
    const auto onSlide = s.stageMenu(CanvasPoint{150, 150});
    ASSERT_TRUE(onSlide);
    EXPECT_EQ(onSlide->size(), 5u) << "no Duplicate, Hide or Delete while a slide is on camera";
    session->published.slide.set(std::nullopt);

    // A card being edited by the agent: Ask and More compact off, Smaller only at the floor.
    const std::uint64_t announced = s.changed();
    session->published.quickEdits.set({"agenda"});
    EXPECT_GT(s.changed(), announced) << "views that show the working state hear of it";
    auto busy = s.stageMenu(CanvasPoint{150, 150});
    EXPECT_FALSE((*busy)[0].enabled);
    EXPECT_TRUE((*busy)[3].enabled);
    EXPECT_FALSE((*busy)[4].enabled);
    workspace().setScale("agenda", s.floor("agenda"), 100, 100);
    session->published.cues.set(workspace().cues());
    busy = s.stageMenu(CanvasPoint{150, 150});
    EXPECT_FALSE((*busy)[3].enabled) << "at the floor Smaller needs the agent, which is busy";

    // The menu's closures do nothing once the model is gone.
    stage.reset();
    (*busy)[6].run();
    EXPECT_TRUE(changes().empty());
}

TEST_F(StageTest, DeleteIsOffForACardADeckUses) {
    card("agenda", 100, 100, 400, 200);
    agent::Deck deck;
    deck.id = "q3";
    deck.name = "Q3 review";
    deck.createdAt = clock.now();
    deck.alwaysOn = {"agenda"};
    deck.slides.push_back(agent::Deck::Slide{});
    workspace().writeDeck(deck);
    StageSelection& s = open();
    const auto menu = s.stageMenu(CanvasPoint{150, 150});
    ASSERT_TRUE(menu);
    const ActionMenuItem& remove = menu->back();
    EXPECT_EQ(remove.title, "Delete");
    EXPECT_FALSE(remove.enabled);
    EXPECT_EQ(remove.subtitle, "On Q3 review");
    s.remove();
    EXPECT_TRUE(session->workspace().cue("agenda")) << "a card a deck uses is not deleted from the stage";
}

TEST_F(StageTest, KeysMakeTheSelectedCardBiggerOrSmallerOrDeselectIt) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    ASSERT_TRUE(agent->keys);
    struct Case {
        const char* name;
        StageKey key;
        bool taken;
        double scale;  // afterwards
        bool selected;
    };
    StageKey inField = key(Qt::Key_Escape, "\x1b");
    inField.textFocus = true;
    StageKey otherWindow = key(Qt::Key_Equal, "=", true);
    otherWindow.activeWindow = false;
    const Case cases[] = {
        {"Ctrl+=", key(Qt::Key_Equal, "=", true), true, 1.15, true},
        {"Ctrl+Shift+=", key(Qt::Key_Plus, "+", true, true), true, 1.15, true},
        {"Ctrl+Alt++", key(Qt::Key_Plus, "+", true, true, true), false, 1, true},
        {"Ctrl+-", key(Qt::Key_Minus, "-", true), true, 0.87, true},
        {"Ctrl+K", key(Qt::Key_K, "k", true), false, 1, true},
        {"another window", otherWindow, false, 1, true},
        {"Escape in the ask field", inField, false, 1, true},
        {"Escape", key(Qt::Key_Escape, "\x1b"), true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace().setScale("agenda", 1, 100, 100);
        session->published.cues.set(workspace().cues());
        select("agenda");
        EXPECT_EQ(agent->keys(c.key), c.taken);
        EXPECT_NEAR(recordScale("agenda"), c.scale, 1e-9);
        EXPECT_EQ(s.selectedID().has_value(), c.selected);
    }
    EXPECT_FALSE(agent->keys(key(Qt::Key_Escape, "\x1b"))) << "the second Escape finds nothing to do";
    select("agenda");
    s.stop();
    EXPECT_FALSE(s.handle(key(Qt::Key_Equal, "=", true))) << "keys are not taken while stopped";
}

TEST_F(StageTest, TheKeyFilterReadsTheCharacterWithoutModifiers) {
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers mods;
        const char* text;
        bool control;
        bool shift;
        bool alt;
    };
    const Case cases[] = {
        {Qt::Key_Equal, Qt::ControlModifier, "=", true, false, false},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "+", true, true, false},
        {Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier, "_", true, true, false},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::AltModifier, "+", true, false, true},
        {Qt::Key_K, Qt::ControlModifier, "k", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QKeyEvent event(QEvent::KeyPress, c.qtKey, c.mods, QString(QChar(0x1d)));
        const StageKey read = SessionStageAgent::stageKey(event);
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(read.control, c.control);
        EXPECT_EQ(read.shift, c.shift);
        EXPECT_EQ(read.alt, c.alt);
    }
}

TEST_F(StageTest, EscapeDuringADragCancelsItAndTheRestOfTheGestureDoesNothing) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    select("agenda");
    ASSERT_TRUE(s.beginResize(Corner::bottomRight));
    const auto [dx, dy] = towards(1.5);
    s.updateResize(dx, dy, 0);
    EXPECT_EQ(ring(), (std::vector<std::string>{"cue agenda", "origin 100,100", "scale 1500"}));
    EXPECT_TRUE(agent->keys(key(Qt::Key_Escape, "\x1b")));
    EXPECT_FALSE(s.resize());
    EXPECT_EQ(s.selectedID(), "agenda") << "the selection stays";
    EXPECT_EQ(ring(), (std::vector<std::string>{"clear"}));
    EXPECT_FALSE(s.beginResize(Corner::bottomRight)) << "the same gesture goes on";
    s.updateResize(dx * 2, dy * 2, 0);
    s.endResize();
    EXPECT_EQ(recordScale("agenda"), 1);
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(ring().empty());

    ASSERT_TRUE(s.beginResize(Corner::bottomRight)) << "the next gesture works";
    s.updateResize(dx, dy, 0);
    s.endResize();
    EXPECT_NEAR(recordScale("agenda"), 1.5, 1e-9);
}

TEST_F(StageTest, StoppingOrDeselectingCancelsADragAndClearsThePreview) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    struct Case {
        const char* name;
        std::function<void()> cancel;
        bool selected;
    };
    const Case cases[] = {
        {"stop", [&] { s.stop(); }, true},
        {"deselect", [&] { s.deselect(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(std::chrono::milliseconds(20));  // a frame after the last preview
        s.start();
        select("agenda");
        s.asking.set(true);
        ASSERT_TRUE(s.beginResize(Corner::bottomRight));
        EXPECT_FALSE(s.asking()) << "a drag closes the ask popover";
        const auto [dx, dy] = towards(1.2);
        s.updateResize(dx, dy, 0);
        EXPECT_EQ(ring().size(), 3u);
        c.cancel();
        EXPECT_FALSE(s.resize());
        EXPECT_EQ(ring(), (std::vector<std::string>{"clear"}));
        EXPECT_EQ(s.selectedID().has_value(), c.selected);
        s.endResize();  // the gesture's end
        EXPECT_EQ(recordScale("agenda"), 1);
    }
    EXPECT_TRUE(changes().empty());
}

TEST_F(StageTest, ADragOfLessThanTheLeastChangeWritesNothingAndClearsThePreview) {
    card("agenda", 100, 100, 400, 200, true, 1.004);
    StageSelection& s = open();
    select("agenda");
    ASSERT_NEAR(s.box("agenda")->scale, 1.004, 1e-12);
    ASSERT_TRUE(s.beginResize(Corner::bottomRight));
    const double diagonal = std::hypot(s.box("agenda")->width, s.box("agenda")->height);
    const auto to = [&](double r) {
        const double along = diagonal * (r / 1.004 - 1);
        s.updateResize(along * 2 / std::sqrt(5), along / std::sqrt(5), 0);
    };
    to(1.01);
    EXPECT_EQ(ring().size(), 3u);
    clock.advance(std::chrono::milliseconds(20));
    to(0.999);  // 1.00: 0.004 below where the drag began
    EXPECT_EQ(ring(), (std::vector<std::string>{"cue agenda", "origin 100,100", "scale 1000"}));
    s.endResize();
    EXPECT_EQ(ring(), (std::vector<std::string>{"clear"}));
    EXPECT_NEAR(recordScale("agenda"), 1.004, 1e-12);
    EXPECT_TRUE(changes().empty());
    EXPECT_FALSE(s.undoable());
    EXPECT_TRUE(edits().empty());
}

TEST_F(StageTest, ACommittedDragWritesRecordsOffersUndoAndSendsNoClear) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    select("agenda");
    ASSERT_TRUE(s.beginResize(Corner::topLeft));
    clock.advance(std::chrono::microseconds(120'600));
    s.updateResize(-80, -40, 0);
    EXPECT_EQ(s.shownBox("agenda")->scale, s.resize()->drag.scale);
    const double to = s.resize()->drag.scale;
    const auto origin = s.resize()->drag.box;
    ring();
    s.endResize();
    const std::string x = std::to_string(std::llround(origin.x)), y = std::to_string(std::llround(origin.y));
    EXPECT_EQ(ring(), (std::vector<std::string>{"cue agenda", "origin " + x + "," + y,
                                                "scale " + std::to_string(std::lround(to * 1000))}))
        << "the final preview, then no clear";
    const auto cue = session->workspace().cue("agenda");
    EXPECT_NEAR(cue->scale.value_or(1), to, 1e-9);
    EXPECT_EQ(cue->x, std::llround(origin.x));
    EXPECT_EQ(cue->y, std::llround(origin.y));
    ASSERT_EQ(changes().size(), 1u);
    EXPECT_EQ(changes()[0].text, "Resized Card agenda");
    EXPECT_TRUE(s.showsUndo());
    ASSERT_EQ(edits().size(), 1u);
    EXPECT_EQ(edits()[0], (nlohmann::json{{"action", "resize"}, {"path", "scale"}, {"ms", 121}, {"from", 1},
                                          {"to", std::round(to * 100) / 100}, {"limit", "none"}}));
    EXPECT_NEAR(s.box("agenda")->width, 400 * to, 1e-9) << "the box follows the record before a new measurement";
}

TEST_F(StageTest, CrossingOneSnapsToOneWithinTheSnapDistance) {
    card("agenda", 100, 100, 400, 200, true, 0.8);
    StageSelection& s = open();
    select("agenda");
    ASSERT_TRUE(s.beginResize(Corner::bottomRight));
    const double diagonal = std::hypot(s.box("agenda")->width, s.box("agenda")->height);
    const double along = diagonal * (1.02 - 0.8) / 0.8;  // 1.02 asked, 2 % of the diagonal per scale past 1
    s.updateResize(along * 2 / std::sqrt(5), along / std::sqrt(5), 12);
    EXPECT_EQ(s.resize()->drag.scale, 1);
    EXPECT_EQ(s.resize()->drag.detent, agent::CueScale::Drag::Detent::one);
    s.updateResize(along * 2 / std::sqrt(5), along / std::sqrt(5), 0);
    EXPECT_NEAR(s.resize()->drag.scale, 1.02, 1e-9);
    s.endResize();
    EXPECT_NEAR(recordScale("agenda"), 1.02, 1e-9);
}

TEST_F(StageTest, PushingPastTheFloorOffersCompactAtThatCornerDuringTheDragAndFiveSecondsAfter) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    select("agenda");
    const double floor = s.floor("agenda");
    ASSERT_GT(floor, 0.25);
    ASSERT_TRUE(s.beginResize(Corner::topLeft));
    const double diagonal = std::hypot(400.0, 200.0);
    const double toFloor = diagonal * (1 - floor);
    const auto push = [&](double past) {
        const double along = toFloor + past;
        s.updateResize(along * 2 / std::sqrt(5), along / std::sqrt(5), 0);
    };
    push(23);
    EXPECT_EQ(s.resize()->drag.limit, agent::CueScale::Drag::Limit::floor);
    EXPECT_EQ(s.offeredCorner("agenda"), std::nullopt);
    push(24.5);
    EXPECT_EQ(s.offeredCorner("agenda"), Corner::topLeft);
    push(0);
    EXPECT_EQ(s.offeredCorner("agenda"), Corner::topLeft) << "it stays for the rest of the drag";
    s.endResize();
    EXPECT_NEAR(recordScale("agenda"), floor, 1e-9);
    EXPECT_EQ(s.compactOffer(), (StageSelection::CompactOffer{"agenda", Corner::topLeft}));
    clock.advance(std::chrono::milliseconds(4900));
    EXPECT_EQ(s.offeredCorner("agenda"), Corner::topLeft);
    ASSERT_TRUE(s.beginResize(Corner::bottomRight));
    EXPECT_FALSE(s.compactOffer()) << "a new drag ends the offer at once";
    EXPECT_EQ(s.offeredCorner("agenda"), std::nullopt);
    s.cancelResize();
    s.endResize();

    ASSERT_TRUE(s.beginResize(Corner::topLeft));
    push(30);
    s.endResize();
    EXPECT_TRUE(s.compactOffer());
    clock.advance(StageSelection::offerLifetime);
    EXPECT_FALSE(s.compactOffer()) << "the offer lasts 5 seconds";
}

TEST_F(StageTest, BiggerAtTheMaximumDoesNothingAndSmallerAtTheFloorAsksForACompactCard) {
    card("agenda", 0, 0, 1920, 1080);  // as large as the canvas
    card("small", 100, 100, 400, 200);
    StageSelection& s = open();
    select("agenda");
    EXPECT_FALSE(s.canBigger());
    s.bigger();
    EXPECT_EQ(recordScale("agenda"), 1);
    EXPECT_TRUE(changes().empty());

    select("small");
    workspace().setScale("small", s.floor("small"), 100, 100);
    session->published.cues.set(workspace().cues());
    s.smaller();
    EXPECT_EQ(recordScale("small"), s.floor("small")) << "no rescale at the floor";
    EXPECT_TRUE(session->published.quickEdits().count("small")) << "the agent is asked for a compact card";
    s.compact("small", "menu");
    EXPECT_EQ(session->sends(), 1) << "nothing more while the card is working";
}

TEST_F(StageTest, BiggerAndSmallerRescaleAwayFromTheNearestEdgeAndReport) {
    card("agenda", 1420, 780, 400, 200);
    StageSelection& s = open();
    select("agenda");
    clock.advance(std::chrono::milliseconds(3));
    s.bigger();
    auto cue = session->workspace().cue("agenda");
    EXPECT_NEAR(cue->scale.value_or(1), 1.15, 1e-9);
    EXPECT_EQ(cue->x, 1420 + 400 - 460) << "the right edge stays";
    EXPECT_EQ(cue->y, 780 + 200 - 230) << "the bottom edge stays";
    s.smaller();
    EXPECT_NEAR(recordScale("agenda"), 1, 1e-9);
    std::vector<std::string> texts;
    for (const auto& e : changes()) {
        texts.push_back(e.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Made Card agenda bigger", "Made Card agenda smaller"}));
    ASSERT_EQ(edits().size(), 2u);
    EXPECT_EQ(edits()[0], (nlohmann::json{{"action", "bigger"}, {"path", "scale"}, {"ms", 0}, {"from", 1},
                                          {"to", 1.15}, {"limit", "none"}}));
    EXPECT_EQ(edits()[1]["action"], "smaller");
    EXPECT_EQ(edits()[1]["from"], 1.15);
}

TEST_F(StageTest, UndoWithinFiveSecondsRestoresTheSizeAndKeepsTheSelection) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    select("agenda");
    s.bigger();
    ASSERT_TRUE(s.showsUndo());
    clock.advance(std::chrono::milliseconds(4000));
    s.undo();
    EXPECT_NEAR(recordScale("agenda"), 1, 1e-9);
    EXPECT_EQ(s.selectedID(), "agenda");
    EXPECT_FALSE(s.undoable());
    EXPECT_EQ(edits().back()["action"], "undo");
    EXPECT_EQ(edits().back()["path"], "app");

    s.bigger();
    ASSERT_TRUE(s.showsUndo());
    clock.advance(StageSelection::offerLifetime);
    EXPECT_FALSE(s.undoable()) << "after 5 seconds the offer is gone";
    const std::size_t reports = edits().size();
    s.undo();
    EXPECT_NEAR(recordScale("agenda"), 1.15, 1e-9);
    EXPECT_EQ(edits().size(), reports);
}

TEST_F(StageTest, UndoAfterDuplicateSelectsTheCopiedCard) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    select("agenda");
    s.duplicate();
    const std::optional<std::string> copy = session->published.selectedCueID();
    ASSERT_TRUE(copy);
    EXPECT_NE(*copy, "agenda");
    EXPECT_FALSE(s.ghost());
    ASSERT_TRUE(s.showsUndo());
    EXPECT_EQ(edits().back()["action"], "duplicate");
    s.undo();
    EXPECT_FALSE(session->workspace().cue(*copy));
    EXPECT_EQ(session->published.selectedCueID(), "agenda");
}

TEST_F(StageTest, AfterHideAStageClickOrEscapeEndsTheGhostsOffer) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    struct Case {
        const char* name;
        std::function<void()> end;
        std::optional<std::string> selected;
    };
    const Case cases[] = {
        {"click", [&] { s.stageClicked(CanvasPoint{1800, 1000}); }, std::nullopt},
        {"right-click on another card", [&] { EXPECT_TRUE(s.stageMenu(CanvasPoint{850, 520})); }, "other"},
        {"Escape", [&] { EXPECT_TRUE(agent->keys(key(Qt::Key_Escape, "\x1b"))); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session->setVisible("agenda", true);
        measureNow();
        card("other", 800, 500, 300, 100);
        select("agenda");
        const auto before = s.box("agenda");
        s.hide();
        EXPECT_FALSE(session->onCamera().count("agenda"));
        ASSERT_TRUE(s.ghost());
        EXPECT_EQ(*s.ghost(), *before);
        EXPECT_EQ(edits().back()["action"], "hide");
        session->setVisible("other", true);
        measureNow();
        EXPECT_FALSE(s.stageMenu(CanvasPoint{150, 150})) << "right-click where the card was: no menu";
        EXPECT_TRUE(s.ghost()) << "and the offer stays";
        c.end();
        EXPECT_FALSE(s.ghost());
        EXPECT_FALSE(s.undoable());
        EXPECT_EQ(s.selectedID(), c.selected);
    }
}

TEST_F(StageTest, DeleteOffersAnUndoThatBringsTheCardBack) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    select("agenda");
    s.remove();
    EXPECT_FALSE(session->workspace().cue("agenda"));
    ASSERT_TRUE(s.ghost());
    EXPECT_EQ(edits().back()["action"], "delete");
    s.undo();
    EXPECT_TRUE(session->workspace().cue("agenda"));
    EXPECT_EQ(session->published.selectedCueID(), "agenda");
}

TEST_F(StageTest, ACardDeletedDuringADragEndsItWithoutWriting) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    select("agenda");
    const auto menu = s.stageMenu(CanvasPoint{150, 150});
    ASSERT_TRUE(s.beginResize(Corner::bottomRight));
    const auto [dx, dy] = towards(1.4);
    s.updateResize(dx, dy, 0);
    ring();
    workspace().deleteCue("agenda");
    s.endResize();
    EXPECT_EQ(ring(), (std::vector<std::string>{"cue agenda", "origin 100,100", "scale 1400", "clear"}));
    EXPECT_TRUE(changes().empty());
    EXPECT_FALSE(s.undoable());
    EXPECT_TRUE(edits().empty());

    session->published.cues.set(workspace().cues());
    (*menu)[2].run();  // Bigger, for a card gone since the menu opened
    (*menu)[6].run();  // Duplicate
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(edits().empty());
}

TEST_F(StageTest, PreviewsReachTheRingAtMostOnceAFrame) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = open();
    select("agenda");
    ASSERT_TRUE(s.beginResize(Corner::bottomRight));
    // 120 moves a second for two seconds, each a little further, then 10,000 more in one go.
    int previews = 0;
    for (int i = 1; i <= 240; ++i) {
        clock.advance(std::chrono::microseconds(8333));
        s.updateResize(i * 4.0, i * 2.0, 0);
        if (i % 60 == 0) {
            for (const std::string& line : ring()) {
                previews += line.starts_with("cue") ? 1 : 0;
            }
        }
    }
    EXPECT_LE(previews, 121);
    EXPECT_GE(previews, 100);
    for (int i = 0; i < 10'000; ++i) {
        s.updateResize(960 + i * 0.02, 480 + i * 0.01, 0);
    }
    EXPECT_LE(ring().size(), 3u) << "one more preview at most within the same frame";
    clock.advance(std::chrono::milliseconds(17));
    const auto last = ring();
    ASSERT_EQ(last.size(), 3u) << "the pending preview goes out at the next frame";
    s.endResize();
    EXPECT_GT(recordScale("agenda"), 3.5);
    EXPECT_TRUE(s.showsUndo());
}

TEST_F(StageTest, WithoutTheRingNoPreviewsAreSentAndTheResizeStillCommits) {
    card("agenda", 100, 100, 400, 200);
    ringPath = root / "blocked" / "overlay.input";
    writeText(root / "blocked", "a file where the ring's folder should be");
    StageSelection& s = open();
    select("agenda");
    ASSERT_TRUE(s.beginResize(Corner::bottomRight));
    const auto [dx, dy] = towards(1.3);
    s.updateResize(dx, dy, 0);
    s.endResize();
    EXPECT_NEAR(recordScale("agenda"), 1.3, 1e-9);
    EXPECT_TRUE(s.showsUndo());
}

class StageAgentTest : public StageTest {
  protected:
    StageSelection& openWith(std::vector<tools::ScriptedAnswer> script) {
        server.play(std::move(script));
        turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
        return open();
    }
    tools::ScriptedModelServer server;
};

TEST_F(StageAgentTest, AskAndCompactReportWhenTheQuickEditIsDone) {
    card("agenda", 100, 100, 400, 200);
    StageSelection& s = openWith({tools::ScriptedAnswer::responsesText("Changed."),
                                  tools::ScriptedAnswer::responsesText("Tightened.")});
    select("agenda");
    s.asking.set(true);
    s.ask("  \n ");
    EXPECT_FALSE(s.asking());
    EXPECT_EQ(session->sends(), 0) << "empty text is dropped";
    s.ask("  Make the title red\n");
    EXPECT_TRUE(session->published.quickEdits().count("agenda"));
    ASSERT_TRUE(platform::testing::spinUntil([&] { return edits().size() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(edits()[0]["action"], "ask");
    EXPECT_EQ(edits()[0]["path"], "agent");
    EXPECT_TRUE(edits()[0].contains("ms"));
    ASSERT_TRUE(server.requests().size() >= 1);

    s.compact("agenda", "floor_offer");
    ASSERT_TRUE(platform::testing::spinUntil([&] { return edits().size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(edits()[1]["action"], "compact");
    EXPECT_EQ(edits()[1]["source"], "floor_offer");
}

// The renderer's own measurement in headless Chromium.
class StageRenderTest : public StageTest {};

TEST_F(StageRenderTest, TheRealRendererMeasuresTheCardsOnCamera) {
    agent::CueRecord record("agenda", "Agenda", "", 300, 200, true, std::nullopt, std::nullopt, {}, {});
    workspace().writeCue(record,
                         "<div class=\"card\" style=\"width:400px;height:200px;padding:0;box-sizing:border-box\">"
                         "<h1 style=\"font-size:40px;margin:0\">Agenda</h1></div>",
                         std::nullopt);
    AgentSession& session = make();
    session.start();
    SessionStageAgent real(session);
    StageSelection s(real);
    s.start();
    clock.advance(StageSelection::measureQuiet);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !s.measured().empty(); }, std::chrono::seconds(120)));
    const StageSelection::Measured m = s.measured().at("agenda");
    EXPECT_EQ(m.width, 400);
    EXPECT_EQ(m.height, 200);
    EXPECT_EQ(s.cue(CanvasPoint{500, 300}), "agenda");
    EXPECT_EQ(s.cue(CanvasPoint{700, 300}), std::nullopt);
}

}  // namespace
}  // namespace dorediz::session::testing
