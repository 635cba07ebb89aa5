#pragma once

#include <QString>

class QComboBox;
class QPushButton;

namespace dorediz::settings {

// The small buttons and picker of the settings rows: 12-px text on Theme::raised with a
// hairline, rounded 6; destructive ones in red; disabled ones faded.
enum class ButtonRole { normal, destructive };
QPushButton* settingsButton(const QString& title, ButtonRole role = ButtonRole::normal);
QComboBox* settingsPicker();

}  // namespace dorediz::settings
