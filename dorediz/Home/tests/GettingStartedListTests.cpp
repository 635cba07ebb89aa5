// The getting-started list offscreen over a real application model, agent session and
// onboarding model in a scratch folder, under the manual clock. Screenshots go to
// test-artifacts/getting-started-*.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>

#include <string>
#include <vector>

#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Home/GettingStartedList.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::home {
namespace {

using model::CallApp;
using onboarding::OnboardingModel;

std::vector<QString> titles(const QWidget* part) {
    std::vector<QString> out;
    for (QAbstractButton* button : GettingStartedList::buttonsIn(part)) {
        out.push_back(button->text().isEmpty() ? button->accessibleName() : button->text());
    }
    return out;
}

QAbstractButton* buttonTitled(const QWidget* part, const QString& title) {
    for (QAbstractButton* button : GettingStartedList::buttonsIn(part)) {
        if (button->text() == title || (button->text().isEmpty() && button->accessibleName() == title)) {
            return button;
        }
    }
    return nullptr;
}

std::vector<QString> textsIn(const QWidget* part) {
    std::vector<QString> out;
    if (!part) {
        return out;
    }
    for (QLabel* label : part->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            out.push_back(label->text());
        }
    }
    for (views::TextBlock* block : part->findChildren<views::TextBlock*>()) {
        out.push_back(block->text());
    }
    return out;
}

// The Drive import opens no browser here.
struct NoBrowser final : account::UrlOpener {
    bool open(const QUrl&) override { return true; }
};

bool shows(const QWidget* part, const QString& text) {
    const std::vector<QString> all = textsIn(part);
    return std::find(all.begin(), all.end(), text) != all.end();
}

class GettingStartedListTest : public onboarding::testing::OnboardingTest {
  protected:
    void SetUp() override {
        OnboardingTest::SetUp();
        storeStage("done");
    }
    void TearDown() override {
        list.reset();
        OnboardingTest::TearDown();
    }

    GettingStartedList& open() {
        list.reset();
        OnboardingModel& tour = launch();
        list = std::make_unique<GettingStartedList>(
            *model, tour, *agentSession, [this] { ++agendaAsks; }, [this] { ++uploads; });
        return *list;
    }
    void tick(std::initializer_list<Step> steps) {
        for (Step step : steps) {
            tour->tick(step);
        }
    }
    void tickPath() { tick({Step::callApp, Step::check, Step::ready, Step::call}); }
    void screenshot(const char* name) {
        views::Screenshot::fit(*list, 1100);
        const QImage image = views::Screenshot::render(*list, 2, views::Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString("getting-started-") + name)
                         .isEmpty());
    }
    void signIn() {
        model->account.set({model::AccountState::Kind::signedIn, account::DoredizUser{"u1", {}, {}, {}, {}}});
    }

    std::unique_ptr<GettingStartedList> list;
    int agendaAsks = 0;
    int uploads = 0;
};

TEST_F(GettingStartedListTest, NothingDoneShowsNoneOfFourAndFiveCardsWithTheCallAppCardNext) {
    GettingStartedList& l = open();
    ASSERT_TRUE(tour->showsGettingStarted());
    EXPECT_EQ(l.countLabel()->text(), QStringLiteral(" · 0 of 4"));
    EXPECT_EQ(l.progressBar()->value(), 0);
    EXPECT_EQ(l.progressBar()->maximum(), 4);
    EXPECT_EQ(l.finishedCard(), nullptr);
    ASSERT_EQ(l.cards().size(), 5u);
    for (GettingStartedCard* card : l.cards()) {
        SCOPED_TRACE(static_cast<int>(card->step()));
        EXPECT_EQ(card->lime(), card->step() == Step::callApp);
        EXPECT_FALSE(card->done());
    }
    EXPECT_NE(qobject_cast<views::BrandButton*>(buttonTitled(l.card(Step::callApp), "Show me where")), nullptr);
    EXPECT_EQ(qobject_cast<views::BrandButton*>(buttonTitled(l.card(Step::background), "Choose")), nullptr);
    EXPECT_TRUE(shows(l.card(Step::background), "Optional"));
    EXPECT_TRUE(shows(l.card(Step::check), "2"));
    EXPECT_EQ(l.rowsTitle()->text(), QStringLiteral("Any time"));
    EXPECT_EQ(l.rowSteps(), (std::vector<Step>{Step::assistant, Step::live}));
    EXPECT_EQ(titles(l.row(Step::assistant)), std::vector<QString>{"Connect"});
    EXPECT_EQ(titles(l.card(Step::call)), std::vector<QString>{});
    screenshot("in-progress");
}

TEST_F(GettingStartedListTest, ThePathDoneGivesTheFinishedCardThenTheBackgroundAndTheExtrasLeft) {
    open();
    tick({Step::callApp, Step::check, Step::ready, Step::live});
    EXPECT_EQ(list->countLabel()->text(), QStringLiteral(" · 3 of 4"));
    tick({Step::call});
    EXPECT_NE(list->finishedCard(), nullptr);
    EXPECT_EQ(list->header(), nullptr);
    EXPECT_EQ(list->grid(), nullptr);
    EXPECT_TRUE(shows(list->finishedCard(), QStringLiteral("You’re set up.")));
    EXPECT_EQ(list->rowsTitle()->text(), QStringLiteral("Next"));
    EXPECT_EQ(list->rowSteps(), (std::vector<Step>{Step::background, Step::assistant}));
    // Rows never show done lines, and always the default button style.
    EXPECT_TRUE(shows(list->row(Step::background), "Blur, a picture or none. Cues stay sharp."));
    EXPECT_EQ(qobject_cast<views::BrandButton*>(buttonTitled(list->row(Step::background), "Choose")), nullptr);
    screenshot("finished");
}

TEST_F(GettingStartedListTest, EverythingDoneShowsTheFinishedCardAloneAndThePanelWhenOpen) {
    open();
    tickPath();
    tick({Step::background, Step::assistant, Step::live});
    EXPECT_NE(list->finishedCard(), nullptr);
    EXPECT_EQ(list->rowsTitle(), nullptr);
    EXPECT_EQ(list->backgroundPanel(), nullptr);
    tour->setBackgroundOpen(true);
    ASSERT_NE(list->backgroundPanel(), nullptr);
    // Chosen: the panel closes with "Done".
    EXPECT_NE(buttonTitled(list->backgroundPanel(), "Done"), nullptr);
    EXPECT_EQ(buttonTitled(list->backgroundPanel(), "Not now"), nullptr);
    screenshot("all-done-panel");
    buttonTitled(list->backgroundPanel(), "Done")->click();
    EXPECT_FALSE(tour->backgroundOpen());
    EXPECT_EQ(list->backgroundPanel(), nullptr);
}

TEST_F(GettingStartedListTest, FoldingClosesThePanelAndUnfoldingDoesNotReopenIt) {
    open();
    buttonTitled(list->card(Step::background), "Choose")->click();
    ASSERT_TRUE(tour->backgroundOpen());
    ASSERT_NE(list->backgroundPanel(), nullptr);
    // Its panel open, the background card is lime and offers no "Choose".
    EXPECT_TRUE(list->card(Step::background)->lime());
    EXPECT_EQ(titles(list->card(Step::background)), std::vector<QString>{});
    EXPECT_NE(buttonTitled(list->backgroundPanel(), "Not now"), nullptr);
    screenshot("background-panel");

    ASSERT_EQ(list->foldButton()->text(), QStringLiteral("Hide"));
    EXPECT_EQ(list->foldButton()->toolTip(), QStringLiteral("Fold the list to this line"));
    list->foldButton()->click();
    EXPECT_TRUE(tour->gettingStartedFolded());
    EXPECT_EQ(defaults->getBool("gettingStarted.folded"), true);
    EXPECT_FALSE(tour->backgroundOpen());
    EXPECT_EQ(list->grid(), nullptr);
    EXPECT_EQ(list->backgroundPanel(), nullptr);
    EXPECT_EQ(list->rowsTitle(), nullptr);
    EXPECT_EQ(list->state().look, GettingStartedState::Look::folded);
    screenshot("folded");

    ASSERT_EQ(list->foldButton()->text(), QStringLiteral("Show"));
    EXPECT_EQ(list->foldButton()->toolTip(), QStringLiteral("Open the list"));
    list->foldButton()->click();
    EXPECT_FALSE(tour->gettingStartedFolded());
    EXPECT_EQ(defaults->getBool("gettingStarted.folded"), false);
    EXPECT_NE(list->grid(), nullptr);
    EXPECT_FALSE(tour->backgroundOpen());
    EXPECT_EQ(list->backgroundPanel(), nullptr);
}

TEST_F(GettingStartedListTest, TheFoldButtonPressedTwiceInOneTurnFoldsOnce) {
    open();
    QAbstractButton* button = list->foldButton();
    button->click();
    button->click();
    EXPECT_TRUE(tour->gettingStartedFolded());
    EXPECT_EQ(defaults->getBool("gettingStarted.folded"), true);
}

TEST_F(GettingStartedListTest, FoldedWithThePathDoneShowsThePanelAndTheRowsAnyway) {
    defaults->set("gettingStarted.folded", true);
    open();
    ASSERT_TRUE(tour->gettingStartedFolded());
    EXPECT_EQ(list->rowsTitle(), nullptr);
    tickPath();
    tour->setBackgroundOpen(true);
    EXPECT_EQ(list->state().look, GettingStartedState::Look::finished);
    EXPECT_NE(list->backgroundPanel(), nullptr);
    EXPECT_EQ(list->rowSteps(), (std::vector<Step>{Step::background, Step::assistant, Step::live}));
    // The panel is open: the background row offers no "Choose" either.
    EXPECT_EQ(titles(list->row(Step::background)), std::vector<QString>{});
}

TEST_F(GettingStartedListTest, DonePressedTwiceQuicklyHidesTheListOnce) {
    open();
    tickPath();
    QAbstractButton* done = list->doneButton();
    ASSERT_NE(done, nullptr);
    done->click();
    EXPECT_TRUE(tour->gettingStartedHidden());
    EXPECT_FALSE(tour->showsGettingStarted());
    EXPECT_EQ(defaults->getBool("gettingStarted.hidden"), true);
    EXPECT_EQ(list->state().look, GettingStartedState::Look::hidden);
    // The second press of the same button, in the same turn, closes nothing.
    tour->setBackgroundOpen(true);
    done->click();
    EXPECT_TRUE(tour->backgroundOpen());
}

TEST_F(GettingStartedListTest, TheFoldAndHideFlagsWrittenAreReadBackAtTheNextLaunch) {
    open();
    tickPath();
    list->fold(false);
    list->dismiss();
    open();
    EXPECT_TRUE(tour->gettingStartedFolded());
    EXPECT_TRUE(tour->gettingStartedHidden());
    EXPECT_FALSE(tour->showsGettingStarted());
}

TEST_F(GettingStartedListTest, PracticeCallAgainWaitsForASignedInAccount) {
    open();
    struct Case {
        model::AccountState state;
        bool enabled;
    };
    const Case cases[] = {
        {{model::AccountState::Kind::restoring, {}}, false},
        {{model::AccountState::Kind::signedOut, {}}, false},
        {{model::AccountState::Kind::signedIn, account::DoredizUser{"u1", {}, {}, {}, {}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state.kind));
        model->account.set(c.state);
        EXPECT_EQ(list->practiceButton()->isEnabled(), c.enabled);
    }
    EXPECT_EQ(list->practiceButton()->toolTip(), QStringLiteral("The two cues and the call with Vuda, again"));
    list->practiceButton()->click();
    EXPECT_EQ(tour->currentStage(), model::OnboardingStage::setup);
    EXPECT_EQ(tour->reopenedFor(), OnboardingModel::Reopened::tour);
    EXPECT_FALSE(tour->showsGettingStarted());
}

TEST_F(GettingStartedListTest, UnknownStoredStepsAreNeverCounted) {
    storeSteps({"call_app", "bogus", "", "CHECK", "ready"});
    open();
    EXPECT_EQ(list->countLabel()->text(), QStringLiteral(" · 2 of 4"));
    EXPECT_EQ(list->state().next, Step::background);
}

TEST_F(GettingStartedListTest, ADoneCardShowsItsDoneLineAndNoActions) {
    defaults->set("gettingStarted.callApp", std::string("zoom"));
    open();
    GettingStartedCard* card = list->card(Step::callApp);
    ASSERT_TRUE(card->done());
    EXPECT_FALSE(card->lime());
    EXPECT_TRUE(shows(card, "Zoom picked Dorediz Camera."));
    EXPECT_EQ(titles(card), std::vector<QString>{});
    EXPECT_TRUE(list->card(Step::background)->lime());
    EXPECT_NE(qobject_cast<views::BrandButton*>(buttonTitled(list->card(Step::background), "Choose")), nullptr);

    // A name of 200 letters wraps inside its column instead of widening the grid.
    tour->cameraPickedIn.set(std::string(200, 'z'));
    views::Screenshot::fit(*list, 1100);
    EXPECT_TRUE(shows(list->card(Step::callApp), QStringLiteral("Z") + QString(199, 'z') + " picked Dorediz Camera."));
    EXPECT_LE(list->card(Step::callApp)->width(), 1100 / 5);
    EXPECT_EQ(list->width(), 1100);
    screenshot("long-app-name");
}

TEST_F(GettingStartedListTest, TheCheckStepAsksForTheAppInItsPopoverThenShowsTheCheckRunning) {
    open();
    QAbstractButton* run = buttonTitled(list->card(Step::check), "Run the check");
    ASSERT_NE(run, nullptr);
    ASSERT_EQ(run, list->runCheckButton());
    list->show();
    run->click();
    EXPECT_TRUE(list->pickingCheckApp());
    ASSERT_TRUE(list->checkPopover()->isVisible());
    EXPECT_EQ(list->checkPopover()->width(), CheckAppsPopover::panelWidth);
    EXPECT_EQ(titles(list->checkPopover()),
              (std::vector<QString>{"Zoom", "Google Meet", "Microsoft Teams", "Something else"}));
    views::Screenshot::save(list->checkPopover()->grab().toImage(), DOREDIZ_TEST_BINARY_DIR,
                            "getting-started-check-popover");

    list->checkPopover()->appButton(CallApp::teams)->click();
    EXPECT_FALSE(list->pickingCheckApp());
    EXPECT_FALSE(list->checkPopover()->isVisible());
    ASSERT_TRUE(tour->callCheck());
    EXPECT_EQ(tour->callCheck()->app, CallApp::teams);
    EXPECT_EQ(tour->callCheck()->from, "home");
    EXPECT_TRUE(shows(list->card(Step::check), "Checking… the card is by your call app."));
    EXPECT_EQ(titles(list->card(Step::check)), std::vector<QString>{});
    // No anchor while the check runs: asking for the popover opens nothing.
    list->pickingCheckApp.set(true);
    EXPECT_FALSE(list->checkPopover()->isVisible());
    EXPECT_FALSE(list->pickingCheckApp());
}

TEST_F(GettingStartedListTest, TheCheckStepNamesTheLastCallAppBeforeThePickedOne) {
    open();
    tour->pickedCallApp.set(CallApp::zoom);
    EXPECT_NE(buttonTitled(list->card(Step::check), "Check Zoom"), nullptr);
    tour->lastUsedCallApp.set(CallApp::teams);
    QAbstractButton* check = buttonTitled(list->card(Step::check), "Check Teams");
    ASSERT_NE(check, nullptr);
    check->click();
    ASSERT_TRUE(tour->callCheck());
    EXPECT_EQ(tour->callCheck()->app, CallApp::teams);
}

TEST_F(GettingStartedListTest, ThePanelGivesTheBlurAdviceAndItsErrorWrapped) {
    open();
    list->openBackground();
    EXPECT_TRUE(shows(list->backgroundPanel(), QStringLiteral("Use dorediz’s blur: your call app’s blurs your cues too.")));
    tour->pickedCallApp.set(CallApp::meet);
    EXPECT_TRUE(shows(list->backgroundPanel(), QStringLiteral("Use dorediz’s blur: Meet’s blurs your cues too.")));
    const std::string longError(2048, 'x');
    list->backgroundError.set(longError);
    EXPECT_TRUE(shows(list->backgroundPanel(), QString::fromStdString(longError)));
    views::Screenshot::fit(*list, 1100);
    EXPECT_LE(list->backgroundPanel()->width(), 1100);
    screenshot("background-error");

    QAbstractButton* settings = buttonTitled(list->backgroundPanel(), "More in Settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->toolTip(), QStringLiteral("Blur style, strength and picture"));
    settings->click();
    EXPECT_EQ(model->settingsPane(), model::SettingsPane::camera);
    EXPECT_EQ(model->page(), model::AppPage::settings);
    buttonTitled(list->backgroundPanel(), "Not now")->click();
    EXPECT_FALSE(tour->backgroundOpen());
}

TEST_F(GettingStartedListTest, TheReadyStepWaitsForTheAgentAndTheDriveImport) {
    NoBrowser browser;
    model::GoogleDriveImport::Environment env;
    env.tokenProvider = [](platform::CancelToken) -> platform::Task<std::string> { co_return std::string(); };
    env.signInOrigin = QUrl("https://127.0.0.1:9");
    env.opener = &browser;
    env.clock = &clock;
    env.log = [](const std::string&) {};
    model::GoogleDriveImport importer(std::move(env));
    open();
    agentSession->lend(nullptr, &importer);
    list = std::make_unique<GettingStartedList>(*model, *tour, *agentSession, [] {}, [this] { ++uploads; });
    auto upload = [&] { return buttonTitled(list->card(Step::ready), "Upload slides"); };
    auto drive = [&] { return buttonTitled(list->card(Step::ready), "Slides from Google Drive"); };
    ASSERT_NE(drive(), nullptr);
    EXPECT_EQ(drive()->toolTip(), QStringLiteral("Slides from Google Drive"));
    EXPECT_TRUE(upload()->isEnabled());
    EXPECT_TRUE(drive()->isEnabled());

    using Phase = model::GoogleDriveImport::Phase;
    struct Case {
        const char* name;
        Phase phase;
        int reading;
        bool uploadEnabled;
        bool driveEnabled;
    };
    const Case cases[] = {
        {"fetching", Phase::fetching("Fetching…"), 0, true, false},
        {"offering sheets", Phase::offeringSheets({}), 0, true, false},
        {"picking sheets", Phase::pickingSheets({}), 0, true, false},
        {"picking", Phase::picking(), 0, true, true},
        {"failed", Phase::failed("No."), 0, true, true},
        {"reading files", Phase::idle(), 1, false, false},
        {"idle", Phase::idle(), 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        importer.phase.set(c.phase);
        agentSession->published.readingFiles.set(c.reading);
        EXPECT_EQ(upload()->isEnabled(), c.uploadEnabled);
        EXPECT_EQ(drive()->isEnabled(), c.driveEnabled);
    }
    upload()->click();
    EXPECT_EQ(uploads, 1);

    // A turn under way (its answer cannot arrive before the loop runs).
    agentSession->send("Make a cue.", {}, false, std::nullopt);
    ASSERT_TRUE(agentSession->isBusy());
    EXPECT_FALSE(upload()->isEnabled());
    EXPECT_FALSE(drive()->isEnabled());
    list.reset();
    agentSession->lend(nullptr, nullptr);
    platform::testing::settle();
}

TEST_F(GettingStartedListTest, EachStepsButtonStartsItsOwnAction) {
    open();
    buttonTitled(list->row(Step::live), "Ask for an agenda")->click();
    EXPECT_EQ(agendaAsks, 1);
    buttonTitled(list->row(Step::assistant), "Connect")->click();
    EXPECT_EQ(model->page(), model::AppPage::connect);
    buttonTitled(list->card(Step::ready), "Get it ready")->click();
    buttonTitled(list->card(Step::callApp), "Show me where")->click();
    EXPECT_EQ(tour->currentStage(), model::OnboardingStage::callApp);
    EXPECT_EQ(tour->reopenedFor(), OnboardingModel::Reopened::tour);
    EXPECT_FALSE(tour->showsGettingStarted());
}

}  // namespace
}  // namespace dorediz::home
