// The in-app key monitor: key presses of the app's windows reach the model described, and
// the ones it takes go no further.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include <vector>

#include "dorediz/Surfaces/DeckKeyMonitor.h"

namespace dorediz::surfaces {
namespace {

// Sends synthetic key presses straight to widgets and checks both sides of the monitor: the
// description its callback receives, and whether the target widget still sees the event. The
// callback's return value decides the second, so this widget counts the presses that reach it. The
// two getters handed to the monitor let it tell which window a press belongs to.
class Recorder : public QWidget {
  public:
    int seen = 0;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        ++seen;
        event->accept();
    }
};

TEST(DeckKeyMonitor, PressesAreDescribedByWindowAndTextFocusAndTakenOnesAreSwallowed) {
    Recorder panel;
    QWidget main;
    auto* field = new QLineEdit(&main);
    auto* plain = new Recorder;
    plain->setParent(&main);
    std::vector<model::KeyPress> presses;
    bool take = true;
    DeckKeyMonitor monitor(
        [&](const model::KeyPress& press) {
            presses.push_back(press);
            return take;
        },
        [&] { return &panel; }, [&] { return &main; });

    // sendEvent delivers before it returns, so the checks can follow at once, with no window shown
    // and no event loop running.
    QKeyEvent next(QEvent::KeyPress, Qt::Key_PageDown, Qt::ShiftModifier);
    QApplication::sendEvent(&panel, &next);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].window, model::KeyPress::Window::widgetPanel);
    EXPECT_EQ(presses[0].key, Qt::Key_PageDown);
    EXPECT_TRUE(presses[0].shift);
    EXPECT_FALSE(presses[0].textFocus);
    EXPECT_EQ(panel.seen, 0) << "taken: swallowed";

    // The callback captures this by reference, so from here on the monitor is told to leave
    // presses alone and they reach their widget.
    take = false;
    field->setFocus();
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_N, Qt::NoModifier, "n");
    QApplication::sendEvent(field, &letter);
    EXPECT_EQ(presses.back().window, model::KeyPress::Window::mainWindow);
    // The window's focus widget is the field even while the window is not active.
    EXPECT_TRUE(presses.back().textFocus);
    EXPECT_EQ(field->text(), "n") << "left alone, the field types the letter";

    QKeyEvent arrow(QEvent::KeyPress, Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier);
    QApplication::sendEvent(plain, &arrow);
    EXPECT_TRUE(presses.back().control);
    EXPECT_TRUE(presses.back().alt);
    EXPECT_EQ(plain->seen, 1);

    // Neither getter returns this window, yet its press is still described, as other.
    QWidget other;
    QKeyEvent elsewhere(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(&other, &elsewhere);
    EXPECT_EQ(presses.back().window, model::KeyPress::Window::other);
}

}  // namespace
}  // namespace dorediz::surfaces
