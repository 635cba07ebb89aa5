// The composer demo on virtual time: the text line and the buttons at each moment of a run,
// the link styled only once typed, a new script restarting, reduce motion, the idle box and
// the sent bubble. Screenshots of a run with an attachment go to
// test-artifacts/composer-demo-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include "dorediz/Conversation/ComposerDemo.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/ManualClock.h"

namespace dorediz::conversation {
namespace {

using namespace std::chrono_literals;
using views::Theme;

// The cast drops any fraction of a nanosecond, so a step can come out up to one nanosecond short.
std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

// The ranges of `text` styled in brand, as (start, length, underlined).
std::vector<std::tuple<int, int, bool>> brandRanges(const views::StyledText& text) {
    std::vector<std::tuple<int, int, bool>> out;
    for (const auto& range : text.formats) {
        // The caret and the link share the brand colour, and the underline tells them apart in the
        // result. Ranges in other colours, such as the dim placeholder, are left out.
        if (range.format.foreground().color() == Theme::brand()) {
            out.emplace_back(range.start, range.length, range.format.fontUnderline());
        }
    }
    return out;
}

class ComposerDemoTest : public ::testing::Test {
  protected:
    // These settings live in one shared instance that outlasts the test. Resetting them here, and
    // not at the end of a test body, also covers a test that stops early.
    ~ComposerDemoTest() override {
        views::Accessibility::shared().setReduceMotion(false);
        views::Accessibility::shared().setIncreaseContrast(false);
    }
    // GoogleTest makes a new fixture for each test, so time starts afresh each time. The demos are
    // local to the test bodies and are gone before this clock is.
    platform::ManualClock clock;
};

TEST_F(ComposerDemoTest, TheTextLineShowsCaretPlaceholderTypedTextAndLinkAsTheScriptRuns) {
    const ComposeScript script("Show the Q3 chart now", std::nullopt, std::string("Q3 chart"));
    using Frame = ComposeScript::Frame;
    struct Case {
        const char* name;
        std::size_t typed;
        QString text;
        std::vector<std::tuple<int, int, bool>> brand;
    };
    // The link starts at 9 and is 8 long, so it is complete once 17 characters are shown, although
    // the text goes on to 21. The caret is one more character placed after the typed part, at
    // position 15 or 17 here, and it is gone at 21.
    const Case cases[] = {
        {"nothing typed: the caret before the placeholder", 0, "|What should be on camera?", {{0, 1, false}}},
        {"part of the link: not styled yet", 15, "Show the Q3 cha|", {{15, 1, false}}},
        {"the link's last character shown", 17, "Show the Q3 chart|", {{9, 8, true}, {17, 1, false}}},
        {"all typed: no caret", 21, "Show the Q3 chart now", {{9, 8, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // words takes the script and the frame as arguments, so these cases need neither a widget
        // nor a clock.
        const views::StyledText words = ComposerDemo::words(script, Frame{false, false, c.typed, false});
        EXPECT_EQ(words.text, c.text);
        EXPECT_EQ(brandRanges(words), c.brand);
    }
    // Without a script: the placeholder alone, dim.
    const views::StyledText idle = ComposerDemo::words(std::nullopt, Frame{});
    EXPECT_EQ(idle.text, "What should be on camera?");
    EXPECT_TRUE(brandRanges(idle).empty());
    // A link the text lacks, or longer than the text, is ignored.
    const ComposeScript missing("Short", std::nullopt, std::string("Short and much longer than the text"));
    EXPECT_TRUE(brandRanges(ComposerDemo::words(missing, Frame{false, false, 5, false})).empty());
    // The first exact occurrence only, case-sensitive.
    const ComposeScript twice("see Plan, then plan and Plan", std::nullopt, std::string("Plan"));
    // "Plan" stands at 4 and again at 24, with "plan" at 15 between them; only the first is
    // styled. The sent bubble has no caret, so the link is the one brand range.
    EXPECT_EQ(brandRanges(SentMessage::styled(twice, twice.characterCount())),
              (std::vector<std::tuple<int, int, bool>>{{4, 4, true}}));
}

TEST_F(ComposerDemoTest, ARunStartsWhenShownRestartsForANewScriptAndRepaintsWhileShown) {
    ComposerDemo demo(ComposeScript("Make a timer", std::string("plan.pdf")), clock);
    EXPECT_EQ(demo.startedAt(), std::nullopt);
    EXPECT_EQ(demo.accessibleName(), "Writing your message: Make a timer");
    demo.setAttribute(Qt::WA_DontShowOnScreen);
    // Time moves on before the demo is shown, so a run counted from its construction or from zero
    // would give a different start.
    clock.advance(5s);
    demo.show();
    EXPECT_EQ(demo.startedAt(), clock.uptime());
    EXPECT_TRUE(demo.isTicking());
    clock.advance(seconds(0.4));
    // At 0.4 s the attach button is down and the chip has not appeared yet; the timeline test of
    // the script has it there at 0.496.
    EXPECT_EQ(demo.frame(), (ComposeScript::Frame{true, false, 0, false}));
    // This makes 3.4 s in all, past the 2.1 s at which a twelve-character text with an attachment
    // is sent.
    clock.advance(seconds(3));
    EXPECT_TRUE(demo.frame().sent);
    EXPECT_TRUE(demo.isTicking()) << "the repaint goes on after the send press";

    // The same script changes nothing; a new one starts from 0.
    demo.setScript(ComposeScript("Make a timer", std::string("plan.pdf")));
    // A restart would have put the run back at 0, where nothing is sent yet.
    EXPECT_TRUE(demo.frame().sent);
    demo.setScript(ComposeScript("Make a clock"));
    // The clock has not moved since the new script was set, so the run must start at this very
    // moment and its frame must be the empty one.
    EXPECT_EQ(demo.startedAt(), clock.uptime());
    EXPECT_EQ(demo.frame(), ComposeScript::Frame{});
    EXPECT_EQ(demo.accessibleName(), "Writing your message: Make a clock");

    // Hiding only has to stop the repaint. Showing the demo again starts it once more.
    demo.hide();
    EXPECT_FALSE(demo.isTicking());
    demo.show();
    EXPECT_TRUE(demo.isTicking());

    // Without a script: the idle frame, no repaint, a neutral border.
    demo.setScript(std::nullopt);
    EXPECT_FALSE(demo.isTicking());
    EXPECT_EQ(demo.startedAt(), std::nullopt);
    EXPECT_EQ(demo.frame(), ComposeScript::Frame{});
    EXPECT_EQ(demo.accessibleName(), "Message box");
    EXPECT_EQ(ComposerDemo::borderColour(false), QColor::fromRgbF(1, 1, 1, 0.36f));
    views::Accessibility::shared().setIncreaseContrast(true);
    EXPECT_EQ(ComposerDemo::borderColour(false), QColor::fromRgbF(1, 1, 1, 0.7f));
    // Increased contrast is still on here, and the border of a running demo is half transparent
    // all the same. QColor stores its components as integers, so 0.5 does not come back exactly.
    EXPECT_NEAR(ComposerDemo::borderColour(true).alphaF(), 0.5, 1e-3);
}

TEST_F(ComposerDemoTest, ItsLayoutMakesRoomForTheChipAndNewLinesAsTheyAppear) {
    QWidget column;
    column.setAttribute(Qt::WA_DontShowOnScreen);
    auto* layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* demo = new ComposerDemo(
        ComposeScript("Put the Q3 revenue chart on screen, then the three goals for the next quarter, then stop.",
                      std::string("q3.pdf")),
        clock);
    layout->addWidget(demo);
    // The stretch takes the spare height of the column, so the demo's own height follows its
    // content.
    layout->addStretch(1);
    column.resize(300, 400);
    column.show();
    // Brings the demo up to the clock's time, then delivers the layout requests waiting for any
    // widget, so the height returned is the one after layout. Without the second step it could
    // still be the old one.
    const auto settled = [&] {
        demo->tick();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return demo->height();
    };
    const int empty = settled();
    clock.advance(seconds(0.5));
    const int withChip = settled();
    // At 0.5 s the chip is there and typing has not begun, so the 28 pixels are the chip's alone.
    EXPECT_EQ(withChip, empty + 28);
    // The text has 89 characters, enough for the longest typing time of 1.5 s. Typing ends at 1.1
    // + 1.5 = 2.6 s, so at 3.5 s every character is in place.
    clock.advance(seconds(3));
    EXPECT_GT(settled(), withChip) << "the whole text wraps onto more lines";
}

TEST_F(ComposerDemoTest, ReduceMotionShowsTheFinishedComposerAtOnce) {
    // Turned on before the demo exists, so its first frame already has to obey it. The fixture
    // turns it off again.
    views::Accessibility::shared().setReduceMotion(true);
    const ComposeScript script("Make a timer", std::string("plan.pdf"));
    ComposerDemo demo(script, clock);
    demo.setAttribute(Qt::WA_DontShowOnScreen);
    demo.show();
    // The clock has not moved, yet the chip and all 12 characters are there. The message is not
    // marked as sent.
    EXPECT_EQ(demo.frame(), (ComposeScript::Frame{false, true, 12, false}));
    const views::StyledText words = ComposerDemo::words(script, demo.frame());
    EXPECT_EQ(words.text, "Make a timer") << "no caret";
    views::Screenshot::fit(demo, 420);
    const QImage image = views::Screenshot::render(demo, 2, Theme::window());
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "composer-demo-reduce-motion").isEmpty());
    // The send button is brand at once, with no fade.
    EXPECT_EQ(views::Screenshot::at(image, demo.width() - 8 - 14, demo.height() - 1 - 14 + 8), Theme::brand());
}

TEST_F(ComposerDemoTest, ThreeMomentsOfARunWithAnAttachment) {
    const ComposeScript script("Put the Q3 revenue chart on screen, then: the three goals.",
                               std::string("q3-review.pdf"), std::string("Q3 revenue chart"));
    ComposerDemo demo(script, clock);
    demo.setAttribute(Qt::WA_DontShowOnScreen);
    demo.show();
    struct Moment {
        double at;
        const char* name;
        ComposeScript::Frame frame;
    };
    // The text has 58 characters, so typing lasts 1.16 s, from 1.1 to 2.26, and send follows at
    // 2.56. The three moments fall in the attach press, in the middle of typing and after the send
    // press.
    const Moment moments[] = {
        {0.4, "composer-demo-0.4s", {true, false, 0, false}},
        {1.5, "composer-demo-1.5s", {false, true, script.frame(1.5, false).typed, false}},
        {3.0, "composer-demo-3.0s", {false, true, script.characterCount(), true}},
    };
    double now = 0;
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        // The moments count from the start of the run while the clock moves by steps, so it
        // advances by 0.4, then 1.1, then 1.5.
        clock.advance(seconds(m.at - now));
        now = m.at;
        EXPECT_EQ(demo.frame(), m.frame);
        views::Screenshot::fit(demo, 420);
        const QImage image = views::Screenshot::render(demo, 2, Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, m.name).isEmpty());
        // The send button: raised until a character is typed, brand after.
        const QColor send = views::Screenshot::at(image, demo.width() - 8 - 14, demo.height() - 1 - 14 + 8);
        // The pixel is taken 22 from the right edge and 7 from the bottom, measured from those
        // edges because the chip and the wrapped lines change the height.
        EXPECT_EQ(send, m.frame.typed ? Theme::brand() : Theme::raised());
        // The chip takes room above the text line once attached.
        EXPECT_EQ(demo.height() > 50, m.frame.attached);
    }
    // The row for 1.5 s takes its expected count from the script itself, so it would also match
    // with nothing or everything typed. These two checks make sure that moment is in the middle of
    // typing.
    EXPECT_GT(script.frame(1.5, false).typed, 0u);
    EXPECT_LT(script.frame(1.5, false).typed, script.characterCount());
}

TEST_F(ComposerDemoTest, TheSentBubbleIsTheScriptAsTheUsersMessage) {
    const ComposeScript script("Put the Q3 revenue chart on screen", std::string("q3-review.pdf"),
                               std::string("Q3 revenue chart"));
    QWidget frame;
    SentMessage sent(script);
    EXPECT_EQ(sent.accessibleName(), "You: Put the Q3 revenue chart on screen");
    views::Screenshot::fit(sent, 420);
    const QImage image = views::Screenshot::render(sent, 2, Theme::window());
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, "composer-demo-sent").isEmpty());
    const QRect bubble = sent.bubble()->geometry();
    // QRect::right() is the last column inside the rectangle, so width - 1 means the bubble
    // touches the right edge. At least 48 pixels stay free on its left.
    EXPECT_EQ(bubble.right(), sent.width() - 1);
    EXPECT_GE(bubble.left(), 48);
    // The sum is a lower bound of 44 pixels, so differences in font height do not break the test.
    EXPECT_GE(bubble.height(), 8 + 8 + 8 + 20);
}

}  // namespace
}  // namespace dorediz::conversation
