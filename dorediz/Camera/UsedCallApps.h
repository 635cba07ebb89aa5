#pragma once

#include <string>
#include <vector>

#include "DoredizCore/Control/ActivityDocument.h"
#include "dorediz/Model/Services.h"
#include "platform/system/Defaults.h"

namespace dorediz::camera {

// The call applications that have used the virtual camera, under "camera.usedCallApps".
class UsedCallApps {
  public:
    static constexpr const char* key = "camera.usedCallApps";
    // Most identities kept: the list only grows, so a bound keeps it small.
    static constexpr std::size_t maxEntries = 32;

    // Writes the identities of the call apps named in the tour, once: nothing when any value
    // is stored under the key.
    static void seedOnce(platform::Defaults& defaults, const std::vector<model::CallApp>& apps);
    // Stores the call apps among the clients (a browser's helper as its browser).
    static void note(platform::Defaults& defaults, const std::vector<core::ActivityClient>& clients,
                     const model::RunningApps* apps);
    // The stored identities; a value that is not a list of strings is none.
    static std::vector<std::string> stored(const platform::Defaults& defaults);

  private:
    static void add(platform::Defaults& defaults, const std::vector<std::string>& ids);
};

}  // namespace dorediz::camera
