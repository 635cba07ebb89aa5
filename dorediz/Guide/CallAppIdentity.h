#pragma once

// Which running application is the chosen call application, as the guide tells them apart.

#include <string>
#include <string_view>

#include "dorediz/Model/Services.h"

namespace dorediz::guide::CallAppIdentity {

// The table form of a running application's identity: the consumer map's id for a known
// executable (by path or name) or Flatpak id, else the identity itself.
std::string key(std::string_view identity);
// Zoom and Teams are known by their ids (the other platform's bundle id, their Flatpak ids and
// executables); Meet and other applications have none of their own.
bool hasIdentities(model::CallApp app);
bool isApp(model::CallApp app, std::string_view identity);
// A browser Meet runs in.
bool isMeetBrowser(std::string_view identity);
bool isOffCentreBrowser(std::string_view identity);

}  // namespace dorediz::guide::CallAppIdentity
