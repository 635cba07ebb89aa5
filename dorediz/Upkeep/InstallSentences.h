#pragma once

// The one wording of where dorediz runs from and how to install it, for every screen that
// says it: the install screen, the setup checklist, the camera pane and the camera banner.

#include <string>

#include "dorediz/Upkeep/InstallLocation.h"

namespace dorediz::upkeep {

struct InstallSentences {
    static constexpr const char* quitStep = "Quit dorediz.";
    static constexpr const char* openStep = "Open the installed dorediz \u2014 everything you\u2019ve set up is saved.";

    // "dorediz runs from a read-only copy", "dorediz isn’t installed yet", …
    static std::string headline(InstallLocation location);
    // The first step: how to leave the place it runs from.
    static std::string moveStep(InstallLocation location);
    // The three steps as one text, joined by single spaces.
    static std::string steps(InstallLocation location);
};

}  // namespace dorediz::upkeep
