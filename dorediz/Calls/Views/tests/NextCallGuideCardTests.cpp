// The next-call guide card: what it shows for each phase of the guide as a table of plain
// inputs, and the real card over a real next-call model, agent session and application model
// offscreen; pictures in test-artifacts/next-call-card-*.png.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "dorediz/Calls/Views/CallSymbolButton.h"
#include "dorediz/Calls/Views/NextCallGuideCard.h"
#include "dorediz/Calls/Views/WhenForm.h"
#include "dorediz/Calls/tests/NextCallTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {
namespace {

using namespace std::chrono;
using Card = NextCallGuideCard;
using Guide = NextCallModel::Guide;
using Kind = Guide::Phase::Kind;
using Mark = Card::Mark;
using Mode = views::AgentDot::Mode;
using Reason = model::PreviewPauseReason;

// A fixed noon in UTC, so the state tests do not depend on the day they run. A call at now + 3h
// starts at 15:00.
const Card::Date now = Card::Date(sys_days{2026y / December / 28} + 12h);

// The call lasts one hour, so one that started at now - 1h ends exactly at now.
UpcomingCall callAt(Card::Date start) {
    UpcomingCall c;
    c.id = "c1";
    c.title = "Board review";
    c.start = start;
    c.end = start + 1h;
    return c;
}

// The item id is the one deckOf gives its deck, so record and deck belong together.
PreparedCall madeDeck(std::optional<UpcomingCall> call = std::nullopt) {
    PreparedCall p;
    p.kind = PreparedCall::Kind::deck;
    p.itemID = "d1";
    p.call = std::move(call);
    return p;
}

// The hidden slides come first: deckOf(4, 1) hides index 0 and leaves 1, 2 and 3 visible. That
// keeps an index in the deck apart from a position among the visible slides.
agent::Deck deckOf(int slides, int hiddenFirst) {
    agent::Deck d;
    d.id = "d1";
    for (int i = 0; i < slides; ++i) {
        agent::Deck::Slide s;
        s.hidden = i < hiddenFirst;
        d.slides.push_back(s);
    }
    return d;
}

// A guide at work. With `made` it also carries an earlier result and its name, which is what turns
// "is making it" into "is changing it". The deck sentence depends on `building`, not on the
// record.
Card::Inputs working(std::string text, bool made = false, bool building = false) {
    Card::Inputs in;
    in.now = now;
    Guide g;
    g.phase = {Kind::working, std::move(text)};
    if (made) {
        g.made = madeDeck();
        in.item = "Plan";
    }
    in.guide = g;
    in.buildingDeck = building;
    return in;
}

// A finished guide whose record and call agree. By default the deck has three slides with the
// first hidden, so the row speaks of 3 slides while the slide controls count 2.
Card::Inputs ready(std::optional<UpcomingCall> call = std::nullopt, int slides = 3, int hidden = 1) {
    Card::Inputs in;
    in.now = now;
    Guide g;
    g.phase = {Kind::ready, ""};
    g.call = call;
    g.made = madeDeck(call);
    g.inTour = true;
    in.guide = g;
    in.item = "Plan";
    in.madeDeck = deckOf(slides, hidden);
    return in;
}

// Each case states the inputs and the whole visible result, so a change of wording or of
// precedence shows up as one named row of the table.
TEST(NextCallGuideCardState, EachPhaseGivesItsHeaderRowsAndFooter) {
    struct Case {
        const char* name;
        Card::Inputs in;
        bool visible;
        QString title;
        Card::Row making;
        std::optional<Card::Row> look;
        bool footer;
        bool dateForm;
        QString footerLine;
    };
    const QString noDate = "No date yet? dorediz offers it when your call starts.";
    const Card::Row privatePreview{Mark::tick, "Private preview", "Ask for changes in the conversation below."};
    Card::Inputs closed = working("Reading your slides");
    // The phase stays working; the closed flag alone hides the card.
    closed.guide->closed = true;
    Card::Inputs asked = working("");
    asked.guide->phase = {Kind::asked, ""};
    Card::Inputs failed = working("");
    failed.guide->phase = {Kind::failed, ""};
    Card::Inputs deleted = ready();
    // The guide still holds its record here, but neither the item's name nor its deck can be found
    // any more. The preview row goes with them, while the footer and the date form stay.
    deleted.item.reset();
    deleted.madeDeck.reset();
    // With a single slide the row says "Your material is ready" and gives no count.
    Card::Inputs oneSlide = ready(std::nullopt, 1, 0);
    Card::Inputs inCall = ready();
    // Three reasons against a preview are set together. The expected row names the call's camera
    // use, so that reason comes before a preview switched off and before hidden cues. The footer
    // line changes too, and points to Home.
    inCall.callUsesCamera = true;
    inCall.pause = Reason::userOff;
    inCall.overlayEnabled = false;
    Card::Inputs off = ready();
    off.pause = Reason::userOff;
    Card::Inputs noCamera = ready();
    noCamera.pause = Reason::noCamera;
    Card::Inputs hidden = ready();
    // Being away from the studio gives no row of its own here; the row is about the hidden cues.
    hidden.pause = Reason::offStudio;
    hidden.overlayEnabled = false;
    Card::Inputs reminding = ready(callAt(now + 3h));
    Card::Inputs quiet = ready(callAt(now + 3h));
    // The same call as above with reminders off, so the two cases differ in the footer line alone:
    // the promise of a reminder a minute before is dropped, the offer at the start stays.
    quiet.remindersOn = false;

    const Case cases[] = {
        {"no guide", Card::Inputs{}, false, "", {}, std::nullopt, false, false, ""},
        {"a closed guide", closed, false, "", {}, std::nullopt, false, false, ""},
        {"making", working("Reading your slides"), true, "Your next call",
         {Mark::dot, "dorediz is making it", "Reading your slides"}, std::nullopt, false, false, ""},
        {"making a deck", working("Reading your slides", false, true), true, "Your next call",
         {Mark::dot, "dorediz is making it", "Reading your slides. A deck takes a few minutes."}, std::nullopt,
         false, false, ""},
        {"changing", working("Working on it", true), true, "Your next call",
         {Mark::dot, "dorediz is changing it", "Working on it"}, std::nullopt, false, false, ""},
        {"asked", asked, true, "Your next call",
         {Mark::bubble, "Check the conversation", "Reply below to keep going."}, std::nullopt, false, false, ""},
        {"failed", failed, true, "Your next call",
         {Mark::bubble, QString::fromUtf8("That didn\u2019t go through"), "Send it again below."}, std::nullopt,
         false, false, ""},
        {"ready, a deck of three", ready(), true, QString::fromUtf8("You\u2019re ready for your next call"),
         {Mark::tick, "Your 3 slides are ready", "Saved on Home."}, privatePreview, true, true, noDate},
        {"ready, one slide", oneSlide, true, QString::fromUtf8("You\u2019re ready for your next call"),
         {Mark::tick, "Your material is ready", "Saved on Home."}, privatePreview, true, true, noDate},
        {"ready, deleted", deleted, true, "Your next call", {Mark::bubble, "This item was deleted", ""},
         std::nullopt, true, true, noDate},
        {"ready, a call uses the camera", inCall, true, QString::fromUtf8("You\u2019re ready for your next call"),
         {Mark::tick, "Your 3 slides are ready", "Saved on Home."},
         Card::Row{Mark::bubble, "A call is using your camera", "Leave the call to preview here."}, true, true,
         QString::fromUtf8("Open it from Home when you\u2019re ready.")},
        {"ready, preview off", off, true, QString::fromUtf8("You\u2019re ready for your next call"),
         {Mark::tick, "Your 3 slides are ready", "Saved on Home."},
         Card::Row{Mark::bubble, "Camera preview is off", "Turn on Preview to see yourself with your material."},
         true, true, noDate},
        {"ready, no camera", noCamera, true, QString::fromUtf8("You\u2019re ready for your next call"),
         {Mark::tick, "Your 3 slides are ready", "Saved on Home."},
         Card::Row{Mark::bubble, "No camera connected", "Connect a camera to see yourself with your material."},
         true, true, noDate},
        {"ready, cues hidden", hidden, true, QString::fromUtf8("You\u2019re ready for your next call"),
         {Mark::tick, "Your 3 slides are ready", "Saved on Home."},
         Card::Row{Mark::bubble, "Cues are hidden", "Turn on Show cues to preview your material."}, true, true,
         noDate},
        {"ready for a call, reminders on", reminding, true,
         QString::fromUtf8("You\u2019re ready for your call"),  // `when` is empty here: see the ready line
         {Mark::tick, "Your 3 slides are ready", "Saved for this call on Home."}, privatePreview, true, false,
         "dorediz reminds you a minute before, and offers it when the call starts."},
        {"ready for a call, reminders off", quiet, true, QString(),
         {Mark::tick, "Your 3 slides are ready", "Saved for this call on Home."}, privatePreview, true, false,
         "dorediz offers it when your call starts."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Card::State s = Card::stateFor(c.in);
        EXPECT_EQ(s.visible, c.visible);
        // A hidden card has nothing more to compare, and the "no guide" case must stop here
        // because the lines below read through c.in.guide.
        if (!c.visible) {
            continue;
        }
        // Titles are compared here for guides without a call. Those for a call depend on `when`
        // and have their own test below.
        if (!c.title.isEmpty() && c.in.guide->call == std::nullopt) {
            EXPECT_EQ(s.title, c.title);
        }
        EXPECT_EQ(s.making, c.making);
        EXPECT_EQ(s.look, c.look);
        EXPECT_EQ(s.footer, c.footer);
        EXPECT_EQ(s.dateForm, c.dateForm);
        EXPECT_EQ(s.footerLine, c.footerLine);
        // The dot is thinking during work and listening in every other visible phase.
        EXPECT_EQ(s.dot, c.in.guide->phase.kind == Kind::working ? Mode::thinking : Mode::listening);
        // The help differs because closing does: work goes on behind a closed card, while in the
        // other phases the result already stays on Home.
        EXPECT_EQ(s.closeHelp, c.in.guide->phase.kind == Kind::working
                                   ? QString::fromUtf8("dorediz keeps going. It\u2019ll be on Home when it\u2019s ready")
                                   : QString("Close. It stays on Home"));
    }
}

TEST(NextCallGuideCardState, TheHeaderSaysWhenTheCallIsAndTheTourStepIsDoneOnlyWithMaterial) {
    Card::Inputs in = ready(callAt(now + 3h));
    in.when = "Today at 15:00";
    Card::State s = Card::stateFor(in);
    EXPECT_TRUE(s.readyTitle);
    // "Today" loses its capital in the middle of the sentence. A weekday keeps it, as the Friday
    // case below shows.
    EXPECT_EQ(s.title, QString::fromUtf8("You\u2019re ready for today at 15:00"));
    EXPECT_EQ(s.subtitle, "Board review");
    EXPECT_TRUE(s.inTour);
    EXPECT_TRUE(s.stepDone);

    in.when = "Friday at 15:00";
    EXPECT_EQ(Card::stateFor(in).title, QString::fromUtf8("You\u2019re ready for Friday at 15:00"));

    // An hour after the start.
    Card::Inputs started = ready(callAt(now - 1h));
    // `when` is empty here, so the title falls back to the plain "your call" and names no time.
    EXPECT_EQ(Card::stateFor(started).title, QString::fromUtf8("You\u2019re ready for your call"));

    // Deleted material: the call's title and when, no checkmark.
    Card::Inputs gone = ready(callAt(now + 3h));
    // Clearing the name is enough for the deleted wording; madeDeck is still set here. The guide's
    // phase is still ready, yet neither the ready title nor the finished step is given.
    gone.item.reset();
    gone.when = "Today at 15:00";
    s = Card::stateFor(gone);
    EXPECT_FALSE(s.readyTitle);
    EXPECT_EQ(s.title, "Board review");
    EXPECT_EQ(s.subtitle, "Today at 15:00");
    EXPECT_FALSE(s.stepDone);

    EXPECT_EQ(Card::stepText(), QString::fromUtf8("DOREDIZ \u00b7 STEP 5 OF 5"));
    // The spoken form differs by the word "done", so the state of the step does not rest on its
    // look alone.
    EXPECT_EQ(Card::stepName(false), "Step 5 of 5");
    EXPECT_EQ(Card::stepName(true), "Step 5 of 5, done");
}

TEST(NextCallGuideCardState, SlideControlsCountTheVisibleSlidesAndOnlyShowForAPreviewedDeckOfSeveral) {
    struct Case {
        const char* name;
        int slides;
        int hidden;
        std::optional<std::int64_t> current;
        std::optional<Card::Slides> controls;
        QString counter;
    };
    // The expected controls hold the position among the visible slides, their number, and whether
    // there is one before and one after. With 3 slides and the first hidden, the visible ones are
    // 1 and 2, so current 2 gives position 1 of 2 and the counter, which counts from one, reads "2
    // of 2". A current slide that is hidden, or none at all, counts as the first visible one.
    const Case cases[] = {
        {"no slide shown yet", 3, 1, std::nullopt, Card::Slides{0, 2, false, true}, "1 of 2"},
        {"the first visible", 3, 1, 1, Card::Slides{0, 2, false, true}, "1 of 2"},
        {"the last visible", 3, 1, 2, Card::Slides{1, 2, true, false}, "2 of 2"},
        {"a hidden one current", 3, 1, 0, Card::Slides{0, 2, false, true}, "1 of 2"},
        {"a middle one", 4, 0, 2, Card::Slides{2, 4, true, true}, "3 of 4"},
        {"one slide", 1, 0, 0, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Card::Inputs in = ready(std::nullopt, c.slides, c.hidden);
        // `current` is an index into the full deck, hidden slides included, unlike the position in
        // the controls.
        in.current = c.current;
        const Card::State s = Card::stateFor(in);
        EXPECT_EQ(s.slides, c.controls);
        // Without controls there is no counter to read, so the one-slide case ends at the
        // comparison above.
        if (s.slides) {
            EXPECT_EQ(s.slides->counter(), c.counter);
        }
    }
    // Not while the preview cannot show it.
    Card::Inputs off = ready();
    // The deck and its two visible slides are unchanged; hiding the cues is what takes the
    // controls away.
    off.overlayEnabled = false;
    EXPECT_EQ(Card::stateFor(off).slides, std::nullopt);
}

TEST(NextCallGuideCardState, AnArrowStepsTheOpenDeckFromTheCurrentSlideOrStartsAtItsFirstVisible) {
    // Four slides with index 0 hidden, so the arrows can reach 1, 2 and 3.
    const agent::Deck open = deckOf(4, 1);
    const struct {
        const char* name;
        std::optional<agent::Deck> open;
        std::optional<std::int64_t> current;
        bool forward;
        std::optional<std::int64_t> target;
    } cases[] = {
        {"no open deck", std::nullopt, 2, true, std::nullopt},
        {"nothing shown yet", open, std::nullopt, true, 1},
        {"nothing shown yet, back", open, std::nullopt, false, 1},
        {"next", open, 1, true, 2},
        {"previous", open, 3, false, 2},
        {"past the last", open, 3, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Card::arrowTarget(c.open, c.current, c.forward), c.target);
    }
}

// --- The real card.

class GuideCardTest : public testing::NextCallTest {
  protected:
    // The card is built over the models, so the base fixture and makeNext have to come first. The
    // height of 10 is a mere start, as picture fits the card to its content at the same width.
    void SetUp() override {
        NextCallTest::SetUp();
        makeNext();
        card = std::make_unique<Card>(*next, *agentSession, *model, next->callReminder());
        card->resize(420, 10);
    }
    // The card refers to the models, so it goes before the base fixture takes them down.
    void TearDown() override {
        card.reset();
        NextCallTest::TearDown();
    }
    void picture(const char* name) {
        views::Screenshot::fit(*card, 420);
        const QImage image = views::Screenshot::render(*card, 2, views::Theme::bar());
        // An empty path means the picture was not written, which fails the test.
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
    }
    // Puts a whole new guide in place, so nothing is carried over from the one before: closed is
    // back at its default, and the guide itself has no call even if the record does. The tests
    // read the card straight after this without running the event loop.
    void setGuide(Kind kind, std::string text, std::optional<PreparedCall> made, bool inTour = false) {
        Guide g;
        g.phase = {kind, std::move(text)};
        g.made = std::move(made);
        g.inTour = inTour;
        next->guide.set(g);
    }

    std::unique_ptr<Card> card;
};

TEST_F(GuideCardTest, TheCardFollowsTheGuideAndTakesNoSpaceWithoutOne) {
    EXPECT_FALSE(card->isVisibleTo(nullptr) && card->state().visible);
    EXPECT_FALSE(card->state().visible);
    // From here on each phase is set on the real model and read back from the card, which shows
    // that the card listens to the guide and is not just built from it once.
    setGuide(Kind::working, "Reading your slides", std::nullopt, true);
    EXPECT_TRUE(card->state().visible);
    EXPECT_TRUE(card->texts().contains("dorediz is making it"));
    EXPECT_TRUE(card->texts().contains("Reading your slides"));
    EXPECT_EQ(card->closeButton()->accessibleName(), "Close");
    picture("next-call-card-working");
    setGuide(Kind::asked, "", std::nullopt, true);
    EXPECT_TRUE(card->texts().contains("Check the conversation"));
    picture("next-call-card-asked");

    // Closing a working guide keeps it, closed; the card goes.
    setGuide(Kind::working, "Reading your slides", std::nullopt);
    // The guide is still working, so the click marks it closed and keeps it. Dropping it would
    // lose track of work that goes on.
    card->closeButton()->click();
    ASSERT_TRUE(next->guide());
    EXPECT_TRUE(next->guide()->closed);
    EXPECT_FALSE(card->state().visible);
    EXPECT_TRUE(card->isHidden());
    // Any other phase is cleared.
    setGuide(Kind::failed, "", std::nullopt);
    // After a failure there is nothing left to wait for, so the same button removes the guide
    // itself.
    card->closeButton()->click();
    EXPECT_FALSE(next->guide());
}

TEST_F(GuideCardTest, TheArrowsStepTheOpenDeckAndTheLastOnesNextArrowIsFaint) {
    // The same shape as in the table tests: three slides with the first hidden, so the row says 3
    // and the counter says "1 of 2".
    writeDeck("d1", "Plan", 3, 1);
    setGuide(Kind::ready, "", record(PreparedCall::Kind::deck, "d1", std::nullopt, clock.now()), true);
    ASSERT_TRUE(card->state().slides);
    EXPECT_TRUE(card->texts().contains("Your 3 slides are ready"));
    EXPECT_TRUE(card->texts().contains("1 of 2"));
    ASSERT_NE(card->previousArrow(), nullptr);
    // Nothing is shown yet, which counts as standing on the first visible slide, so there is no
    // way back.
    EXPECT_FALSE(card->previousArrow()->isEnabled());
    EXPECT_EQ(card->nextArrow()->toolTip(), "Next slide");

    // No deck open: the arrows do nothing.
    card->nextArrow()->click();
    // The controls come from the prepared deck, but the arrows act on the deck the session has
    // open, so this click publishes no slide.
    EXPECT_FALSE(agentSession->published.slide());

    agentSession->toggleDeck("d1");
    // The first click on an open deck puts up its first visible slide and does not step past it,
    // so it takes a second click to reach index 2.
    card->nextArrow()->click();
    ASSERT_TRUE(agentSession->published.slide());
    EXPECT_EQ(agentSession->published.slide()->index, 1);  // the first visible slide
    card->nextArrow()->click();
    EXPECT_EQ(agentSession->published.slide()->index, 2);
    EXPECT_TRUE(card->texts().contains("2 of 2"));
    // The colour belongs to CallSymbolButton, so the general button has to be cast down before it
    // can be read.
    auto* arrow = dynamic_cast<CallSymbolButton*>(card->nextArrow());
    ASSERT_NE(arrow, nullptr);
    EXPECT_FALSE(arrow->isEnabled());
    // At the last slide the next arrow is disabled and drawn faint. With increased contrast it
    // takes the full ink colour, though it still leads nowhere.
    EXPECT_EQ(arrow->colour(), views::Theme::shade(views::Theme::Shade::dimGrey, false));
    views::Accessibility::shared().setIncreaseContrast(true);
    // The button is asked for afresh, so the check does not rest on the earlier pointer outliving
    // a redraw of the card.
    EXPECT_EQ(dynamic_cast<CallSymbolButton*>(card->nextArrow())->colour(), views::Theme::ink());
    // The setting is shared by the whole process. Left on, it would change the colours in the
    // picture below and in later tests.
    views::Accessibility::shared().setIncreaseContrast(false);
    picture("next-call-card-ready-deck");
}

TEST_F(GuideCardTest, TheDateFormGivesWayToDoneOnceSavedAndDoneEndsTheGuideOnHome) {
    writeCue("c1", "Numbers");
    // Starting on the studio page gives the last check its meaning: Done has to change the page to
    // reach Home.
    model->show(model::AppPage::studio);
    setGuide(Kind::ready, "", record(PreparedCall::Kind::cue, "c1", std::nullopt, clock.now()));
    // The same record stands in the guide and in the model's list, so saving a date works on
    // material the model knows.
    next->prepared.set({*next->guide()->made});
    // The record has no call, and that is what makes the card offer the date form.
    ASSERT_NE(card->whenForm(), nullptr);
    EXPECT_TRUE(card->texts().contains("No date yet? dorediz offers it when your call starts."));
    EXPECT_TRUE(card->texts().contains("Your material is ready"));
    picture("next-call-card-ready-date");
    // The form keeps its state while the card rebuilds for something else.
    card->whenForm()->dayButton(WhenForm::Day::tomorrow)->click();
    // A change that has nothing to do with the form, made to force the card to update. The choice
    // of tomorrow has to survive it, or a user would lose a half-filled form whenever the preview
    // pauses.
    model->previewPauseReason.set(model::PreviewPauseReason::userOff);
    ASSERT_NE(card->whenForm(), nullptr);
    EXPECT_EQ(card->whenForm()->chosenDay(), WhenForm::Day::tomorrow);
    card->whenForm()->saveButton()->click();

    // The order of the conditions matters: each one guards the access in the next. Saving has
    // given the record a call, and that swaps the form for the Done button.
    ASSERT_TRUE(next->guide() && next->guide()->made && next->guide()->made->call);
    EXPECT_EQ(card->whenForm(), nullptr);
    ASSERT_NE(card->doneButton(), nullptr);
    EXPECT_TRUE(card->texts().contains("dorediz reminds you a minute before, and offers it when the call starts."));
    picture("next-call-card-ready-done");
    // Done does two things, both checked below: it clears the guide, which hides the card, and it
    // leads to Home.
    card->doneButton()->click();
    EXPECT_FALSE(next->guide());
    EXPECT_EQ(model->page(), model::AppPage::home);
    EXPECT_FALSE(card->state().visible);
}

}  // namespace
}  // namespace dorediz::calls
