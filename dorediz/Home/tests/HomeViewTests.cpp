// The Home page offscreen over a real application model, agent session, onboarding model and
// next-call model in a scratch folder under the manual clock; the assistant check asks the
// sign-in stand-in's connections route over TLS. Screenshots go to test-artifacts/home-*.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <fstream>
#include <string>
#include <vector>

#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Conversation/ConversationComposer.h"
#include "dorediz/Home/HomeView.h"
#include "dorediz/Model/tests/StandinBackend.h"
#include "dorediz/Onboarding/tests/ConnectedOnboardingTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/FilePicker.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/signin-standin/ConnectionsStandin.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::home {
namespace {

using namespace std::chrono_literals;
using model::AccountState;
using model::AppPage;
using platform::testing::spinUntil;
using Step = agent::GettingStartedStep;

// Drives a real HomeView by writing to the observable state it watches (account, activity,
// conversation entries, draft) and reading its widgets back. Most tests begin with open(), which
// launches the application if there is none yet and builds a new view over it; a test that needs
// an account or entries in place first calls launch() itself. Direct changes are checked at once,
// while the assistant check crosses the network and is waited for with spinUntil, or with settle
// where nothing should happen. Colours are compared as 8-bit RGBA, so float rounding doesn't
// matter.
bool sameColour(const QColor& a, const QColor& b) {
    return a.rgba() == b.rgba();
}

// Adds the view and a scripted file picker to the connected onboarding fixture, which supplies the
// model, session, clock and backend used below.
class HomeViewTest : public onboarding::testing::ConnectedOnboardingTest {
  protected:
    // The view goes first because it was built on the model and given pointers to the onboarding
    // model and the clock, which the base class tears down.
    void TearDown() override {
        view.reset();
        ConnectedOnboardingTest::TearDown();
    }

    // Every call destroys the earlier view and builds another over the same models, which is how
    // tests show Home again. References from an earlier call are dead afterwards.
    HomeView& open() {
        view.reset();
        // Launching only when needed keeps whatever a test set up after its own launch().
        if (!tour) {
            launch();
        }
        ensureNextCall();
        HomeView::Environment env;
        // The environment borrows the picker, clock, backend and onboarding model, so these have
        // to outlive the view.
        env.picker = &picker;
        env.clock = &clock;
        env.tempLocation = root / "temp";
        // Fixed, so that expected texts don't depend on the locale of the machine.
        env.listLocale = "en_US";
        env.connections.backend = &backend;
        env.connections.clock = &clock;
        env.onboarding = tour.get();
        view = std::make_unique<HomeView>(*model, std::move(env));
        view->resize(1100, 900);
        return *view;
    }
    // The next-call model the app gives the onboarding model.
    void ensureNextCall() {
        // The cast gives null when the onboarding model still holds another kind of next-call
        // model. Once a NextCallModel is in place this returns early, so reopening the view keeps
        // its state, such as isOpen.
        if (dynamic_cast<calls::NextCallModel*>(&tour->nextCall())) {
            return;
        }
        // The application model takes ownership; tests reach the object again through
        // model->nextCall().
        model->adoptNextCall(std::make_unique<calls::NextCallModel>(
            *model, *agentSession, calls::testing::nextCallEnvironment(secrets, *defaults, browser, clock)));
    }
    // Sets the account state directly, so the view sees the change before this returns and no
    // request is waited for.
    void signOut() { model->account.set(AccountState{AccountState::Kind::signedOut, std::nullopt}); }
    std::vector<std::string> listRequests() const {
        std::vector<std::string> out;
        for (const std::string& op : connections.operations()) {
            if (op.starts_with("list")) {
                out.push_back(op);
            }
        }
        return out;
    }
    bool assistantDone() const { return tour->gettingStarted().count(Step::assistant) > 0; }
    std::vector<QString> chipNames() const {
        std::vector<QString> out;
        for (const auto* chip : view->chips()) {
            out.push_back(chip->text());
        }
        return out;
    }
    // Writes the same small CSV text whatever the extension, so when notes.md is taken and
    // movie.mov refused, the name is what made the difference. The temporary stream closes at the
    // end of its statement, so the file is complete before its URL is returned.
    QUrl file(const std::string& name) {
        const std::filesystem::path path = root / "files" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "a,b\n1,2\n";
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    int refusedEvents() const {
        int count = 0;
        for (const auto& [name, properties] : telemetry->events) {
            count += name == "file_refused";
        }
        return count;
    }
    // Copies the published list, appends and sets it back whole, so that observers are notified
    // and earlier entries stay. The view's watch for new user messages depends on that
    // notification.
    void entry(const std::string& id, agent::ConversationEntry::Kind kind) {
        std::vector<agent::ConversationEntry> entries = agentSession->published.entries();
        agent::ConversationEntry e;
        e.id = id;
        e.kind = kind;
        e.text = "hello";
        entries.push_back(e);
        agentSession->published.entries.set(std::move(entries));
    }
    void screenshot(const char* name) {
        // Tall enough for the whole column: the picture is for review, not for scrolling.
        view->resize(1100, 1500);
        const QImage image = views::Screenshot::render(*view, 2, views::Theme::window());
        // An empty result from save means no picture was written, and that fails the test.
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString("home-") + name).isEmpty());
    }

    // Declared before the view, so it is destroyed after it; the view holds a pointer to it.
    views::ScriptedFilePicker picker;
    std::unique_ptr<HomeView> view;
};

// The first showing with nothing going on: the content is there, and the preparation flow and the
// notice card don't exist at all, rather than being hidden.
TEST_F(HomeViewTest, TheContentShowsTheTopBarHeroChecklistAndLibraryInOrder) {
    HomeView& v = open();
    ASSERT_NE(v.content(), nullptr);
    EXPECT_EQ(v.preparation(), nullptr);
    EXPECT_EQ(v.topTitle()->text(), "Home");
    EXPECT_EQ(v.heroTitle()->text(), "What do you want on camera?");
    EXPECT_EQ(v.composerField()->placeholder(), HomeView::placeholder);
    EXPECT_EQ(v.sendButton()->toolTip(), "Send (Return)");
    EXPECT_EQ(v.sendButton()->accessibleName(), "Send message");
    EXPECT_NE(v.nextCalls(), nullptr);
    EXPECT_NE(v.checklist(), nullptr);
    EXPECT_NE(v.library(), nullptr);
    EXPECT_EQ(v.noticeCard(), nullptr);
    EXPECT_FALSE(v.refusalLine()->isVisible());
    screenshot("start");
}

TEST_F(HomeViewTest, TheTopBarNamesThePickedAppAndGivesWayToTheCall) {
    HomeView& v = open();
    // Needed before the isVisible checks: Qt reports a child as not visible until its window is
    // shown.
    v.show();
    EXPECT_EQ(v.statusLine()->text(), "No call app has picked Dorediz Camera yet");
    EXPECT_TRUE(v.statusLine()->isVisible());
    EXPECT_TRUE(sameColour(v.statusDotColour(), views::Theme::shade(views::Theme::Shade::dimGrey)));
    // No event loop turn follows, so the text and the dot have to update within the set call
    // itself.
    tour->cameraPickedIn.set("Zoom");
    EXPECT_EQ(v.statusLine()->text(), "Dorediz Camera works in Zoom");
    EXPECT_TRUE(sameColour(v.statusDotColour(), views::Theme::brand()));
    screenshot("top-bar-picked");
    core::ActivityState active;
    active.active = true;
    active.clientCount = 1;
    model->activity.set(active);
    // While the camera is in use the status steps aside and the call notice takes over; going
    // inactive has to undo both.
    EXPECT_FALSE(v.statusLine()->isVisible());
    EXPECT_FALSE(v.statusDot()->isVisible());
    ASSERT_TRUE(v.shownNotice());
    EXPECT_EQ(v.shownNotice()->title, "On a call");
    EXPECT_TRUE(v.shownNotice()->live);
    screenshot("on-a-call");
    model->activity.set(core::ActivityState::inactive());
    EXPECT_TRUE(v.statusLine()->isVisible());
    EXPECT_EQ(v.noticeCard(), nullptr);
}

TEST_F(HomeViewTest, SendingNeedsTextOrFilesAndTakesTheUserToTheStudio) {
    HomeView& v = open();
    // Spaces and a line break don't count as text.
    v.field.draft.set("  \n ");
    EXPECT_FALSE(v.canSend());
    EXPECT_FALSE(v.sendButton()->isEnabled());
    const int before = agentSession->sends();
    // Called directly, past the disabled button, so submit has to refuse by itself: no send and no
    // change of page.
    v.submit();
    EXPECT_EQ(agentSession->sends(), before);
    EXPECT_EQ(model->page(), AppPage::home);

    // Files alone send; the selection is cleared and the studio shown.
    writeCue("c1", "Card");
    // A cue has to be selected first, or the later check that sending clears the selection would
    // pass without proving anything.
    agentSession->selectCue(std::string("c1"));
    ASSERT_EQ(agentSession->published.selectedCueID(), std::optional<std::string>("c1"));
    v.field.draft.set("");
    v.attach({file("numbers.csv")}, "drop");
    EXPECT_TRUE(v.canSend());
    EXPECT_TRUE(v.sendButton()->isEnabled());
    v.submit();
    // One submit does it all: a single send, a change to the studio, and the selection, files and
    // draft emptied. The focus counter stays at 0, as the user is leaving this field.
    EXPECT_EQ(agentSession->sends(), before + 1);
    EXPECT_EQ(model->page(), AppPage::studio);
    EXPECT_EQ(agentSession->published.selectedCueID(), std::nullopt);
    EXPECT_TRUE(v.pendingFiles().empty());
    EXPECT_TRUE(v.field.draft().isEmpty());
    EXPECT_EQ(v.field.focusRequest(), 0);
}

TEST_F(HomeViewTest, FilesAreTakenOnceAndRefusalsShowTheLastSentenceWithOneEventEach) {
    HomeView& v = open();
    const QUrl csv = file("numbers.csv");
    v.attach({csv}, "drop");
    v.attach({csv}, "paste");
    // The answer has to be queued before pickFiles asks for it. This is the third way in for the
    // same file, after a drop and a paste, and still one chip results.
    picker.answer({csv.toLocalFile()});
    v.pickFiles();
    EXPECT_EQ(chipNames(), std::vector<QString>{"numbers.csv"});
    EXPECT_TRUE(v.chips()[0]->toolTip().isEmpty());
    EXPECT_TRUE(v.chips()[0]->closeButton()->toolTip().isEmpty());
    EXPECT_EQ(v.chips()[0]->closeButton()->accessibleName(), "Remove attachment");

    // A mixed batch: the refused files don't hold back notes.md. With two refusals the line names
    // the later one, tune.mp3, yet each refusal sends its own event, giving 2.
    v.attach({file("movie.mov"), file("notes.md"), file("tune.mp3")}, "drop");
    EXPECT_EQ(chipNames(), (std::vector<QString>{"numbers.csv", "notes.md"}));
    ASSERT_TRUE(v.refusal());
    EXPECT_NE(v.refusal()->indexOf("tune.mp3"), -1);
    EXPECT_EQ(v.refusalLine()->text(), *v.refusal());
    EXPECT_EQ(refusedEvents(), 2);
    // The session's own error never reaches the line.
    agentSession->published.lastError.set(std::string("The agent failed"));
    EXPECT_EQ(v.refusalLine()->text(), *v.refusal());

    // Removing a chip leaves the refusal.
    v.chips()[0]->closeButton()->click();
    // The refusal speaks of files that were never attached, so removing an attached one must not
    // clear it.
    EXPECT_EQ(chipNames(), std::vector<QString>{"notes.md"});
    EXPECT_TRUE(v.refusal());
    screenshot("files-and-refusal");
}

TEST_F(HomeViewTest, ASecondStarterReplacesTheFirstsPromptAndSampleAndKeepsTheUsersFiles) {
    HomeView& v = open();
    writeCue("c1", "Card");
    agentSession->selectCue(std::string("c1"));
    ASSERT_EQ(agentSession->published.selectedCueID(), std::optional<std::string>("c1"));
    v.attach({file("mine.pdf")}, "drop");
    // Marks the starter as hovered so the test can see that picking it clears the hover.
    v.hoveredStarter.set(std::string("numbers"));
    v.pick(*agent::Starters::starter("numbers"));
    EXPECT_EQ(v.field.draft().toStdString(), agent::Starters::starter("numbers")->prompt);
    // The numbers starter brings its sample file along, placed after the user's own. The name is
    // converted with an explicit length, so it needn't end in a null character.
    EXPECT_EQ(chipNames(), (std::vector<QString>{"mine.pdf", QString::fromUtf8(agent::Starters::sampleCSV.data(), qsizetype(agent::Starters::sampleCSV.size()))}));
    EXPECT_EQ(v.hoveredStarter(), std::nullopt);
    // A running count, not a flag: each pick and askForAgenda add one, which is why it reads 3 at
    // the end of this test.
    EXPECT_EQ(v.field.focusRequest(), 1);
    // Replacing goes by where a file came from: the first starter's sample leaves with its prompt,
    // while mine.pdf stays.
    v.pick(*agent::Starters::starter("agenda"));
    EXPECT_EQ(v.field.draft().toStdString(), agent::Starters::starter("agenda")->prompt);
    EXPECT_EQ(chipNames(), std::vector<QString>{"mine.pdf"});
    // Nothing is sent and the selection stays.
    EXPECT_EQ(agentSession->sends(), 0);
    EXPECT_EQ(agentSession->published.selectedCueID(), std::optional<std::string>("c1"));
    EXPECT_EQ(model->page(), AppPage::home);

    v.askForAgenda();
    // The draft ends in a space, so the user can go straight on typing.
    EXPECT_EQ(v.field.draft(), "Make a live agenda for my next call: ");
    EXPECT_EQ(v.field.focusRequest(), 3);
}

TEST_F(HomeViewTest, ReturnSendsEscapeDoesNothingAndADragStrokesTheCardInBrand) {
    HomeView& v = open();
    v.show();
    v.composerField()->setFocus();
    QTest::keyClick(v.composerField(), Qt::Key_Escape);
    EXPECT_EQ(model->page(), AppPage::home);
    // The resting stroke, white at 0.14. The states that follow are stacked: focus gives
    // half-strength brand, and a drag gives full brand although focus is still set, so the drag
    // wins.
    EXPECT_TRUE(sameColour(v.cardStroke(), QColor::fromRgbF(1, 1, 1, 0.14f)));
    v.field.focused.set(true);
    QColor half = views::Theme::brand();
    half.setAlphaF(0.5f);
    EXPECT_TRUE(sameColour(v.cardStroke(), half));
    v.field.dropTargeted.set(true);
    EXPECT_TRUE(sameColour(v.cardStroke(), views::Theme::brand()));
    screenshot("drag-over");
    v.field.dropTargeted.set(false);
    v.field.focused.set(false);
    // This setting is a shared instance, so it has to be turned off again below or later tests in
    // the process would see the stronger colours. The checks between are expectations, which let
    // the test run on to that line when they fail.
    views::Accessibility::shared().setIncreaseContrast(true);
    EXPECT_TRUE(sameColour(v.cardStroke(), QColor::fromRgbF(1, 1, 1, 0.40f)));
    EXPECT_TRUE(sameColour(v.statusLine()->palette().color(QPalette::WindowText), views::Theme::ink()));
    EXPECT_TRUE(sameColour(v.statusDotColour(), views::Theme::ink()));
    screenshot("contrast");
    views::Accessibility::shared().setIncreaseContrast(false);

    v.field.draft.set("Our three numbers");
    // Goes through the key handling, not submit(), so it covers the binding of Return to sending.
    QTest::keyClick(v.composerField(), Qt::Key_Return);
    EXPECT_EQ(model->page(), AppPage::studio);
    EXPECT_EQ(agentSession->sends(), 1);
}

TEST_F(HomeViewTest, OnlyAUserMessageArrivingOnHomeSwitchesToTheStudio) {
    // Launched by hand so that the user message is in the conversation before the view exists.
    launch();
    entry("u0", agent::ConversationEntry::Kind::user);
    open();
    // Shown with a user message last: no switch at first show.
    EXPECT_EQ(model->page(), AppPage::home);
    for (auto kind : {agent::ConversationEntry::Kind::agent, agent::ConversationEntry::Kind::event,
                      agent::ConversationEntry::Kind::question, agent::ConversationEntry::Kind::call}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Each kind gets its own id, so every entry counts as a new arrival. With agent, event,
        // question and call ruled out, the final user entry alone can explain the switch.
        entry("e" + std::to_string(static_cast<int>(kind)), kind);
        EXPECT_EQ(model->page(), AppPage::home);
    }
    entry("u1", agent::ConversationEntry::Kind::user);
    EXPECT_EQ(model->page(), AppPage::studio);
}

// Covers both sides of the flow: while it is open neither a user message nor the assistant check
// acts, and closing it brings both the content and the check back.
TEST_F(HomeViewTest, ThePreparationFlowFillsThePageAndStopsTheWatchAndTheCheck) {
    launch();
    signIn();
    connections.connect("uid-ada", "k1", "Claude", "2026-12-01T10:00:00Z");
    // Has to come before the cast below, since open(), which normally does this, hasn't run yet.
    ensureNextCall();
    auto* next = dynamic_cast<calls::NextCallModel*>(&model->nextCall());
    ASSERT_NE(next, nullptr);
    next->isOpen.set(true);
    HomeView& v = open();
    EXPECT_EQ(v.content(), nullptr);
    ASSERT_NE(v.preparation(), nullptr);
    entry("u1", agent::ConversationEntry::Kind::user);
    EXPECT_EQ(model->page(), AppPage::home);
    platform::testing::settle();
    EXPECT_TRUE(listRequests().empty());

    // Back to the content: the check runs again.
    next->isOpen.set(false);
    ASSERT_NE(v.content(), nullptr);
    EXPECT_EQ(v.preparation(), nullptr);
    // The assistant was connected from the start, so success now shows that the open flow had been
    // holding the check back.
    ASSERT_TRUE(spinUntil([&] { return assistantDone(); }, 20s));
}

TEST_F(HomeViewTest, TheAssistantCheckAsksOnlyWhenItMatters) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
    };
    // Each row sets up one reason not to ask. The last four would otherwise be easy to miss,
    // because the page looks normal while the check stays silent.
    const std::vector<Case> cases = {
        {"signed out", [this] { signOut(); }},
        {"restoring", [this] { model->account.set(AccountState{AccountState::Kind::restoring, std::nullopt}); }},
        {"list hidden", [this] { signIn(); tour->gettingStartedHidden.set(true); }},
        {"tour not done", [this] { signIn(); setStage(model::OnboardingStage::practice); }},
        {"step done", [this] { signIn(); tour->tick(Step::assistant); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is dropped before the onboarding model it points to, and a new launch gives
        // each row a clean start.
        view.reset();
        tour.reset();
        launch();
        // An assistant is there to be found in every row, so silence has to come from the
        // condition under test.
        connections.connect("uid-ada", "k1", "Claude", "2026-12-01T10:00:00Z");
        c.setUp();
        open();
        platform::testing::settle();
        EXPECT_TRUE(listRequests().empty());
    }
}

TEST_F(HomeViewTest, OneConnectedAssistantTicksTheStepOnceAndNoneOrAFailureLeaveIt) {
    launch();
    signIn();
    // None connected: nothing ticked.
    open();
    // Waits for the load to end, whatever the result. Checking the step while still loading would
    // pass too early.
    ASSERT_TRUE(spinUntil([&] { return view->connections().state().kind != model::ConnectionsModel::State::Kind::loading; }, 20s));
    EXPECT_FALSE(assistantDone());
    // A failure leaves it too.
    connections.answerNext({500, "{}"});
    // A new view starts a new check, and this one meets the 500 answer queued for it.
    open();
    ASSERT_TRUE(spinUntil([&] { return view->connections().state().kind == model::ConnectionsModel::State::Kind::failed; }, 20s));
    EXPECT_FALSE(assistantDone());
    // The next showing finds one.
    connections.connect("uid-ada", "k1", "Claude", "2026-12-01T10:00:00Z");
    open();
    ASSERT_TRUE(spinUntil([&] { return assistantDone(); }, 20s));
    // Counted once the step is done: showing Home again must then add no list request.
    const std::size_t asked = listRequests().size();
    open();
    platform::testing::settle();
    EXPECT_EQ(listRequests().size(), asked);
}

TEST_F(HomeViewTest, SigningOutWhileTheLoadRunsCancelsTheCheckAndANewUserIsCheckedAgain) {
    launch();
    signIn();
    connections.connect("uid-ada", "k1", "Claude", "2026-12-01T10:00:00Z");
    // Holds back an answer that does list an assistant, so accepting it late would wrongly tick
    // the step.
    connections.holdNext({200, R"({"connections":[{"id":"k1","client":"Claude"}]})"});
    open();
    // Makes sure the request is truly under way. Signing out earlier could stop it from being
    // sent, and the cancelling would go untested.
    ASSERT_TRUE(spinUntil([&] { return connections.waiting() == 1; }, 20s));
    signOut();
    connections.release();
    ASSERT_TRUE(spinUntil([&] { return view->connections().state().kind != model::ConnectionsModel::State::Kind::loading; }, 20s));
    // Lets any late handling of the released answer run before the step is checked.
    platform::testing::settle();
    EXPECT_FALSE(assistantDone());
    // Another account signs in: the check starts again for it.
    connections.connect("uid-bob", "k2", "ChatGPT", "2026-12-01T10:00:00Z");
    // No open() here: the same view has to notice the new account and begin again.
    signIn("uid-bob");
    ASSERT_TRUE(spinUntil([&] { return assistantDone(); }, 20s));
}

TEST_F(HomeViewTest, TheRestartNoticeAndTheCallAppNoticeActAsTheirButtonsSay) {
    HomeView& v = open();
    model->cameraNeedsRestart.set(true);
    ASSERT_NE(v.noticeCard(), nullptr);
    EXPECT_EQ(v.shownNotice()->title, "Dorediz Camera didn\u2019t restart after the update");
    // This notice has no controls, since restarting the computer is up to the user; it goes away
    // when the state clears.
    EXPECT_TRUE(v.noticeCard()->findChildren<QAbstractButton*>().empty());
    screenshot("notice-restart");
    model->cameraNeedsRestart.set(false);
    EXPECT_EQ(v.noticeCard(), nullptr);

    // The call-app close does nothing once no call app is left unchecked.
    const std::size_t events = telemetry->events.size();
    // Calls the action with no such card on show, as a late click might. With no unchecked call
    // app it has to send no event and raise no notice.
    v.act(Notice::Action::closeCallApp);
    EXPECT_EQ(telemetry->events.size(), events);
    EXPECT_EQ(v.noticeCard(), nullptr);
}

TEST_F(HomeViewTest, AHugeDraftAndManyFilesStayWhole) {
    HomeView& v = open();
    // 1 << 20 is 1,048,576 characters.
    v.field.draft.set(QString(1 << 20, QChar('a')));
    std::vector<QUrl> many;
    for (int i = 0; i < 200; ++i) {
        // The test doesn't create these files, unlike those from file(), and they still become
        // chips.
        many.push_back(QUrl::fromLocalFile(QString("/tmp/f%1.txt").arg(i)));
    }
    v.attach(many, "drop");
    EXPECT_EQ(v.chips().size(), 200u);
    // A refused name of 300 letters makes a very long sentence. The line has to wrap and keep all
    // of it, and the 200 files already attached still allow sending.
    v.attach({QUrl::fromLocalFile("/tmp/" + QString(300, QChar('n')) + ".mov")}, "drop");
    ASSERT_TRUE(v.refusal());
    EXPECT_TRUE(v.refusalLine()->wordWrap());
    EXPECT_EQ(v.refusalLine()->text(), *v.refusal());
    EXPECT_TRUE(v.canSend());
}

}  // namespace
}  // namespace dorediz::home
