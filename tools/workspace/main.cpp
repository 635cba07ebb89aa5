// dorediz-workspace: prepares an agent workspace, or checks one the way the agent would
// read it (every document, cue and file), for reviewers and for debugging a user's folder.
//
//   dorediz-workspace prepare DIR
//   dorediz-workspace check DIR
//
// check exits 0 when everything reads and passes its checks, 1 when something does not.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Cues/CueScale.h"
#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace fs = std::filesystem;
using dorediz::agent::CueScale;
using dorediz::agent::FileEntry;
using dorediz::agent::JSONValue;
using dorediz::agent::Workspace;
using dorediz::agent::WorkspaceError;

namespace {

int usage() {
    std::fputs("usage: dorediz-workspace prepare DIR\n       dorediz-workspace check DIR\n",
               stderr);
    return 2;
}

struct Report {
    int problems = 0;
    void line(const std::string& text) { fmt::print("  {}\n", text); }
    void problem(const std::string& text) {
        ++problems;
        fmt::print("  PROBLEM {}\n", text);
    }
};

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void checkLayout(const Workspace& w, Report& r) {
    fmt::print("Workspace: {}\n", w.root().string());
    for (const fs::path& folder : {w.cuesURL(), w.filesURL(), w.decksURL(), w.historyURL()}) {
        std::error_code error;
        if (fs::is_directory(folder, error)) {
            r.line(folder.filename().string() + "/");
        } else {
            r.problem(folder.filename().string() + "/ is missing (run prepare)");
        }
    }
    if (auto style = Workspace::readText(w.styleURL())) {
        try {
            Workspace::validateStyleMD(*style);
            r.line("style.md: base " + Workspace::styleBase(*style).value_or("glass"));
        } catch (const WorkspaceError& e) {
            r.problem("style.md: " + e.errorDescription());
        }
    } else {
        r.problem("style.md is missing or unreadable (reads as \"base: glass\")");
    }
    if (auto theme = Workspace::readText(w.themeURL())) {
        try {
            const auto brand = Workspace::brandDeclarations(*theme);
            std::string text = brand.empty() ? "no brand" : "";
            for (const auto& [name, value] : brand) {
                text += (text.empty() ? "" : ", ") + name + " " + value;
            }
            r.line("theme.css: " + text);
        } catch (const WorkspaceError& e) {
            r.problem("theme.css: " + e.subject() + ": " + e.detail() +
                      " Migrated form: " + JSONValue(Workspace::migratedTheme(*theme)).text());
        }
    } else {
        r.problem("theme.css is missing or unreadable");
    }
    std::error_code error;
    if (!fs::exists(w.stateURL(), error)) {
        r.line("state.json: absent (defaults)");
    } else {
        const auto raw = Workspace::readDocument(w.stateURL());
        const auto value = raw ? JSONValue::tryParse(*raw) : std::nullopt;
        if (!value || !Workspace::State::fromJSON(*value)) {
            r.problem("state.json does not decode (reads as the defaults)");
        } else {
            const auto s = w.state();
            r.line(fmt::format("state.json: historyAnchor {}, composeVersion {}, callOpen {}",
                               s.historyAnchor, s.composeVersion, s.callOpen));
        }
    }
}

void checkCue(const Workspace& w, const std::string& id, Report& r) {
    if (!dorediz::agent::CueRecord::isValidID(id)) {
        r.problem(id + ": " + WorkspaceError::invalidID(id).errorDescription());
        return;
    }
    const fs::path folder = w.cueFolderURL(id);
    const auto raw = Workspace::readDocument(folder / "cue.json");
    const auto record = raw ? Workspace::decodeRecord(*raw) : std::nullopt;
    if (!record) {
        r.problem(id + ": cue.json is missing or does not decode (the cue is skipped)");
        return;
    }
    if (record->id != id) {
        r.problem(fmt::format("{}: cue.json names the id '{}'", id, record->id));
    }
    const double scale = record->scale.value_or(1);
    std::string summary =
        fmt::format("{}: \"{}\" at ({}, {}), scale {}{}{}", id, record->name, record->x, record->y,
                    CueScale::text(scale), record->visible ? ", visible" : "",
                    record->isLive() ? ", live" : "");
    const auto html = Workspace::readText(folder / "cue.html");
    if (!html) {
        r.problem(id + ": cue.html is missing or not UTF-8");
        return;
    }
    try {
        Workspace::validateHTML(*html, id, scale);
        const auto floor = Workspace::floorScale(*html);
        summary += ", smallest scale " + (floor ? CueScale::text(*floor) : std::string("none"));
        r.line(summary);
    } catch (const WorkspaceError& e) {
        r.problem(id + ": cue.html: " + e.errorDescription());
    } catch (const dorediz::text::RegexTimeLimitError& e) {
        r.problem(id + ": cue.html: " + e.what());
    }
    for (const char* name : {"data.json", "baseline.json"}) {
        std::error_code error;
        if (!fs::exists(folder / name, error)) {
            continue;
        }
        const auto text = Workspace::readDocument(folder / name);
        const auto data = text ? Workspace::decodeData(*text) : std::nullopt;
        if (!data) {
            r.problem(id + ": " + name + " is not JSON (reads as no data)");
            continue;
        }
        try {
            Workspace::validateData(*data);
        } catch (const WorkspaceError& e) {
            r.problem(id + ": " + name + ": " + e.errorDescription());
        }
    }
}

void checkFiles(const Workspace& w, Report& r) {
    fmt::print("Files:\n");
    for (const auto& name : entries(w.filesURL())) {
        if (name.front() == '.') {
            continue;
        }
        std::error_code error;
        const auto size = fs::file_size(w.filesURL() / name, error);
        const FileEntry entry{name, error ? 0 : static_cast<std::int64_t>(size)};
        const auto kind = entry.kind();
        const char* label = kind.kind() == FileEntry::Kind::Case::image  ? "picture"
                            : kind.kind() == FileEntry::Kind::Case::text ? "text"
                            : kind.kind() == FileEntry::Kind::Case::pdf  ? "pdf"
                            : kind.kind() == FileEntry::Kind::Case::pptx ? "pptx"
                                                                         : "other";
        std::string text = fmt::format("{}  {} bytes  {}", name, entry.size, label);
        if (!kind.mime().empty()) {
            text += " " + kind.mime();
        }
        if (auto refusal = FileEntry::refusal(name)) {
            text += "  (" + *refusal + ")";
        }
        r.line(text);
    }
}

int check(const Workspace& w) {
    Report r;
    checkLayout(w, r);
    fmt::print("Cues:\n");
    for (const auto& id : entries(w.cuesURL())) {
        if (!id.empty() && id.front() == '.') {
            continue;
        }
        checkCue(w, id, r);
    }
    checkFiles(w, r);
    fmt::print("{} problem{}\n", r.problems, r.problems == 1 ? "" : "s");
    return r.problems == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return usage();
    }
    const std::string command = argv[1];
    const Workspace workspace{fs::path(argv[2])};
    try {
        if (command == "prepare") {
            workspace.prepare();
            fmt::print("Prepared {}\n", workspace.root().string());
            return 0;
        }
        if (command == "check") {
            return check(workspace);
        }
    } catch (const std::exception& e) {
        fmt::print(stderr, "dorediz-workspace: {}\n", e.what());
        return 1;
    }
    return usage();
}
