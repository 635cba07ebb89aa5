// Clicker hot keys, deck keys in the widget and the studio, and the app's own hot keys.
#include <Qt>

#include "dorediz/Model/tests/ControlTesting.h"

namespace dorediz::model::testing {
namespace {

class DeckKeysControl : public ControlFixture {
  protected:
    // Sets just the window and key; modifiers and text focus keep their defaults, so cases that
    // need them change a copy.
    KeyPress in(KeyPress::Window window, int key) {
        KeyPress press;
        press.window = window;
        press.key = key;
        return press;
    }
};

// clickerKeysHeld has three answers: nullopt when the keys are not wanted, true when both are
// registered, and false when they are wanted but at least one was refused.
TEST_F(DeckKeysControl, ClickerKeysAreHeldOnlyWhileADeckIsOpenAndInView) {
    AppModel& m = makeModel();
    // The session opens the deck first, then the model is told; the tests that close it keep the
    // same order.
    agentSession->open("talk");
    m.openDeckChanged(std::string("talk"));
    EXPECT_EQ(m.clickerKeysHeld(), std::nullopt) << "nothing in view: the keys stay with others";
    EXPECT_TRUE(hotKeys->held.empty());

    m.showWidget(/*folded=*/true, /*automatic=*/false, WidgetOpenSource::button);
    EXPECT_EQ(m.clickerKeysHeld(), true);
    EXPECT_EQ(hotKeys->held.at(4).spec.key, Qt::Key_PageDown);
    EXPECT_EQ(hotKeys->held.at(5).spec.key, Qt::Key_PageUp);
    // No modifiers, so these are bare page keys, which is why they must be given back when nothing
    // is in view.
    EXPECT_EQ(hotKeys->held.at(4).spec.modifiers, 0);

    // The clicker's keys reach the agent session as slide moves.
    hotKeys->press(4);
    hotKeys->press(5);
    // The second word is the source of the move: clicker for hot keys, keyboard for presses that
    // come through keyPressed.
    EXPECT_EQ(events, (std::vector<std::string>{"next clicker", "previous clicker"}));

    m.hideWidget();
    EXPECT_EQ(m.clickerKeysHeld(), std::nullopt);
    EXPECT_TRUE(hotKeys->held.empty()) << "released when nothing is in view";
    // The deck is still open here, so a camera in use is enough to count as in view, even with the
    // widget hidden.
    setCameraInUse(true);
    m.reconcileClickerKeys();
    EXPECT_EQ(m.clickerKeysHeld(), true) << "a call using the camera takes them again";
    agentSession->close();
    m.openDeckChanged(std::nullopt);
    EXPECT_EQ(m.clickerKeysHeld(), std::nullopt);
    EXPECT_TRUE(hotKeys->held.empty());
    // A clicker press arriving after the deck closed finds no key and moves nothing.
    events.clear();
    hotKeys->press(4);
    EXPECT_TRUE(events.empty());
}

TEST_F(DeckKeysControl, ARefusedPageKeyLeavesTheClickerNotHeldUntilTakenAgain) {
    AppModel& m = makeModel();
    // Refusing id 5, Page Up, is enough to make the whole pair count as not held.
    hotKeys->refused = {5};
    agentSession->open("talk");
    m.setWindowVisible(true);
    m.openDeckChanged(std::string("talk"));
    EXPECT_EQ(m.clickerKeysHeld(), false);
    hotKeys->refused.clear();
    m.reconcileClickerKeys();
    // Nothing is refused any more, yet reconciling changes nothing because the keys were already
    // wanted. They must first become unwanted, as hiding the window does below, and then wanted
    // again.
    EXPECT_EQ(m.clickerKeysHeld(), false) << "no retry while the keys are held";
    m.setWindowVisible(false);
    m.reconcileClickerKeys();
    m.setWindowVisible(true);
    m.reconcileClickerKeys();
    EXPECT_EQ(m.clickerKeysHeld(), true);
}

TEST_F(DeckKeysControl, AModelWithoutTheDesktopsKeysHoldsNoHotKey) {
    // A model on its own keys: wanted but not obtained.
    AppModel& m = make();
    ASSERT_TRUE(m.services().hotKeys);
    // Ids 4 and 5 are the clicker's, the others the app's. Registering still returns an object for
    // each, but one that reports itself as not registered.
    for (std::uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(m.services().hotKeys->registerKey({Qt::Key_O, 0, id}, [] {})->registered());
    }
    m.setWindowVisible(true);
    m.agent().openDeckID.set(std::string("talk"));
    m.openDeckChanged(std::string("talk"));
    // The answer is false, not nullopt, because an open deck and a visible window make the keys
    // wanted.
    EXPECT_EQ(m.clickerKeysHeld(), false);
}

TEST_F(DeckKeysControl, KeysInTheWidgetAndTheStudioMoveTheSlides) {
    AppModel& m = makeModel();
    agentSession->open("talk");
    m.openDeckChanged(std::string("talk"));
    // Both the open widget and the studio page are set up, so one model can answer for presses
    // from either window.
    m.showWidget(/*folded=*/false, /*automatic=*/false, WidgetOpenSource::button);
    m.setPage(AppPage::studio);
    using W = KeyPress::Window;
    struct Case {
        const char* name;
        KeyPress press;
        bool taken;
        // Null means the press must cause no event at all.
        const char* move;
    };
    // Takes the press by value, so each case alters its own copy.
    auto with = [](KeyPress p, auto change) {
        change(p);
        return p;
    };
    // Home gives go 1 because slide 0 is the leading backup, and End gives go 2, the last slide
    // before the trailing one. The windows differ on purpose: the widget accepts letters and shift
    // with an arrow, the studio accepts neither. Text focus blocks the keys in both.
    const Case cases[] = {
        {"N in the widget", in(W::widgetPanel, Qt::Key_N), true, "next keyboard"},
        {"Backspace in the widget", in(W::widgetPanel, Qt::Key_Backspace), true, "previous keyboard"},
        {"keypad Enter", in(W::widgetPanel, Qt::Key_Enter), true, "next keyboard"},
        {"Home skips the leading backup", in(W::widgetPanel, Qt::Key_Home), true, "go 1 keyboard"},
        {"End skips the trailing backup", in(W::widgetPanel, Qt::Key_End), true, "go 2 keyboard"},
        {"shift arrow in the widget", with(in(W::widgetPanel, Qt::Key_Right), [](KeyPress& p) { p.shift = true; }),
         true, "next keyboard"},
        {"control arrow in the widget", with(in(W::widgetPanel, Qt::Key_Right), [](KeyPress& p) { p.control = true; }),
         false, nullptr},
        {"typing n in the composer", with(in(W::widgetPanel, Qt::Key_N), [](KeyPress& p) { p.textFocus = true; }),
         false, nullptr},
        {"a letter without a meaning", in(W::widgetPanel, Qt::Key_Q), false, nullptr},
        {"Page Down in the studio", in(W::mainWindow, Qt::Key_PageDown), true, "next keyboard"},
        {"Left in the studio", in(W::mainWindow, Qt::Key_Left), true, "previous keyboard"},
        {"N is not a studio key", in(W::mainWindow, Qt::Key_N), false, nullptr},
        {"shift arrow in the studio", with(in(W::mainWindow, Qt::Key_Right), [](KeyPress& p) { p.shift = true; }),
         false, nullptr},
        {"a studio text field", with(in(W::mainWindow, Qt::Key_Right), [](KeyPress& p) { p.textFocus = true; }),
         false, nullptr},
        {"another window", in(W::other, Qt::Key_Right), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        EXPECT_EQ(m.keyPressed(c.press), c.taken);
        EXPECT_EQ(events, c.move ? std::vector<std::string>{c.move} : std::vector<std::string>{});
    }
    // Off the studio page the main window's keys are left alone; with the deck closed, all.
    m.setPage(AppPage::home);
    EXPECT_FALSE(m.keyPressed(in(W::mainWindow, Qt::Key_PageDown)));
    agentSession->close();
    m.openDeckChanged(std::nullopt);
    // Closing the deck also removes the key monitor, and N in the widget, taken in the first case
    // above, is now refused.
    EXPECT_FALSE(m.deckKeyMonitorInstalled());
    EXPECT_FALSE(m.keyPressed(in(W::widgetPanel, Qt::Key_N)));
}

TEST_F(DeckKeysControl, TheAppHotKeysAreControlOptionOZDSAndReplaceEarlierOnes) {
    AppModel& m = makeModel();
    m.registerHotKeys();
    // Ids 4 and 5 are skipped because the clicker's page keys use them.
    const std::map<std::uint32_t, int> keys{{1, Qt::Key_O}, {2, Qt::Key_Z}, {3, Qt::Key_D}, {6, Qt::Key_S}};
    for (const auto& [id, key] : keys) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(hotKeys->held.count(id));
        EXPECT_EQ(hotKeys->held.at(id).spec.key, key);
        EXPECT_EQ(hotKeys->held.at(id).spec.modifiers, int(Qt::ControlModifier | Qt::AltModifier));
    }
    hotKeys->press(2);
    hotKeys->press(6);
    EXPECT_EQ(events, (std::vector<std::string>{"undo", "suggestion"}));
    // This key acts on the model itself, so its effect is checked through the widget's state and
    // not the event list.
    hotKeys->press(1);
    EXPECT_TRUE(m.widgetShowing());

    // Drops the entries of the first registration, so the log shows just the second. There each id
    // is released before it is registered again; taking the new key while the old one is still
    // held would reverse each pair.
    hotKeys->log.clear();
    m.registerHotKeys();
    EXPECT_EQ(hotKeys->log, (std::vector<std::string>{"release 1", "register 1 ok", "release 2", "register 2 ok",
                                                      "release 3", "register 3 ok", "release 6", "register 6 ok"}));
}

}  // namespace
}  // namespace dorediz::model::testing
