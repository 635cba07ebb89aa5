#include "dorediz/Calls/Views/CallReminderSettings.h"

#include <QVBoxLayout>

#include "dorediz/Calls/CallReminder.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/SettingsSwitch.h"

namespace dorediz::calls {

CallReminderSettings::CallReminderSettings(CallReminder& reminder, QWidget* parent)
    : QWidget(parent), reminder_(reminder) {
    setObjectName("callReminderSettings");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    section_ = new settings::SettingsSection(title);
    switch_ = new settings::SettingsSwitch(label);
    connect(switch_, &settings::SettingsSwitch::flipped, this, [this](bool wanted) {
        reminder_.setOn(wanted);
        switch_->setOn(reminder_.isOn());
    });
    section_->add(new settings::SettingsRow(label, QString(detail), switch_));
    column->addWidget(section_);
    subscription_ = reminder_.isOn.subscribe([this](const bool& on) { switch_->setOn(on); });
}

}  // namespace dorediz::calls
