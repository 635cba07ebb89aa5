#pragma once

#include <QString>
#include <QWidget>

#include <vector>

#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"

class QPushButton;

namespace dorediz::settings {

class SettingsSection;

// What the calendar section shows for the connection's state.
struct CalendarSettingsState {
    bool shown = false;  // offered, or connected
    bool connected = false;
    QString status;      // "Connected" or "Not connected"
    QString button;      // "Disconnect" or "Connect"
    bool buttonEnabled = true;  // only "Connect" while the calls load is disabled

    static CalendarSettingsState make(bool offered, const model::CalendarConnection::Phase& phase);
    bool operator==(const CalendarSettingsState&) const = default;
};

// The "Google Calendar" section of the account pane: shown while connecting may be offered
// or the calendar is connected; "Connect" starts the browser round trip from the settings,
// "Disconnect" forgets the calendar. Each time the section comes on screen it asks for a
// refresh without force; nothing is refreshed while it is hidden. Main thread only.
class CalendarSettings final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* detailText =
        "Home lists your next calls, to get something ready for them. dorediz only reads your "
        "calendar, and the events stay on this computer.";

    explicit CalendarSettings(model::CalendarConnection& calendar, QWidget* parent = nullptr);

    const CalendarSettingsState& state() const { return state_; }
    SettingsSection* section() const { return section_; }  // none while hidden
    QPushButton* button() const { return button_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void follow();
    void rebuild();

    model::CalendarConnection& calendar_;
    CalendarSettingsState state_;
    SettingsSection* section_ = nullptr;
    QPushButton* button_ = nullptr;
    std::vector<model::Subscription> subscriptions_;
    bool ready_ = false;
    bool hiddenByState_ = false;
};

}  // namespace dorediz::settings
