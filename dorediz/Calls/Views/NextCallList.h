#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CallList.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "platform/runtime/Sleep.h"

class QAbstractButton;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace dorediz::model {
class AppModel;
}
namespace dorediz::session {
class AgentSession;
}

namespace dorediz::calls {

class AddCallForm;
class CalendarOffer;

// Home's "Your next calls": the user's upcoming calls (calendar and added by hand) in a box,
// each with what is ready for it or the preparation under way, with the entry points to
// prepare, open, add a call and connect the calendar. Rebuilt on every whole minute and
// whenever a model it reads changes; asks for a calendar refresh each time it comes on
// screen. Its own state is `all` (every row listed) and `adding` (the add-call form open).
// Main thread only.
class NextCallList final : public QWidget {
    Q_OBJECT
  public:
    using Guide = NextCallModel::Guide;
    using Date = NextCallModel::Date;
    using Phase = model::CalendarConnection::Phase;
    static constexpr int collapsedRows = 4;
    static constexpr int timeColumn = 72;

    // One call row as it is drawn.
    struct Row {
        agent::CallList::Row row;
        QString time;      // "Any call", "Now" or the short start time
        bool timeIsNow = false;
        QString day;       // under the time; empty without a call
        QString title;
        bool guided = false;  // the preparation under way is for this row's call
        views::AgentDot::Mode dot = views::AgentDot::Mode::thinking;
        std::string symbol;   // the material's mark; empty: none
        QString status;
        enum class Action { none, openStudio, open, prepare };
        Action action = Action::none;
        bool actionEnabled = true;
        QString actionHelp;
        bool menu = false;
        QString menuName;
        bool prepareElse = false;  // "Prepare Something Else"
        bool notForThis = false;   // "Not for This Call"
        bool removeCall = false;   // "Remove Call"
        bool busy = false;
        bool operator==(const Row&) const = default;
    };
    struct TopGuide {
        views::AgentDot::Mode dot = views::AgentDot::Mode::thinking;
        QString title;
        QString line;
        bool operator==(const TopGuide&) const = default;
    };
    // What the list reads of its models, as plain values.
    struct Inputs {
        std::vector<agent::CallList::Row> rows;
        std::optional<Guide> guide;
        bool all = false;
        Phase phase;
        bool offered = false;
        bool reminderClosed = false;
        bool lost = false;
        bool busy = false;
        Date now{};
        std::function<std::optional<std::string>(const PreparedCall&)> item;
        std::function<QString(const UpcomingCall&)> time;  // the start's short time
        std::function<QString(const UpcomingCall&)> day;
    };
    struct State {
        bool connectCalendar = false;
        std::optional<TopGuide> top;
        std::vector<Row> shown;
        bool empty = false;
        QString emptyTitle;
        bool prepareEnabled = true;
        QString showMore;  // empty: no show-more part
        bool showsOffer = false;
        bool operator==(const State&) const = default;
    };

    static State stateFor(const Inputs& in);
    static bool showsOffer(const Phase& phase, bool reminderClosed, bool lost);
    // The phase line of a preparation under way.
    static QString phaseLine(const Guide& guide);
    // The first whole hour strictly after `now` in `calendar` (its first occurrence when the
    // clock repeats it); `now` when none is found.
    static Date nextWholeHour(Date now, const icu::Calendar& calendar);

    NextCallList(model::AppModel& model, NextCallModel& next, QWidget* parent = nullptr);
    ~NextCallList() override;

    bool all() const { return all_; }
    bool adding() const { return adding_; }
    void setAll(bool all);
    void setAdding(bool adding);

    Inputs inputs() const;
    const State& state() const { return state_; }
    // Reads the models and rebuilds when what the list shows changed.
    void refresh();

    // The add-call steps: the form's `onAdd`.
    void add(const QString& name, Date start);
    // "Open studio": the guide shown again on the studio page.
    void openStudio();

    // The parts drawn now, for tests.
    QAbstractButton* connectButton() const { return connect_; }
    QAbstractButton* addButton() const { return addCall_; }
    QAbstractButton* showMoreButton() const { return showMore_; }
    QAbstractButton* prepareButton() const { return prepare_; }
    AddCallForm* addForm() const { return form_; }
    CalendarOffer* offer() const { return offer_; }
    QWidget* rowView(std::size_t row) const;
    QMenu* menu(std::size_t row) const;
    QAbstractButton* action(std::size_t row) const;
    QStringList texts() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // A call row as drawn; kept across rebuilds while the row stays the same.
    struct Drawn {
        Row row;
        QWidget* view = nullptr;
        QMenu* menu = nullptr;
        QAbstractButton* action = nullptr;
    };

    void rebuild();
    void aimAtNextMinute();
    Drawn draw(const Row& row);
    QWidget* topView(const TopGuide& top);
    QWidget* emptyView();

    model::AppModel& model_;
    NextCallModel& next_;
    session::AgentSession& agent_;
    bool all_ = false;
    bool adding_ = false;
    bool built_ = false;
    State state_;
    QVBoxLayout* column_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* box_ = nullptr;
    AddCallForm* form_ = nullptr;
    CalendarOffer* offer_ = nullptr;
    QAbstractButton* connect_ = nullptr;
    QAbstractButton* addCall_ = nullptr;
    QAbstractButton* showMore_ = nullptr;
    QAbstractButton* prepare_ = nullptr;
    std::vector<Drawn> drawn_;
    platform::MainTimer minute_;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::calls
