// The look and brand changes the settings make: switching the base look, removing the brand
// and asking the agent to take a brand from a website.

#include <functional>

#include "DoredizAgent/Text/Unicode.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::session {

void AgentSession::setStyleBase(const std::string& name) {
    if (name == workspace_.styleBase()) {
        return;
    }
    std::optional<agent::UndoToken> token;
    try {
        token = workspace_.setStyleBase(name);
    } catch (...) {
        published.lastError.set(described(std::current_exception()));
        return;
    }
    std::string title = name;
    for (const auto& [base, shown] : agent::Workspace::styleBaseChoices) {
        if (base == name) {
            title = std::string(shown);
            break;
        }
    }
    recordUserEvent("Switched the look to " + title, std::nullopt, token);
    refreshComposeSync();
}

void AgentSession::removeBrand() {
    std::optional<agent::UndoToken> token;
    try {
        token = workspace_.removeBrand();
    } catch (...) {
        published.lastError.set(described(std::current_exception()));
        return;
    }
    if (!token) {
        return;
    }
    recordUserEvent("Removed the brand (theme.css is empty; the look and style.md stay)", std::nullopt, token);
    send(Telemetry::BrandRemoved{Telemetry::BrandPlace::settings});
    refreshComposeSync();
}

void AgentSession::importBrand(const std::string& from) {
    const std::string site(text::trimmed(from));
    if (site.empty() || chat_.isBusy() || published.readingFiles() >= 1) {
        return;
    }
    send("Use " + site + "'s brand for my cues");
    // After the send, which clears the flag for every user message it takes.
    brandImportPending_ = true;
}

std::string AgentSession::lookKey() const {
    return published.styleBase() + "#" + std::to_string(std::hash<std::string>{}(published.themeCSS()));
}

}  // namespace dorediz::session
