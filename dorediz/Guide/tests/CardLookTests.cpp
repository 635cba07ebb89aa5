// What each card shows for its fields, as pure view states: the guide card's title, step lines,
// confirmation and notes, and the check card's question, tips and advice.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dorediz/Guide/CallAppGuideCard.h"
#include "dorediz/Guide/CallAppGuideView.h"
#include "dorediz/Guide/CallCheckCard.h"
#include "dorediz/Guide/StepLine.h"
#include "dorediz/Guide/TestCardPicture.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::guide {
namespace {

using model::CallApp;
using State = StepLine::State;
using Answer = agent::CallCheck::Answer;

GuideScene atStep(std::optional<int> step, bool inMeeting = false) {
    GuideScene scene;
    scene.step = step;
    scene.inMeeting = inMeeting;
    return scene;
}

std::vector<State> states(const CallAppGuideCard::Look& look) {
    std::vector<State> out;
    for (const auto& line : look.walkthrough->lines) {
        out.push_back(line.state);
    }
    return out;
}

TEST(CallAppGuideCardLookTest, StepLinesFollowTheScene) {
    struct Case {
        const char* name;
        CallApp app;
        std::optional<GuideScene> scene;
        std::vector<State> states;
    };
    const std::vector<Case> cases{
        {"no scene", CallApp::zoom, std::nullopt, {State::plain, State::plain, State::plain}},
        {"a scene without a step", CallApp::zoom, atStep(std::nullopt), {State::plain, State::plain, State::plain}},
        {"zoom at its first step", CallApp::zoom, atStep(0), {State::current, State::later, State::later}},
        {"zoom at step 2", CallApp::zoom, atStep(2), {State::done, State::done, State::current}},
        {"meet at its last step", CallApp::meet, atStep(1), {State::done, State::current}},
        {"a step past the list", CallApp::teams, atStep(7), {State::plain, State::plain}},
        {"a step before the list", CallApp::other, atStep(-1), {State::plain, State::plain}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallAppGuideCard::Fields fields;
        fields.app = c.app;
        fields.scene = c.scene;
        const CallAppGuideCard::Look look = CallAppGuideCard::look(fields);
        ASSERT_TRUE(look.walkthrough);
        EXPECT_FALSE(look.confirmation);
        EXPECT_EQ(states(look), c.states);
        EXPECT_EQ(look.walkthrough->lines.front().number, 1);
    }
}

TEST(CallAppGuideCardLookTest, WalkthroughNamesTheAppInEachSentence) {
    struct Case {
        CallApp app;
        const char* title;
        const char* waiting;
        const char* firstStep;
    };
    const std::vector<Case> cases{
        {CallApp::zoom, "Pick Dorediz Camera in Zoom", "This ticks once Zoom uses it.",
         "Open Settings: Ctrl+, or the gear at the bottom left."},
        {CallApp::meet, "Pick Dorediz Camera in Google Meet", "This ticks once Google Meet uses it.",
         "Start a Meet in your browser, a call of your own."},
        {CallApp::teams, "Pick Dorediz Camera in Microsoft Teams", "This ticks once Microsoft Teams uses it.",
         "Start a meeting from Meet on the left. No need to join it."},
        {CallApp::other, "Pick Dorediz Camera as your camera", "This ticks once your app uses it.",
         "Open your call app\u2019s video or camera settings."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        CallAppGuideCard::Fields fields;
        fields.app = c.app;
        const auto look = CallAppGuideCard::look(fields);
        EXPECT_EQ(look.title, "DOREDIZ \u00b7 YOUR CALL APP");
        EXPECT_EQ(look.walkthrough->title, c.title);
        EXPECT_EQ(look.walkthrough->waiting, c.waiting);
        EXPECT_EQ(look.walkthrough->lines.front().text, c.firstStep);
        fields.leadsOn = true;
        EXPECT_EQ(CallAppGuideCard::look(fields).title, "DOREDIZ \u00b7 STEP 4 OF 5");
    }
}

TEST(CallAppGuideCardLookTest, ReopenHintAndMeetingNoteShowOnlyWhereTheyHelp) {
    const ReopenHint hint{"Google Chrome", "chrome://restart"};
    struct Case {
        const char* name;
        CallApp app;
        std::optional<GuideScene> scene;
        bool hint;
        bool meetingNote;
    };
    const std::vector<Case> cases{
        {"zoom's last step", CallApp::zoom, atStep(2), true, false},
        {"zoom's middle step", CallApp::zoom, atStep(1), false, false},
        {"meet's last step is its second", CallApp::meet, atStep(1), true, false},
        {"meet's first step", CallApp::meet, atStep(0), false, false},
        {"no scene", CallApp::meet, std::nullopt, false, false},
        {"zoom in a meeting at its first step", CallApp::zoom, atStep(0, true), false, true},
        {"zoom in a meeting further on", CallApp::zoom, atStep(1, true), false, false},
        {"teams in a meeting", CallApp::teams, atStep(0, true), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallAppGuideCard::Fields fields;
        fields.app = c.app;
        fields.scene = c.scene;
        fields.reopen = hint;
        const auto look = CallAppGuideCard::look(fields);
        EXPECT_EQ(look.walkthrough->reopenLine.has_value(), c.hint);
        if (c.hint) {
            EXPECT_EQ(*look.walkthrough->reopenLine, hint.line());
        }
        EXPECT_EQ(look.walkthrough->meetingNote.has_value(), c.meetingNote);
    }
}

TEST(CallAppGuideCardLookTest, ConfirmationOnceTheAppHoldsTheCamera) {
    struct Case {
        const char* name;
        CallApp app;
        const char* live;
        bool leadsOn, holding, checked, canCheck;
        const char* headline;
        std::optional<std::string> question;
        bool letGo;
        const char* back;
        bool backBrand;
    };
    const std::vector<Case> cases{
        {"leading on, holding, unchecked", CallApp::zoom, "Zoom", true, true, false, true, "Zoom is using Dorediz Camera",
         "One more look: does Zoom show your cues whole?", true, "Get your next call ready", false},
        {"a lower-case name", CallApp::meet, "google chrome", true, false, false, true, "Google chrome is using Dorediz Camera",
         "One more look: does Meet show your cues whole?", false, "Get your next call ready", false},
        {"a program's own name", CallApp::other, "gst-launch-1.0", false, false, false, false,
         "gst-launch-1.0 is using Dorediz Camera", std::nullopt, false, "Back to dorediz", true},
        {"not leading on", CallApp::teams, "Teams", false, true, false, true, "Teams is using Dorediz Camera",
         "One more look: does Teams show your cues whole?", false, "Back to dorediz", false},
        {"checked", CallApp::zoom, "Zoom", true, true, true, true, "Zoom is using Dorediz Camera", std::nullopt, true,
         "Get your next call ready", true},
        {"no check offered", CallApp::other, "zoom", false, false, false, false, "Zoom is using Dorediz Camera",
         std::nullopt, false, "Back to dorediz", true},
        {"other's nameless question", CallApp::other, "zoom", false, false, false, true, "Zoom is using Dorediz Camera",
         "One more look: does your call app show your cues whole?", false, "Back to dorediz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallAppGuideCard::Fields fields;
        fields.app = c.app;
        fields.live = c.live;
        fields.leadsOn = c.leadsOn;
        fields.holding = c.holding;
        fields.checked = c.checked;
        if (c.canCheck) {
            fields.check = [] {};
        }
        const auto look = CallAppGuideCard::look(fields);
        EXPECT_FALSE(look.walkthrough);
        ASSERT_TRUE(look.confirmation);
        EXPECT_TRUE(look.live);
        EXPECT_EQ(look.confirmation->headline, c.headline);
        EXPECT_EQ(look.confirmation->question, c.question);
        EXPECT_EQ(look.confirmation->checkButton.has_value(), c.question.has_value());
        EXPECT_EQ(look.confirmation->letGo.has_value(), c.letGo);
        EXPECT_EQ(look.confirmation->back, c.back);
        EXPECT_EQ(look.confirmation->backBrand, c.backBrand);
        EXPECT_EQ(look.confirmation->checkedLabel, c.checked);
    }
}

TEST(CallAppGuideCardLookTest, MirrorNoteBrightensWhileTheRingPointsAtTheMirror) {
    CallAppGuideCard::Fields fields;
    fields.app = CallApp::zoom;
    fields.live = "zoom";
    EXPECT_FALSE(CallAppGuideCard::look(fields).confirmation->mirrorBright);
    GuideScene scene;
    scene.ring = GuideRing::mirror();
    fields.scene = scene;
    const auto look = CallAppGuideCard::look(fields);
    EXPECT_TRUE(look.confirmation->mirrorBright);
    EXPECT_EQ(look.confirmation->mirrorNote,
              "Cues look backwards? Turn off \u201cMirror my video preview\u201d there. Everyone else sees them right.");
    scene.ring = GuideRing::step(1);
    fields.scene = scene;
    EXPECT_FALSE(CallAppGuideCard::look(fields).confirmation->mirrorBright);
}

TEST(CallAppGuideCardLookTest, LetGoNoteNeedsLeadingOnAndAHeldCamera) {
    EXPECT_EQ(CallAppGuideCard::letGo(CallApp::meet, true, true),
              "Leave the Meet first, so you can see yourself in dorediz.");
    EXPECT_EQ(CallAppGuideCard::letGo(CallApp::meet, true, false), std::nullopt);
    EXPECT_EQ(CallAppGuideCard::letGo(CallApp::meet, false, true), std::nullopt);
    EXPECT_EQ(CallAppGuideCard::letGo(CallApp::other, true, true),
              "Close its camera preview first, so you can see yourself in dorediz.");
}

TEST(StepLineTest, EachStateHasItsMarkerWeightAndColours) {
    using views::Theme;
    const QColor dim = Theme::shade(Theme::Shade::mutedGrey, false);
    const QColor faint = Theme::shade(Theme::Shade::dimGrey, false);
    struct Case {
        State state;
        StepLine::Look look;
    };
    const std::vector<Case> cases{
        {State::plain, {false, Theme::brand(), QFont::Normal, Theme::ink(), false}},
        {State::done, {true, Theme::brand(), QFont::Normal, dim, false}},
        {State::current, {false, Theme::brand(), QFont::DemiBold, Theme::ink(), true}},
        {State::later, {false, faint, QFont::Normal, dim, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        EXPECT_EQ(StepLine::look(c.state, false), c.look);
    }
    // More contrast turns the greys to ink.
    EXPECT_EQ(StepLine::look(State::later, true).marker, Theme::ink());
    EXPECT_EQ(StepLine::look(State::done, true).text, Theme::ink());
}

CallCheckState checkOf(CallApp app, std::optional<Answer> answer) {
    CallCheckState check;
    check.app = app;
    check.from = "tour";
    check.answer = answer;
    return check;
}

TEST(CallCheckCardLookTest, QuestionInstructionAndTipsPerAnswer) {
    struct Case {
        const char* name;
        CallApp app;
        std::optional<Answer> answer;
        const char* question;
        std::optional<std::string> instruction;
        std::optional<std::string> firstTip;
        const char* prompt;
    };
    const std::vector<Case> cases{
        {"zoom before an answer", CallApp::zoom, std::nullopt, "Does Zoom show your cues whole?",
         "In Zoom\u2019s Settings, click Video & effects. Your picture is at the top.", std::nullopt,
         "What do you see there?"},
        {"other before an answer", CallApp::other, std::nullopt, "Does your call app show your cues whole?",
         "Open your call app\u2019s camera preview.", std::nullopt, "What do you see there?"},
        {"meet blurred", CallApp::meet, Answer::blurred, "Does Meet show your cues whole?", std::nullopt,
         "Click the arrow beside the camera and turn off Blur background. Or open Backgrounds and effects and "
         "click \u201cTurn off visual effects\u201d.",
         "Then look again. What do you see?"},
        {"teams cut", CallApp::teams, Answer::cut, "Does Teams show your cues whole?", std::nullopt,
         "Teams does not crop your picture on its own, so this is one we have not seen.",
         "Then look again. What do you see?"},
        {"other cut", CallApp::other, Answer::cut, "Does your call app show your cues whole?", std::nullopt,
         "Turn off auto-framing, or whatever your call app calls keeping you centred.",
         "Then look again. What do you see?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto look = CallCheckCard::look(checkOf(c.app, c.answer));
        EXPECT_FALSE(look.whole);
        EXPECT_EQ(look.question, c.question);
        EXPECT_EQ(look.instruction, c.instruction);
        EXPECT_EQ(look.tips.empty() ? std::nullopt : std::optional(look.tips.front()), c.firstTip);
        EXPECT_EQ(look.prompt, c.prompt);
    }
}

TEST(CallCheckCardLookTest, BlurredThenCutShowsTheCutTips) {
    const auto blurred = CallCheckCard::look(checkOf(CallApp::zoom, Answer::blurred));
    ASSERT_EQ(blurred.tips.size(), 3u);
    EXPECT_EQ(blurred.tips[0], "On that page, under Backgrounds, choose None.");
    const auto cut = CallCheckCard::look(checkOf(CallApp::zoom, Answer::cut));
    EXPECT_EQ(cut.tips, (std::vector<std::string>{"On that page, turn off Auto-framing.",
                                                   "It zooms in on your face and crops your cues."}));
}

TEST(CallCheckCardLookTest, WholeShowsTheNotesWithZoomsOneLink) {
    for (const CallApp app : onboarding::CallApps::allCases) {
        SCOPED_TRACE(std::string(onboarding::CallApps::rawValue(app)));
        const auto look = CallCheckCard::look(checkOf(app, Answer::whole));
        EXPECT_TRUE(look.whole);
        EXPECT_EQ(look.notes, onboarding::CallApps::checkAfter(app));
        ASSERT_FALSE(look.notes.empty());
        for (std::size_t i = 0; i < look.notes.size(); ++i) {
            EXPECT_EQ(look.notes[i].link.has_value(), app == CallApp::zoom && i == 0) << i;
        }
    }
    EXPECT_EQ(CallCheckCard::look(checkOf(CallApp::teams, Answer::whole)).wholeTitle, "Teams shows your cues whole");
    EXPECT_EQ(CallCheckCard::look(checkOf(CallApp::other, Answer::whole)).wholeTitle,
              "Your call app shows your cues whole");
    const CheckNote first = onboarding::CallApps::checkAfter(CallApp::zoom).front();
    EXPECT_EQ(first.link->title, "Open Zoom\u2019s HD setting");
    EXPECT_EQ(first.link->step, "hd_setting");
    EXPECT_EQ(CallCheckCard::help(*first.link), "zoom.us");
    EXPECT_EQ(CallCheckCard::help(CheckLink{"x", "not a url", "s"}), "");
}

TEST(TestCardPictureTest, KeepsItsShapeAndTheLimeBarsVisibleAtAnyWidth) {
    for (const double width : {150.0, 300.0, 600.0, 1920.0, 20.0}) {
        SCOPED_TRACE(width);
        const auto layout = TestCardPicture::layout(width);
        ASSERT_TRUE(layout);
        EXPECT_DOUBLE_EQ(layout->picture.height(), width * 9 / 16);
        EXPECT_GE(layout->leftLime.width(), 2.0);
        EXPECT_DOUBLE_EQ(layout->leftLime.left(), layout->leftCard.left());
        EXPECT_DOUBLE_EQ(layout->rightLime.right(), layout->rightCard.right());
        EXPECT_DOUBLE_EQ(layout->rightCard.left(), 1560 * width / 1920);
    }
    EXPECT_DOUBLE_EQ(TestCardPicture::layout(1920)->leftLime.width(), 26);
    EXPECT_FALSE(TestCardPicture::layout(0));
    EXPECT_FALSE(TestCardPicture::layout(-3));
}

// Records what the check card's Done asks of the onboarding, in order.
struct RecordingOnboarding {
    std::vector<std::string> calls;
    void endCallCheck(std::string_view reason) { calls.push_back("end " + std::string(reason)); }
    void settleCheck(CallApp app) { calls.push_back("settle " + std::string(onboarding::CallApps::rawValue(app))); }
    void tick(agent::GettingStartedStep step, const std::optional<std::string>& choice) {
        calls.push_back(std::string("tick ") + (step == agent::GettingStartedStep::check ? "check" : "other") +
                        (choice ? " " + *choice : ""));
    }
};

TEST(FinishWholeCheckTest, EndsSettlesThenTicksOnlyForAWholeAnswer) {
    struct Case {
        const char* name;
        std::optional<CallCheckState> check;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"whole", checkOf(CallApp::meet, Answer::whole), {"end done", "settle meet", "tick check"}},
        {"blurred", checkOf(CallApp::meet, Answer::blurred), {}},
        {"no answer", checkOf(CallApp::zoom, std::nullopt), {}},
        {"no check", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOnboarding onboarding;
        finishWholeCheck(onboarding, c.check);
        EXPECT_EQ(onboarding.calls, c.calls);
    }
}

}  // namespace
}  // namespace dorediz::guide
