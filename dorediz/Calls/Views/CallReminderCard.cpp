/*
 * Shows one row per due call and keeps the rows current along two paths. A new due list replaces
 * all rows and dividers, while a timer at the start of each minute only hands new words to the
 * rows already there. Both paths take those words from stateNow, which asks the reminder for the
 * ready names and its clock for the time. calls_, state_.rows and the rows within parts_ share one
 * order, so an index means the same call in all three and rebuild has to replace them together.
 */
#include "dorediz/Calls/Views/CallReminderCard.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>

#include "dorediz/Calls/CallReminder.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using views::Theme;
using Shade = views::Theme::Shade;

namespace {

// A 1-point line in the divider white, read at each paint.
class ReminderDivider final : public QWidget {
  public:
    ReminderDivider() {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        views::repaintOnAccessibilityChange(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Theme::shade(Shade::hairlineWhite));
    }
};

}  // namespace

CallReminderCardState CallReminderCardState::of(const std::vector<UpcomingCall>& due,
                                                const std::vector<std::optional<std::string>>& ready,
                                                UpcomingCall::Date now) {
    CallReminderCardState state;
    state.rows.reserve(due.size());
    for (std::size_t i = 0; i < due.size(); ++i) {
        // Names are matched to calls by position, and a short `ready` leaves the rest without one:
        // with three calls and one name, only the first row gets a name.
        state.rows.push_back(CallReminderRowState::of(due[i], i < ready.size() ? ready[i] : std::nullopt, now));
    }
    return state;
}

CallReminderCard::CallReminderCard(CallReminder& reminder, QWidget* parent) : QWidget(parent), reminder_(reminder) {
    setObjectName("callReminderCard");
    setFixedWidth(cardWidth);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetMinimumSize);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.35f));
    shadow->setBlurRadius(cornerRadius);
    shadow->setOffset(0, 6);
    setGraphicsEffect(shadow);
    views::repaintOnAccessibilityChange(this);

    subscription_ = reminder_.due.subscribe([this](const std::vector<UpcomingCall>& due) { rebuild(due); },
                                            {.dropDuplicates = true});
    aimAtNextMinute();
}

// The pending tick holds a bare `this`, so it is cancelled before the members go.
CallReminderCard::~CallReminderCard() {
    minute_.cancel();
}

CallReminderCardState CallReminderCard::stateNow(const std::vector<UpcomingCall>& due) const {
    std::vector<std::optional<std::string>> ready;
    ready.reserve(due.size());
    for (const UpcomingCall& call : due) {
        ready.push_back(reminder_.readyName(call));
    }
    return CallReminderCardState::of(due, ready, reminder_.clock().now());
}

void CallReminderCard::rebuild(const std::vector<UpcomingCall>& due) {
    // A row may be the one whose click changed the list: it goes on the next turn.
    for (QWidget* part : parts_) {
        layout()->removeWidget(part);
        part->hide();
        part->deleteLater();
    }
    // Emptied at once, so rows() and dividers() don't return widgets that only wait for their
    // deletion.
    parts_.clear();
    calls_ = due;
    state_ = stateNow(due);
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        if (i > 0) {
            auto* divider = new ReminderDivider;
            layout()->addWidget(divider);
            parts_.push_back(divider);
        }
        // Each action keeps its own copy of the call, because a click can replace calls_ while
        // that action is still running.
        const UpcomingCall call = calls_[i];
        CallReminder* reminder = &reminder_;
        auto* row = new CallReminderRow(state_.rows[i], {[reminder, call] { reminder->join(call); },
                                                         [reminder, call] { reminder->open(call); },
                                                         [reminder, call] { reminder->close(call); }});
        layout()->addWidget(row);
        parts_.push_back(row);
    }
    updateGeometry();
}

// Keeps the widgets and changes only their words, so keyboard focus or a press in progress
// survives the change of minute.
void CallReminderCard::refresh() {
    state_ = stateNow(calls_);
    const std::vector<CallReminderRow*> list = rows();
    for (std::size_t i = 0; i < list.size() && i < state_.rows.size(); ++i) {
        list[i]->refresh(state_.rows[i]);
    }
}

void CallReminderCard::aimAtNextMinute() {
    using namespace std::chrono;
    // The wait is the rest of the current minute: 20 seconds past gives 40 seconds, and exactly on
    // the minute gives a full 60, not 0. Every tick measures again before it arms the next, so a
    // late one doesn't push the later ones back.
    const auto into = reminder_.clock().now().time_since_epoch() % minutes(1);
    minute_ = platform::MainTimer::after(
        duration_cast<platform::Clock::Duration>(minutes(1) - into),
        [this, guard = lifetime_.guard()] {
            if (guard) {
                refresh();
                aimAtNextMinute();
            }
        },
        reminder_.clock());
}

std::vector<CallReminderRow*> CallReminderCard::rows() const {
    std::vector<CallReminderRow*> list;
    for (QWidget* part : parts_) {
        if (auto* row = qobject_cast<CallReminderRow*>(part)) {
            list.push_back(row);
        }
    }
    return list;
}

// Finds dividers by exclusion: whatever in parts_ is not a row counts as one, so a new kind of
// part would turn up here too.
std::vector<QWidget*> CallReminderCard::dividers() const {
    std::vector<QWidget*> list;
    for (QWidget* part : parts_) {
        if (!qobject_cast<CallReminderRow*>(part)) {
            list.push_back(part);
        }
    }
    return list;
}

QSize CallReminderCard::sizeHint() const {
    return {cardWidth, layout()->sizeHint().height()};
}

void CallReminderCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-point inset keeps the whole stroke inside the widget: at 400 wide the path runs
    // from 0.5 to 399.5, and a 1-point pen centred on it covers 0 to 400.
    const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius);
    p.fillPath(shape, Theme::bar());
    p.setPen(QPen(Theme::shade(Shade::dividerWhite), 1));
    p.drawPath(shape);
}

}  // namespace dorediz::calls
