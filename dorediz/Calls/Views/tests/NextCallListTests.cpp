// The next-calls list: the rows, the top guide line, the empty line and the show-more part as
// tables of plain inputs, and the real list over a real next-call model offscreen, driven with
// QTest; pictures in test-artifacts/next-call-list-*.png.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "dorediz/Calls/Views/AddCallForm.h"
#include "dorediz/Calls/Views/CalendarOffer.h"
#include "dorediz/Calls/Views/NextCallList.h"
#include "dorediz/Calls/tests/NextCallTesting.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/TabularLabel.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {
namespace {

using namespace std::chrono;
using List = NextCallList;
using Guide = NextCallModel::Guide;
using Kind = Guide::Phase::Kind;
using Phase = List::Phase;
using Action = List::Row::Action;
using Mode = views::AgentDot::Mode;
using Row = agent::CallList::Row;

// The fixed noon in UTC that the table tests count from. The fixture tests further down use their
// own clock.
const List::Date now = List::Date(sys_days{2026y / December / 28} + 12h);

// `in` counts from now and may be negative: call("n", -5min) runs from 11:55 to 12:25 and so is
// under way. The "by-hand-" prefix in the id is what marks a call as added by hand. The title
// leaves it out, so both kinds read "Call n".
UpcomingCall call(const std::string& id, minutes in, bool byHand = false) {
    UpcomingCall c;
    c.id = (byHand ? "by-hand-" : "") + id;
    c.title = "Call " + id;
    c.start = now + in;
    c.end = c.start + 30min;
    return c;
}

// Material with no call is ready for whichever call comes next. `shown` marks that it has already
// been used.
PreparedCall material(PreparedCall::Kind kind, std::optional<UpcomingCall> forCall, bool shown = false) {
    PreparedCall p;
    p.kind = kind;
    p.itemID = "m1";
    p.call = std::move(forCall);
    p.shown = shown;
    return p;
}

List::Inputs inputs(std::vector<Row> rows, std::optional<Guide> guide = std::nullopt, bool all = false) {
    List::Inputs in;
    in.rows = std::move(rows);
    in.guide = std::move(guide);
    in.all = all;
    in.now = now;
    in.phase = Phase::idle();
    in.item = [](const PreparedCall&) { return std::optional<std::string>("Plan"); };
    in.time = [](const UpcomingCall& c) { return QString::fromStdString(c.id); };
    in.day = [](const UpcomingCall&) { return QString("Today"); };
    return in;
}

// The calls are half an hour apart from 12:30 on, so none is under way and the sixth starts at
// 15:00.
std::vector<Row> calls(int n) {
    std::vector<Row> rows;
    for (int i = 1; i <= n; ++i) {
        rows.push_back({call(std::to_string(i), minutes(30 * i)), std::nullopt});
    }
    return rows;
}

// The text is filled in for the working kind alone. For the others it is empty, so the line a row
// shows must come from the phase itself.
Guide workingFor(std::optional<UpcomingCall> c, Kind kind = Kind::working) {
    Guide g;
    g.call = std::move(c);
    g.phase = {kind, kind == Kind::working ? "Reading your slides" : ""};
    return g;
}

TEST(NextCallListState, FourRowsAreAllListedAndFromFiveTheShowMorePartCountsTheRest) {
    const struct {
        const char* name;
        int rows;
        bool all;
        std::size_t shown;
        const char* showMore;
    } cases[] = {
        {"four", 4, false, 4, ""},
        {"five", 5, false, 4, "Show 1 more"},
        {"five expanded", 5, true, 5, "Show fewer"},
        {"seven", 7, false, 4, "Show 3 more"},
        {"three, still expanded", 3, true, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const List::State s = List::stateFor(inputs(calls(c.rows), std::nullopt, c.all));
        EXPECT_EQ(s.shown.size(), c.shown);
        EXPECT_EQ(s.showMore, c.showMore);
        EXPECT_FALSE(s.empty);
        EXPECT_FALSE(s.top);
    }
}

TEST(NextCallListState, TheEmptyLineNamesTheSevenDaysOnlyWhileConnected) {
    const struct {
        Phase phase;
        const char* title;
    } cases[] = {
        {Phase::connected(), "No calls in the next seven days"},
        {Phase::idle(), "What\u2019s your next call?"},
        {Phase::connecting(), "What\u2019s your next call?"},
        {Phase::loading(), "What\u2019s your next call?"},
        {Phase::failed("no"), "What\u2019s your next call?"},
    };
    for (const auto& c : cases) {
        // The kind is traced as a number to tell the cases apart when one fails.
        SCOPED_TRACE(static_cast<int>(c.phase.kind));
        List::Inputs in = inputs({});
        in.phase = c.phase;
        const List::State s = List::stateFor(in);
        EXPECT_TRUE(s.empty);
        EXPECT_EQ(s.emptyTitle, QString::fromUtf8(c.title));
        EXPECT_TRUE(s.prepareEnabled);
    }
    List::Inputs busy = inputs({});
    // Busy work elsewhere disables the prepare button of the empty line, whatever the phase.
    busy.busy = true;
    EXPECT_FALSE(List::stateFor(busy).prepareEnabled);
}

TEST(NextCallListState, APreparationUnderWayIsItsOwnTopLineUntilItsRowIsListed) {
    // No rows: the top line alone.
    List::State s = List::stateFor(inputs({}, workingFor(std::nullopt)));
    ASSERT_TRUE(s.top);
    // There are no rows, yet the empty line gives way: the top line already speaks for the next
    // call.
    EXPECT_FALSE(s.empty);
    EXPECT_EQ(s.top->title, "For your next call");
    EXPECT_EQ(s.top->line, "Reading your slides");
    EXPECT_EQ(s.top->dot, Mode::thinking);

    // The sixth row's call while collapsed, then expanded.
    const std::vector<Row> six = calls(6);
    s = List::stateFor(inputs(six, workingFor(six[5].call)));
    // The sixth call is outside the four rows shown, so without this line its preparation could
    // not be seen while the list is collapsed. None of the visible rows may claim the guide.
    ASSERT_TRUE(s.top);
    EXPECT_EQ(s.top->title, QString::fromUtf8("For \u201cCall 6\u201d"));
    EXPECT_EQ(s.shown.size(), 4u);
    for (const List::Row& r : s.shown) {
        EXPECT_FALSE(r.guided);
    }
    s = List::stateFor(inputs(six, workingFor(six[5].call), true));
    // Expanded, the row of that call is listed and carries the status itself. A top line as well
    // would say the same thing twice.
    EXPECT_FALSE(s.top);
    ASSERT_EQ(s.shown.size(), 6u);
    EXPECT_TRUE(s.shown[5].guided);
    EXPECT_EQ(s.shown[5].status, "Reading your slides");
    EXPECT_EQ(s.shown[5].action, Action::openStudio);

    // The phase lines of a guide that is not working.
    const struct {
        Kind kind;
        const char* line;
    } phases[] = {{Kind::asked, "dorediz answered. Reply in the studio and it goes on."},
                  {Kind::failed, "That didn\u2019t go through. Try again in the studio."},
                  {Kind::ready, "That didn\u2019t go through. Try again in the studio."}};
    // The guide is for the first call, which is listed, so the line appears as that row's status.
    // A guide that is ready but holds no material reads the same as a failed one, because there is
    // nothing to open.
    for (const auto& p : phases) {
        SCOPED_TRACE(static_cast<int>(p.kind));
        s = List::stateFor(inputs(six, workingFor(six[0].call, p.kind)));
        EXPECT_EQ(s.shown[0].status, QString::fromUtf8(p.line));
        EXPECT_EQ(s.shown[0].dot, Mode::pending);
    }

    // A guide that has made something is left to the rows.
    Guide made = workingFor(six[0].call);
    // The guide has a result now, but the rows passed in still have no material. So the row drops
    // the guide and falls back to Prepare.
    made.made = material(PreparedCall::Kind::deck, six[0].call);
    s = List::stateFor(inputs(six, made));
    EXPECT_FALSE(s.top);
    EXPECT_FALSE(s.shown[0].guided);
    EXPECT_EQ(s.shown[0].action, Action::prepare);
}

TEST(NextCallListState, EachRowShowsItsTimeStatusActionAndMenu) {
    struct Case {
        const char* name;
        // This is the input row, a call, some material or both. The List::Row further down is what
        // the list makes of it.
        Row row;
        bool busy;
        const char* time;
        bool timeIsNow;
        const char* title;
        std::string symbol;
        const char* status;
        Action action;
        bool enabled;
        const char* help;
        bool menu;
        bool prepareElse;
        bool notForThis;
        bool removeCall;
        const char* menuName;
    };
    // People are named in the status when nothing is ready yet, in place of "Nothing ready yet".
    UpcomingCall withPeople = call("p", 60min);
    withPeople.people = {"Ann", "Bo"};
    // How the columns hang together: a row with a call takes the call's title and one without
    // takes the item's. Material makes the action Open, and a bare call makes it Prepare. The menu
    // is there exactly when one of its three entries is: preparing something else needs material
    // and a call, "not for this" needs material, and removing needs a call added by hand. The
    // menu's name uses the row's title.
    const Case cases[] = {
        {"material without a call", {std::nullopt, material(PreparedCall::Kind::deck, std::nullopt)}, false,
         "Any call", false, "Plan", "rectangle.on.rectangle", "Ready for your next call", Action::open, true, "", true,
         false, true, false, "More for Plan"},
        {"material without a call, shown", {std::nullopt, material(PreparedCall::Kind::cue, std::nullopt, true)},
         false, "Any call", false, "Plan", "checkmark", "You showed Plan", Action::open, true, "", true, false, true,
         false, "More for Plan"},
        {"a cue for a call", {call("a", 60min), material(PreparedCall::Kind::cue, call("a", 60min))}, false, "a",
         false, "Call a", "sparkles", "Plan is ready", Action::open, true, "", true, true, true, false,
         "More for Call a"},
        {"a calendar call", {call("a", 60min), std::nullopt}, false, "a", false, "Call a", "", "Nothing ready yet",
         Action::prepare, true, "Get something ready for this call", false, false, false, false, ""},
        {"a calendar call with people", {withPeople, std::nullopt}, false, "p", false, "Call p", "", "with Ann, Bo",
         Action::prepare, true, "Get something ready for this call", false, false, false, false, ""},
        {"a call added by hand", {call("h", 60min, true), std::nullopt}, false, "by-hand-h", false, "Call h", "",
         "Nothing ready yet", Action::prepare, true, "Get something ready for this call", true, false, false, true,
         "More for Call h"},
        {"a call while busy", {call("a", 60min), std::nullopt}, true, "a", false, "Call a", "", "Nothing ready yet",
         Action::prepare, false, "dorediz is still working on something", false, false, false, false, ""},
        {"a call under way", {call("n", -5min), std::nullopt}, false, "Now", true, "Call n", "", "Nothing ready yet",
         Action::prepare, true, "Get something ready for this call", false, false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One row at a time, so the limit of four and the other rows play no part.
        List::Inputs in = inputs({c.row});
        in.busy = c.busy;
        const List::State s = List::stateFor(in);
        ASSERT_EQ(s.shown.size(), 1u);
        const List::Row& r = s.shown[0];
        EXPECT_EQ(r.time, c.time);
        EXPECT_EQ(r.timeIsNow, c.timeIsNow);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.symbol, c.symbol);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.action, c.action);
        // Busy blocks Prepare, as the busy case shows, and the help then gives the reason in place
        // of what the button does.
        EXPECT_EQ(r.actionEnabled, c.enabled);
        EXPECT_EQ(r.actionHelp, c.help);
        EXPECT_EQ(r.menu, c.menu);
        EXPECT_EQ(r.prepareElse, c.prepareElse);
        EXPECT_EQ(r.notForThis, c.notForThis);
        EXPECT_EQ(r.removeCall, c.removeCall);
        EXPECT_EQ(r.menuName, c.menuName);
        EXPECT_EQ(r.busy, c.busy);
    }
}

TEST(NextCallListState, TheOfferShowsWhileConnectingOrReadingElseUntilClosedAndAgainOnceLost) {
    const struct {
        const char* name;
        Phase phase;
        bool closed;
        bool lost;
        bool offered;
        bool shows;
        bool connectButton;
    } cases[] = {
        {"connecting, closed", Phase::connecting(), true, false, true, true, false},
        {"loading, closed", Phase::loading(), true, false, true, true, false},
        {"idle, open", Phase::idle(), false, false, true, true, false},
        {"idle, closed", Phase::idle(), true, false, true, false, true},
        {"idle, closed, not offered", Phase::idle(), true, false, false, false, false},
        {"idle, closed, lost", Phase::idle(), true, true, true, true, false},
        {"connected, closed", Phase::connected(), true, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        List::Inputs in = inputs({});
        in.phase = c.phase;
        in.reminderClosed = c.closed;
        in.lost = c.lost;
        in.offered = c.offered;
        const List::State s = List::stateFor(in);
        EXPECT_EQ(s.showsOffer, c.shows);
        EXPECT_EQ(s.connectCalendar, c.connectButton);
    }
}

TEST(NextCallListState, TheAddFormStartsAtTheNextWholeHourOfTheZone) {
    const auto zoned = [](const char* zone) {
        UErrorCode status = U_ZERO_ERROR;
        auto calendar = std::make_unique<icu::GregorianCalendar>(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)), status);
        EXPECT_TRUE(U_SUCCESS(status));
        return calendar;
    };
    // Both times of a case are in UTC, so the expected start is one exact instant even where local
    // time repeats or skips an hour.
    const auto utc = [](int month, int day, int hour, int minute) {
        return List::Date(sys_days{year(2026) / month / day} + hours(hour) + minutes(minute));
    };
    const struct {
        const char* name;
        const char* zone;
        List::Date now;
        List::Date start;
    } cases[] = {
        {"in the afternoon", "UTC", utc(12, 28, 14, 20), utc(12, 28, 15, 0)},
        {"on the hour: the next one", "UTC", utc(12, 28, 14, 0), utc(12, 28, 15, 0)},
        {"late at night: the next day's first hour", "UTC", utc(12, 28, 23, 30), utc(12, 29, 0, 0)},
        {"a half-hour zone", "Asia/Kolkata", utc(12, 28, 8, 50), utc(12, 28, 9, 30)},
        {"before a repeated hour: its first occurrence", "Europe/Berlin", utc(10, 24, 23, 30), utc(10, 25, 0, 0)},
        {"before a skipped hour: the hour after", "Europe/Berlin", utc(3, 29, 0, 30), utc(3, 29, 1, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(List::nextWholeHour(c.now, *zoned(c.zone)), c.start);
    }
}

// --- The real list.

class ListTest : public testing::NextCallTest {
  protected:
    // The list refers to both models, so they are made first, and TearDown drops the list before
    // them.
    void SetUp() override {
        NextCallTest::SetUp();
        makeNext();
        list = std::make_unique<List>(*model, *next);
        list->resize(640, 10);
    }
    void TearDown() override {
        list.reset();
        NextCallTest::TearDown();
    }
    void picture(const char* name) {
        // Work still waiting in the event loop is done before the list is measured and drawn.
        platform::testing::settle();
        views::Screenshot::fit(*list, 640);
        const QImage image = views::Screenshot::render(*list, 2, views::Theme::window());
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
    }
    // Adds a call the way a user does: open the form, type, press Return. An empty name types
    // nothing and goes straight to Return. The assertion leaves just this helper when it fails, so
    // the calling test would go on.
    void addByHand(const char* name) {
        list->addButton()->click();
        ASSERT_NE(list->addForm(), nullptr);
        QTest::keyClicks(list->addForm()->nameField(), name);
        QTest::keyClick(list->addForm()->nameField(), Qt::Key_Return);
    }
    // The titles as the state has them, before any cutting to the width of a row.
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const List::Row& r : list->state().shown) {
            out.push_back(r.title);
        }
        return out;
    }

    std::unique_ptr<List> list;
};

TEST_F(ListTest, AddingACallListsItStoresItAndStartsPreparingIt) {
    EXPECT_TRUE(list->state().empty);
    picture("next-call-list-empty");
    addByHand("Budget sync");
    // Return both saves and closes the form.
    EXPECT_EQ(list->addForm(), nullptr);
    EXPECT_FALSE(list->adding());
    ASSERT_EQ(titles(), std::vector<QString>{"Budget sync"});
    ASSERT_EQ(next->added().size(), 1u);
    // Reading the defaults again shows that the call was stored, not just held by the model.
    EXPECT_EQ(UpcomingCall::load(*defaults), next->added());
    // The start is the next whole hour, and the call goes to the guide.
    EXPECT_EQ(next->added()[0].start, List::nextWholeHour(clock.now(), *UpcomingCall::currentCalendar()));
    EXPECT_TRUE(next->isOpen());
    // The preparation is opened for this very call, on Home; no page change is involved.
    EXPECT_EQ(next->call(), next->added()[0]);
    EXPECT_EQ(model->page(), model::AppPage::home);
}

TEST_F(ListTest, WhileTheAgentIsBusyACallIsOnlyListedAndAnEmptyNameIsMyNextCall) {
    // One file being read is enough to count as busy.
    agentSession->published.readingFiles.set(1);
    addByHand("");
    EXPECT_EQ(titles(), std::vector<QString>{"My next call"});
    // The call is kept and listed, but no preparation opens beside the work already running.
    EXPECT_FALSE(next->isOpen());
    ASSERT_EQ(list->state().shown.size(), 1u);
    EXPECT_FALSE(list->action(0)->isEnabled());
    EXPECT_EQ(list->action(0)->toolTip(), "dorediz is still working on something");
}

TEST_F(ListTest, TheMenuOfAHandAddedCallRemovesIt) {
    addByHand("Budget sync");
    // Adding a call has opened its preparation, so that is closed again before the menu is used.
    next->isOpen.set(false);
    QMenu* menu = list->menu(0);
    ASSERT_NE(menu, nullptr);
    // Nothing is prepared for this call, so removing it is the one entry.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Remove Call");
    menu->actions()[0]->trigger();
    platform::testing::settle();
    EXPECT_TRUE(next->added().empty());
    // Removing the last call takes the key away altogether and does not leave an empty list in the
    // store.
    EXPECT_FALSE(defaults->contains(UpcomingCall::addedKey));
    EXPECT_TRUE(list->state().shown.empty());
    EXPECT_TRUE(list->state().empty);
}

TEST_F(ListTest, ShowFewerStaysWhileRowsDropBelowFive) {
    std::vector<UpcomingCall> calendar;
    for (int i = 1; i <= 5; ++i) {
        // Whole hours from one to five, so the calls are all ahead of the test clock and in order.
        calendar.push_back(callIn(std::to_string(i), i * 1h));
    }
    next->connection().calls.set(calendar);
    EXPECT_EQ(list->state().shown.size(), 4u);
    ASSERT_NE(list->showMoreButton(), nullptr);
    EXPECT_EQ(list->showMoreButton()->text(), "Show 1 more");
    picture("next-call-list-collapsed");
    list->showMoreButton()->click();
    EXPECT_TRUE(list->all());
    EXPECT_EQ(list->state().shown.size(), 5u);
    EXPECT_EQ(list->showMoreButton()->text(), "Show fewer");
    picture("next-call-list-expanded");

    calendar.pop_back();
    next->connection().calls.set(calendar);
    // Four rows need no button, but the choice to show everything is remembered.
    EXPECT_EQ(list->showMoreButton(), nullptr);
    EXPECT_TRUE(list->all());
    calendar.push_back(callIn("6", 6h));
    next->connection().calls.set(calendar);
    // With a fifth call back, all five are listed at once and the button reads "Show fewer"
    // straight away. Forgetting the choice would fold the list under the user because of a change
    // in the calendar.
    EXPECT_EQ(list->state().shown.size(), 5u);
    ASSERT_NE(list->showMoreButton(), nullptr);
    EXPECT_EQ(list->showMoreButton()->text(), "Show fewer");
}

TEST_F(ListTest, ALongTitleStaysOnOneLineCutToTheRow) {
    UpcomingCall long_ = callIn("long", 1h);
    // 300 of the widest letters cannot fit in 640, so the title has to be cut.
    long_.title = std::string(300, 'W');
    next->connection().calls.set({long_});
    picture("next-call-list-long-title");
    // The row must not push the list wider to make room.
    EXPECT_EQ(list->width(), 640);
    bool cut = false;
    for (const QLabel* label : list->rowView(0)->findChildren<QLabel*>()) {
        // A cut title still starts with the text and ends in a single ellipsis character. One such
        // label in the row is enough.
        cut = cut || (label->text().startsWith("WWW") && label->text().endsWith(QChar(0x2026)));
    }
    EXPECT_TRUE(cut);
}

TEST_F(ListTest, CallTimesAreDrawnInTheAppsOwnFaceWithDigitsOfEqualWidth) {
    next->connection().calls.set({callIn("one", 1h), callIn("two", 2h), callIn("three", 3h)});
    picture("next-call-list-times");
    std::vector<QLabel*> times;
    for (int i = 0; i < 3; ++i) {
        times.push_back(list->rowView(i)->findChild<QLabel*>("callRowTime"));
        // The label is found by its object name, so renaming it in the row breaks this test.
        ASSERT_NE(times.back(), nullptr);
        // The face the label really draws with, not a stand-in the font system found.
        EXPECT_EQ(QFontInfo(times.back()->font()).family(), "Inter") << times.back()->text().toStdString();
    }
    // Every digit takes the widest digit's width, so equal-length times line up.
    const QFont font = times[0]->font();
    const int ones = views::TabularLabel::advance("11:11", font);
    EXPECT_EQ(ones, views::TabularLabel::advance("00:00", font));
    EXPECT_EQ(ones, views::TabularLabel::advance("88:48", font));
    // The counter-check: in plain metrics the zeros are wider than the ones. If the face had equal
    // digits anyway, the comparisons above would hold without TabularLabel doing anything.
    EXPECT_GT(QFontMetrics(font).horizontalAdvance("00:00"), QFontMetrics(font).horizontalAdvance("11:11"))
        << "the face's own digits are proportional";
    // The label must ask for the width it draws with, or the text would be cut or leave a gap.
    EXPECT_EQ(times[0]->sizeHint().width(), views::TabularLabel::advance(times[0]->text(), font));
}

TEST_F(ListTest, EveryWholeMinuteTheListIsRebuiltSoACallTurnsToNow) {
    // The call starts in 90 seconds, so it is not under way yet. Two minutes later it is 30
    // seconds past its start, and nothing but the clock has changed.
    next->connection().calls.set({callIn("a", 90s)});
    ASSERT_EQ(list->state().shown.size(), 1u);
    EXPECT_FALSE(list->state().shown[0].timeIsNow);
    clock.advance(2min);
    platform::testing::settle();
    ASSERT_EQ(list->state().shown.size(), 1u);
    EXPECT_TRUE(list->state().shown[0].timeIsNow);
    EXPECT_EQ(list->state().shown[0].time, "Now");
}

TEST_F(ListTest, ClosingTheOfferBringsTheConnectButtonAndLosingTheConnectionBringsTheOfferBack) {
    // Without an offered calendar the connect button would stay away after closing, as the table
    // above shows.
    next->connection().offered.set(true);
    next->connection().phase.set(Phase::idle());
    ASSERT_NE(list->offer(), nullptr);
    EXPECT_EQ(list->connectButton(), nullptr);
    ASSERT_NE(list->offer()->closeButton(), nullptr);
    list->offer()->closeButton()->click();
    platform::testing::settle();
    EXPECT_TRUE(next->connection().reminderClosed());
    // The closing is stored as well, so it does not depend on this model staying alive.
    EXPECT_EQ(defaults->getBool(CalendarConnect::reminderClosedKey), std::optional<bool>(true));
    EXPECT_EQ(list->offer(), nullptr);
    ASSERT_NE(list->connectButton(), nullptr);
    EXPECT_EQ(list->connectButton()->text(), "Connect calendar");
    // The offer is still marked closed; a lost connection overrides that.
    next->connection().lost.set(true);
    EXPECT_NE(list->offer(), nullptr);
    EXPECT_EQ(list->connectButton(), nullptr);
}

TEST_F(ListTest, OpenPutsReadyMaterialOnTheStudioOnceTheTourIsDone) {
    for (const bool tourDone : {false, true}) {
        SCOPED_TRACE(tourDone);
        // The stage is written before the models are made anew, so they start with it. The list
        // goes first because it refers to the model that makeNext replaces.
        defaults->set("onboarding.stage", tourDone ? "done" : "practice");
        list.reset();
        makeNext();
        list = std::make_unique<List>(*model, *next);
        writeCue("cue-1", "Numbers");
        next->prepared.set({record(PreparedCall::Kind::cue, "cue-1", std::nullopt, clock.now())});
        ASSERT_EQ(list->state().shown.size(), 1u);
        EXPECT_EQ(list->state().shown[0].title, "Numbers");
        ASSERT_NE(list->action(0), nullptr);
        EXPECT_EQ(list->action(0)->text(), "Open");
        list->action(0)->click();
        // During the tour the same click must leave the studio alone: no cue is selected and the
        // page stays Home. Once the tour is done it selects the cue and goes to the studio.
        EXPECT_EQ(agentSession->published.selectedCueID(),
                  tourDone ? std::optional<std::string>("cue-1") : std::nullopt);
        EXPECT_EQ(model->page(), tourDone ? model::AppPage::studio : model::AppPage::home);
        // "Not for This Call" drops the record, and with it the row.
        QMenu* menu = list->menu(0);
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions()[0]->text(), "Not for This Call");
        // Dropping the record also leaves the second round to start without material from the
        // first.
        menu->actions()[0]->trigger();
        EXPECT_TRUE(next->prepared().empty());
        EXPECT_TRUE(list->state().empty);
    }
}

TEST_F(ListTest, OpenStudioShowsTheGuideAgainOnTheStudioPage) {
    Guide g = workingFor(std::nullopt);
    g.closed = true;
    next->guide.set(g);
    // A closed guide hides its card but still has its line in the list, which is the way back to
    // it.
    ASSERT_TRUE(list->state().top);
    picture("next-call-list-top-guide");
    list->openStudio();
    ASSERT_TRUE(next->guide());
    // Opening the studio clears the flag, so the card is there again when the page appears.
    EXPECT_FALSE(next->guide()->closed);
    EXPECT_EQ(model->page(), model::AppPage::studio);

    // Preparing another call while the guide works only reopens the guide, on the studio.
    next->guide.set(g);
    model->show(model::AppPage::home);
    next->connection().calls.set({callIn("a", 2h)});
    ASSERT_EQ(list->state().shown.size(), 1u);
    // The guide belongs to no call, so this row is not the guided one and still offers Prepare.
    ASSERT_EQ(list->action(0)->text(), "Prepare");
    list->action(0)->click();
    ASSERT_TRUE(next->guide());
    EXPECT_FALSE(next->guide()->closed);
    // The running work is left as it was. Preparing the new call does not open, since that would
    // start a second piece of work beside the first.
    EXPECT_EQ(next->guide()->phase, g.phase);
    EXPECT_FALSE(next->isOpen());
    EXPECT_EQ(model->page(), model::AppPage::studio);
}

}  // namespace
}  // namespace dorediz::calls
