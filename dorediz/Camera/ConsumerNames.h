#pragma once

#include <optional>
#include <string>

#include "DoredizCore/Control/ActivityReader.h"
#include "dorediz/Model/Services.h"

namespace dorediz::camera {

// The virtual camera's clients as identities, names and the short texts the app shows. Without
// a running-application lookup a client's identity is its executable.
class ConsumerNames {
  public:
    using Apps = const model::RunningApps*;

    static std::optional<std::string> bundleID(const core::ActivityClient& client, Apps apps);
    static std::optional<std::string> displayName(const core::ActivityClient& client, Apps apps);
    // Whether a client may be a call app: one the table knows, an application with a desktop
    // entry or an app id, or one nothing is known of. A bare program named only by its
    // executable, such as a gst-launch-1.0 viewer, is none.
    static bool mayBeCallApp(const core::ActivityClient& client, Apps apps);
    // The name to report an unknown consumer by; a helper process takes the name of the
    // application whose install folder holds it.
    static std::optional<std::string> unmappedAppName(const core::ActivityClient& client, Apps apps);
    // The consumer call detection follows: a call app's name or an unknown app's identity.
    static std::optional<std::string> canonicalConsumer(const core::ActivityState& state,
                                                        const std::optional<std::string>& keeping,
                                                        Apps apps);
    static std::optional<std::string> summary(const core::ActivityState& state, Apps apps);
    static std::optional<std::string> feedIssue(const core::ActivityState& state);
};

}  // namespace dorediz::camera
