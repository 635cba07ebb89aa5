/*
 * Reads, replaces and restores the workspace's style, which is style.md and theme.css taken
 * together. Both changing tools take a snapshot before they touch the files, return it as the undo
 * token of their event, and then notify the matching service if it is set. Reading the style, or
 * asking for a restore without a version, changes nothing, so the model can look before it acts.
 */
#include <fmt/format.h>

#include "DoredizAgent/Text/DateFormat.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/ToolArguments.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"

namespace dorediz::agent {

namespace {

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Numbers the versions from 1 in the order given. restoreStyle takes the same number back as its
// version argument, so both must use the same order.
std::string styleList(const std::vector<Workspace::StyleVersion>& versions) {
    std::string out =
        "Earlier styles, newest first. Each is style.md and theme.css as they were until the "
        "time shown:";
    std::int64_t number = 0;
    for (const Workspace::StyleVersion& version : versions) {
        const std::string until =
            text::formatDate(version.replacedAt, "MMM d HH:mm:ss", /*zoneId=*/"").value_or("");
        out += fmt::format("\n{}. until {}: base {} \u00b7 {}", ++number, until, version.base,
                           ChatToolExecutor::brandLine(version.theme));
    }
    return out;
}

}  // namespace

// Walks brandTokens rather than the map, so that list fixes the order and tokens outside it are
// left out. Two tokens found give one line, "brand" and then both pairs with a comma between.
std::string ChatToolExecutor::brandLine(std::string_view themeCSS) {
    const std::map<std::string, std::string> brand = Workspace::brand(themeCSS);
    std::string pieces;
    for (std::string_view token : Workspace::brandTokens) {
        const auto found = brand.find(std::string(token));
        if (found == brand.end()) {
            continue;
        }
        pieces += pieces.empty() ? "" : ", ";
        pieces += std::string(token) + " " + found->second;
    }
    return pieces.empty() ? "no brand" : "brand " + pieces;
}

ToolResult ChatToolExecutor::readStyle(const JSONValue&) const {
    const std::string markdown = workspace.styleMD();
    // A style.md that names no base falls back to "glass", which decides the preset shown below.
    const std::string look = Workspace::styleBase(markdown).value_or("glass");
    const std::string theme = workspace.themeCSS();
    std::string out = "style.md:\n" + markdown;
    out += "\n\ntheme.css (the brand; the look decides how it is worn):\n";
    out += blank(theme) ? "(empty: no brand)" : theme;
    if (const std::optional<std::string> preset = services.presetCSS(look)) {
        out += "\n\npreset " + look + " tokens:\n" + *preset;
    }
    return ToolResult::text(std::move(out));
}

// Replaces both files at once. A call without theme_css writes an empty theme; it does not keep
// the current one.
ToolResult ChatToolExecutor::writeStyle(const JSONValue& arguments) const {
    const ToolArguments args(arguments);
    const std::string* markdown = args.text("style_md");
    if (markdown == nullptr) {
        return ToolResult::error("write_style needs style_md.");
    }
    const std::string* given = args.text("theme_css");
    const std::string theme = given != nullptr ? *given : std::string();
    // Read before the write, because themeWritten gets the old theme beside the new one.
    const std::string before = workspace.themeCSS();
    try {
        // Both texts are checked before anything is written, so a refused theme leaves style.md
        // untouched as well.
        Workspace::validateStyleMD(*markdown);
        Workspace::validateThemeCSS(theme);
    } catch (const WorkspaceError& e) {
        if (e.kind() == WorkspaceError::Case::badThemeToken && services.themeRefused) {
            services.themeRefused(e.subject());
        }
        return ToolResult::error(e.errorDescription());
    }
    // Has to come before the write, or undoing would bring back the new style.
    UndoToken undo = workspace.snapshotStyle();
    workspace.writeStyle(*markdown, theme);
    if (services.themeWritten) {
        services.themeWritten(before, theme);
    }
    return ToolResult("ok", false, {ToolEvent("Updated the style", std::nullopt, undo, std::nullopt)},
                      {}, std::nullopt, true);
}

ToolResult ChatToolExecutor::restoreStyle(const JSONValue& arguments) const {
    const std::vector<Workspace::StyleVersion> versions = workspace.styleVersions();
    if (versions.empty()) {
        return ToolResult::error("No earlier style is saved.");
    }
    const std::optional<std::int64_t> version = ToolArguments(arguments).whole("version");
    // No version, or 0, asks for the list, which gives the model the numbers to choose from.
    if (!version || *version == 0) {
        return ToolResult::text(styleList(versions));
    }
    const auto count = static_cast<std::int64_t>(versions.size());
    if (*version < 1 || *version > count) {
        return ToolResult::error(fmt::format("Version {} does not exist; the style has {} saved version{}.",
                                             *version, count, count == 1 ? "" : "s"));
    }
    // Version 1 is index 0, the newest; the range check above keeps the index valid. versions is a
    // local copy, so chosen stays usable while the restore changes the workspace.
    const Workspace::StyleVersion& chosen = versions[static_cast<std::size_t>(*version - 1)];
    // Checked before the snapshot, so an expired version leaves the workspace as it was.
    if (!workspace.canRestore(chosen.token)) {
        return ToolResult::error(WorkspaceError::snapshotExpired().errorDescription());
    }
    // The style before the restore, so that the restore itself can be taken back.
    UndoToken undo = workspace.snapshotStyle(chosen.token.id);
    workspace.restore(chosen.token);
    if (services.styleRestored) {
        services.styleRestored();
    }
    return ToolResult("ok", false,
                      {ToolEvent("Restored the style to its earlier version", std::nullopt, undo,
                                 std::nullopt)},
                      {}, std::nullopt, true);
}

}  // namespace dorediz::agent
