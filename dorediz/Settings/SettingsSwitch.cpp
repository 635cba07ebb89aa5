#include "dorediz/Settings/SettingsSwitch.h"

#include "dorediz/Settings/SettingsColors.h"

namespace dorediz::settings {

SettingsSwitch::SettingsSwitch(const QString& accessibleName, QWidget* parent) : views::SwitchToggle(parent) {
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The contrast is read when the switch is made, as for every settings view.
    setOutline(SettingsColors::hairline(SettingsColors::increaseContrast()));
    onFlip = [this](bool wanted) { Q_EMIT flipped(wanted); };
}

}  // namespace dorediz::settings
