// The pre-call interview view offscreen over a real interview model, its app and agent session
// on the manual clock; the model's published values are set as its turns would set them.
// Pictures go to test-artifacts/interview-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "dorediz/Calls/Views/CallInterviewView.h"
#include "dorediz/Calls/tests/CallInterviewTesting.h"
#include "dorediz/Model/PermissionRead.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls::testing {
namespace {

using Goal = agent::CallInterview::Goal;
using Mic = CallInterviewModel::Microphone;
using State = CallInterviewViewState;
using views::Theme;

// Builds an interview by the order a real one would follow: the goal is picked first and the
// question asked after it, so the given question is the one the state is read from. Without a goal
// the interview stays at the stage before one is picked.
agent::CallInterview interviewAt(std::optional<Goal> goal, std::string question,
                                 std::vector<std::string> options = {}, std::optional<std::string> hint = {}) {
    agent::CallInterview interview("i-1");
    if (goal) {
        interview.pick(*goal);
    }
    // The three parameters are taken by value, so moving them out here costs the caller nothing.
    interview.ask({std::move(question), std::move(options), std::move(hint)});
    return interview;
}

// Fills in the arguments of State::of so that a test names just what it varies. The status text is
// the same in each call, even when nothing was said, so a state that counts as reading must come
// from `said`. The defaults mean microphone off, no cards, an empty draft, no call on the camera,
// cloud transcription and a microphone present. The last three parameters are all bool, so
// swapping two of them still compiles.
State stateOf(const std::optional<agent::CallInterview>& interview, const std::optional<std::string>& said = {},
              const Mic& mic = Mic::off(), bool hasCards = false, const std::string& draft = "",
              bool cameraInUse = false, bool inCloud = true, bool microphoneFound = true) {
    return State::of(interview, said, "Reading your answer", std::nullopt, mic, hasCards, draft, cameraInUse, inCloud,
                     microphoneFound);
}

// Reads the colour from the label's palette, so the check needs no rendering and doesn't depend on
// antialiased text.
QColor labelColour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

TEST(CallInterviewViewState, QuestionsOptionsLinksAndTheAnswerBoxFollowTheInterview) {
    EXPECT_FALSE(stateOf(std::nullopt).shows) << "nothing without an interview";

    const State opening = stateOf(agent::CallInterview("i-1"));
    // The other fields mean little when nothing shows, so the test stops here rather than report a
    // row of knock-on failures.
    ASSERT_TRUE(opening.shows);
    EXPECT_TRUE(opening.intro);
    EXPECT_FALSE(opening.links) << "no links before a goal";
    std::vector<QString> titles;
    // Collecting the titles first lets one comparison check their number, wording and order
    // together. The view tests click these rows by index, so the order matters there too.
    for (const auto& option : opening.options) {
        titles.push_back(option.title);
    }
    EXPECT_EQ(titles, (std::vector<QString>{"Where things stand", "Something I want a yes to", "How something works",
                                            "Questions I need answered",
                                            QString::fromUtf8("Nothing really, they\u2019ll do the talking")}));
    // The last row is told apart by its kind, not by its title. It is the one that leads to the
    // "nothing" result instead of a goal.
    EXPECT_EQ(opening.options.back().kind, State::Option::Kind::nothing);
    EXPECT_EQ(opening.questionNumber, 1);

    // Sits exactly on the limit for the large question size: 90 characters still give 28, and the
    // "?" added in the second case makes 91 and gives 20.
    const std::string ninety(90, 'a');
    struct Case {
        const char* name;
        agent::CallInterview interview;
        int size;
        QString placeholder;
        std::size_t options;
    };
    // The last three cases show which placeholder wins. No options gives the plain prompt, options
    // give "Or say it in your own words", and a hint replaces that even though its case has an
    // option as well.
    const Case cases[] = {
        {"90 characters", interviewAt(Goal::yes, ninety), 28,
         QString::fromUtf8("Say it the way you\u2019d say it on the call"), 0},
        {"91 characters", interviewAt(Goal::yes, ninety + "?"), 20,
         QString::fromUtf8("Say it the way you\u2019d say it on the call"), 0},
        {"with options", interviewAt(Goal::yes, "Which?", {"Signups", "Ads"}), 28,
         QStringLiteral("Or say it in your own words"), 2},
        {"with a hint", interviewAt(Goal::yes, "Which?", {"Signups"}, "Like: our signups doubled"), 28,
         QStringLiteral("Like: our signups doubled"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const State state = stateOf(c.interview);
        EXPECT_EQ(state.questionSize, c.size);
        EXPECT_EQ(state.placeholder, c.placeholder);
        EXPECT_EQ(state.options.size(), c.options);
        EXPECT_FALSE(state.intro);
        EXPECT_TRUE(state.links);
        EXPECT_FALSE(state.enoughLink) << "no cards yet";
        // Same interview with `hasCards` true, so the cards alone decide whether the "enough" link
        // appears.
        EXPECT_TRUE(stateOf(c.interview, {}, Mic::off(), true).enoughLink);
    }

    // Passing `said` is what turns the question into one being read: the option "Signups" is in
    // the interview, yet the state lists no options and no links until the reading ends.
    const State reading = stateOf(interviewAt(Goal::yes, "Which?", {"Signups"}), std::string("Signups"));
    EXPECT_TRUE(reading.reading);
    EXPECT_TRUE(reading.questionMuted);
    EXPECT_TRUE(reading.options.empty());
    EXPECT_FALSE(reading.links);
    EXPECT_EQ(reading.said, "Signups");
    // The same fresh interview without `said` has the intro, as checked above, so the answer being
    // read is what removes it.
    EXPECT_FALSE(stateOf(agent::CallInterview("i-1"), std::string("x")).intro) << "no intro while reading";

    // The camera in use stands for a running call. It takes away talking, while the non-empty
    // draft "ok" keeps answering enabled.
    const State onCall = stateOf(interviewAt(Goal::yes, "Which?"), {}, Mic::off(), false, "ok", true);
    EXPECT_FALSE(onCall.canTalk);
    EXPECT_TRUE(onCall.answerEnabled) << "answering stays possible on a call";
    // Spaces and a line break count as no answer, so the draft has to be trimmed before the
    // emptiness check. The help text changes with it, from how to send to what to do first.
    const State blank = stateOf(interviewAt(Goal::yes, "Which?"), {}, Mic::off(), false, "  \n ");
    EXPECT_FALSE(blank.answerEnabled);
    EXPECT_EQ(blank.answerHelp, "Type or say your answer");
    EXPECT_EQ(onCall.answerHelp, "Send (Return)");
}

TEST(CallInterviewViewState, TheTalkButtonAndTheLineUnderTheBoxFollowTheMicrophone) {
    const QString cloud = QString::fromUtf8("Your voice becomes text in the cloud. The audio isn\u2019t kept.");
    const QString local =
        QString::fromUtf8("Your voice becomes text on this computer, in English. The audio isn\u2019t kept.");
    const QString stop = QStringLiteral("Stop the microphone");
    const QString say = QString::fromUtf8("Say your answer. You can read it before it\u2019s sent");
    using Mark = State::TalkMark;
    // One row for each microphone state, with "on" twice because the line under the box depends on
    // where the speech becomes text. While the microphone is off that line is empty, and after a
    // failure it carries the failure message instead.
    struct Case {
        const char* name;
        Mic mic;
        bool inCloud;
        Mark mark;
        QString text;
        bool enabled;
        QString help;
        QString under;
        bool answerable;
    };
    const Case cases[] = {
        {"off", Mic::off(), true, Mark::microphone, "Say it", true, say, "", true},
        {"starting", Mic::starting(), true, Mark::listeningDot, QString::fromUtf8("Starting\u2026"), true, stop, cloud,
         true},
        {"on, in the cloud", Mic::on(), true, Mark::pendingDot, "Listening. Just talk", true, stop, cloud, true},
        {"on, on this computer", Mic::on(), false, Mark::pendingDot, "Listening. Just talk", true, stop, local, true},
        {"settling", Mic::settling(), true, Mark::listeningDot, QString::fromUtf8("One moment\u2026"), false, stop,
         cloud, false},
        {"failed", Mic::failed("The microphone didn\u2019t start."), true, Mark::microphone, "Say it", true, say,
         QString::fromUtf8("The microphone didn\u2019t start."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The draft is always "typed", so an answer that can't be sent is due to the microphone
        // alone. That happens in just one row, "settling", where the last words may still be on
        // their way into the draft.
        const State state = stateOf(interviewAt(Goal::yes, "Which?"), {}, c.mic, false, "typed", false, c.inCloud);
        EXPECT_EQ(state.talkMark, c.mark);
        EXPECT_EQ(state.talkText, c.text);
        EXPECT_EQ(state.talkEnabled, c.enabled);
        EXPECT_EQ(state.talkHelp, c.help);
        EXPECT_EQ(state.underBox, c.under);
        EXPECT_EQ(state.answerEnabled, c.answerable);
        // The outline has no column of its own: it must agree with the microphone's own idea of
        // being active in each state.
        EXPECT_EQ(state.outlined, c.mic.isActive());
    }
}

// Adds the view to the interview fixture. Tests set the model's published values by hand, let the
// event loop settle and then look at the widgets.
class InterviewViewTest : public InterviewTest {
  protected:
    void TearDown() override {
        // The accessibility settings are shared by the whole process, so a contrast left on would
        // reach the next test. The view goes before the base class tears down, because it was
        // built over the models that the base class provides.
        views::Accessibility::shared().setIncreaseContrast(false);
        view.reset();
        InterviewTest::TearDown();
    }
    CallInterviewView& makeView(std::optional<QString> callLine = std::nullopt,
                                const model::MicrophoneAccess* access = nullptr) {
        // Drops a previous view before the interview model is made anew, so no old view is left
        // watching a model that is being replaced. This is what allows a test to call makeView in
        // a loop.
        view.reset();
        // The turn address is on the loopback interface, so no test depends on a remote server
        // answering.
        CallInterviewModel& m = makeInterview("http://127.0.0.1:9/v1/agent/turn", access);
        view = std::make_unique<CallInterviewView>(*model, m, callLine);
        view->resize(560, 720);
        view->show();
        // Qt gives keyboard focus only inside the active window, and offscreen there is no user to
        // activate it. Without this the focus checks and the typing tests would not be dependable.
        QApplication::setActiveWindow(view.get());
        platform::testing::settle();
        return *view;
    }
    // Renders at twice the size on the window colour and fails the test when the file can't be
    // saved, since an empty path is the sign of that.
    QImage picture(const char* name) {
        views::Screenshot::fit(*view, 560);
        const QImage image = views::Screenshot::render(*view, 2, Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
        return image;
    }
    std::unique_ptr<CallInterviewView> view;
};

TEST_F(InterviewViewTest, TheOpeningQuestionOffersTheGoalsAndAPickedGoalBringsAFreshFocusedBox) {
    CallInterviewView& v = makeView(QStringLiteral("Northwind weekly, today at 15:00"));
    EXPECT_FALSE(v.state().shows);
    // Starting without a goal leads to the opening question. The view already existed before this
    // and showed nothing, so it has to follow the model rather than read it once.
    interview->start(std::nullopt);
    platform::testing::settle();
    ASSERT_TRUE(v.state().shows);
    EXPECT_TRUE(v.introLabel()->isVisible());
    const auto rows = v.optionRows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]->title(), "Where things stand");
    ASSERT_NE(v.answerBox(), nullptr);
    // Widget heights are whole pixels, so the larger of the two heights is rounded up before the
    // comparison.
    EXPECT_EQ(v.answerBox()->editor()->height(),
              static_cast<int>(std::ceil(std::max<qreal>(AnswerBox::firstHeight(), AnswerBox::minEditorHeight))));
    EXPECT_EQ(v.answerBox()->focusRequests(), 1) << "the box asks for the focus when it shows";
    EXPECT_FALSE(v.dontKnowLink()->isVisible());
    picture("interview-opening");

    // The box grows with its text; a new question starts one line high again.
    interview->draft.set("one\ntwo\nthree\nfour");
    platform::testing::settle();
    EXPECT_GT(v.answerBox()->editor()->height(), AnswerBox::minEditorHeight);
    // A QPointer turns null when its object is destroyed, which lets the test tell a replaced box
    // from one that was merely cleared.
    const QPointer<AnswerBox> first = v.answerBox();
    interview->draft.set("");
    QApplication::setActiveWindow(view.get());
    rows[1]->click();
    platform::testing::settle();
    // Widgets released with deleteLater go only when their deferred-delete event is handled.
    // Sending those events here makes the old box's end certain before `first` is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::testing::settle();
    ASSERT_EQ(interview->interview()->goal, Goal::yes);
    ASSERT_NE(v.answerBox(), nullptr);
    EXPECT_TRUE(first.isNull()) << "the next question has a box of its own";
    EXPECT_EQ(v.answerBox()->editor()->height(), AnswerBox::minEditorHeight);
    // The count belongs to the new box, so it is 1 and not 2. A reused box would have carried its
    // earlier request along.
    EXPECT_EQ(v.answerBox()->focusRequests(), 1);
    EXPECT_TRUE(v.answerBox()->editor()->hasFocus());
    EXPECT_FALSE(v.introLabel()->isVisible());
    EXPECT_TRUE(v.dontKnowLink()->isVisible());
    EXPECT_FALSE(v.enoughLink()->isVisible());
    interview->hasCards.set(true);
    platform::testing::settle();
    EXPECT_TRUE(v.enoughLink()->isVisible());

    // Answer follows the draft.
    interview->draft.set("   ");
    platform::testing::settle();
    EXPECT_FALSE(v.answerBox()->answerButton()->isEnabled());
    // Emptied first, or the three spaces would stay in front of the typed text. From here the data
    // runs the other way: key presses in the editor must reach the model's draft.
    interview->draft.set("");
    QTest::keyClicks(v.answerBox()->editor(), "More signups");
    platform::testing::settle();
    EXPECT_EQ(interview->draft(), "More signups") << "typing writes the model's draft";
    EXPECT_TRUE(v.answerBox()->answerButton()->isEnabled());
    EXPECT_EQ(v.answerBox()->answerButton()->toolTip(), "Send (Return)");
}

TEST_F(InterviewViewTest, ReadingAnAnswerHidesTheBoxOptionsAndLinksAndMutesTheQuestion) {
    CallInterviewView& v = makeView();
    interview->start(Goal::update);
    interview->hasCards.set(true);
    platform::testing::settle();
    EXPECT_EQ(labelColour(v.questionLabel()), Theme::ink());
    // These two values are set by hand in place of a real turn. `said` makes the view hide the box
    // and the links, and `status` supplies the words shown meanwhile.
    interview->said.set(std::string("Our signups doubled since March."));
    interview->status.set(std::string(CallInterviewModel::reading));
    platform::testing::settle();
    EXPECT_TRUE(v.waiting()->isVisible());
    EXPECT_FALSE(v.answerBox()->isVisible());
    EXPECT_FALSE(v.dontKnowLink()->isVisible());
    EXPECT_FALSE(v.enoughLink()->isVisible());
    EXPECT_EQ(labelColour(v.questionLabel()), Theme::shade(Theme::Shade::mutedGrey, false));
    EXPECT_EQ(v.waiting()->accessibleName(), QString::fromStdString(std::string(CallInterviewModel::reading)));
    // The status label has no accessor, so it is looked for among the children by its text. It
    // must also be visible, as a hidden label with the right text would prove nothing.
    const auto texts = v.waiting()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QLabel* l) {
        return l->isVisible() && l->text().toStdString() == CallInterviewModel::reading;
    })) << "the status shows beside the thinking dot";
    picture("interview-reading");

    // The interview is still being read, so the muted colour would apply; the contrast setting has
    // to override it on a view that is already open.
    views::Accessibility::shared().setIncreaseContrast(true);
    platform::testing::settle();
    EXPECT_EQ(labelColour(v.questionLabel()), Theme::ink()) << "increase contrast keeps the question in ink";
}

TEST_F(InterviewViewTest, AFailedMicrophoneShowsItsMessageAndNoTalkButtonWhileACallUsesTheCamera) {
    CallInterviewView& v = makeView();
    interview->start(Goal::yes);
    // Two messages at once: the problem has its own label, and the microphone's failure goes in
    // the line under the box. Neither may push out the other.
    interview->problem.set(std::string(CallInterviewModel::sendAgain));
    interview->microphone.set(Mic::failed(std::string(CallInterviewModel::microphoneDidNotStart)));
    interview->draft.set("A yes to the pilot");
    platform::testing::settle();
    // No new question comes in this test, so the same box stays in place and the pointer holds to
    // the end.
    AnswerBox* box = v.answerBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(v.problemLabel()->isVisible());
    EXPECT_TRUE(box->underLine()->isVisible());
    EXPECT_EQ(box->underLine()->text().toStdString(), CallInterviewModel::microphoneDidNotStart);
    ASSERT_TRUE(box->talkButton()->isVisible());
    EXPECT_EQ(box->talkButton()->text(), "Say it");
    picture("interview-failure");

    // Only the talk button goes away. The draft is not empty, so the answer can still be sent, and
    // once the camera is free the button returns although the microphone's state is still
    // "failed".
    cameraInUse(true);
    platform::testing::settle();
    EXPECT_FALSE(box->talkButton()->isVisible());
    EXPECT_TRUE(box->answerButton()->isEnabled());
    cameraInUse(false);
    platform::testing::settle();
    EXPECT_TRUE(box->talkButton()->isVisible());
}

// What the desktop says of the microphone, as the sound server would.
class SaidMicrophone final : public model::MicrophoneAccess {
  public:
    explicit SaidMicrophone(std::optional<std::string> word) : word_(std::move(word)) {}
    // Gives the same word each time it is asked. No value stands for a desktop without a
    // microphone, while "denied" is a microphone that exists and may not be used.
    std::optional<std::string> word() const override { return word_; }

  private:
    std::optional<std::string> word_;
};

// "Say it" is offered only where talking can work: with a microphone the desktop lists and
// does not refuse. Without one the box is for typing alone.
TEST_F(InterviewViewTest, SayItIsOfferedOnlyWithAMicrophoneToTalkInto) {
    struct Case {
        const char* name;
        std::optional<std::string> word;
        bool offered;
    };
    const Case cases[] = {
        {"a microphone", std::string("granted"), true},
        {"no microphone", std::nullopt, false},
        {"a microphone refused", std::string("denied"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SaidMicrophone desktop(c.word);
        CallInterviewView& v = makeView(std::nullopt, &desktop);
        interview->start(Goal::yes);
        // The microphone's answer may arrive some time after the start, so this waits up to ten
        // seconds for both the expected value and a box to look at.
        ASSERT_TRUE(platform::testing::eventually(
            [&] {
                platform::testing::settle();
                return interview->microphoneFound() == c.offered && v.answerBox() != nullptr;
            },
            std::chrono::seconds(10)));
        // Lets the view catch up with the value just seen in the model before its widgets are
        // checked.
        platform::testing::settle();
        AnswerBox* box = v.answerBox();
        EXPECT_EQ(v.state().canTalk, c.offered);
        EXPECT_EQ(box->talkButton()->isVisible(), c.offered);
        EXPECT_TRUE(box->editor()->isVisible()) << "typing is always there";
        // Holds only for the case without a word. "denied" is not offered either, but it has a
        // word and so makes no second picture.
        if (!c.offered && !c.word) {
            picture("interview-no-microphone");
        }
        view.reset();
    }
}

TEST_F(InterviewViewTest, EachControlCallsItsOperationOfTheModel) {
    CallInterviewView& v = makeView();
    // A fresh interview at a question with two options, for each control.
    const auto atQuestion = [&] {
        // Ending and starting again clears what the previous control said, which the loop asserts
        // before acting. The draft and the cards are then set so that every control is there to be
        // used: Answer needs text and the "enough" link needs cards.
        interview->end("left");
        interview->start(Goal::yes);
        // Works on a copy and publishes it whole, so the view is told of the new question;
        // changing the published value in place would go unnoticed.
        auto asked = *interview->interview();
        asked.ask({"Which number matters most?", {"Signups", "Ads"}, std::nullopt});
        interview->interview.set(asked);
        interview->draft.set("More signups");
        interview->hasCards.set(true);
        QApplication::setActiveWindow(view.get());
        platform::testing::settle();
    };
    struct Case {
        const char* name;
        std::function<void()> act;
        std::string said;
    };
    // The actions look up their widget when they run, not when the table is built, because a new
    // question can bring a new box and new rows. In the first case the draft holds "More signups"
    // but the second row must send "Ads", so an option goes ahead of the draft.
    const Case cases[] = {
        {"an option row", [&] { v.optionRows()[1]->click(); }, "Ads"},
        {"Answer", [&] { v.answerBox()->answerButton()->click(); }, "More signups"},
        {"Return", [&] { QTest::keyClick(v.answerBox()->editor(), Qt::Key_Return); }, "More signups"},
        {"I don't know yet", [&] { v.dontKnowLink()->click(); }, std::string(agent::CallInterview::dontKnow)},
        {"That's enough", [&] { v.enoughLink()->click(); }, std::string(agent::CallInterview::enough)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        atQuestion();
        ASSERT_FALSE(interview->said());
        c.act();
        platform::testing::settle();
        // What was said is the trace each control leaves in the model, so one comparison tells
        // which operation ran and with which text.
        EXPECT_EQ(interview->said(), c.said);
        EXPECT_FALSE(v.answerBox()->isVisible()) << "the answer is being read";
    }

    atQuestion();
    QTest::keyClick(v.answerBox()->editor(), Qt::Key_Escape);
    EXPECT_FALSE(interview->said()) << "Escape does nothing";
    EXPECT_EQ(interview->draft(), "More signups");
    v.answerBox()->talkButton()->click();
    platform::testing::settle();
    // Checks only that it is no longer off: whether the microphone is starting, on or already
    // failed by now depends on the machine.
    EXPECT_NE(interview->microphone().kind, Mic::Kind::off) << "the talk button turns the microphone on";

    interview->end("left");
    interview->start(std::nullopt);
    platform::testing::settle();
    ASSERT_EQ(v.optionRows().size(), 5u);
    // The last of the five opening rows is the "nothing" kind. It picks no goal and is counted by
    // the fixture instead.
    v.optionRows().back()->click();
    platform::testing::settle();
    EXPECT_EQ(nothings, 1) << "the nothing row says the call needs nothing";
}

}  // namespace
}  // namespace dorediz::calls::testing
