#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "dorediz/Model/AppModel.h"

namespace dorediz::settings {

using model::SettingsPane;

// The panes in navigation order, with their raw values, navigation titles and symbols.
inline constexpr std::array<SettingsPane, 4> allSettingsPanes{SettingsPane::account, SettingsPane::look,
                                                              SettingsPane::calls, SettingsPane::camera};
std::string_view rawValue(SettingsPane pane);
// Exactly the four raw values make a pane ("Account" and "" make none).
std::optional<SettingsPane> settingsPane(std::string_view raw);
std::string_view title(SettingsPane pane);
std::string_view symbol(SettingsPane pane);

}  // namespace dorediz::settings
