/*
 * Builds the overlay page's files from the workspace and publishes them under a rising version
 * number. compose() writes the shell and style sheets, has page() build the manifest and the list
 * of files it refers to, mirrors those files, and writes the manifest and then the version file.
 * If nothing differs from what is on disk, the old version is returned and the count stays. The
 * count itself lives in the workspace's state, while cards set aside are found by comparing two
 * files in the page folder.
 */
#include "DoredizAgent/Overlay/OverlayComposer.h"

#include <algorithm>
#include <set>
#include <utility>

#include "DoredizAgent/Text/Utf8.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

namespace {

// The app's own resources may be installed as links, unlike the workspace's documents.
std::optional<std::string> resourceText(const fs::path& path) {
    auto bytes = platform::AtomicFile::read(path, Workspace::maxDocumentBytes);
    if (!bytes || !text::isValidUtf8(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

OverlayComposer::OverlayComposer(Workspace workspace, fs::path directory, std::string baseCSS,
                                 PresetCSS presetCSS)
    : workspace_(std::move(workspace)),
      directory_(std::move(directory)),
      baseCSS_(std::move(baseCSS)),
      presetCSS_(std::move(presetCSS)) {}

fs::path OverlayComposer::defaultDirectory() {
    // The renderer loads "overlay.html" from beside its frame channel and stores page
    // layout reports there, so the page lives in the channel's (runtime) folder.
    return platform::Folders::runtime();
}

std::string OverlayComposer::baseCSSFrom(const fs::path& agentResources) {
    return resourceText(agentResources / "presets" / "base.css").value_or("");
}

OverlayComposer::PresetCSS OverlayComposer::presetsFrom(const fs::path& agentResources) {
    return
        [folder = agentResources / "presets"](std::string_view base) -> std::optional<std::string> {
            // The base name becomes part of a file path, so only names from the fixed list get
            // that far. The folder is captured by value because the returned function outlives
            // this call.
            const auto& bases = Workspace::styleBases;
            if (std::find(bases.begin(), bases.end(), base) == bases.end()) {
                return std::nullopt;
            }
            return resourceText(folder / (std::string(base) + ".css"));
        };
}

// The text depends only on shellVersion, so compose() rewrites the page only when the shell itself
// differs from the file.
std::string OverlayComposer::shell() {
    return "<!doctype html>\n"
           "<!-- dorediz overlay shell, written by the app (OverlayComposer). Cues arrive\n"
           "     through cues.json and are swapped in place by overlay-runtime.js. -->\n"
           "<html>\n"
           "<head>\n"
           "<meta charset=\"utf-8\">\n"
           "<link rel=\"stylesheet\" href=\"base.css?v=" +
           std::to_string(shellVersion) +
           "\">\n"
           "<link id=\"cc-preset\" rel=\"stylesheet\" href=\"preset.css?v=0\">\n"
           "<link id=\"cc-theme\" rel=\"stylesheet\" href=\"theme.css?v=0\">\n"
           "<style>html, body { margin: 0; height: 100%; background: transparent; overflow: "
           "hidden; }</style>\n"
           "<script src=\"overlay-runtime.js\"></script>\n"
           "</head>\n"
           "<body></body>\n"
           "</html>\n";
}

// Returns whether it wrote. A file that is missing or cannot be read counts as different and is
// written again.
bool OverlayComposer::writeIfChanged(std::string_view text, const fs::path& to) {
    if (const auto current = Workspace::readText(to); current && *current == text) {
        return false;
    }
    Workspace::writeDocument(to, text);
    return true;
}

// Builds the manifest alone: nothing is written, no files are mirrored and the version is the
// caller's.
JSONValue OverlayComposer::manifest(std::int64_t version,
                                    const std::optional<std::vector<std::string>>& upcoming,
                                    const std::optional<std::vector<Extra>>& only,
                                    bool call) const {
    return page(workspace_.styleBase(), workspace_.themeCSS(), version, upcoming, only, call).manifest;
}

OverlayComposer::Page OverlayComposer::page(const std::string& base, const std::string& theme,
                                            std::int64_t version,
                                            const std::optional<std::vector<std::string>>& upcoming,
                                            const std::optional<std::vector<Extra>>& only,
                                            bool call) const {
    // The line breaks keep the parts apart: base "a" with theme "bc" and base "ab" with theme "c"
    // would otherwise hash alike.
    const std::string styleVersion = hash(base + "\n" + theme + "\n" + baseCSS_);

    std::vector<Extra> extras;
    std::vector<CueRecord> chosen;
    // With `only`, the given extras replace the workspace's cues, so chosen stays empty. Otherwise
    // the cues on camera are taken in the workspace's order and there are no extras.
    if (only) {
        extras = *only;
    } else {
        std::vector<CueRecord> all = workspace_.cues();
        const std::set<std::string> onCamera = workspace_.onCamera(all);
        for (CueRecord& record : all) {
            if (onCamera.count(record.id) != 0) {
                chosen.push_back(std::move(record));
            }
        }
    }

    // The texts of extras, chosen cues and upcoming cues are gathered before any is rewritten, so
    // that one list of entries serves them all. Including upcoming cues lets compose() mirror
    // their files before they are on camera.
    std::vector<std::string> texts;
    for (const Extra& extra : extras) {
        texts.push_back(extra.html);
    }
    // Runs parallel to chosen: an unreadable cue still takes a slot, so index i means the same cue
    // in both. Such a cue is left out of the manifest further down.
    std::vector<std::optional<std::string>> chosenHTML;
    for (const CueRecord& record : chosen) {
        chosenHTML.push_back(workspace_.cueHTML(record.id));
        if (chosenHTML.back()) {
            texts.push_back(*chosenHTML.back());
        }
    }
    if (upcoming) {
        for (const std::string& id : *upcoming) {
            if (auto html = workspace_.cueHTML(id)) {
                texts.push_back(std::move(*html));
            }
        }
    }
    std::vector<FileRewriteEntry> entries = fileRewriteEntries(texts);

    JSONValue::Array cues;
    for (const Extra& extra : extras) {
        cues.push_back(JSONValue::Object{{"id", extra.id},
                                         {"html", bustFileURLs(extra.html, entries)},
                                         {"x", extra.x},
                                         {"y", extra.y}});
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const CueRecord& record = chosen[i];
        if (!chosenHTML[i]) {
            continue;
        }
        std::string html = bustFileURLs(*chosenHTML[i], entries);
        // The renderer sets a card aside by this print, so that changing the card lifts it.
        std::string print = hash(html);
        JSONValue::Object card{{"id", record.id},
                               {"html", std::move(html)},
                               {"print", std::move(print)},
                               {"x", record.x},
                               {"y", record.y}};
        if (auto data = workspace_.cueData(record.id)) {
            card.emplace("data", std::move(*data));
        }
        // Written only when it differs from 1.0, so a cue without a scale and one scaled to 1.0
        // give the same manifest.
        if (record.scale && *record.scale != 1.0) {
            card.emplace("scale", *record.scale);
        }
        cues.push_back(std::move(card));
    }

    JSONValue::Object out{
        {"version", version}, {"styleVersion", styleVersion}, {"cues", std::move(cues)}};
    if (call) {
        out.emplace("call", true);
    }
    // A given but empty list still sets the poll interval; only an absent one leaves it out.
    if (upcoming) {
        out.emplace("poll", deckPollMS);
        std::set<std::string> shown;
        for (const CueRecord& record : chosen) {
            shown.insert(record.id);
        }
        // Cues already shown need no preloading: with "a" on camera and "a", "b" upcoming, only
        // the pictures of "b" are listed.
        std::vector<std::string> ahead;
        for (const std::string& id : *upcoming) {
            if (shown.count(id) == 0) {
                ahead.push_back(id);
            }
        }
        const std::vector<std::string> preload = pictures(ahead, entries);
        if (!preload.empty()) {
            JSONValue::Array list(preload.begin(), preload.end());
            out.emplace("preload", std::move(list));
        }
    }
    return Page{std::move(out), std::move(entries)};
}

std::string OverlayComposer::manifestBytes(const JSONValue& page, std::int64_t version) {
    // Compact, keys sorted, "/" as is; the same manifest always prints the same bytes, which
    // the nothing-changed test depends on. Empty when it cannot be printed (a NaN scale).
    JSONValue::Object fields = *page.object();
    fields.insert_or_assign("version", JSONValue(version));
    return JSONValue(std::move(fields)).text();
}

namespace {

// (id, print) of each card in a list {"cues": [{"id", "print"}, …]}; none when unreadable.
std::set<std::pair<std::string, std::string>> printedCards(const fs::path& file) {
    std::set<std::pair<std::string, std::string>> cards;
    const std::optional<std::string> bytes = Workspace::readText(file);
    const std::optional<JSONValue> list = bytes ? JSONValue::tryParse(*bytes) : std::nullopt;
    const JSONValue* cues = list ? list->member("cues") : nullptr;
    if (!cues || !cues->array()) {
        return cards;
    }
    for (const JSONValue& card : *cues->array()) {
        const std::string* id = card.stringMember("id");
        const std::string* print = card.stringMember("print");
        // A card lacking either value is passed over, so extras, which carry no print, do not
        // appear in the result.
        if (id && print) {
            cards.emplace(*id, *print);
        }
    }
    return cards;
}

}  // namespace

// A card counts only if both its id and its print match the current manifest. If "a" was set aside
// with print P1 and its HTML now hashes to P2, the pairs differ and "a" is no longer reported.
std::set<std::string> OverlayComposer::setAside() const {
    std::set<std::string> ids;
    const auto aside = printedCards(setAsideURL());
    if (aside.empty()) {
        return ids;
    }
    for (const auto& card : printedCards(manifestURL())) {
        if (aside.count(card) != 0) {
            ids.insert(card.first);
        }
    }
    return ids;
}

// Returns the version now on disk. An unsuitable folder is reported as std::system_error before
// anything is written.
std::int64_t OverlayComposer::compose(const std::optional<std::vector<std::string>>& upcoming,
                                      const std::optional<std::vector<Extra>>& only,
                                      bool call) const {
    if (const auto error = platform::Folders::checkRuntime(directory_)) {
        throw std::system_error(error, "overlay page folder " + directory_.string());
    }
    Workspace::createFolder(directory_);
    bool changed = writeIfChanged(shell(), pageURL());
    // The write stands left of || on purpose: with `changed` first, an earlier change would
    // short-circuit it and leave this file stale. The same holds for the later steps.
    changed = writeIfChanged(baseCSS_, directory_ / "base.css") || changed;

    const std::string base = workspace_.styleBase();
    std::optional<std::string> preset = presetCSS_ ? presetCSS_(base) : std::nullopt;
    // A base without a readable preset falls back to "glass"; if that is missing too, an empty
    // sheet is written, which clears any earlier preset.
    if (!preset && presetCSS_) {
        preset = presetCSS_("glass");
    }
    changed = writeIfChanged(preset.value_or(""), directory_ / "preset.css") || changed;
    const std::string theme = workspace_.themeCSS();
    changed = writeIfChanged(theme, directory_ / "theme.css") || changed;

    // Every cue and file is read once, for the mirror, the nothing-changed test and the write.
    const Page built = page(base, theme, 0, upcoming, only, call);
    changed = mirrorFiles(built.entries) || changed;
    const std::int64_t v = workspace_.state().composeVersion;
    // A stored count of 0 means nothing was composed yet. The version file must also match, which
    // catches a run that stopped halfway: with 8 in the state but "7" in the file, the manifest is
    // written again as version 9.
    if (!changed && v >= 1) {
        const auto stamp = Workspace::readText(versionURL());
        if (stamp && *stamp == std::to_string(v)) {
            const auto current = Workspace::readDocument(manifestURL());
            if (current && *current == manifestBytes(built.manifest, v)) {
                return v;
            }
        }
    }

    // Raised from the stored value under the state lock, so a concurrent writer of
    // "state.json" can neither lower the count nor lose its own fields.
    const std::int64_t next =
        workspace_.updateState([](Workspace::State& s) { s.composeVersion += 1; }).composeVersion;
    Workspace::writeDocument(manifestURL(), manifestBytes(built.manifest, next));
    // Written last, so whoever reads a number here finds the manifest of that version, or a later
    // one, already in place.
    Workspace::writeDocument(versionURL(), std::to_string(next));
    return next;
}

}  // namespace dorediz::agent
