// The whole call widget as real widgets over the application model and a started session on a
// real workspace, its stage fed by a frame channel written here on the test's clock: folding
// and the canvas, the stage's states, the header, the keyboard hand-off, the cue row and its
// chips, the footer, the conversation tail and the composer, with screenshots
// (test-artifacts/widget-*.png).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QStandardPaths>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVariantAnimation>

#include <memory>

#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizCore/Channels/OverlayFrameWriter.h"
#include "dorediz/Changes/ChangeNoticeView.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/HeadlessWidgetPanel.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Surfaces/FloatingPanelController.h"
#include "dorediz/Surfaces/FloatingWidgetPanel.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Surfaces/NoMoveFramesKey.h"
#include "dorediz/Surfaces/X11Connection.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/SwitchToggle.h"
#include "dorediz/Views/Common/WidgetStatusLine.h"
#include "dorediz/Views/ComposerTextView.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/PillRow.h"
#include "dorediz/Widget/SuggestionChipView.h"
#include "dorediz/Widget/WidgetCueRow.h"
#include "dorediz/Widget/WidgetStage.h"
#include "dorediz/Widget/WidgetTail.h"
#include "dorediz/Widget/WidgetView.h"
#include "dorediz/Widget/tests/WidgetSession.h"
#include "dorediz/OverlayView/CanvasPoller.h"

namespace dorediz::widget {
namespace {

namespace fs = std::filesystem;
using agent::ConversationEntry;
using Kind = agent::ConversationEntry::Kind;
using views::Accessibility;
using views::Theme;

struct Practice final : model::PracticeCall {
    bool isRunning() const override { return true; }
    void heard(const agent::TranscriptLine&) override {}
};

template <typename Condition>
bool pumpUntil(Condition condition) {
    return platform::testing::eventually([&] {
        model::testing::drainEvents();
        return condition();
    });
}

class WidgetViewTest : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        ModelFixture::SetUp();
        views::Fonts::registerAppFonts();
        writeWorkspace();
        auto made = testing::makeSession(root, clock);
        agent = made.get();
        model::AppModel::Environment env = environment();
        env.widgetPanel = &panel;
        env.services.agent = std::move(made);
        make(std::move(env));
        agent->start();
        controller = std::make_unique<surfaces::FloatingPanelController>("widget.topRight", *defaults, [] {
            return std::vector<surfaces::FloatingPanelController::DeviceScreen>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
        });
    }
    void TearDown() override {
        Accessibility::shared().setReduceMotion(false);
        Accessibility::shared().setIncreaseContrast(false);
        Accessibility::shared().setReduceTransparency(false);
        view.reset();
        writer.reset();
        controller.reset();
        model->practiceCall.set(nullptr);
        ModelFixture::TearDown();
    }

    virtual void writeWorkspace() {
        const agent::Workspace w(root / "workspace", clock);
        w.prepare();
        const char* names[] = {"Agenda", "Numbers", "Live poll"};
        for (int i = 0; i < 3; ++i) {
            const std::string id = "cue-" + std::to_string(i + 1);
            w.writeCue(agent::CueRecord(id, names[i], std::string("About ") + names[i], 64, 144, false, std::nullopt,
                                        i == 2 ? std::optional<std::string>("poll") : std::nullopt, {}, {}),
                       "<div class=\"card\"><h1>" + id + "</h1></div>",
                       i == 2 ? std::optional<agent::JSONValue>(agent::JSONValue::parse(R"({"votes": 0})"))
                              : std::nullopt);
        }
    }
    fs::path frameURL() const { return root / "overlay.frame"; }
    WidgetView& makeView() {
        WidgetView::Environment e;
        e.canvas.url = frameURL();
        e.canvas.clock = &clock;
        e.interaction.frameURL = frameURL();
        e.interaction.writer = [] { return nullptr; };
        e.appInFront = [this] { return appInFront; };
        view = std::make_unique<WidgetView>(*model, *controller, std::move(e));
        return *view;
    }
    void showWidget(bool folded) {
        model->widgetShowing.set(true);
        model->widgetFolded.set(folded);
    }
    // One poll of the canvas, its result applied on the main thread.
    void tick() {
        view->canvas().poller().waitIdle();
        clock.advance(overlayview::CanvasPoller::interval);
        view->canvas().poller().waitIdle();
        model::testing::drainEvents();
        view->canvas().poller().waitIdle();
        model::testing::drainEvents();
    }
    void publish(int width, int height, std::uint32_t argb) {
        if (!writer) {
            writer.emplace(frameURL(), width, height, 1000, clock);
        }
        std::vector<std::uint32_t> pixels(std::size_t(writer->width() * writer->height()), argb);
        writer->publish(reinterpret_cast<const std::uint8_t*>(pixels.data()), std::size_t(writer->bytesPerRow()));
    }
    void setEntries(std::vector<ConversationEntry> entries) { agent->published.entries.set(std::move(entries)); }
    ConversationEntry entry(Kind kind, std::string text, std::vector<std::string> options = {}) {
        clock.advance(std::chrono::seconds(1));
        ConversationEntry e = ConversationEntry::make(kind, std::move(text), clock.now());
        e.options = std::move(options);
        return e;
    }
    QImage shoot(QWidget& w, const char* name) {
        for (QVariantAnimation* animation : w.findChildren<QVariantAnimation*>()) {
            if (animation->state() == QAbstractAnimation::Running && animation->loopCount() > 0) {
                animation->setCurrentTime(animation->totalDuration());
            }
        }
        w.adjustSize();
        const QImage shot = views::Screenshot::render(w, 2, QColor(40, 44, 52));
        EXPECT_FALSE(views::Screenshot::save(shot, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
        return shot;
    }
    bool visibleIn(QWidget* w) const { return w && w->isVisibleTo(view.get()); }

    model::HeadlessWidgetPanel panel;
    session::AgentSession* agent = nullptr;
    std::unique_ptr<surfaces::FloatingPanelController> controller;
    std::optional<core::OverlayFrameWriter> writer;
    std::unique_ptr<WidgetView> view;
    bool appInFront = false;
};

// --- The shell, the stage and the header

TEST_F(WidgetViewTest, TheCanvasPollsOnlyWhileUnfoldedAndFoldingClearsTheStageAtOnce) {
    showWidget(true);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    EXPECT_FALSE(v.canvas().active()) << "shown folded the canvas never activates";
    EXPECT_FALSE(v.canvas().polling());
    EXPECT_TRUE(visibleIn(v.pillRow()));
    EXPECT_FALSE(visibleIn(v.panel()));
    publish(64, 36, 0xff336699);
    for (int i = 0; i < 3; ++i) {
        tick();
    }
    EXPECT_FALSE(v.canvas().frameSize()) << "the folded widget polled a frame";

    model->widgetFolded.set(false);
    ASSERT_TRUE(pumpUntil([&] { return v.canvas().polling(); }));
    EXPECT_TRUE(v.canvas().active());
    WidgetStage& stage = *v.stage();
    EXPECT_TRUE(visibleIn(stage.nothingLabel())) << "\"Nothing on screen\" until the first frame";
    EXPECT_EQ(stage.nothingLabel()->text(), "Nothing on screen");
    EXPECT_EQ(stage.surfaceOpacity(), 0);
    EXPECT_FALSE(visibleIn(stage.interaction()));

    publish(64, 36, 0xff336699);
    ASSERT_TRUE(pumpUntil([&] {
        tick();
        return v.canvas().frameSize().has_value();
    }));
    EXPECT_FALSE(visibleIn(stage.nothingLabel()));
    EXPECT_TRUE(visibleIn(stage.interaction()));
    EXPECT_EQ(stage.surfaceOpacity(), 1);
    EXPECT_EQ(stage.surface()->geometry(), QRect(0, 0, WidgetView::stageWidth, WidgetView::stageHeight));

    // The overlay host going away mid-call empties the stage again.
    writer.reset();
    fs::remove(frameURL());
    EXPECT_TRUE(pumpUntil([&] {
        tick();
        return !v.canvas().frameSize().has_value();
    }));
    EXPECT_TRUE(visibleIn(stage.nothingLabel()));
    publish(64, 36, 0xff336699);
    ASSERT_TRUE(pumpUntil([&] {
        tick();
        return v.canvas().frameSize().has_value();
    }));

    model->widgetFolded.set(true);
    EXPECT_FALSE(v.canvas().frameSize()) << "folding clears the frame size at once";
    EXPECT_TRUE(v.canvas().display().current().isNull());
    EXPECT_FALSE(v.canvas().polling());
}

TEST_F(WidgetViewTest, TheStageAspectComesFromTheFrameWithShortFramesCountingAsOneRowHigh) {
    struct Case {
        const char* name;
        std::optional<QSizeF> frame;
        double aspect;
    };
    const std::vector<Case> cases{
        {"no frame", std::nullopt, 16.0 / 9.0},
        {"16:9 frame", QSizeF(1920, 1080), 16.0 / 9.0},
        {"height 1", QSizeF(300, 1), 300},
        {"height 0", QSizeF(300, 0), 300},
        {"height below 1", QSizeF(300, 0.5), 300},
        {"square", QSizeF(50, 50), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(WidgetView::stageAspect(c.frame), c.aspect);
    }
}

TEST_F(WidgetViewTest, CuesOffShowCuesHiddenAndShowCuesTurnsThemOnOnlyWhileStillOff) {
    core::ControlConfig config = model->config();
    config.overlayEnabled = false;
    model->config.set(config);
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    WidgetStage& stage = *v.stage();
    EXPECT_TRUE(visibleIn(stage.hiddenBox()));
    EXPECT_FALSE(visibleIn(stage.surface())) << "no surface while cues are hidden";
    EXPECT_FALSE(visibleIn(stage.nothingLabel()));
    ASSERT_NE(stage.hiddenBox()->findChild<QLabel*>("cuesHidden"), nullptr);
    EXPECT_EQ(stage.hiddenBox()->findChild<QLabel*>("cuesHidden")->text(), "Cues hidden");
    EXPECT_EQ(stage.showCuesButton()->text(), "Show cues");
    shoot(v, "widget-cues-hidden");

    stage.showCuesButton()->click();
    EXPECT_TRUE(model->config().overlayEnabled);
    EXPECT_FALSE(visibleIn(stage.hiddenBox()));
    EXPECT_TRUE(visibleIn(stage.surface()));

    // Once on, the button changes and saves nothing.
    clock.advance(std::chrono::seconds(5));
    model::testing::drainEvents();
    const std::optional<std::string> saved = configBytes();
    int published = 0;
    model::Subscription watch = model->config.subscribe([&](const auto&) { ++published; });
    published = 0;
    stage.showCues();
    clock.advance(std::chrono::seconds(5));
    model::testing::drainEvents();
    EXPECT_EQ(published, 0);
    EXPECT_EQ(configBytes(), saved);
}

TEST_F(WidgetViewTest, CollapseFoldsOnlyAShowingUnfoldedWidgetAndStartsThePillPulse) {
    struct Case {
        const char* name;
        bool showing;
        bool folded;
        bool foldsAndPulses;
    };
    const std::vector<Case> cases{
        {"panel", true, false, true},
        {"already folded", true, true, false},
        {"hidden", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->remove("widget.pillSeen");
        model->pillPulseAt.set(std::nullopt);
        model->widgetShowing.set(c.showing);
        model->widgetFolded.set(c.folded);
        WidgetView& v = makeView();
        v.collapseButton()->click();
        EXPECT_EQ(model->widgetFolded(), c.folded || c.foldsAndPulses);
        EXPECT_EQ(model->pillPulseAt().has_value(), c.foldsAndPulses) << "pillShown ran";
        EXPECT_EQ(defaults->getBool("widget.pillSeen").value_or(false), c.foldsAndPulses);
    }
}

TEST_F(WidgetViewTest, TheHeaderOpensTheAppAndSaysWhoUsesTheCamera) {
    showWidget(false);
    WidgetView& v = makeView();
    EXPECT_EQ(v.openAppButton()->toolTip(), "Open the full app");
    EXPECT_EQ(v.openAppButton()->accessibleName(), "Open the full app");
    EXPECT_EQ(v.collapseButton()->accessibleName(), "Collapse");
    EXPECT_EQ(v.status()->toolTip(), "Ready for your next call");
    EXPECT_NO_THROW(v.openAppButton()->click());
    // Both symbols in the soft grey, the ink kept for what is read.
    const QColor soft = Theme::shade(Theme::Shade::softGrey, false);
    for (QAbstractButton* button : {v.openAppButton(), v.collapseButton()}) {
        SCOPED_TRACE(button->accessibleName().toStdString());
        const QImage image = views::Screenshot::render(*button, 2, Qt::black);
        QColor brightest = Qt::black;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).lightness() > brightest.lightness()) {
                    brightest = image.pixelColor(x, y);
                }
            }
        }
        EXPECT_NEAR(brightest.red(), soft.red(), 4);
        EXPECT_NEAR(brightest.blue(), soft.blue(), 4);
    }
}

TEST_F(WidgetViewTest, APracticeCallLeavesOutTheDividerTailComposerAndTheStagesNotice) {
    setEntries({entry(Kind::user, "Hello"), entry(Kind::agent, "Hi")});
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    EXPECT_TRUE(visibleIn(v.divider()));
    EXPECT_TRUE(visibleIn(v.tail()));
    EXPECT_TRUE(visibleIn(v.composerBlock()));
    EXPECT_TRUE(visibleIn(v.stage()->notice()));

    Practice practice;
    model->practiceCall.set(&practice);
    EXPECT_FALSE(visibleIn(v.divider()));
    EXPECT_FALSE(visibleIn(v.tail()));
    EXPECT_FALSE(visibleIn(v.composerBlock()));
    EXPECT_FALSE(visibleIn(v.stage()->notice()));
    shoot(v, "widget-practice");
    model->practiceCall.set(nullptr);
    EXPECT_TRUE(visibleIn(v.tail()));
}

TEST_F(WidgetViewTest, TheStagesNoticeAndSuggestionSpringInUnlessMotionIsReduced) {
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        Accessibility::shared().setReduceMotion(reduce);
        showWidget(false);
        WidgetView& v = makeView();
        v.show();
        model::testing::drainEvents();
        session::AgentSession::SuggestionChip chip;
        chip.suggestion.id = reduce ? "s2" : "s1";
        chip.suggestion.card.target = agent::LiveCard::Cue{"cue-1"};
        chip.suggestion.card.title = "Agenda";
        agent->published.suggestion.set(chip);
        EXPECT_EQ(v.stage()->suggestionSpring() != nullptr, !reduce);
        ConversationEntry notice = entry(Kind::event, "Showed Agenda");
        agent->published.notice.set(notice);
        EXPECT_EQ(v.stage()->noticeSpring() != nullptr, !reduce);
        agent->published.suggestion.set(std::nullopt);
        agent->published.notice.set(std::nullopt);
    }
}

TEST_F(WidgetViewTest, AFocusRequestHandsTheKeyboardOnlyWhenTheModelWantsIt) {
    showWidget(false);
    WidgetView& v = makeView();
    model::testing::drainEvents();
    panel.calls.clear();
    for (int i = 0; i < 100; ++i) {
        model->widgetFocusRequest.set(model->widgetFocusRequest() + 1);
    }
    model::testing::drainEvents();
    EXPECT_EQ(v.focusRequest(), 0) << "no keyboard wanted: the composer is not asked";
    EXPECT_TRUE(std::find(panel.calls.begin(), panel.calls.end(), "take keyboard") == panel.calls.end());

    model->hideWidget();
    panel.calls.clear();
    model->toggleWidgetFromShortcut();  // wants the keyboard, then bumps the request
    EXPECT_FALSE(model->widgetWantsKeyboard()) << "read and cleared at once";
    EXPECT_EQ(v.focusRequest(), 0) << "the hand-off runs on the next turn";
    model::testing::drainEvents();
    EXPECT_EQ(v.focusRequest(), 1);
    EXPECT_EQ(std::count(panel.calls.begin(), panel.calls.end(), "take keyboard"), 1);
}

TEST_F(WidgetViewTest, TheStageChipsTailAndComposerAreNoMoveRegionsAndTheMarginIsNot) {
    setEntries({entry(Kind::user, "Hello")});
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    const std::vector<QRectF> frames = surfaces::NoMoveFramesKey::collect(&v);
    auto covered = [&](QWidget* w) {
        const QPointF centre = QRectF(w->mapTo(&v, QPoint(0, 0)), w->size()).center();
        return std::any_of(frames.begin(), frames.end(), [&](const QRectF& f) { return f.contains(centre); });
    };
    EXPECT_TRUE(covered(v.stage()));
    EXPECT_TRUE(covered(v.cueRow()));
    EXPECT_TRUE(covered(v.tail()));
    EXPECT_TRUE(covered(v.composer()));
    EXPECT_FALSE(covered(v.openAppButton())) << "the header moves the panel";
    for (const QRectF& f : frames) {
        EXPECT_TRUE(QRectF(v.rect()).contains(f)) << "the margin around the content moves the panel";
    }
}

TEST_F(WidgetViewTest, ThePanelIsOpaqueWithReducedTransparencyOrMoreContrast) {
    struct Case {
        bool reduceTransparency;
        bool contrast;
        bool opaque;
    };
    for (const Case& c : std::vector<Case>{{false, false, false}, {true, false, true}, {false, true, true}}) {
        const QColor fill = WidgetView::panelFill(c.reduceTransparency, c.contrast);
        EXPECT_EQ(fill.rgb(), Theme::bar().rgb());
        EXPECT_EQ(fill.alphaF() == 1.0f, c.opaque);
    }
    Accessibility::shared().setReduceTransparency(true);  // no compositor
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    const QImage shot = shoot(v, "widget-panel-opaque");
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 4).alpha(), 255);
}

// --- The cue row and the footer

TEST_F(WidgetViewTest, ChipsSelectAndPutCuesOnCameraAndLookTheirState) {
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    WidgetCueRow& row = *v.cueRow();
    ASSERT_EQ(row.chips().size(), 3u);
    EXPECT_FALSE(visibleIn(row.emptyLabel()));
    WidgetCueChip& agenda = *row.chip("cue-1");
    EXPECT_EQ(agenda.selectButton()->accessibleName(), "Select Agenda");
    EXPECT_EQ(agenda.selectButton()->accessibleDescription(), "Not selected");
    EXPECT_EQ(agenda.toolTip(), "About Agenda");

    agenda.selectButton()->click();
    EXPECT_EQ(agent->published.selectedCueID(), std::optional<std::string>("cue-1"));
    EXPECT_TRUE(agenda.flags().selected);
    EXPECT_EQ(agenda.selectButton()->accessibleDescription(), "Selected");
    row.chip("cue-2")->selectButton()->click();
    EXPECT_EQ(agent->published.selectedCueID(), std::optional<std::string>("cue-2"));
    row.chip("cue-2")->selectButton()->click();
    EXPECT_EQ(agent->published.selectedCueID(), std::nullopt) << "clicking the selected chip deselects";

    EXPECT_EQ(agenda.eyeButton()->accessibleName(), "Show Agenda on camera");
    EXPECT_EQ(agenda.eyeButton()->toolTip(), "Show cue on camera");
    agenda.eyeButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return agent->published.onCamera().count("cue-1") > 0; }));
    EXPECT_TRUE(agenda.flags().shown);
    EXPECT_EQ(agenda.eyeButton()->accessibleName(), "Hide Agenda on camera");
    EXPECT_EQ(agenda.eyeButton()->toolTip(), "Hide cue from camera");
    shoot(v, "widget-panel");
    agenda.eyeButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return agent->published.onCamera().count("cue-1") == 0; }));
}

TEST_F(WidgetViewTest, TheChipLookFollowsItsFlagsAndContrast) {
    using Flags = WidgetCueChip::Flags;
    const QColor muted = Theme::shade(Theme::Shade::mutedGrey, false);
    struct Case {
        const char* name;
        Flags flags;
        bool contrast;
        bool reduceMotion;
        QColor text;
        QColor outline;
        double outlineWidth;
        double opacity;
        QColor eye;
        bool breathes;
    };
    const QColor clear(Qt::transparent);
    const std::vector<Case> cases{
        {"plain", {}, false, false, muted, clear, 1, 0.6, muted, false},
        {"selected", {true, false, false, false}, false, false, muted, QColor::fromRgbF(1, 1, 1, 0.36f), 1, 0.6, muted,
         false},
        {"selected, contrast", {true, false, false, false}, true, false, Theme::ink(), QColor::fromRgbF(1, 1, 1, 0.7f),
         1, 1, Theme::ink(), false},
        {"shown", {false, true, false, false}, false, false, Theme::ink(), clear, 1, 1, Theme::brand(), false},
        {"wanted", {false, false, true, false}, false, false, Theme::ink(), Theme::brand(), 1.5, 1, QColor(Qt::black),
         true},
        {"wanted, reduce motion", {false, false, true, false}, false, true, Theme::ink(), Theme::brand(), 1.5, 1,
         QColor(Qt::black), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WidgetCueChip::Look look = WidgetCueChip::lookFor(c.flags, c.contrast, c.reduceMotion);
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.outline, c.outline);
        EXPECT_DOUBLE_EQ(look.outlineWidth, c.outlineWidth);
        EXPECT_DOUBLE_EQ(look.labelOpacity, c.opacity);
        EXPECT_EQ(look.eye, c.eye);
        EXPECT_EQ(look.breathes, c.breathes);
    }
    // Live dots: brand on camera, muted off, none for a cue that is not live.
    EXPECT_EQ(WidgetCueChip::lookFor({false, true, false, true}, false, false).dot, Theme::brand());
    EXPECT_EQ(WidgetCueChip::lookFor({false, false, false, true}, false, false).dot, muted);
    EXPECT_FALSE(WidgetCueChip::lookFor({false, true, false, false}, false, false).dot);
}

TEST_F(WidgetViewTest, TheWantedCueIsOutlinedBreathesAndTakesTheShownLookOnceShown) {
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    agent->setPracticeCueWanted(std::string("cue-3"));
    WidgetCueChip& poll = *v.cueRow()->chip("cue-3");
    EXPECT_TRUE(poll.flags().wanted);
    EXPECT_TRUE(poll.flags().live);
    EXPECT_NE(poll.breathing(), nullptr);
    shoot(v, "widget-wanted-cue");
    poll.eyeButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return agent->published.onCamera().count("cue-3") > 0; }));
    EXPECT_FALSE(poll.flags().wanted) << "once shown the wanted look ends";
    EXPECT_EQ(poll.breathing(), nullptr);
    EXPECT_EQ(poll.look().eyeCircle.rgb(), Theme::brand().rgb());
    EXPECT_NEAR(poll.look().eyeCircle.alphaF(), 0.16, 0.01);

    agent->setPracticeCueWanted(std::string("no-such-cue"));  // changes nothing, breaks nothing
    for (WidgetCueChip* chip : v.cueRow()->chips()) {
        EXPECT_FALSE(chip->flags().wanted);
    }
}

TEST_F(WidgetViewTest, TheChipMenuOffersResetOnlyWithProgress) {
    showWidget(false);
    WidgetView& v = makeView();
    WidgetCueChip& agenda = *v.cueRow()->chip("cue-1");
    auto texts = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) {
            out << a->text();
        }
        return out;
    };
    EXPECT_EQ(texts(agenda.menu()), QStringList{"Show"});
    agent->published.cuesWithProgress.set({"cue-1"});
    EXPECT_EQ(texts(agenda.menu()), (QStringList{"Show", "Reset"}));
    EXPECT_EQ(texts(v.cueRow()->chip("cue-2")->menu()), QStringList{"Show"});
}

TEST_F(WidgetViewTest, TheEdgeFadeShowsOnlyWhileMoreThanFourPixelsOfChipsRemain) {
    struct Case {
        double offset, visible, content;
        bool more;
    };
    for (const Case& c : std::vector<Case>{{0, 300, 200, false}, {0, 300, 600, true}, {296, 300, 600, false},
                                           {295, 300, 600, true}, {300, 300, 600, false}}) {
        SCOPED_TRACE(::testing::Message() << c.offset << " " << c.visible << " " << c.content);
        EXPECT_EQ(WidgetCueRow::moreCuesFor(c.offset, c.visible, c.content), c.more);
    }
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    EXPECT_FALSE(v.cueRow()->moreCues()) << "three short chips fit";
}

TEST_F(WidgetViewTest, TheFooterSwitchHidesAllCuesAndFollowsTheSetting) {
    showWidget(false);
    WidgetView& v = makeView();
    EXPECT_EQ(v.cuesSwitchLabel()->text(), "Show cues to participants");
    EXPECT_EQ(v.cuesSwitch()->toolTip(), "Show or hide all cues (Ctrl+Shift+K in the app)");
    EXPECT_TRUE(v.cuesSwitch()->value());
    v.cuesSwitch()->onFlip(false);
    EXPECT_FALSE(model->config().overlayEnabled);
    EXPECT_FALSE(v.cuesSwitch()->value());
    model->setOverlayEnabled(true);
    EXPECT_TRUE(v.cuesSwitch()->value()) << "follows a change made elsewhere";
}

// --- The tail and the composer

TEST_F(WidgetViewTest, TheTailListsTheLastThreeDialogueEntries) {
    struct Case {
        const char* name;
        std::vector<Kind> kinds;
        std::vector<std::size_t> listed;  // indices into the log
    };
    const std::vector<Case> cases{
        {"seven ending with two events", {Kind::user, Kind::agent, Kind::user, Kind::question, Kind::call, Kind::event,
                                          Kind::event},
         {1, 2, 3}},
        {"events only", {Kind::event, Kind::call, Kind::event}, {}},
        {"fewer than three", {Kind::user, Kind::event}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ConversationEntry> log;
        for (Kind k : c.kinds) {
            log.push_back(entry(k, "text"));
        }
        const auto listed = WidgetConversationTail::selection(log);
        ASSERT_EQ(listed.size(), c.listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i]->id, log[c.listed[i]].id);
        }
    }
    // A long log costs its tail only.
    std::vector<ConversationEntry> big(50000, entry(Kind::event, "changed"));
    big[10].kind = Kind::user;
    big.back().kind = Kind::agent;
    const auto listed = WidgetConversationTail::selection(big);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed.back(), &big.back());
}

TEST_F(WidgetViewTest, TheTailShowsItselfOnlyWithEntriesAStatusOrAnErrorAndOpensTheConversation) {
    setEntries({entry(Kind::event, "changed")});
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    WidgetConversationTail& tail = *v.tail();
    EXPECT_FALSE(visibleIn(&tail)) << "events only, no status, no error: no tail";

    agent->published.status.set(std::string("Reading the agenda"));
    EXPECT_TRUE(visibleIn(&tail));
    EXPECT_TRUE(tail.rows().empty());
    ASSERT_NE(tail.statusLabel(), nullptr);
    EXPECT_EQ(tail.statusLabel()->text(), "Reading the agenda");
    agent->published.conversationTargetID.set(std::string("stale"));
    tail.openButton()->click();
    EXPECT_EQ(model->page(), model::AppPage::studio);
    EXPECT_EQ(agent->published.conversationTargetID(), std::nullopt) << "no listed entry, no target";

    std::vector<ConversationEntry> log{entry(Kind::user, "Make it short"), entry(Kind::agent, "Done")};
    const std::string last = log.back().id;
    setEntries(log);
    EXPECT_EQ(tail.rows().size(), 2u);
    tail.openButton()->click();
    EXPECT_EQ(agent->published.conversationTargetID(), std::optional<std::string>(last));
    shoot(v, "widget-tail");
}

TEST_F(WidgetViewTest, OnlyTheLastQuestionsAnswersAreEnabledAndOnlyWhileNothingIsRead) {
    showWidget(false);
    WidgetView& v = makeView();
    WidgetConversationTail& tail = *v.tail();
    setEntries({entry(Kind::question, "Which deck?", {"Sales", "Board"}), entry(Kind::user, "Sales")});
    ASSERT_EQ(tail.answerButtons().size(), 2u);
    for (QAbstractButton* b : tail.answerButtons()) {
        EXPECT_FALSE(b->isEnabled()) << "a later user message closes the question";
    }
    setEntries({entry(Kind::user, "Start"), entry(Kind::question, "Which deck?", {"Sales", "Board"})});
    ASSERT_EQ(tail.answerButtons().size(), 2u);
    EXPECT_TRUE(tail.answerButtons()[0]->isEnabled());
    agent->published.readingFiles.set(1);
    EXPECT_FALSE(tail.answerButtons()[0]->isEnabled()) << "reading files counts as busy";
    agent->published.readingFiles.set(0);
    EXPECT_TRUE(tail.answerButtons()[1]->isEnabled());
}

TEST_F(WidgetViewTest, RetryIsDisabledWhileReadingEvenWhenTheChatIsIdle) {
    showWidget(false);
    WidgetView& v = makeView();
    WidgetConversationTail& tail = *v.tail();
    agent->published.turnError.set(std::string("The connection was lost."));
    ASSERT_NE(tail.retryButton(), nullptr);
    EXPECT_TRUE(tail.retryButton()->isEnabled());
    agent->published.readingFiles.set(2);
    EXPECT_FALSE(tail.retryButton()->isEnabled());
    const int sends = agent->sends();
    tail.retry();  // nothing remembered and busy: nothing happens
    EXPECT_EQ(agent->sends(), sends);
    agent->published.readingFiles.set(0);
}

TEST_F(WidgetViewTest, TheComposerSendsTrimmedTextKeepsTheKeyboardAndSurvivesFolding) {
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    WidgetComposer& composer = *v.composer();
    EXPECT_EQ(composer.field()->placeholder(), "What should be on camera?");
    EXPECT_EQ(composer.sendButton()->toolTip(), "Send (Return)");
    EXPECT_EQ(composer.sendButton()->accessibleName(), "Send message");
    v.composerState().draft.set(QStringLiteral("  \n \t"));
    EXPECT_FALSE(composer.canSend());
    EXPECT_FALSE(composer.sendButton()->isEnabled());
    const int sends = agent->sends();
    composer.send();
    EXPECT_EQ(agent->sends(), sends) << "spaces only send nothing";

    v.composerState().draft.set(QStringLiteral(" \n Make the agenda shorter \t\n"));
    model->widgetFolded.set(true);
    model->widgetFolded.set(false);
    EXPECT_EQ(v.composerState().draft(), " \n Make the agenda shorter \t\n") << "the draft survives folding";
    EXPECT_TRUE(composer.sendButton()->isEnabled());
    shoot(v, "widget-composer");
    composer.sendButton()->click();
    EXPECT_EQ(agent->sends(), sends + 1);
    EXPECT_TRUE(v.composerState().draft().isEmpty());
    EXPECT_EQ(v.focusRequest(), 1) << "the field keeps the keyboard";
    std::vector<std::string> said;
    ASSERT_TRUE(pumpUntil([&] {
        said.clear();
        for (const ConversationEntry& e : agent->published.entries()) {
            if (e.kind == Kind::user) {
                said.push_back(e.text);
            }
        }
        return !said.empty();
    }));
    EXPECT_EQ(said, std::vector<std::string>{"Make the agenda shorter"}) << "sent trimmed";
}

TEST_F(WidgetViewTest, AClickInTheComposerTakesTheKeyboardForThePanel) {
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    panel.calls.clear();
    // The panel never takes the keyboard by itself, so the click has to ask for it.
    QWidget* field = v.composer()->field()->viewport();
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(20, field->height() / 2));
    model::testing::drainEvents();
    EXPECT_EQ(std::count(panel.calls.begin(), panel.calls.end(), "take keyboard"), 1);
    EXPECT_EQ(v.focusRequest(), 1) << "the field is given the focus";
}

TEST_F(WidgetViewTest, EscapeDropsTheFocusAndGivesTheKeyboardBackOnlyToAnotherApp) {
    for (bool inFront : {true, false}) {
        SCOPED_TRACE(inFront ? "this app in front" : "another app in front");
        appInFront = inFront;
        showWidget(false);
        WidgetView& v = makeView();
        v.show();
        v.activateWindow();
        v.composer()->field()->setFocus();
        panel.calls.clear();
        v.escape();
        EXPECT_FALSE(v.composer()->field()->hasFocus());
        EXPECT_EQ(std::count(panel.calls.begin(), panel.calls.end(), "give keyboard back"), inFront ? 0 : 1);
    }
}

// --- On the real floating panel (Xvfb)

class WidgetViewOnPanel : public model::testing::ModelFixture {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb" || QStandardPaths::findExecutable("xdotool").isEmpty()) {
            GTEST_SKIP() << "needs an X display and xdotool";
        }
        ModelFixture::SetUp();
        views::Fonts::registerAppFonts();
        const agent::Workspace w(root / "workspace", clock);
        w.prepare();
        w.writeCue(agent::CueRecord("cue-1", "Agenda", "", 64, 144, false, std::nullopt, std::nullopt, {}, {}),
                   "<div>Agenda</div>", std::nullopt);
        floating = std::make_unique<surfaces::FloatingWidgetPanel>(*defaults, nullptr, [] {
            return std::vector<surfaces::FloatingPanelController::DeviceScreen>{{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
        });
        floating->setViewFactory([this]() -> std::unique_ptr<QWidget> {
            WidgetView::Environment e;
            e.canvas.url = root / "overlay.frame";
            e.canvas.clock = &clock;
            e.interaction.frameURL = root / "overlay.frame";
            e.interaction.writer = [] { return nullptr; };
            return std::make_unique<WidgetView>(*model, floating->controller(), std::move(e));
        });
        auto made = testing::makeSession(root, clock);
        agent = made.get();
        model::AppModel::Environment env = environment();
        env.widgetPanel = floating.get();
        env.services.agent = std::move(made);
        make(std::move(env));
        agent->start();
    }
    void TearDown() override {
        if (model) {
            model->hideWidget();
            model::testing::drainEvents();
        }
        ModelFixture::TearDown();
        floating.reset();
    }
    WidgetView* shown() {
        model->showWidget(/*folded=*/false, /*automatic=*/false, model::WidgetOpenSource::button);
        WidgetView* view = nullptr;
        EXPECT_TRUE(pumpUntil([&] {
            surfaces::WidgetPanel* window = floating->controller().panel();
            view = nullptr;
            // WidgetView has no meta-object of its own, so findChild cannot tell it apart.
            for (QWidget* w : window ? window->findChildren<QWidget*>() : QList<QWidget*>{}) {
                view = view ? view : dynamic_cast<WidgetView*>(w);
            }
            return view && view->isVisible() && floating->contentSize().has_value();
        }));
        return view;
    }
    static void run(const QStringList& arguments) { QProcess::execute("xdotool", arguments); }
    // A left-button drag 40 points to the left from `at` (screen points), in steps the toolkit sees one
    // at a time. Gives how far the panel moved.
    QPoint dragFrom(QPoint at) {
        const QPoint before = floating->controller().panel()->pos();
        run({"mousemove", QString::number(at.x()), QString::number(at.y()), "mousedown", "1"});
        model::testing::drainEvents();
        for (const QPoint step : {QPoint(-4, 0), QPoint(-20, 0), QPoint(-40, 0)}) {
            const QPoint to = at + step;
            run({"mousemove", QString::number(to.x()), QString::number(to.y())});
            EXPECT_TRUE(pumpUntil([&] { return QCursor::pos() == to; }));
            model::testing::drainEvents();
        }
        run({"mouseup", "1"});
        EXPECT_TRUE(pumpUntil([&] { return !(QGuiApplication::mouseButtons() & Qt::LeftButton); }));
        model::testing::drainEvents();
        return floating->controller().panel()->pos() - before;
    }

    std::unique_ptr<surfaces::FloatingWidgetPanel> floating;
    session::AgentSession* agent = nullptr;
};

TEST_F(WidgetViewOnPanel, ADragOnThePanelsEdgeMovesItAndOneOnTheStageChipsOrComposerDoesNot) {
    QPointer<WidgetView> view = shown();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(floating->contentSize()->width, WidgetView::panelWidth);
    {
        const QImage shot = floating->controller().panel()->grab().toImage();
        EXPECT_FALSE(views::Screenshot::save(shot, DOREDIZ_TEST_BINARY_DIR, "widget-floating-panel").isEmpty());
    }
    struct Case {
        const char* name;
        std::function<QPoint()> at;
        bool moves;
    };
    const std::vector<Case> cases{
        {"stage", [&] { return view->stage()->mapToGlobal(view->stage()->rect().center()); }, false},
        {"chips", [&] { return view->cueRow()->mapToGlobal(QPoint(view->cueRow()->width() - 6, 16)); }, false},
        {"composer", [&] { return view->composer()->mapToGlobal(view->composer()->rect().center()); }, false},
        // The panel's own edge beside the stage (its outer margin is cut away without a compositor).
        {"edge", [&] { return view->mapToGlobal(QPoint(4, view->height() / 2)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(view) << "the panel made a new view";
        const QPoint moved = dragFrom(c.at());
        if (c.moves) {
            EXPECT_EQ(moved, QPoint(-36, 0));
        } else {
            EXPECT_EQ(moved, QPoint(0, 0));
        }
    }
}

// Without a compositing manager X11 shows a translucent window's clear pixels as black: the
// panel, folded and unfolded, is drawn whole where its window shows on the screen.
TEST_F(WidgetViewOnPanel, WithoutACompositorThePanelShowsNoBlackOnTheScreen) {
    if (surfaces::x11Compositing()) {
        GTEST_SKIP() << "a compositing manager runs on this display";
    }
    for (const bool folded : {true, false}) {
        SCOPED_TRACE(folded ? "folded" : "unfolded");
        model->showWidget(folded, /*automatic=*/false, model::WidgetOpenSource::button);
        surfaces::WidgetPanel* window = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            window = floating->controller().panel();
            return window && window->isVisible() && floating->contentSize().has_value() &&
                   model->widgetFolded() == folded;
        }));
        // The screen's pixels inside the window's shape, and how many of them are black.
        QImage screen;
        int seen = 0;
        int black = 0;
        const auto look = [&] {
            const QRect frame = window->geometry();
            screen = QGuiApplication::primaryScreen()
                         ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                         .toImage();
            const QRegion shown = window->mask().isEmpty() ? QRegion(window->rect()) : window->mask();
            seen = black = 0;
            for (const QRect& r : shown) {
                for (int y = r.top(); y <= r.bottom(); ++y) {
                    for (int x = r.left(); x <= r.right(); ++x) {
                        ++seen;
                        black += screen.pixelColor(x, y).rgb() == qRgb(0, 0, 0) ? 1 : 0;
                    }
                }
            }
            return seen > 0 && black < seen / 100;
        };
        // The X server paints the window on its own time.
        EXPECT_TRUE(pumpUntil(look)) << black << " of " << seen << " shown pixels are black";
        EXPECT_FALSE(views::Screenshot::save(screen, DOREDIZ_TEST_BINARY_DIR,
                                             folded ? "widget-no-compositor-folded" : "widget-no-compositor-panel")
                         .isEmpty());
        model->hideWidget();
        model::testing::drainEvents();
    }
}

// --- Bad input

class WidgetViewLargeLibrary : public WidgetViewTest {
  protected:
    void writeWorkspace() override {
        const agent::Workspace w(root / "workspace", clock);
        w.prepare();
        for (int i = 0; i < 500; ++i) {
            const std::string id = "cue-" + std::to_string(i);
            w.writeCue(agent::CueRecord(id, std::to_string(i) + std::string(200, 'n'), "", 64, 144, false,
                                        std::nullopt, std::nullopt, {}, {}),
                       "<div>" + id + "</div>", std::nullopt);
        }
    }
};

TEST_F(WidgetViewLargeLibrary, FiveHundredLongNamedCuesScrollAndTheWantedOneIsCentred) {
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    WidgetCueRow& row = *v.cueRow();
    ASSERT_EQ(row.chips().size(), 500u) << "no limit on chips";
    EXPECT_TRUE(row.moreCues());
    agent->setPracticeCueWanted(std::string("cue-250"));
    model::testing::drainEvents();
    const QWidget* viewport = row.strip()->viewport();
    const QRect chip = row.chip("cue-250")->geometry();
    const int scrolled = row.strip()->horizontalScrollBar()->value();
    EXPECT_NEAR(chip.center().x() - scrolled, viewport->width() / 2, 1) << "scrolled to the centre";
    row.strip()->horizontalScrollBar()->setValue(row.strip()->horizontalScrollBar()->maximum());
    EXPECT_FALSE(row.moreCues()) << "no fade at the end";
}

TEST_F(WidgetViewLargeLibrary, AShorterCueListWhileTheStripIsScrolledReplacesTheChips) {
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    WidgetCueRow& row = *v.cueRow();
    ASSERT_EQ(row.chips().size(), 500u);
    row.strip()->horizontalScrollBar()->setValue(row.strip()->horizontalScrollBar()->maximum());
    // The old chips go while the scroll bar moves back: the fade must not measure them.
    std::vector<agent::CueRecord> fewer = agent->published.cues();
    fewer.resize(2);
    agent->published.cues.set(fewer);
    model::testing::drainEvents();
    ASSERT_EQ(row.chips().size(), 2u);
    EXPECT_EQ(row.chips()[0]->id(), "cue-0");
}

class WidgetViewEmptyLibrary : public WidgetViewTest {
  protected:
    void writeWorkspace() override {
        const agent::Workspace w(root / "workspace", clock);
        w.prepare();
    }
};

TEST_F(WidgetViewEmptyLibrary, AnEmptyLibrarySaysNoCuesYet) {
    showWidget(false);
    WidgetView& v = makeView();
    v.show();
    model::testing::drainEvents();
    EXPECT_TRUE(visibleIn(v.cueRow()->emptyLabel()));
    EXPECT_EQ(v.cueRow()->emptyLabel()->text(), "No cues yet");
    EXPECT_FALSE(visibleIn(v.cueRow()->strip()));
    Accessibility::shared().setIncreaseContrast(true);
    shoot(v, "widget-empty-contrast");
}

}  // namespace
}  // namespace dorediz::widget
