/*
 * Matches a running application's identity against the tables of call applications and browsers.
 * Each match tries two forms, the id that key() gives and the raw identity, so a table entry is
 * found even if key() turns that same string into another id.
 */
#include "dorediz/Guide/CallAppIdentity.h"

#include <algorithm>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "dorediz/Onboarding/CallApps.h"

namespace dorediz::guide::CallAppIdentity {

std::string key(std::string_view identity) {
    return core::ConsumerMap::knownID(identity).value_or(std::string(identity));
}

bool hasIdentities(model::CallApp app) {
    return !onboarding::CallApps::identifiers(app).empty();
}

bool isApp(model::CallApp app, std::string_view identity) {
    // An empty identity matches nothing, whatever the tables hold.
    if (identity.empty()) {
        return false;
    }
    const std::vector<std::string>& ids = onboarding::CallApps::identifiers(app);
    const std::string known = key(identity);
    return std::find(ids.begin(), ids.end(), known) != ids.end() ||
           std::find(ids.begin(), ids.end(), identity) != ids.end();
}

bool isMeetBrowser(std::string_view identity) {
    const std::set<std::string>& browsers = onboarding::MeetMap::browsers();
    // The sets hold std::string, so the view is copied into one for the raw lookup.
    return !identity.empty() && (browsers.count(key(identity)) > 0 || browsers.count(std::string(identity)) > 0);
}

bool isOffCentreBrowser(std::string_view identity) {
    const std::set<std::string>& browsers = onboarding::MeetMap::offCentre();
    return !identity.empty() && (browsers.count(key(identity)) > 0 || browsers.count(std::string(identity)) > 0);
}

}  // namespace dorediz::guide::CallAppIdentity
