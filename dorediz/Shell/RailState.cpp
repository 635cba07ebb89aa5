#include "dorediz/Shell/RailState.h"

#include <algorithm>
#include <array>

namespace dorediz::shell {

using model::AppPage;

std::string RailPage::tooltip() const {
    return title + " (Ctrl+" + (shortcut ? std::string(1, *shortcut) : std::string(",")) + ")";
}

const RailPage& RailState::page(AppPage page) {
    static const std::array<RailPage, 4> pages{{
        {AppPage::home, "Home", "house", '1'},
        {AppPage::studio, "Studio", "video", '2'},
        {AppPage::connect, "Connect", "link", '3'},
        {AppPage::settings, "Settings", "slider.horizontal.3", std::nullopt},
    }};
    return pages[static_cast<std::size_t>(page)];
}

std::optional<std::string> RailState::homeBadge(AppPage current, bool reopenPending,
                                                const std::set<agent::GettingStartedStep>& done,
                                                bool showsGettingStarted) {
    if (current == AppPage::home) {
        return std::nullopt;
    }
    if (reopenPending) {
        return "!";
    }
    const auto left = std::count_if(agent::GettingStartedSteps::path.begin(), agent::GettingStartedSteps::path.end(),
                                    [&](agent::GettingStartedStep step) { return !done.contains(step); });
    if (showsGettingStarted && left > 0) {
        return std::to_string(left);
    }
    return std::nullopt;
}

std::string RailState::accessibleValue(bool selected, const std::optional<std::string>& badge) {
    if (selected) {
        return "Selected";
    }
    if (!badge) {
        return {};
    }
    return *badge == "!" ? "Needs attention" : *badge + " steps left";
}

RailEntry RailState::vuda(bool admin, std::int64_t unread) {
    unread = std::max<std::int64_t>(unread, 0);
    RailEntry entry;
    entry.dot = unread > 0;
    if (admin) {
        entry.symbol = "tray";
        entry.title = "Inbox";
        entry.tooltip = "Every thread with Vuda";
        entry.accessibleName = "Feedback inbox";
        entry.accessibleValue = unread > 0 ? std::to_string(unread) + " unread" : std::string();
    } else {
        entry.title = "Talk to Vuda";
        entry.tooltip = "Questions, ideas, bugs? Message Vuda, who builds dorediz.";
        entry.accessibleName = "Talk to Vuda";
        entry.accessibleValue = unread > 0 ? "New message from Vuda" : "";
    }
    return entry;
}

QSize RailState::panelFor(bool admin, QSize window, QSize available) {
    QSize size = panelSize;
    if (admin) {
        size = QSize(std::max(window.width() - width - 64, panelSize.width()),
                     std::max(window.height() - 96, panelSize.height()));
    }
    if (available.isValid() && !available.isEmpty()) {
        size = size.boundedTo(available);
    }
    return size;
}

}  // namespace dorediz::shell
