#pragma once

// The app model's environment for a test or benchmark, away from the machine's services: the
// given clock and defaults, the control and temporary folders under a scratch root, an
// in-memory keyring, a sign-in origin nobody answers, capture nodes taken as authorised and
// no log. Callers add the services they draw over.

#include <filesystem>
#include <string>

#include "DoredizCore/Control/CameraAccessResponder.h"
#include "dorediz/Model/AppModel.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Clock.h"
#include "platform/system/Defaults.h"

namespace dorediz::model::testing {

inline AppModel::Environment offlineEnvironment(platform::Clock& clock, platform::Defaults& defaults,
                                                platform::SecretStore& secrets, const std::filesystem::path& root) {
    AppModel::Environment env;
    env.clock = &clock;
    env.defaults = &defaults;
    env.controlFolder = root / "control";
    env.tempFolder = root / "temp";
    env.accountEnvironment.secrets = &secrets;
    env.accountEnvironment.defaults = &defaults;
    env.accountEnvironment.clock = &clock;
    env.signInOrigin = "http://127.0.0.1:9/";
    env.log = [](const std::string&) {};
    env.activityParts.cameraAuthorization = [] { return core::CameraAccessResponder::Authorization::authorized; };
    return env;
}

}  // namespace dorediz::model::testing
