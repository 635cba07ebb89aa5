/*
 * Maps the identity of a camera client onto a fixed table of known applications and answers
 * questions about the row it finds. Nearly every query goes through entry(), which reduces the
 * identity to a lowercased last path component and then tries an exact match, an alias and finally
 * the longest dotted prefix. The lookup maps are derived from the two constant arrays on first use
 * and only read afterwards, so queries share no changing state. cleanedLeaf() stands apart: it
 * works on the text alone, for identities that have no row.
 */
#include "DoredizCore/Calls/ConsumerMap.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <vector>

namespace dorediz::core {

namespace {

using Kind = ConsumerMap::Kind;

// Several rows share a display name, so only the identifier can serve as a key.
struct Row {
    const char* bundleID;
    const char* name;
    Kind kind;
};

// Other platforms' bundle identifiers first, then the Linux identities of the same
// applications: Flatpak app ids (what the camera portal vouches for) and the executables
// that /proc/<pid>/exe resolves to.
constexpr std::array rows{
    Row{"us.zoom.xos", "Zoom", Kind::callApp},
    Row{"com.microsoft.teams2", "Microsoft Teams", Kind::callApp},
    Row{"com.microsoft.teams", "Microsoft Teams", Kind::callApp},
    Row{"com.apple.PhotoBooth", "Photo Booth", Kind::recorder},
    Row{"com.apple.FaceTime", "FaceTime", Kind::callApp},
    Row{"com.apple.QuickTimePlayerX", "QuickTime Player", Kind::recorder},
    Row{"com.google.Chrome", "Google Chrome", Kind::callApp},
    Row{"com.apple.Safari", "Safari", Kind::callApp},
    Row{"org.mozilla.firefox", "Firefox", Kind::callApp},
    Row{"com.microsoft.edgemac", "Microsoft Edge", Kind::callApp},
    Row{"company.thebrowser.Browser", "Arc", Kind::callApp},
    Row{"com.hnc.Discord", "Discord", Kind::callApp},
    Row{"com.tinyspeck.slackmacgap", "Slack", Kind::callApp},
    Row{"com.obsproject.obs-studio", "OBS Studio", Kind::recorder},
    Row{"com.brave.Browser", "Brave", Kind::callApp},
    Row{"net.whatsapp.WhatsApp", "WhatsApp", Kind::callApp},
    Row{"com.skype.skype", "Skype", Kind::callApp},
    Row{"com.cisco.webexmeetingsapp", "Webex", Kind::callApp},
    Row{"org.whispersystems.signal-desktop", "Signal", Kind::callApp},
    Row{"com.loom.desktop", "Loom", Kind::recorder},
    // Linux: Flatpak app ids
    Row{"us.zoom.Zoom", "Zoom", Kind::callApp},
    Row{"com.github.IsmaelMartinez.teams_for_linux", "Microsoft Teams", Kind::callApp},
    Row{"com.slack.Slack", "Slack", Kind::callApp},
    Row{"com.discordapp.Discord", "Discord", Kind::callApp},
    Row{"com.skype.Client", "Skype", Kind::callApp},
    Row{"org.signal.Signal", "Signal", Kind::callApp},
    Row{"org.chromium.Chromium", "Chromium", Kind::callApp},
    Row{"com.microsoft.Edge", "Microsoft Edge", Kind::callApp},
    Row{"com.obsproject.Studio", "OBS Studio", Kind::recorder},
    // Linux: executables
    Row{"zoom", "Zoom", Kind::callApp},
    Row{"teams-for-linux", "Microsoft Teams", Kind::callApp},
    Row{"slack", "Slack", Kind::callApp},
    Row{"discord", "Discord", Kind::callApp},
    Row{"skypeforlinux", "Skype", Kind::callApp},
    Row{"webex", "Webex", Kind::callApp},
    Row{"CiscoCollabHost", "Webex", Kind::callApp},
    Row{"signal-desktop", "Signal", Kind::callApp},
    Row{"chromium", "Chromium", Kind::callApp},
    Row{"google-chrome", "Google Chrome", Kind::callApp},
    Row{"chrome", "Google Chrome", Kind::callApp},
    Row{"firefox", "Firefox", Kind::callApp},
    Row{"firefox-esr", "Firefox", Kind::callApp},
    Row{"microsoft-edge", "Microsoft Edge", Kind::callApp},
    Row{"msedge", "Microsoft Edge", Kind::callApp},
    Row{"brave", "Brave", Kind::callApp},
    Row{"brave-browser", "Brave", Kind::callApp},
    Row{"obs", "OBS Studio", Kind::recorder},
};

// Each id here also needs a row above with the same identifier: isBrowser() resolves to a row
// first, so an id without one would show up in browsers() and still not be recognised.
constexpr std::array browserIDs{
    "com.google.Chrome",
    "com.apple.Safari",
    "org.mozilla.firefox",
    "com.microsoft.edgemac",
    "company.thebrowser.Browser",
    "com.brave.Browser",
    // Linux
    "org.chromium.Chromium",
    "com.microsoft.Edge",
    "chromium",
    "google-chrome",
    "chrome",
    "firefox",
    "firefox-esr",
    "microsoft-edge",
    "msedge",
    "brave",
    "brave-browser",
};

// Compared with lowercased words, so new entries have to be lowercase.
constexpr std::array genericLeaves{"helper", "webhelper", "agent", "renderer", "gpu", "plugin"};

// Lowercase because it is compared with an id that entry() has already lowercased.
constexpr std::string_view chromeForTesting = "com.google.chrome.for.testing";

std::string lowered(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes outside ASCII.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// An executable path names its application by its last component.
std::string_view lastPathComponent(std::string_view identifier) {
    // A path that ends in a slash yields an empty component, which entry() answers with no row.
    const auto slash = identifier.find_last_of('/');
    return slash == std::string_view::npos ? identifier : identifier.substr(slash + 1);
}

// True only for a longer identifier that continues the key after a dot: "com.google.chrome.helper"
// extends "com.google.chrome", but "com.google.chromecast" does not. The size check comes first
// and keeps the index below in range.
bool extends(std::string_view identifier, std::string_view key) {
    return identifier.size() > key.size() && identifier.compare(0, key.size(), key) == 0 &&
           identifier[key.size()] == '.';
}

// Built once, thread-safely, on first use.
struct Tables {
    // Keyed by the lowercased identifier; the entry keeps the table's own spelling.
    std::unordered_map<std::string, ConsumerMap::Entry> known;
    // Both sides must be lowercase, as the key is matched against a lowercased id and the value is
    // looked up in known.
    std::unordered_map<std::string, std::string> helperAliases{
        {"com.apple.webkit.gpu", "com.apple.safari"}};
    // The spelling handed out to callers, whereas the lowercased twin below serves isBrowser().
    std::set<std::string> browsers;
    std::set<std::string> lowercasedBrowsers;

    Tables() {
        for (const Row& row : rows) {
            // emplace keeps the first entry, so a later row whose identifier differs only in case
            // would have no effect.
            known.emplace(lowered(row.bundleID),
                          ConsumerMap::Entry{row.bundleID, row.name, row.kind});
        }
        for (const char* id : browserIDs) {
            browsers.insert(id);
            lowercasedBrowsers.insert(lowered(id));
        }
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

}  // namespace

std::string_view ConsumerMap::rawValue(Kind kind) {
    switch (kind) {
        case Kind::callApp:
            return "callApp";
        case Kind::recorder:
            return "recorder";
        case Kind::unknown:
            break;
    }
    return "unknown";
}

// Tries each kind against rawValue(), so the spellings live in one place. The match is
// case-sensitive, and unrecognised text gives no value rather than Kind::unknown.
std::optional<ConsumerMap::Kind> ConsumerMap::kindFromRaw(std::string_view raw) {
    for (Kind kind : {Kind::callApp, Kind::recorder, Kind::unknown}) {
        if (raw == rawValue(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<ConsumerMap::Entry> ConsumerMap::entry(std::optional<std::string_view> identifier) {
    if (!identifier) {
        return std::nullopt;
    }
    const std::string id = lowered(lastPathComponent(*identifier));
    if (id.empty()) {
        return std::nullopt;
    }
    const Tables& t = tables();
    // The exact match goes first, so a row of its own always wins over an alias or a prefix.
    if (auto found = t.known.find(id); found != t.known.end()) {
        return found->second;
    }
    // The WebKit GPU process shares no prefix with Safari's identifier, so the prefix search below
    // could not find it.
    if (auto alias = t.helperAliases.find(id); alias != t.helperAliases.end()) {
        auto target = t.known.find(alias->second);
        return target == t.known.end() ? std::nullopt : std::optional<Entry>(target->second);
    }
    // Must come before the prefix search, which would otherwise match "com.google.chrome" and
    // report the test browser as Google Chrome.
    if (id == chromeForTesting || extends(id, chromeForTesting)) {
        return std::nullopt;
    }
    // The map has no defined order, so the longest key decides. Two different keys of equal length
    // cannot both be prefixes of one id, hence there are no ties. "com.microsoft.teams2.helper"
    // finds "com.microsoft.teams2" only, because "com.microsoft.teams" is followed by "2" and not
    // by a dot.
    const Entry* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [key, row] : t.known) {
        if (key.size() > bestLength && extends(id, key)) {
            best = &row;
            bestLength = key.size();
        }
    }
    return best ? std::optional<Entry>(*best) : std::nullopt;
}

// Normalises to the table's spelling: "/usr/bin/Firefox" becomes "firefox".
std::optional<std::string> ConsumerMap::knownID(std::optional<std::string_view> identifier) {
    auto row = entry(identifier);
    return row ? std::optional<std::string>(row->bundleID) : std::nullopt;
}

ConsumerMap::Kind ConsumerMap::kind(std::optional<std::string_view> identifier) {
    auto row = entry(identifier);
    return row ? row->kind : Kind::unknown;
}

// A recorder gives no value, just like an identity without a row.
std::optional<std::string> ConsumerMap::callAppBundleID(
    std::optional<std::string_view> identifier) {
    auto row = entry(identifier);
    return row && row->kind == Kind::callApp ? std::optional<std::string>(row->bundleID)
                                             : std::nullopt;
}

std::optional<std::string> ConsumerMap::callAppName(std::optional<std::string_view> identifier) {
    auto row = entry(identifier);
    return row && row->kind == Kind::callApp ? std::optional<std::string>(row->name) : std::nullopt;
}

// Takes a display name and not an identity, compared exactly and with case.
bool ConsumerMap::isCallAppName(std::string_view name) {
    return std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
        return row.kind == Kind::callApp && name == row.name;
    });
}

const std::set<std::string>& ConsumerMap::browsers() {
    return tables().browsers;
}

// Resolving to a row first makes helpers count as their browser: "com.google.Chrome.helper" leads
// to the Chrome row, whose identifier is in the set.
bool ConsumerMap::isBrowser(std::string_view identifier) {
    auto row = entry(identifier);
    return row && tables().lowercasedBrowsers.count(lowered(row->bundleID)) > 0;
}

// Splits the last path component at its dots and drops generic words from the end:
// "com.acme.Player.helper.Renderer" gives "Player".
std::string ConsumerMap::cleanedLeaf(std::string_view identifier) {
    const std::string_view leafSource = lastPathComponent(identifier);
    // These views point into the caller's identifier, so the results are copied into strings on
    // return.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // start may equal the size after a trailing dot; that last round adds no piece and ends the
    // loop.
    while (start <= leafSource.size()) {
        const auto dot = leafSource.find('.', start);
        const auto end = dot == std::string_view::npos ? leafSource.size() : dot;
        if (end > start) {
            pieces.push_back(leafSource.substr(start, end - start));
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // Nothing but dots, or nothing after the last slash: the whole identity is returned.
    if (pieces.empty()) {
        return std::string(identifier);
    }
    // A version after the last dot ("gst-launch-1.0") belongs to a program's own name.
    if (pieces.size() > 1 && std::all_of(pieces.back().begin(), pieces.back().end(),
                                         [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string(leafSource);
    }
    // The first piece is kept even when generic, so "helper" alone stays "helper".
    while (pieces.size() > 1) {
        const std::string last = lowered(pieces.back());
        const bool generic =
            std::find(genericLeaves.begin(), genericLeaves.end(), last) != genericLeaves.end() ||
            last.rfind("helper", 0) == 0;
        if (!generic) {
            break;
        }
        pieces.pop_back();
    }
    return std::string(pieces.back());
}

}  // namespace dorediz::core
