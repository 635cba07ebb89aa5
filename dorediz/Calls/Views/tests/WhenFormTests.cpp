// The date form as a real widget offscreen on the manual clock and a UTC calendar: its days,
// its suggested starts, the link check and the save; pictures in test-artifacts/next-call-when-*.png.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Calls/Views/WhenForm.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/Clock.h"

namespace dorediz::calls {
namespace {

using namespace std::chrono;
using Day = WhenForm::Day;
using Date = WhenForm::Date;

// ICU owns the zone that getGMT() returns and the calendar adopts the zone it is given, so the
// zone is cloned first. Each form takes a calendar of its own.
std::unique_ptr<icu::Calendar> utc() {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return calendar;
}

// Times here are UTC moments in December 2026, so at(28, 14, 20) is 14:20 on the 28th. They match
// the form's days only because the form is given a UTC calendar.
Date at(int day, int hour, int minute) {
    return Date(sys_days{2026y / December / day} + hours(hour) + minutes(minute));
}

// What one call of the form's save callback passed. A link of nullopt means none was given, which
// is not the same as an empty string.
struct Saved {
    Date start;
    std::optional<std::string> link;
};

class WhenFormTest : public ::testing::Test {
  protected:
    // Both callbacks capture the fixture, so a form must not outlive its test; the tests keep it
    // in a local variable. The form reads the fixture's clock, so a test can move time after the
    // form is made.
    std::unique_ptr<WhenForm> make(bool reminds) {
        return std::make_unique<WhenForm>(
            reminds, clock, [this](Date start, const std::optional<std::string>& link) { saves.push_back({start, link}); },
            [this] { ++laters; }, utc());
    }
    // Only a failed save fails the test. The picture is not compared with an earlier one, so a
    // changed look has to be seen by eye.
    void picture(WhenForm& form, const char* name) {
        views::Screenshot::fit(form, 420);
        const QImage image = views::Screenshot::render(form, 2, views::Theme::raised());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
    }

    platform::ManualClock clock{at(28, 14, 20)};
    std::vector<Saved> saves;
    int laters = 0;
};

// The raw values -1 and 3 sit just outside the valid range 0 to 2, so both edges are checked.
TEST(WhenFormDay, ADayComesFromItsRawValueAndNoneOutsideTheThree) {
    const struct {
        int raw;
        std::optional<Day> day;
        const char* text;
    } cases[] = {{-1, std::nullopt, ""}, {0, Day::today, "Today"}, {1, Day::tomorrow, "Tomorrow"},
                 {2, Day::later, "Another day"}, {3, std::nullopt, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(WhenForm::day(c.raw), c.day);
        if (c.day) {
            EXPECT_EQ(WhenForm::text(*c.day), c.text);
            // The way back from day to number is fixed too: renumbering the enum fails here even
            // if day() is changed along with it.
            EXPECT_EQ(static_cast<int>(*c.day), c.raw);
        }
    }
}

TEST(WhenFormLink, OnlyAnEmptyTextOrOneHoldingAMeetingLinkCanBeSavedAndTheLinkIsAlwaysHttps) {
    const struct {
        const char* name;
        const char* text;
        bool canSave;
        std::optional<std::string> link;
    } cases[] = {
        {"empty", "", true, std::nullopt},
        {"spaces and line ends", "   \n\t ", true, std::nullopt},
        {"a plain link", "https://zoom.us/j/123", true, "https://zoom.us/j/123"},
        {"an invitation with a Teams link", "Join here: http://teams.microsoft.com/meet/123?p=x see you",
         true, "https://teams.microsoft.com/meet/123?p=x"},
        {"the first of two links", "meet.google.com/abc-defg-hij or https://zoom.us/j/9", true,
         "https://meet.google.com/abc-defg-hij"},
        {"words without a link", "see you there", false, std::nullopt},
        {"another site", "https://example.com/j/1", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two answers have to be read together. savedLink() gives nullopt both for a blank
        // text and for words without a link, and only canSave() tells them apart.
        EXPECT_EQ(WhenForm::canSave(QString::fromUtf8(c.text)), c.canSave);
        EXPECT_EQ(WhenForm::savedLink(QString::fromUtf8(c.text)), c.link);
    }
    // A huge paste: the link at its very end is still found, and without one nothing is.
    QString paste;
    // Each piece is 20 characters, so the paste reaches a million. Every piece holds the beginning
    // of a link without a meeting number and a bare scheme, near matches that the search has to
    // reject before it gets to the end.
    for (int i = 0; i < 50000; ++i) {
        paste += QStringLiteral("zoom.us/j/ https:// ");
    }
    EXPECT_FALSE(WhenForm::canSave(paste));
    EXPECT_EQ(WhenForm::savedLink(paste + QStringLiteral("zoom.us/j/42")), "https://zoom.us/j/42");
}

// At 14:20 today suggests the next full hour, 15:00. At 23:30 the next full hour would fall on the
// 29th, so the start expected is 23:30 itself. The other two days start at 10:00, one and two days
// on: from the 28th, the 29th and the 30th.
TEST_F(WhenFormTest, EachDayPutsItsSuggestedStartBackAlsoWhenChosenAgain) {
    const struct {
        const char* name;
        Date now;
        Day day;
        Date start;
    } cases[] = {
        {"today in the afternoon", at(28, 14, 20), Day::today, at(28, 15, 0)},
        {"today late at night", at(28, 23, 30), Day::today, at(28, 23, 30)},
        {"tomorrow", at(28, 14, 20), Day::tomorrow, at(29, 10, 0)},
        {"another day", at(28, 23, 30), Day::later, at(30, 10, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is set before the form is made, so each case begins with a new form at its own
        // time and with no day chosen.
        clock.setNow(c.now);
        auto form = make(false);
        EXPECT_FALSE(form->chosenDay());
        form->dayButton(c.day)->click();
        EXPECT_EQ(form->chosenDay(), c.day);
        EXPECT_EQ(form->start(), c.start);
        // A time of the user's own, then the same day again: the suggestion comes back.
        form->setStart(c.start + minutes(20));
        // Twenty minutes more stays on the same day even in the late case, 23:30 to 23:50, and is
        // not before now, so the picker takes it unchanged.
        EXPECT_EQ(form->start(), c.start + minutes(20));
        form->dayButton(c.day)->click();
        EXPECT_EQ(form->start(), c.start);
    }
}

TEST_F(WhenFormTest, BeforeADayOnlyNotSureYetIsOfferedAndNothingSaves) {
    auto form = make(true);
    // isVisible() is false for every child of a window that is not shown. Without show() the
    // checks for hidden parts would pass whatever the form did.
    form->show();
    EXPECT_FALSE(form->picker()->isVisible());
    EXPECT_FALSE(form->linkField()->isVisible());
    EXPECT_FALSE(form->saveButton()->isVisible());
    EXPECT_TRUE(form->laterButton()->isVisible());
    EXPECT_EQ(form->laterButton()->toolTip(), "It stays on Home");
    // The button is hidden, so save() is called directly to prove that the form itself refuses to
    // save without a day.
    form->save();
    EXPECT_TRUE(saves.empty());
    picture(*form, "next-call-when-no-day");
    form->laterButton()->click();
    EXPECT_EQ(laters, 1);
}

TEST_F(WhenFormTest, WithRemindersTheLinkFieldSavesOnReturnOnlyWhenItHoldsAMeetingLink) {
    auto form = make(true);
    form->show();
    EXPECT_EQ(form->subtitle()->text(), "dorediz reminds you a minute before.");
    form->dayButton(Day::today)->click();
    EXPECT_TRUE(form->linkField()->isVisible());
    EXPECT_EQ(form->linkField()->placeholderText(), "Meeting link, to join from the reminder");
    EXPECT_EQ(form->linkField()->accessibleName(), "Meeting link, optional");
    EXPECT_EQ(form->saveButton()->text(), "Remind me");
    // The chosen day alone is selected to accessibility.
    for (Day d : WhenForm::days) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(form->dayButton(d));
        ASSERT_NE(face, nullptr);
        // Qt keeps `selected` as a one-bit field; it is made a bool to compare with the bool
        // beside it.
        EXPECT_EQ(bool(face->state().selected), d == Day::today);
    }

    QTest::keyClicks(form->linkField(), "see you there");
    EXPECT_TRUE(form->hint()->isVisible());
    EXPECT_FALSE(form->saveButton()->isEnabled());
    // Return reaches the field and not the button, so a disabled button alone does not prevent
    // this save.
    QTest::keyClick(form->linkField(), Qt::Key_Return);
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(form->link(), "see you there");  // the text stays as typed
    picture(*form, "next-call-when-bad-link");

    // setText() emits textChanged but not textEdited, so the hint and the button have to follow
    // the first of them. The link saved is taken out of the words around it and turned from http
    // to https.
    form->linkField()->setText("  Join: http://teams.microsoft.com/meet/123?p=x  ");
    EXPECT_FALSE(form->hint()->isVisible());
    EXPECT_TRUE(form->saveButton()->isEnabled());
    QTest::keyClick(form->linkField(), Qt::Key_Return);
    // An ASSERT, because the next lines index the vector and would read past its end if nothing
    // had been saved.
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].start, at(28, 15, 0));
    EXPECT_EQ(saves[0].link, "https://teams.microsoft.com/meet/123?p=x");
    // The form does not clear itself.
    EXPECT_EQ(form->chosenDay(), Day::today);
    EXPECT_FALSE(form->link().isEmpty());

    // Blank text is no link, and no mistake either: the same form saves a second time, now with
    // nullopt.
    form->linkField()->setText(" \n ");
    form->saveButton()->click();
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[1].link, std::nullopt);
}

TEST_F(WhenFormTest, WithoutRemindersThereIsNoLinkFieldAndTheSavePassesNoLink) {
    auto form = make(false);
    form->show();
    EXPECT_EQ(form->subtitle()->text(), "Home lists it with this ready.");
    form->dayButton(Day::later)->click();
    EXPECT_TRUE(form->picker()->isVisible());
    // Another day has to show its date and not just a time. Either letter will do, which leaves
    // the order and style of the format open.
    EXPECT_TRUE(form->picker()->displayFormat().contains('d') || form->picker()->displayFormat().contains('M'));
    EXPECT_FALSE(form->linkField()->isVisible());
    EXPECT_EQ(form->saveButton()->text(), "Save");
    picture(*form, "next-call-when-day");
    form->saveButton()->click();
    ASSERT_EQ(saves.size(), 1u);
    // The suggestion for another day goes through untouched: the 28th plus two days, at 10:00.
    EXPECT_EQ(saves[0].start, at(30, 10, 0));
    EXPECT_EQ(saves[0].link, std::nullopt);
}

TEST_F(WhenFormTest, ThePickerRefusesATimeBeforeTheFormWasLastDrawn) {
    auto form = make(false);
    form->show();
    form->dayButton(Day::today)->click();
    clock.advance(hours(2));  // 16:20 now
    // grab() paints the form at once, and the limit on the picker follows the last painting.
    // Without it the form would still go by 14:20 and accept 15:00.
    form->grab();              // drawn again
    form->setStart(at(28, 15, 0));
    EXPECT_EQ(form->start(), at(28, 16, 20));
}

}  // namespace
}  // namespace dorediz::calls
