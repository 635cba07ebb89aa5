// The small views of the call-preparation screens as real widgets offscreen: the calendar
// offer over a real calendar connection (in-memory keyring, recording browser), the add-call
// form on the manual clock, and the wide row's card; pictures go to test-artifacts/prep-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "dorediz/Calls/CalendarConnect.h"
#include "dorediz/Calls/Views/AddCallForm.h"
#include "dorediz/Calls/Views/CalendarOffer.h"
#include "dorediz/Calls/Views/WideRow.h"
#include "dorediz/Calls/tests/CallReminderTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/SecretStore.h"

namespace dorediz::calls::testing {
namespace {

using Phase = CalendarConnect::Phase;
using Place = CalendarConnect::Place;
using Shows = CalendarOfferState::Shows;
using platform::testing::settle;

// Saves the picture for people to look at and also returns it, so that a test can check single
// pixels of what was drawn.
QImage picture(QWidget& view, int width, const char* name) {
    views::Screenshot::fit(view, width);
    const QImage image = views::Screenshot::render(view, 2, views::Theme::window());
    EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
    return image;
}

TEST(CalendarOfferState, OneOfReadingTheCardOrNothingWithTheTextsOfThePhase) {
    const QString reads = QString::fromUtf8("dorediz only reads your calls. It can\u2019t change anything.");
    struct Case {
        const char* name;
        Phase phase;
        bool haveCalls;
        bool offered;
        bool lost;
        Place place;
        bool closable;
        Shows shows;
        const char* title;
        QString detail;
        const char* button;
    };
    // The order of the rules shows in these rows. Loading without calls gives the reading row,
    // offered or not, while loading with calls already there falls back on the offer. Connected
    // shows nothing even when offered. Connecting sets the title even when the calendar was lost,
    // and a failure replaces the detail and turns the button into "Try again".
    const Case cases[] = {
        {"the first read, not offered", Phase::loading(), false, false, false, Place::home, true, Shows::reading, "",
         "", ""},
        {"the first read, offered", Phase::loading(), false, true, false, Place::step, false, Shows::reading, "", "",
         ""},
        {"a later read, offered", Phase::loading(), true, true, false, Place::home, false, Shows::card,
         "See your calls here", reads, "Connect Google Calendar"},
        {"a later read, not offered", Phase::loading(), true, false, false, Place::home, false, Shows::nothing, "",
         "", ""},
        {"connected", Phase::connected(), true, true, false, Place::home, true, Shows::nothing, "", "", ""},
        {"not offered", Phase::idle(), false, false, false, Place::step, false, Shows::nothing, "", "", ""},
        {"offered", Phase::idle(), false, true, false, Place::step, false, Shows::card, "See your calls here", reads,
         "Connect Google Calendar"},
        {"connecting, even when lost", Phase::connecting(), false, true, true, Place::home, true, Shows::card,
         "Continue in your browser", reads, "Open again"},
        {"lost", Phase::idle(), false, true, true, Place::settings, false, Shows::card,
         "Your calendar isn\u2019t connected any more", reads, "Connect Google Calendar"},
        {"failed", Phase::failed("Your calendar couldn\u2019t be read."), false, true, false, Place::step, false,
         Shows::card, "See your calls here", QString::fromUtf8("Your calendar couldn\u2019t be read."), "Try again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = CalendarOfferState::of(c.phase, c.haveCalls, c.offered, c.lost, c.place, c.closable);
        EXPECT_EQ(state.shows, c.shows);
        // The texts and the button's position matter only for the card, so the rows without one
        // leave them blank and unchecked.
        if (c.shows != Shows::card) {
            continue;
        }
        EXPECT_EQ(state.title, QString::fromUtf8(c.title));
        EXPECT_EQ(state.detail, c.detail);
        EXPECT_EQ(state.connectLabel, QString::fromUtf8(c.button));
        // Derived from the place instead of a column: only the step puts the button under the
        // detail, so home and settings both have it elsewhere.
        EXPECT_EQ(state.connectUnderDetail, c.place == Place::step);
        EXPECT_EQ(state.closable, c.closable);
    }
}

// Puts a calendar connection over the fixture's own clock, defaults and browser opener, so a click
// on connect is recorded and opens nothing.
class CalendarOfferTest : public ReminderTest {
  protected:
    void SetUp() override {
        ReminderTest::SetUp();
        CalendarConnect::Environment environment;
        environment.secrets = &keyring;
        environment.defaults = defaults.get();
        environment.opener = &opener;
        environment.signInOrigin = QUrl("https://backend.example");
        environment.clock = &clock;
        calendar = std::make_unique<CalendarConnect>(std::move(environment));
        // The connection reads its stored grant after it is made. Waiting for that here means each
        // test starts from a settled connection before it sets phases by hand.
        ASSERT_TRUE(platform::testing::spinUntil([&] { return calendar->grantRead(); }));
    }

    // Declared before `calendar`, which holds its address. Members are destroyed in reverse order,
    // so the keyring outlasts the connection.
    platform::InMemorySecretStore keyring;
    std::unique_ptr<CalendarConnect> calendar;
};

TEST_F(CalendarOfferTest, TheOfferFollowsTheConnectionAndItsButtonConnectsFromItsPlace) {
    int closed = 0;
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    // Created without a parent; adding them to the layout hands both to `holder`, which deletes
    // them. Both follow the same connection. Only the second gets a close action, and that decides
    // whether it has a close button.
    auto* step = new CalendarOffer(*calendar, Place::step);
    auto* home = new CalendarOffer(*calendar, Place::home, [&] { ++closed; });
    column->addWidget(step);
    column->addWidget(home);

    // The first read: the reading row alone, in both places.
    calendar->phase.set(Phase::loading());
    EXPECT_EQ(step->state().shows, Shows::reading);
    // The holder is never shown by the test, so isVisible() would say little. isVisibleTo() asks
    // whether the widget would show if the holder did.
    EXPECT_FALSE(step->card()->isVisibleTo(&holder));
    EXPECT_TRUE(step->readingRow()->isVisibleTo(&holder));
    picture(holder, 560, "prep-calendar-reading");

    // The offer has to be set as well as the phase: an idle connection that isn't offered shows
    // nothing.
    calendar->offered.set(true);
    calendar->phase.set(Phase::idle());
    EXPECT_TRUE(step->card()->isVisibleTo(&holder));
    EXPECT_FALSE(step->readingRow()->isVisibleTo(&holder));
    // In the step the button sits under the detail; at home at the right, with the close button.
    EXPECT_EQ(step->closeButton(), nullptr);
    ASSERT_NE(home->closeButton(), nullptr);
    EXPECT_EQ(home->closeButton()->toolTip(),
              QString::fromUtf8("You can connect it later, here or in Settings \u203a Account"));
    EXPECT_EQ(home->closeButton()->accessibleName(), "Close");
    picture(holder, 560, "prep-calendar-offer");
    // Finds the detail label by its current text and compares its bottom with the button's top.
    // The picture taken just before has laid the widgets out, so their geometry is meaningful
    // here. A missing label counts as not below.
    const auto below = [](CalendarOffer* offer) {
        const QRect button = offer->connectButton()->geometry();
        const QLabel* detail = nullptr;
        for (QLabel* label : offer->card()->findChildren<QLabel*>()) {
            if (label->text() == offer->state().detail) {
                detail = label;
            }
        }
        return detail && button.top() >= detail->geometry().bottom();
    };
    EXPECT_TRUE(below(step));
    EXPECT_FALSE(below(home));
    EXPECT_GT(home->connectButton()->geometry().left(), step->connectButton()->geometry().left());

    // The click is made in one place and checked in the other: the phase lives in the shared
    // connection, so the offer at home changes its title and button too.
    step->connectButton()->click();
    ASSERT_EQ(opener.opened.size(), 1u);
    // Only the part up to the state parameter is compared; the value after it is left open.
    EXPECT_NE(opener.opened[0].find("https://backend.example/api/calendarConnect?state="), std::string::npos);
    EXPECT_EQ(calendar->phase().kind, Phase::Kind::connecting);
    EXPECT_EQ(home->state().title, "Continue in your browser");
    EXPECT_EQ(home->connectButton()->text(), "Open again");
    picture(holder, 560, "prep-calendar-connecting");

    // Closing stays possible while the browser step is under way, and it reaches the owner through
    // the action given at construction.
    home->closeButton()->click();
    EXPECT_EQ(closed, 1);

    calendar->phase.set(Phase::connected());
    EXPECT_EQ(step->state().shows, Shows::nothing);
    EXPECT_FALSE(step->card()->isVisibleTo(&holder));
    EXPECT_FALSE(home->readingRow()->isVisibleTo(&holder));
}

TEST_F(CalendarOfferTest, UnderIncreaseContrastTheCardsOutlineIsStronger) {
    calendar->offered.set(true);
    // Sets the contrast before making the offer and makes a new one for each run, so the two
    // pictures differ in nothing but that setting.
    const auto outline = [&](bool contrast, const char* name) {
        views::Accessibility::shared().setIncreaseContrast(contrast);
        CalendarOffer offer(*calendar, Place::home);
        const QImage image = picture(offer, 520, name);
        // Halfway along the card's top edge, on the line.
        const QPoint at = offer.card()->mapTo(&offer, QPoint(offer.card()->width() / 2, 0));
        // Half a point further in is the middle of a line one point wide, which keeps the sample
        // off its blended edges.
        return views::Screenshot::at(image, at.x() + 0.5, at.y() + 0.5);
    };
    const QColor plain = outline(false, "prep-calendar-offer-plain");
    const QColor strong = outline(true, "prep-calendar-offer-contrast");
    // Put back before the check, since the setting is shared by all tests in the process.
    views::Accessibility::shared().setIncreaseContrast(false);
    // A stronger outline is a lighter one here. The margin of 20, on a scale of 0 to 255, keeps a
    // barely visible difference from passing.
    EXPECT_GT(strong.lightness(), plain.lightness() + 20);
}

TEST_F(ReminderTest, TheAddCallFormHandsTheSameNameAndStartOnReturnAndAddAndCancelsOnEscape) {
    struct Result {
        QString title;
        AddCallForm::Date start;
    };
    std::vector<Result> added;
    int cancelled = 0;
    const Date start = at(11, 30);
    AddCallForm form(true, QStringLiteral("Budget review"), start, clock,
                     [&](const QString& title, AddCallForm::Date when) { added.push_back({title, when}); },
                     [&] { ++cancelled; });
    form.show();
    form.activateWindow();
    // Focus goes only to a widget in the active window, and activation can take a few turns of the
    // event loop.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_TRUE(form.focused()) << "the name field takes the keyboard when the form shows";
    picture(form, 420, "prep-add-call-compact");

    // The form doesn't close or clear itself after handing on its values, so Return and then Add
    // must give two equal results.
    QTest::keyClick(form.nameField(), Qt::Key_Return);
    form.addButton()->click();
    ASSERT_EQ(added.size(), 2u);
    for (const Result& r : added) {
        EXPECT_EQ(r.title, "Budget review");
        EXPECT_EQ(r.start, start);
    }

    // An empty name goes on unchecked: the caller decides what it means.
    form.nameField()->clear();
    form.addButton()->click();
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added.back().title, "");

    // Escape in the name field and the cancel button share one action, hence the count of two.
    QTest::keyClick(form.nameField(), Qt::Key_Escape);
    form.cancelButton()->click();
    EXPECT_EQ(cancelled, 2);
}

TEST_F(ReminderTest, TheAddCallFormOffersNoTimeBeforeNow) {
    std::vector<AddCallForm::Date> starts;
    // A start already past when the form is made begins at now.
    AddCallForm form(false, QString(), at(9, 0), clock,
                     [&](const QString&, AddCallForm::Date when) { starts.push_back(when); }, [] {});
    picture(form, 640, "prep-add-call-row");
    EXPECT_EQ(form.start(), clock.now());
    // Compared in milliseconds because a QDateTime holds nothing finer, while the clock's own type
    // may.
    EXPECT_EQ(form.when()->minimumDateTime().toMSecsSinceEpoch(),
              std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count());
    // Asks for an hour before the earliest allowed time. The date-time edit keeps its value within
    // its minimum, so the start stays at now.
    form.when()->setDateTime(form.when()->minimumDateTime().addSecs(-3600));
    EXPECT_EQ(form.start(), clock.now()) << "the picker stops at now";

    // Time passes while the form is open: the start it hands on is still not in the past.
    advanceTo(at(10, 15));
    // The field was filled with the earlier "now" and nobody has touched it since. The start is
    // held against the clock again when it is handed on, so 10:15 comes out and not the older
    // time.
    form.addButton()->click();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], at(10, 15));
}

TEST(WideRowView, HoverChangesTheCardAndTheChevronAndAClickRunsTheAction) {
    int runs = 0;
    WideRow row("doc.richtext", QStringLiteral("A PowerPoint or PDF"), QStringLiteral("dorediz reads it"),
                [&] { ++runs; });
    // The tooltip joins the title and the detail with a line break, so both can be read in full.
    EXPECT_EQ(row.toolTip(), "A PowerPoint or PDF\ndorediz reads it");
    EXPECT_EQ(row.chevronColour(), views::Theme::shade(views::Theme::Shade::dimGrey));
    const QImage rest = picture(row, 480, "prep-wide-row");

    // Offscreen there is no real pointer to move, so the enter event is sent straight to the row.
    // The three points are the local, scene and global positions.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.hovering());
    EXPECT_EQ(row.chevronColour(), views::Theme::brand());
    const QImage hovered = picture(row, 480, "prep-wide-row-hovered");
    // Inside the card, clear of the text: the fill; on the left edge: the outline.
    const qreal middle = row.height() / 2.0;
    // The same spot is read from both pictures, so the change of fill can only come from hovering.
    EXPECT_EQ(views::Screenshot::at(rest, row.width() - 60, middle).rgb(), views::Theme::bar().rgb());
    EXPECT_EQ(views::Screenshot::at(hovered, row.width() - 60, middle).rgb(), views::Theme::raised().rgb());
    // The outline is compared by its blue channel alone: it must rise when the pointer is over the
    // card.
    EXPECT_GT(views::Screenshot::at(hovered, 0.5, middle).blue(), views::Screenshot::at(rest, 0.5, middle).blue());

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.hovering());

    // Anywhere on the card is the button, the text included.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(70, static_cast<int>(middle)));
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 8, 8));
    // One click landed on the text and one near the top right corner, so a count of two means
    // neither was swallowed by a child widget or counted twice.
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace dorediz::calls::testing
