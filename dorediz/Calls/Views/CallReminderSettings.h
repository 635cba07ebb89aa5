#pragma once

#include <QWidget>

#include "dorediz/Model/Observable.h"

namespace dorediz::settings {
class SettingsSection;
class SettingsSwitch;
}  // namespace dorediz::settings

namespace dorediz::calls {

class CallReminder;

// The reminders section of the calls pane: "Reminders" with the row "Remind me before every
// call" and its small switch, which shows the reminder's isOn and asks setOn when flipped.
class CallReminderSettings final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* title = "Reminders";
    static constexpr const char* label = "Remind me before every call";
    static constexpr const char* detail =
        "A card in the corner of your screen a minute before each call on Home, with Join when dorediz has "
        "its link.";

    explicit CallReminderSettings(CallReminder& reminder, QWidget* parent = nullptr);

    settings::SettingsSection* section() const { return section_; }
    settings::SettingsSwitch* reminderSwitch() const { return switch_; }

  private:
    CallReminder& reminder_;
    settings::SettingsSection* section_;
    settings::SettingsSwitch* switch_;
    model::Subscription subscription_;
};

}  // namespace dorediz::calls
