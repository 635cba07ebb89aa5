// The look changes the app offers to undo: each snapshots the style before it writes.

#include <algorithm>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

// A style change here checks first, snapshots second and writes last, so the returned token holds
// the style as it was before the write. A base that is not in styleBases throws before anything is
// touched. The two theme changes return an empty optional when there is nothing to do, and then
// neither snapshot nor file has been made.
UndoToken Workspace::setStyleBase(std::string_view base) const {
    if (std::find(styleBases.begin(), styleBases.end(), base) == styleBases.end()) {
        throw WorkspaceError::badStyleBase(std::string(base));
    }
    UndoToken token = snapshotStyle();
    const std::string markdown = styleMD();
    std::vector<std::string> lines;
    for (std::string_view line : styleLines(markdown)) {
        lines.emplace_back(line);
    }
    const std::string baseLineText = "base: " + std::string(base);
    // The index comes from baseLine but is applied to the copied lines, so both must count the
    // lines of the same markdown alike.
    if (const auto line = baseLine(markdown)) {
        lines[line->first] = baseLineText;
    } else {
        lines.insert(lines.begin(), baseLineText);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += i > 0 ? "\n" : "";
        out += lines[i];
    }
    if (out.empty() || out.back() != '\n') {
        out += '\n';
    }
    writeDocument(root_, styleURL(), out);
    return token;
}

std::optional<UndoToken> Workspace::migrateTheme() const {
    const std::string theme = themeCSS();
    try {
        // Called only to see whether it throws: a theme that can be read is left alone.
        brandDeclarations(theme);
        return std::nullopt;
    } catch (const WorkspaceError&) {
        // Stored in an older or broken form: rewritten below.
    }
    UndoToken token = snapshotStyle();
    writeDocument(root_, themeURL(), migratedTheme(theme));
    return token;
}

std::optional<UndoToken> Workspace::removeBrand() const {
    if (text::trimmed(themeCSS()).empty()) {
        return std::nullopt;
    }
    UndoToken token = snapshotStyle();
    writeDocument(root_, themeURL(), "");
    return token;
}

}  // namespace dorediz::agent
