// The guide's panel view and its cards as real widgets over a real onboarding model and agent
// session on the manual clock: which card shows, what its buttons do, and the pictures.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Guide/CallAppGuideView.h"
#include "dorediz/Guide/StepLine.h"
#include "dorediz/Guide/TestCardPicture.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "dorediz/Surfaces/FloatingPanelController.h"
#include "dorediz/Surfaces/PanelHost.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::guide {
namespace {

using model::CallApp;
using views::Accessibility;
using views::Theme;
using Answer = agent::CallCheck::Answer;
using Stage = onboarding::OnboardingStage;

const QColor backdrop = QColor::fromRgbF(0.18f, 0.18f, 0.2f);

void saveShot(QWidget& widget, const std::string& name) {
    platform::testing::settle();
    const QImage image = views::Screenshot::render(widget, 2, backdrop);
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString::fromStdString(name)).isEmpty())
        << name;
}

// A card in the panel's transparent margin, as the panel shows it with its shadow.
struct Framed {
    explicit Framed(QWidget* card) {
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(card);
        CardFrame::castShadow(card);
        host.show();
    }
    QWidget host;
};

// The view as the panel holds it: in its margin, where its shadow falls; handed back after.
void saveInPanel(QWidget& view, const std::string& name) {
    QWidget panel;
    auto* margin = new QVBoxLayout(&panel);
    margin->setContentsMargins(24, 24, 24, 24);
    margin->setSizeConstraint(QLayout::SetFixedSize);
    margin->addWidget(&view);
    panel.show();
    saveShot(panel, name);
    margin->removeWidget(&view);
    view.setParent(nullptr);
}

QAbstractButton* buttonNamed(QWidget* root, const char* name) {
    auto* button = root->findChild<QAbstractButton*>(name);
    EXPECT_TRUE(button) << name;
    return button;
}

std::vector<std::string> labelTexts(QWidget* root, const char* name) {
    std::vector<std::string> out;
    for (QLabel* label : root->findChildren<QLabel*>(name)) {
        out.push_back(label->text().toStdString());
    }
    return out;
}

class GuideViewTest : public onboarding::testing::OnboardingTest {
  protected:
    void SetUp() override {
        OnboardingTest::SetUp();
        launch();
        setStage(Stage::callApp);
        controller = std::make_unique<surfaces::FloatingPanelController>("guide.topRight", *defaults, [] {
            return std::vector<surfaces::FloatingPanelController::DeviceScreen>{
                {{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
        });
    }
    void TearDown() override {
        view.reset();
        controller.reset();
        Accessibility::shared().setIncreaseContrast(false);
        Accessibility::shared().setReduceMotion(false);
        OnboardingTest::TearDown();
    }
    CallAppGuideView& show() {
        view = std::make_unique<CallAppGuideView>(
            *model, *tour, state, *controller,
            [this] {
                closes += 1;
                tour->closeCallCheck();
            },
            [this] { backs += 1; });
        view->show();
        platform::testing::settle();
        return *view;
    }
    std::vector<StepLine::State> lineStates() const {
        std::vector<StepLine::State> out;
        for (StepLine* line : view->findChildren<StepLine*>()) {
            out.push_back(line->state());
        }
        return out;
    }
    bool sent(const std::string& word) const {
        return std::any_of(telemetry->events.begin(), telemetry->events.end(),
                           [&](const auto& event) { return event.second.dump().find(word) != std::string::npos; });
    }

    CallAppGuideState state;
    std::unique_ptr<surfaces::FloatingPanelController> controller;
    std::unique_ptr<CallAppGuideView> view;
    int closes = 0;
    int backs = 0;
};

TEST_F(GuideViewTest, ShowsNothingUntilACallAppIsChosenThenFollowsTheScene) {
    // The picture shows the settled card, not a frame of its spring.
    Accessibility::shared().setReduceMotion(true);
    show();
    EXPECT_EQ(view->objectName(), "widgetCard");
    EXPECT_FALSE(view->guideCard());
    EXPECT_FALSE(view->checkCard());

    tour->pickedCallApp.set(CallApp::zoom);
    platform::testing::settle();
    ASSERT_TRUE(view->guideCard());
    using S = StepLine::State;
    EXPECT_EQ(lineStates(), (std::vector<S>{S::plain, S::plain, S::plain}));

    GuideScene scene;
    scene.step = 2;
    state.scene.set(scene);
    state.reopen.set(ReopenHint{"Zoom", std::nullopt});
    platform::testing::settle();
    EXPECT_EQ(lineStates(), (std::vector<S>{S::done, S::done, S::current}));
    EXPECT_EQ(labelTexts(view.get(), "reopenHint"), (std::vector<std::string>{ReopenHint{"Zoom", std::nullopt}.line()}));
    EXPECT_EQ(view->guideCard()->findChild<QLabel*>("title")->text().toStdString(), "DOREDIZ \u00b7 STEP 4 OF 5");

    buttonNamed(view.get(), "close")->click();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(buttonNamed(view.get(), "close")->toolTip().toStdString(), CallAppGuideCard::closeHelp);
    saveInPanel(*view, "guide-view-zoom-step-2");
}

TEST_F(GuideViewTest, ThePanelHostGetsTheCardsSizeWithItsMarginAsTheCardChanges) {
    tour->pickedCallApp.set(CallApp::teams);
    show();
    std::vector<surfaces::PanelSize> reports;
    auto* raw = view.release();
    surfaces::PanelHost host(raw, [&](surfaces::PanelSize size) { reports.push_back(size); });
    host.show();
    platform::testing::settle();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().width, CardFrame::cardWidth + 48);
    EXPECT_EQ(reports.back().height, raw->guideCard()->sizeHint().height() + 48);
    const double walkthrough = reports.back().height;

    tour->callAppTicked.set("Microsoft Teams");
    platform::testing::settle();
    EXPECT_EQ(reports.back().width, CardFrame::cardWidth + 48);
    EXPECT_EQ(reports.back().height, raw->guideCard()->sizeHint().height() + 48);
    EXPECT_NE(reports.back().height, walkthrough);
}

TEST_F(GuideViewTest, AWholeCheckEndsSettlesAndTicksThroughTheCard) {
    tour->pickedCallApp.set(CallApp::zoom);
    tour->callAppTicked.set("zoom");
    show();
    ASSERT_TRUE(view->guideCard());
    buttonNamed(view.get(), "check")->click();
    ASSERT_TRUE(tour->callCheck());
    EXPECT_EQ(tour->callCheck()->from, "tour");
    platform::testing::settle();
    ASSERT_TRUE(view->checkCard());
    EXPECT_FALSE(view->guideCard());
    EXPECT_EQ(buttonNamed(view.get(), "close")->accessibleName().toStdString(), "Stop the check");

    buttonNamed(view.get(), "blurred")->click();
    platform::testing::settle();
    buttonNamed(view.get(), "cut")->click();
    platform::testing::settle();
    EXPECT_EQ(labelTexts(view.get(), "tip").front(), "On that page, turn off Auto-framing.");
    EXPECT_EQ(tour->callCheck()->rounds, 2);
    // Done before the answer is whole changes nothing: the question view has no Done.
    EXPECT_FALSE(view->findChild<QAbstractButton*>("done"));

    buttonNamed(view.get(), "whole")->click();
    platform::testing::settle();
    const QList<QAbstractButton*> links = view->findChildren<QAbstractButton*>("link");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links.front()->toolTip().toStdString(), "zoom.us");
    links.front()->click();
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_NE(browser.opened.front().find("zoom.us/profile/setting"), std::string::npos) << browser.opened.front();
    EXPECT_TRUE(sent("hd_setting"));

    buttonNamed(view.get(), "done")->click();
    EXPECT_FALSE(tour->callCheck());
    EXPECT_EQ(tour->checkSettled().count("zoom"), 1u);
    EXPECT_EQ(tour->gettingStarted().count(agent::GettingStartedStep::check), 1u);
    platform::testing::settle();
    ASSERT_TRUE(view->guideCard());
    EXPECT_TRUE(view->guideCard()->shown().confirmation->checkedLabel);
    EXPECT_TRUE(dynamic_cast<views::BrandButton*>(buttonNamed(view.get(), "back")));
    buttonNamed(view.get(), "back")->click();
    EXPECT_EQ(backs, 1);
}

TEST_F(GuideViewTest, AnswersAndLinksAfterTheCheckEndedDoNothing) {
    tour->pickedCallApp.set(CallApp::zoom);
    tour->startCallCheck(CallApp::zoom, "tour");
    tour->answerCallCheck(Answer::whole);
    show();
    ASSERT_TRUE(view->checkCard());
    QAbstractButton* link = view->findChild<QAbstractButton*>("link");
    QAbstractButton* done = view->findChild<QAbstractButton*>("done");
    ASSERT_TRUE(link && done);
    // The check ends (its time cap, another window) while the card still shows.
    tour->closeCallCheck();
    link->click();
    done->click();
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(tour->checkSettled().empty());
    EXPECT_EQ(tour->gettingStarted().count(agent::GettingStartedStep::check), 0u);
    platform::testing::settle();
    EXPECT_FALSE(view->checkCard());
    EXPECT_TRUE(view->guideCard());
}

TEST_F(GuideViewTest, ALongOrMarkedUpLiveNameStaysPlainAndInsideTheCard) {
    tour->pickedCallApp.set(CallApp::other);
    tour->callAppTicked.set("<b>x</b>" + std::string(500, 'w'));
    show();
    auto* headline = view->findChild<QLabel*>("headline");
    ASSERT_TRUE(headline);
    EXPECT_EQ(headline->textFormat(), Qt::PlainText);
    const QString text = headline->text();
    EXPECT_TRUE(text.startsWith("<b>x</b>"));
    EXPECT_TRUE(text.endsWith(QString::fromUtf8("\u2026 is using Dorediz Camera"))) << text.toStdString();
    EXPECT_LT(text.size(), 120);
    EXPECT_EQ(view->guideCard()->width(), CardFrame::cardWidth);
    saveInPanel(*view, "guide-live-long-name");
}

TEST_F(GuideViewTest, StepChangesSpringInUnlessMotionIsReduced) {
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce);
        Accessibility::shared().setReduceMotion(reduce);
        tour->pickedCallApp.set(CallApp::meet);
        show();
        GuideScene scene;
        scene.step = 0;
        state.scene.set(scene);
        platform::testing::settle();
        EXPECT_EQ(view->guideCard()->animating(), !reduce);
        view.reset();
        state.scene.set(std::nullopt);
    }
}

// --- The pictures of each card.

CallAppGuideCard::Fields guideFields(CallApp app) {
    CallAppGuideCard::Fields f;
    f.app = app;
    f.check = [] {};
    f.leadsOn = true;
    f.holding = true;
    return f;
}

TEST(GuideCardPictureTest, DrawsEachStateOfTheGuideCard) {
    struct Case {
        std::string name;
        CallAppGuideCard::Fields fields;
    };
    std::vector<Case> cases;
    cases.push_back({"guide-card-no-scene", guideFields(CallApp::zoom)});
    {
        Case c{"guide-card-zoom-step-2", guideFields(CallApp::zoom)};
        GuideScene scene;
        scene.step = 2;
        c.fields.scene = scene;
        cases.push_back(c);
    }
    {
        Case c{"guide-card-meet-hint", guideFields(CallApp::meet)};
        GuideScene scene;
        scene.step = 1;
        c.fields.scene = scene;
        c.fields.reopen = ReopenHint{"Google Chrome", "chrome://restart"};
        cases.push_back(c);
    }
    for (const CallApp app : onboarding::CallApps::allCases) {
        Case c{"guide-card-live-" + std::string(onboarding::CallApps::rawValue(app)), guideFields(app)};
        c.fields.live = "zoom.us";
        cases.push_back(c);
    }
    {
        Case c{"guide-card-checked", guideFields(CallApp::teams)};
        c.fields.live = "Microsoft Teams";
        c.fields.checked = true;
        cases.push_back(c);
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* card = new CallAppGuideCard(c.fields);
        Framed framed(card);
        EXPECT_EQ(card->width(), 300);
        saveShot(framed.host, c.name);
    }
}

TEST(GuideCardPictureTest, TheBorderIsBrandWhileLiveAndStrongerWithMoreContrast) {
    for (const bool contrast : {false, true}) {
        SCOPED_TRACE(contrast);
        Accessibility::shared().setIncreaseContrast(contrast);
        CallAppGuideCard::Fields fields = guideFields(CallApp::zoom);
        CallAppGuideCard idle(fields);
        EXPECT_EQ(idle.border(), Theme::shade(Theme::Shade::dividerWhite, contrast));
        EXPECT_NEAR(idle.border().alphaF(), contrast ? 0.40 : 0.14, 0.001);
        fields.live = "Zoom";
        CallAppGuideCard live(fields);
        EXPECT_EQ(live.border().rgb(), Theme::brand().rgb());
        EXPECT_NEAR(live.border().alphaF(), 0.6, 0.01);
    }
    Accessibility::shared().setIncreaseContrast(false);
}

TEST(CheckCardPictureTest, TheBorderTurnsBrandWhenWholeAndAnswersSpringInUnlessMotionIsReduced) {
    for (const bool contrast : {false, true}) {
        for (const bool reduce : {false, true}) {
            SCOPED_TRACE(std::to_string(contrast) + " " + std::to_string(reduce));
            Accessibility::shared().setIncreaseContrast(contrast);
            CallCheckState check;
            check.app = CallApp::teams;
            check.from = "home";
            CallCheckCard card(check, [](Answer) {}, [] {}, [] {}, [](const CheckLink&) {}, reduce);
            EXPECT_NEAR(card.border().alphaF(), contrast ? 0.40 : 0.14, 0.001);
            EXPECT_FALSE(card.animating());
            check.answer = Answer::whole;
            check.rounds = 1;
            card.setCheck(check, reduce);
            EXPECT_EQ(card.border().rgb(), Theme::brand().rgb());
            EXPECT_NEAR(card.border().alphaF(), 0.6, 0.01);
            EXPECT_EQ(card.animating(), !reduce);
            // Another round with the same answer redraws nothing.
            check.rounds = 2;
            card.setCheck(check, reduce);
            EXPECT_EQ(card.shown(), CallCheckCard::look(check));
        }
    }
    Accessibility::shared().setIncreaseContrast(false);
}

TEST(CheckCardPictureTest, DrawsTheQuestionTipsAndAdviceForEachApp) {
    for (const CallApp app : onboarding::CallApps::allCases) {
        for (const std::optional<Answer> answer :
             {std::optional<Answer>(), std::optional(Answer::blurred), std::optional(Answer::cut),
              std::optional(Answer::whole)}) {
            const std::string word = answer ? std::string(agent::CallCheck::rawValue(*answer)) : "question";
            const std::string name = "guide-check-" + std::string(onboarding::CallApps::rawValue(app)) + "-" + word;
            SCOPED_TRACE(name);
            CallCheckState check;
            check.app = app;
            check.from = "tour";
            check.answer = answer;
            std::vector<Answer> answered;
            auto* card = new CallCheckCard(check, [&](Answer a) { answered.push_back(a); }, [] {}, [] {},
                                           [](const CheckLink&) {}, false);
            Framed framed(card);
            EXPECT_EQ(card->findChild<QWidget*>("wholeView") != nullptr, answer == Answer::whole);
            EXPECT_EQ(card->findChild<TestCardPicture*>() != nullptr, answer != Answer::whole);
            if (answer != Answer::whole) {
                buttonNamed(card, "cut")->click();
                EXPECT_EQ(answered, std::vector<Answer>{Answer::cut});
            }
            saveShot(framed.host, name);
        }
    }
}

TEST(TestCardPictureTest, DrawsTheLimeBarsAtEveryWidthAndNothingAtZero) {
    for (const bool contrast : {false, true}) {
        Accessibility::shared().setIncreaseContrast(contrast);
        for (const int width : {150, 300, 600}) {
            SCOPED_TRACE(width);
            TestCardPicture picture;
            picture.setFixedSize(width, picture.heightForWidth(width));
            const QImage image = views::Screenshot::render(picture, 2, Qt::black);
            const auto layout = TestCardPicture::layout(width);
            ASSERT_TRUE(layout);
            EXPECT_EQ(views::Screenshot::at(image, layout->leftLime.center().x(), layout->leftLime.center().y()).rgb(),
                      Theme::brand().rgb());
            EXPECT_EQ(
                views::Screenshot::at(image, layout->rightLime.center().x(), layout->rightLime.center().y()).rgb(),
                Theme::brand().rgb());
            // Inside a card, past its lime edge, is the card's black.
            EXPECT_EQ(views::Screenshot::at(image, layout->leftCard.left() + layout->leftLime.width() + 1,
                                            layout->leftCard.bottom() - 2)
                          .rgb(),
                      QColor(Qt::black).rgb());
            const std::string name =
                "guide-test-card-" + std::to_string(width) + (contrast ? "-contrast" : "");
            EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString::fromStdString(name)).isEmpty());
        }
    }
    Accessibility::shared().setIncreaseContrast(false);
    TestCardPicture hidden;
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&hidden);
    ASSERT_TRUE(access);
    EXPECT_TRUE(access->state().invisible);
    EXPECT_EQ(access->role(), QAccessible::NoRole);
    TestCardPicture empty;
    empty.setFixedSize(0, 0);
    EXPECT_EQ(empty.heightForWidth(0), 0);
    const QImage none = views::Screenshot::render(empty, 1, Qt::black);
    EXPECT_TRUE(none.isNull() || none.width() == 0 || none.pixelColor(0, 0) == QColor(Qt::black));
}

}  // namespace
}  // namespace dorediz::guide
