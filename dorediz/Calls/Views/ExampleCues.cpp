#include "dorediz/Calls/Views/ExampleCues.h"

#include <algorithm>
#include <cmath>

#include "DoredizAgent/Text/JSONValue.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Log.h"

namespace dorediz::calls {

namespace {

const platform::Log& logger() {
    static const platform::Log instance("com.revudizer.dorediz", "calls");
    return instance;
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::vector<ExampleCues::Cue> ExampleCues::read(const std::optional<std::filesystem::path>& agentFolder) {
    if (!agentFolder) {
        return {};
    }
    std::error_code error;
    const auto text = platform::AtomicFile::read(*agentFolder / fileName, maxFileBytes, &error);
    if (!text) {
        logger().error("ExampleCues: {} could not be read: {}", (*agentFolder / fileName).string(), error.message());
        return {};
    }
    const std::optional<agent::JSONValue> json = agent::JSONValue::tryParse(*text);
    const agent::JSONValue* listed = json ? json->member("cues") : nullptr;
    if (!listed || !listed->object()) {
        logger().error("ExampleCues: {} holds no \"cues\" object", std::string(fileName));
        return {};
    }
    std::vector<Cue> cues;
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const agent::JSONValue* entry = listed->member(order[i]);
        const std::string* html = entry ? entry->stringMember("html") : nullptr;
        const agent::JSONValue* y = entry ? entry->member("y") : nullptr;
        const std::optional<double> top = y ? y->number() : std::nullopt;
        if (!html || !top || !std::isfinite(*top)) {
            continue;
        }
        Cue cue;
        cue.id = "example-" + std::string(order[i]);
        cue.x = i % 2 == 0 ? 1360 : 60;
        // Truncated, within the page's reach.
        cue.y = static_cast<std::int64_t>(std::trunc(std::clamp(*top, -1e6, 1e6)));
        cue.html = replacedAll(*html, "__ID__", cue.id);
        cues.push_back(std::move(cue));
    }
    return cues;
}

const std::vector<ExampleCues::Cue>& ExampleCues::cues() {
    static const std::vector<Cue> once = read(session::AgentSession::agentDirectory());
    return once;
}

std::string ExampleCues::shownID(long long shown) {
    const auto count = static_cast<long long>(std::size(order));
    return "example-" + std::string(order[static_cast<std::size_t>(((shown % count) + count) % count)]);
}

std::string ExampleCues::page(std::string_view base, std::string_view theme, const std::vector<Cue>& cues,
                              const std::optional<std::filesystem::path>& agentFolder) {
    using session::AgentSession;
    const std::string baseCSS =
        AgentSession::baseCSS(agentFolder, [](const std::string& line) { logger().error("{}", line); });
    std::optional<std::string> preset = AgentSession::presetCSS(base, agentFolder);
    if (!preset) {
        preset = AgentSession::presetCSS("glass", agentFolder);
    }
    const std::string themeCSS =
        std::string(theme) +
        "\nhtml, body { background: transparent !important; } .cue { display: none; } .cue.shown { display: block; }";
    return agent::CanvasRender::page(baseCSS, preset.value_or(""), themeCSS, cues, {});
}

std::string ExampleCues::showScript(std::string_view id) {
    // The identifiers are this file's own ("example-…"); nothing from outside reaches the script.
    return "document.querySelectorAll('.cue').forEach(function (c) { c.classList.toggle('shown', c.id === 'cue-" +
           std::string(id) + "'); }); true";
}

}  // namespace dorediz::calls
