/*
 * Keeps the facts about each pane in one constexpr table and answers lookups by scanning it, from
 * a pane to its texts and from a raw value back to its pane.
 */
#include "dorediz/Settings/SettingsPanes.h"

namespace dorediz::settings {
namespace {

struct PaneInfo {
    SettingsPane pane;
    std::string_view raw;
    std::string_view title;
    std::string_view symbol;
};

// The views point at string literals, so what the lookups return stays valid for the whole run.
constexpr std::array<PaneInfo, 4> panes{{
    {SettingsPane::account, "account", "Account", "person.crop.circle"},
    {SettingsPane::look, "look", "Look", "paintpalette"},
    {SettingsPane::calls, "calls", "Calls", "phone"},
    {SettingsPane::camera, "camera", "Camera", "camera"},
}};

const PaneInfo& info(SettingsPane pane) {
    for (const PaneInfo& row : panes) {
        if (row.pane == pane) {
            return row;
        }
    }
    // A value outside the table reads as the account row, so the lookup can return a reference
    // without a failure case.
    return panes.front();
}

}  // namespace

std::string_view rawValue(SettingsPane pane) {
    return info(pane).raw;
}

std::optional<SettingsPane> settingsPane(std::string_view raw) {
    for (const PaneInfo& row : panes) {
        if (row.raw == raw) {
            return row.pane;
        }
    }
    return std::nullopt;
}

std::string_view title(SettingsPane pane) {
    return info(pane).title;
}

std::string_view symbol(SettingsPane pane) {
    return info(pane).symbol;
}

}  // namespace dorediz::settings
