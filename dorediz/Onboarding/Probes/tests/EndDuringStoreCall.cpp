#include "dorediz/Onboarding/Probes/tests/EndDuringStoreCall.h"

#include <QCoreApplication>

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "dorediz/Onboarding/Probes/PipeWireMicrophoneAccess.h"

namespace dorediz::onboarding::testing {

namespace {

constexpr const char* storeName = "org.freedesktop.impl.portal.PermissionStore";

// Notes the store's Lookup and leaves it unanswered.
int heard(sd_bus_message* message, void* asked, sd_bus_error*) {
    if (sd_bus_message_is_method_call(message, nullptr, "Lookup")) {
        *static_cast<bool*>(asked) = true;
        return 1;
    }
    return 0;
}

// Joins its thread when the process ends, as the process-wide pool does: made before the call,
// it is taken down after whatever the call set up for itself.
struct JoinedAtExit {
    std::thread thread;
    ~JoinedAtExit() {
        if (thread.joinable()) {
            thread.join();
        }
    }
};

}  // namespace

int endDuringStoreCall(int argc, char** argv) {
    static JoinedAtExit caller;
    // Kept open to the end on purpose, and held where the leak checker sees it.
    static sd_bus* store = nullptr;
    QCoreApplication app(argc, argv);
    if (sd_bus_open_user(&store) < 0 || sd_bus_request_name(store, storeName, 0) < 0) {
        std::fprintf(stderr, "the permission store's name could not be taken\n");
        return 77;
    }
    bool asked = false;
    sd_bus_add_filter(store, nullptr, heard, &asked);
    caller.thread = std::thread([] { PipeWireMicrophoneAccess::storeDenies(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!asked && std::chrono::steady_clock::now() < until) {
        if (sd_bus_process(store, nullptr) == 0) {
            sd_bus_wait(store, 100'000);
        }
    }
    if (!asked) {
        std::fprintf(stderr, "the store was never asked\n");
        caller.thread.detach();
        return 3;
    }
    // Ends with the call unanswered; the store keeps its name until the process ends.
    return 0;
}

}  // namespace dorediz::onboarding::testing
