#pragma once

// The video-call applications the tour knows by name: their ids, names, how to open them and
// the advice shown after the test-card check.

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dorediz/Model/Services.h"

namespace dorediz::account {
class UrlOpener;
}

namespace dorediz::onboarding {

using model::CallApp;

// A link under an advice note; `step` is the word reported when it is opened.
struct CheckLink {
    std::string title;
    std::string url;
    std::string step;
    bool operator==(const CheckLink&) const = default;
};

struct CheckNote {
    std::string text;
    std::optional<CheckLink> link;
    bool operator==(const CheckNote&) const = default;
};

namespace CallApps {
inline constexpr std::array<CallApp, 4> allCases{CallApp::zoom, CallApp::meet, CallApp::teams, CallApp::other};

// "zoom", "meet", "teams", "other"; any other text is no application.
std::string_view rawValue(CallApp app);
std::optional<CallApp> named(std::string_view raw);
// The tile label, and the name used in sentences ("your call app" without an application).
std::string_view title(CallApp app);
std::string_view callName(std::optional<CallApp> app);
// A holder's name at the start of a sentence: a name of words takes a capital ("zoom", "your
// call app"); a program's own name is shown as it is ("gst-launch-1.0").
std::string sentenceStart(std::string_view name);
// The application's identifiers in lookup order: other platforms' bundle ids, Flatpak ids and
// executables.
const std::vector<std::string>& identifiers(CallApp app);
// The call application an identifier belongs to, ignoring case; none for none and for others.
std::optional<CallApp> kind(std::optional<std::string_view> identifier);

// The application's desktop entry, found by its desktop ids; the first found wins.
std::optional<std::filesystem::path> installedURL(CallApp app);
// The icon its desktop entry names: an icon theme name or a file; none when not installed.
std::optional<std::string> installedIcon(CallApp app);
// "Open Zoom" and "Open Teams" while installed, "Start a Meet" always, none for another.
std::optional<std::string> openTitle(CallApp app);
// Launches the desktop entry; Meet without one opens a new meeting in `browser`.
void open(CallApp app, account::UrlOpener& browser);
// The advice notes after a check, in order.
std::vector<CheckNote> checkAfter(CallApp app);

inline constexpr std::string_view zoomWebHost = "zoom.us";
inline constexpr std::string_view meetWebHost = "meet.google.com";
const CheckLink& zoomHD();
}  // namespace CallApps

// The browsers Google Meet runs in.
namespace MeetMap {
const std::set<std::string>& browsers();
// The browsers whose meeting window the guide does not try to find.
const std::set<std::string>& offCentre();
}  // namespace MeetMap

}  // namespace dorediz::onboarding
