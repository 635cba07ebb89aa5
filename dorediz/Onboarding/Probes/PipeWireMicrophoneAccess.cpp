#include "dorediz/Onboarding/Probes/PipeWireMicrophoneAccess.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "platform/audio/PipeWireConnection.h"

namespace dorediz::onboarding {

namespace {

// The store's call is answered on a connection of its own: the probe runs on a worker thread that
// can outlive the application object, and Qt's bus stops answering (and timing out) with it.
constexpr std::uint64_t storeTimeoutMicroseconds = 1'000'000;

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

// Reads the Lookup answer's permissions ("a{sas}") for the given app ids: true when one says
// "no", false when one is listed without it, none when none is listed.
std::optional<bool> deniesIn(sd_bus_message* reply, const std::vector<std::string>& apps) {
    std::optional<bool> denies;
    if (sd_bus_message_enter_container(reply, 'a', "{sas}") <= 0) {
        return std::nullopt;
    }
    while (sd_bus_message_enter_container(reply, 'e', "sas") > 0) {
        const char* app = nullptr;
        if (sd_bus_message_read(reply, "s", &app) < 0 || app == nullptr ||
            sd_bus_message_enter_container(reply, 'a', "s") < 0) {
            return std::nullopt;
        }
        const bool ours = std::find(apps.begin(), apps.end(), app) != apps.end();
        bool no = false;
        const char* permission = nullptr;
        int read = 0;
        while ((read = sd_bus_message_read(reply, "s", &permission)) > 0) {
            no = no || std::string_view(permission) == "no";
        }
        if (read < 0 || sd_bus_message_exit_container(reply) < 0 ||
            sd_bus_message_exit_container(reply) < 0) {
            return std::nullopt;
        }
        if (ours) {
            denies = denies.value_or(false) || no;
        }
    }
    return denies;
}

}  // namespace

std::optional<bool> PipeWireMicrophoneAccess::storeDenies() {
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<sd_bus, BusDeleter> bus(opened);
    sd_bus_set_method_call_timeout(bus.get(), storeTimeoutMicroseconds);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* answered = nullptr;
    const int called = sd_bus_call_method(
        bus.get(), "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore", "Lookup", &error, &answered, "ss", table, entry);
    sd_bus_error_free(&error);
    if (called < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<sd_bus_message, MessageDeleter> reply(answered);
    // The portals file an unsandboxed app under the empty app id.
    return deniesIn(reply.get(), {std::string(), std::string(model::AppModel::bundleID)});
}

std::optional<std::string> PipeWireMicrophoneAccess::word() const {
    if (storeDenies().value_or(false)) {
        return "denied";
    }
    platform::audio::PipeWireConnection connection("com.revudizer.dorediz.microphone-check");
    if (connection.start() < 0) {
        return std::nullopt;
    }
    const int connected = connection.connect();
    if (connected == -EACCES || connected == -EPERM) {
        return "denied";
    }
    if (connected < 0) {
        return std::nullopt;
    }
    for (const auto& node : connection.nodes()) {
        if (node.mediaClass.rfind("Audio/Source", 0) == 0) {
            return "granted";
        }
    }
    return std::nullopt;
}

}  // namespace dorediz::onboarding
