/*
 * Holds what the onboarding knows of each call app: its names, identifiers, installed desktop
 * entry, button text and the advice that follows a check. identifiers() leads to desktop ids,
 * installedEntry() tries these in turn, and the functions for path, icon, button and launch build
 * on the entry it finds. kind() goes the other way, from a program's identifier to a call app, and
 * takes the browsers listed in MeetMap for Meet. The lookups are made anew at each call, while the
 * fixed lists are built once at first use and handed out by reference.
 */
#include "dorediz/Onboarding/CallApps.h"

#include <gio/gdesktopappinfo.h>

#include <QString>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <memory>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "dorediz/Account/UrlOpener.h"

namespace dorediz::onboarding {

namespace {

// The unsigned char matters: std::tolower is undefined for the negative values that bytes above
// 127 have where char is signed. Bytes are changed one at a time, which is enough for ASCII
// identifiers.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// g_desktop_app_info_new() hands its caller a reference; this gives it back when the pointer goes.
struct AppInfoUnref {
    void operator()(GDesktopAppInfo* info) const { g_object_unref(info); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, AppInfoUnref>;

// The desktop ids are the identifiers' own; Zoom's Linux package names its entry after the
// product.
std::vector<std::string> desktopIDs(CallApp app) {
    // Meet and "other" have no identifiers, so their list is empty and installedEntry() finds
    // nothing for them.
    std::vector<std::string> ids;
    for (const std::string& id : CallApps::identifiers(app)) {
        ids.push_back(id + ".desktop");
    }
    if (app == CallApp::zoom) {
        ids.push_back("Zoom.desktop");
    }
    return ids;
}

// The first id with an entry wins, so the order in identifiers() is also the order of preference.
// GIO answers null for an id that isn't installed.
AppInfo installedEntry(CallApp app) {
    for (const std::string& id : desktopIDs(app)) {
        if (GDesktopAppInfo* info = g_desktop_app_info_new(id.c_str())) {
            return AppInfo(info);
        }
    }
    return nullptr;
}

}  // namespace

namespace CallApps {

// These strings are stored in the defaults and sent with events, so changing one cuts the tie to
// values saved earlier.
std::string_view rawValue(CallApp app) {
    switch (app) {
        case CallApp::zoom: return "zoom";
        case CallApp::meet: return "meet";
        case CallApp::teams: return "teams";
        case CallApp::other: return "other";
    }
    return "other";
}

// Inverse of rawValue() and exact in case: "zoom" is found, "Zoom" is not.
std::optional<CallApp> named(std::string_view raw) {
    for (CallApp app : allCases) {
        if (rawValue(app) == raw) {
            return app;
        }
    }
    return std::nullopt;
}

std::string_view title(CallApp app) {
    switch (app) {
        case CallApp::zoom: return "Zoom";
        case CallApp::meet: return "Google Meet";
        case CallApp::teams: return "Microsoft Teams";
        case CallApp::other: return "Something else";
    }
    return "Something else";
}

std::string_view callName(std::optional<CallApp> app) {
    if (!app || *app == CallApp::other) {
        return "your call app";
    }
    return title(*app);
}

// Raises the first letter for the start of a sentence: "your call app" becomes "Your call app".
// One character other than a letter, mark or space leaves the whole name alone, so
// "teams_for_linux" keeps its small t.
std::string sentenceStart(std::string_view name) {
    const QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
    // A program's own name ("gst-launch-1.0", "teams_for_linux") is shown as it is.
    const bool words = std::all_of(text.begin(), text.end(), [](QChar c) { return c.isLetter() || c.isMark() || c == ' '; });
    // Cutting at a grapheme keeps a letter together with its combining accents when it is raised.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = graphemes.toNextBoundary();
    // An empty name passes the letter test, as all_of is true for no characters, but has no next
    // boundary; it is returned as it is.
    if (!words || end <= 0) {
        return std::string(name);
    }
    return (text.left(end).toUpper() + text.mid(end)).toStdString();
}

const std::vector<std::string>& identifiers(CallApp app) {
    static const std::vector<std::string> zoom{"us.zoom.xos", "us.zoom.Zoom", "zoom"};
    static const std::vector<std::string> teams{"com.microsoft.teams2", "com.microsoft.teams",
                                                "com.github.IsmaelMartinez.teams_for_linux",
                                                "teams-for-linux"};
    static const std::vector<std::string> none;
    switch (app) {
        case CallApp::zoom: return zoom;
        case CallApp::teams: return teams;
        case CallApp::meet:
        case CallApp::other: break;
    }
    return none;
}

// Compares in lower case on both sides, so "com.google.Chrome" and "com.google.chrome" are the
// same browser. Known call apps come first; a browser counts as Meet whatever page it shows, and
// anything else has no kind.
std::optional<CallApp> kind(std::optional<std::string_view> identifier) {
    if (!identifier) {
        return std::nullopt;
    }
    const std::string id = lowered(*identifier);
    const std::optional<CallApp> known = model::callAppOf(id);
    if (known) {
        return known;
    }
    static const std::set<std::string> browsers = [] {
        std::set<std::string> out;
        for (const std::string& browser : MeetMap::browsers()) {
            out.insert(lowered(browser));
        }
        return out;
    }();
    if (browsers.count(id) > 0) {
        return CallApp::meet;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> installedURL(CallApp app) {
    const AppInfo info = installedEntry(app);
    if (!info) {
        return std::nullopt;
    }
    // The string belongs to the entry, so it is copied into a path before the entry is released.
    // It can be null for an entry that has no file.
    const char* file = g_desktop_app_info_get_filename(info.get());
    return file ? std::optional<std::filesystem::path>(file) : std::nullopt;
}

std::optional<std::string> installedIcon(CallApp app) {
    const AppInfo info = installedEntry(app);
    // The icon is borrowed from the entry and isn't released here; the text made from it below is
    // our own and goes back through g_free.
    GIcon* icon = info ? g_app_info_get_icon(G_APP_INFO(info.get())) : nullptr;
    if (!icon) {
        return std::nullopt;
    }
    char* text = g_icon_to_string(icon);
    // GIO gives null for an icon that has no text form.
    if (!text) {
        return std::nullopt;
    }
    std::string out(text);
    g_free(text);
    return out;
}

// Zoom and Teams get a title only when installed, as open() could do nothing for them otherwise;
// Meet has one in any case because it opens in the browser.
std::optional<std::string> openTitle(CallApp app) {
    switch (app) {
        case CallApp::zoom: return installedURL(app) ? std::optional<std::string>("Open Zoom") : std::nullopt;
        case CallApp::teams: return installedURL(app) ? std::optional<std::string>("Open Teams") : std::nullopt;
        case CallApp::meet: return "Start a Meet";
        case CallApp::other: break;
    }
    return std::nullopt;
}

void open(CallApp app, account::UrlOpener& browser) {
    // Meet has no desktop ids and so passes on to the web address below. Zoom or Teams without an
    // entry opens nothing.
    if (const AppInfo info = installedEntry(app)) {
        // Fire and forget: a launch that fails shows nothing more than the step already does.
        g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, nullptr);
        return;
    }
    if (app == CallApp::meet) {
        browser.open(QUrl(QStringLiteral("https://%1/new").arg(QString::fromUtf8(meetWebHost.data(),
                                                                                 static_cast<int>(meetWebHost.size())))));
    }
}

// The part after ":~:text=" makes browsers that know text fragments scroll to that wording. Its
// hyphen has to be written %2D, since a bare one has a meaning of its own there.
const CheckLink& zoomHD() {
    static const CheckLink link{
        "Open Zoom\u2019s HD setting",
        "https://" + std::string(zoomWebHost) +
            "/profile/setting#tab-meeting:~:text=Meeting%2DHD%20Video%20Quality",
        "hd_setting"};
    return link;
}

// The notes appear in this order. Only Zoom's first one carries a link, and its step name is what
// openCheckLink() reports.
std::vector<CheckNote> checkAfter(CallApp app) {
    switch (app) {
        case CallApp::zoom:
            return {{"Zoom sends 360p unless a paid host turns on \u201cMeeting-HD Video Quality\u201d in Media "
                     "Settings on " +
                         std::string(zoomWebHost) + ", for 720p. The HD box here doesn\u2019t.",
                     zoomHD()},
                    {"Cues look backwards? Turn off \u201cMirror my video preview\u201d there. Everyone else "
                     "sees them right.",
                     std::nullopt}};
        case CallApp::meet:
            return {{"Once: on your tile, click \u22ee and choose \u201cShow my full video to others\u201d. "
                     "Otherwise Meet crops your cues with three or more people.",
                     std::nullopt},
                    {"Meet mirrors your own preview, so cues look backwards to you. Everyone else sees them "
                     "right.",
                     std::nullopt}};
        case CallApp::teams:
            return {{"Cues look backwards? Turn off \u201cMirror my video\u201d in Teams\u2019 Settings \u203a "
                     "Devices. Everyone else sees them right.",
                     std::nullopt},
                    {"In a big meeting, the organiser\u2019s \u201cSpotlight for everyone\u201d makes you the "
                     "main video.",
                     std::nullopt}};
        case CallApp::other:
            return {{"Cues look backwards? Your app mirrors your own preview. Everyone else sees them right.",
                     std::nullopt}};
    }
    return {};
}

}  // namespace CallApps

namespace MeetMap {

const std::set<std::string>& browsers() {
    static const std::set<std::string> all = [] {
        std::set<std::string> out{"com.google.Chrome",
                                  "com.google.Chrome.beta",
                                  "com.google.Chrome.canary",
                                  "org.chromium.Chromium",
                                  "com.apple.Safari",
                                  "com.apple.SafariTechnologyPreview",
                                  "org.mozilla.firefox",
                                  "com.microsoft.edgemac",
                                  "com.brave.Browser",
                                  "company.thebrowser.Browser",
                                  "company.thebrowser.dia",
                                  "com.operasoftware.Opera",
                                  "com.vivaldi.Vivaldi"};
        // Adds the identifiers that Linux desktops use; one found in both lists is kept once,
        // being a set. Spelling stays as written here, and kind() lowers it for its own
        // comparison.
        const std::set<std::string>& desktop = core::ConsumerMap::browsers();
        out.insert(desktop.begin(), desktop.end());
        return out;
    }();
    return all;
}

const std::set<std::string>& offCentre() {
    static const std::set<std::string> ids{"company.thebrowser.Browser"};
    return ids;
}

}  // namespace MeetMap

}  // namespace dorediz::onboarding
