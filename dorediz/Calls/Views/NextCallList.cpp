/*
 * Draws the coming calls with what is ready for each, along with a line for the guide's work, the
 * empty state, the calendar offer and the form for adding a call. Model changes and a timer set
 * for the full minute lead to refresh(), which gathers inputs(), lets the static stateFor() decide
 * what to show and calls rebuild() when that differs from state_. rebuild() keeps the widgets of
 * call rows whose Row is unchanged, and an open form or offer. Whether the form is open lives in
 * adding_, outside the State, so setAdding() calls rebuild() itself.
 */
#include "dorediz/Calls/Views/NextCallList.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/datefmt.h>

#include <chrono>
#include <map>
#include <tuple>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "dorediz/Calls/CallWords.h"
#include "dorediz/Calls/Views/AddCallForm.h"
#include "dorediz/Calls/Views/CalendarOffer.h"
#include "dorediz/Calls/Views/CallSymbolButton.h"
#include "dorediz/Calls/Views/CallViewText.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/TabularLabel.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using views::Theme;
using Kind = NextCallModel::Guide::Phase::Kind;
using Mode = views::AgentDot::Mode;
using Action = NextCallList::Row::Action;

namespace {

QColor muted() {
    return Theme::shade(Theme::Shade::mutedGrey);
}
QColor hairline() {
    return Theme::shade(Theme::Shade::hairlineWhite);
}

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// ICU takes a date as a double of milliseconds since 1970; anything finer is dropped here.
double icuMillis(NextCallList::Date date) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

NextCallList::Date fromIcu(UDate millis) {
    return NextCallList::Date(std::chrono::duration_cast<NextCallList::Date::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(millis))));
}

// The start's time in the short style, without the date.
QString shortTime(const UpcomingCall& call) {
    static const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
    // ICU may fail to make the formatter; the time is then left empty.
    if (!format) {
        return {};
    }
    icu::UnicodeString text;
    format->format(icuMillis(call.start), text);
    std::string out;
    text.toUTF8String(out);
    return QString::fromStdString(out);
}

// The box: the bar fill in a rounded rectangle of 12 under a hairline.
class Box final : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side, so the 1 wide line lies within the widget and isn't cut at
        // its edge.
        const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
        painter.fillPath(shape, Theme::bar());
        painter.setPen(QPen(hairline(), 1));
        painter.drawPath(shape);
    }
};

// A hairline across the box, inset from the leading edge.
QWidget* divider(int inset) {
    // The holder carries the inset as a margin, so the rule can simply fill its own widget with
    // colour.
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(inset, 0, 0, 0);
    auto* rule = new QWidget;
    rule->setFixedHeight(1);
    // A plain child QWidget fills itself with its palette's window colour only when this is set.
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, hairline());
    rule->setPalette(palette);
    line->addWidget(rule);
    return holder;
}

// A call row: the hover fill follows the pointer; a row followed by another draws the divider
// under it, inset 16 from the leading edge.
class RowView final : public QWidget {
  public:
    bool hovering() const { return hovering_; }
    // Needs the layout that boxLine() gives the row, so it is called after draw(). With a divider
    // the bottom margin grows from 12 to 13, which makes room for the line and leaves the words
    // where they were. The divider isn't part of the Row: rebuild() sets it on kept widgets too,
    // since their neighbours may have changed.
    void setDivided(bool divided) {
        if (divided_ != divided) {
            divided_ = divided;
            layout()->setContentsMargins(16, 12, 16, divided ? 13 : 12);
            update();
        }
    }

  protected:
    void enterEvent(QEnterEvent*) override {
        hovering_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovering_ = false;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (hovering_) {
            painter.fillRect(rect(), Theme::hover());
        }
        // Painted after the hover fill, which would otherwise cover it. In a row 600 wide the line
        // starts at 16 and is 584 long, in the last line of pixels.
        if (divided_) {
            painter.fillRect(QRect(16, height() - 1, width() - 16, 1), hairline());
        }
    }

  private:
    bool hovering_ = false;
    bool divided_ = false;
};

// A borderless button of the header: the symbol and the title, 13, muted.
QToolButton* quiet(const QString& title, const char* symbol) {
    auto* button = new QToolButton;
    button->setText(title);
    // The icon is drawn in the muted colour itself, because the palette set below reaches only the
    // text.
    button->setIcon(views::Symbols::icon(symbol, 13, muted()));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setFont(views::Fonts::system(13));
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, muted());
    button->setPalette(palette);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* symbolLabel(const std::string& symbol, int size, const QColor& colour) {
    auto* label = new QLabel;
    // Drawn for a pixel ratio of 2 whatever the screen's is; setScaledContents() then fits the
    // picture into the label's fixed size.
    label->setPixmap(views::Symbols::pixmap(symbol, size, colour, 2));
    label->setFixedSize(size, size);
    label->setScaledContents(true);
    return label;
}

// A line of the box: a row 16 apart, padded 16 across and `vertical` up and down.
QHBoxLayout* boxLine(QWidget* view, int vertical) {
    auto* line = new QHBoxLayout(view);
    line->setContentsMargins(16, vertical, 16, vertical);
    line->setSpacing(16);
    return line;
}

// `content` centred in a slot of a fixed width.
QWidget* slotOf(QWidget* content, int width) {
    auto* slot = new QWidget;
    slot->setFixedWidth(width);
    auto* line = new QHBoxLayout(slot);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(content, 0, Qt::AlignCenter);
    return slot;
}

}  // namespace

// Work under way keeps the offer up even after the reminder was closed, and so does `lost`. In the
// other phases a closed reminder with nothing lost gives false, and an open one gives true.
bool NextCallList::showsOffer(const Phase& phase, bool reminderClosed, bool lost) {
    if (phase.kind == Phase::Kind::connecting || phase.kind == Phase::Kind::loading) {
        return true;
    }
    return reminderClosed ? lost : true;
}

QString NextCallList::phaseLine(const Guide& guide) {
    switch (guide.phase.kind) {
        case Kind::working: return QString::fromStdString(guide.phase.text);
        case Kind::asked: return QStringLiteral("dorediz answered. Reply in the studio and it goes on.");
        // stateFor() asks for this line only while the guide has no material, so a ready phase
        // that gets here has nothing to open and reads like a failure.
        case Kind::failed:
        case Kind::ready: return utf8("That didn\u2019t go through. Try again in the studio.");
    }
    return {};
}

// Gives the first time after `now` whose minute is 0 in the calendar's zone. From 10:20 the tries
// are 10:30, 10:45 and 11:00, and the last is the answer; from 10:00 sharp it is 11:00. As the
// minute is read in the local zone, this also holds where the offset from UTC includes a half
// hour.
NextCallList::Date NextCallList::nextWholeHour(Date now, const icu::Calendar& calendar) {
    // Forward in quarter hours (every zone's offset is a whole number of them), so a repeated
    // hour is met at its first occurrence and a skipped one is passed by.
    constexpr std::int64_t quarter = 15 * 60 * 1000;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::int64_t at = (millis / quarter + 1) * quarter;
    // Integer division rounds towards zero, so before 1970 the line above lands one quarter too
    // far: −1 ms gives 0 + 1, the end of the next quarter, and this takes it back to 0. An exact
    // quarter needs no correction.
    if (millis < 0 && millis % quarter != 0) {
        at -= quarter;
    }
    // The caller's calendar is const and keeps its time. If the clone comes back null the loop is
    // skipped and `now` is returned.
    std::unique_ptr<icu::Calendar> probe(calendar.clone());
    // Sixteen quarters cover four hours, which leaves room for a skipped hour. `status` starts
    // fresh on each step, so a failure on one try doesn't spoil the next.
    for (int step = 0; probe && step < 16; ++step, at += quarter) {
        UErrorCode status = U_ZERO_ERROR;
        probe->setTime(static_cast<UDate>(at), status);
        const int minute = probe->get(UCAL_MINUTE, status);
        if (U_SUCCESS(status) && minute == 0 && at > millis) {
            return fromIcu(static_cast<UDate>(at));
        }
    }
    return now;
}

// Reads no model. `in` brings plain values together with item, time and day as functions; these
// may be unset, so each is tested before it is called.
NextCallList::State NextCallList::stateFor(const Inputs& in) {
    State s;
    s.showsOffer = showsOffer(in.phase, in.reminderClosed, in.lost);
    // The header's button stands in for the offer: it appears only while the offer isn't shown,
    // and then only in the idle phase.
    s.connectCalendar = in.offered && in.phase.kind == Phase::Kind::idle && !s.showsOffer;
    const std::size_t count = in.rows.size();
    const std::size_t shown = in.all || count <= collapsedRows ? count : collapsedRows;
    // Only a guide without material counts as work. `closed` isn't looked at, so the work still
    // shows here after its card was closed.
    const std::optional<Guide> working = in.guide && !in.guide->made ? in.guide : std::nullopt;
    // A guide that is for no particular call matches no row and so gets the line on top.
    const auto guides = [&](const agent::CallList::Row& row) {
        return working && working->call && row.call && row.call->id == working->call->id;
    };
    // The work shows in one place: in its call's row if that row is among those shown, else on
    // top. A guided call folded away in the collapsed list therefore puts the line on top, and
    // unfolding the list moves it into the row.
    bool topShown = working.has_value();
    for (std::size_t i = 0; i < shown; ++i) {
        if (guides(in.rows[i])) {
            topShown = false;
        }
    }
    if (topShown) {
        TopGuide top;
        top.dot = working->phase.kind == Kind::working ? Mode::thinking : Mode::pending;
        top.title = QStringLiteral("For %1").arg(working->call ? utf8("\u201c") +
                                                                     QString::fromStdString(working->call->title) +
                                                                     utf8("\u201d")
                                                               : QStringLiteral("your next call"));
        top.line = phaseLine(*working);
        s.top = top;
    }
    for (std::size_t i = 0; i < shown; ++i) {
        const agent::CallList::Row& r = in.rows[i];
        Row v;
        v.row = r;
        v.busy = in.busy;
        // None when nothing is prepared or the material is gone. A row whose material is gone
        // takes the last branch below, as one with nothing ready, but it keeps the menu through
        // which the record can be dropped.
        const std::optional<std::string> name = r.prepared && in.item ? in.item(*r.prepared) : std::nullopt;
        if (!r.call) {
            v.time = QStringLiteral("Any call");
        } else {
            // A start equal to now already reads "Now", and draw() gives such a time the brand
            // colour.
            v.timeIsNow = r.call->start <= in.now;
            v.time = v.timeIsNow ? QStringLiteral("Now") : (in.time ? in.time(*r.call) : QString());
            v.day = in.day ? in.day(*r.call) : QString();
        }
        v.title = r.call ? QString::fromStdString(r.call->title) : name ? QString::fromStdString(*name) : QString();
        v.guided = guides(r);
        // The guide is tested before prepared material, so a call that is being prepared anew
        // shows the work and not the earlier item.
        if (v.guided) {
            v.dot = working->phase.kind == Kind::working ? Mode::thinking : Mode::pending;
            v.status = phaseLine(*working);
            v.action = Action::openStudio;
        } else if (r.prepared && name) {
            const QString item = QString::fromStdString(*name);
            v.symbol = r.prepared->shown                            ? "checkmark"
                       : r.prepared->kind == PreparedCall::Kind::cue ? "sparkles"
                                                                     : "rectangle.on.rectangle";
            v.status = r.prepared->shown ? QStringLiteral("You showed %1").arg(item)
                       : !r.call         ? QStringLiteral("Ready for your next call")
                                         : QStringLiteral("%1 is ready").arg(item);
            v.action = Action::open;
        } else {
            const std::optional<std::string> who = r.call ? CallWords::withWhom(*r.call) : std::nullopt;
            v.status = who ? QString::fromStdString(*who) : QStringLiteral("Nothing ready yet");
            if (r.call) {
                v.action = Action::prepare;
                // While the agent is busy the button stays in place but disabled, and its tooltip
                // tells why.
                v.actionEnabled = !in.busy;
                v.actionHelp = in.busy ? QStringLiteral("dorediz is still working on something")
                                       : QStringLiteral("Get something ready for this call");
            }
        }
        // The menu exists only if it would have an entry: a record that can be dropped, or a call
        // added by hand that can be removed.
        v.menu = r.prepared.has_value() || (r.call && r.call->isByHand());
        if (v.menu) {
            // Tests the record's own call and not the row's, because draw() prepares again for
            // `prepared->call`.
            v.prepareElse = r.prepared && r.prepared->call.has_value();
            v.notForThis = r.prepared.has_value();
            v.removeCall = r.call && r.call->isByHand();
            v.menuName = QStringLiteral("More for %1")
                             .arg(r.call ? QString::fromStdString(r.call->title)
                                  : name ? QString::fromStdString(*name)
                                         : QStringLiteral("this"));
        }
        s.shown.push_back(std::move(v));
    }
    // The guide's line on top counts as content, so the empty text doesn't appear below it.
    s.empty = count == 0 && !s.top;
    if (s.empty) {
        s.emptyTitle = in.phase.kind == Phase::Kind::connected ? QStringLiteral("No calls in the next seven days")
                                                               : utf8("What\u2019s your next call?");
        s.prepareEnabled = !in.busy;
    }
    // At or below collapsedRows there is nothing to fold and no button. If collapsedRows were 3, a
    // list of 8 would read "Show 5 more", and "Show fewer" once unfolded.
    if (count > collapsedRows) {
        s.showMore = in.all ? QStringLiteral("Show fewer") : QStringLiteral("Show %1 more").arg(count - collapsedRows);
    }
    return s;
}

// The model's agent has to be an AgentSession: a dynamic_cast to a reference throws std::bad_cast
// when it isn't.
NextCallList::NextCallList(model::AppModel& model, NextCallModel& next, QWidget* parent)
    : QWidget(parent), model_(model), next_(next), agent_(dynamic_cast<session::AgentSession&>(model.agent())) {
    setObjectName("nextCallList");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    // Changes are ignored until built_ is set, when the first State is about to be made anyway.
    const auto changed = [this](const auto&) {
        if (built_) {
            refresh();
        }
    };
    CalendarConnect& calendar = next.connection();
    subscriptions_.push_back(next.guide.subscribe(changed));
    subscriptions_.push_back(next.prepared.subscribe(changed));
    subscriptions_.push_back(next.added.subscribe(changed));
    subscriptions_.push_back(calendar.calls.subscribe(changed));
    subscriptions_.push_back(calendar.phase.subscribe(changed));
    subscriptions_.push_back(calendar.offered.subscribe(changed));
    subscriptions_.push_back(calendar.lost.subscribe(changed));
    subscriptions_.push_back(calendar.reminderClosed.subscribe(changed));
    subscriptions_.push_back(agent_.published.cues.subscribe(changed));
    subscriptions_.push_back(agent_.published.decks.subscribe(changed));
    subscriptions_.push_back(agent_.published.status.subscribe(changed));
    subscriptions_.push_back(agent_.published.pending.subscribe(changed));
    subscriptions_.push_back(agent_.published.readingFiles.subscribe(changed));
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { rebuild(); });
    built_ = true;
    state_ = stateFor(inputs());
    rebuild();
    aimAtNextMinute();
}

NextCallList::~NextCallList() {
    // The handlers and the timer hold `this`, so both are stopped before the members they use go
    // away.
    subscriptions_.clear();
    minute_.cancel();
}

// Sets one timer for the clock's next full minute, and sets it again when it fires. At 42.5 s past
// the minute it waits 17.5 s; exactly on the minute it waits the whole 60 s. Measuring anew each
// time keeps a late firing from shifting the ones after it.
void NextCallList::aimAtNextMinute() {
    using namespace std::chrono;
    platform::Clock& clock = model_.clock();
    const auto since = clock.now().time_since_epoch();
    const auto intoMinute = since - floor<minutes>(since);
    minute_ = platform::MainTimer::after(
        duration_cast<platform::Clock::Duration>(minutes(1) - intoMinute),
        [this] {
            // The rows, "Now" and the day words depend on the time, and no model reports that it
            // has passed.
            refresh();
            aimAtNextMinute();
        },
        clock);
}

// `now` is taken once, so the rows, "Now" and the day words agree on the moment.
NextCallList::Inputs NextCallList::inputs() const {
    Inputs in;
    in.now = model_.clock().now();
    in.rows = next_.rows(in.now);
    in.guide = next_.guide();
    in.all = all_;
    CalendarConnect& calendar = next_.connection();
    in.phase = calendar.phase();
    in.offered = calendar.offered();
    in.reminderClosed = calendar.reminderClosed();
    in.lost = calendar.lost();
    // Reading files counts as busy as well; add() tests the same pair before it prepares a call.
    in.busy = agent_.isBusy() || agent_.readingFiles() > 0;
    in.item = [this](const PreparedCall& record) { return next_.item(record); };
    in.time = shortTime;
    // One calendar for the pass, and each civil day named once: the words of a day cost a
    // formatter, and a week of calls falls on a handful of days.
    const Date now = in.now;
    std::shared_ptr<icu::Calendar> zone = UpcomingCall::currentCalendar();
    // The words also turn from weekday to date six days from now, within a day.
    auto named = std::make_shared<std::map<std::tuple<int, int, bool>, QString>>();
    // The calendar and the cache are held by shared pointers, so copies of this function go on
    // using the same ones.
    in.day = [now, zone, named](const UpcomingCall& call) {
        UErrorCode status = U_ZERO_ERROR;
        zone->setTime(icuMillis(call.start), status);
        // Year and day of the year name a civil day in the calendar's zone, and the flag splits
        // the day that holds the six-day mark. Seen from Monday at 12:00, calls on Sunday at 11:00
        // (143 hours off) and at 13:00 (145 hours off) get an entry each.
        const std::tuple<int, int, bool> key(zone->get(UCAL_EXTENDED_YEAR, status),
                                             zone->get(UCAL_DAY_OF_YEAR, status),
                                             call.start - now > std::chrono::hours(24 * 6));
        // Without a usable key the words are made directly and not stored.
        if (U_FAILURE(status)) {
            return QString::fromStdString(CallWords::day(call, now, *zone));
        }
        auto [at, fresh] = named->try_emplace(key);
        if (fresh) {
            at->second = QString::fromStdString(CallWords::day(call, now, *zone));
        }
        return at->second;
    };
    return in;
}

void NextCallList::refresh() {
    State next = stateFor(inputs());
    if (next == state_) {
        return;
    }
    state_ = std::move(next);
    rebuild();
}

void NextCallList::setAll(bool all) {
    // inputs() carries all_ into stateFor(), so refresh() finds the difference by itself.
    all_ = all;
    refresh();
}

void NextCallList::setAdding(bool adding) {
    // Pressing "Add a call" while the form is open leaves the form and its entries as they are.
    if (adding_ == adding) {
        return;
    }
    adding_ = adding;
    rebuild();
}

void NextCallList::add(const QString& name, Date start) {
    // This runs inside the form's own callback. The form leaves the list at once, but discard()
    // puts off its deletion, so the callback can finish and `name` stays usable even if it refers
    // into the form.
    setAdding(false);
    const UpcomingCall call = UpcomingCall::added(name.toStdString(), start, std::nullopt);
    std::vector<UpcomingCall> calls = next_.added();
    calls.push_back(call);
    // Setting `added` redraws the list through its subscription. The same vector is then saved, so
    // the model and the stored list both hold the new call.
    next_.added.set(calls);
    UpcomingCall::save(model_.defaults(), calls);
    next_.callReminder().check();
    // While the agent is busy the call is only added; preparing it is left to the button in its
    // row.
    if (!(agent_.isBusy() || agent_.readingFiles() > 0)) {
        next_.prepare(call);
    }
}

// `closed` is cleared before the page changes, because the studio's guide card stays hidden for a
// closed guide. Without a guide this only changes the page.
void NextCallList::openStudio() {
    if (std::optional<Guide> guide = next_.guide()) {
        guide->closed = false;
        next_.guide.set(std::move(guide));
    }
    model_.show(model::AppPage::studio);
}

void NextCallList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. Only a show from within the app asks for the calendar again.
    if (!event->spontaneous()) {
        next_.refreshCalendar();
    }
}

// Null for an index past the drawn rows, as with menu() and action(), which also give null for a
// row that has no menu or no button.
QWidget* NextCallList::rowView(std::size_t row) const {
    return row < drawn_.size() ? drawn_[row].view : nullptr;
}

QMenu* NextCallList::menu(std::size_t row) const {
    return row < drawn_.size() ? drawn_[row].menu : nullptr;
}

QAbstractButton* NextCallList::action(std::size_t row) const {
    return row < drawn_.size() ? drawn_[row].action : nullptr;
}

QStringList NextCallList::texts() const {
    QStringList out;
    // Covers the header and the box, not the open form or the offer. Labels that hold a picture
    // have no text and drop out.
    for (const QWidget* part : {header_, box_}) {
        if (!part) {
            continue;
        }
        for (const QLabel* label : part->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                out << label->text();
            }
        }
    }
    return out;
}

QWidget* NextCallList::topView(const TopGuide& top) {
    auto* view = new QWidget;
    QHBoxLayout* line = boxLine(view, 12);
    // The dot takes the width of the rows' time column, so the words line up with theirs.
    line->addWidget(slotOf(new views::AgentDot(top.dot), timeColumn));
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(oneLineLabel(top.title, 15, QFont::Medium, Theme::ink()));
    words->addWidget(oneLineLabel(top.line, 13, QFont::Normal, muted()));
    line->addLayout(words, 1);
    line->addSpacing(12);
    auto* open = new QPushButton(QStringLiteral("Open studio"));
    connect(open, &QPushButton::clicked, this, [this] { openStudio(); });
    line->addWidget(open, 0, Qt::AlignVCenter);
    return view;
}

QWidget* NextCallList::emptyView() {
    auto* view = new QWidget;
    QHBoxLayout* line = boxLine(view, 16);
    line->addWidget(slotOf(symbolLabel("calendar", 20, muted()), 24), 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(callLabel(state_.emptyTitle, 15, QFont::Medium, Theme::ink()));
    words->addWidget(callLabel(QStringLiteral("Three slides or a few numbers, ready before it starts."), 13,
                               QFont::Normal, muted()));
    line->addLayout(words, 1);
    line->addSpacing(12);
    auto* prepare = new QPushButton(QStringLiteral("Prepare"));
    prepare->setEnabled(state_.prepareEnabled);
    // No call is passed here: with an empty list there is none to prepare for.
    connect(prepare, &QPushButton::clicked, this, [this] { next_.prepare(std::nullopt); });
    prepare_ = prepare;
    line->addWidget(prepare, 0, Qt::AlignVCenter);
    return view;
}

// Makes the widgets for one row and returns them with the Row they were made from, which rebuild()
// compares later. A kept widget can outlive the State it was drawn from, so its buttons hold
// copies of the call or record and not references to `row`.
NextCallList::Drawn NextCallList::draw(const Row& row) {
    auto* view = new RowView;
    QHBoxLayout* line = boxLine(view, 12);

    auto* time = new QWidget;
    time->setFixedWidth(timeColumn);
    auto* timeColumnLayout = new QVBoxLayout(time);
    timeColumnLayout->setContentsMargins(0, 0, 0, 0);
    timeColumnLayout->setSpacing(4);
    if (!row.row.call) {
        timeColumnLayout->addWidget(callLabel(row.time, 12, QFont::Normal, muted()));
    } else {
        // Times line up in the app's own face: its digits in equal cells.
        auto* start = new views::TabularLabel(row.time);
        start->setFont(views::Fonts::system(13, QFont::DemiBold));
        setTextColour(start, row.timeIsNow ? Theme::brand() : Theme::ink());
        start->setObjectName("callRowTime");
        timeColumnLayout->addWidget(start);
        timeColumnLayout->addWidget(callLabel(row.day, 12, QFont::Normal, muted()));
    }
    timeColumnLayout->addStretch(1);
    line->addWidget(time, 0, Qt::AlignTop);

    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(oneLineLabel(row.title, 15, QFont::Medium, Theme::ink()));
    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    if (row.guided) {
        status->addWidget(new views::AgentDot(row.dot), 0, Qt::AlignVCenter);
    } else if (!row.symbol.empty()) {
        status->addWidget(symbolLabel(row.symbol, 12, Theme::brand()), 0, Qt::AlignVCenter);
    }
    status->addWidget(oneLineLabel(row.status, 13, QFont::Normal, muted()), 1);
    words->addLayout(status);
    line->addLayout(words, 1);
    line->addSpacing(12);

    QPushButton* button = nullptr;
    switch (row.action) {
        case Action::openStudio:
            button = new QPushButton(QStringLiteral("Open studio"));
            connect(button, &QPushButton::clicked, this, [this] { openStudio(); });
            break;
        case Action::open: {
            button = new QPushButton(QStringLiteral("Open"));
            // stateFor() sets this action only for a row with prepared material, and the prepare
            // action only for one with a call, so both can be dereferenced without a test.
            const PreparedCall record = *row.row.prepared;
            connect(button, &QPushButton::clicked, this, [this, record] { next_.open(record); });
            break;
        }
        case Action::prepare: {
            button = new QPushButton(QStringLiteral("Prepare"));
            button->setEnabled(row.actionEnabled);
            button->setToolTip(row.actionHelp);
            const UpcomingCall call = *row.row.call;
            connect(button, &QPushButton::clicked, this, [this, call] { next_.prepare(call); });
            break;
        }
        case Action::none: break;
    }
    if (button) {
        line->addWidget(button, 0, Qt::AlignVCenter);
    }

    QMenu* menu = nullptr;
    if (row.menu) {
        auto* more = new CallSymbolButton("ellipsis", 13, 16, [] { return muted(); });
        more->setToolTip(QStringLiteral("More"));
        more->setAccessibleName(row.menuName);
        // A child of its button, so it is deleted together with the row.
        menu = new QMenu(more);
        if (row.prepareElse) {
            const UpcomingCall call = *row.row.prepared->call;
            QAction* again = menu->addAction(QStringLiteral("Prepare Something Else"));
            // Settled when the row is drawn; stateFor() puts `busy` into the Row for the sake of
            // this entry.
            again->setEnabled(!row.busy);
            connect(again, &QAction::triggered, this, [this, call] { next_.prepare(call); });
        }
        if (row.notForThis) {
            const PreparedCall record = *row.row.prepared;
            connect(menu->addAction(QStringLiteral("Not for This Call")), &QAction::triggered, this,
                    [this, record] { next_.drop(record); });
        }
        if (row.removeCall) {
            const UpcomingCall call = *row.row.call;
            connect(menu->addAction(QStringLiteral("Remove Call")), &QAction::triggered, this,
                    [this, call] { next_.removeAdded(call); });
        }
        connect(more, &QAbstractButton::clicked, menu, [more, menu] {
            // popup() returns at once instead of waiting for a choice. The menu opens at the
            // button's lower left corner.
            menu->popup(more->mapToGlobal(QPoint(0, more->height())));
        });
        line->addWidget(more, 0, Qt::AlignVCenter);
    } else {
        auto* placeholder = new QWidget;
        // Keeps a gap 16 wide where the menu would be, so the button of a row without one doesn't
        // slide to the edge.
        placeholder->setFixedSize(16, 1);
        line->addWidget(placeholder, 0, Qt::AlignVCenter);
    }
    return {row, view, menu, button};
}

namespace {

// Out of the list at once (a button of it may be what is running now), deleted later.
void discard(QWidget* widget) {
    if (widget) {
        widget->hide();
        // Without a parent the widget is no longer found among the box's children, so the loop in
        // rebuild() that shows hidden ones can't bring it back.
        widget->setParent(nullptr);
        widget->deleteLater();
    }
}

}  // namespace

void NextCallList::rebuild() {
    // The header and the box's lines are made anew from the state; a call row that is the
    // same as before is kept, so a minute tick redraws only what it changed.
    if (header_) {
        column_->removeWidget(header_);
        discard(header_);
    }
    // While it is open the form stays through rebuilds, so a minute tick doesn't lose what was
    // typed. The offer below is kept in the same way.
    if (form_ && !adding_) {
        column_->removeWidget(form_);
        discard(form_);
        form_ = nullptr;
    }
    if (offer_ && !state_.showsOffer) {
        column_->removeWidget(offer_);
        discard(offer_);
        offer_ = nullptr;
    }
    // These pointed into widgets that are discarded in this pass; each is set again only if its
    // button is made.
    connect_ = addCall_ = showMore_ = prepare_ = nullptr;

    header_ = new QWidget;
    auto* header = new QHBoxLayout(header_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(16);
    header->addWidget(callLabel(QStringLiteral("Your next calls"), 15, QFont::DemiBold, Theme::ink()));
    header->addStretch(1);
    if (state_.connectCalendar) {
        QToolButton* connectCalendar = quiet(QStringLiteral("Connect calendar"), "calendar.badge.plus");
        connect(connectCalendar, &QToolButton::clicked, this,
                [this] { next_.connection().connect(CalendarConnect::Place::home); });
        connect_ = connectCalendar;
        header->addWidget(connectCalendar);
    }
    QToolButton* addCall = quiet(QStringLiteral("Add a call"), "plus");
    connect(addCall, &QToolButton::clicked, this, [this] { setAdding(true); });
    addCall_ = addCall;
    header->addWidget(addCall);
    // The column runs header, box, form, offer. The old header was taken out above, so index 0
    // puts the new one in front of the box.
    column_->insertWidget(0, header_);
    header_->show();

    // The box itself is made once and stays; later passes only change the lines in it.
    if (!box_) {
        box_ = new Box;
        auto* lines = new QVBoxLayout(box_);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(0);
        column_->insertWidget(1, box_);
    }
    auto* box = static_cast<QVBoxLayout*>(box_->layout());
    std::vector<Drawn> before = std::move(drawn_);
    // A moved-from vector has no promised content, so it is cleared before the rows are added in
    // their new order.
    drawn_.clear();
    std::unordered_map<std::string, std::size_t> kept;
    for (std::size_t i = 0; i < before.size(); ++i) {
        // emplace() keeps the first of two rows with the same identifier.
        kept.emplace(before[i].row.row.id(), i);
    }
    std::vector<bool> reused(before.size(), false);
    // Deleting a layout item leaves its widget alone, so the old rows remain children of the box
    // while the layout is emptied.
    while (QLayoutItem* item = box->takeAt(0)) {
        delete item;
    }
    std::unordered_set<const QWidget*> rows;
    for (const Drawn& d : before) {
        rows.insert(d.view);
    }
    // The guide's line, the dividers, the empty view and the fold button go here; the call rows
    // are decided one by one below.
    for (QWidget* child : box_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!rows.contains(child)) {
            discard(child);
        }
    }

    if (state_.top) {
        box->addWidget(topView(*state_.top));
        if (!state_.shown.empty()) {
            box->addWidget(divider(16));
        }
    }
    for (std::size_t i = 0; i < state_.shown.size(); ++i) {
        const Row& row = state_.shown[i];
        const auto found = kept.find(row.row.id());
        // A widget is kept only if both the identifier and the whole Row match. `reused` lets it
        // serve once: of two equal rows with one identifier the second is drawn anew, because a
        // widget can't stand in two places.
        if (found != kept.end() && !reused[found->second] && before[found->second].row == row) {
            reused[found->second] = true;
            drawn_.push_back(before[found->second]);
        } else {
            drawn_.push_back(draw(row));
        }
        auto* view = static_cast<RowView*>(drawn_.back().view);
        view->setDivided(i + 1 < state_.shown.size());
        box->addWidget(view);
    }
    // Old rows go only now, when it is known which of them found no use.
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!reused[i]) {
            discard(before[i].view);
        }
    }
    if (state_.empty) {
        box->addWidget(emptyView());
    }
    if (!state_.showMore.isEmpty()) {
        box->addWidget(divider(0));
        auto* more = new QPushButton(state_.showMore);
        more->setFlat(true);
        more->setFont(views::Fonts::system(13));
        QPalette palette = more->palette();
        palette.setColor(QPalette::ButtonText, muted());
        more->setPalette(palette);
        more->setMinimumHeight(more->sizeHint().height() + 12);
        connect(more, &QPushButton::clicked, this, [this] { setAll(!all_); });
        showMore_ = more;
        box->addWidget(more);
    }
    // Children added to a box that is already on screen stay hidden until they are shown; rows
    // that were kept are visible and are passed over.
    for (QWidget* child : box_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isHidden()) {
            child->show();
        }
    }
    box_->show();

    if (adding_ && !form_) {
        // The proposed start is worked out once, when the form opens, so later ticks don't move it
        // under the user.
        form_ = new AddCallForm(
            false, QString(), nextWholeHour(model_.clock().now(), *UpcomingCall::currentCalendar()), model_.clock(),
            [this](const QString& name, Date start) { add(name, start); }, [this] { setAdding(false); });
        column_->insertWidget(2, form_);
        form_->show();
    }
    if (state_.showsOffer && !offer_) {
        // Closing the offer sets the published value, which takes the offer away unless
        // showsOffer() has another reason for it, and then stores the choice under its key.
        // discard() deletes the offer later, so this callback can run to its end.
        offer_ = new CalendarOffer(next_.connection(), CalendarConnect::Place::home, [this] {
            next_.connection().reminderClosed.set(true);
            model_.defaults().set(CalendarConnect::reminderClosedKey, true);
        });
        column_->addWidget(offer_);
        offer_->show();
    }
    updateGeometry();
}

}  // namespace dorediz::calls
