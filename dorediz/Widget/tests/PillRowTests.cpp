// The folded row as real widgets over the application model and a started session on a
// real workspace: the pill and its pulse, the suggestion chip, the call-start offer and the
// first-call tip, the call-start rules seen through them, and screenshots
// (test-artifacts/pill-*.png) of each state.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>
#include <QVariantAnimation>

#include <memory>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Changes/ChangeNoticeView.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/tests/ControlTesting.h"
#include "dorediz/Model/tests/ModelTesting.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Settings/RecordingSign.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/CallOfferView.h"
#include "dorediz/Widget/FirstCallTipView.h"
#include "dorediz/Widget/PillPulse.h"
#include "dorediz/Widget/PillRow.h"
#include "dorediz/Widget/SuggestionChipView.h"
#include "dorediz/Widget/WidgetPill.h"
#include "dorediz/Widget/tests/WidgetSession.h"

namespace dorediz::widget {
namespace {

namespace fs = std::filesystem;
using views::Accessibility;
using views::Theme;
using Source = model::WidgetOpenSource;
using Chip = SuggestionChipView::Chip;

// The next-call model as far as the offer goes: it offers the record it holds, unless told
// the material is on camera already, and records the card's actions.
struct PublishingNextCall final : model::testing::TestNextCall {
    // Stays set after an offer is shown or closed, so a test can offer the same record again
    // without preparing it twice. Empty means that nothing is prepared.
    std::optional<agent::PreparedCall> ready;
    // Takes a note on each call to offerForCall, refused ones included, because the note is stored
    // before the check.
    std::vector<std::optional<std::string>> notes;
    std::vector<std::string> actions;
    // Answers true only when it put up a new offer. It refuses with nothing in `ready` and also
    // while an offer is still up, so a test must close or clear the first offer before a second
    // can appear.
    bool offerForCall(const std::optional<std::string>& note) override {
        notes.push_back(note);
        if (!ready || offer()) {
            return false;
        }
        offer.set(Offer{*ready, "Quarterly talk", note});
        return true;
    }
    // Notes the action and clears the offer; nothing goes to a camera here. Clearing matters
    // because the views follow `offer` and drop their cards when it empties.
    void showOffer() override {
        actions.push_back("show");
        offer.set(std::nullopt);
    }
    void closeOffer() override {
        actions.push_back("close");
        offer.set(std::nullopt);
    }
};

agent::PreparedCall material() {
    agent::PreparedCall call;
    call.kind = agent::PreparedCall::Kind::deck;
    call.itemID = "talk";
    return call;
}

// Builds a chip whose target is a cue that no test here creates, so pressing "Show" finds no card.
// Tests that only look at the chip don't need one. A null quote and an empty title are both valid
// input.
Chip chip(const std::string& id, const std::string& title, std::optional<std::string> quote, bool shown = false) {
    Chip c;
    c.suggestion.id = id;
    c.suggestion.card.target = agent::LiveCard::Cue{"gone"};
    c.suggestion.card.title = title;
    c.suggestion.quote = std::move(quote);
    c.shown = shown;
    return c;
}

// Runs the view's fades and springs to their end, as the screen would show them settled.
void settle(QWidget& view) {
    // findChildren searches the whole tree, so one call on the row also settles the pill, the chip
    // and the offer. Endless animations have a loop count of -1 and no total duration to jump to,
    // so they are passed over. Jumping to the total duration ends an animation as if its time had
    // run out.
    for (QVariantAnimation* animation : view.findChildren<QVariantAnimation*>()) {
        if (animation->state() == QAbstractAnimation::Running && animation->loopCount() > 0) {
            animation->setCurrentTime(animation->totalDuration());
        }
    }
}

// Sends the event straight to the widget, so hovering depends neither on the real cursor nor on a
// window on screen. sendEvent returns after the handler has run, and the new state can be checked
// at once.
void enter(QWidget* w) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &event);
}
void leave(QWidget* w) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

// Builds the model over test services and keeps plain pointers to the ones the tests steer. The
// row is built on top of them, so a test changes the model, the session or the next call and reads
// the result from the row's widgets.
class PillRowTest : public model::testing::ModelFixture {
  protected:
    // The order matters: the workspace is prepared before the session is made on it, each
    // service's pointer is taken before the service moves into the environment, and the session
    // starts before the row is built to follow it.
    void SetUp() override {
        ModelFixture::SetUp();
        views::Fonts::registerAppFonts();
        const agent::Workspace w(root / "workspace", clock);
        w.prepare();
        auto made = testing::makeSession(root, clock);
        // Taken before `made` is moved away below; afterwards the unique_ptr is empty and this is
        // the only handle the test has.
        agent = made.get();
        model::AppModel::Environment env = environment();
        env.widgetPanel = &panel;
        env.services.agent = std::move(made);
        auto next = std::make_unique<PublishingNextCall>();
        nextCall = next.get();
        env.services.nextCall = std::move(next);
        auto tour = std::make_unique<model::testing::StagedOnboarding>();
        onboarding = tour.get();
        env.services.onboarding = std::move(tour);
        env.services.telemetry = std::make_unique<model::testing::RecordingTelemetry>(&events);
        make(std::move(env));
        agent->start();
        row = std::make_unique<PillRow>(*model, *agent, *nextCall);
    }
    // The accessibility switches belong to one shared object and would leak into the next test if
    // left on. The row goes before the fixture's own teardown because it was built on references
    // to the model and its services.
    void TearDown() override {
        Accessibility::shared().setReduceMotion(false);
        Accessibility::shared().setIncreaseContrast(false);
        row.reset();
        ModelFixture::TearDown();
    }

    // Sets a fresh state with only `active` filled in, so nothing from an earlier activity carries
    // over.
    void setCameraActive(bool active) {
        core::ActivityState state;
        state.active = active;
        model->activity.set(state);
    }
    // Settles the animations first, so that no half-done fade lands in the picture, then gives the
    // view its preferred size. The view keeps that size afterwards, and geometry read after the
    // call matches the returned image. A failed save fails the test but still returns the image.
    QImage shoot(QWidget& view, const char* name) {
        settle(view);
        view.resize(view.sizeHint());
        const QImage shot = views::Screenshot::render(view, 2, Theme::window());
        EXPECT_FALSE(views::Screenshot::save(shot, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
        return shot;
    }
    // Counts the recorded lines that begin with the event's name; rfind with position 0 only tries
    // a match at the start of the line.
    int widgetOpenedEvents() const {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [](const std::string& line) {
            return line.rfind("telemetry widget_opened", 0) == 0;
        }));
    }

    // The environment gets only the address of this panel, so it is a member and lasts for the
    // whole test.
    model::HeadlessWidgetPanel panel;
    // Not owned, like the two pointers below: the environment's services hold the objects, and
    // these are valid only while the model keeps them.
    session::AgentSession* agent = nullptr;
    PublishingNextCall* nextCall = nullptr;
    model::testing::StagedOnboarding* onboarding = nullptr;
    // The telemetry service writes one line per event into this list through the pointer it was
    // given. A test may clear it to count only what follows.
    std::vector<std::string> events;
    std::unique_ptr<PillRow> row;
};

// The cases run one after another on the same pill, so each also checks the change from the state
// before it. The recording dot, the attention label and the pill's own dot are independent: the
// third case has all of them at once, with the brand colour for the active camera.
TEST_F(PillRowTest, ThePillShowsTheDotRecordingAndAttentionAndSaysThem) {
    struct Case {
        const char* name;
        bool active;
        bool recording;
        bool cuesHidden;
        bool contrast;
        QColor dot;
        std::optional<QString> attention;
    };
    const QColor rule = Theme::shade(Theme::Shade::dimGrey, false);
    const std::vector<Case> cases{
        {"pill-idle", false, false, false, false, rule, std::nullopt},
        {"pill-live", true, false, false, false, Theme::brand(), std::nullopt},
        {"pill-recording-hidden", true, true, true, false, Theme::brand(), QStringLiteral("Cues hidden")},
        {"pill-contrast-hidden", false, false, true, true, Theme::ink(), QStringLiteral("Cues hidden")},
    };
    WidgetPill& pill = *row->pill();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Accessibility::shared().setIncreaseContrast(c.contrast);
        setCameraActive(c.active);
        model->recorder().isRecording.set(c.recording);
        // The config is replaced as a whole: copy it, change one field and set it, so the other
        // settings stay and the pill hears of the change.
        core::ControlConfig config = model->config();
        config.overlayEnabled = !c.cuesHidden;
        model->config.set(config);
        EXPECT_EQ(pill.lit(), c.active);
        EXPECT_EQ(pill.dotColour(), c.dot);
        EXPECT_EQ(pill.attention(), c.attention);
        // isVisibleTo asks whether the dot would show if the pill did, so the check needs no
        // window on screen.
        EXPECT_EQ(pill.recordingDot()->isVisibleTo(&pill), c.recording);
        EXPECT_EQ(pill.recordingDot()->accessibleName(), "Recording");
        EXPECT_EQ(pill.accessibleName(), "dorediz");
        EXPECT_EQ(pill.accessibleDescription(), "Opens the call controls");
        // With the camera in use the help is the model's usage label, otherwise a fixed sentence.
        // The accessible value falls back to this help when there is no attention label, so a
        // screen reader always has something to say.
        const QString help = c.active ? QString::fromStdString(model->cameraUsageLabel())
                                      : QStringLiteral("Ready for your next call");
        EXPECT_EQ(pill.toolTip(), help);
        EXPECT_EQ(pill.accessibleValue(), c.attention.value_or(help)) << "without a label the value is the help";
        // Asks Qt's accessibility layer as well as the pill's own getters, since this interface is
        // what a screen reader talks to.
        QAccessibleInterface* said = QAccessible::queryAccessibleInterface(&pill);
        ASSERT_TRUE(said);
        EXPECT_EQ(said->text(QAccessible::Name), "dorediz");
        EXPECT_EQ(said->text(QAccessible::Value), c.attention.value_or(help));
        EXPECT_EQ(said->role(), QAccessible::Button);
        EXPECT_EQ(pill.borderWidth(), c.contrast ? 2 : 1.5);
        EXPECT_EQ(pill.capsule().height(), 42);
        const QImage shot = shoot(pill, c.name);
        // Read after the shot, because shoot() has just resized the pill and an attention label
        // changes its width.
        const QRectF capsule = pill.capsule();
        // The dot is sampled 20 from the capsule's left edge, on its middle line.
        EXPECT_EQ(views::Screenshot::at(shot, capsule.left() + 20, capsule.center().y()).rgb(), c.dot.rgb());
        if (c.recording) {
            const QRect dot = pill.recordingDot()->geometry();
            // QRect::center names a whole pixel; the extra half moves the sample to that pixel's
            // middle, away from the edge it shares with its neighbour.
            EXPECT_EQ(views::Screenshot::at(shot, dot.center().x() + 0.5, dot.center().y() + 0.5).rgb(),
                      settings::RecordingSign::red().rgb());
        }
    }
    // A label makes the pill wider by the rule and the words; none takes them away.
    const int withLabel = pill.sizeHint().width();
    core::ControlConfig config = model->config();
    config.overlayEnabled = true;
    model->config.set(config);
    EXPECT_LT(pill.sizeHint().width(), withLabel);
    // A recorder that flips every tick leaves the dot in step and the row in place.
    for (int i = 0; i < 20; ++i) {
        model->recorder().isRecording.set(i % 2 == 0);
        EXPECT_EQ(pill.recordingDot()->isVisibleTo(&pill), i % 2 == 0);
    }
    EXPECT_EQ(row->items().back(), row->pill());
}

TEST_F(PillRowTest, HoveringLightensThePillAndItsCapsuleAloneTakesClicks) {
    WidgetPill& pill = *row->pill();
    pill.resize(pill.sizeHint());
    EXPECT_EQ(pill.fill(), Theme::well());
    const QRectF capsule = pill.capsule();
    // Half way across and 6 below the top, this point is past the border of 1.5 and above the dot
    // and the text on the middle line at 21, so it shows the bare fill.
    const QPointF inside(capsule.center().x(), capsule.top() + 6);
    EXPECT_EQ(views::Screenshot::at(shoot(pill, "pill-rest"), inside.x(), inside.y()).rgb(), Theme::well().rgb());
    enter(&pill);
    EXPECT_TRUE(pill.hovering());
    EXPECT_EQ(pill.fill(), Theme::bar());
    EXPECT_EQ(views::Screenshot::at(shoot(pill, "pill-hover"), inside.x(), inside.y()).rgb(), Theme::bar().rgb());
    leave(&pill);
    EXPECT_EQ(pill.fill(), Theme::well());

    // Folded and showing is the one state in which a click on the pill has an effect, so the fold
    // tells whether a click was taken.
    model->showWidget(/*folded=*/true, /*automatic=*/false, Source::button);
    // The shadow's margin and the capsule's corner are not the pill.
    QTest::mouseClick(&pill, Qt::LeftButton, {}, QPoint(3, 3));
    // This point is inside the capsule's bounding rectangle but outside its round end. With a
    // radius of 21, half the height of 42, it lies 19 across and 19 down from the arc's centre,
    // which is about 26.9 away.
    QTest::mouseClick(&pill, Qt::LeftButton, {}, capsule.topLeft().toPoint() + QPoint(2, 2));
    EXPECT_TRUE(model->widgetFolded());
    QTest::mouseClick(&pill, Qt::LeftButton, {}, capsule.center().toPoint());
    EXPECT_FALSE(model->widgetFolded());
}

TEST_F(PillRowTest, ClickingThePillUnfoldsOnlyAShowingFoldedWidget) {
    struct Case {
        const char* what;
        bool showing;
        bool folded;
        bool unfolds;
    };
    // The hidden case never calls showWidget, so its expected fold is the state the model has
    // after hideWidget. It comes first, before another case has opened the widget unfolded.
    for (const Case& c : {Case{"hidden", false, true, false}, Case{"open", true, false, false},
                          Case{"showing folded", true, true, true}}) {
        SCOPED_TRACE(c.what);
        model->hideWidget();
        if (c.showing) {
            model->showWidget(c.folded, /*automatic=*/false, Source::button);
        }
        // A start time makes this a running call, which the event must report as "in_call":true.
        model->callStartedAt.set(clock.now());
        // Cleared after showWidget, so that only events caused by the click are counted and not
        // one from showing the widget.
        events.clear();
        row->pill()->click();
        EXPECT_EQ(model->widgetShowing(), c.showing);
        EXPECT_EQ(model->widgetFolded(), c.folded && !c.unfolds);
        EXPECT_EQ(widgetOpenedEvents(), c.unfolds ? 1 : 0);
        if (c.unfolds) {
            ASSERT_FALSE(events.empty());
            EXPECT_NE(events.back().find("\"source\":\"pill\""), std::string::npos) << events.back();
            EXPECT_NE(events.back().find("\"in_call\":true"), std::string::npos) << events.back();
        }
    }
}

// The ring depends only on the clock's distance from the pulse's start. Moving the test clock
// therefore picks an exact moment, with no waiting and no timer.
TEST_F(PillRowTest, ThePulseDrawsThreeRingsFromItsStartAndNothingOutsideThem) {
    WidgetPill& pill = *row->pill();
    pill.resize(pill.sizeHint());
    const platform::Clock::WallTime start = clock.now();
    pill.setPulseAt(start);
    const QRectF capsule = pill.capsule();
    struct Shot {
        const char* name;
        int ms;
    };
    // A ring lasts 1.2 seconds, so these moments fall 0.1 s into the first, second and third ring.
    // All three have the same shape: about 3.2 of growth at an opacity of about 0.83.
    for (const Shot& s : {Shot{"pill-pulse-0.1", 100}, Shot{"pill-pulse-1.3", 1300}, Shot{"pill-pulse-2.5", 2500}}) {
        SCOPED_TRACE(s.name);
        // Set from `start` and not from the previous moment, so the cases don't depend on their
        // order.
        clock.setNow(start + std::chrono::milliseconds(s.ms));
        const std::optional<PillPulse::Ring> ring = pill.pulse()->ringNow();
        ASSERT_TRUE(ring);
        // Compared exactly, which holds only if the pill works out the age in seconds from the
        // same milliseconds and adds no rounding of its own.
        EXPECT_EQ(ring, PillPulse::ring(s.ms / 1000.0));
        const QImage shot = shoot(pill, s.name);
        // The ring's colour sits left of the capsule, `grow` out.
        const QColor seen = views::Screenshot::at(shot, capsule.left() - ring->grow, capsule.center().y());
        // The ring is translucent and blends with the window behind it, so its exact colour isn't
        // compared; more green than blue is enough to tell it from the background.
        EXPECT_GT(seen.greenF(), seen.blueF()) << "the brand's lime on the dark window";
    }
    // A start half a second in the future, the exact end of the third ring, and a start 400 days
    // ago. The last is 34,560,000,000 ms, more than a 32-bit integer holds, hence the long long.
    for (const long long ms : {-500LL, 3600LL, 400LL * 24 * 3600 * 1000}) {
        SCOPED_TRACE(ms);
        clock.setNow(start + std::chrono::milliseconds(ms));
        EXPECT_FALSE(pill.pulse()->ringNow());
    }
    // Back to a moment that has a ring, so that reduce motion is the only thing that can take it
    // away.
    clock.setNow(start + std::chrono::milliseconds(100));
    Accessibility::shared().setReduceMotion(true);
    EXPECT_FALSE(pill.pulse()->ringNow()) << "no ring under reduce motion";
    Accessibility::shared().setReduceMotion(false);
    // The model's pulse reaches the pill.
    model->showWidget(/*folded=*/true, /*automatic=*/false, Source::button);
    model->pulsePill();
    EXPECT_TRUE(pill.pulse()->ringNow());
    // The rings are drawn outside the capsule by a widget of their own; if it took mouse events,
    // it would keep clicks from the pill.
    EXPECT_TRUE(pill.pulse()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// The suggestion is set directly in the session's published state, so the chip is tested without a
// conversation that leads to one.
TEST_F(PillRowTest, TheChipTakesNoRoomWithoutASuggestionAndOffersTheCardWithItsQuote) {
    SuggestionChipView& view = *row->chip();
    EXPECT_FALSE(view.chip());
    EXPECT_EQ(view.sizeHint(), QSize(0, 0));
    // An absent chip isn't in the list at all, so the row leaves no gap for it.
    EXPECT_EQ(row->items(), std::vector<QWidget*>{row->pill()});
    // Measured with the pill alone; the row must grow once the chip arrives.
    const int alone = row->sizeHint().width();

    agent->published.suggestion.set(chip("s1", "Pricing", std::nullopt));
    ASSERT_TRUE(view.chip());
    EXPECT_EQ(view.chip()->title()->text(), "Pricing");
    EXPECT_FALSE(view.chip()->quote()) << "no quote, no quote label";
    EXPECT_TRUE(view.chip()->showButton());
    EXPECT_FALSE(view.chip()->backButton());
    EXPECT_EQ(view.chip()->closeButton()->accessibleName(), QString::fromUtf8("Don\u2019t offer this again during this call"));
    EXPECT_EQ(row->items().front(), row->chip());
    EXPECT_GT(row->sizeHint().width(), alone);

    const std::string longQuote = "So what would it cost us if we took the yearly plan for the whole team of forty?";
    // The same id with a new quote updates the chip in place of offering another one. The tests
    // ask view.chip() again after each change, since the inner widget may not be the one from
    // before.
    agent->published.suggestion.set(chip("s1", "Pricing", longQuote));
    ASSERT_TRUE(view.chip()->quote());
    EXPECT_TRUE(view.chip()->quote()->text().endsWith(QChar(0x2026)));
    EXPECT_LE(view.chip()->quote()->sizeHint().width(), SuggestionChipView::quoteWidth);
    // The tooltip has the whole quote, so the words cut from the label can still be read.
    EXPECT_EQ(view.chip()->quote()->toolTip(), QString::fromStdString(longQuote));
    shoot(*row, "pill-chip");

    // Hostile texts: a 500-character title, a 10 KB quote with line breaks.
    std::string quote;
    // Makes 10,000 characters with 1,000 line breaks.
    for (int i = 0; i < 1000; ++i) {
        quote += "word word\n";
    }
    agent->published.suggestion.set(chip("s1", std::string(500, 'T'), quote));
    // A title of 500 letters without a space has nowhere to wrap, so the chip stays under this
    // bound only if the title is cut.
    EXPECT_LT(view.chip()->sizeHint().width(), 700);
    EXPECT_FALSE(view.chip()->quote()->text().contains('\n'));
    agent->published.suggestion.set(chip("s1", "", std::nullopt));
    EXPECT_TRUE(view.chip()->showButton());
}

// The chip has two forms for one suggestion: offered, with "Show" and a quote, and shown, with a
// button that takes the card back. The close button stays in both and changes only its name.
TEST_F(PillRowTest, TheShownChipTakesItBackAndTheCloseButtonIsOneCallWithTwoLabels) {
    SuggestionChipView& view = *row->chip();
    Chip shown = chip("s2", "Pricing", "How much?", /*shown=*/true);
    agent->published.suggestion.set(shown);
    ASSERT_TRUE(view.chip()->backButton());
    EXPECT_EQ(view.chip()->backButton()->text(), "Hide Pricing");
    EXPECT_EQ(view.chip()->backButton()->toolTip(), "Ctrl+Alt+S");
    EXPECT_FALSE(view.chip()->showButton());
    EXPECT_FALSE(view.chip()->quote()) << "the shown form has no quote";
    EXPECT_EQ(view.chip()->closeButton()->accessibleName(), "Keep it on camera");
    EXPECT_EQ(view.chip()->closeButton()->toolTip(), "Keep it on camera");
    shoot(*row, "pill-chip-shown");
    // Closing drops the suggestion in either form; the session leaves the camera alone.
    for (const bool isShown : {true, false}) {
        SCOPED_TRACE(isShown);
        // Both forms go through the same click and end in the same state, with only the label
        // between them.
        agent->published.suggestion.set(chip("s3", "Pricing", std::nullopt, isShown));
        view.chip()->closeButton()->click();
        // The session's own state must be empty too; a chip that only hid itself would come back
        // with the next update.
        EXPECT_FALSE(agent->published.suggestion());
        EXPECT_FALSE(view.chip());
        EXPECT_FALSE(view.isVisibleTo(row.get()));
    }
    // "Show" with a card that is gone drops the suggestion too.
    agent->published.suggestion.set(chip("s4", "Pricing", std::nullopt));
    // The card targets a cue that doesn't exist in this workspace, so nothing can be shown and the
    // suggestion goes away instead of staying with a button that does nothing.
    view.chip()->showButton()->click();
    EXPECT_FALSE(agent->published.suggestion());
}

TEST_F(PillRowTest, ANewSuggestionIdReplacesTheChipEvenWithTheSameTitle) {
    SuggestionChipView& view = *row->chip();
    agent->published.suggestion.set(chip("a", "Pricing", std::nullopt));
    const QWidget* first = view.chip();
    ASSERT_TRUE(first);
    // The effect on the widget stands for a fade in progress, so the test can tell whether a
    // transition began without watching any frames.
    EXPECT_TRUE(view.chip()->graphicsEffect()) << "the new chip fades in";
    // Only the id differs here. A chip that compared titles would keep the old widget's look and
    // the user would miss that this is a new suggestion.
    agent->published.suggestion.set(chip("b", "Pricing", std::nullopt));
    ASSERT_TRUE(view.chip());
    EXPECT_EQ(view.chip()->id(), "b");
    EXPECT_TRUE(view.chip()->graphicsEffect()) << "with its own transition";
    // The same id changing form is the same chip: no new transition.
    agent->published.suggestion.set(chip("b", "Pricing", std::nullopt, /*shown=*/true));
    EXPECT_FALSE(view.chip()->graphicsEffect());
    EXPECT_TRUE(view.chip()->backButton());
}

TEST_F(PillRowTest, TheRowSpringsOnItsChangesAndOnlyFadesUnderReduceMotion) {
    agent->published.suggestion.set(chip("a", "Pricing", std::nullopt));
    model::testing::drainEvents();
    agent->published.suggestion.set(std::nullopt);
    // Either sign will do: a spring that is still moving the row, or a row that already holds only
    // the pill.
    ASSERT_TRUE(row->spring() != nullptr || row->items().size() == 1);
    nextCall->ready = material();
    model->showWidget(/*folded=*/true, /*automatic=*/false, Source::button);
    agent->published.suggestion.set(chip("c", "Pricing", std::nullopt));
    // Lets the row finish its pending work for the new chip, so that the spring checked below
    // belongs to the offer.
    model::testing::drainEvents();
    // Calls the next-call model directly and so skips the application model's call-start rules,
    // which this test isn't about.
    nextCall->offerForCall(std::nullopt);
    EXPECT_TRUE(row->spring()) << "the pill and the chip move over for the offer";
    nextCall->closeOffer();

    Accessibility::shared().setReduceMotion(true);
    // Works a second time because closeOffer empties the offer but leaves `ready` in place.
    nextCall->offerForCall(std::nullopt);
    EXPECT_FALSE(row->spring()) << "no springs under reduce motion";
    EXPECT_TRUE(row->offer()->hasOffer());
    // The id is new again, so the chip counts as a new one and gets its transition.
    agent->published.suggestion.set(chip("d", "Pricing", std::nullopt));
    ASSERT_TRUE(row->chip()->chip());
    EXPECT_TRUE(row->chip()->chip()->graphicsEffect()) << "the fade stays";
    // The chip stands at its final place from the first moment; under reduce motion only its
    // opacity changes.
    EXPECT_EQ(row->chip()->chip()->pos(), QPoint(0, 0)) << "no move";
}

TEST_F(PillRowTest, ItemsSitEightApartOnThePillsMiddleLine) {
    agent->published.suggestion.set(chip("a", "Pricing", "How much?"));
    nextCall->ready = material();
    model->showWidget(/*folded=*/true, /*automatic=*/false, Source::button);
    // Without springs the widgets stand at their final places, and the distances below aren't
    // taken in mid-move.
    Accessibility::shared().setReduceMotion(true);
    model->offerAtCallStart(std::string("us.zoom.xos"));
    ASSERT_TRUE(row->offer()->hasOffer());
    model::testing::drainEvents();
    const std::vector<QWidget*> items = row->items();
    ASSERT_EQ(items, (std::vector<QWidget*>{row->chip(), row->offer(), row->pill()}));
    // The shapes' edges: the chip's capsule, the bubble and the pill's capsule.
    const QRectF chipShape = row->chip()->chip()->capsule().translated(row->chip()->pos());
    const QRectF offerShape = row->offer()->cardRect().translated(row->offer()->pos());
    const QRectF pillShape = row->pill()->capsule().translated(row->pill()->pos());
    EXPECT_NEAR(offerShape.left() - chipShape.right(), 8, 1);
    EXPECT_NEAR(pillShape.left() - offerShape.right(), 8, 1);
    EXPECT_EQ(pillShape.center().y(), row->middle());
    EXPECT_EQ(chipShape.center().y(), row->middle());
    // The bubble is taller than the pill and isn't centred on it. It hangs from a point 21 above
    // the middle line, half the pill's height of 42, so its nub and not its centre meets the line.
    EXPECT_EQ(offerShape.top() + 21, row->middle()) << "the nub points at the pill's middle";
    shoot(*row, "pill-chip-offer");
}

TEST_F(PillRowTest, TheOfferBesideThePillIsATipShapedBubbleAndInThePanelACard) {
    nextCall->ready = material();
    model->showWidget(/*folded=*/true, /*automatic=*/false, Source::button);
    Accessibility::shared().setReduceMotion(true);
    model->offerAtCallStart(std::string("us.zoom.xos"));
    CallOfferView& beside = *row->offer();
    ASSERT_TRUE(beside.hasOffer());
    beside.resize(beside.sizeHint());
    EXPECT_EQ(beside.cardRect().width(), 285);
    EXPECT_EQ(beside.shadowOpacity(), 0.3);
    const QRectF card = beside.cardRect();
    // cardRect includes the nub, so 1 inside its right edge the shape exists only near the nub's
    // tip, 21 below the top. At 4 below the top the same column is empty.
    EXPECT_TRUE(beside.cardShape().contains(QPointF(card.right() - 1, card.top() + 21))) << "the nub";
    EXPECT_FALSE(beside.cardShape().contains(QPointF(card.right() - 1, card.top() + 4)));
    EXPECT_EQ(beside.nameLabel()->text(), "Quarterly talk");
    ASSERT_TRUE(beside.noteLabel());
    EXPECT_EQ(beside.noteLabel()->text().toStdString(), model::mirroringNote(model::CallApp::zoom));
    EXPECT_EQ(beside.closeButton()->accessibleName(), "Not now");
    EXPECT_EQ(beside.showButton()->toolTip(), "Puts it on your camera, for everyone on the call");
    shoot(beside, "pill-offer");

    // A second view on the same next-call model; both follow one offer, so an action in either
    // must show in both.
    CallOfferView inPanel(*nextCall, /*inPanel=*/true);
    // In the panel the width is given and the height follows from it; beside the pill the bubble
    // picks its own size.
    inPanel.resize(400, inPanel.heightForWidth(400));
    EXPECT_EQ(inPanel.cardRect().width(), 400) << "the panel's full width";
    EXPECT_EQ(inPanel.shadowOpacity(), 0);
    EXPECT_FALSE(inPanel.cardShape().contains(QPointF(0.5, 0.5))) << "rounded corners";
    EXPECT_TRUE(inPanel.cardShape().contains(QPointF(399.5, 21))) << "no nub, no notch";
    // Rendered without shoot(), which would resize the view to its size hint and lose the width of
    // 400.
    const QImage shot = views::Screenshot::render(inPanel, 2, Theme::window());
    EXPECT_FALSE(views::Screenshot::save(shot, DOREDIZ_TEST_BINARY_DIR, "pill-offer-panel").isEmpty());

    // The click reaches the model once, and both cards go because the shared offer is empty, not
    // because one view told the other.
    inPanel.closeButton()->click();
    EXPECT_EQ(nextCall->actions, std::vector<std::string>{"close"});
    EXPECT_FALSE(beside.hasOffer());
    EXPECT_FALSE(inPanel.hasOffer());
    // A name of 1024 letters with no space can't wrap between words, so it has to be broken inside
    // the word and then cut. The offer is set directly, without a note, to check that the note's
    // label goes as well.
    nextCall->offer.set(model::NextCall::Offer{material(), std::string(1024, 'N'), std::nullopt});
    EXPECT_LE(beside.nameLabel()->text().count('\n'), 1) << "two lines at most";
    EXPECT_TRUE(beside.nameLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_FALSE(beside.noteLabel());
    EXPECT_EQ(beside.cardRect().width(), 285);
    beside.showButton()->click();
    EXPECT_EQ(nextCall->actions, (std::vector<std::string>{"close", "show"}));
}

// At a call start the material wins over the tip, and either one uses up the single first-call
// chance. When neither may appear, as with an unfolded or hidden widget, a practice call or setup,
// the flag stays unset and the chance is kept for a later call.
TEST_F(PillRowTest, TheCallStartGivesTheOfferOrTheTipOnce) {
    struct Case {
        const char* what;
        bool showing;
        bool folded;
        bool materialReady;  // prepared and not on camera
        bool practice;
        model::OnboardingStage stage;
        // The identifier of the program using the camera. It decides whether the app is known, and
        // so whether there is a note to give.
        const char* consumer;
        bool offer;
        std::optional<std::string> offerNote;
        std::optional<model::CallApp> tip;  // the tip's app, `other` for a tip without one
        bool flag;                          // "widget.firstCallTipShown" afterwards
    };
    using model::CallApp;
    using model::OnboardingStage;
    const std::optional<std::string> zoomNote = model::mirroringNote(CallApp::zoom);
    const std::vector<Case> cases{
        {"first call, folded, nothing prepared", true, true, false, false, OnboardingStage::done, "us.zoom.xos",
         false, std::nullopt, CallApp::zoom, true},
        {"unfolded at the call start", true, false, false, false, OnboardingStage::done, "us.zoom.xos", false,
         std::nullopt, std::nullopt, false},
        {"material prepared", true, true, true, false, OnboardingStage::done, "us.zoom.xos", true, zoomNote,
         std::nullopt, true},
        {"another client", true, true, true, false, OnboardingStage::done, "org.example.chat", true, std::nullopt,
         std::nullopt, true},
        {"another client, no material", true, true, false, false, OnboardingStage::done, "org.example.chat", false,
         std::nullopt, CallApp::other, true},
        {"not showing", false, true, true, false, OnboardingStage::done, "us.zoom.xos", false, std::nullopt,
         std::nullopt, false},
        {"a practice call", true, true, true, true, OnboardingStage::done, "us.zoom.xos", false, std::nullopt,
         std::nullopt, false},
        {"in setup", true, true, true, false, OnboardingStage::setup, "us.zoom.xos", false, std::nullopt,
         std::nullopt, false},
    };
    // Declared outside the loop because the model keeps only a pointer to it from one case to the
    // next.
    model::testing::RecordingPractice practice;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts over: no flag, a hidden widget, no offer. A tip from the case before is
        // already gone, since every case that sets the flag dismisses it at the end.
        defaults->remove("widget.firstCallTipShown");
        model->hideWidget();
        nextCall->offer.set(std::nullopt);
        nextCall->ready = c.materialReady ? std::optional(material()) : std::nullopt;
        onboarding->current = c.stage;
        model->practiceCall.set(c.practice ? &practice : nullptr);
        if (c.showing) {
            model->showWidget(c.folded, /*automatic=*/true, Source::automatic);
        }
        // Called last, after the stage, the practice call and the widget are in place, because the
        // rules are applied at this moment.
        model->offerAtCallStart(std::string(c.consumer));
        EXPECT_EQ(row->offer()->hasOffer(), c.offer);
        if (c.offer) {
            EXPECT_EQ(nextCall->offer()->mirroring, c.offerNote);
            // The label exists only when there is a note, so an unknown client's offer has no
            // empty line in it.
            EXPECT_EQ(row->offer()->noteLabel() != nullptr, c.offerNote.has_value());
        }
        ASSERT_EQ(row->tip() != nullptr, c.tip.has_value());
        if (c.tip) {
            const std::optional<model::CallApp> app = *c.tip == CallApp::other ? std::nullopt : c.tip;
            EXPECT_EQ(row->tip()->tip().app, app);
            // Only a tip for a known app carries the note.
            EXPECT_EQ(FirstCallTipView::note(row->tip()->tip()).has_value(), app.has_value());
        }
        EXPECT_EQ(defaults->getBool("widget.firstCallTipShown").value_or(false), c.flag);
        // Once the flag is set, a later call brings no tip and an offer without a note.
        if (c.flag) {
            model->dismissFirstCallTip();
            nextCall->offer.set(std::nullopt);
            // Material is made ready in every flagged case, so the later offer is checked even
            // where the first call had only a tip.
            nextCall->ready = material();
            model->offerAtCallStart(std::string(c.consumer));
            EXPECT_FALSE(row->tip());
            ASSERT_TRUE(nextCall->offer());
            EXPECT_FALSE(nextCall->offer()->mirroring);
            // With the offer cleared and nothing prepared, the next call start is again the
            // situation that gives a tip; only the flag can prevent it.
            nextCall->offer.set(std::nullopt);
            nextCall->ready.reset();
            model->offerAtCallStart(std::string(c.consumer));
            EXPECT_FALSE(row->tip()) << "a new tip never comes";
        }
    }
    // The practice object is local to this test, so the model must let go of its address before
    // the function returns.
    model->practiceCall.set(nullptr);
}

TEST_F(PillRowTest, TheTipLightensOnHoverGoesOnAClickAndWhenThePillUnfolds) {
    model->showWidget(/*folded=*/true, /*automatic=*/true, Source::automatic);
    // No material is prepared, so the call start gives the tip and not an offer.
    model->offerAtCallStart(std::string("us.zoom.xos"));
    ASSERT_TRUE(row->tip());
    // Valid only while the tip is up; it isn't used again after the click that dismisses the tip.
    FirstCallTipView& tip = *row->tip();
    EXPECT_EQ(tip.toolTip(), "Dismiss");
    EXPECT_EQ(tip.accessibleDescription(), "Dismisses the tip");
    EXPECT_TRUE(tip.accessibleName().startsWith(FirstCallTipView::title));
    EXPECT_TRUE(tip.accessibleName().contains("Zoom"));
    EXPECT_EQ(tip.bubbleRect().width(), 260);
    EXPECT_GE(tip.bubbleRect().height(), 42);
    // 21 is half the pill's height of 42, so a tip of the minimum height lines up exactly with the
    // pill and a taller one grows downwards.
    EXPECT_EQ(tip.pillMiddle() - tip.bubbleRect().top(), 21);
    const QPointF inside = tip.bubbleRect().center();
    // Sampled 4 below the top edge, above the text, so the pixel is the fill and not a letter.
    EXPECT_EQ(views::Screenshot::at(shoot(tip, "pill-tip"), inside.x(), tip.bubbleRect().top() + 4).rgb(),
              Theme::well().rgb());
    enter(&tip);
    EXPECT_EQ(tip.fill(), Theme::bar());
    EXPECT_EQ(views::Screenshot::at(shoot(tip, "pill-tip-hover"), inside.x(), tip.bubbleRect().top() + 4).rgb(),
              Theme::bar().rgb());
    leave(&tip);
    shoot(*row, "pill-row-tip");
    QTest::mouseClick(&tip, Qt::LeftButton, {}, inside.toPoint());
    EXPECT_FALSE(model->firstCallTip());
    EXPECT_FALSE(row->tip());

    // Unfolding by the pill removes a tip as well.
    defaults->remove("widget.firstCallTipShown");
    // A second tip can come only because the flag left by the first was removed just above.
    model->offerAtCallStart(std::string("us.zoom.xos"));
    ASSERT_TRUE(row->tip());
    row->pill()->click();
    EXPECT_FALSE(model->firstCallTip());
    EXPECT_FALSE(row->tip());
}

TEST_F(PillRowTest, TheTipGoesByItselfAfterThirtySeconds) {
    model->showWidget(/*folded=*/true, /*automatic=*/true, Source::automatic);
    model->offerAtCallStart(std::string("us.zoom.xos"));
    ASSERT_TRUE(row->tip());
    // One second short of the limit the tip must still be there, even after the pending events
    // have run.
    clock.advance(std::chrono::seconds(29));
    model::testing::drainEvents();
    EXPECT_TRUE(row->tip());
    clock.advance(std::chrono::seconds(2));
    // The clock now stands at 31 seconds. The removal arrives through the event loop, so the check
    // repeats and runs pending events each time instead of looking once.
    ASSERT_TRUE(platform::testing::eventually([&] {
        model::testing::drainEvents();
        return row->tip() == nullptr;
    }));
}

}  // namespace
}  // namespace dorediz::widget
