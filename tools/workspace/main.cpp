// dorediz-workspace: prepares an agent workspace, checks one the way the agent would read it
// (every document, cue, deck and file), and writes cues and decks and shows slides through the
// same store the app uses, for reviewers and for debugging a user's folder.
//
//   dorediz-workspace prepare DIR
//   dorediz-workspace sample DIR      (the new user's two cues, when DIR holds none)
//   dorediz-workspace check DIR
//   dorediz-workspace write-cue DIR ID HTML-FILE [--name TEXT] [--x N] [--y N] [--visible]
//                                                [--scale S] [--live TASK --data JSON-FILE]
//                                                [--size WIDTH HEIGHT]
//   dorediz-workspace write-deck DIR ID JSON-FILE
//   dorediz-workspace show-slide DIR DECK NUMBER      (NUMBER counts from 1)
//   dorediz-workspace take-slide-off DIR
//   dorediz-workspace set-on-camera DIR CUE on|off
//   dorediz-workspace delete-cue DIR CUE
//   dorediz-workspace on-camera DIR
//   dorediz-workspace compose DIR [PAGE-FOLDER] [--call] [--upcoming ID,ID…]
//   dorediz-workspace absorb-layout DIR [PAGE-FOLDER]
//   dorediz-workspace follow DIR [PAGE-FOLDER]
//
// compose writes the overlay page folder (by default the folder beside the overlay frame
// channel, where the renderer loads it) with the look presets of the resources; absorb-layout
// takes the card moves of its "overlay-layout.json" back into the cues; follow does both at
// the start and after every change the app's file watchers report (the workspace, the page's
// layout report), until SIGINT or SIGTERM, standing in for the app's agent session. Both
// refuse (and follow stops) while another overlay owns the page folder: the app, or a
// headless job whose part they are not.
//
// check exits 0 when everything reads and passes its checks, 1 when something does not; the
// writing commands exit 1 with the store's own message when it refuses.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Overlay/OverlayLayoutSync.h"
#include "DoredizAgent/Text/Regex.h"
#include "DoredizAgent/Workspace/CueScale.h"
#include "DoredizAgent/Workspace/SampleCues.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/OverlayPage/OverlayLayoutWatcher.h"
#include "dorediz/OverlayPage/OverlayPageLock.h"
#include "dorediz/OverlayPage/WorkspaceWatcher.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace fs = std::filesystem;
using dorediz::agent::CueScale;
using dorediz::agent::Deck;
using dorediz::agent::FileEntry;
using dorediz::agent::JSONValue;
using dorediz::agent::OverlayComposer;
using dorediz::agent::OverlayLayoutSync;
using dorediz::agent::Workspace;
using dorediz::agent::WorkspaceError;
using dorediz::overlay::OverlayLayoutWatcher;
using dorediz::overlay::OverlayPageLock;
using dorediz::overlay::WorkspaceWatcher;
using dorediz::platform::Log;

namespace {

// Nothing ties this text to the commands in run() or to the options that writeCue() and
// pageOptions() parse, so a new command or option has to be added here by hand as well.
constexpr const char* usageText =
    "usage: dorediz-workspace prepare|sample|check|on-camera|take-slide-off DIR\n"
    "       dorediz-workspace write-cue DIR ID HTML-FILE [--name TEXT] [--x N] [--y N]\n"
    "                         [--visible] [--scale S] [--live TASK --data JSON-FILE]\n"
    "                         [--size WIDTH HEIGHT]\n"
    "       dorediz-workspace write-deck DIR ID JSON-FILE\n"
    "       dorediz-workspace show-slide DIR DECK NUMBER\n"
    "       dorediz-workspace set-on-camera DIR CUE on|off\n"
    "       dorediz-workspace delete-cue DIR CUE\n"
    "       dorediz-workspace compose DIR [PAGE-FOLDER] [--call] [--upcoming ID,ID...]\n"
    "       dorediz-workspace absorb-layout|follow DIR [PAGE-FOLDER]\n";
const dorediz::platform::CommandLine commandLine("dorediz-workspace", usageText);

int usage() {
    return commandLine.wrong();
}

// Names from the workspace as the terminal shows them: escaped as the app's log escapes them
// (a name can start no line and send the terminal nothing), and cut where the workspace's own
// rules stop: a file's name at the safe-name length, a cue or deck id at the id's, a display
// name at the length a deck's name may have.
std::string shownFile(std::string_view name) {
    return Log::escaped(name, Workspace::maxFileNameCharacters);
}
std::string shownID(std::string_view id) {
    return Log::escaped(id, dorediz::agent::CueRecord::maxIDLength);
}
// The list is taken by value so that the ids can be escaped in place without touching the
// caller's.
std::string shownIDs(std::vector<std::string> ids) {
    for (std::string& id : ids) {
        id = shownID(id);
    }
    return Workspace::listed(ids);
}
std::string shownName(std::string_view name) {
    return Log::escaped(name, Deck::maxNameLength);
}

// Marks a mistake in the command line itself, as against a command that was tried and failed.
// main() answers it through commandLine.wrong(); other exceptions end with their message and exit
// code 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Why a file that exists could not be taken in: too large, else `otherwise`.
std::string unreadable(const std::string& path, const std::string& otherwise) {
    // The overload with an error code does not throw, so a file that is missing or cannot be
    // measured falls through to `otherwise`. A file of exactly maxDocumentBytes is not too large.
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (!error && size > Workspace::maxDocumentBytes) {
        return "is too large (" + std::to_string(size) + " bytes; at most " +
               std::to_string(Workspace::maxDocumentBytes) + ")";
    }
    return otherwise;
}

// Why `text` did not decode as JSON: nested past the reader's depth, or not JSON at all. One
// pass, counting brackets outside strings.
std::string notJSON(std::string_view text) {
    // Call this only after decoding has failed: it does not validate, and text without excessive
    // nesting is reported as not JSON by elimination. Brackets inside strings do not count, so
    // {"a":"[["} reaches a depth of 1.
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so that \" does not end the string and the
                // brackets after it are not counted by mistake.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > dorediz::agent::JSONValue::maxDepth) {
                return "is nested too deeply (more than " +
                       std::to_string(dorediz::agent::JSONValue::maxDepth) + " levels)";
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The guard in the condition keeps the unsigned depth from wrapping below zero.
            // Without it, the text ]][ would be reported as nested too deeply instead of as not
            // JSON.
            --depth;
        }
    }
    return "is not JSON";
}

// Reads a file named on the command line, which lies outside the workspace. Failure is a
// runtime_error and not a UsageError, since the command line was well formed; unreadable() tells
// an oversized file from the other causes.
std::string readInput(const std::string& path) {
    auto text = Workspace::readText(path);
    if (!text) {
        throw std::runtime_error(path + " " + unreadable(path, "cannot be read as UTF-8 text"));
    }
    return *text;
}

// std::stoll stops at the first character that does not fit, so its end position is compared with
// the length: for "12px" it stops at 2 of 4 and the text is refused. Empty text and numbers beyond
// 64 bits make it throw, which ends in the same refusal through end = 0.
std::int64_t integer(const std::string& text) {
    std::size_t end = 0;
    std::int64_t value = 0;
    try {
        value = std::stoll(text, &end);
    } catch (const std::exception&) {
        end = 0;
    }
    if (end == 0 || end != text.size()) {
        throw UsageError("'" + text + "' is not a whole number");
    }
    return value;
}

// Collects the outcome of a check while printing it at once, so the output follows the order of
// the checks. Only problem() raises the count that decides the exit code; line() is for plain
// information.
struct Report {
    int problems = 0;
    // Each one line, whatever the store's messages carry.
    void line(const std::string& text) { fmt::print("  {}\n", Log::escaped(text)); }
    void problem(const std::string& text) {
        ++problems;
        fmt::print("  PROBLEM {}\n", Log::escaped(text));
    }
};

// A document that is, or lies behind, a symbolic link is never read (it would show another
// file's content); the check names it as a problem instead.
bool linked(const Workspace& w, const fs::path& path, const std::string& label, Report& r) {
    // A true answer means that the problem has been reported and the caller must leave the
    // document alone.
    if (!Workspace::isLink(w.root(), path)) {
        return false;
    }
    r.problem(label + " is a symbolic link (not read; it reads as absent)");
    return true;
}

// Names, below a folder of the workspace, every link at any depth (not followed); a cue's own
// documents are named by their own checks.
void linksBelow(const Workspace& w, const fs::path& folder, const std::string& label, Report& r,
                int depth = 0) {
    static const std::set<std::string> documents{"cue.json", "cue.html", "data.json",
                                                 "baseline.json"};
    // Bounds the recursion: the starting folder is depth 0, and folders below depth 64 are not
    // listed.
    if (depth > 64) {
        return;
    }
    for (const std::string& name : Workspace::folderNames(w.root(), folder)) {
        // The exemption holds for the top level of a cue's own folder only. A linked
        // cues/agenda/cue.json is left to checkCue(), while a linked cues/agenda/old/cue.json is
        // named here.
        if (depth == 0 && folder.parent_path() == w.cuesURL() && documents.count(name)) {
            continue;
        }
        // The status is that of the entry itself and not of a link's target, or the link test
        // below could not succeed. An entry with no status, such as one removed since the listing,
        // is passed over.
        const auto info = Workspace::entryStatus(w.root(), folder / name);
        if (!info) {
            continue;
        }
        if (S_ISLNK(info->st_mode)) {
            r.problem(label + "/" + shownFile(name) + " is a symbolic link (not followed)");
        } else if (S_ISDIR(info->st_mode)) {
            // Reached only for real folders, because links were caught in the branch before. That
            // keeps the walk inside the workspace and out of cycles made by links.
            linksBelow(w, folder / name, label + "/" + shownFile(name), r, depth + 1);
        }
    }
}

// Never through a link: a linked folder lists nothing.
std::vector<std::string> entries(const Workspace& w, const fs::path& folder) {
    std::vector<std::string> names = Workspace::folderNames(w.root(), folder);
    // Sorted so that two checks of the same folder print in the same order.
    std::sort(names.begin(), names.end());
    return names;
}

// Checks the four folders and the three documents at the top of the workspace, and goes on after
// each problem so that one run names them all. A missing folder, style.md or theme.css is a
// problem; a missing state.json is not, since the defaults then apply.
void checkLayout(const Workspace& w, Report& r) {
    fmt::print("Workspace: {}\n", Log::escaped(w.root().string()));
    for (const fs::path& folder : {w.cuesURL(), w.filesURL(), w.decksURL(), w.historyURL()}) {
        std::error_code error;
        if (Workspace::isLink(w.root(), folder)) {
            r.problem(folder.filename().string() +
                      "/ is a symbolic link (not followed: nothing in it is read)");
        } else if (fs::is_directory(folder, error)) {
            r.line(folder.filename().string() + "/");
        } else {
            r.problem(folder.filename().string() + "/ is missing (run prepare)");
        }
    }
    // The empty branch is deliberate: linked() has already reported the problem, and the else
    // branches must not go on to read the file. The same shape is used for theme.css and
    // state.json below.
    if (linked(w, w.styleURL(), "style.md", r)) {
    } else if (auto style = Workspace::readText(w.root(), w.styleURL())) {
        try {
            Workspace::validateStyleMD(*style);
            r.line("style.md: base " + Workspace::styleBase(*style).value_or("glass"));
        } catch (const WorkspaceError& e) {
            r.problem("style.md: " + e.errorDescription());
        }
    } else {
        r.problem("style.md is missing or unreadable (reads as \"base: glass\")");
    }
    if (linked(w, w.themeURL(), "theme.css", r)) {
    } else if (auto theme = Workspace::readText(w.root(), w.themeURL())) {
        try {
            const auto brand = Workspace::brandDeclarations(*theme);
            std::string text = brand.empty() ? "no brand" : "";
            for (const auto& [name, value] : brand) {
                text += (text.empty() ? "" : ", ") + name + " " + value;
            }
            r.line("theme.css: " + text);
        } catch (const WorkspaceError& e) {
            // The migrated CSS is shown as a JSON string, so its line breaks and quotes come out
            // as escapes and it stays on one line of the report.
            r.problem("theme.css: " + e.subject() + ": " + e.detail() +
                      " Migrated form: " + JSONValue(Workspace::migratedTheme(*theme)).text());
        }
    } else {
        r.problem("theme.css is missing or unreadable");
    }
    std::error_code error;
    if (linked(w, w.stateURL(), "state.json", r)) {
    } else if (!fs::exists(w.stateURL(), error)) {
        r.line("state.json: absent (defaults)");
    } else {
        // The raw document is decoded here first because a broken one reads as the defaults: going
        // by w.state() alone, it would look like a healthy file.
        const auto raw = Workspace::readDocument(w.root(), w.stateURL());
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

// Follows one cue from its id to its folder, record, HTML and data. It returns at the first thing
// that leaves the later steps nothing to work on; findings that do not, such as a wrong id inside
// cue.json, are reported and the check continues.
void checkCue(const Workspace& w, const std::string& id, Report& r) {
    // Comes first because the id is used below to build paths and is printed without shownID().
    // Only an id that fails here needs escaping before it is shown.
    if (!dorediz::agent::CueRecord::isValidID(id)) {
        const std::string shown = shownID(id);
        r.problem(shown + ": " + WorkspaceError::invalidID(shown).errorDescription());
        return;
    }
    const fs::path folder = w.cueFolderURL(id);
    if (linked(w, folder, id + ": the cue folder", r)) {
        return;
    }
    linksBelow(w, folder, id, r);
    if (linked(w, folder / "cue.json", id + ": cue.json", r)) {
        return;
    }
    const auto raw = Workspace::readDocument(w.root(), folder / "cue.json");
    const auto record = raw ? Workspace::decodeRecord(*raw) : std::nullopt;
    if (!record) {
        r.problem(id + ": cue.json is missing or does not decode (the cue is skipped)");
        return;
    }
    // The folder's name is the id that counts, so the rest of the check goes on under it.
    if (record->id != id) {
        r.problem(fmt::format("{}: cue.json names the id '{}'", id, shownID(record->id)));
    }
    const double scale = record->scale.value_or(1);
    // Built here but printed only after the HTML has passed, so a cue whose HTML fails shows its
    // problem and no summary line.
    std::string summary =
        fmt::format("{}: \"{}\" at ({}, {}), scale {}{}{}", id, shownName(record->name), record->x,
                    record->y, CueScale::text(scale), record->visible ? ", visible" : "",
                    record->isLive() ? ", live" : "");
    if (linked(w, folder / "cue.html", id + ": cue.html", r)) {
        return;
    }
    const auto html = Workspace::readText(w.root(), folder / "cue.html");
    if (!html) {
        r.problem(id + ": cue.html is missing or not UTF-8");
        return;
    }
    try {
        // The scale takes part in the check, so the same HTML can pass at one scale and fail at
        // another. A cue without a recorded scale is checked at 1.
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
        // Both documents are optional, so an absent one is passed over without a word.
        if (linked(w, folder / name, id + ": " + name, r) || !fs::exists(folder / name, error)) {
            continue;
        }
        const auto text = Workspace::readDocument(w.root(), folder / name);
        const auto data = text ? Workspace::decodeData(*text) : std::nullopt;
        if (!data) {
            // The reason depends on how far reading got: with text in hand the fault lies in the
            // JSON, without it the file's size is looked at.
            const std::string why =
                text ? notJSON(*text) : unreadable((folder / name).string(), "is not JSON");
            r.problem(id + ": " + name + " " + why + " (reads as no data)");
            continue;
        }
        try {
            Workspace::validateData(*data);
        } catch (const WorkspaceError& e) {
            r.problem(id + ": " + name + ": " + e.errorDescription());
        }
    }
}

// Lists what lies in the files folder, hidden names apart, with size and kind. A file that
// FileEntry refuses still gets an ordinary line with the refusal added; links and files over the
// read limit are what count as problems.
void checkFiles(const Workspace& w, Report& r) {
    fmt::print("Files:\n");
    for (const auto& name : entries(w, w.filesURL())) {
        if (name.front() == '.') {
            continue;
        }
        std::error_code error;
        if (Workspace::isLink(w.root(), w.filesURL() / name)) {
            r.problem(shownFile(name) +
                      " is a symbolic link (not one of the workspace's files; never followed)");
            continue;
        }
        linksBelow(w, w.filesURL() / name, shownFile(name), r);
        const auto size = fs::file_size(w.filesURL() / name, error);
        // An entry whose size cannot be read is shown with 0 bytes, and the test against the read
        // limit further down skips it through its !error.
        const FileEntry entry{name, error ? 0 : static_cast<std::int64_t>(size)};
        const auto kind = entry.kind();
        const char* label = kind.kind() == FileEntry::Kind::Case::image  ? "picture"
                            : kind.kind() == FileEntry::Kind::Case::text ? "text"
                            : kind.kind() == FileEntry::Kind::Case::pdf  ? "pdf"
                            : kind.kind() == FileEntry::Kind::Case::pptx ? "pptx"
                                                                         : "other";
        std::string text = fmt::format("{}  {} bytes  {}", shownFile(name), entry.size, label);
        if (!kind.mime().empty()) {
            text += " " + kind.mime();
        }
        // The sentence must contain the raw name: find() locates it there, and replace() throws if
        // it is not found. The raw name is what refusal() gets, since escaping or cutting it first
        // could change its extension.
        if (auto refusal = FileEntry::refusal(name)) {
            // The remedy goes by the whole name's extension; the sentence shows it as above.
            refusal->replace(refusal->find(name), name.size(), shownFile(name));
            text += "  (" + *refusal + ")";
        }
        if (!error && size > Workspace::maxDocumentBytes) {
            // Shifting by 20 turns bytes into whole units of 1,048,576.
            r.problem(text + fmt::format("  (over the {} MB read limit: cards cannot show it)",
                                         Workspace::maxDocumentBytes >> 20));
            continue;
        }
        r.line(text);
    }
}

// Checks the decks one by one and then the slide on camera. A deck must pass the name, link, JSON
// and content tests in that order before it is opened through the store and its layout is
// described.
void checkDecks(const Workspace& w, Report& r) {
    fmt::print("Decks:\n");
    for (const auto& name : entries(w, w.decksURL())) {
        if (name.front() == '.') {
            continue;
        }
        // "intro.json" gives the id "intro". A name without the ending, or with nothing before it,
        // leaves the id empty and is reported as no deck document.
        const std::string id = name.size() > 5 && name.ends_with(".json")
                                   ? name.substr(0, name.size() - 5)
                                   : std::string();
        if (!dorediz::agent::CueRecord::isValidID(id)) {
            r.problem(shownFile(name) +
                      ": not a deck document (the name is no deck id with \".json\")");
            continue;
        }
        if (linked(w, w.decksURL() / name, name, r)) {
            continue;
        }
        const auto raw = Workspace::readDocument(w.root(), w.decksURL() / name);
        const auto value = raw ? Workspace::decodeData(*raw) : std::nullopt;
        if (!value) {
            r.problem(name + ": not JSON (the deck is skipped)");
            continue;
        }
        try {
            const auto now = dorediz::platform::Clock::system().now();
            // Called for the exceptions it throws; the deck it builds is dropped, so the current
            // time will do for both of its dates.
            Deck::fromContent(id, *value, now, now);
        } catch (const WorkspaceError& e) {
            r.problem(name + ": " + e.errorDescription() + " (the deck is skipped)");
            continue;
        }
        // Dereferenced without a test because the same document has just been read, decoded and
        // accepted above. This line must stay behind those checks.
        const auto deck = *w.deck(id);
        r.line(fmt::format("{}: \"{}\", {}", id, shownName(deck.name), deck.sizeWords()));
        // Overlaps and cues not measured yet are information for the reader and do not change the
        // exit code.
        const auto layout = w.slideOverlaps(deck);
        for (const auto& line : layout.lines) {
            r.line("  " + line);
        }
        for (const auto& line : layout.strip) {
            r.line("  " + line);
        }
        if (!layout.unmeasured.empty()) {
            r.line("  not measured yet: " + Workspace::listed(layout.unmeasured));
        }
    }
    std::error_code error;
    if (fs::exists(w.slideURL(), error)) {
        const auto slide = w.slide();
        if (!slide) {
            // A slide.json that does not decode counts as a problem. One that decodes but points
            // at a slide or deck that is gone is a plain line, because it merely leaves no slide
            // on camera.
            r.problem("slide.json does not decode (no slide is on camera)");
        } else if (!w.slideDeck()) {
            r.line(
                fmt::format("slide.json: slide {} of {} no longer exists (no slide is on camera)",
                            slide->index + 1, slide->deck));
        }
    }
}

// An import writes the slides' original-picture cues and their pictures, then the deck that
// holds them; any that no deck holds were left by an import that did not end with its deck.
void checkLeftovers(const Workspace& w, Report& r) {
    using dorediz::agent::DeckImport;
    // The ids that some deck refers to. Both passes below measure against this set, first the cues
    // and then the picture files.
    std::set<std::string> held;
    for (const Deck& deck : w.decks()) {
        for (std::string& id : deck.referencedIDs()) {
            held.insert(std::move(id));
        }
    }
    std::set<std::string> others;  // every readable cue but the originals no deck holds
    for (const auto& cue : w.cues()) {
        if (DeckImport::isOriginal(cue) && !held.count(cue.id)) {
            r.problem(cue.id + ": a slide's original picture that no deck holds");
        } else {
            // An original that no deck holds stays out of this set, so the picture named after it
            // can be reported below along with the cue.
            others.insert(cue.id);
        }
    }
    const auto shown = w.filesShown(std::vector<std::string>(held.begin(), held.end()));
    for (const auto& entry : w.files()) {
        // A page's picture is "ID.png", a slide's stand-in "ID-picture.EXT".
        const fs::path name(entry.name);
        // "intro-3-picture.jpg" has the stem "intro-3-picture" and loses the 8 characters of
        // "-picture", which leaves "intro-3"; "intro-3.png" gives the same id. Without that
        // ending, a file that is not a .png cannot be an import's picture and is passed over.
        std::string id = name.stem().string();
        if (id.ends_with("-picture")) {
            id.resize(id.size() - 8);
        } else if (name.extension() != ".png") {
            continue;
        }
        // A picture is excused when a held cue shows it, when its name does not have the form of
        // an imported slide's id, or when the id belongs to a held cue or another readable one.
        // What remains has no owner left in the workspace.
        if (shown.count(entry.name) || !DeckImport::rebuiltPrefix(id) || held.count(id) ||
            others.count(id)) {
            continue;
        }
        r.problem(entry.name + ": the picture of a slide that no deck holds");
    }
}

// What the camera shows now: the slide, its changes by hand, and every cue on camera.
int printOnCamera(const Workspace& w) {
    if (const auto deck = w.slideDeck()) {
        // Once slideDeck() has answered, slide() is taken to have a value and its index to lie
        // inside the deck, so neither is tested again. The index counts from 0, hence the + 1 in
        // the output.
        const auto slide = *w.slide();
        fmt::print("Slide {} of {} (\"{}\"){}\n", slide.index + 1, deck->id, shownName(deck->name),
                   deck->slides[static_cast<std::size_t>(slide.index)].layout == Deck::Layout::strip
                       ? ", camera in the strip"
                       : "");
        if (!slide.shown.empty()) {
            fmt::print("  put on by hand: {}\n", shownIDs(slide.shown));
        }
        if (!slide.hidden.empty()) {
            fmt::print("  taken off by hand: {}\n", shownIDs(slide.hidden));
        }
        const auto extras = w.slideExtras();
        if (extras.extra > 0) {
            fmt::print("  {} cue{} beside the slide, {} clashing\n", extras.extra,
                       extras.extra == 1 ? "" : "s", extras.clashes);
        }
    } else {
        fmt::print("No slide on camera\n");
    }
    const auto ids = w.onCamera();
    fmt::print("On camera:{}\n", ids.empty() ? " nothing" : "");
    for (const auto& id : ids) {
        const auto record = w.cue(id);
        // An id can be on camera without a record that reads; it is still listed, so that the
        // output accounts for every id the store names.
        if (!record) {
            fmt::print("  {} (no cue record)\n", shownID(id));
            continue;
        }
        std::string size;
        // The size is shown only when both measures are recorded.
        if (record->width && record->height) {
            size = fmt::format(", {} × {}", *record->width, *record->height);
        }
        fmt::print("  {} \"{}\" at ({}, {}){}\n", shownID(id), shownName(record->name), record->x,
                   record->y, size);
    }
    return 0;
}

// Builds the record from the command line alone; an existing cue of the same id lends only its
// creation time. Writing a cue again without --x, --y, --name or --visible therefore hands the
// store position (0, 0), the id as the name and a hidden cue, whatever was there before.
int writeCue(const Workspace& w, const std::vector<std::string>& args) {
    if (args.size() < 2) {
        throw UsageError("write-cue needs an id and an HTML file");
    }
    const auto now = dorediz::platform::Clock::system().now();
    const auto previous = w.cue(args[0]);
    dorediz::agent::CueRecord record(args[0], args[0], "", 0, 0, false, std::nullopt, std::nullopt,
                                     previous ? previous->createdAt : now, now);
    const std::string html = readInput(args[1]);
    std::optional<JSONValue> data;
    std::optional<std::pair<std::int64_t, std::int64_t>> size;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Moves i on to the option's value, so the loop's own increment then reaches the next
        // option. The value is taken as it stands: after --name, even "--visible" is a name.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw UsageError(option + " needs a value");
            }
            return args[++i];
        };
        if (option == "--name") {
            record.name = value();
        } else if (option == "--x") {
            record.x = integer(value());
        } else if (option == "--y") {
            record.y = integer(value());
        } else if (option == "--visible") {
            record.visible = true;
        } else if (option == "--scale") {
            const std::string& text = value();
            try {
                record.scale = std::stod(text);
            } catch (const std::exception&) {
                throw UsageError("'" + text + "' is not a number");
            }
        } else if (option == "--live") {
            record.liveTask = value();
        } else if (option == "--data") {
            const std::string path = value();
            const std::string text = readInput(path);
            // Decoded here and not left to the store, so that a file which is not JSON can be
            // refused with its path and the reason.
            data = Workspace::decodeData(text);
            if (!data) {
                throw std::runtime_error(path + " " + notJSON(text));
            }
        } else if (option == "--size") {
            // The width is read in a statement of its own because C++ does not fix the order in
            // which function arguments are evaluated: with both calls to value() inside make_pair,
            // width and height could change places.
            const auto width = integer(value());
            size = std::make_pair(width, integer(value()));
        } else {
            throw UsageError("unknown option " + option);
        }
    }
    // Reached only after all options have been parsed, so a mistake in the last one leaves the cue
    // as it was. The size is recorded after the cue has been written, since it is filed under that
    // cue's id.
    w.writeCue(record, html, data);
    if (size) {
        w.recordSize(record.id, size->first, size->second);
    }
    fmt::print("Wrote cue {}\n", shownID(record.id));
    // Printed only when the store has something to say about decks that this cue touches.
    if (auto reach = w.deckReach(record.id)) {
        fmt::print("{}\n", Log::escaped(*reach));
    }
    return 0;
}

int writeDeck(const Workspace& w, const std::vector<std::string>& args) {
    if (args.size() != 2) {
        throw UsageError("write-deck needs an id and a JSON file");
    }
    const std::string text = readInput(args[1]);
    const auto content = Workspace::decodeData(text);
    if (!content) {
        throw std::runtime_error(args[1] + " " + notJSON(text));
    }
    // Has to be read before writeDeck() replaces it: the old deck supplies the creation time, and
    // takeSlideOffIfMoved() compares against it to decide about the slide on camera.
    const auto previous = w.deck(args[0]);
    const auto now = dorediz::platform::Clock::system().now();
    // Throws when the content breaks a deck's rules, before anything has been written.
    const Deck deck =
        Deck::fromContent(args[0], *content, previous ? previous->createdAt : now, now);
    w.writeDeck(deck);
    w.takeSlideOffIfMoved(deck.id, previous);
    fmt::print("Wrote deck {}: \"{}\", {}\n", shownID(deck.id), shownName(deck.name),
               deck.sizeWords());
    return 0;
}

// The agent's own files beside the documents are never read or written through a link, nor
// read when they are no regular file; the check names each such one.
void checkAgentFiles(const Workspace& w, Report& r) {
    // Reports one path as a link or as something other than a regular file, with what follows from
    // it for the agent. An absent file is fine, since these files need not exist.
    const auto judge = [&](const fs::path& path, const std::string& label,
                           const std::string& effect) {
        const auto info = Workspace::entryStatus(w.root(), path);
        if (!info) {
            return;
        }
        if (S_ISLNK(info->st_mode)) {
            r.problem(label + " is a symbolic link (not followed: " + effect + ")");
        } else if (!S_ISREG(info->st_mode)) {
            r.problem(label + " is not a regular file (not read: " + effect + ")");
        }
    };
    judge(w.conversationURL(), "conversation.jsonl", "the chat reads as empty and takes no entry");
    const fs::path sync = w.root() / "sync";
    // A linked folder is reported once, as itself, and the files behind it are not judged one by
    // one.
    if (Workspace::isLink(w.root(), sync)) {
        r.problem("sync/ is a symbolic link (not followed: nothing in it is read)");
    } else {
        judge(sync / "ledger.json", "sync/ledger.json", "it is set aside and syncing starts afresh");
    }
    const fs::path builds = w.root() / ".deck-builds";
    if (Workspace::isLink(w.root(), builds)) {
        r.problem(".deck-builds/ is a symbolic link (not followed: nothing in it is read)");
        return;
    }
    for (const std::string& name : entries(w, builds)) {
        judge(builds / name, ".deck-builds/" + shownFile(name), "that deck's build starts afresh");
    }
}

// Runs all the checks whatever the earlier ones find, so that one run names the problems of the
// whole workspace, and turns the count into the exit code.
int check(const Workspace& w) {
    Report r;
    checkLayout(w, r);
    checkAgentFiles(w, r);
    fmt::print("Cues:\n");
    for (const auto& id : entries(w, w.cuesURL())) {
        // Hidden entries are not cues and are left out, as they are for decks and files.
        if (!id.empty() && id.front() == '.') {
            continue;
        }
        checkCue(w, id, r);
    }
    checkDecks(w, r);
    checkLeftovers(w, r);
    checkFiles(w, r);
    fmt::print("{} problem{}\n", r.problems, r.problems == 1 ? "" : "s");
    return r.problems == 0 ? 0 : 1;
}

struct PageOptions {
    fs::path folder = OverlayComposer::defaultDirectory();
    bool call = false;
    // Unset means that --upcoming was not given, which compose() can tell from a list that was
    // given but is empty.
    std::optional<std::vector<std::string>> upcoming;
};

// Reads the arguments that follow DIR for the three page commands. Without `composing`, --call and
// --upcoming fall through to the last branch and are refused, and so is --upcoming with no value
// after it.
PageOptions pageOptions(const std::vector<std::string>& args, bool composing) {
    PageOptions out;
    bool folderGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (composing && args[i] == "--call") {
            out.call = true;
        } else if (composing && args[i] == "--upcoming" && i + 1 < args.size()) {
            std::vector<std::string> ids;
            const std::string& list = args[++i];
            // Splits at commas and drops empty pieces. For "a,,b" the pieces start at 0, 2 and 3:
            // "a" is kept, the piece at 2 is empty, and "b" runs to the end because a missing
            // comma counts as the list's length. The next start, 5, lies past the length 4 and
            // ends the loop.
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                if (comma > start) {
                    ids.push_back(list.substr(start, comma - start));
                }
                start = comma + 1;
            }
            out.upcoming = std::move(ids);
        } else if (!folderGiven && !args[i].empty() && args[i][0] != '-') {
            out.folder = args[i];
            folderGiven = true;
        } else {
            throw UsageError("unexpected argument " + args[i]);
        }
    }
    return out;
}

// The page folder is written only when it is usable and no other overlay owns it: the app, or
// a headless job this process is no part of. Throws the reason.
void claimPage(const fs::path& folder, const char* refusing) {
    if (const auto error = dorediz::platform::Folders::checkRuntime(folder)) {
        throw std::runtime_error(dorediz::platform::Folders::runtimeRefusal(folder, error));
    }
    // The answer holds for the moment of the call, which is why follow() asks again before each
    // update.
    if (const auto owner = OverlayPageLock::heldByAnother(folder)) {
        throw std::runtime_error(*owner + "; " + refusing);
    }
}

OverlayComposer composer(const Workspace& w, const fs::path& folder) {
    const fs::path agent = dorediz::platform::Folders::resources() / "agent";
    return OverlayComposer(w, folder, OverlayComposer::baseCSSFrom(agent),
                           OverlayComposer::presetsFrom(agent));
}

void printMoves(const std::vector<OverlayLayoutSync::Move>& moves) {
    for (const auto& move : moves) {
        fmt::print("Moved {} (\"{}\") to {}, {}\n", shownID(move.id), shownName(move.name), move.x,
                   move.y);
    }
}

// SIGINT and SIGTERM end the follower's loop between updates: the handler only writes a byte
// that the loop reads.
int stopPipe[2] = {-1, -1};

// Keeps the page in step with the workspace until a signal arrives or another overlay takes the
// page. Both watchers call the same update, which also runs once at the start. The exit code is 0
// after a signal and 1 after losing the page.
int follow(const Workspace& w, const PageOptions& options) {
    // Made before the handlers are installed, so that they have a pipe to write to. Non-blocking,
    // because a handler must not hang on a full pipe; close-on-exec keeps both ends out of any
    // program started from here.
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    // A signal handler may call very little, and write() is among what it may. The lambda captures
    // nothing, as std::signal needs a plain function pointer, so the pipe has to be a global.
    const auto stop = [](int) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], &byte, 1);
    };
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    // QCoreApplication keeps references to argc and argv, so these locals are declared before it
    // and live longer than it does.
    int argc = 1;
    char name[] = "dorediz-workspace";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // A signal that arrives before the event loop runs is not lost: its byte waits in the pipe and
    // the notifier fires once the loop starts.
    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    const OverlayComposer c = composer(w, options.folder);
    const fs::path layout = options.folder / std::string(OverlayLayoutSync::fileName);
    // Starts at -1, so that the first version composed is reported.
    std::int64_t shown = -1;
    int status = 0;
    const auto update = [&] {
        // After the page has been lost, watcher calls that still arrive must not write to it.
        if (status != 0) {
            return;
        }
        try {
            claimPage(options.folder, "not following");
        } catch (const std::exception& e) {
            // Another overlay took the page meanwhile: its cards are not ours to replace.
            fmt::print(stderr, "dorediz-workspace: {}\n", e.what());
            status = 1;
            app.quit();
            return;
        }
        try {
            // The order matters: card moves go from the page into the cues first, and the page is
            // composed from the cues afterwards. The other way round, the new page would show the
            // cards at their old places.
            printMoves(OverlayLayoutSync::absorb(layout, w));
            const std::int64_t version = c.compose(std::nullopt, std::nullopt, false);
            // An update that leaves the version as it was prints nothing about composing.
            if (version != shown) {
                fmt::print("Composed version {} into {}\n", version,
                           Log::escaped(options.folder.string()));
                // Output into a pipe or file is buffered in blocks, and this process may run for
                // long; without the flush a reader would see the line much later.
                std::fflush(stdout);
                shown = version;
            }
        } catch (const std::exception& e) {
            fmt::print(stderr, "dorediz-workspace: Could not update the overlay: {}\n",
                       Log::escaped(e.what()));
        }
    };
    // Watching first: a change made during the first update is not missed.
    const OverlayLayoutWatcher layoutWatcher(options.folder, update);
    const WorkspaceWatcher workspaceWatcher(w.root(), update);
    update();
    // quit() has no effect before exec(), so when the first update has already lost the page the
    // loop must not be entered at all.
    if (status == 0) {
        app.exec();
    }
    return status;
}

// Carries out one command and answers its exit code. Failures leave as exceptions, which main()
// turns into messages. The commands with optional arguments parse `args` themselves; the others
// state their number first through expect().
int run(const std::string& command, const Workspace& w, const std::vector<std::string>& args) {
    auto expect = [&](std::size_t count) {
        if (args.size() != count) {
            // `args` leaves out DIR, which the user typed as well, so the message adds one:
            // show-slide expects 2 here and is reported as taking 3.
            throw UsageError(command + " takes " + std::to_string(count + 1) + " arguments");
        }
    };
    if (command == "prepare") {
        expect(0);
        w.prepare();
        fmt::print("Prepared {}\n", Log::escaped(w.root().string()));
        return 0;
    }
    if (command == "sample") {
        expect(0);
        if (dorediz::agent::SampleCues::addIfEmpty(w, dorediz::platform::Clock::system())) {
            fmt::print("Wrote the sample cues into {}\n", Log::escaped(w.root().string()));
        } else {
            fmt::print("{} holds cues; left as it is\n", Log::escaped(w.root().string()));
        }
        return 0;
    }
    if (command == "check") {
        expect(0);
        return check(w);
    }
    if (command == "write-cue") {
        return writeCue(w, args);
    }
    if (command == "write-deck") {
        return writeDeck(w, args);
    }
    if (command == "show-slide") {
        expect(2);
        const auto deck = w.deck(args[0]);
        if (!deck) {
            throw WorkspaceError::deckNotFound(args[0]);
        }
        // The user counts slides from 1 and the store from 0, so NUMBER 3 becomes index 2. Judging
        // whether such a slide exists is left to showSlide().
        w.showSlide(integer(args[1]) - 1, *deck);
        return printOnCamera(w);
    }
    if (command == "take-slide-off") {
        expect(0);
        w.writeSlide(std::nullopt);
        return printOnCamera(w);
    }
    if (command == "set-on-camera") {
        expect(2);
        if (args[1] != "on" && args[1] != "off") {
            throw UsageError("set-on-camera takes on or off");
        }
        // False means that nothing had to change, which is said but is no failure: the list is
        // printed and the exit code is 0 either way.
        if (!w.setOnCamera(args[0], args[1] == "on")) {
            fmt::print("{} is already {} camera\n", shownID(args[0]), args[1]);
        }
        return printOnCamera(w);
    }
    if (command == "delete-cue") {
        expect(1);
        w.deleteCue(args[0]);
        fmt::print("Deleted cue {}\n", shownID(args[0]));
        return 0;
    }
    if (command == "on-camera") {
        expect(0);
        return printOnCamera(w);
    }
    if (command == "compose") {
        const PageOptions options = pageOptions(args, true);
        // Asked before the composer is built, so a page folder that is unusable or owned by
        // another overlay is refused before anything is composed.
        claimPage(options.folder, "not composing");
        const std::int64_t version =
            composer(w, options.folder).compose(options.upcoming, std::nullopt, options.call);
        fmt::print("Composed version {} into {}\n", version, Log::escaped(options.folder.string()));
        return 0;
    }
    if (command == "absorb-layout") {
        const PageOptions options = pageOptions(args, false);
        const auto moves =
            OverlayLayoutSync::absorb(options.folder / std::string(OverlayLayoutSync::fileName), w);
        printMoves(moves);
        fmt::print("{} move{}\n", moves.size(), moves.size() == 1 ? "" : "s");
        return 0;
    }
    if (command == "follow") {
        const PageOptions options = pageOptions(args, false);
        // A first refusal leaves through main() here, before any signal handler or watcher is set
        // up.
        claimPage(options.folder, "not following");
        return follow(w, options);
    }
    throw UsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the count of arguments, because a standard option given alone would otherwise
    // end as wrong usage.
    commandLine.answerStandardOptions(argc, argv);
    if (argc < 3) {
        return usage();
    }
    const std::string command = argv[1];
    const Workspace workspace{fs::path(argv[2])};
    // Starts after the command and DIR, so args[0] is argv[3]. The test of argc above guarantees
    // that argv + 3 does not pass the end; with exactly those two arguments the list is empty.
    const std::vector<std::string> args(argv + 3, argv + argc);
    try {
        return run(command, workspace, args);
    } catch (const UsageError& e) {
        return commandLine.wrong(Log::escaped(e.what()));
    } catch (const std::exception& e) {
        fmt::print(stderr, "dorediz-workspace: {}\n", Log::escaped(e.what()));
        return 1;
    }
}
