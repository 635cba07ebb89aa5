#pragma once

// What the navigation rail shows, as plain values: the pages' buttons, the home badge, the
// builder entry and the size of its popup. Rail draws them; the tests read them.

#include <QRect>
#include <QSize>

#include <optional>
#include <set>
#include <string>

#include "DoredizAgent/Calls/GettingStartedStep.h"
#include "dorediz/Model/AppModel.h"

namespace dorediz::shell {

struct RailPage {
    model::AppPage page;
    std::string title;
    std::string symbol;
    std::optional<char> shortcut;  // with Ctrl
    // "Home (Ctrl+1)"; "," for a page without a shortcut on the rail.
    std::string tooltip() const;
};

struct RailEntry {
    std::string symbol;  // empty: the builder's avatar
    std::string title;
    std::string tooltip;
    std::string accessibleName;
    std::string accessibleValue;
    bool dot = false;
};

struct RailState {
    static constexpr int width = 76;
    static constexpr int topArea = 44;
    static constexpr QSize itemSize{62, 48};
    static constexpr QSize panelSize{360, 480};

    static const RailPage& page(model::AppPage page);

    // None on the home page; "!" while call apps wait to be reopened; else the number of path
    // steps left while the list shows.
    static std::optional<std::string> homeBadge(model::AppPage current, bool reopenPending,
                                                const std::set<agent::GettingStartedStep>& done,
                                                bool showsGettingStarted);
    // "Selected", "Needs attention", "N steps left" or empty.
    static std::string accessibleValue(bool selected, const std::optional<std::string>& badge);

    // The builder entry for an admin (the inbox) or anyone else; a negative count reads as none.
    static RailEntry vuda(bool admin, std::int64_t unread);

    // The feedback panel's size: 360 × 480, or for an admin the main window less the rail and
    // margins, never below that; never beyond `available` (the screen's available area).
    static QSize panelFor(bool admin, QSize window, QSize available);
};

}  // namespace dorediz::shell
