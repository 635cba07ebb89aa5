#pragma once

#include <optional>
#include <string>

#include "dorediz/Model/PermissionRead.h"

namespace dorediz::onboarding {

// The microphone grant on a Linux desktop: "denied" when the portal's permission store
// (table "devices", id "microphone") refuses this app or the PipeWire daemon refuses the
// client; "granted" while a capture source is listed to this client (outside a sandbox
// nothing else gates it); none when PipeWire is absent or lists no source. Blocks for at most
// about a second each (the store's call, the daemon's first answer).
class PipeWireMicrophoneAccess final : public model::MicrophoneAccess {
  public:
    static constexpr const char* table = "devices";
    static constexpr const char* entry = "microphone";

    std::optional<std::string> word() const override;

    // The store's answer for this app: true when it says "no", false when it allows or asks,
    // none when no store answers or it holds no entry.
    static std::optional<bool> storeDenies();
};

}  // namespace dorediz::onboarding
