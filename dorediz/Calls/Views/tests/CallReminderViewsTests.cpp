// The reminder's card, rows and settings section as real widgets offscreen over a real
// reminder on the manual clock; pictures go to test-artifacts/reminder-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dorediz/Calls/Views/CallReminderCard.h"
#include "dorediz/Calls/Views/CallReminderSettings.h"
#include "dorediz/Calls/tests/CallReminderTesting.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/SettingsSwitch.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls::testing {
namespace {

using platform::testing::settle;

TEST(CallReminderRowWords, TheDetailSaysWhenAndWhatIsReadyAndJoinNeedsALink) {
    struct Case {
        const char* name;
        Date start;
        std::optional<std::string> ready;
        std::optional<std::string> link;
        const char* detail;
        const char* help;
        bool join;
    };
    const Case cases[] = {
        {"a second before the start", at(10, 0, 1), std::nullopt, std::nullopt, "In a minute", "Open dorediz", false},
        {"at the start", at(10, 0), std::nullopt, "https://zoom.us/j/1", "Now", "Open dorediz", true},
        {"after the start, ready", at(9, 58), "Agenda", "https://meet.google.com/a", "Now · Agenda is ready",
         "Look at it in dorediz", true},
        {"before, ready", at(10, 1), "Q3 deck", std::nullopt, "In a minute · Q3 deck is ready",
         "Look at it in dorediz", false},
        {"a link Join may not open", at(10, 1), std::nullopt, "file:///etc/passwd", "In a minute", "Open dorediz",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpcomingCall call = callAt("a", c.start, c.link);
        const CallReminderRowState state = CallReminderRowState::of(call, c.ready, at(10, 0));
        EXPECT_EQ(state.detail, QString::fromUtf8(c.detail));
        EXPECT_EQ(state.openHelp, c.help);
        EXPECT_EQ(state.join, c.join);
        EXPECT_EQ(state.title, "Call a");
        EXPECT_EQ(state.closeName, "Close the reminder for Call a");
    }
}

TEST(CallReminderCardState, OneRowPerDueCallWithADividerBeforeEveryRowButTheFirst) {
    for (int count : {0, 1, 2, 3}) {
        SCOPED_TRACE(count);
        std::vector<UpcomingCall> due;
        for (int i = 0; i < count; ++i) {
            due.push_back(callAt(std::to_string(i), at(10, i)));
        }
        const CallReminderCardState state = CallReminderCardState::of(due, {std::nullopt, "Agenda"}, at(10, 0, 30));
        ASSERT_EQ(int(state.rows.size()), count);
        EXPECT_EQ(state.dividers(), std::max(0, count - 1));
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(state.rows[i].key, agent::CallReminders::key(due[i]));
        }
        if (count > 1) {
            EXPECT_EQ(state.rows[1].detail, QString::fromUtf8("In a minute · Agenda is ready"));
        }
    }
}

class ReminderViewTest : public ReminderTest {
  protected:
    void TearDown() override {
        views::Accessibility::shared().setIncreaseContrast(false);
        settle();
    }
    // What the card's rows say, top to bottom.
    static std::vector<QString> details(const CallReminderCard& card) {
        std::vector<QString> out;
        for (CallReminderRow* row : card.rows()) {
            out.push_back(row->openButton()->detail());
        }
        return out;
    }
};

TEST_F(ReminderViewTest, TheRowSaysInAMinuteUntilTheStartAndNowFromTheMinuteOfTheStart) {
    calls = {callAt("a", at(10, 0))};
    clock.setNow(at(9, 59));
    CallReminder& r = make();
    r.check();
    CallReminderCard card(r);
    EXPECT_EQ(details(card), std::vector<QString>{"In a minute"});
    advanceTo(at(9, 59, 59));
    EXPECT_EQ(details(card), std::vector<QString>{"In a minute"});
    advanceTo(at(10, 0));
    EXPECT_EQ(details(card), std::vector<QString>{"Now"}) << "redrawn at the start of the minute";
    advanceTo(at(10, 2, 59));
    EXPECT_EQ(details(card), std::vector<QString>{"Now"});
}

TEST_F(ReminderViewTest, TwoDueCallsMakeTwoRowsAndOneDividerAndClosingOneKeepsTheOther) {
    calls = {callAt("a", at(10, 0)), callAt("b", at(10, 1), "https://zoom.us/j/2")};
    clock.setNow(at(10, 0, 20));
    CallReminder& r = make();
    r.check();
    CallReminderCard card(r);
    card.adjustSize();
    ASSERT_EQ(card.rows().size(), 2u);
    EXPECT_EQ(card.dividers().size(), 1u);
    EXPECT_EQ(card.width(), CallReminderCard::cardWidth);
    const int twoRows = card.sizeHint().height();

    QPushButton* close = card.rows()[0]->closeButton();
    EXPECT_EQ(close->accessibleName(), "Close the reminder for Call a");
    EXPECT_EQ(close->size(), QSize(24, 24));
    close->click();
    settle();
    ASSERT_EQ(card.rows().size(), 1u);
    EXPECT_TRUE(card.dividers().empty());
    EXPECT_EQ(card.rows()[0]->state().title, "Call b");
    EXPECT_LT(card.sizeHint().height(), twoRows) << "the card shrinks, so the panel fits it";
    EXPECT_EQ(dueIDs(), std::vector<std::string>{"b"});
    EXPECT_NE(log.back(), "dismiss");
    EXPECT_EQ(reports.back(), (Report{"closed", false}));
}

TEST_F(ReminderViewTest, JoinOpensTheCallsLinkAndClosesItsRowAndACallWithoutALinkHasNoJoin) {
    calls = {callAt("a", at(10, 0), "https://meet.google.com/abc-defg-hij"), callAt("b", at(10, 0))};
    clock.setNow(at(10, 0));
    readyFor = "a";
    CallReminder& r = make();
    r.check();
    CallReminderCard card(r);
    ASSERT_EQ(card.rows().size(), 2u);
    views::BrandButton* join = card.rows()[0]->joinButton();
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->text(), "Join");
    EXPECT_EQ(join->toolTip(), "Opens the call");
    EXPECT_EQ(card.rows()[0]->openButton()->toolTip(), "Look at it in dorediz");
    EXPECT_EQ(card.rows()[1]->joinButton(), nullptr);
    EXPECT_EQ(card.rows()[1]->openButton()->toolTip(), "Open dorediz");

    join->click();
    settle();
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://meet.google.com/abc-defg-hij"});
    ASSERT_EQ(card.rows().size(), 1u);
    EXPECT_EQ(card.rows()[0]->state().title, "Call b");
    EXPECT_EQ(log.back(), "joined a");
    EXPECT_EQ(reports.back(), (Report{"joined", true}));

    card.rows()[0]->openButton()->click();
    settle();
    EXPECT_TRUE(card.rows().empty());
    EXPECT_EQ(log.back(), "opened b");
}

TEST_F(ReminderViewTest, PicturesOfTheCardShowItsLinesStrongerWithIncreasedContrast) {
    calls = {callAt("a", at(10, 0), "https://zoom.us/j/1"), callAt("b", at(10, 1))};
    calls[0].title = "Weekly sync with the design team";
    calls[1].title = "Quarterly review";
    readyFor = "b";
    clock.setNow(at(10, 0, 10));
    CallReminder& r = make();
    r.check();

    // The card inside the panel's margin, where its shadow falls.
    auto picture = [&](bool contrast, const QString& name) {
        views::Accessibility::shared().setIncreaseContrast(contrast);
        QWidget holder;
        auto* column = new QVBoxLayout(&holder);
        column->setContentsMargins(24, 24, 24, 24);
        auto* card = new CallReminderCard(r);
        column->addWidget(card);
        holder.adjustSize();
        const QImage image = views::Screenshot::render(holder, 2, views::Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
        // The divider between the rows, halfway across.
        const QWidget* divider = card->dividers().at(0);
        const QPoint at = divider->mapTo(&holder, QPoint(200, 0));
        return views::Screenshot::at(image, at.x() + 0.5, at.y() + 0.5);
    };
    const QColor plain = picture(false, "reminder-card-offscreen");
    const QColor strong = picture(true, "reminder-card-contrast");
    EXPECT_GT(strong.lightness(), plain.lightness() + 40) << plain.name().toStdString() << " "
                                                          << strong.name().toStdString();
}

TEST_F(ReminderViewTest, TheSettingsSwitchShowsAndFlipsTheReminderAndItsStoredChoice) {
    CallReminder& r = make();
    CallReminderSettings view(r);
    EXPECT_EQ(view.section()->title(), "Reminders");
    const auto* row = view.section()->card()->findChild<settings::SettingsRow*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label()->text(), "Remind me before every call");
    ASSERT_NE(row->detail(), nullptr);
    EXPECT_EQ(row->detail()->text(),
              "A card in the corner of your screen a minute before each call on Home, with Join when dorediz has "
              "its link.");
    settings::SettingsSwitch* toggle = view.reminderSwitch();
    EXPECT_EQ(row->trailing(), toggle);
    EXPECT_EQ(toggle->accessibleName(), "Remind me before every call");
    EXPECT_TRUE(toggle->isOn());

    toggle->click();
    EXPECT_FALSE(r.isOn());
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(defaults->getBool(CallReminder::onKey), false);
    EXPECT_EQ(reports, (std::vector<Report>{{"off", std::nullopt}}));

    r.setOn(true);  // from elsewhere: the switch follows
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(defaults->getBool(CallReminder::onKey), true);

    views::Screenshot::fit(view, 640);
    EXPECT_FALSE(views::Screenshot::save(views::Screenshot::render(view, 2, views::Theme::window()),
                                         DOREDIZ_TEST_BINARY_DIR, "reminder-settings")
                     .isEmpty());
}

}  // namespace
}  // namespace dorediz::calls::testing
