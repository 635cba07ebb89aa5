// Every screen of the tour, the practice call, Home, the Studio and Settings in the app's main
// window on a 1280 x 800 display inside openbox's frame, as the app opens it and maximised, over a real application
// model, agent session and onboarding model on the manual clock; the practice call docks the
// real call widget in its own window. Each screen is walked as a person sees it (ScreenWalk):
// nothing lies over a text or a control, no text is cut, and nothing one needs is out of sight
// without a scroll bar saying so. Pictures of the whole display go to
// review/laptop-screens/NAME.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/PracticeCues.h"
#include "DoredizAgent/Protocol/CallInterview.h"
#include "dorediz/Calls/CalendarConnect.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Calls/Views/CalendarOffer.h"
#include "dorediz/Calls/Views/CallInterviewView.h"
#include "dorediz/Calls/tests/CallsTesting.h"
#include "dorediz/Conversation/EmptyConversation.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Onboarding/Practice/PracticeCallModel.h"
#include "dorediz/Onboarding/Practice/Views/PracticeCallView.h"
#include "dorediz/Onboarding/Views/CallAppStep.h"
#include "dorediz/Onboarding/Views/CuesStep.h"
#include "dorediz/Onboarding/Views/OnboardingView.h"
#include "dorediz/Onboarding/Views/RootView.h"
#include "dorediz/Onboarding/Views/SetupChecklist.h"
#include "dorediz/Onboarding/tests/ConnectedOnboardingTesting.h"
#include "dorediz/Settings/BackgroundLiveView.h"
#include "dorediz/Settings/BackgroundModePicker.h"
#include "dorediz/Settings/BackgroundPicker.h"
#include "dorediz/Settings/CameraPane.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Shell/AppShell.h"
#include "dorediz/Shell/MainWindow.h"
#include "dorediz/Surfaces/FloatingWidgetPanel.h"
#include "dorediz/Surfaces/FrameDisplay.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Surfaces/PanelGeometry.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Upkeep/SystemctlRequests.h"
#include "dorediz/Upkeep/tests/CameraServiceTesting.h"
#include "dorediz/Upkeep/tests/PreviewTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Common/StepPanel.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Widget/WidgetView.h"
#include "dorediz/tests/ScreenWalk.h"
#include "platform/runtime/tests/EventLoop.h"

namespace dorediz {
namespace {

using namespace std::chrono_literals;
using model::OnboardingStage;
using platform::testing::settle;
using platform::testing::spinUntil;
using Phase = practice::PracticeCallModel::Phase;
using Wait = agent::PracticeScript::Wait;

struct HeldRequests final : upkeep::ServiceRequests {
    std::vector<std::shared_ptr<upkeep::ServiceRequest>> submitted;
    void submit(std::shared_ptr<upkeep::ServiceRequest> request) override { submitted.push_back(std::move(request)); }
};

// The practice call's player: no clip ever plays, so the call stays where the test puts it.
struct SilentPlayer final : practice::PracticePlayback {
    void prepare() override {}
    platform::Task<std::optional<double>> play(std::string) override { co_return std::nullopt; }
    void stop() override {}
    void pauseSpeech() override {}
    double currentTime() const override { return 0; }
    bool failedMidway() const override { return false; }
    ItemStatus itemStatus() const override { return ItemStatus::none; }
};

class LaptopScreens : public onboarding::testing::ConnectedOnboardingTest {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "no X display";
        }
        ConnectedOnboardingTest::SetUp();
        // Motion as a person has it: the screens are looked at once it has run its course.
        views::Accessibility::shared().setReduceMotion(false);
        upkeep::testing::makeTree(root / "tree", "42", "/bin/true");
        const auto connected = adjustEnvironment;
        adjustEnvironment = [this, connected](model::AppModel::Environment& env) {
            connected(env);
            auto part = std::make_unique<upkeep::SystemExtensionManager>(upkeep::testing::managerEnvironment(
                root, *defaults, clock, requests, [] { return upkeep::InstallLocation::applications; }));
            manager = part.get();
            env.services.extensionManager = std::move(part);
            // The call widget as the app makes it: a window of its own.
            panel = std::make_unique<surfaces::FloatingWidgetPanel>(*defaults, nullptr);
            panel->setViewFactory([this]() -> std::unique_ptr<QWidget> {
                return std::make_unique<widget::WidgetView>(*model, panel->controller());
            });
            env.widgetPanel = panel.get();
        };
        setupParts.cameraListed = [] { return onboarding::testing::answered(true); };
        adjustTour = [](onboarding::OnboardingModel::Environment& tour) {
            tour.practiceOptions = [] {
                practice::PracticeCallModel::Options options;
                options.player = std::make_unique<SilentPlayer>();
                options.steps = std::vector<agent::PracticeScript::Step>{};
                return options;
            };
        };
    }
    void TearDown() override {
        if (window) {
            window->hide();
        }
        window.reset();
        if (model) {
            model->hideWidget();
        }
        settle();
        ConnectedOnboardingTest::TearDown();
        panel.reset();
    }

    // The app's main window over the model, opened as the app opens it; the root shows the
    // stage's page.
    void open(OnboardingStage stage) {
        if (!tour) {
            launch();
            signIn();
        }
        if (!dynamic_cast<calls::NextCallModel*>(&tour->nextCall())) {
            model->adoptNextCall(std::make_unique<calls::NextCallModel>(
                *model, *agentSession, calls::testing::nextCallEnvironment(secrets, *defaults, browser, clock)));
        }
        setStage(stage);
        if (!window) {
            onboarding::RootView::useDarkScheme();
            onboarding::RootView::Parts parts;
            parts.installLocation = [] { return upkeep::InstallLocation::applications; };
            parts.shell = [this]() -> QWidget* { return new shell::AppShell(*model); };
            parts.onboarding.checklist = [this](model::AppModel& m, onboarding::OnboardingModel& o) -> QWidget* {
                return new onboarding::SetupChecklist(m, o, *manager,
                                                      [] { return upkeep::InstallLocation::applications; });
            };
            parts.onboarding.practiceCall = [](model::AppModel& m, onboarding::OnboardingModel& o,
                                               practice::PracticeCallModel& call) -> QWidget* {
                return new practice::PracticeCallView(m, o, call, nullptr);
            };
            auto* root = new onboarding::RootView(*model, *tour, std::move(parts));
            rootView = root;
            window = std::make_unique<shell::MainWindow>(root);
            root->evaluate();
            window->open();
            ASSERT_TRUE(spinUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10s));
        }
        steady();
    }

    // Until the window keeps its size and every layout has run.
    void steady() {
        QSize last;
        int same = 0;
        spinUntil(
            [&] {
                settle();
                QTest::qWait(20);
                same = window->size() == last ? same + 1 : 0;
                last = window->size();
                return same >= 5;
            },
            5s);
        // The entrances and fades run on the real clock, a third of a second at most.
        QTest::qWait(500);
        settle();
    }

    // The screen in the window as the app opens it (its smallest) and maximised on the display:
    // walked, and the whole display saved as NAME.png and NAME-maximised.png.
    void look(const std::string& name, testing::ScreenWalk* walk = nullptr) {
        lookNow(name, walk);
        window->showMaximized();
        ASSERT_TRUE(spinUntil([&] { return window->width() == 1280; }, 10s)) << "not maximised";
        lookNow(name + "-maximised", walk);
        window->showNormal();
        ASSERT_TRUE(spinUntil([&] { return window->width() == shell::MainWindow::minimumWidth; }, 10s));
        steady();
    }

    void lookNow(const std::string& name, testing::ScreenWalk* walk) {
        steady();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(screen.size(), QSize(1280, 800)) << "the display of scripts/with-services";
        // The window's frame on the display: a page taller than it would push its foot off.
        // (Qt keeps the frame's borders of a maximised window, which openbox takes away.)
        EXPECT_TRUE(screen.contains(window->isMaximized() ? window->geometry() : window->frameGeometry()))
            << name << ": the window's frame " << window->frameGeometry().width() << "x"
            << window->frameGeometry().height() << " at " << window->frameGeometry().x() << ","
            << window->frameGeometry().y();
        testing::ScreenWalk own(*window);
        testing::ScreenWalk& walker = walk ? *walk : own;
        const std::vector<std::string> faults = walker.faults();
        std::string all;
        for (const std::string& fault : faults) {
            all += "\n  " + fault;
        }
        EXPECT_TRUE(faults.empty()) << name << " at " << window->width() << "x" << window->height() << ":" << all;
        const QString folder = QString(DOREDIZ_TEST_BINARY_DIR) + "/review/laptop-screens";
        QDir().mkpath(folder);
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QString path = folder + "/" + QString::fromStdString(name) + ".png";
        // Through a temporary name: a reviewer may be looking at the last picture.
        const QString temporary = path + ".tmp.png";
        ASSERT_TRUE(shot.save(temporary)) << temporary.toStdString();
        QFile::remove(path);
        EXPECT_TRUE(QFile::rename(temporary, path)) << path.toStdString();
    }

    // A step's column takes the side panel's width, less its padding: held to its own size
    // hint it wraps its lines earlier than the height it was given was measured for.
    void expectFullWidthStep() {
        views::StepPanel* panel = nullptr;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (auto* found = dynamic_cast<views::StepPanel*>(w); found && found->isVisible()) {
                panel = found;
            }
        }
        ASSERT_NE(panel, nullptr);
        QWidget* page = panel->scroller()->widget();
        QWidget* column = page->layout()->itemAt(0)->widget();
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->width(), page->width() - 48);
    }

    // The whole of `w` is in sight: neither the window nor anything it sits in (a scroll
    // area's view among them) cuts any of it.
    void expectInSight(const QWidget* w) {
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible()) << testing::ScreenWalk::describe(w) << " is hidden";
        const QRect whole(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        QRect shown = whole & window->rect();
        for (const QWidget* up = w->parentWidget(); up && up != window.get(); up = up->parentWidget()) {
            shown &= QRect(up->mapTo(window.get(), QPoint(0, 0)), up->size());
        }
        EXPECT_EQ(shown, whole) << testing::ScreenWalk::describe(w) << " at " << whole.y() << ".." << whole.bottom()
                                << " shows only " << shown.y() << ".." << shown.bottom() << " in the window of height "
                                << window->height();
    }

    QAbstractButton* button(const QString& label) const {
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->text() == label) {
                return b;
            }
        }
        return nullptr;
    }

    std::shared_ptr<HeldRequests> requests = std::make_shared<HeldRequests>();
    upkeep::SystemExtensionManager* manager = nullptr;
    std::unique_ptr<surfaces::FloatingWidgetPanel> panel;
    std::unique_ptr<shell::MainWindow> window;
    onboarding::RootView* rootView = nullptr;
};

TEST_F(LaptopScreens, TheSetupChecklistShowsEveryRowAndItsWayOn) {
    open(OnboardingStage::setup);
    // However the rows grow, the button and the line under it stay whole in sight: a way on
    // below the fold is a way on nobody finds.
    const auto wayOnInSight = [&](const char* name) {
        // The checklist has no meta-object of its own, so findChild cannot tell it apart.
        onboarding::SetupChecklist* checklist = nullptr;
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if ((checklist = dynamic_cast<onboarding::SetupChecklist*>(widget))) {
                break;
            }
        }
        ASSERT_NE(checklist, nullptr);
        SCOPED_TRACE(name);
        expectInSight(checklist->findChild<QWidget*>("completion"));
        expectInSight(checklist->findChild<QWidget*>("footer"));
    };
    look("setup");
    wayOnInSight("setup");
    // Rows that grow: the camera service asked for and waiting, its steps shown; the call's
    // sound unheard, with its sentence, its two buttons and its note.
    if (QAbstractButton* add = button("Add Dorediz Camera")) {
        QTest::mouseClick(add, Qt::LeftButton);
    }
    tour->chooseListening(true);
    look("setup-rows-grown");
    wayOnInSight("setup-rows-grown");
    tour->callAudio.set({onboarding::OnboardingModel::ProbeState::Kind::unconfirmed,
                         "dorediz played a short sound and couldn\u2019t hear it back. Check that your sound goes "
                         "to your usual output, then check again."});
    look("setup-rows-grown-more");
    wayOnInSight("setup-rows-grown-more");
}

TEST_F(LaptopScreens, TheTwoCuesStepKeepsItsFooterClear) {
    open(OnboardingStage::cues);
    look("cues");
    expectFullWidthStep();
    // The step through its faces: each card's lines beside or under their buttons, and the
    // footer's button over its line, whatever the cards and the caption say.
    const auto footerInSight = [&](const char* name) {
        SCOPED_TRACE(name);
        onboarding::CuesStep* step = nullptr;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (auto* found = dynamic_cast<onboarding::CuesStep*>(w); found && found->isVisible()) {
                step = found;
            }
        }
        ASSERT_NE(step, nullptr);
        expectInSight(step->joinButton());
        expectInSight(step->caption());
    };
    using Kind = onboarding::OnboardingModel::CueTask::Kind;
    using Note = onboarding::OnboardingModel::OwnCueNote;
    footerInSight("cues");
    tour->makeAgenda();
    look("cues-agenda-composing");
    footerInSight("cues-agenda-composing");
    clock.advance(10s);
    look("cues-own-idle");
    footerInSight("cues-own-idle");
    tour->staticTask.set({Kind::working, "Writing your card"});
    tour->ownCueSlow.set(true);
    look("cues-own-slow");
    footerInSight("cues-own-slow");
    tour->staticTask.set({Kind::idle, ""});
    tour->ownCueSlow.set(false);
    tour->ownCueNote.set(Note{Note::Kind::failed, ""});
    look("cues-own-failed");
    footerInSight("cues-own-failed");
    tour->useNameTag("choice");
    look("cues-own-shown");
    footerInSight("cues-own-shown");
    clock.advance(onboarding::OnboardingModel::shownFor);
    ASSERT_TRUE(tour->cuesReady());
    look("cues-ready");
    footerInSight("cues-ready");
    tour->chooseListening(false);
    look("cues-ready-microphone-off");
    footerInSight("cues-ready-microphone-off");
    // Back to the longer caption, which wraps under the button at the window's smallest.
    tour->chooseListening(true);
    look("cues-ready-microphone-on");
    footerInSight("cues-ready-microphone-on");
}

TEST_F(LaptopScreens, TheCallAppStepKeepsItsHeadingClearOfTheTiles) {
    open(OnboardingStage::callApp);
    look("call-app");
    tour->pickCallApp(model::CallApp::zoom);
    look("call-app-picked");
    expectFullWidthStep();
}

// The tour's next call worked out in the interview: a question with its options, and the
// answer box under them, whose Answer sends what was said in one's own words. However long
// the question and the answer, the box and its Answer stay in sight.
TEST_F(LaptopScreens, TheCallInterviewKeepsItsAnswerBoxInSight) {
    open(OnboardingStage::nextCall);
    auto* next = dynamic_cast<calls::NextCallModel*>(&tour->nextCall());
    ASSERT_NE(next, nullptr);
    if (!next->callPicked()) {
        next->pick(std::nullopt, false);
    }
    next->pick(agent::NextCallSource::interview);
    ASSERT_TRUE(next->interview().interview());
    // The agent's next question after the goal, as its turn sets it.
    agent::CallInterview asked = *next->interview().interview();
    asked.pick(agent::CallInterview::Goal::yes);
    asked.ask({"Which number do you want them to remember when the call is over?",
               {"Signups this quarter", "Revenue per customer", "Time to first answer", "Customers we kept"},
               std::nullopt});
    next->interview().interview.set(asked);
    const auto answerBoxInSight = [&](const std::string& name) {
        SCOPED_TRACE(name);
        auto* view = window->findChild<calls::CallInterviewView*>();
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->answerBox(), nullptr);
        EXPECT_EQ(view->state().placeholder, "Or say it in your own words");
        expectInSight(view->answerBox()->answerButton());
        expectInSight(view->answerBox()->box());
    };
    // Fresh at the question, then with an answer of a few lines typed in.
    for (const char* draft : {"", "The signups.\nThey doubled since March,\nand the ads cost less.\nThat's the one."}) {
        next->interview().draft.set(draft);
        const std::string name = *draft ? "next-call-interview-typed" : "next-call-interview";
        lookNow(name, nullptr);
        answerBoxInSight(name);
        window->showMaximized();
        ASSERT_TRUE(spinUntil([&] { return window->width() == 1280; }, 10s)) << "not maximised";
        lookNow(name + "-maximised", nullptr);
        answerBoxInSight(name + "-maximised");
        window->showNormal();
        ASSERT_TRUE(spinUntil([&] { return window->width() == shell::MainWindow::minimumWidth; }, 10s));
    }
}

TEST_F(LaptopScreens, ThePracticeCallsDockedWidgetLeavesTheCoachPanelAndItsButtonsClear) {
    // The tour's two cues, which the widget lists.
    launch();
    signIn();
    ASSERT_TRUE(agentSession->writePracticeCue(agent::PracticeCues::agenda()));
    ASSERT_TRUE(agentSession->writePracticeCue(agent::PracticeCues::nameTag("Ada")));
    settle();
    open(OnboardingStage::practice);
    if (!tour->practice()) {
        tour->startPractice();
    }
    ASSERT_NE(tour->practice(), nullptr);
    practice::PracticeCallModel& call = *tour->practice();
    steady();
    // The widget docks in its place and reports its size.
    ASSERT_TRUE(spinUntil(
        [&] {
            settle();
            return call.widgetSize().height > 0;
        },
        10s))
        << "the widget never docked";
    struct Moment {
        const char* name;
        Phase phase;
        std::optional<Wait> waiting;
        bool cannotHear;
        const char* coach;
    };
    const Moment moments[] = {
        {"practice-ringing", Phase::ringing, std::nullopt, false, ""},
        {"practice-shown-cue", Phase::live, std::nullopt, false,
         "One click, and it\u2019s on your camera. No screen to share, and your face stays on the call."},
        {"practice-listening-off", Phase::live, Wait::speak, true, ""},
        {"practice-show-cue-wait", Phase::live, Wait::showCue, false,
         "Vuda wants to see it. Click the eye next to Name tag in the dorediz widget."},
    };
    model->setListenDuringCalls(false);
    for (const Moment& m : moments) {
        call.phase.set(m.phase);
        call.waiting.set(m.waiting);
        call.cannotHear.set(m.cannotHear);
        call.coach.set(m.coach);
        steady();
        testing::ScreenWalk walk(*window);
        // The widget's panel draws its content inside a see-through margin.
        walk.seeWindowsAs([](const QWidget* other) {
            const int margin = int(surfaces::panel_geometry::margin);
            return other->geometry().adjusted(margin, margin, -margin, -margin);
        });
        look(m.name, &walk);
    }
}

TEST_F(LaptopScreens, HomeStudioAndSettingsShowWhole) {
    open(OnboardingStage::done);
    const std::pair<model::AppPage, const char*> pages[] = {
        {model::AppPage::home, "home"},
        {model::AppPage::studio, "studio"},
        {model::AppPage::settings, "settings"},
    };
    for (const auto& [page, name] : pages) {
        model->page.set(page);
        testing::ScreenWalk walk(*window);
        // The conversation's starter cards scroll with no bars: examples above the composer,
        // which stays in sight.
        walk.allowCut([](const QWidget* w) {
            for (; w; w = w->parentWidget()) {
                if (dynamic_cast<const conversation::EmptyConversation*>(w)) {
                    return true;
                }
            }
            return false;
        });
        look(name, &walk);
    }
}

// Home's calendar notice after a read that failed: its "Try again" reads once more (the backend
// nobody answers fails it again), and the page stays where it was, the notice whole in sight.
TEST_F(LaptopScreens, HomesCalendarNoticeStaysInPlaceThroughTryAgain) {
    open(OnboardingStage::done);
    model->page.set(model::AppPage::home);
    auto* next = dynamic_cast<calls::NextCallModel*>(&tour->nextCall());
    ASSERT_NE(next, nullptr);
    calls::CalendarConnect& calendar = next->connection();
    using Kind = calls::CalendarConnect::Phase::Kind;
    calendar.signedIn(std::string("grant-ada"));
    calendar.offered.set(true);
    ASSERT_TRUE(spinUntil([&] { return calendar.phase().kind == Kind::failed; }, 20s)) << "the read never failed";
    ASSERT_EQ(calendar.phase().message, calls::CalendarConnect::couldNotRead);
    calendar.offered.set(true);
    steady();
    QAbstractButton* again = button("Try again");
    ASSERT_NE(again, nullptr) << "offered " << calendar.offered() << ", reminder closed "
                              << calendar.reminderClosed() << ", lost " << calendar.lost();
    QWidget* notice = again->parentWidget();
    while (notice && !dynamic_cast<calls::CalendarOffer*>(notice)) {
        notice = notice->parentWidget();
    }
    ASSERT_NE(notice, nullptr);
    look("home-calendar-notice");
    // The person scrolled down to the notice, to the page's foot.
    QScrollArea* page = nullptr;
    for (QWidget* up = notice->parentWidget(); up && !page; up = up->parentWidget()) {
        page = qobject_cast<QScrollArea*>(up);
    }
    ASSERT_NE(page, nullptr);
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    steady();
    expectInSight(notice);
    const int before = notice->mapTo(window.get(), QPoint(0, 0)).y();

    bool read = false;
    const platform::Subscription reading =
        calendar.phase.subscribe([&](const calls::CalendarConnect::Phase& p) { read = read || p.kind == Kind::loading; });
    QTest::mouseClick(again, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return read && calendar.phase().kind == Kind::failed; }, 20s))
        << "Try again did not read again";
    steady();
    EXPECT_EQ(notice->mapTo(window.get(), QPoint(0, 0)).y(), before) << "the notice moved";
    expectInSight(notice);
    lookNow("home-calendar-notice-tried-again", nullptr);
}


// Settings on its Camera pane, the preview showing a picture and then turned off: the
// "Background" picker stays in sight (or a scroll bar says it is there), right under the
// preview's box with no more than the card's spacing between them.
TEST_F(LaptopScreens, TheCameraPaneKeepsTheBackgroundPickerUnderThePreview) {
    upkeep::PreviewEngine* engine = nullptr;
    const auto connected = adjustEnvironment;
    adjustEnvironment = [&, connected](model::AppModel::Environment& env) {
        connected(env);
        auto part = upkeep::testing::quietPreviewEngine(clock, defaults.get(), root);
        engine = part.get();
        env.services.preview = std::move(part);
    };
    open(OnboardingStage::done);
    ASSERT_NE(engine, nullptr);
    model->page.set(model::AppPage::settings);
    model->setSettingsPane(model::SettingsPane::camera);
    steady();
    settings::CameraPane* pane = nullptr;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<settings::CameraPane*>(w); found && found->isVisible()) {
            pane = found;
        }
    }
    ASSERT_NE(pane, nullptr) << "no camera pane";
    settings::BackgroundPicker* picker = pane->picker();
    settings::BackgroundLiveView* live = picker->liveView();
    settings::SettingsRow* background = picker->rows().front();
    ASSERT_EQ(background->label()->text(), "Background");

    const auto at = [&](const QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
    const auto check = [&](const char* name) {
        SCOPED_TRACE(name);
        // Down the pane, each section's title, card and footer, and the preview's box and the
        // "Background" row in their card, follow each other no further apart than a section's
        // foot: more is space held for something not shown.
        std::vector<const QWidget*> column;
        for (settings::SettingsSection* section : pane->sections()) {
            column.push_back(section->titleLabel());
            if (section->card()->isAncestorOf(live)) {
                column.push_back(live);
                column.push_back(background);
            } else {
                column.push_back(section->card());
            }
            if (section->footer()) {
                column.push_back(section->footer());
            }
        }
        const QWidget* above = nullptr;
        for (const QWidget* w : column) {
            if (above && at(w).top() > at(above).bottom()) {
                EXPECT_LE(at(w).top() - at(above).bottom() - 1, settings::SettingsSection::bottom)
                    << testing::ScreenWalk::describe(above) << " ends at " << at(above).bottom() << ", "
                    << testing::ScreenWalk::describe(w) << " starts at " << at(w).top();
            }
            above = w;
        }
        // Under the box when they are stacked, beside it from the wide layout on.
        const QRect box = at(live);
        const QRect row = at(background);
        if (row.left() <= box.right()) {
            EXPECT_LE(row.top() - box.bottom() - 1, settings::SettingsSection::cardSpacing)
                << "the box " << box.y() << ".." << box.bottom() << ", \"Background\" from " << row.y();
        } else {
            EXPECT_EQ(row.top(), box.top());
        }
        // A picture fills its box: no band of empty well beside it.
        if (surfaces::FrameSurfaceView* surface = live->surface()) {
            EXPECT_EQ(surface->size(), live->size())
                << "the picture " << surface->width() << "x" << surface->height() << " in a box " << live->width()
                << "x" << live->height();
        }
        QScrollArea* area = nullptr;
        for (QWidget* up = pane->parentWidget(); up && !area; up = up->parentWidget()) {
            area = qobject_cast<QScrollArea*>(up);
        }
        ASSERT_NE(area, nullptr);
        // Below the fold only with a scroll bar that brings it up.
        if (area->verticalScrollBar()->isVisible()) {
            area->ensureWidgetVisible(background, 0, 0);
            settle();
        }
        expectInSight(background->label());
        expectInSight(picker->modePicker());
        area->verticalScrollBar()->setValue(0);
        settle();
    };
    const auto both = [&](const std::string& name) {
        look(name);
        check(name.c_str());
        window->showMaximized();
        ASSERT_TRUE(spinUntil([&] { return window->width() == 1280; }, 10s)) << "not maximised";
        steady();
        check((name + "-maximised").c_str());
        window->showNormal();
        ASSERT_TRUE(spinUntil([&] { return window->width() == shell::MainWindow::minimumWidth; }, 10s));
        steady();
    };

    // A still frame from the camera, as the preview's pipeline hands it over.
    QImage frame(upkeep::PreviewEngine::captureWidth, upkeep::PreviewEngine::captureHeight, QImage::Format_RGB32);
    frame.fill(QColor(70, 110, 150));
    {
        QPainter paint(&frame);
        paint.fillRect(QRect(760, 240, 400, 840), QColor(210, 170, 140));
    }
    frame.setColorSpace(surfaces::FrameDisplay::sRGB());
    engine->frameSize.set(upkeep::PreviewEngine::FrameSize{frame.width(), frame.height()});
    engine->display().show(frame);
    steady();
    ASSERT_EQ(live->content(), settings::BackgroundLiveView::Content::frame);
    both("settings-camera-preview");

    // Turned off, the engine stops and drops its frame; the model already had it paused (no
    // camera under the scratch device folder), so the test stops it as a running one stops.
    model->setPreviewEnabled(false);
    ASSERT_EQ(model->previewPauseReason(), model::PreviewPauseReason::userOff);
    engine->stop();
    steady();
    ASSERT_EQ(live->content(), settings::BackgroundLiveView::Content::previewOff);
    both("settings-camera-preview-off");
}

}  // namespace
}  // namespace dorediz
