// The prepare-call flow offscreen over a real application model, agent session, onboarding
// model and next-call model in a scratch folder under the manual clock; the assistant page
// lists connections at the sign-in stand-in's route over TLS, and Google Slides goes through
// the real Drive import, whose picker opens in a recording browser. Screenshots go to
// test-artifacts/prepare-call-*.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "DoredizAgent/Protocol/CallInterview.h"
#include "dorediz/Calls/CallInterviewModel.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Calls/Views/AddCallForm.h"
#include "dorediz/Calls/Views/AssistantStart.h"
#include "dorediz/Calls/Views/CalendarOffer.h"
#include "dorediz/Calls/Views/PrepareCallView.h"
#include "dorediz/Calls/Views/WideRow.h"
#include "dorediz/Calls/Views/tests/PrepareCallTesting.h"
#include "dorediz/Conversation/tests/ConversationTesting.h"
#include "dorediz/Home/HomeView.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Model/tests/StandinBackend.h"
#include "dorediz/Onboarding/Views/OnboardingView.h"
#include "dorediz/Onboarding/tests/ConnectedOnboardingTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/FilePicker.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/signin-standin/ConnectionsStandin.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::calls {
namespace {

using namespace std::chrono_literals;
using agent::NextCallSource;
using agent::UpcomingCall;
using model::AccountState;
using platform::testing::spinUntil;
using Kind = PrepareCallScreen::Kind;
using LinkKind = PrepareCallText::Link::Kind;
using Phase = model::GoogleDriveImport::Phase;
using ConnectionState = model::ConnectionsModel::State;

using testing::callNamed;
using testing::u;

// ---- The flow on screen

struct KeptPasteboard final : model::Pasteboard {
    std::vector<std::string> copies;
    void clearContents() override { copies.emplace_back(); }
    void setString(const std::string& text) override { copies.back() = text; }
};

class PrepareCallTest : public onboarding::testing::ConnectedOnboardingTest {
  protected:
    void SetUp() override {
        ConnectedOnboardingTest::SetUp();
        launch();
        NextCallModel::Environment env = testing::nextCallEnvironment(secrets, *defaults, browser, clock);
        env.pasteboard = &pasteboard;
        auto made = std::make_unique<calls::NextCallModel>(*model, *agentSession, std::move(env));
        next = made.get();
        model->adoptNextCall(std::move(made));
        drive = conversation::fixtures::signedOutDriveImport(driveBrowser, clock);
        agentSession->lend(&model->telemetry(), drive.get());
    }
    void TearDown() override {
        view.reset();
        platform::testing::settle();
        if (agentSession) {
            agentSession->lend(&model->telemetry(), nullptr);
        }
        drive.reset();
        next = nullptr;
        ConnectedOnboardingTest::TearDown();
    }

    PrepareCallView& open(bool inTour = false) {
        view.reset();
        PrepareCallView::Environment env;
        env.picker = &picker;
        env.clock = &clock;
        env.preview.renderer.executable = (root / "no-browser").string();
        env.preview.renderer.clock = &clock;
        env.assistant.connections.backend = &backend;
        env.assistant.connections.clock = &clock;
        env.assistant.opener = &assistantBrowser;
        env.assistant.onboarding = tour.get();
        view = std::make_unique<PrepareCallView>(*model, *next, inTour, std::move(env));
        view->resize(1100, 800);
        view->show();
        settle();
        return *view;
    }
    void settle() { platform::testing::settle(); }
    void begin(NextCallModel::Place place = NextCallModel::Place::home) { next->begin(place); }
    // As with a connected calendar that has no calls: the flow asks which call.
    void askWhichCall() {
        next->asksWhichCall.set(true);
        next->callPicked.set(false);
    }
    void calendarCalls(int count) {
        std::vector<UpcomingCall> calls;
        for (int i = 0; i < count; ++i) {
            calls.push_back(callNamed("cal-" + std::to_string(i), "Call " + std::to_string(i + 1),
                                      clock.now() + std::chrono::hours(i + 1)));
        }
        next->connection().calls.set(calls);
    }
    std::vector<QString> rowTitles() const {
        std::vector<QString> out;
        for (const WideRow* row : view->callRows()) {
            out.push_back(row->title());
        }
        return out;
    }
    bool linkShown() const { return view->backLink() && view->backLink()->isVisible(); }
    void interviewAnswered(int answered) {
        agent::CallInterview interview("i-1");
        interview.answered = answered;
        next->interview().interview.set(interview);
    }
    void screenshot(const char* name) {
        view->resize(1100, 1100);
        settle();
        const QImage image = views::Screenshot::render(*view, 2, views::Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString("prepare-call-") + name).isEmpty());
    }

    views::ScriptedFilePicker picker;
    KeptPasteboard pasteboard;
    onboarding::testing::RecordingOpener driveBrowser;
    onboarding::testing::RecordingOpener assistantBrowser;
    std::unique_ptr<model::GoogleDriveImport> drive;
    NextCallModel* next = nullptr;
    std::unique_ptr<PrepareCallView> view;
};

TEST_F(PrepareCallTest, TheCallPageOffersToTypeInACallUntilThereAreCalls) {
    begin();
    askWhichCall();
    PrepareCallView& v = open();
    EXPECT_EQ(v.screen().kind, Kind::call);
    EXPECT_TRUE(v.callRows().empty());
    ASSERT_NE(v.row("Type in a call"), nullptr);
    EXPECT_EQ(v.row("Another call"), nullptr);
    EXPECT_NE(v.row("My next team update"), nullptr);
    EXPECT_NE(v.link("Something else, for any call"), nullptr);
    ASSERT_NE(v.calendarOffer(), nullptr);
    EXPECT_FALSE(v.calendarOffer()->isVisibleTo(&v)) << "signed out, the offer takes no room";
    next->connection().offered.set(true);
    EXPECT_TRUE(v.calendarOffer()->isVisibleTo(&v)) << "offered, the card shows";
    EXPECT_EQ(v.calendarOffer()->state().shows, CalendarOfferState::Shows::card);
    next->connection().offered.set(false);
    EXPECT_FALSE(v.calendarOffer()->isVisibleTo(&v));
    EXPECT_EQ(v.titleLabel()->text(), "Which call are you presenting on?");
    EXPECT_FALSE(v.subtitleLabel()->text().startsWith(u("You told Vuda"))) << "not outside the tour";
    ASSERT_TRUE(linkShown());
    EXPECT_EQ(v.backLink()->text(), "Home");
    EXPECT_EQ(v.preview()->badgeText(), "Preview") << "no examples on the call page";
    screenshot("no-calls");

    calendarCalls(1);
    EXPECT_EQ(rowTitles(), std::vector<QString>{"Call 1"});
    EXPECT_NE(v.row("Another call"), nullptr);
    EXPECT_EQ(v.row("Type in a call"), nullptr);
}

TEST_F(PrepareCallTest, FiveCallsShowThreeUntilShowMoreAndListenOnlyCallsStayAway) {
    calendarCalls(5);
    begin();
    PrepareCallView& v = open();
    ASSERT_EQ(v.screen().kind, Kind::call) << "calls to pick from";
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Call 1", "Call 2", "Call 3"}));
    QAbstractButton* more = v.link("Show 2 more");
    ASSERT_NE(more, nullptr);
    screenshot("calls");
    more->click();
    settle();
    EXPECT_TRUE(v.allCalls());
    EXPECT_EQ(rowTitles().size(), 5u);
    EXPECT_EQ(v.link("Show 2 more"), nullptr);

    next->listenOnly.set({callNamed("cal-1", "Call 2", clock.now())});
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Call 1", "Call 3", "Call 4", "Call 5"}));

    // A row picks its call and the start page names it.
    v.row("Call 3")->click();
    settle();
    EXPECT_EQ(v.screen().kind, Kind::start);
    ASSERT_NE(v.callLineLabel(), nullptr);
    EXPECT_TRUE(v.callLineLabel()->text().startsWith("Call 3, ")) << v.callLineLabel()->text().toStdString();
    EXPECT_EQ(v.titleLabel()->text(), "Do you already have something for this call?");
    ASSERT_TRUE(linkShown());
    EXPECT_EQ(v.backLink()->text(), "Back") << "the flow asked which call";
    EXPECT_EQ(v.preview()->badgeText(), "Examples");
    screenshot("start");
    v.backLink()->click();
    settle();
    EXPECT_EQ(v.screen().kind, Kind::call);
}

TEST_F(PrepareCallTest, EscapeClosesTheAddFormAndReturnAddsABlankNameAsMyNextCall) {
    begin();
    askWhichCall();
    PrepareCallView& v = open();
    v.row("Type in a call")->click();
    settle();
    ASSERT_NE(v.addForm(), nullptr);
    EXPECT_TRUE(v.addForm()->title().isEmpty());
    screenshot("add-call");
    QTest::keyClick(v.addForm()->nameField(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(v.naming());
    EXPECT_EQ(v.addForm(), nullptr);
    EXPECT_TRUE(next->added().empty());

    for (const char* name : {"", "   "}) {
        SCOPED_TRACE(std::string("name '") + name + "'");
        next->back();
        settle();
        ASSERT_EQ(v.screen().kind, Kind::call);
        v.row(next->added().empty() ? "Type in a call" : "Another call")->click();
        settle();
        ASSERT_NE(v.addForm(), nullptr);
        const auto start = v.addForm()->start();
        QTest::keyClicks(v.addForm()->nameField(), name);
        QTest::keyClick(v.addForm()->nameField(), Qt::Key_Return);
        settle();
        ASSERT_FALSE(next->added().empty());
        const UpcomingCall made = next->added().back();
        EXPECT_EQ(made.title, "My next call");
        EXPECT_EQ(made.start, start);
        EXPECT_EQ(made.end - made.start, std::chrono::hours(1));
        EXPECT_TRUE(made.isByHand());
        EXPECT_EQ(next->call(), made);
        EXPECT_EQ(v.screen().kind, Kind::start);
        ASSERT_NE(v.callLineLabel(), nullptr);
        EXPECT_TRUE(v.callLineLabel()->text().startsWith("My next call, "));
        const auto stored = UpcomingCall::load(*defaults);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back().id, made.id);
    }
}

TEST_F(PrepareCallTest, APresentationIsPickedOverTheStartPageACancelChangesNothingAndARefusedOneShowsTheProblem) {
    begin();
    PrepareCallView& v = open();
    ASSERT_EQ(v.screen().kind, Kind::start);
    picker.cancel();
    v.row("A PowerPoint or PDF")->click();
    settle();
    ASSERT_EQ(picker.requests().size(), 1u);
    EXPECT_FALSE(picker.requests()[0].multiple);
    EXPECT_TRUE(picker.requests()[0].mimeTypes.contains(
        "application/vnd.openxmlformats-officedocument.presentationml.presentation"));
    EXPECT_TRUE(picker.requests()[0].mimeTypes.contains("application/pdf"));
    EXPECT_EQ(v.screen().kind, Kind::start);
    EXPECT_EQ(next->problem(), std::nullopt);
    EXPECT_FALSE(next->guide());
    EXPECT_EQ(v.titleLabel()->text(), "Do you already have something for your next call?");
    screenshot("start-first");

    // A file the agent cannot take leaves the start page with the problem under the heading.
    picker.answer({QString::fromStdString((root / "gone.pptx").string())});
    v.row("A PowerPoint or PDF")->click();
    settle();
    EXPECT_EQ(v.screen().kind, Kind::start);
    ASSERT_NE(v.problemLabel(), nullptr);
    EXPECT_EQ(v.problemLabel()->text(), QString::fromUtf8(std::string(NextCallModel::fileRefused).c_str()));
    screenshot("start-problem");
    // Picking any source clears it.
    v.row("Google Slides")->click();
    settle();
    EXPECT_EQ(next->problem(), std::nullopt);
}

TEST_F(PrepareCallTest, GoogleSlidesStartsTheImportOnlyWhileItIsIdlePickingOrFailed) {
    begin();
    PrepareCallView& v = open();
    v.row("Google Slides")->click();
    settle();
    EXPECT_EQ(v.screen(), PrepareCallScreen::detail(NextCallSource::googleSlides));
    EXPECT_EQ(driveBrowser.opened.size(), 1u) << "the picker opened in the browser";
    EXPECT_EQ(drive->phase().kind, Phase::Kind::picking);
    EXPECT_EQ(v.titleLabel()->text(), "Pick your slides in your browser");
    ASSERT_NE(v.driveAgain(), nullptr);
    EXPECT_TRUE(v.driveAgain()->isVisible());
    screenshot("google-slides");

    drive->phase.set(Phase::fetching("Getting its slides"));
    EXPECT_FALSE(v.driveAgain()->isVisible());
    v.backLink()->click();
    settle();
    EXPECT_EQ(v.screen().kind, Kind::start);
    v.row("Google Slides")->click();
    settle();
    EXPECT_EQ(driveBrowser.opened.size(), 1u) << "a fetch is not restarted";
    EXPECT_EQ(drive->phase().kind, Phase::Kind::fetching);

    drive->phase.set(Phase::failed("Google is busy. Try again in a minute."));
    EXPECT_TRUE(v.driveAgain()->isVisible());
    v.driveAgain()->click();
    settle();
    EXPECT_EQ(driveBrowser.opened.size(), 2u);
    next->back();
    drive->phase.set(Phase::idle());
    v.row("Google Slides")->click();
    settle();
    EXPECT_EQ(driveBrowser.opened.size(), 3u);
}

TEST_F(PrepareCallTest, TheStartPageLinkIsHomeWhenTheFlowDidNotAskAndHomeCloses) {
    begin();
    ASSERT_FALSE(next->asksWhichCall()) << "no calls to ask about";
    PrepareCallView& v = open();
    ASSERT_EQ(v.screen().kind, Kind::start);
    EXPECT_EQ(v.titleLabel()->text(), "Do you already have something for your next call?");
    ASSERT_TRUE(linkShown());
    EXPECT_EQ(v.backLink()->text(), "Home");
    EXPECT_TRUE(v.backLink()->toolTip().isEmpty());
    v.backLink()->click();
    settle();
    EXPECT_FALSE(next->isOpen());
}

TEST_F(PrepareCallTest, TheInterviewSendsBackAStepFirstAndOnceAnsweredTheLinkKeepsWhatIsMade) {
    begin();
    PrepareCallView& v = open();
    v.row("No, help me work it out")->click();
    settle();
    ASSERT_EQ(v.screen(), PrepareCallScreen::detail(NextCallSource::interview));
    EXPECT_NE(v.interviewView(), nullptr);
    EXPECT_EQ(v.backLink()->text(), "Back");
    interviewAnswered(1);
    settle();
    EXPECT_EQ(v.backLink()->text(), "Home");
    EXPECT_EQ(v.backLink()->toolTip(), u(PrepareCallText::keptHelp));
    EXPECT_EQ(v.preview()->badgeText(), "Preview") << "no examples after an answer";
    screenshot("interview");
    interviewAnswered(0);
    settle();
    EXPECT_EQ(v.backLink()->text(), "Back");
    v.backLink()->click();
    settle();
    EXPECT_EQ(v.screen().kind, Kind::start);
}

TEST_F(PrepareCallTest, TheTourHasNoBarNoFirstLinkAndStartsWithWhatTheUserToldVuda) {
    begin(NextCallModel::Place::tour);
    askWhichCall();
    next->practiceAnswer.set(std::string("Our Q3 numbers"));
    PrepareCallView& tourView = open(true);
    EXPECT_EQ(tourView.topBar(), nullptr);
    EXPECT_FALSE(linkShown());
    EXPECT_TRUE(tourView.subtitleLabel()->text().startsWith(u("You told Vuda \u201cOur Q3 numbers\u201d")));
    screenshot("tour");
    next->pick(std::nullopt, false);
    next->pick(NextCallSource::interview);
    interviewAnswered(1);
    settle();
    EXPECT_FALSE(linkShown()) << "no way home in the tour";

    begin();
    askWhichCall();
    next->practiceAnswer.set(std::string("Our Q3 numbers"));
    PrepareCallView& home = open(false);
    EXPECT_NE(home.topBar(), nullptr);
    EXPECT_FALSE(home.subtitleLabel()->text().contains(u("You told Vuda")));
}

TEST_F(PrepareCallTest, AnAccountWithAConnectionShowsItsNameWithoutButtonsAndTicksTheStep) {
    signIn();
    connections.connect("uid-ada", "c1", "Claude", "2026-01-02T03:04:05Z");
    connections.connect("uid-ada", "c2", "ChatGPT", "2026-01-02T03:04:05Z");
    begin();
    PrepareCallView& v = open();
    v.row("A chat in Claude or ChatGPT")->click();
    settle();
    ASSERT_NE(v.assistant(), nullptr);
    EXPECT_EQ(v.titleLabel()->text(), "Bring it from Claude or ChatGPT");
    AssistantStart& a = *v.assistant();
    ASSERT_TRUE(spinUntil([&] { return a.state().connected.has_value(); }, 20s));
    EXPECT_EQ(a.step(1)->titleLabel()->text(), "Claude is connected.");
    EXPECT_TRUE(a.step(1)->done());
    EXPECT_FALSE(a.claudeButton()->isVisible());
    EXPECT_TRUE(tour->gettingStarted().count(agent::GettingStartedStep::assistant));
    EXPECT_EQ(a.step(3)->badgeText(), "3");
    screenshot("assistant-connected");

    // Once known, an activation asks no more.
    const std::size_t asked = connections.operations().size();
    appEvents.onBecameActive();
    settle();
    EXPECT_EQ(connections.operations().size(), asked);
}

TEST_F(PrepareCallTest, AConnectionMadeInTheBrowserShowsOnTheNextActivation) {
    signIn();
    begin();
    next->pick(callNamed("a", "Board review", clock.now() + 2h), false);
    PrepareCallView& v = open();
    v.row("A chat in Claude or ChatGPT")->click();
    settle();
    AssistantStart& a = *v.assistant();
    ASSERT_TRUE(spinUntil([&] { return a.connections()->state().kind == ConnectionState::Kind::loaded; }, 20s));
    EXPECT_EQ(a.step(1)->titleLabel()->text(), "Connect it to dorediz once.");
    EXPECT_TRUE(a.claudeButton()->isVisible());
    EXPECT_TRUE(a.chatGPTButton()->isVisible());
    EXPECT_TRUE(a.askLabel()->text().contains(u("\u201cBoard review\u201d")));
    a.claudeButton()->click();
    a.chatGPTButton()->click();
    ASSERT_EQ(assistantBrowser.opened.size(), 2u);
    EXPECT_NE(assistantBrowser.opened[0].find("customize/connectors"), std::string::npos);
    EXPECT_TRUE(assistantBrowser.opened[1].ends_with("#chatgpt")) << assistantBrowser.opened[1];

    // Copying fills the pasteboard every time and shows the wait.
    EXPECT_FALSE(a.waitingRow()->isVisible());
    a.copyButton()->click();
    EXPECT_EQ(a.copyButton()->text(), "Copied");
    EXPECT_TRUE(a.step(2)->done());
    EXPECT_TRUE(a.waitingRow()->isVisible());
    ASSERT_EQ(pasteboard.copies.size(), 1u);
    EXPECT_EQ(QString::fromStdString(pasteboard.copies[0]), a.askLabel()->text());
    screenshot("assistant");
    clock.advance(5s);
    a.copyButton()->click();
    EXPECT_EQ(pasteboard.copies.size(), 2u);
    EXPECT_EQ(next->mark(), clock.now()) << "the wait starts again";

    connections.connect("uid-ada", "c1", "Claude", "2026-01-02T03:04:05Z");
    appEvents.onBecameActive();
    ASSERT_TRUE(spinUntil([&] { return a.state().connected.has_value(); }, 20s));
    EXPECT_EQ(a.step(1)->titleLabel()->text(), "Claude is connected.");
    EXPECT_TRUE(tour->gettingStarted().count(agent::GettingStartedStep::assistant));
}

TEST_F(PrepareCallTest, AFailedListingKeepsTheButtonsAndShowsNoMessage) {
    signIn();
    connections.answerNext({500, "{}"});
    begin();
    PrepareCallView& v = open();
    v.row("A chat in Claude or ChatGPT")->click();
    settle();
    AssistantStart& a = *v.assistant();
    ASSERT_TRUE(spinUntil([&] { return a.connections()->state().kind == ConnectionState::Kind::failed; }, 20s));
    EXPECT_TRUE(a.claudeButton()->isVisible());
    EXPECT_FALSE(a.step(1)->done());
    EXPECT_TRUE(a.askLabel()->text().contains("my next call"));
    for (QLabel* label : a.findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains("could not be loaded")) << label->text().toStdString();
    }
    EXPECT_FALSE(tour->gettingStarted().count(agent::GettingStartedStep::assistant));
}

TEST_F(PrepareCallTest, HomeShowsTheFlowWhileItIsOpenAndTheTourStageShowsItsTourForm) {
    home::HomeView::Environment env;
    env.onboarding = tour.get();
    env.prepareCall = [](model::AppModel& app, NextCallModel& flow) { return makePrepareCallView(app, flow, false); };
    auto homeView = std::make_unique<home::HomeView>(*model, std::move(env));
    EXPECT_EQ(homeView->preparation(), nullptr);
    next->prepare(std::nullopt);
    settle();
    auto* flow = dynamic_cast<PrepareCallView*>(homeView->preparation());
    ASSERT_NE(flow, nullptr);
    EXPECT_NE(flow->topBar(), nullptr);
    ASSERT_TRUE(flow->backLink()->isVisibleTo(flow));
    flow->backLink()->click();
    settle();
    EXPECT_FALSE(next->isOpen());
    EXPECT_EQ(homeView->preparation(), nullptr);
    EXPECT_NE(homeView->content(), nullptr);
    homeView.reset();

    // The tour's stage makes the flow by itself.
    setStage(onboarding::OnboardingStage::nextCall);
    next->beginInTour();
    onboarding::OnboardingView stage(*model, *tour, account::DoredizUser{});
    stage.resize(1100, 800);
    stage.show();
    settle();
    auto* tourFlow = stage.findChild<PrepareCallView*>();
    ASSERT_NE(tourFlow, nullptr);
    EXPECT_EQ(tourFlow->topBar(), nullptr);
    EXPECT_FALSE(tourFlow->backLink()->isVisibleTo(tourFlow)) << "the tour's first page has no way home";
}

}  // namespace
}  // namespace dorediz::calls
