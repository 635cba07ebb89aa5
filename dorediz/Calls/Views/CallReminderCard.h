#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "dorediz/Calls/Views/CallReminderRow.h"
#include "dorediz/Model/Observable.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::calls {

class CallReminder;

// The card's content: one row per due call, in order, a divider before every row but the
// first. A pure function of the due list, the ready names (one per call) and the time.
struct CallReminderCardState {
    std::vector<CallReminderRowState> rows;
    int dividers() const { return rows.empty() ? 0 : int(rows.size()) - 1; }
    bool operator==(const CallReminderCardState&) const = default;

    static CallReminderCardState of(const std::vector<UpcomingCall>& due,
                                    const std::vector<std::optional<std::string>>& ready, UpcomingCall::Date now);
};

// The reminder's card: its rows without spacing, 400 wide, on Theme::bar rounded 14 with a
// 1-point white stroke (14 %, 40 % with increased contrast), and a shadow (black 35 %, radius
// 14, 6 down) that falls in the panel's margin. The rows follow the reminder's due list and
// their words are redrawn at the start of every minute (a timer on the reminder's clock).
class CallReminderCard final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int cardWidth = 400;
    static constexpr int cornerRadius = 14;

    explicit CallReminderCard(CallReminder& reminder, QWidget* parent = nullptr);
    ~CallReminderCard() override;

    const CallReminderCardState& state() const { return state_; }
    std::vector<CallReminderRow*> rows() const;
    std::vector<QWidget*> dividers() const;

    // Always 400 wide: the panel is sized from this.
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void rebuild(const std::vector<UpcomingCall>& due);
    void refresh();
    void aimAtNextMinute();
    CallReminderCardState stateNow(const std::vector<UpcomingCall>& due) const;

    CallReminder& reminder_;
    std::vector<UpcomingCall> calls_;
    CallReminderCardState state_;
    std::vector<QWidget*> parts_;  // dividers and rows, top to bottom
    platform::MainTimer minute_;
    model::Subscription subscription_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::calls
