/*
 * Picks fixed English sentences for an install location and joins them into one instruction text.
 * Only the headline and the first step depend on the location; the quit and open steps are shared
 * constants.
 */
#include "dorediz/Upkeep/InstallSentences.h"

namespace dorediz::upkeep {

std::string InstallSentences::headline(InstallLocation location) {
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // location. Cases that break share the sentence below.
    switch (location) {
        case InstallLocation::applications: return "dorediz is installed";
        case InstallLocation::dmg: return "dorediz runs from a read-only copy";
        case InstallLocation::downloads: return "dorediz is running from your Downloads folder";
        case InstallLocation::externalVolume: return "dorediz is running from an external disk";
        case InstallLocation::translocated:
        case InstallLocation::other: break;
    }
    return "dorediz isn\u2019t installed yet";
}

std::string InstallSentences::moveStep(InstallLocation location) {
    switch (location) {
        case InstallLocation::dmg: return "Copy dorediz off the read-only copy and install it, for example under ~/.local.";
        case InstallLocation::downloads: return "Move dorediz out of Downloads and install it, for example under ~/.local.";
        case InstallLocation::externalVolume:
            return "Copy dorediz off the external disk and install it, for example under ~/.local.";
        case InstallLocation::applications:
        case InstallLocation::translocated:
        case InstallLocation::other: break;
    }
    return "Install it, for example under ~/.local.";
}

std::string InstallSentences::steps(InstallLocation location) {
    // moveStep returns a std::string, which makes each + a string concatenation; two bare literals
    // could not be added.
    return moveStep(location) + " " + quitStep + " " + openStep;
}

}  // namespace dorediz::upkeep
