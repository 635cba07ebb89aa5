// The cues step as a real widget offscreen, over the onboarding model and a real agent session
// whose turns go nowhere, on the manual clock; each face saved as cues-step-*.png.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/PracticeCues.h"
#include "dorediz/Onboarding/Views/CuesStep.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Common/SoftPulse.h"
#include "dorediz/Views/Common/StarterPill.h"
#include "dorediz/Views/Common/StepCard.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding::testing {
namespace {

using namespace std::chrono_literals;
using Kind = OnboardingModel::CueTask::Kind;
using views::Screenshot;

// Drives the cues step through its two cards, the agenda and the user's own cue, and checks each
// face against the model's tasks. The usual path is open(), a change to the model or a click,
// redraw(), then a look at the step's accessors and visible texts. Time for the model and the step
// passes on the manual clock, so a face lasts until the test advances it. The accessors return
// null for parts that the present face lacks, which the tests use to tell faces apart. The own
// card stays locked until the agenda is made, so most tests on it begin with madeAgenda().
bool shows(const CuesStep& step, const QString& text) {
    const std::vector<QString> all = CuesStep::texts(&step);
    return std::find(all.begin(), all.end(), text) != all.end();
}

class CuesStepTest : public OnboardingTest {
  protected:
    void SetUp() override {
        OnboardingTest::SetUp();
        // The setting is shared by the process, so each test starts from motion allowed; one that
        // wants it reduced sets it before open().
        views::Accessibility::shared().setReduceMotion(false);
    }
    void TearDown() override {
        // The step refers to the launched model and the fixture's clock, so it is destroyed before
        // the base class takes them down.
        step.reset();
        views::Accessibility::shared().setReduceMotion(false);
        OnboardingTest::TearDown();
    }

    // Launches a fresh model each time. The step gets the same manual clock that the tests
    // advance.
    CuesStep& open() {
        OnboardingModel& t = launch();
        setStage(OnboardingStage::cues);
        step = std::make_unique<CuesStep>(t, clock);
        step->resize(440, 760);
        step->show();
        return *step;
    }
    // The model's changes drawn, as the next turn of the event loop would.
    void redraw() {
        platform::testing::settle();
        // Needed between a change to the tasks and a look at the cards. A redraw can replace or
        // remove parts, so pointers such as agendaPill() are asked for again afterwards.
        step->refresh();
    }
    void madeAgenda() {
        tour->makeAgenda();
        // Long enough for both composing and working: the first test finds the agenda made after 3
        // + 5 = 8 seconds.
        clock.advance(10s);
        redraw();
    }
    // Without a name the account is still signed in.
    void signIn(std::optional<std::string> name) {
        account::DoredizUser user;
        user.uid = "u1";
        user.displayName = std::move(name);
        model->account.set({model::AccountState::Kind::signedIn, user});
    }
    void save(const std::string& face) {
        // Ends running transitions first, so the picture shows the finished face and not a moment
        // on the way to it.
        step->settleMotion();
        const QImage image = Screenshot::render(*step, 2, views::Theme::window());
        EXPECT_FALSE(Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString::fromStdString("cues-step-" + face))
                         .isEmpty());
    }

    std::unique_ptr<CuesStep> step;
};

// One pass through the whole step in the order a user meets it; each part depends on the state the
// one before left behind.
TEST_F(CuesStepTest, EachFaceOfTheCardsFollowsTheModel) {
    CuesStep& s = open();
    // Before the agenda: the demo composer and the ringed pill; card 2 locked to its header.
    ASSERT_NE(s.agendaPill(), nullptr);
    EXPECT_TRUE(s.agendaPill()->ringed());
    EXPECT_TRUE(shows(s, "One click writes the ask. On your own calls, you type it."));
    EXPECT_TRUE(s.ownCard()->locked());
    // Locked means the header alone, at half opacity, with no content built.
    EXPECT_EQ(s.ownCard()->content(), nullptr);
    EXPECT_DOUBLE_EQ(s.ownCard()->opacity(), 0.5);
    EXPECT_FALSE(s.ownCard()->done());
    EXPECT_EQ(views::StepCard::badgeFor(2, false, false).number, "2");
    EXPECT_FALSE(s.joinButton()->isEnabled());
    save("agenda-idle");

    // The pill goes away with this click's redraw, so it is not touched again after it.
    s.agendaPill()->click();
    redraw();
    EXPECT_EQ(tour->agendaTask().kind, Kind::composing);
    EXPECT_EQ(s.agendaPill(), nullptr);
    EXPECT_EQ(s.lastAnimation(), CuesStep::Animation::spring);
    save("agenda-composing");

    // The manual clock carries the agenda from composing to working at 3 s, and to made by 8 s.
    clock.advance(3s);
    redraw();
    ASSERT_EQ(tour->agendaTask().kind, Kind::working);
    EXPECT_TRUE(shows(s, QString::fromStdString(tour->agendaTask().text)));
    save("agenda-working");

    clock.advance(5s);
    redraw();
    ASSERT_EQ(tour->agendaTask().kind, Kind::made);
    EXPECT_TRUE(s.agendaCard()->done());
    EXPECT_TRUE(shows(s, "On your camera, live"));
    // The finished agenda is what unlocks the second card.
    EXPECT_FALSE(s.ownCard()->locked());
    EXPECT_NE(s.field(), nullptr);
    ASSERT_EQ(s.starterPills().size(), 2u) << "no name: no name-tag pill";
    EXPECT_EQ(s.starterPills()[0]->text(), "Three numbers, side by side");
    EXPECT_EQ(s.starterPills()[1]->text(), QString::fromUtf8("A \u201cBack in 5 minutes\u201d card"));
    EXPECT_FALSE(s.starterPills()[0]->ringed());
    EXPECT_EQ(s.starterPills()[0]->toolTip(), "Send this ask");
    EXPECT_EQ(s.nameTagLink(), nullptr) << "offered with a note only";
    save("own-idle");

    // The turn goes nowhere: the ask comes back as a failed note with the name-tag link.
    ASSERT_TRUE(tour->askForCue("A thank-you card", std::nullopt));
    redraw();
    EXPECT_EQ(s.field(), nullptr);
    EXPECT_TRUE(shows(s, "Reading your ask"));
    save("own-working");
    // The session ends its turn in real time, apart from the manual clock, so the test spins the
    // event loop for up to 60 seconds. Advancing the clock alone would not bring the turn to its
    // end.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return !agentSession->isBusy(); }, 60s));
    // The model learns of the ended turn by polling on the manual clock, so the clock goes on by a
    // few poll intervals before the note is expected.
    for (int i = 0; i < 4; ++i) {
        clock.advance(OnboardingModel::turnPoll);
    }
    redraw();
    ASSERT_TRUE(tour->ownCueNote());
    EXPECT_TRUE(shows(s, QString::fromUtf8("That didn\u2019t go through. Ask again.")));
    ASSERT_NE(s.nameTagLink(), nullptr);
    EXPECT_EQ(s.nameTagLink()->text(), "Use my name tag instead");
    EXPECT_EQ(s.nameTagLink()->accessibleDescription(), "Makes a name tag with your name and gets it ready for the call");
    save("own-failed");

    // The way out that needs no turn: the name tag is made by the time of the next redraw.
    s.nameTagLink()->click();
    redraw();
    ASSERT_EQ(tour->staticTask().kind, Kind::made);
    EXPECT_TRUE(shows(s, "On your camera for a moment. Take a look, on the left."));
    EXPECT_EQ(s.askAgain(), nullptr);
    EXPECT_FALSE(s.joinButton()->isEnabled()) << "until the cue is put away";
    save("own-made");

    // After shownFor the cue is put away, and that, not its making, is what allows joining the
    // call.
    clock.advance(OnboardingModel::shownFor);
    redraw();
    EXPECT_TRUE(shows(s, QString::fromUtf8("Hidden. You\u2019ll show it on the call.")));
    ASSERT_NE(s.askAgain(), nullptr);
    EXPECT_TRUE(s.joinButton()->isEnabled());
    save("own-ready");

    // Asking again drops the finished cue: the task returns to idle and joining is closed once
    // more.
    s.askAgain()->click();
    redraw();
    EXPECT_EQ(tour->staticTask().kind, Kind::idle);
    EXPECT_FALSE(s.joinButton()->isEnabled()) << "again only after a new cue is put away";
}

TEST_F(CuesStepTest, TheWorkingFaceOffersTheNameTagOnceTheAskIsSlow) {
    CuesStep& s = open();
    madeAgenda();
    // The working state is set by hand with no turn behind it, so it stays as it is until the test
    // changes it.
    tour->staticTask.set({Kind::working, "Writing your card"});
    tour->ownAsk.set("A big chart");
    redraw();
    EXPECT_TRUE(shows(s, "Writing your card"));
    EXPECT_FALSE(shows(s, "This one is taking a while."));
    // Set directly instead of waiting for the ask to become slow. The link's title here differs
    // from the one offered with a note.
    tour->ownCueSlow.set(true);
    redraw();
    EXPECT_EQ(s.lastAnimation(), CuesStep::Animation::easeOut);
    EXPECT_TRUE(shows(s, "This one is taking a while."));
    ASSERT_NE(s.nameTagLink(), nullptr);
    EXPECT_EQ(s.nameTagLink()->text(), "Use my name tag for the call");
    save("own-slow");
}

TEST_F(CuesStepTest, TheNoteBlockSaysTheReplyOrWhatToDoNext) {
    using Note = OnboardingModel::OwnCueNote;
    // A reply is shown in its own words. An empty one falls back to a sentence, which differs
    // between a turn that answered without a cue and one that failed.
    const std::vector<std::pair<Note, QString>> cases = {
        {{Note::Kind::asked, "Which numbers?"}, "Which numbers?"},
        {{Note::Kind::asked, ""}, QString::fromUtf8("That didn\u2019t make a cue. Ask again, in a sentence.")},
        {{Note::Kind::failed, ""}, QString::fromUtf8("That didn\u2019t go through. Ask again.")},
    };
    for (const auto& [note, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(CuesStep::noteText(note), text);
    }
    CuesStep& s = open();
    madeAgenda();
    // Even with no reply text the note has to offer the name tag.
    tour->ownCueNote.set(Note{Note::Kind::asked, ""});
    redraw();
    EXPECT_NE(s.nameTagLink(), nullptr);
    save("own-asked-empty");
}

// The name adds one pill in front of the two that show without it.
TEST_F(CuesStepTest, WithANameThreePillsAndTheNameTagPillSendsItsPrompt) {
    CuesStep& s = open();
    signIn("Ana");
    madeAgenda();
    ASSERT_EQ(s.starterPills().size(), 3u);
    EXPECT_EQ(s.starterPills()[0]->text(), "A name tag: Ana");
    save("own-idle-named");
    s.starterPills()[0]->click();
    // The text sent is a full sentence, not the pill's shorter title, and it goes to the model
    // without passing through the composer's draft.
    EXPECT_EQ(tour->ownAsk(), "Make me a name tag: Ana.");
    EXPECT_TRUE(s.composer().draft().isEmpty());
}

TEST_F(CuesStepTest, ABlankDraftKeepsSendDisabledAndReturnSendsOnlyWhatTheModelTakes) {
    CuesStep& s = open();
    madeAgenda();
    ASSERT_NE(s.sendButton(), nullptr);
    EXPECT_EQ(s.sendButton()->toolTip(), "Send (Return)");
    EXPECT_EQ(s.sendButton()->accessibleName(), "Send message");
    EXPECT_FALSE(s.sendButton()->isEnabled());
    EXPECT_EQ(s.composer().height(), 30);

    // Spaces and line breaks alone count as blank. The button follows the draft at once, without a
    // redraw.
    s.composer().draft.set("  \n  ");
    EXPECT_FALSE(s.sendButton()->isEnabled());
    // Return takes another way than the disabled button, so it has to be refused separately: the
    // draft stays and no task starts.
    QTest::keyClick(s.field(), Qt::Key_Return);
    EXPECT_EQ(s.composer().draft(), "  \n  ") << "refused: the text stays";
    EXPECT_EQ(tour->staticTask().kind, Kind::idle);

    s.composer().draft.set("Our numbers");
    EXPECT_TRUE(s.sendButton()->isEnabled());
    s.sendButton()->click();
    // The draft is cleared once the ask has been taken.
    EXPECT_TRUE(s.composer().draft().isEmpty());
    EXPECT_EQ(tour->ownAsk(), "Our numbers");
}

TEST_F(CuesStepTest, WordsTypedInTheAgendaComposerStayThereAndReturnSendsThemInsteadOfThePillsAsk) {
    CuesStep& s = open();
    redraw();
    views::ComposerTextView* field = s.agendaField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholder(), "What should be on camera?");
    // The click gives the field the keyboard focus. It goes to the viewport because that is the
    // part of a scrolling text view that receives mouse events.
    QTest::mouseClick(field->viewport(), Qt::LeftButton);
    QTest::keyClicks(field, "Intro, the demo, questions");
    EXPECT_EQ(s.agendaComposer().draft(), "Intro, the demo, questions");
    save("agenda-typed");
    // The ringed pill answers Return in this window too: the field's words go first.
    QTest::keyClick(field, Qt::Key_Return);
    // The typed words, and not the pill's ask, are what the model records.
    EXPECT_EQ(tour->agendaAsk(), "Intro, the demo, questions");
    EXPECT_EQ(tour->agendaTask().kind, Kind::composing);
    EXPECT_TRUE(s.agendaComposer().draft().isEmpty());
    clock.advance(10s);
    redraw();
    EXPECT_EQ(tour->agendaTask().kind, Kind::made);
}

// The counterpart of the test above: with nothing typed, Return falls through to the pill.
TEST_F(CuesStepTest, ReturnInTheEmptyAgendaComposerPressesThePill) {
    CuesStep& s = open();
    redraw();
    ASSERT_NE(s.agendaField(), nullptr);
    QTest::mouseClick(s.agendaField()->viewport(), Qt::LeftButton);
    QTest::keyClick(s.agendaField(), Qt::Key_Return);
    EXPECT_EQ(tour->agendaTask().kind, Kind::composing);
    // No words of the user's own are recorded, since the pill's ready ask is used.
    EXPECT_EQ(tour->agendaAsk(), std::nullopt);
}

TEST_F(CuesStepTest, TheOwnCardsReplyAndWorkingLinesWrapWholeAtTheCardsWidth) {
    const QString longLine = QString::fromUtf8(
        "Reading your ask and writing a card with your three numbers, large enough to read on a small call window");
    CuesStep& s = open();
    madeAgenda();
    tour->staticTask.set({Kind::working, longLine.toStdString()});
    tour->ownAsk.set("Our three numbers");
    redraw();
    // Both are needed before measuring: the transitions have to end and the layouts have to run,
    // or the heights would be those of an earlier moment.
    s.settleMotion();
    platform::testing::settle();
    QLabel* working = nullptr;
    for (QLabel* l : s.findChildren<QLabel*>()) {
        if (l->text() == longLine) {
            working = l;
        }
    }
    ASSERT_NE(working, nullptr);
    EXPECT_TRUE(working->wordWrap());
    // heightForWidth() gives the height the wrapped text needs at the label's actual width; a
    // smaller height would cut off the last lines.
    EXPECT_GE(working->height(), working->heightForWidth(working->width()));
    // The agenda's reply above it too: every message block as high as its lines.
    for (views::TextBlock* block : s.findChildren<views::TextBlock*>()) {
        SCOPED_TRACE(block->text().toStdString());
        EXPECT_GE(block->height(), block->heightForWidth(block->width()));
    }
    save("own-working-long");
}

TEST_F(CuesStepTest, TheCaptionFollowsTheListeningChoice) {
    const std::vector<std::pair<std::optional<bool>, QString>> cases = {
        {std::nullopt, "Two minutes with a recording of Vuda. Your microphone is on for your answer."},
        {true, "Two minutes with a recording of Vuda. Your microphone is on for your answer."},
        {false, "Two minutes with a recording of Vuda. Your microphone stays off."},
    };
    // One step serves all three choices, and the caption is read right after each change with no
    // redraw. No choice yet reads the same as listening switched on.
    CuesStep& s = open();
    for (const auto& [choice, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        tour->listening.set(choice);
        EXPECT_EQ(s.caption()->text(), text);
    }
    EXPECT_EQ(s.joinButton()->text(), "Join the call with Vuda");
    EXPECT_EQ(s.joinButton()->symbol(), "video.fill");
}

// Set before the step is built, so the pill's pulse must not start at all.
TEST_F(CuesStepTest, UnderReduceMotionNothingAnimatesAndTheAgendaPillDoesNotPulse) {
    views::Accessibility::shared().setReduceMotion(true);
    CuesStep& s = open();
    ASSERT_NE(s.agendaPill(), nullptr);
    EXPECT_FALSE(s.agendaPill()->pulse()->running());
    s.agendaPill()->click();
    redraw();
    // The same click gives a spring animation when motion is allowed, as the first test checks.
    EXPECT_EQ(s.lastAnimation(), CuesStep::Animation::none);
    save("reduce-motion");
}

}  // namespace
}  // namespace dorediz::onboarding::testing
