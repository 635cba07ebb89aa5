#pragma once

// What the camera banners say and offer, as plain values: the widgets in CameraBanners draw
// them, and the tests read them for every state.

#include <optional>
#include <string>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Upkeep/InstallLocation.h"

namespace dorediz::shell {

struct BannerAction {
    enum class Kind { addCamera, checkAgain, tryAgain, showInFiles, sendDiagnostics, restart, diagnosticsSent };
    Kind kind;
    std::string title;
    bool enabled = true;
    bool brand = false;  // the brand button
    bool plainText = false;  // a line of text in place of a button
    bool operator==(const BannerAction&) const = default;
};

struct Banner {
    std::string headline;
    std::string detail;  // empty: no detail line
    std::vector<BannerAction> actions;
    bool operator==(const Banner&) const = default;
};

// What the extension banner reads of the camera service's manager.
struct ExtensionFacts {
    model::ExtensionHealth health = model::ExtensionHealth::checking;
    std::string status;
    bool requestedThisLaunch = false;
    bool rechecking = false;
    upkeep::InstallLocation location = upkeep::InstallLocation::applications;
};

struct CameraBannerState {
    // Shown for needsApproval, needsReboot, failed and notInApplications.
    static bool showsExtensionBanner(model::ExtensionHealth health);
    static std::string bannerHeadline(const ExtensionFacts& facts);
    static std::string bannerDetail(const ExtensionFacts& facts);
    static std::vector<BannerAction> bannerActions(const ExtensionFacts& facts);
    // None while the camera service is checking, active or installing.
    static std::optional<Banner> extensionBanner(const ExtensionFacts& facts);

    static BannerAction diagnosticsButton(const model::DiagnosticsState& state);
    static Banner cuesStoppedBanner(const model::CuesStopped& stopped, const model::DiagnosticsState& diagnostics);
};

}  // namespace dorediz::shell
