// The call-app step as real widgets over a real onboarding model: what each state of the model
// shows, the tiles, the rows' buttons and the foot, drawn offscreen.

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Onboarding/Views/CallAppStep.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding {
namespace {

using views::Theme;
using Stage = OnboardingStage;

// Builds the call-app step over a launched onboarding model and checks that its widgets and the
// model stay in step in both directions. A test brings the model to a state, with atCallApp() or
// by letting show() launch it, then sets the model's values or clicks the widgets and reads the
// result. Parts are looked up by object name, so those names are part of what is tested. Most
// checks follow a change with no rebuild or refresh between, which holds the step to following its
// model live. Telemetry events and the addresses handed to the browser are recorded by the fixture
// and compared as lists, so an extra one fails as well.
class CallAppStepTest : public testing::OnboardingTest {
  protected:
    // The step is built on the fixture's model and tour, so it goes before the base class tears
    // down. The accessibility settings are shared by the whole process and would carry over into
    // the next test if they were not put back.
    void TearDown() override {
        view.reset();
        views::Accessibility::shared().setIncreaseContrast(false);
        views::Accessibility::shared().setReduceMotion(false);
        OnboardingTest::TearDown();
    }
    // Launches only when no tour exists yet, so a state prepared by atCallApp() is kept. The
    // reference holds until the view is reset or show() runs again.
    CallAppStep& show() {
        if (!tour) {
            launch();
            setStage(Stage::callApp);
        }
        view = std::make_unique<CallAppStep>(*model, *tour);
        view->resize(460, 760);
        view->show();
        return *view;
    }
    // A fresh launch at the step, in this state.
    void atCallApp(std::optional<CallApp> picked, std::optional<std::string> ticked, bool passed) {
        // No camera seen in use on an earlier visit.
        defaults->remove("gettingStarted.callApp");
        launch();
        setStage(Stage::callApp);
        // The values are set directly and not by way of tiles or checks, so a case can hold any
        // combination, such as a tick with no pick.
        tour->pickedCallApp.set(picked);
        tour->callAppTicked.set(std::move(ticked));
        if (passed) {
            tour->gettingStarted.set({Step::check});
        }
    }
    // A name that is not found fails the test and reads as not shown. isVisibleTo() takes hidden
    // parents below the step into account, so a row inside a hidden panel does not count as
    // showing.
    bool shows(const char* name) const {
        QWidget* part = view->findChild<QWidget*>(name);
        EXPECT_TRUE(part) << name;
        return part && part->isVisibleTo(view.get());
    }
    // The texts of the labels inside a part that show, in order.
    std::vector<std::string> texts(const char* name) const {
        // The named part must exist. The search covers what is below the part and not the part
        // itself, so a part that is itself a label adds no text of its own. Hidden and empty
        // labels are left out.
        std::vector<std::string> out;
        for (QLabel* label : view->findChild<QWidget*>(name)->findChildren<QLabel*>()) {
            if (label->isVisibleTo(view.get()) && !label->text().isEmpty()) {
                out.push_back(label->text().toStdString());
            }
        }
        return out;
    }
    QPushButton* checkButton() const {
        // The first push button under the row; the row has to exist even while it is hidden.
        return view->findChild<QWidget*>("checkRow")->findChild<QPushButton*>();
    }
    views::BrandButton* openButton() const {
        return view->findChild<QWidget*>("openRow")->findChild<views::BrandButton*>();
    }
    void save(const std::string& name) {
        // The layouts settle on the event loop, as on screen.
        platform::testing::settle();
        const QImage image = views::Screenshot::render(*view, 2, Theme::window());
        // An empty result from save() counts as a picture that was not written.
        EXPECT_FALSE(
            views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString::fromStdString(name))
                .isEmpty());
    }
    // Each event becomes its name, a space and its properties as JSON, for example call_app_picked
    // {"app":"meet"}. Order and repeats are kept, so a second event for the same pick would show.
    std::vector<std::string> picks() const {
        std::vector<std::string> out;
        for (const auto& [name, properties] : telemetry->events) {
            if (name.starts_with("call_app")) {
                out.push_back(name + " " + properties.dump());
            }
        }
        return out;
    }

    std::unique_ptr<CallAppStep> view;
};

// Each case launches afresh, sets the model, then builds the step, so what is tested is the first
// drawing of a state and not the change into it.
TEST_F(CallAppStepTest, EachStateOfTheModelShowsItsRowsOutlineAndFoot) {
    struct Case {
        const char* name;
        std::optional<CallApp> picked;
        // The name of the application seen holding the camera. It is separate from inUseNow: the
        // "checked" case has a tick while the camera is not active.
        std::optional<std::string> ticked;
        bool passed;
        // A case with this set needs a pick as well, since the check is started for *picked.
        bool checking;
        bool reopened;
        bool inUseNow;
        // What shows.
        bool panel;
        // The parts that must show; any other part in allRows must be hidden.
        std::vector<const char*> rows;
        const char* button;  // "continue", "later"
        // Left empty for the "later" cases, where the title is not compared.
        std::string buttonTitle;
        // In this table the hint shows in the two cases, "in-use" and "checking", where an
        // application is ticked, the camera is active now and the check has not passed.
        bool hint;
    };
    const std::vector<const char*> none;
    const Case cases[] = {
        {"no-pick", std::nullopt, std::nullopt, false, false, false, false, false, none, "later",
         "", false},
        {"waiting",
         CallApp::zoom,
         std::nullopt,
         false,
         false,
         false,
         false,
         true,
         {"steps", "openRow", "divider", "waitingRow", "mirrorNote"},
         "later",
         "",
         false},
        {"in-use",
         CallApp::zoom,
         "Zoom",
         false,
         false,
         false,
         true,
         true,
         {"steps", "divider", "inUseRow", "checkRow", "mirrorNote"},
         "continue",
         "Continue",
         true},
        {"checking",
         CallApp::meet,
         "Chromium",
         false,
         true,
         false,
         true,
         true,
         {"steps", "divider", "inUseRow", "checkRow", "mirrorNote"},
         "continue",
         "Continue",
         true},
        {"checked",
         CallApp::teams,
         "Microsoft Teams",
         true,
         false,
         false,
         false,
         true,
         {"steps", "divider", "inUseRow", "checked", "mirrorNote"},
         "continue",
         "Continue",
         false},
        {"reopened",
         CallApp::zoom,
         "Zoom",
         true,
         false,
         true,
         true,
         true,
         {"steps", "divider", "inUseRow", "checked", "mirrorNote"},
         "continue",
         "Finish",
         false},
        // Edge states: a tick without a pick shows no panel; a check passed on an earlier
        // visit still waits for the camera in this one.
        {"ticked-without-pick", std::nullopt, "Zoom", false, false, false, false, false, none,
         "continue", "Continue", false},
        {"passed-earlier-waiting",
         CallApp::zoom,
         std::nullopt,
         true,
         false,
         false,
         false,
         true,
         {"steps", "openRow", "divider", "waitingRow", "mirrorNote"},
         "later",
         "",
         false},
    };
    // The full set, so that a row showing when it should not is caught as well as a row that is
    // missing.
    const std::vector<const char*> allRows = {"steps",    "openRow", "divider",    "inUseRow",
                                              "checkRow", "checked", "waitingRow", "mirrorNote"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        atCallApp(c.picked, c.ticked, c.passed);
        if (c.checking) {
            tour->callCheck.set(
                OnboardingModel::CallCheckState{*c.picked, "tour", std::nullopt, 0});
        }
        // Reopening the tour changes the foot's title: the "reopened" case expects "Finish" where
        // "checked", also ticked and passed, expects "Continue".
        if (c.reopened) {
            tour->reopenedFor.set(OnboardingModel::Reopened::tour);
        }
        if (c.inUseNow) {
            core::ActivityState active;
            active.active = true;
            model->activity.set(active);
        }
        CallAppStep& step = show();
        EXPECT_EQ(step.panel()->isVisibleTo(&step), c.panel);
        for (const char* part : allRows) {
            SCOPED_TRACE(part);
            // Compared as strings, because == on two const char* would compare their addresses.
            const bool expected = std::find_if(c.rows.begin(), c.rows.end(), [&](const char* r) {
                                      return std::string(r) == part;
                                  }) != c.rows.end();
            // Without a panel the parts are not looked up at all, and each one is expected to be
            // absent, which is why those cases list no rows.
            EXPECT_EQ(c.panel && shows(part), expected);
        }
        EXPECT_TRUE(shows(c.button));
        // The foot offers one of the two buttons, so the other one has to be hidden.
        EXPECT_FALSE(shows(std::string(c.button) == "later" ? "continue" : "later"));
        if (!c.buttonTitle.empty()) {
            EXPECT_EQ(step.findChild<views::BrandButton*>("continue")->text().toStdString(),
                      c.buttonTitle);
        }
        EXPECT_EQ(shows("hint"), c.hint);
        EXPECT_TRUE(shows("footNote"));
        if (c.panel) {
            // Brand at 60 % once an application is ticked, white at 7 % while waiting. Comparing
            // rgba() puts both colours through the same rounding to 8 bits.
            QColor outline = c.ticked ? Theme::brand() : QColor(Qt::white);
            outline.setAlphaF(c.ticked ? 0.6f : 0.07f);
            EXPECT_EQ(step.panelOutline().rgba(), outline.rgba());
        }
        save(std::string("call-app-step-") + c.name);
        // The next case launches a new model, so the step over the old one has to be gone by then.
        view.reset();
    }
}

// One step lives through the whole test while the pick, the tick and the passed check change under
// it.
TEST_F(CallAppStepTest, TheTextsFollowThePickedApplicationAndTheHoldersName) {
    // The holder's name is given in lower case on purpose of the comparison below: it has to start
    // the row's sentence as "Zoom".
    atCallApp(CallApp::zoom, "zoom", false);
    CallAppStep& step = show();
    EXPECT_EQ(
        texts("inUseRow"),
        (std::vector<std::string>{"Zoom is using Dorediz Camera",
                                  "Your camera\u2019s set. Next: something for your next call."}));
    EXPECT_EQ(checkButton()->text().toStdString(), "Check Zoom");
    // The step numbers are labels of their own, so the list alternates between number and text.
    EXPECT_EQ(texts("steps"),
              (std::vector<std::string>{
                  "1", "Open Zoom\u2019s Settings: the gear at the top right.", "2",
                  "Click Video & effects.", "3", "Under Camera, choose Dorediz Camera."}));
    // No label below the hint shows a text here.
    EXPECT_EQ(texts("hint"), std::vector<std::string>{});

    // Another application swaps the steps and rows; the camera not yet seen in use by it.
    tour->pickedCallApp.set(CallApp::other);
    // Clearing the tick brings back the waiting and open rows, whose texts are compared next.
    tour->callAppTicked.set(std::nullopt);
    EXPECT_EQ(texts("steps"),
              (std::vector<std::string>{"1", "Open your call app\u2019s video or camera settings.",
                                        "2", "Choose Dorediz Camera as the camera."}));
    EXPECT_EQ(texts("openRow"),
              std::vector<std::string>{"These steps come along, beside your app."});
    // With no particular application picked there is nothing to open: the button hides while its
    // row and text stay.
    EXPECT_FALSE(openButton()->isVisibleTo(&step));
    EXPECT_EQ(texts("waitingRow"),
              std::vector<std::string>{"This ticks once your app uses Dorediz Camera."});
    EXPECT_EQ(texts("mirrorNote"),
              std::vector<std::string>{
                  "Cues look backwards? Your app mirrors your own preview. Everyone else sees "
                  "them right."});
    tour->callAppTicked.set("your call app");
    // The name keeps its small letter inside the button's title and gets a capital only where it
    // starts the row's sentence, as in the next check.
    EXPECT_EQ(checkButton()->text().toStdString(), "Check your call app");
    EXPECT_EQ(texts("inUseRow")[0], "Your call app is using Dorediz Camera");
    tour->gettingStarted.set({Step::check});
    EXPECT_EQ(texts("checked"),
              std::vector<std::string>{"Checked: your call app shows your cues whole."});

    // Installed Teams offers its open button; Meet always does.
    tour->callAppTicked.set(std::nullopt);
    tour->pickedCallApp.set(CallApp::teams);
    EXPECT_TRUE(openButton()->isVisibleTo(&step));
    EXPECT_EQ(openButton()->text().toStdString(), "Open Teams");
    tour->pickedCallApp.set(CallApp::meet);
    EXPECT_EQ(openButton()->text().toStdString(), "Start a Meet");
    EXPECT_EQ(texts("openRow"),
              std::vector<std::string>{"These steps come along, beside Google Meet."});
}

// Goes the other way from the tests above: input on the widgets, with the effect read from the
// model, the telemetry and the browser.
TEST_F(CallAppStepTest, ClickingTilesPicksOnceAndTheRowsButtonsRunTheModelsOperations) {
    CallAppStep& step = show();
    for (CallAppTile* tile : step.tiles()) {
        EXPECT_FALSE(tile->picked());
        EXPECT_EQ(tile->accessibleValue(), QString());
    }
    step.tiles()[1]->click();
    const std::vector<std::string> before = texts("panel");
    // A second click on the picked tile must change neither the panel's texts nor the telemetry,
    // which still holds a single event below.
    step.tiles()[1]->click();
    EXPECT_EQ(texts("panel"), before);
    EXPECT_EQ(picks(), std::vector<std::string>{R"(call_app_picked {"app":"meet"})"});
    EXPECT_TRUE(step.tiles()[1]->picked());
    EXPECT_EQ(step.tiles()[1]->accessibleValue(), "Selected");

    // The open button of Meet starts a new meeting in the browser.
    openButton()->click();
    EXPECT_EQ(browser.opened, std::vector<std::string>{"https://meet.google.com/new"});

    // Seen in use: the check from the tour, which for Meet opens nothing more.
    tour->callAppTicked.set("Google Chrome");
    checkButton()->click();
    // Asserted, since the next line reads through the value.
    ASSERT_TRUE(tour->callCheck());
    EXPECT_EQ(tour->callCheck()->from, "tour");
    EXPECT_EQ(checkButton()->text().toStdString(), "Checking\u2026");
    // Disabled while the check runs, so it cannot be started a second time from here.
    EXPECT_FALSE(checkButton()->isEnabled());
    EXPECT_EQ(browser.opened.size(), 1u);
    save("call-app-step-checking-clicked");

    // Moving on ends the running check: the stage advances and callCheck is empty again.
    step.findChild<views::BrandButton*>("continue")->click();
    EXPECT_EQ(tour->stage(), Stage::nextCall);
    EXPECT_EQ(tour->callCheck(), std::nullopt);
}

TEST_F(CallAppStepTest, TheTileRisesWhileHoveredOrPickedAndIsOutlinedInBrandWhenPicked) {
    CallAppStep& step = show();
    CallAppTile* zoom = step.tiles()[0];
    EXPECT_EQ(zoom->fill(), Theme::bar());
    // The pointer's entry is made by hand, and sendEvent() delivers it before returning, so the
    // hover can be read on the next line.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(zoom, &enter);
    EXPECT_TRUE(zoom->hovering());
    EXPECT_EQ(zoom->fill(), Theme::raised());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(zoom, &leave);
    EXPECT_EQ(zoom->fill(), Theme::bar());

    // Picked through the model and not by a click, so the tile's look has to come from the model's
    // value.
    tour->pickCallApp(CallApp::zoom);
    EXPECT_EQ(zoom->fill(), Theme::raised());
    EXPECT_EQ(zoom->outline(), Theme::brand());
    EXPECT_EQ(zoom->outlineWidth(), 1.5);
    // The border and the fill as drawn.
    const QImage tile = views::Screenshot::render(*zoom, 2, Theme::window());
    // The 1.5 wide border reaches from 0 to 1.5, so 0.75 is its middle, clear of the blended
    // pixels at either side.
    EXPECT_EQ(views::Screenshot::at(tile, zoom->width() / 2.0, 0.75).rgb(), Theme::brand().rgb());
    EXPECT_EQ(views::Screenshot::at(tile, zoom->width() / 2.0, zoom->height() / 2.0 + 12).rgb(),
              Theme::raised().rgb());
    // The third tile is not picked and keeps the plain hairline.
    EXPECT_EQ(step.tiles()[2]->outline().alphaF(),
              Theme::shade(Theme::Shade::hairlineWhite, false).alphaF());
}

// Contrast is switched on before the step is built and off while it is up, so both the first
// drawing and the change are covered.
TEST_F(CallAppStepTest, IncreaseContrastStrengthensTheOutlinesAndReduceMotionShowsThePanelAtOnce) {
    views::Accessibility::shared().setIncreaseContrast(true);
    CallAppStep& step = show();
    tour->pickCallApp(CallApp::teams);
    // The tolerance of 0.01 leaves room for the rounding of the stored alpha.
    EXPECT_NEAR(step.panelOutline().alphaF(), 0.40, 0.01);
    EXPECT_NEAR(step.tiles()[0]->outline().alphaF(), 0.40, 0.01);
    // Drawn over black at scale 1, so the outline's brightness is its opacity: 70 % white gives
    // about 178 of 255. The limit of 150 leaves room for blending at the edge.
    const QImage later =
        views::Screenshot::render(*step.findChild<QWidget*>("later"), 1, QColor(Qt::black));
    const QColor edge = views::Screenshot::at(later, later.width() / 2.0, 0.5);
    EXPECT_GE(edge.red(), 150) << "the outline at 70 % white";
    EXPECT_EQ(step.findChild<QLabel*>("footNote")->palette().color(QPalette::WindowText),
              Theme::ink());
    save("call-app-step-increase-contrast");
    views::Accessibility::shared().setIncreaseContrast(false);
    EXPECT_NEAR(step.panelOutline().alphaF(), 0.07, 0.01);
    EXPECT_NE(step.findChild<QLabel*>("footNote")->palette().color(QPalette::WindowText),
              Theme::ink());

    // The panel slides and fades in, unless motion is reduced.
    tour->pickedCallApp.set(std::nullopt);
    // The pick was cleared just before, so the panel comes in anew instead of changing its
    // contents. The opacity is read before the event loop runs again, while the slide has barely
    // begun.
    tour->pickCallApp(CallApp::zoom);
    EXPECT_LT(step.panelOpacity(), 1.0);
    // The ticked row grows in as the camera is seen in use.
    tour->callAppTicked.set("Zoom");
    EXPECT_NE(step.findChild<QWidget*>("inUseRow")->graphicsEffect(), nullptr);
    // The same sequence again with motion reduced; the pick is cleared once more so that the panel
    // has to appear from nothing.
    views::Accessibility::shared().setReduceMotion(true);
    tour->pickedCallApp.set(std::nullopt);
    tour->pickCallApp(CallApp::meet);
    EXPECT_EQ(step.panelOpacity(), 1.0);
    tour->callAppTicked.set("Google Meet");
    // The row is the same widget that grew in above, so the effect from that time must be gone
    // too.
    EXPECT_EQ(step.findChild<QWidget*>("inUseRow")->graphicsEffect(), nullptr);
}

}  // namespace
}  // namespace dorediz::onboarding
