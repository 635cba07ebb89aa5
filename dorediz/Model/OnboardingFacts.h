#pragma once

#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"

namespace dorediz::model {

// What the app's own tour publishes beside the service interface, for the views below the
// tour that follow it (the settings' setup rows). A stand-in tour has none.
struct TourFacts {
    Observable<OnboardingStage> currentStage{OnboardingStage::setup};
    Observable<bool> gettingStartedHidden{false};
};

// What the real autostart entry publishes beside the service interface, for the settings'
// switch and notes. A stand-in has none.
struct OpenAtLoginFacts {
    // The entry exists and the desktop has not switched it off.
    Observable<bool> enabled{false};
    // Linux asks nobody to approve an autostart entry: never true.
    Observable<bool> needsApproval{false};
    // The program's path cannot be written as the entry's Exec line: it never turns on.
    Observable<bool> programRefused{false};
};

}  // namespace dorediz::model
