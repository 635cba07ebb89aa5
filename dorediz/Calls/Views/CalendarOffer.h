#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "dorediz/Calls/CalendarConnect.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace dorediz::calls {

// What the calendar offer shows, worked out from the connection; a plain value.
struct CalendarOfferState {
    // The row while the calls are first read, the card offering to connect, or nothing.
    enum class Shows { reading, card, nothing };
    Shows shows = Shows::nothing;
    QString title;
    QString detail;
    QString connectLabel;
    bool connectUnderDetail = false;  // in the prepare-call step; at the right elsewhere
    bool closable = false;
    bool operator==(const CalendarOfferState&) const = default;

    static CalendarOfferState of(const CalendarConnect::Phase& phase, bool haveCalls, bool offered, bool lost,
                                 CalendarConnect::Place place, bool closable);
};

// The offer to connect Google Calendar, following the connection as it changes. The card's
// connect button calls `connect(place)`; its close button, there only with `onClose`, runs it.
class CalendarOffer final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* closeHelp = "You can connect it later, here or in Settings \u203a Account";
    static constexpr const char* readingText = "Reading your calls\u2026";
    static constexpr int margin = 16;
    static constexpr qreal radius = 12;

    CalendarOffer(CalendarConnect& calendar, CalendarConnect::Place place, std::function<void()> onClose = {},
                  QWidget* parent = nullptr);

    const CalendarOfferState& state() const { return state_; }
    QPushButton* connectButton() const { return connect_; }
    QToolButton* closeButton() const { return close_; }
    QWidget* readingRow() const { return reading_; }
    QWidget* card() const { return card_; }

  private:
    void refresh();

    CalendarConnect& calendar_;
    CalendarConnect::Place place_;
    std::function<void()> onClose_;
    CalendarOfferState state_;
    QWidget* reading_ = nullptr;
    QWidget* card_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* connect_ = nullptr;
    QToolButton* close_ = nullptr;
    std::vector<platform::Subscription> subscriptions_;
};

}  // namespace dorediz::calls
