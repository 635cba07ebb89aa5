/*
 * Turns the camera service's health and the cues-stopped record into plain banner values, keeping
 * no state and touching no widget. extensionBanner asks showsExtensionBanner first, then joins a
 * headline, a detail and the actions, each chosen by its own switch on the same health.
 * cuesStoppedBanner builds the other banner and takes its diagnostics action from
 * diagnosticsButton. CameraBanners compares the results with the ones on screen, so a changed
 * title or flag is enough to redraw.
 */
#include "dorediz/Shell/CameraBannerState.h"

#include "dorediz/Upkeep/InstallSentences.h"

namespace dorediz::shell {

using model::ExtensionHealth;
using upkeep::InstallLocation;
using Kind = BannerAction::Kind;

// The cases here must stay in step with the three switches below: a health added only here would
// give a banner with no headline, no detail and no button.
bool CameraBannerState::showsExtensionBanner(ExtensionHealth health) {
    switch (health) {
        case ExtensionHealth::needsApproval:
        case ExtensionHealth::needsReboot:
        case ExtensionHealth::failed:
        case ExtensionHealth::notInApplications:
            return true;
        default:
            return false;
    }
}

std::string CameraBannerState::bannerHeadline(const ExtensionFacts& facts) {
    switch (facts.health) {
        case ExtensionHealth::needsApproval:
            return "Add Dorediz Camera";
        case ExtensionHealth::needsReboot:
            return "Restart your computer to finish adding the camera";
        case ExtensionHealth::failed:
            return "The camera couldn\u2019t be added";
        case ExtensionHealth::notInApplications:
            return upkeep::InstallSentences::headline(facts.location);
        default:
            return {};
    }
}

std::string CameraBannerState::bannerDetail(const ExtensionFacts& facts) {
    switch (facts.health) {
        case ExtensionHealth::needsApproval:
            // Linux asks nobody to allow the camera service, so after a request there is no
            // setting to point at: the manager's own line says where it stands.
            return facts.requestedThisLaunch ? facts.status : "It puts dorediz in Zoom and the rest.";
        case ExtensionHealth::needsReboot:
        case ExtensionHealth::failed:
            return facts.status;
        case ExtensionHealth::notInApplications:
            return upkeep::InstallSentences::steps(facts.location);
        default:
            return {};
    }
}

// needsReboot falls to the default, so its banner has text but no button.
std::vector<BannerAction> CameraBannerState::bannerActions(const ExtensionFacts& facts) {
    switch (facts.health) {
        case ExtensionHealth::needsApproval:
            if (facts.requestedThisLaunch) {
                // While a probe runs the action stays in place but disabled, titled "Checking…";
                // once rechecking is false it can be clicked again.
                return {{Kind::checkAgain, facts.rechecking ? "Checking\u2026" : "Check again", !facts.rechecking}};
            }
            return {{Kind::addCamera, "Add camera", true, /*brand=*/true}};
        case ExtensionHealth::failed:
            return {{Kind::tryAgain, "Try again"}};
        case ExtensionHealth::notInApplications:
            return {{Kind::showInFiles, "Show in Files"}};
        default:
            return {};
    }
}

std::optional<Banner> CameraBannerState::extensionBanner(const ExtensionFacts& facts) {
    if (!showsExtensionBanner(facts.health)) {
        return std::nullopt;
    }
    return Banner{bannerHeadline(facts), bannerDetail(facts), bannerActions(facts)};
}

BannerAction CameraBannerState::diagnosticsButton(const model::DiagnosticsState& state) {
    using State = model::DiagnosticsState::Kind;
    switch (state.kind) {
        case State::sending:
            return {Kind::sendDiagnostics, "Sending\u2026", /*enabled=*/false};
        case State::sent:
            // With plainText set, BannerView draws a label and connects no click.
            return {Kind::diagnosticsSent, "Diagnostics sent", false, false, /*plainText=*/true};
        case State::failed:
            // The kind is the same as for the first upload, so a click here simply asks again.
            return {Kind::sendDiagnostics, "Couldn't send, try again"};
        case State::idle:
            break;
    }
    return {Kind::sendDiagnostics, "Send diagnostics"};
}

Banner CameraBannerState::cuesStoppedBanner(const model::CuesStopped& stopped,
                                            const model::DiagnosticsState& diagnostics) {
    Banner banner;
    banner.headline = "Cues aren't showing on your camera";
    // Tested before the kind, which therefore has no effect on this banner.
    if (stopped.attribution == "another_overlay") {
        // The reason names the other overlay (scripts/run-cues); nothing here to diagnose. The
        // engine takes the page by itself once it ends.
        banner.detail = stopped.reason + ". The cues come back here once it ends.";
        // Only an ASCII letter is raised: "another app is open" starts with "Another", while a
        // digit or a UTF-8 lead byte stays. The sentence added above means there is a first
        // character even when the reason is empty.
        if (banner.detail[0] >= 'a' && banner.detail[0] <= 'z') {
            banner.detail[0] = static_cast<char>(banner.detail[0] - 'a' + 'A');
        }
        banner.actions = {{Kind::restart, "Restart"}};
        return banner;
    }
    switch (stopped.kind) {
        case model::CuesStopped::Kind::missing:
            banner.detail = "The overlay renderer is not part of this build.";
            // Returns before the actions are set: a restart can't bring back a renderer the build
            // doesn't have.
            return banner;
        case model::CuesStopped::Kind::startup:
            banner.detail = "dorediz couldn't start the renderer. Try restarting it.";
            break;
        case model::CuesStopped::Kind::runtime:
            banner.detail = "dorediz's renderer stopped. Try restarting it.";
            break;
    }
    // Shared by startup and runtime. The order is the order on screen, left to right.
    banner.actions = {diagnosticsButton(diagnostics), {Kind::restart, "Restart"}};
    return banner;
}

}  // namespace dorediz::shell
